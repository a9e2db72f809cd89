// Removal of inactive cells from the grid.

#include "GridTestSupport.h"

namespace {

using namespace grid_test;

// Checks that removing inactive cells renumbers a grid without losing pore volume, connections or
// coefficients. A test sets ACTNUM, VOLUME and PORO, then runs the removal either through
// updateActiveGrid on the fixture's data or directly through removeInactiveCells on a small grid.
// The removal rewrites the grid in place, so a copy is taken first wherever old and new values are
// compared. Two index arrays join the numberings: cellIndex leads from an original cell to its new
// number, or to -1 if it was removed, and the original-index list leads back.
TEST_F(InactiveCells, NumberingCompactionAndConnectionsOfAGridWithAHole)
{
    const GridData full = d.grid;
    const double poreBefore = activePoreVolume(full);
    // A full 3 x 3 x 1 grid has 2 * 3 connections along x and 3 * 2 along y, 12 in all.
    ASSERT_EQ(full.nconns, 12);

    std::string out = captureStdout(1, [&] { d.updateActiveGrid(); });
    const GridData& g = d.grid;
    EXPECT_EQ(g.nb, 8);
    EXPECT_EQ(GlobalCounts::nb, 8);
    // cellIndex keeps one entry per original cell. Cells behind the hole move down by one, so old
    // cell 5 becomes 4, and entry 4 of originalCellIndex leads back to 5.
    EXPECT_EQ(g.cellIndex, std::vector<std::int32_t>({0, 1, 2, 3, -1, 4, 5, 6, 7}));
    EXPECT_EQ(d.originalCellIndex, std::vector<std::int32_t>({0, 1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(g.DEPTH, std::vector<double>({10, 11, 12, 13, 15, 16, 17, 18}));
    EXPECT_EQ(g.PBUB, std::vector<double>({100, 101, 102, 103, 105, 106, 107, 108}));
    EXPECT_EQ(g.RS, std::vector<double>({50, 51, 52, 53, 55, 56, 57, 58}));
    EXPECT_EQ(g.TEMP.size(), 8u);
    // ACTNUM stays in the original numbering, so it must not be indexed with the new cell numbers
    // that DEPTH or VOLUME take.
    EXPECT_EQ(g.ACTNUM.size(), 9u);  // not compacted

    // Pore volume of the active cells is kept.
    double poreAfter = 0.0;
    for (int m = 0; m < g.nb; ++m) poreAfter += g.VOLUME[m] * g.PORO[m];
    EXPECT_DOUBLE_EQ(poreAfter, poreBefore);

    // Four connections touch the hole; every kept one maps back to its
    // original cells and keeps its coefficients.
    EXPECT_EQ(g.nconns, 8);
    ASSERT_EQ(g.connections.size(), 8u);
    // Walks the kept connections in step with the full list, which works only because the removal
    // keeps their order.
    std::size_t next = 0;
    for (const Connection& c : full.connections) {
        if (c.cells[0] == 4 || c.cells[1] == 4) continue;
        // Stops the test before the next line reads past the end when too few connections were
        // kept.
        ASSERT_LT(next, g.connections.size());
        const Connection& k = g.connections[next++];
        EXPECT_EQ(d.originalCellIndex[static_cast<std::size_t>(k.cells[0])], c.cells[0]);
        EXPECT_EQ(d.originalCellIndex[static_cast<std::size_t>(k.cells[1])], c.cells[1]);
        EXPECT_EQ(k.transCoefficients[0].value, c.transCoefficients[0].value);
        EXPECT_EQ(k.transCoefficients[1].value, c.transCoefficients[1].value);
        EXPECT_EQ(k.direction, c.direction);
    }
    // The loop alone would not notice surplus connections left at the end of the list.
    EXPECT_EQ(next, g.connections.size());

    EXPECT_NE(out.find("\nGrid Dimension: 3  3  1\nNumber of Cells: 9\nNumber of Active Cells: 8\n"
                       "Number of Connections: 12\nNumber of Active Connections: 8\n"),
              std::string::npos)
        << out;
}

TEST_F(InactiveCells, AllActiveLeavesEverythingAsItIs)
{
    // Cell 4 is the fixture's only inactive cell; switching it on leaves nothing to remove.
    d.grid.ACTNUM[4] = 1;
    const GridData full = d.grid;
    const std::string out = captureStdout(1, [&] { d.updateActiveGrid(); });
    EXPECT_EQ(d.grid.nb, 9);
    EXPECT_EQ(d.grid.nconns, 12);
    EXPECT_EQ(d.grid.VOLUME, full.VOLUME);
    EXPECT_EQ(d.grid.PORO, full.PORO);
    EXPECT_EQ(d.originalCellIndex.size(), 9u);
    EXPECT_NE(out.find("Number of Cells: 9\nNumber of Active Cells: 9\n"), std::string::npos);
    EXPECT_NE(out.find("Number of Connections: 12\nNumber of Active Connections: 12\n"),
              std::string::npos);
}

TEST_F(InactiveCells, MinimalPoreVolumeDeactivatesOrRaises)
{
    // With the hole switched on, cell 2 is the only cell that can drop out.
    d.grid.ACTNUM[4] = 1;
    // Cell 2 gets pore volume 5e-11.
    d.grid.VOLUME[2] = 5e-10;
    d.grid.PORO[2] = 0.1;
    // Copied before the update compacts d.grid, so that both treatments start from the same nine
    // cells.
    GridData fixed = d.grid;
    d.updateActiveGrid();
    EXPECT_EQ(d.grid.nb, 8);
    // The cell goes although its ACTNUM is still 1: too small a pore volume is enough.
    EXPECT_EQ(d.grid.cellIndex[2], -1);

    std::vector<std::int32_t> original;
    // With this flag the cell is kept and enlarged instead: porosity 1 and volume 2e-10 give a
    // pore volume of 2e-10 in place of 5e-11.
    fixed.fixMinPoreVolume = true;
    fixed.removeInactiveCells(3, -1, original);
    EXPECT_EQ(fixed.nb, 9);
    EXPECT_EQ(fixed.PORO[2], 1.0);
    EXPECT_EQ(fixed.VOLUME[2], 1e-10 + 1e-10);
}

// A grid whose every cell is inactive cannot be run: the end says how many
// cells ACTNUM switched off and how many have too little pore volume.
TEST_F(InactiveCells, AGridWithoutAnActiveCellEndsTheRunWithTheReason)
{
    // Each cell is counted under one reason only: in the second case the three cells switched off
    // by ACTNUM also have porosity 0, yet the counts are 3 and 6, not 3 and 9.
    const struct {
        const char* name;
        std::vector<std::int32_t> actnum;
        double poro;
        double minPoreVolume;
        const char* counts;
    } cases[] = {
        {"porosity 0", std::vector<std::int32_t>(9, 1), 0.0, 1e-10, "0 are switched off by ACTNUM and 9"},
        {"ACTNUM and porosity", {0, 0, 0, 1, 1, 1, 1, 1, 1}, 0.0, 1e-10, "3 are switched off by ACTNUM and 6"},
        {"MINPV above every pore volume", std::vector<std::int32_t>(9, 1), 0.2, 1e6,
         "0 are switched off by ACTNUM and 9"},
    };
    for (const auto& c : cases) {
        // The removal runs in the death test's child process, so the parent's grid keeps its nine
        // cells and can be filled again for the next case.
        d.grid.ACTNUM = c.actnum;
        d.grid.PORO.assign(9, c.poro);
        d.grid.minPoreVolume = c.minPoreVolume;
        // A stream writes the limit in its default short form, 1e6 as 1e+06, as the message is
        // expected to show it.
        std::ostringstream minpv;
        minpv << c.minPoreVolume;
        // EXPECT_EXIT matches only what the child writes to standard error, hence the redirection
        // before the call.
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                d.updateActiveGrid();
            },
            testing::ExitedWithCode(1),
            trux_test::literal(std::string("ERROR! No cell of the grid is active: of its 9 cells, ") + c.counts +
                               " have a pore volume (PORO times the cell volume) below MINPV = " + minpv.str() +
                               ". Check PORO, the cell sizes (DX, DY, DZ) and MINPV. Exit...\n"))
            << c.name;
    }
}

TEST_F(InactiveCells, MultiPointStencilLosesItsInactiveCell)
{
    GridData g;
    g.nx = 4;
    g.nb = 4;
    // Must come before ACTNUM[2] is written, since the test does not size ACTNUM itself.
    g.setDimensions();
    g.VOLUME.assign(4, 1.0);
    g.PORO.assign(4, 0.2);
    g.ACTNUM[2] = 0;
    g.connections.resize(2);
    g.nconns = 2;
    Connection& c = g.connections[0];
    c.resize(4);
    const int cells[4] = {0, 1, 2, 3};
    for (int s = 0; s < 4; ++s) {
        c.cells[s] = cells[s];
        c.transCoefficients[s] = 1.0 + s;
        // Makes coefficient s the independent variable number s, so the derivatives show later
        // which old coefficients went into a sum.
        c.transCoefficients[s].makeIndependent(static_cast<std::uint64_t>(s));
        c.diffCoefficients[s] = 0.5 * s;
    }
    // This connection joins cells 1 and 3 and does not touch the hole: it is kept whole, and only
    // its cell 3 is renumbered to 2.
    g.connections[1].resize(2);
    g.connections[1].cells[0] = 1;
    g.connections[1].cells[1] = 3;
    std::vector<std::int32_t> original;
    g.removeInactiveCells(1, -1, original);
    ASSERT_EQ(g.nconns, 2);
    ASSERT_EQ(g.connections.size(), 2u);
    // Diffusion coefficients never written stay zeros without storage.
    EXPECT_EQ(g.connections[1].cells[1], 2);
    EXPECT_FALSE(g.connections[1].diffCoefficients.written());
    const Connection& k = g.connections[0];
    ASSERT_EQ(k.size, 3);
    EXPECT_EQ(k.cells[0], 0);
    EXPECT_EQ(k.cells[1], 1);
    EXPECT_EQ(k.cells[2], 2);  // old cell 3
    // The third cell's coefficients went to the first cell.
    EXPECT_EQ(k.transCoefficients[0].value, 1.0 + 3.0);
    // The sum carries the derivatives of both its terms, variables 0 and 2.
    EXPECT_EQ(k.transCoefficients[0].derivative(0), 1.0);
    EXPECT_EQ(k.transCoefficients[0].derivative(2), 1.0);
    EXPECT_EQ(k.transCoefficients[2].value, 4.0);
    // Slot 2 now holds the old slot 3, whose derivative still belongs to variable 3: slots are
    // moved, variables are not renumbered.
    EXPECT_EQ(k.transCoefficients[2].derivative(3), 1.0);
    // Diffusion coefficients are moved the same way: 0.0 of the first cell plus 1.0 of the removed
    // one.
    EXPECT_EQ(k.diffCoefficients[0].value, 1.0);
    EXPECT_EQ(k.diffCoefficients[2].value, 1.5);
}

TEST_F(InactiveCells, CompositionIsCompactedComponentByComponent)
{
    GridData g;
    g.nx = 3;
    g.nb = 3;
    g.setDimensions();
    g.VOLUME.assign(3, 1.0);
    g.PORO.assign(3, 0.2);
    g.ACTNUM[1] = 0;
    // The values run cell by cell within a component, so removing cell 1 must drop entries 1 and
    // 4, not just entry 1.
    g.ZMF = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};  // two components
    std::vector<std::int32_t> original;
    g.removeInactiveCells(2, -1, original);
    EXPECT_EQ(g.ZMF, std::vector<double>({0.1, 0.3, 0.4, 0.6}));
}

TEST_F(InactiveCells, ShortArraysAreNeverReadPastTheirEnd)
{
    GridData g;
    g.nx = 4;
    g.nb = 4;
    g.setDimensions();
    g.VOLUME.assign(4, 1.0);
    g.PORO = {0.2, 0.1};  // shorter than the grid
    g.DEPTH = {1, 2, 3};
    g.ACTNUM[0] = 0;
    // With volume 1 the pore volumes are 0.2 and 0.1.
    g.minPoreVolume = 0.25;  // cell 0 and 1 below it, cells 2 and 3 unknown
    std::vector<std::int32_t> original;
    g.removeInactiveCells(1, -1, original);
    // Cell 1 is too small, cells 2 and 3 have no porosity and follow ACTNUM.
    EXPECT_EQ(original, std::vector<std::int32_t>({2, 3}));
    // The kept cells 2 and 3 have no entry in PORO, so nothing remains of it; DEPTH has one for
    // cell 2 only.
    EXPECT_TRUE(g.PORO.empty());
    EXPECT_EQ(g.DEPTH, std::vector<double>({3}));
    EXPECT_EQ(g.VOLUME.size(), 2u);
}

TEST_F(InactiveCells, ActiveWindowLumpsRowsByTheirRealCellsAndKeepsPoreVolume)
{
    // 4 x 2 x 2 grid; the window ends at column 1, columns 2 and 3 inactive.
    GridData g;
    g.nx = 4;
    g.ny = 2;
    g.nz = 2;
    g.nb = 16;
    g.setDimensions();
    for (int m = 0; m < 16; ++m) {
        g.VOLUME.push_back(1.0 + m);
        // The porosity repeats every five cells and a row has four, so the rows get different
        // porosities.
        g.PORO.push_back(0.05 * (1 + m % 5));
        if (m % 4 >= 2) g.ACTNUM[static_cast<std::size_t>(m)] = 0;
    }
    double poreAll = 0.0;
    for (int m = 0; m < 16; ++m) poreAll += g.VOLUME[m] * g.PORO[m];
    const GridData full = g;
    std::vector<std::int32_t> original;
    // The second argument is the window's last column.
    g.removeInactiveCells(1, 1, original);
    ASSERT_EQ(g.nb, 8);
    double poreActive = 0.0;
    for (int m = 0; m < 8; ++m) poreActive += g.VOLUME[m] * g.PORO[m];
    // The pore volume of the inactive columns is counted too, as it moves into column 1. The sums
    // add in another order, hence the tolerance.
    EXPECT_NEAR(poreActive, poreAll, 1e-12);
    // Every row (j, k): the window's last column holds columns 1..3.
    for (int row = 0; row < 4; ++row) {
        const int start = 4 * row;
        double bulk = 0.0, pore = 0.0;
        for (int i = 1; i < 4; ++i) {
            bulk += full.VOLUME[start + i];
            pore += full.VOLUME[start + i] * full.PORO[start + i];
        }
        const int lumped = g.cellIndex[static_cast<std::size_t>(start + 1)];
        EXPECT_DOUBLE_EQ(g.VOLUME[lumped], bulk) << row;
        // Porosity is weighted by volume, so that volume times porosity gives the summed pore
        // volume. Row 0: volumes 2, 3, 4 with porosities 0.1, 0.15, 0.2 give 1.45 / 9.
        EXPECT_DOUBLE_EQ(g.PORO[lumped], pore / bulk) << row;
        const int first = g.cellIndex[static_cast<std::size_t>(start)];
        EXPECT_EQ(g.VOLUME[first], full.VOLUME[start]);
    }
}

}  // namespace
