// SAMG pressure stage: row negations by thread range, the stage switch over
// set-ups and Newton iterations, storage sized from the matrix, the
// complexity report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Common/Statistics.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/CompRowMatrix.h"
#include "LinearSolvers/SAMGPre.h"
#include "BlockSystemTestSupport.h"

using namespace trux_test;

namespace {

// A 1D Laplacian of n rows (shifted), rows in `negated` with the opposite
// sign.
void chain(CompRowMatrix& P, int n, const std::vector<int>& negated = {})
{
    P.newsize(n, n, 3 * n - 2);
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const double sign = std::find(negated.begin(), negated.end(), i) != negated.end() ? -1.0 : 1.0;
        P.rowPointers.data[i] = k;
        P.columnIndices.data[k] = i;
        P.values.data[k++] = 2.5 * sign;
        if (i > 0) {
            P.columnIndices.data[k] = i - 1;
            P.values.data[k++] = -sign;
        }
        if (i + 1 < n) {
            P.columnIndices.data[k] = i + 1;
            P.values.data[k++] = -sign;
        }
    }
    P.rowPointers.data[n] = k;
}

std::vector<double> denseOf(const CompRowMatrix& P)
{
    std::vector<double> d(static_cast<std::size_t>(P.rows) * P.rows, 0.0);
    for (int r = 0; r < P.rows; ++r)
        for (int k = P.rowPointers.data[r]; k < P.rowPointers.data[r + 1]; ++k)
            d[static_cast<std::size_t>(r) * P.rows + P.columnIndices.data[k]] += P.values.data[k];
    return d;
}

class SAMGPreTest : public ::testing::Test {
protected:
    void SetUp() override { Statistics::instance().stepNewtonIterations = 1; }
    void TearDown() override
    {
        setThreadCount(1);
        Statistics::instance().stepNewtonIterations = 0;
    }
};

TEST_F(SAMGPreTest, NegatedRowsAreFoundByEveryThreadRange)
{
    for (int threads : {1, 3, 4}) {
        setThreadCount(threads);
        CompRowMatrix P;
        chain(P, 60, {0, 1, 20, 40, 59});
        CoutCapture quiet;
        SAMGPre samg(60, 178);
        ASSERT_EQ(samg.setupFromA(P), 0);
        int negated = 0;
        for (const auto& list : samg.negatedRows) negated += static_cast<int>(list.size());
        EXPECT_EQ(negated, 5);
        EXPECT_EQ(samg.values[0], 2.5);
        EXPECT_EQ(samg.rowStarts[60], P.nnz + 1);
        MV_Vector_double b(60), x;
        for (int i = 0; i < 60; ++i) b.data[i] = std::cos(0.1 * i);
        samg.solve(b, x);
        const std::vector<double> exact = denseSolve(denseOf(P), std::vector<double>(b.data, b.data + 60));
        for (int i = 0; i < 60; ++i) EXPECT_NEAR(x.data[i], exact[i], 1e-12) << i << " threads " << threads;
    }
}

TEST_F(SAMGPreTest, ZeroDiagonalRowIsNotNegated)
{
    CompRowMatrix P;
    P.newsize(2, 2, 4);
    const int rp[] = {0, 2, 4};
    const int ci[] = {0, 1, 1, 0};
    const double v[] = {0.0, 1.0, 2.0, 1.0};
    std::copy(rp, rp + 3, P.rowPointers.data);
    std::copy(ci, ci + 4, P.columnIndices.data);
    std::copy(v, v + 4, P.values.data);
    CoutCapture quiet;
    SAMGPre samg(2, 4);
    samg.setupFromA(P);
    for (const auto& list : samg.negatedRows) EXPECT_TRUE(list.empty());
}

TEST_F(SAMGPreTest, StageSwitchFollowsSizeAndNewtonIteration)
{
    CoutCapture quiet;
    SAMGPre samg(30, 88);
    CompRowMatrix P;
        chain(P, 30);
    MV_Vector_double b(30), x;
    for (int i = 0; i < 30; ++i) b.data[i] = 1.0;
    Statistics& s = Statistics::instance();

    s.stepNewtonIterations = 1;
    samg.setupFromA(P);
    EXPECT_EQ(samg.stageSwitch, SAMGPre::kFullSetup);
    samg.solve(b, x);
    EXPECT_EQ(samg.stageSwitch, SAMGPre::kReuseSetup);
    EXPECT_EQ(samg.complexityCount, 1);

    // Same size, later Newton iteration: new operators on the kept splitting.
    s.stepNewtonIterations = 2;
    samg.setupFromA(P);
    EXPECT_EQ(samg.stageSwitch, SAMGPre::kReuseCoarsening);
    samg.solve(b, x);
    EXPECT_EQ(samg.complexityCount, 1);
    const std::vector<double> exact = denseSolve(denseOf(P), std::vector<double>(b.data, b.data + 30));
    for (int i = 0; i < 30; ++i) EXPECT_NEAR(x.data[i], exact[i], 1e-12);

    // First Newton iteration of a step: a full set-up even for the same size.
    s.stepNewtonIterations = 1;
    samg.setupFromA(P);
    EXPECT_EQ(samg.stageSwitch, SAMGPre::kFullSetup);

    // A new size at a later iteration: a full set-up.
    s.stepNewtonIterations = 3;
    CompRowMatrix Q;
        chain(Q, 31);
    samg.setupFromA(Q);
    EXPECT_EQ(samg.stageSwitch, SAMGPre::kFullSetup);
    EXPECT_EQ(samg.nRows, 31);
}

TEST_F(SAMGPreTest, MatricesLargerThanTheInitialRoomFit)
{
    // Room for 10 rows; the matrix has 250 (a small grid with many well
    // rows), and every thread range is longer than an even share of 10.
    setThreadCount(3);
    CoutCapture quiet;
    SAMGPre samg(10, 28);
    CompRowMatrix P;
        chain(P, 250, {3, 100, 249});
    samg.setupFromA(P);
    MV_Vector_double b(250), x;
    for (int i = 0; i < 250; ++i) b.data[i] = std::sin(0.05 * i);
    samg.solve(b, x);
    ASSERT_EQ(x.size, 250);
    // One V-cycle of a two-level hierarchy: a fair approximation.
    const std::vector<double> exact = denseSolve(denseOf(P), std::vector<double>(b.data, b.data + 250));
    double err = 0.0, norm = 0.0;
    for (int i = 0; i < 250; ++i) {
        err += (x.data[i] - exact[i]) * (x.data[i] - exact[i]);
        norm += exact[i] * exact[i];
    }
    EXPECT_LT(std::sqrt(err / norm), 0.5);
}

TEST_F(SAMGPreTest, DestructionReportsTheAverageComplexities)
{
    CoutCapture out;
    {
        SAMGPre samg(20, 58);
        CompRowMatrix P;
        chain(P, 20);
        samg.setupFromA(P);
        MV_Vector_double b(20), x;
        for (int i = 0; i < 20; ++i) b.data[i] = 1.0;
        samg.solve(b, x);
        samg.solve(b, x);
    }
    EXPECT_EQ(out.text().rfind("Average a_cmplx = ", 0), 0u) << out.text();
    EXPECT_NE(out.text().find(", g_cmplx = "), std::string::npos);
    EXPECT_NE(out.text().find(", w_avrge = "), std::string::npos);
    EXPECT_EQ(out.text().back(), '\n');
    EXPECT_EQ(out.text().find("nan"), std::string::npos);
}

TEST_F(SAMGPreTest, NoFullSetUpReportsNothing)
{
    CoutCapture out;
    { SAMGPre samg(5, 13); }
    EXPECT_EQ(out.text(), "");
}

}  // namespace
