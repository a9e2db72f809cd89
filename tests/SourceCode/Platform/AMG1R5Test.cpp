#include "Platform/AMG/AMG1R5.h"

#include "Platform/AMG/RugeStuebenAMG.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace trux_test;

namespace {

// The caller's side of one AMG1R5_1990 call: one-based copies of a matrix
// with room as a pressure stage sizes it, and the control values of a
// one-cycle preconditioner.
struct AMG1R5Call {
    std::vector<double> values;
    std::vector<int> rowStarts, columns, work;
    std::vector<double> solution, rhs;
    int valuesLength, rowStartsLength, columnsLength, solutionLength, rhsLength, workLength;
    int nRows;
    int matrixKind = 22, stageSwitch = kAMG1R5NewSetup, outputControl = 10, printControl = 16666;
    int levelLimit = 0, firstApproximation = 11, cycleControl = 1011;
    double tolerance = 0.1;
    int c22 = 0, c23 = 0, c24 = 1, c25 = 0;
    double r26 = 0.0, r27 = 0.25, r28 = 0.35;
    int c29 = 2, c30 = 0;
    int errorCode = -99;

    explicit AMG1R5Call(const SparseMatrix& a) : nRows(a.n)
    {
        const int capacity = 10 * (a.n + a.nnz());
        values.assign(capacity, 0.0);
        columns.assign(capacity, 0);
        rowStarts.assign(4 * a.n, 0);
        solution.assign(4 * a.n, 0.0);
        rhs.assign(4 * a.n, 0.0);
        work.assign(20 * a.n, 0);
        for (int k = 0; k < a.nnz(); ++k) {
            values[k] = a.values[k];
            columns[k] = a.columns[k] + 1;
        }
        for (int i = 0; i <= a.n; ++i) rowStarts[i] = a.rowStarts[i] + 1;
        valuesLength = columnsLength = capacity;
        rowStartsLength = solutionLength = rhsLength = 4 * a.n;
        workLength = 20 * a.n;
    }

    void call()
    {
        AMG1R5_1990(values.data(), rowStarts.data(), columns.data(), solution.data(), rhs.data(), work.data(),
                    &valuesLength, &rowStartsLength, &columnsLength, &solutionLength, &rhsLength, &workLength,
                    &nRows, &matrixKind, &stageSwitch, &outputControl, &printControl, &levelLimit,
                    &firstApproximation, &cycleControl, &tolerance, &c22, &c23, &c24, &c25, &r26, &r27, &r28,
                    &c29, &c30, &errorCode);
    }
    ~AMG1R5Call() { releaseAMG1R5Setup(values.data()); }
};

std::vector<double> rhsFor(int n)
{
    std::vector<double> b(n);
    for (int i = 0; i < n; ++i) b[i] = 1.0 + std::sin(0.2 * i);
    return b;
}

// A call runs V-cycles from the first approximation its control names (the
// last digit 1: zero, else the solution given) until the residual falls to
// the tolerance times the first approximation's or the cycle control's
// limit is reached: the multigrid's own cycles from the same start, the
// same bits.
TEST(AMG1R5Test, CyclesFromTheFirstApproximationToTheTolerance)
{
    const struct {
        const char* name;
        SparseMatrix a;
        int firstApproximation, cycleControl;
        double tolerance, start;
        int expectedCycles;  // -1: the first count that meets the tolerance, fewer than the limit
    } cases[] = {
        {"one cycle from zero, whatever the solution given", poisson(40, 40), 11, 1011, 0.1, 0.5, 1},
        // 32,000 rows: several blocks on a team, where the first sweep from
        // zero reads no snapshot of the other blocks.
        {"one cycle from zero on a matrix of several blocks", heterogeneous(40, 40, 20, 1.0), 11, 1011, 0.1, 0.5, 1},
        {"two cycles from zero on a matrix of several blocks", heterogeneous(40, 40, 20, 1.0), 11, 1012, 0.0, 0.5, 2},
        {"one cycle from the solution given", poisson(40, 40), 10, 1011, 0.1, 0.5, 1},
        {"tolerance 0 runs all nine cycles", heterogeneous(16, 16, 16, 1.0), 11, 1019, 0.0, 0.0, 9},
        {"the tolerance stops the cycles early", heterogeneous(16, 16, 16, 1.0), 11, 1019, 1e-3, 0.0, -1},
        {"from a guess, the tolerance is relative to its residual", poisson(30, 30), 10, 1019, 1e-2, 0.7, -1},
        {"no cycle named counts as one", poisson(20, 20), 10, 1010, 0.1, -1.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SparseMatrix& a = c.a;
        AMG1R5Call call(a);
        const std::vector<double> b = rhsFor(a.n);
        std::copy(b.begin(), b.end(), call.rhs.begin());
        call.firstApproximation = c.firstApproximation;
        call.cycleControl = c.cycleControl;
        call.tolerance = c.tolerance;
        std::fill(call.solution.begin(), call.solution.begin() + a.n, c.start);
        call.solution[a.n] = 9.0;
        call.call();
        ASSERT_EQ(call.errorCode, kAMG1R5Ok);

        // The reference: cycles one at a time from the same start.
        RugeStuebenAMG amg;
        amg.setup(AMGMatrixView{a.n, a.rowStarts.data(), a.columns.data(), a.values.data(), 0});
        const bool fromZero = c.firstApproximation % 10 == 1;
        std::vector<double> expected(a.n, fromZero ? 0.0 : c.start);
        const double first = a.residualNorm(b, expected);
        const int limit = std::max(1, c.cycleControl % 10);
        int cycles = 0;
        while (cycles < limit) {
            amg.cyclesFrom(b.data(), expected.data(), 1);
            ++cycles;
            if (c.tolerance > 0.0 && a.residualNorm(b, expected) <= c.tolerance * first) break;
        }
        if (c.expectedCycles > 0) EXPECT_EQ(cycles, c.expectedCycles);
        else EXPECT_LT(cycles, limit);
        EXPECT_EQ(std::vector<double>(call.solution.begin(), call.solution.begin() + a.n), expected);
        EXPECT_EQ(call.solution[a.n], 9.0);  // nothing written past the unknowns

        // The kept set-up serves the next call with the same answer.
        call.stageSwitch = kAMG1R5ReuseSetup;
        std::fill(call.solution.begin(), call.solution.begin() + a.n, c.start);
        call.call();
        ASSERT_EQ(call.errorCode, kAMG1R5Ok);
        EXPECT_EQ(std::vector<double>(call.solution.begin(), call.solution.begin() + a.n), expected);
    }
}

// A zero right-hand side gives a zero solution without a cycle, from zero
// or from a solution that solves it exactly, whatever the solution held.
TEST(AMG1R5Test, AZeroRightHandSideGivesZeros)
{
    const SparseMatrix a = heterogeneous(40, 40, 20, 1.0);
    for (const int firstApproximation : {11, 10}) {
        SCOPED_TRACE(firstApproximation);
        AMG1R5Call call(a);
        call.firstApproximation = firstApproximation;
        const double start = firstApproximation == 11 ? 0.5 : 0.0;
        std::fill(call.solution.begin(), call.solution.begin() + a.n, start);
        call.call();
        ASSERT_EQ(call.errorCode, kAMG1R5Ok);
        EXPECT_TRUE(std::all_of(call.solution.begin(), call.solution.begin() + a.n, [](double v) { return v == 0.0; }));
        // A right-hand side with a single nonzero entry, the last, is cycled.
        call.stageSwitch = kAMG1R5ReuseSetup;
        call.rhs[a.n - 1] = 1.0;
        std::fill(call.solution.begin(), call.solution.begin() + a.n, 0.0);
        call.call();
        ASSERT_EQ(call.errorCode, kAMG1R5Ok);
        EXPECT_GT(call.solution[a.n - 1], 0.0);
    }
}

// A reusing call with the controls of the first call after the set-up runs
// as many cycles as that call: its answers are one linear operator of the
// right-hand side (the tolerance would stop different right-hand sides
// after different counts).  Other controls test their own tolerance.
TEST(AMG1R5Test, ReusingCallsRunTheCyclesOfTheFirst)
{
    const SparseMatrix a = heterogeneous(16, 16, 16, 1.0);
    AMG1R5Call call(a);
    call.cycleControl = 1019;
    call.tolerance = 0.05;
    const auto solveFor = [&](const std::vector<double>& b) {
        std::copy(b.begin(), b.end(), call.rhs.begin());
        call.call();
        EXPECT_EQ(call.errorCode, kAMG1R5Ok);
        return std::vector<double>(call.solution.begin(), call.solution.begin() + a.n);
    };
    std::vector<double> b1 = rhsFor(a.n), b2(a.n), sum(a.n);
    for (int i = 0; i < a.n; ++i) {
        b2[i] = i % 5 == 0 ? 3.0 : 0.0;  // rough: needs other counts than b1
        sum[i] = b1[i] + b2[i];
    }
    const std::vector<double> x1 = solveFor(b1);
    call.stageSwitch = kAMG1R5ReuseSetup;
    const std::vector<double> x2 = solveFor(b2);
    const std::vector<double> xSum = solveFor(sum);
    for (int i = 0; i < a.n; ++i) EXPECT_NEAR(xSum[i], x1[i] + x2[i], 1e-12 * (std::fabs(x1[i]) + std::fabs(x2[i])));

    // The count the first call ran, from the multigrid itself: b2 cycles as
    // many times.
    RugeStuebenAMG amg;
    amg.setup(AMGMatrixView{a.n, a.rowStarts.data(), a.columns.data(), a.values.data(), 0});
    const auto cyclesTo = [&](const std::vector<double>& b, double tolerance) {
        std::vector<double> x(a.n, 0.0);
        int cycles = 0;
        do {
            amg.cyclesFrom(b.data(), x.data(), 1);
            ++cycles;
        } while (cycles < 9 && a.residualNorm(b, x) > tolerance * norm2(b));
        return cycles;
    };
    const int firstCycles = cyclesTo(b1, 0.05);
    ASSERT_NE(cyclesTo(b2, 0.05), firstCycles);  // the tolerance alone would differ
    std::vector<double> expected(a.n, 0.0);
    amg.cyclesFrom(b2.data(), expected.data(), firstCycles);
    EXPECT_EQ(x2, expected);

    // Another tolerance: b2 cycles to its own.
    call.tolerance = 0.3;
    const int ownCycles = cyclesTo(b2, 0.3);
    EXPECT_NE(ownCycles, firstCycles);
    std::fill(expected.begin(), expected.end(), 0.0);
    amg.cyclesFrom(b2.data(), expected.data(), ownCycles);
    EXPECT_EQ(solveFor(b2), expected);
}

TEST(AMG1R5Test, ReuseWithoutAKeptSetUpSetsUpFirst)
{
    const SparseMatrix a = poisson(25, 25);
    AMG1R5Call call(a);
    const std::vector<double> b = rhsFor(a.n);
    std::copy(b.begin(), b.end(), call.rhs.begin());
    call.stageSwitch = kAMG1R5ReuseSetup;
    call.call();
    EXPECT_EQ(call.errorCode, kAMG1R5Ok);
    const std::vector<double> x(call.solution.begin(), call.solution.begin() + a.n);
    EXPECT_LT(a.residualNorm(b, x), 0.5 * norm2(b));
}

TEST(AMG1R5Test, RefreshAndReuseOfAKeptSetUp)
{
    const SparseMatrix a = poisson(40, 40);
    AMG1R5Call call(a);
    const std::vector<double> b = rhsFor(a.n);
    std::copy(b.begin(), b.end(), call.rhs.begin());
    EXPECT_FALSE(hasAMG1R5Setup(call.values.data(), a.n));
    // A refresh without a kept set-up sets up first.
    call.stageSwitch = kAMG1R5RefreshSetup;
    call.call();
    ASSERT_EQ(call.errorCode, kAMG1R5Ok);
    EXPECT_TRUE(hasAMG1R5Setup(call.values.data(), a.n));
    EXPECT_FALSE(hasAMG1R5Setup(call.values.data(), a.n + 1));
    const std::vector<double> first(call.solution.begin(), call.solution.begin() + a.n);

    // New values: reuse cycles with the kept set-up (the old matrix's
    // answer); refresh follows the new values, as a new set-up does.  Each
    // call cycles from the solution given, so every one starts from zero.
    const auto fromZero = [&call] { std::fill(call.solution.begin(), call.solution.end(), 0.0); };
    for (double& v : call.values) v *= 2.0;
    call.stageSwitch = kAMG1R5ReuseSetup;
    fromZero();
    call.call();
    EXPECT_EQ(std::vector<double>(call.solution.begin(), call.solution.begin() + a.n), first);
    call.stageSwitch = kAMG1R5RefreshSetup;
    fromZero();
    call.call();
    const std::vector<double> refreshed(call.solution.begin(), call.solution.begin() + a.n);
    call.stageSwitch = kAMG1R5NewSetup;
    fromZero();
    call.call();
    const std::vector<double> rebuilt(call.solution.begin(), call.solution.begin() + a.n);
    EXPECT_EQ(refreshed, rebuilt);
    for (int i = 0; i < a.n; ++i) EXPECT_DOUBLE_EQ(rebuilt[i], 0.5 * first[i]) << i;
    releaseAMG1R5Setup(call.values.data());
    EXPECT_FALSE(hasAMG1R5Setup(call.values.data(), a.n));
}

// The sweeps set for a kept set-up shape its cycles from the next call on
// (the multigrid's own cycles with those sweeps, the same bits); a refresh
// keeps them, a new set-up brings back one sweep on each side.
TEST(AMG1R5Test, CycleSweepsHoldUntilANewSetUp)
{
    const SparseMatrix a = heterogeneous(16, 16, 1, 1.0);
    AMG1R5Call call(a);
    call.tolerance = 0.0;
    const std::vector<double> b = rhsFor(a.n);
    std::copy(b.begin(), b.end(), call.rhs.begin());
    const auto callFor = [&](int stageSwitch) {
        call.stageSwitch = stageSwitch;
        std::fill(call.solution.begin(), call.solution.end(), 0.0);
        call.call();
        EXPECT_EQ(call.errorCode, kAMG1R5Ok);
        return std::vector<double>(call.solution.begin(), call.solution.begin() + a.n);
    };
    const auto ownCycle = [&](int pre, int post) {
        AMGSettings settings;
        settings.preSweeps = pre;
        settings.postSweeps = post;
        RugeStuebenAMG amg(settings);
        amg.setup(AMGMatrixView{a.n, a.rowStarts.data(), a.columns.data(), a.values.data(), 0});
        std::vector<double> x(a.n, 0.0);
        amg.applyCycles(b.data(), x.data(), 1);
        return x;
    };
    const std::vector<double> defaults = callFor(kAMG1R5NewSetup);
    EXPECT_EQ(defaults, ownCycle(1, 1));
    setAMG1R5CycleSweeps(call.values.data(), 0, 2);
    const std::vector<double> after = ownCycle(0, 2);
    ASSERT_NE(after, defaults);
    EXPECT_EQ(callFor(kAMG1R5ReuseSetup), after);
    EXPECT_EQ(callFor(kAMG1R5RefreshSetup), after);
    EXPECT_EQ(callFor(kAMG1R5NewSetup), defaults);
}

// Cycling with a kept set-up reads the sizes only: a matrix spoiled after
// the set-up changes nothing until a call sets up from it, which refuses it.
TEST(AMG1R5Test, AReuseCallReadsOnlyTheSizes)
{
    const SparseMatrix a = poisson(20, 20);
    AMG1R5Call call(a);
    const std::vector<double> b = rhsFor(a.n);
    std::copy(b.begin(), b.end(), call.rhs.begin());
    call.call();
    ASSERT_EQ(call.errorCode, kAMG1R5Ok);
    const std::vector<double> kept(call.solution.begin(), call.solution.begin() + a.n);

    for (int k = call.rowStarts[4] - 1; k < call.rowStarts[5] - 1; ++k) call.values[k] *= -1.0;
    call.rowStarts[5] = 1;
    call.stageSwitch = kAMG1R5ReuseSetup;
    std::fill(call.solution.begin(), call.solution.end(), 0.0);
    call.call();
    EXPECT_EQ(call.errorCode, kAMG1R5Ok);
    EXPECT_EQ(std::vector<double>(call.solution.begin(), call.solution.begin() + a.n), kept);

    call.stageSwitch = kAMG1R5NewSetup;
    call.call();
    EXPECT_EQ(call.errorCode, kAMG1R5BadRowStarts);
    releaseAMG1R5Setup(call.values.data());
}

struct ErrorCase {
    const char* name;
    void (*spoil)(AMG1R5Call&);
    int code;
};

class AMG1R5Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AMG1R5Errors, ReportTheCodeAndLeaveTheSolution)
{
    const SparseMatrix a = poisson(10, 10);
    AMG1R5Call call(a);
    std::fill(call.rhs.begin(), call.rhs.begin() + a.n, 1.0);
    call.solution.assign(call.solution.size(), 3.0);
    GetParam().spoil(call);
    call.call();
    EXPECT_EQ(call.errorCode, GetParam().code);
    EXPECT_EQ(call.solution, std::vector<double>(call.solution.size(), 3.0));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, AMG1R5Errors,
    ::testing::Values(ErrorCase{"Values", [](AMG1R5Call& c) { c.valuesLength = 50; }, kAMG1R5ValuesTooShort},
                      ErrorCase{"RowStarts", [](AMG1R5Call& c) { c.rowStartsLength = c.nRows; },
                                kAMG1R5RowStartsTooShort},
                      ErrorCase{"Columns", [](AMG1R5Call& c) { c.columnsLength = 50; }, kAMG1R5ColumnsTooShort},
                      ErrorCase{"Solution", [](AMG1R5Call& c) { c.solutionLength = 5; }, kAMG1R5SolutionTooShort},
                      ErrorCase{"Rhs", [](AMG1R5Call& c) { c.rhsLength = 5; }, kAMG1R5RhsTooShort},
                      ErrorCase{"IntegerWork", [](AMG1R5Call& c) { c.workLength = c.nRows - 1; },
                                kAMG1R5IntegerWorkTooShort},
                      // Row 4 of the Poisson matrix stores its diagonal first:
                      // its first two entries exchanged, or the row negated.
                      ErrorCase{"DiagonalNotFirst",
                                [](AMG1R5Call& c) {
                                    const int s = c.rowStarts[4] - 1;
                                    std::swap(c.columns[s], c.columns[s + 1]);
                                    std::swap(c.values[s], c.values[s + 1]);
                                },
                                kAMG1R5DiagonalNotFirst},
                      ErrorCase{"DiagonalNegative",
                                [](AMG1R5Call& c) {
                                    for (int k = c.rowStarts[4] - 1; k < c.rowStarts[5] - 1; ++k) c.values[k] *= -1.0;
                                },
                                kAMG1R5DiagonalNotPositive},
                      ErrorCase{"FirstRowStart", [](AMG1R5Call& c) { c.rowStarts[0] = 0; }, kAMG1R5BadRowStarts},
                      ErrorCase{"DecreasingRowStarts", [](AMG1R5Call& c) { c.rowStarts[5] = 1; },
                                kAMG1R5BadRowStarts},
                      ErrorCase{"Column", [](AMG1R5Call& c) { c.columns[4] = c.nRows + 1; }, kAMG1R5BadColumns},
                      ErrorCase{"Switch", [](AMG1R5Call& c) { c.stageSwitch = 2; }, kAMG1R5BadStageSwitch},
                      ErrorCase{"LevelLimit", [](AMG1R5Call& c) { c.levelLimit = -1; }, kAMG1R5BadLevelLimit}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
