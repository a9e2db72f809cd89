// The CPU nested-factorisation pressure stage: the sweeps invert the
// preconditioner M = (T~ + L) T~^-1 (T~ + U) built here densely from the
// matrix alone, the stage is exact on lines without horizontal couplings,
// and its life cycle (structure once, counters, totals, refusals).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "Common/Statistics.h"
#include "LinearSolvers/MPNFPre.h"
#include "NestedTestSupport.h"
#include "OutputCapture.h"

using namespace nested_test;

namespace {

using Dense = std::vector<std::vector<double>>;

// Solves A X = B (B: columns) by Gaussian elimination with partial pivoting.
Dense denseSolve(Dense A, Dense B)
{
    const std::size_t n = A.size();
    const std::size_t m = B[0].size();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t best = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::fabs(A[i][k]) > std::fabs(A[best][k])) best = i;
        std::swap(A[k], A[best]);
        std::swap(B[k], B[best]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = A[i][k] / A[k][k];
            if (f == 0.0) continue;
            for (std::size_t j = k; j < n; ++j) A[i][j] -= f * A[k][j];
            for (std::size_t j = 0; j < m; ++j) B[i][j] -= f * B[k][j];
        }
    }
    for (std::size_t k = n; k-- > 0;) {
        for (std::size_t j = 0; j < m; ++j) {
            double s = B[k][j];
            for (std::size_t i = k + 1; i < n; ++i) s -= A[k][i] * B[i][j];
            B[k][j] = s / A[k][k];
        }
    }
    return B;
}

Dense product(const Dense& A, const Dense& B)
{
    const std::size_t n = A.size(), m = B[0].size();
    Dense C(n, std::vector<double>(m, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < B.size(); ++k)
            if (A[i][k] != 0.0)
                for (std::size_t j = 0; j < m; ++j) C[i][j] += A[i][k] * B[k][j];
    return C;
}

// Colour of column (I, J): I + J reflected at 0 and 3.
int colourOf(const Block& b)
{
    const int s = (b.I + b.J) % 6;
    return s < 4 ? s : 6 - s;
}

// M = (T~ + L) T~^-1 (T~ + U) over the active cells, from the matrix and the
// grid alone: T holds the couplings to layers k +- 1 of the same column and
// the diagonal plus 0.7 times every entry that is neither in T nor a
// coupling to a horizontal neighbour at the same layer; L and U hold the
// horizontal couplings to the lower and higher colour; T~ corrects the
// diagonal of colour c by L_c T~_{c-1}^-1 (0.9 U_{c-1} 1).
Dense denseNestedPreconditioner(const GridMatrix& g)
{
    const std::size_t n = static_cast<std::size_t>(g.n);
    Dense T(n, std::vector<double>(n, 0.0)), L = T, U = T;
    for (int i = 0; i < g.n; ++i) {
        const Block a = g.cellBlock[static_cast<std::size_t>(i)];
        for (int l = g.A.rowPointers.data[i]; l < g.A.rowPointers.data[i + 1]; ++l) {
            const int j = g.A.columnIndices.data[l];
            const double v = g.A.values.data[l];
            const Block b = g.cellBlock[static_cast<std::size_t>(j)];
            const bool column = a.I == b.I && a.J == b.J;
            const bool neighbour = a.K == b.K && std::abs(a.I - b.I) + std::abs(a.J - b.J) == 1;
            if (i == j || (column && std::abs(a.K - b.K) == 1))
                T[i][j] += v;
            else if (neighbour && colourOf(b) == colourOf(a) - 1)
                L[i][j] = v;
            else if (neighbour && colourOf(b) == colourOf(a) + 1)
                U[i][j] = v;
            else
                T[i][i] += 0.7 * v;
        }
    }
    Dense Tt = T;
    for (int c = 1; c < 4; ++c) {
        Dense rowSums(n, std::vector<double>(1, 0.0));
        for (std::size_t i = 0; i < n; ++i)
            if (colourOf(g.cellBlock[i]) == c - 1)
                for (std::size_t j = 0; j < n; ++j) rowSums[i][0] += 0.9 * U[i][j];
        const Dense z = denseSolve(Tt, rowSums);
        for (std::size_t i = 0; i < n; ++i)
            if (colourOf(g.cellBlock[i]) == c)
                for (std::size_t j = 0; j < n; ++j) Tt[i][i] -= L[i][j] * z[j][0];
    }
    Dense TtL = Tt, TtU = Tt;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            TtL[i][j] += L[i][j];
            TtU[i][j] += U[i][j];
        }
    return product(TtL, denseSolve(Tt, TtU));
}

MPNFPre makeStage(const GridMatrix& g)
{
    return MPNFPre(g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
}

// Grids of the sweep table: no slot for the extra couplings (layers k and
// k + 2, a diagonal neighbour of the same colour, distant blocks at other
// layers), inactive blocks and a wholly inactive column, nz = 1 and nz > 1.
const std::vector<GridCase>& sweepCases()
{
    static const std::vector<GridCase> cases = {
        {"4x3x3", 4, 3, 3, {{1, 1, 0}, {2, 2, 2}}, true,
         {{{0, 0, 0}, {0, 0, 2}}, {{1, 1, 1}, {2, 2, 1}}, {{0, 0, 0}, {3, 2, 1}}}},
        {"5x5x1 areal", 5, 5, 1, {{2, 2, 0}}, true, {{{0, 0, 0}, {1, 1, 0}}, {{4, 0, 0}, {3, 1, 0}}}},
        {"3x6x2 inactive column", 3, 6, 2, {{1, 3, 0}, {1, 3, 1}}, true, {{{0, 0, 0}, {2, 5, 1}}}},
    };
    return cases;
}

TEST(MPNFPre, SweepsInvertTheNestedPreconditionerBuiltDensely)
{
    for (const GridCase& c : sweepCases()) {
        const GridMatrix g(c, 19);
        MPNFPre stage = makeStage(g);
        ASSERT_EQ(stage.setupFromA(const_cast<CompRowMatrix&>(g.A)), 1);
        const Dense M = denseNestedPreconditioner(g);

        const std::vector<int>& toLocal = stage.factorization.matrix.cellToLocal[0];
        const int positions = g.nx * g.ny * g.nz;
        const std::vector<double> b = randomVector(g.n, 23);
        std::vector<double> in(static_cast<std::size_t>(positions), 0.0), out(in.size(), 0.0);
        for (int i = 0; i < g.n; ++i) in[static_cast<std::size_t>(toLocal[i])] = b[static_cast<std::size_t>(i)];
        const std::vector<double> kept = in;
        solveAllColors(stage.factorization, out.data(), in.data());
        EXPECT_EQ(in, kept);

        std::vector<double> y(static_cast<std::size_t>(g.n), 0.0);
        for (int i = 0; i < g.n; ++i)
            for (int j = 0; j < g.n; ++j)
                y[static_cast<std::size_t>(i)] += M[i][j] * out[static_cast<std::size_t>(toLocal[j])];
        const double scale = largestMagnitude(b);
        for (int i = 0; i < g.n; ++i) EXPECT_NEAR(y[i], b[i], 1e-12 * scale) << c.name << ", cell " << i;
        // Inactive positions are identity rows of M.
        for (int p = 0; p < positions; ++p)
            if (std::find(toLocal.begin(), toLocal.end(), p) == toLocal.end()) {
                EXPECT_EQ(out[p], 0.0) << c.name;
            }
    }
}

// Without horizontal couplings and outside entries every line is its own
// block: M = A, and BiCGSTAB converges in its first iteration to the exact
// solution.
TEST(MPNFPre, LinesWithoutHorizontalCouplingsMakeTheStageExact)
{
    for (const GridCase& c : {GridCase{"columns", 4, 3, 5, {{1, 1, 2}}, false, {}},
                              GridCase{"areal", 6, 2, 1, {{0, 1, 0}}, false, {}}}) {
        const GridMatrix g(c, 29);
        MPNFPre stage = makeStage(g);
        stage.setupFromA(const_cast<CompRowMatrix&>(g.A));
        const std::vector<double> b = randomVector(g.n, 31);
        MV_Vector_double rhs(b.data(), g.n), x;
        stage.solve(rhs, x);
        EXPECT_EQ(stage.nfIterations, 1) << c.name;
        ASSERT_EQ(x.size, g.n);
        const std::vector<double> Ax = csrProduct(g.A, std::vector<double>(x.data, x.data + g.n));
        for (int i = 0; i < g.n; ++i) EXPECT_NEAR(Ax[i], b[i], 1e-12 * largestMagnitude(b)) << c.name;
    }
}

// The structure is built by the first set-up only (and again after a
// request for a new one); a zero right-hand side gives zero without
// iterations; the timers are registered by name; the three totals are
// printed when the stage is destroyed.
TEST(MPNFPre, BuildsOnceCountsIterationsAndPrintsItsTotals)
{
    const GridMatrix g(sweepCases()[0], 37);
    auto stage = std::make_unique<MPNFPre>(g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
    EXPECT_NE(Statistics::instance().getTimer("  NF setup"), nullptr);
    EXPECT_NE(Statistics::instance().getTimer("  NF solve"), nullptr);
    CompRowMatrix& A = const_cast<CompRowMatrix&>(g.A);
    EXPECT_EQ(stage->setupFromA(A), 1);
    const double* targets = stage->factorization.matrix.lineBlocks[0].diag;
    EXPECT_EQ(stage->setupFromA(A), 0);
    EXPECT_EQ(stage->factorization.matrix.lineBlocks[0].diag, targets);

    MV_Vector_double zero(g.n), x;
    std::fill(zero.data, zero.data + g.n, 0.0);
    stage->solve(zero, x);
    EXPECT_EQ(stage->nfIterations, 0);
    for (int i = 0; i < g.n; ++i) EXPECT_EQ(x.data[i], 0.0);

    const std::vector<double> b = randomVector(g.n, 41);
    MV_Vector_double rhs(b.data(), g.n);
    stage->solve(rhs, x);
    const int iterations = stage->nfIterations;
    EXPECT_GE(iterations, 1);
    EXPECT_LE(iterations, MPNFPre::kIterationLimit);
    // The answer meets the stage's relative residual 0.2.
    const std::vector<double> Ax = csrProduct(g.A, std::vector<double>(x.data, x.data + g.n));
    double r = 0.0, nb = 0.0;
    for (int i = 0; i < g.n; ++i) {
        r += (b[i] - Ax[i]) * (b[i] - Ax[i]);
        nb += b[i] * b[i];
    }
    EXPECT_LT(std::sqrt(r / nb), 0.2 + 1e-12);

    // A new pattern (the wells' couplings changed) after a request for a
    // new structure: built again, and the product follows the new matrix.
    GridCase wider = sweepCases()[0];
    wider.extra.push_back({{0, 0, 0}, {3, 0, 2}});
    GridMatrix other(wider, 37);
    stage->requestNewStructure();
    EXPECT_EQ(stage->setupFromA(other.A), 1);
    const std::vector<int>& toLocal = stage->factorization.matrix.cellToLocal[0];
    std::vector<double> xLocal(static_cast<std::size_t>(g.nx * g.ny * g.nz), 0.0), y(xLocal.size(), 0.0);
    for (int i = 0; i < g.n; ++i) xLocal[static_cast<std::size_t>(toLocal[i])] = b[static_cast<std::size_t>(i)];
    stage->factorization.matrix.axpy(xLocal.data(), y.data());
    const std::vector<double> expected = csrProduct(other.A, b);
    for (int i = 0; i < g.n; ++i) EXPECT_NEAR(y[static_cast<std::size_t>(toLocal[i])], expected[i], 1e-13 * largestMagnitude(expected));

    const std::string printed = trux_test::captureStdout(kErrorLevel, [&] { stage.reset(); });
    EXPECT_EQ(printed.rfind("Total NF iterations = " + std::to_string(iterations) + "\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("\nTotal RHS/solution vector copy time = "), std::string::npos) << printed;
    EXPECT_NE(printed.find("s\nTotal nested matrix copy time = "), std::string::npos) << printed;
}

TEST(MPNFPreDeathTest, AnotherPatternOrAMismatchedGridIsAnInternalError)
{
    const GridCase base{"base", 3, 3, 2, {}, true, {}};
    const GridMatrix g(base);
    GridCase wider = base;
    wider.extra = {{{0, 0, 0}, {2, 2, 1}}};
    GridMatrix other(wider);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            MPNFPre stage = makeStage(g);
            stage.setupFromA(const_cast<CompRowMatrix&>(g.A));
            stage.setupFromA(other.A);
        },
        ::testing::ExitedWithCode(255), "the nested structure was built for 18 rows and 84 nonzeros\n");
    std::vector<int> twice = g.activeIndex;
    twice[1] = 0;
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            MPNFPre(g.n, g.nx, g.ny, g.nz, twice.data());
        },
        ::testing::ExitedWithCode(255),
        trux_test::literal("MPNFPre: the grid's active-cell index does not number the 18 cells of the pressure "
                           "matrix once each (index 0)\n"));
}

}  // namespace
