// Heap allocations of the per-cell work of the formulations, counted
// through the linker's wrapping of malloc and realloc (see CMakeLists.txt)
// and a counting operator new:
// after a warm-up pass, the Newton update of a cell, its properties (with
// the energy terms), accumulation and local terms, and the trust-region
// check of a connection allocate nothing.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include "FormulationTestSupport.h"
#include "Fluids/BlackOilFluid.h"
#include "Fluids/DeadOilFluid.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NaturalVariableFormulation.h"
#include "Formulations/TrustRegionTreatment.h"



using namespace formulation_test;

namespace {

// Repeats the same work on storage that outlives each round and requires the last round to leave
// the allocation count unchanged. For cells, pass seeds the unknowns, computes properties,
// accumulation and local terms, then sends a zero step through closure, chopping, validity check
// and status update. For connections, a lambda clears the cell lists and checks a chain of four
// cells. Rows, residuals and scales get their size before the first round, and the warm-up rounds
// are left uncounted.
struct Cell {
    std::vector<ADscalar> row, next, residual;
    std::vector<double> old, scale;
    int status = 0;
};

// The reservoir's per-cell work of one Newton iteration on row storage
// that lives across passes.
void pass(const NaturalVariableFormulation& f, Fluid& fluid, const std::vector<int>& table, std::vector<Cell>& cells)
{
    const int width = GlobalCounts::propertyCount;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        Cell& c = cells[i];
        // Numbering: unknowns seeded, the other columns constants.
        for (int col = 0; col < width; ++col) {
            const int k = table[static_cast<std::size_t>(c.status * width + col)];
            // Each cell owns eight consecutive unknown numbers, so k must stay below 8 or
            // neighbouring cells would share numbers; unknown 2 of cell 3 becomes 26.
            if (k >= 0) c.row[static_cast<std::size_t>(col)].makeIndependent(static_cast<std::uint64_t>(8 * i + k));
            else c.row[static_cast<std::size_t>(col)].clearDerivatives();
        }
        // Computed after the seeding so that the pore volume carries the pressure derivative, and
        // before the accumulation, which needs it. At pressure 200 it is 100 x 3e-3 + 30 = 30.3.
        c.row[L::PV] = (c.row[L::PRES] - 100.0) * 3e-3 + 30.0;
        f.computeCellProperties(c.row.data(), static_cast<int>(i), c.status, &fluid);
        fluid.computeRockFluidProperties(c.row.data(), f.statusPhases[static_cast<std::size_t>(c.status)]);
        f.computeAccumulation(c.residual.data(), c.scale.data(), c.row.data(), c.old.data());
        f.computeLocalTerms(c.residual.data(), c.row.data(), c.status, c.scale.data());
        // Update with a zero step.
        for (int col = 0; col < width; ++col) c.next[static_cast<std::size_t>(col)].value = c.row[static_cast<std::size_t>(col)].value;
        f.computeDependentVariables(c.next.data(), c.status);
        // The current row serves as the old row, so the primary unknowns show no step to damp.
        f.chopUpdate(c.next.data(), c.row.data(), c.status);
        f.checkVariables(c.next.data());
        // The updated row is not copied back to c.row, but the status is changed in place: a
        // switch here selects another table row and phase list in the next pass.
        f.updatePhaseStatus(c.next.data(), static_cast<int>(i), &c.status, &fluid, false);
    }
}

TEST(FormulationAllocation, CellWorkIsAllocationFreeAfterWarmUp)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    blackOilInput(6, true);
    GridData& grid = SimulatorData::instance().grid;
    // Three cells without gas at the higher pressures and three with gas saturation 0.2 at the
    // lower ones, so that the passes start from two different phase statuses.
    grid.PRESSURE = {200.0, 210.0, 220.0, 120.0, 130.0, 140.0};
    grid.TEMP.assign(6, 350.0);
    grid.SWAT.assign(6, 0.3);
    grid.SGAS = {0.0, 0.0, 0.0, 0.2, 0.2, 0.2};
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    const std::vector<int> table = variableTable(f);
    std::vector<Cell> cells(6);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        Cell& c = cells[i];
        c.row = zeroRow();
        c.next = zeroRow();
        // Sized here because pass writes through raw pointers and does not resize anything.
        c.residual.assign(static_cast<std::size_t>(GlobalCounts::unknownsPerCell), ADscalar());
        c.scale.assign(c.residual.size(), 0.0);
        c.old.assign(static_cast<std::size_t>(GlobalCounts::propertyCount), 0.0);
        fluid.initializeCell(c.row.data(), static_cast<int>(i));
        f.initializeCell(c.row.data(), static_cast<int>(i), &c.status, &fluid);
    }
    EXPECT_EQ(cells[0].status, 5);
    EXPECT_EQ(cells[5].status, 6);
    pass(f, fluid, table, cells);
    pass(f, fluid, table, cells);
    const std::size_t before = trux_test::allocationCount();
    pass(f, fluid, table, cells);
    EXPECT_EQ(trux_test::allocationCount() - before, 0u);
}

TEST(FormulationAllocation, TrustRegionCheckIsAllocationFreeAfterWarmUp)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    deadOilInput(4);
    DeadOilFluid fluid;
    std::vector<ADscalar> reference = zeroRow();
    reference[L::PRES] = 150.0;
    // Compositions are stored phase by phase, two components each: offset 0 is water in phase 0,
    // and offset 1 x 2 + 1 = 3 is oil in phase 1.
    reference[L::XCP + 0] = 1.0;
    reference[L::XCP + 3] = 1.0;
    const std::vector<double> depths = {10.0, 20.0, 30.0, 40.0};
    TrustRegionTreatment tr(1e-4);
    tr.setupTrustRegions(reference.data(), &fluid, depths.data());
    LevelLayout layout;
    const int width = GlobalCounts::propertyCount;
    std::vector<std::int32_t> indicator(static_cast<std::size_t>(4 * width), -1);
    layout.setIndicatorTable(4, 4, static_cast<std::uint64_t>(width), indicator.data());
    LevelRecord store(layout);
    // Cell i starts at entry i * width; all four cells get the same reference state.
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < width; ++c) store.variables[static_cast<std::size_t>(i * width + c)] = reference[static_cast<std::size_t>(c)];
    const double gravity[2] = {0.5, 0.3};
    auto assembly = [&] {
        // Clearing first lets each round start from empty lists, so that the counted round repeats
        // the warm-up instead of adding to it.
        tr.clearCellLists();
        // The last argument runs 0.5, 0.2, -0.1 along the chain, so both signs are covered.
        for (int j = 0; j + 1 < 4; ++j) tr.checkConnection(store, j, j + 1, gravity, 0.5 - 0.3 * j);
    };
    assembly();
    const std::size_t before = trux_test::allocationCount();
    assembly();
    EXPECT_EQ(trux_test::allocationCount() - before, 0u);
}

} // namespace
