/*
 * Drives SAMG through its entry in which every argument is a pointer. Each test builds a SAMGCall
 * from a zero-based SparseMatrix, changes the controls it cares about, makes one or more calls,
 * and reads the solution, residuals, cycle count and error code back from the same object.
 * Expected values come from residuals recomputed with the matrix itself, or from RugeStuebenAMG
 * run directly on it. The setters and the complexity query take no call object, so tests that
 * change the level limit put it back to 0.
 */
#include "Platform/AMG/SAMG.h"

#include "Platform/AMG/AMG1R5.h"
#include "Platform/AMG/RugeStuebenAMG.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace trux_test;

namespace {

// The caller's side of one SAMG call with the control values of a
// one-cycle pressure preconditioner.
struct SAMGCall {
    // The address of this buffer goes to SAMG and later to releaseSAMGSetup, so it must not be
    // reallocated between calls.
    std::vector<double> values;
    std::vector<int> rowStarts, columns;
    std::vector<double> rhs, solution;
    int nRows, nnz, systemKind = 1, unused = 0, one = 1, matrixKind = 22, scaling = 0;
    // Residual norms cannot be negative, so a residual that SAMG failed to write cannot pass for a
    // result.
    double residualBefore = -1.0, residualAfter = -1.0;
    int cyclesDone = -1, errorCode = -99;
    // The tests read the last three digits of cycleControl as the most cycles: 1001 % 1000 = 1.
    // They use stageSwitch 41 for a full set-up, 31 to keep the coarsening under new values and 11
    // to reuse the whole set-up.
    int solverKind = 2, firstApproximation = 1, cycleControl = 1001, stageSwitch = 41;
    double tolerance = 0.1, a = 3.0, g = 1.7, p = 0.0, w = 2.4, check = -1.0;
    int dump = -1, output = -1;

    // Copies the matrix into one-based arrays, so row starts 0, 3 become 1, 4. The order within
    // each row is kept, diagonal first.
    explicit SAMGCall(const SparseMatrix& m) : nRows(m.n), nnz(m.nnz())
    {
        values.assign(m.values.begin(), m.values.end());
        for (int c : m.columns) columns.push_back(c + 1);
        for (int s : m.rowStarts) rowStarts.push_back(s + 1);
        rhs.assign(m.n, 0.0);
        solution.assign(m.n, 0.0);
        // The right-hand side varies from row to row and stays between 0 and 2; row 0 gets 2.
        for (int i = 0; i < m.n; ++i) rhs[i] = 1.0 + std::cos(0.3 * i);
    }
    void call()
    {
        SAMG(&nRows, &nnz, &systemKind, rowStarts.data(), columns.data(), values.data(), rhs.data(),
             solution.data(), &unused, &one, &unused, &one, &matrixKind, &scaling, &residualBefore, &residualAfter,
             &cyclesDone, &errorCode, &solverKind, &firstApproximation, &tolerance, &cycleControl, &stageSwitch, &a,
             &g, &p, &w, &check, &dump, &output);
    }
    // The destructor body runs before the members are destroyed, so the address is still that of
    // the live buffer.
    ~SAMGCall() { releaseSAMGSetup(values.data()); }
};

TEST(SAMGTest, FullSetUpThenReuseGiveOneCycleEach)
{
    const SparseMatrix m = poisson(30, 30);
    SAMGCall call(m);
    call.call();
    ASSERT_EQ(call.errorCode, kAMG1R5Ok);
    EXPECT_EQ(call.cyclesDone, 1);
    // The start is zero, so its residual is the right-hand side itself.
    EXPECT_DOUBLE_EQ(call.residualBefore, norm2(call.rhs));
    EXPECT_NEAR(call.residualAfter, m.residualNorm(call.rhs, call.solution), 1e-12 * call.residualBefore);
    EXPECT_LT(call.residualAfter, 0.3 * call.residualBefore);
    const std::vector<double> first = call.solution;

    // The second call relies on the set-up made by the first, and one cycle from the same zero
    // start must then repeat the solution bit for bit.
    call.stageSwitch = 11;
    call.solution.assign(m.n, 0.0);
    call.call();
    EXPECT_EQ(call.errorCode, kAMG1R5Ok);
    EXPECT_EQ(call.solution, first);
}

TEST(SAMGTest, ReuseOfTheCoarseningFollowsNewValues)
{
    SparseMatrix m = heterogeneous(14, 14, 14, 1.0);
    SAMGCall call(m);
    call.call();
    ASSERT_EQ(call.errorCode, kAMG1R5Ok);
    // The diagonal is the first stored entry of its row, so rowStarts[i] finds it.
    for (int i = 0; i < m.n; ++i) m.values[m.rowStarts[i]] *= 1.5;  // stronger diagonal, same pattern
    // Written in place rather than assigned anew, so SAMG sees the same address as in the first
    // call.
    std::copy(m.values.begin(), m.values.end(), call.values.begin());
    call.stageSwitch = 31;
    // 1100 % 1000 allows up to 100 cycles, enough room to reach the tolerance set next.
    call.cycleControl = 1100;
    call.tolerance = 1e-9;
    call.call();
    ASSERT_EQ(call.errorCode, kAMG1R5Ok);
    // Measured with the changed matrix: a solve that still used the old values would converge to
    // another solution and miss this bound.
    EXPECT_LE(m.residualNorm(call.rhs, call.solution), 1e-9 * norm2(call.rhs));
    EXPECT_LE(call.residualAfter, 1e-9 * call.residualBefore);
    EXPECT_GT(call.cyclesDone, 1);
}

// The first-approximation control picks the start (1: zero, 0: the
// solution given), the cycle control the most cycles and the tolerance,
// relative to the start's residual, stops them early.
TEST(SAMGTest, CyclesFromTheFirstApproximationToTheTolerance)
{
    const SparseMatrix m = poisson(20, 20);
    const struct {
        const char* name;
        int firstApproximation, cycleControl;
        double tolerance;
        bool early;  // the tolerance stops the cycles before the limit
    } cases[] = {
        {"zero start, tolerance 0: every cycle", 1, 1003, 0.0, false},
        {"zero start, a tolerance met early", 1, 1040, 1e-6, true},
        {"the solution given as start", 0, 1040, 1e-6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SAMGCall call(m);
        // A nonzero guess, so that a start from zero and a start from the given solution have
        // different residuals.
        for (int i = 0; i < m.n; ++i) call.solution[i] = 0.3 * std::sin(0.7 * i);
        // Kept before the call, because SAMG overwrites the solution.
        const std::vector<double> given = call.solution;
        call.firstApproximation = c.firstApproximation;
        call.cycleControl = c.cycleControl;
        call.tolerance = c.tolerance;
        call.call();
        ASSERT_EQ(call.errorCode, kAMG1R5Ok);
        const std::vector<double> start = c.firstApproximation == 1 ? std::vector<double>(m.n, 0.0) : given;
        EXPECT_NEAR(call.residualBefore, m.residualNorm(call.rhs, start), 1e-12 * call.residualBefore);
        EXPECT_NEAR(call.residualAfter, m.residualNorm(call.rhs, call.solution), 1e-12 * call.residualBefore);
        // 1003 gives a limit of 3 cycles and 1040 a limit of 40.
        const int limit = c.cycleControl % 1000;
        if (c.early) {
            EXPECT_LT(call.cyclesDone, limit);
            EXPECT_LE(call.residualAfter, c.tolerance * call.residualBefore);
        } else {
            EXPECT_EQ(call.cyclesDone, limit);
        }

        // The multigrid's own cycles from the same start give the same bits.
        RugeStuebenAMG amg;
        // The matrix goes in with its own zero-based indices, not the shifted copies held by the
        // SAMGCall.
        amg.setup(AMGMatrixView{m.n, m.rowStarts.data(), m.columns.data(), m.values.data(), 0});
        std::vector<double> expected = start;
        // Runs as many cycles as SAMG reported, so the exact comparison also holds where the
        // tolerance stopped it early.
        amg.cyclesFrom(call.rhs.data(), expected.data(), call.cyclesDone);
        EXPECT_EQ(call.solution, expected);
    }
}

TEST(SAMGTest, ComplexitiesOfTheLastFullSetUp)
{
    const SparseMatrix m = poisson(20, 20, 20);
    SAMGCall call(m);
    call.call();
    RugeStuebenAMG amg;
    amg.setup(AMGMatrixView{m.n, m.rowStarts.data(), m.columns.data(), m.values.data(), 0});
    const AMGComplexities expected = amg.complexities();
    // Prefilled with -1 so that entries the query leaves alone can be told from those it sets.
    // Entry 8 must keep its -1 although the count allows ten.
    std::vector<double> c(10, -1.0);
    int count = 10;
    SAMG_GET_COMPLEXITIES(&count, c.data());
    EXPECT_DOUBLE_EQ(c[kSAMGOperatorComplexity], expected.operatorComplexity);
    EXPECT_DOUBLE_EQ(c[kSAMGGridComplexity], expected.gridComplexity);
    EXPECT_DOUBLE_EQ(c[kSAMGAverageWeights], expected.averageInterpolationEntries);
    EXPECT_EQ(c[1], 0.0);
    EXPECT_EQ(c[8], -1.0);  // beyond the entries the query writes

    std::vector<double> few(3, -1.0);
    // Two entries are asked for in a buffer of three, so the third shows whether the count is
    // respected.
    count = 2;
    SAMG_GET_COMPLEXITIES(&count, few.data());
    EXPECT_DOUBLE_EQ(few[0], expected.operatorComplexity);
    EXPECT_EQ(few[2], -1.0);
}

TEST(SAMGTest, LevelLimitSetterTakesEffect)
{
    const SparseMatrix m = poisson(40, 40);
    // With one level there is no coarse grid, and the grid complexity, all unknowns over those of
    // the finest grid, is exactly 1.
    int levels = 1;
    SAMG_SET_LEVELX(&levels);
    SAMGCall call(m);
    call.call();
    // The limit is put back before the query, which still reports the set-up made under the limit
    // of one level.
    levels = 0;
    SAMG_SET_LEVELX(&levels);
    std::vector<double> c(8);
    int count = 8;
    SAMG_GET_COMPLEXITIES(&count, c.data());
    EXPECT_DOUBLE_EQ(c[kSAMGGridComplexity], 1.0);
}

TEST(SAMGTest, SettersAcceptTheirValues)
{
    const int mode = -3, levels = 25, points = 100, nrd = 131, nru = 131, nrc = 7, ncg = 4, nwt = 2, ntr = 1,
              np = 0, ncgrad = 0;
    const double ecg = 21.25, ewt = 0.2, etr = 12.2;
    SAMG_SET_MODE_MESS(&mode);
    SAMG_SET_ECG(&ecg);
    SAMG_SET_EWT(&ewt);
    SAMG_SET_ETR(&etr);
    SAMG_SET_LEVELX(&levels);
    SAMG_SET_NPTMN(&points);
    SAMG_SET_NRD(&nrd);
    SAMG_SET_NRU(&nru);
    SAMG_SET_NRC(&nrc);
    SAMG_SET_NCG(&ncg);
    SAMG_SET_NWT(&nwt);
    SAMG_SET_NTR(&ntr);
    SAMG_SET_NP_OPT(&np);
    SAMG_SET_NCGRAD_DEFAULT(&ncgrad);
    const SparseMatrix m = poisson(30, 30);
    SAMGCall call(m);
    // The settings are checked only by a call that must still succeed with all of them in force.
    call.call();
    EXPECT_EQ(call.errorCode, kAMG1R5Ok);
    const int reset = 0;
    SAMG_SET_LEVELX(&reset);
}

TEST(SAMGTest, ErrorCodes)
{
    const SparseMatrix m = poisson(8, 8);
    {
        SAMGCall call(m);
        // One more entry than the last row start accounts for, so the two sizes disagree.
        call.nnz += 1;
        call.call();
        EXPECT_EQ(call.errorCode, kAMG1R5BadRowStarts);
        EXPECT_EQ(call.solution, std::vector<double>(m.n, 0.0));
    }
    {
        SAMGCall call(m);
        call.stageSwitch = 71;
        call.call();
        EXPECT_EQ(call.errorCode, kAMG1R5BadStageSwitch);
    }
    {
        SAMGCall call(m);
        // Columns count from 1 here, so 0 lies outside the matrix.
        call.columns[1] = 0;
        call.call();
        EXPECT_EQ(call.errorCode, kAMG1R5BadColumns);
    }
    {
        // Row 3 without its diagonal first.
        SAMGCall call(m);
        // The row start is one-based; less one it indexes the C++ arrays. Column and value are
        // swapped together, so the matrix stays the same and only the order in the row breaks the
        // rule.
        const int s = call.rowStarts[3] - 1;
        std::swap(call.columns[s], call.columns[s + 1]);
        std::swap(call.values[s], call.values[s + 1]);
        call.call();
        EXPECT_EQ(call.errorCode, kAMG1R5DiagonalNotFirst);
        EXPECT_EQ(call.solution, std::vector<double>(m.n, 0.0));
    }
    {
        SAMGCall call(m);
        // The first entry of the row is its diagonal, which must be positive.
        call.values[call.rowStarts[3] - 1] = -1.0;
        call.call();
        EXPECT_EQ(call.errorCode, kAMG1R5DiagonalNotPositive);
    }
}

}  // namespace
