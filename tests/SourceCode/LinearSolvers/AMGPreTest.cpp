// AMG1R5 pressure stage: row scalings that leave the solution unchanged,
// clamping, the error path, storage sized from the matrix, timers, and the
// rule that keeps the multigrid hierarchy across set-ups.
#include <gtest/gtest.h>

#include <cmath>

#include <omp.h>
#include <string>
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

// A 2D five-point operator on an nx x ny grid (several multigrid levels),
// with a diagonal shift.
void laplacian2d(CompRowMatrix& P, int nx, int ny)
{
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(nx * ny));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            auto& r = rows[i + nx * j];
            r.push_back({i + nx * j, 4.01});
            if (i > 0) r.push_back({i - 1 + nx * j, -1.0});
            if (i + 1 < nx) r.push_back({i + 1 + nx * j, -1.0});
            if (j > 0) r.push_back({i + nx * (j - 1), -1.0});
            if (j + 1 < ny) r.push_back({i + nx * (j + 1), -1.0});
        }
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

TEST(AMGPre, AFixedMatrixGivesTheAnswersOfASetUpEveryTime)
{
    // Four Newton iterations of three Krylov iterations each on one matrix:
    // the kept hierarchy (as it stands or refreshed) gives every answer of
    // a stage that builds at every set-up, bit for bit.
    CompRowMatrix P;
    laplacian2d(P, 40, 30);
    AMGReuseRule refresh;
    refresh.refreshValues = true;
    AMGPre every(10, 10, AMGReuseRule::everySetup()), kept(10, 10), refreshed(10, 10, refresh);
    MV_Vector_double b(P.rows), xEvery, xKept, xRefreshed;
    for (int newton = 0; newton < 4; ++newton) {
        every.setupFromA(P);
        kept.setupFromA(P);
        refreshed.setupFromA(P);
        for (int krylov = 0; krylov < 3; ++krylov) {
            for (int i = 0; i < P.rows; ++i) b.data[i] = std::cos(0.1 * i + newton + 0.3 * krylov);
            every.solve(b, xEvery);
            kept.solve(b, xKept);
            refreshed.solve(b, xRefreshed);
            for (int i = 0; i < P.rows; ++i) {
                ASSERT_EQ(xKept.data[i], xEvery.data[i]) << newton << " " << krylov << " " << i;
                ASSERT_EQ(xRefreshed.data[i], xEvery.data[i]) << newton << " " << krylov << " " << i;
            }
        }
    }
    EXPECT_EQ(every.builds, 4);
    EXPECT_EQ(kept.builds, 1);
    EXPECT_EQ(kept.reuses, 3);
    EXPECT_EQ(refreshed.builds, 1);
    EXPECT_EQ(refreshed.refreshes, 3);
    EXPECT_EQ(kept.lastChange, 0.0);
}

struct ReuseCase {
    const char* name;
    AMGReuseRule rule;
    // Changes the matrix of the first set-up into that of the second.
    void (*change)(CompRowMatrix&);
    int applicationsBetween;  // applications after the first set-up
    int expectedSwitch;
};

void scaleAll(CompRowMatrix& P, double factor)
{
    for (int k = 0; k < P.nnz; ++k) P.values.data[k] *= factor;
}

// The diagonal of every other row raised by 25 %.
void raiseDiagonals(CompRowMatrix& P)
{
    for (int i = 0; i < P.rows; i += 2) P.values.data[P.rowPointers.data[i]] *= 1.25;
}

AMGReuseRule ruleWith(bool refresh)
{
    AMGReuseRule rule;
    rule.refreshValues = refresh;
    return rule;
}

class AMGPreReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(AMGPreReuse, SetUpChoosesBuildRefreshOrReuse)
{
    const ReuseCase& c = GetParam();
    CompRowMatrix P;
    laplacian2d(P, 30, 20);
    AMGPre amg(10, 10, c.rule);
    amg.setupFromA(P);
    EXPECT_EQ(amg.stageSwitch, kAMG1R5NewSetup);
    // The caller keeps its own large scratch only while nothing is built.
    EXPECT_FALSE(amg.appliesKeptSetUp());
    MV_Vector_double b(P.rows), x;
    for (int i = 0; i < P.rows; ++i) b.data[i] = 1.0 + std::sin(0.3 * i);
    for (int k = 0; k < c.applicationsBetween; ++k) amg.solve(b, x);
    EXPECT_TRUE(amg.appliesKeptSetUp());
    c.change(P);
    amg.setupFromA(P);
    EXPECT_EQ(amg.stageSwitch, c.expectedSwitch);
    EXPECT_EQ(amg.appliesKeptSetUp(), c.expectedSwitch == kAMG1R5ReuseSetup);
    // Whatever was chosen, the answer is that of the new matrix: exact for
    // a build or refresh; for a kept hierarchy of a scaled matrix, the old
    // answer divided by the factor.
    amg.solve(b, x);
    AMGPre fresh(10, 10, AMGReuseRule::everySetup());
    fresh.setupFromA(P);
    MV_Vector_double y;
    fresh.solve(b, y);
    for (int i = 0; i < P.rows; ++i) EXPECT_NEAR(x.data[i], y.data[i], 1e-12 * std::fabs(y.data[i]) + 1e-15) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AMGPreReuse,
    ::testing::Values(
        // A scaled matrix changes nothing but the factor: kept as it stands
        // (its answers divided by 3) or refreshed.
        ReuseCase{"ScaledIsReused", ruleWith(false), [](CompRowMatrix& P) { scaleAll(P, 3.0); }, 1,
                  kAMG1R5ReuseSetup},
        ReuseCase{"ScaledIsRefreshed", ruleWith(true), [](CompRowMatrix& P) { scaleAll(P, 3.0); }, 1,
                  kAMG1R5RefreshSetup},
        // Every other diagonal 25 % up: a change of about 0.14 > 0.1.
        ReuseCase{"ChangedIsRebuilt", ruleWith(false), raiseDiagonals, 1, kAMG1R5NewSetup},
        // A new pattern (one coupling less) is always rebuilt.
        ReuseCase{"OtherPatternIsRebuilt", ruleWith(true),
                  [](CompRowMatrix& P) {
                      CompRowMatrix Q;
                      laplacian2d(Q, 30, 20);
                      std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(Q.rows));
                      for (int i = 0; i < Q.rows; ++i)
                          for (int k = Q.rowPointers.data[i]; k < Q.rowPointers.data[i + 1]; ++k)
                              if (!(i == 5 && k == Q.rowPointers.data[i + 1] - 1))
                                  rows[i].push_back({Q.columnIndices.data[k], Q.values.data[k]});
                      makeMatrix(P, rows);
                  },
                  1, kAMG1R5NewSetup},
        // The last solve took more applications than the limit allows.
        ReuseCase{"LongSolveIsRebuilt", ruleWith(false), [](CompRowMatrix&) {}, 21, kAMG1R5NewSetup},
        // Without reuse every set-up builds.
        ReuseCase{"NoReuseBuilds", AMGReuseRule::everySetup(), [](CompRowMatrix&) {}, 1, kAMG1R5NewSetup}),
    [](const ::testing::TestParamInfo<ReuseCase>& info) { return std::string(info.param.name); });

TEST(AMGPre, ChangeIsMeasuredAfterTheBestScaling)
{
    // A small matrix (summed on the calling thread) and one long enough for
    // the sums to be split over the team, on several team sizes.
    struct Case {
        int nx, ny, threads;
    };
    const int before = omp_get_max_threads();
    for (const Case& c : {Case{30, 20, 1}, Case{30, 20, 4}, Case{120, 100, 1}, Case{120, 100, 3}, Case{120, 100, 8}}) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + " on " + std::to_string(c.threads) +
                     " threads");
        omp_set_num_threads(c.threads);
        CompRowMatrix P;
        laplacian2d(P, c.nx, c.ny);
        AMGPre amg(10, 10);
        amg.setupFromA(P);
        MV_Vector_double b(P.rows), x;
        b.data[0] = 1.0;
        amg.solve(b, x);
        // P + e D0 against P: with s the best factor, ||P' - s P|| / ||s P||.
        // Adding 1 to every diagonal (4.01 -> 5.01; row 0 doubled in the
        // stage's copy) is computed by hand from the inner products.
        double pp = 0.0, pq = 0.0, qq = 0.0;
        for (int i = 0; i < P.rows; ++i)
            for (int k = P.rowPointers.data[i]; k < P.rowPointers.data[i + 1]; ++k) {
                const double w = i == 0 ? 2.0 : 1.0;
                const double v = w * P.values.data[k];
                const double u = w * (P.values.data[k] + (k == P.rowPointers.data[i] ? 1.0 : 0.0));
                pp += v * v;
                pq += v * u;
                qq += u * u;
            }
        const double scale = pq / pp;
        const double expected = std::sqrt((qq - 2.0 * scale * pq + scale * scale * pp) / (scale * scale * pp));
        for (int i = 0; i < P.rows; ++i) P.values.data[P.rowPointers.data[i]] += 1.0;
        amg.setupFromA(P);
        EXPECT_NEAR(amg.lastChange, expected, 1e-9 * expected);
        EXPECT_NEAR(amg.reuseScale, scale, 1e-13 * scale);
        EXPECT_EQ(amg.stageSwitch, expected <= 0.1 ? kAMG1R5ReuseSetup : kAMG1R5NewSetup);
    }
    omp_set_num_threads(before);
}

TEST(AMGPre, ApplicationsBeyondThoseAfterTheBuildRebuild)
{
    // The first solve after the build took 2 applications; later solves of
    // up to 2 + applicationGrowth keep the hierarchy, one more rebuilds.
    CompRowMatrix P;
    laplacian2d(P, 30, 20);
    AMGPre amg(10, 10);
    const int growth = amg.rule.applicationGrowth;
    MV_Vector_double b(P.rows), x;
    b.data[3] = 1.0;
    amg.setupFromA(P);
    for (int k = 0; k < 2; ++k) amg.solve(b, x);
    amg.setupFromA(P);
    EXPECT_EQ(amg.stageSwitch, kAMG1R5ReuseSetup);
    for (int k = 0; k < 2 + growth; ++k) amg.solve(b, x);
    amg.setupFromA(P);
    EXPECT_EQ(amg.stageSwitch, kAMG1R5ReuseSetup);
    for (int k = 0; k < 3 + growth; ++k) amg.solve(b, x);
    amg.setupFromA(P);
    EXPECT_EQ(amg.stageSwitch, kAMG1R5NewSetup);
    EXPECT_EQ(amg.builds, 2);
}

TEST(AMGPre, ADroppedHierarchyIsBuiltAgainFromTheNewValues)
{
    // The entry keeps a few hierarchies; when this stage's is dropped, a
    // reuse would otherwise cycle with the new matrix under the old factor.
    CompRowMatrix P;
    laplacian2d(P, 30, 20);
    AMGPre amg(10, 10);
    MV_Vector_double b(P.rows), x, y;
    for (int i = 0; i < P.rows; ++i) b.data[i] = std::sin(0.05 * i);
    amg.setupFromA(P);
    amg.solve(b, x);
    scaleAll(P, 2.0);
    amg.setupFromA(P);
    ASSERT_EQ(amg.stageSwitch, kAMG1R5ReuseSetup);
    EXPECT_TRUE(amg.appliesKeptSetUp());
    releaseAMG1R5Setup(amg.values.data());
    // The next application builds: the caller must not count on the kept one.
    EXPECT_FALSE(amg.appliesKeptSetUp());
    amg.solve(b, y);
    EXPECT_EQ(amg.builds, 2);
    for (int i = 0; i < P.rows; ++i) EXPECT_DOUBLE_EQ(y.data[i], 0.5 * x.data[i]) << i;
}

TEST(AMGPre, AnErrorBuildsAtTheNextSetUp)
{
    CompRowMatrix bad, good;
    makeMatrix(bad, {{{0, 1.0}, {5, 1.0}}, {{1, 1.0}}});
    makeMatrix(good, {{{0, 1.0}, {1, 0.0}}, {{1, 1.0}}});
    AMGPre amg(2, 4);
    MV_Vector_double b(2), x;
    amg.setupFromA(bad);
    {
        CoutCapture out;
        amg.solve(b, x);
    }
    EXPECT_FALSE(amg.hierarchyKept);
    amg.setupFromA(bad);
    EXPECT_EQ(amg.stageSwitch, kAMG1R5NewSetup);
    amg.setupFromA(good);
    EXPECT_EQ(amg.stageSwitch, kAMG1R5NewSetup);
}

}  // namespace
