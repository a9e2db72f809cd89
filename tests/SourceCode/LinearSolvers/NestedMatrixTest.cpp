// The nested layout of the pressure matrix: colouring, slab domains, and
// the product, which must equal the plain CSR product whatever entries the
// layout has no slot for.
#include <gtest/gtest.h>

#include <numeric>

#include "LinearSolvers/NestedMatrix.h"
#include "NestedTestSupport.h"
#include "OutputCapture.h"

using namespace nested_test;

namespace {

// The structure of g's matrix under `method` with `domains` slab domains.
NestedMatrix buildNested(const GridMatrix& g, int method, int domains = 1)
{
    NestedMatrix m;
    m.configure(domains, 4, g.nx, g.ny, g.nz, g.activeIndex.data(), g.n, method);
    std::vector<CellCoordinate> records(static_cast<std::size_t>(g.n));
    std::vector<int> counts(static_cast<std::size_t>(domains) * 12, 0);
    m.createCoordMapping(records, counts);
    m.createNestedStructure(records, counts, g.A);
    m.copyValues(g.A);
    return m;
}

TEST(NestedMatrix, ColouringAndEllWidthsFollowTheirTables)
{
    NestedMatrix m;
    m.configure(1, 4, 1, 1, 1, nullptr, 0, kColorSumReflected);
    const int reflected[] = {0, 1, 2, 3, 2, 1, 0, 1, 2};
    for (int s = 0; s < 9; ++s) {
        EXPECT_EQ(m.getColor(s, 0), reflected[s]) << s;
        EXPECT_EQ(m.getColor(0, s), reflected[s]) << s;
    }
    // Colour of (I, J) = (5, 2) and (3, 3) under each method.
    const int expected[6][2] = {{3, 2}, {1, 0}, {3, 0}, {1, 0}, {1, 2}, {3, 2}};
    for (int method = 0; method < 6; ++method) {
        m.coloringMethod = method;
        EXPECT_EQ(m.getColor(5, 2), expected[method][0]) << method;
        EXPECT_EQ(m.getColor(3, 3), expected[method][1]) << method;
        if (method < kColorSumReflected) continue;
        // Under the reflecting methods every horizontal neighbour has the
        // next lower or next higher colour.
        for (int I = 0; I + 1 < 12; ++I)
            for (int J = 0; J + 1 < 12; ++J) {
                EXPECT_EQ(std::abs(m.getColor(I + 1, J) - m.getColor(I, J)), 1) << method;
                EXPECT_EQ(std::abs(m.getColor(I, J + 1) - m.getColor(I, J)), 1) << method;
            }
    }
    const struct {
        int method, c, o, width;
    } widths[] = {{3, 0, 1, 4}, {3, 3, 2, 4}, {3, 1, 0, 2}, {3, 2, 3, 2}, {3, 0, -1, 0}, {3, 3, 4, 0},
                  {4, 1, 2, 3}, {5, 3, 2, 4}, {4, 0, -1, 0}, {0, 0, 3, 2}, {1, 2, 1, 3}, {2, 0, 1, 3}};
    for (const auto& w : widths) {
        m.coloringMethod = w.method;
        EXPECT_EQ(m.getEllWidth(w.c, w.o), w.width) << w.method << " " << w.c << " " << w.o;
    }
}

TEST(NestedMatrixDeathTest, UnknownColouringMethodsEndTheRun)
{
    NestedMatrix m;
    m.configure(1, 4, 1, 1, 1, nullptr, 0, 6);
    EXPECT_EXIT(m.getColor(0, 0), ::testing::ExitedWithCode(255), "Wrong coloring method in getColor\\(\\)!\n");
    EXPECT_EXIT(m.getEllWidth(0, 1), ::testing::ExitedWithCode(255),
                "Wrong coloring method in getEllWidth\\(\\)!\n");
}

// Slab domains along the longer horizontal axis (Y when square): every
// active cell is own in exactly one domain, inner domains carry one halo
// plane on each side, and every domain's map reaches its own and halo cells
// at distinct local positions.
TEST(NestedMatrix, SlabDomainsSplitTheLongAxisWithOneHaloPlanePerInnerSide)
{
    const struct {
        int nx, ny, domains;
        bool alongX;
    } cases[] = {{9, 4, 3, true}, {4, 4, 2, false}, {3, 8, 3, false}, {7, 2, 1, true}};
    for (const auto& c : cases) {
        const GridMatrix g({"slabs", c.nx, c.ny, 2, {{1, 1, 0}}, true, {}});
        const NestedMatrix m = buildNested(g, kColorSumReflected, c.domains);
        const int L = c.alongX ? c.nx : c.ny;
        const int S = c.alongX ? c.ny : c.nx;
        int own = 0;
        std::vector<int> owners(static_cast<std::size_t>(g.n), 0);
        for (int d = 0; d < c.domains; ++d) {
            own += m.ownCellCount[d];
            const int halos = (d > 0) + (d < c.domains - 1);
            EXPECT_EQ(m.localCellCount[d] - m.ownCellCount[d], halos * S * g.nz) << c.nx << "x" << c.ny << " " << d;
            EXPECT_EQ(m.offsets(d)[12], m.localCellCount[d]);
            const int begin = d * L / c.domains, end = (d + 1) * L / c.domains;
            std::vector<char> used(static_cast<std::size_t>(m.localCellCount[d]), 0);
            for (int i = 0; i < g.n; ++i) {
                const Block b = g.cellBlock[static_cast<std::size_t>(i)];
                const int along = c.alongX ? b.I : b.J;
                const int local = m.cellToLocal[d][static_cast<std::size_t>(i)];
                const bool ownHere = along >= begin && along < end;
                const bool halo = (d > 0 && along == begin - 1) || (d < c.domains - 1 && along == end);
                ASSERT_EQ(local >= 0, ownHere || halo) << d << " cell " << i;
                if (local < 0) continue;
                EXPECT_EQ(local < m.ownCellCount[d], ownHere) << d << " cell " << i;
                EXPECT_FALSE(used[static_cast<std::size_t>(local)]);
                used[static_cast<std::size_t>(local)] = 1;
                if (ownHere) ++owners[static_cast<std::size_t>(i)];
            }
        }
        EXPECT_EQ(own, c.nx * c.ny * g.nz);
        for (int o : owners) EXPECT_EQ(o, 1);
    }
}

// One domain: lines of a colour are numbered by (long-axis, short-axis)
// position, inactive columns included.
TEST(NestedMatrix, OneDomainNumbersTheLinesOfAColourAlongTheLongAxis)
{
    const GridMatrix g({"lines", 5, 3, 2, {{2, 1, 0}, {2, 1, 1}}, true, {}});
    const NestedMatrix m = buildNested(g, kColorSumReflected);
    int next[4] = {0, 0, 0, 0};
    for (int I = 0; I < 5; ++I)
        for (int J = 0; J < 3; ++J) {
            const int c = m.getColor(I, J);
            const int line = next[c]++;
            const int cell = g.cell({I, J, 1});
            if (cell >= 0) {
                EXPECT_EQ(m.cellToLocal[0][static_cast<std::size_t>(cell)], m.offsets(0)[c] + 2 * line + 1);
            }
        }
    EXPECT_EQ(m.offsets(0)[4], 5 * 3 * 2);
}

// The grids of the product table: inactive blocks (a whole column among
// them), nz = 1 and nz > 1, long axis X and Y, and couplings the layout has
// no slot for: layers k and k + 2 of one line, diagonal neighbours, a
// neighbouring line at another layer, distant (well) couplings at the same
// and at other layers, and more neighbouring lines than the ELL width.
const std::vector<GridCase>& productCases()
{
    static const std::vector<GridCase> cases = {
        {"5x4x3 inactive, extras", 5, 4, 3, {{1, 1, 0}, {3, 2, 2}, {4, 0, 1}}, true,
         {{{0, 0, 0}, {0, 0, 2}}, {{1, 1, 1}, {2, 2, 1}}, {{0, 0, 0}, {4, 3, 2}}, {{1, 0, 0}, {2, 0, 1}},
          {{0, 3, 1}, {3, 0, 1}}}},
        {"4x6x1 areal", 4, 6, 1, {{2, 2, 0}}, true, {{{0, 0, 0}, {3, 5, 0}}, {{1, 1, 0}, {2, 2, 0}}, {{0, 5, 0}, {1, 4, 0}}}},
        {"4x4x2 inactive column", 4, 4, 2, {{1, 2, 0}, {1, 2, 1}}, true, {{{0, 0, 0}, {3, 3, 1}}}},
        {"3x5x4 overfull lines", 3, 5, 4, {}, true,
         {{{1, 1, 1}, {0, 3, 1}}, {{1, 1, 1}, {2, 3, 1}}, {{1, 1, 2}, {1, 4, 2}}, {{0, 0, 3}, {2, 4, 0}}}},
        {"6x2x3 vertical only", 6, 2, 3, {{0, 0, 1}}, false, {}},
    };
    return cases;
}

TEST(NestedMatrix, ProductEqualsTheCsrProductUnderEveryColouring)
{
    for (const GridCase& c : productCases()) {
        const GridMatrix g(c);
        for (int method = 0; method < 6; ++method) {
            const NestedMatrix m = buildNested(g, method);
            const int positions = m.offsets(0)[4];
            ASSERT_EQ(positions, g.nx * g.ny * g.nz);
            const std::vector<double> x = randomVector(positions, 3);
            std::vector<double> y = randomVector(positions, 5);
            const std::vector<double> y0 = y;
            m.axpy(x.data(), y.data());

            std::vector<double> xCells(static_cast<std::size_t>(g.n));
            const std::vector<int>& toLocal = m.cellToLocal[0];
            for (int i = 0; i < g.n; ++i) xCells[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(toLocal[i])];
            const std::vector<double> expected = csrProduct(g.A, xCells);
            const double scale = largestMagnitude(expected);
            std::vector<char> active(static_cast<std::size_t>(positions), 0);
            for (int i = 0; i < g.n; ++i) {
                const std::size_t p = static_cast<std::size_t>(toLocal[i]);
                active[p] = 1;
                EXPECT_NEAR(y[p] - y0[p], expected[static_cast<std::size_t>(i)], 1e-13 * scale)
                    << c.name << ", method " << method << ", cell " << i;
            }
            // Positions of inactive blocks are identity rows.
            for (int p = 0; p < positions; ++p)
                if (!active[static_cast<std::size_t>(p)]) {
                    EXPECT_DOUBLE_EQ(y[p] - y0[p], x[p]) << c.name;
                }
            // Every ELL line keeps at most its width of ascending columns.
            for (const auto* ells : {&m.lowerEll, &m.upperEll})
                for (const EllBlock& ell : *ells)
                    for (int line = 0; line < ell.nLines; ++line)
                        for (int s = 1; s < ell.width; ++s) {
                            const int before = ell.columns[static_cast<std::size_t>(ell.width * line + s - 1)];
                            const int here = ell.columns[static_cast<std::size_t>(ell.width * line + s)];
                            EXPECT_TRUE(here == -1 || (before != -1 && before < here)) << c.name;
                        }
            if (method == kColorSumReflected) {
                EXPECT_EQ(m.rowsWithOutside.empty(), c.extra.empty()) << c.name;
            }
        }
    }
}

// Under the reflecting colouring a row's outside list holds its own
// position with -0.7 times the sum of the values outside the pattern, then
// those values in row order.
TEST(NestedMatrix, OutsideListsCarryTheLumpBackOut)
{
    const GridMatrix g({"lump", 3, 3, 3, {}, true, {{{0, 0, 0}, {0, 0, 2}}, {{0, 0, 0}, {1, 1, 0}}}});
    const NestedMatrix m = buildNested(g, kColorSumReflected);
    const int row = g.cell({0, 0, 0});
    const OutsideRow& list = m.outsideRows[static_cast<std::size_t>(row)];
    ASSERT_EQ(list.count, 3);
    const int* rp = g.A.rowPointers.data;
    std::vector<double> outside;
    for (int l = rp[row]; l < rp[row + 1]; ++l) {
        const int column = g.A.columnIndices.data[l];
        if (column == g.cell({0, 0, 2}) || column == g.cell({1, 1, 0})) outside.push_back(g.A.values.data[l]);
    }
    ASSERT_EQ(outside.size(), 2u);
    EXPECT_EQ(list.entries[0].localColumn, m.cellToLocal[0][static_cast<std::size_t>(row)]);
    EXPECT_DOUBLE_EQ(list.entries[0].value, -0.7 * outside[0] - 0.7 * outside[1]);
    EXPECT_EQ(list.entries[1].value, outside[0]);
    EXPECT_EQ(list.entries[2].value, outside[1]);
    // The diagonal slot holds the diagonal plus the lump.
    const int p = m.cellToLocal[0][static_cast<std::size_t>(row)];
    EXPECT_DOUBLE_EQ(m.lineBlocks[0].diag[p - m.offsets(0)[0]], g.A.values.data[rp[row]] + 0.7 * (outside[0] + outside[1]));
}

// A matrix of another nonzero count than the one the structure was built
// from is refused instead of written through stale targets.
TEST(NestedMatrixDeathTest, AMatrixOfAnotherNonzeroCountIsAnInternalError)
{
    const GridCase base{"base", 3, 3, 2, {}, true, {}};
    const GridMatrix g(base);
    GridCase wider = base;
    wider.extra = {{{0, 0, 0}, {2, 2, 1}}};
    const GridMatrix other(wider);
    NestedMatrix m = buildNested(g, kColorSumReflected);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            m.copyValues(other.A);
        },
        ::testing::ExitedWithCode(255),
        trux_test::literal("NestedMatrix: the pressure matrix has 18 rows and 86 nonzeros, the nested structure was "
                           "built for 18 rows and 84 nonzeros\n"));
}

}  // namespace
