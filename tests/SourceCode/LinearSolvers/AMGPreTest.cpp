// AMG1R5 pressure stage: row scalings that leave the solution unchanged,
// clamping, the error path, storage sized from the matrix, timers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LinearSolvers/AMGPre.h"
#include "LinearSolvers/CompRowMatrix.h"
#include "Platform/AMG/AMG1R5.h"
#include "BlockSystemTestSupport.h"

using namespace trux_test;

namespace {

// A CompRowMatrix from rows of (column, value), the diagonal first.
void makeMatrix(CompRowMatrix& P, const std::vector<std::vector<std::pair<int, double>>>& rows)
{
    int nnz = 0;
    for (const auto& r : rows) nnz += static_cast<int>(r.size());
    const int n = static_cast<int>(rows.size());
    P.newsize(n, n, nnz);
    int k = 0;
    for (int i = 0; i < n; ++i) {
        P.rowPointers.data[i] = k;
        for (const auto& [c, v] : rows[i]) {
            P.columnIndices.data[k] = c;
            P.values.data[k++] = v;
        }
    }
    P.rowPointers.data[n] = k;
}

// A 1D Laplacian of n rows (well conditioned by a diagonal shift), rows
// listed in `negated` stored with the opposite sign.
void laplacian(CompRowMatrix& P, int n, const std::vector<int>& negated = {})
{
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        rows[i].push_back({i, 2.5});
        if (i > 0) rows[i].push_back({i - 1, -1.0});
        if (i + 1 < n) rows[i].push_back({i + 1, -1.0});
    }
    for (int i : negated)
        for (auto& e : rows[i]) e.second = -e.second;
    makeMatrix(P, rows);
}

std::vector<double> denseOf(const CompRowMatrix& P)
{
    std::vector<double> d(static_cast<std::size_t>(P.rows) * P.rows, 0.0);
    for (int r = 0; r < P.rows; ++r)
        for (int k = P.rowPointers.data[r]; k < P.rowPointers.data[r + 1]; ++k)
            d[static_cast<std::size_t>(r) * P.rows + P.columnIndices.data[k]] += P.values.data[k];
    return d;
}

TEST(AMGPre, ScaledRowsLeaveTheSolutionUnchanged)
{
    // Small enough for the multigrid's direct coarsest solve: exact.
    CompRowMatrix P;
    laplacian(P, 40, {0, 3, 17, 39});
    AMGPre amg(10, 10);
    ASSERT_EQ(amg.setupFromA(P), 0);
    EXPECT_EQ(amg.negatedCount, 4);
    EXPECT_EQ(amg.stageSwitch, kAMG1R5NewSetup);
    // Row 0 (negated, then doubled) in the copy.
    EXPECT_EQ(amg.values[0], 5.0);
    EXPECT_EQ(amg.values[1], -2.0);
    EXPECT_EQ(amg.rowStarts[0], 1);
    EXPECT_EQ(amg.columns[0], 1);
    MV_Vector_double b(40), x;
    for (int i = 0; i < 40; ++i) b.data[i] = std::sin(0.2 * i);
    amg.solve(b, x);
    ASSERT_EQ(x.size, 40);
    const std::vector<double> exact = denseSolve(denseOf(P), std::vector<double>(b.data, b.data + 40));
    for (int i = 0; i < 40; ++i) EXPECT_NEAR(x.data[i], exact[i], 1e-12) << i;
    EXPECT_EQ(amg.stageSwitch, kAMG1R5ReuseSetup);
    // A second application reuses the set-up and gives the same answer.
    MV_Vector_double y;
    amg.solve(b, y);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(y.data[i], x.data[i]);
}

TEST(AMGPre, ZeroDiagonalRowIsNegated)
{
    CompRowMatrix P;
    makeMatrix(P, {{{0, 0.0}, {1, 1.0}}, {{1, 2.0}, {0, 1.0}}});
    AMGPre amg(2, 4);
    amg.setupFromA(P);
    ASSERT_EQ(amg.negatedCount, 1);
    EXPECT_EQ(amg.negatedRows[0], 0);
    MV_Vector_double b(2), x;
    b.data[0] = 1.0;
    b.data[1] = 4.0;
    amg.solve(b, x);
    // 0 x0 + x1 = 1, x0 + 2 x1 = 4.
    EXPECT_NEAR(x.data[0], 2.0, 1e-12);
    EXPECT_NEAR(x.data[1], 1.0, 1e-12);
}

TEST(AMGPre, SolutionIsClampedTo1e16)
{
    CompRowMatrix P;
    makeMatrix(P, {{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}});
    AMGPre amg(3, 3);
    amg.setupFromA(P);
    MV_Vector_double b(3), x;
    b.data[0] = 2e16;
    b.data[1] = -3e16;
    b.data[2] = 5.0;
    amg.solve(b, x);
    EXPECT_EQ(x.data[0], 1e16);
    EXPECT_EQ(x.data[1], -1e16);
    EXPECT_NEAR(x.data[2], 5.0, 1e-14);
}

TEST(AMGPre, ErrorGivesZerosThenNothingUntilTheNextSetUp)
{
    // A column outside the matrix: the multigrid refuses it.
    CompRowMatrix bad;
    makeMatrix(bad, {{{0, 1.0}, {5, 1.0}}, {{1, 1.0}}});
    AMGPre amg(2, 4);
    amg.setupFromA(bad);
    MV_Vector_double b(2), x(2);
    b.data[0] = b.data[1] = 1.0;
    x.data[0] = x.data[1] = 7.0;
    {
        CoutCapture out;
        amg.solve(b, x);
        EXPECT_EQ(out.text(), "[ERROR in AMG, 16] ");
    }
    EXPECT_EQ(x.data[0], 0.0);
    EXPECT_EQ(x.data[1], 0.0);
    EXPECT_EQ(amg.stageSwitch, AMGPre::kStageSwitchIdle);
    x.data[0] = x.data[1] = 7.0;
    {
        CoutCapture out;
        amg.solve(b, x);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(x.data[0], 7.0);
    EXPECT_EQ(x.data[1], 7.0);
    // A good matrix brings it back.
    CompRowMatrix good;
    laplacian(good, 2);
    amg.setupFromA(good);
    amg.solve(b, x);
    EXPECT_NEAR(x.data[0], 1.0 / 1.5, 1e-12);
}

TEST(AMGPre, MatricesLargerThanTheInitialRoomFit)
{
    // Room for 4 rows and 6 entries; a matrix of 150 rows (a pressure matrix
    // with many well rows) regrows the arrays to its size.
    AMGPre amg(4, 6);
    CompRowMatrix P;
    laplacian(P, 150, {7});
    amg.setupFromA(P);
    EXPECT_GE(static_cast<int>(amg.values.size()), P.nnz);
    EXPECT_GE(static_cast<int>(amg.rowStarts.size()), 151);
    MV_Vector_double b(150), x;
    for (int i = 0; i < 150; ++i) b.data[i] = 1.0 + i % 3;
    amg.solve(b, x);
    const std::vector<double> exact = denseSolve(denseOf(P), std::vector<double>(b.data, b.data + 150));
    for (int i = 0; i < 150; ++i) EXPECT_NEAR(x.data[i], exact[i], 1e-10) << i;
}

TEST(AMGPre, FirstAndOtherSolvesAreTimedApart)
{
    AMGPre amg(10, 30);
    CompRowMatrix P;
    laplacian(P, 10);
    amg.setupFromA(P);
    MV_Vector_double b(10), x;
    for (int i = 0; i < 10; ++i) b.data[i] = 1.0;
    EXPECT_EQ(amg.firstSolveTicks.ticks, 0);
    amg.solve(b, x);
    EXPECT_GT(amg.firstSolveTicks.ticks, 0);
    EXPECT_EQ(amg.otherSolveTicks.ticks, 0);
    amg.solve(b, x);
    EXPECT_GT(amg.otherSolveTicks.ticks, 0);
    EXPECT_GT(amg.setupTicks.ticks, 0);
}

TEST(AMGPre, ViewOutputKeepsItsLength)
{
    AMGPre amg(3, 7);
    CompRowMatrix P;
    laplacian(P, 3);
    amg.setupFromA(P);
    std::vector<double> storage(5, -1.0);
    MV_VectorRef view(storage.data(), 3);
    MV_Vector_double b(3);
    b.data[0] = b.data[1] = b.data[2] = 0.5;
    amg.solve(b, view);
    EXPECT_EQ(view.size, 3);
    EXPECT_EQ(storage[3], -1.0);
    EXPECT_NE(storage[0], -1.0);
}

}  // namespace
