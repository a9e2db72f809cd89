// The finite-difference gradient on analytic mock objectives (first-order
// error of the one-sided schemes, second-order error of the central one,
// the step study, the random choice of variables, zero values, variables
// that do not act), the gradient file and the timing report.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Gradient/AdjointContext.h"
#include "tests/Optimization/Problem/ProblemTestSupport.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

namespace {

// Objective f(u) = u0^3 + exp(u0 u1) + 2 u2, constraint g(u) = u0^2 u1 - u2.
double objective(const std::vector<double>& u) { return u[0] * u[0] * u[0] + std::exp(u[0] * u[1]) + 2.0 * u[2]; }
double constraint(const std::vector<double>& u) { return u[0] * u[0] * u[1] - u[2]; }
// Exact partial derivatives, the reference for the quotients. At the fixture's u = (0.7, 1.3, 0)
// exp(u0 u1) is about 2.484, so the first entry is 1.47 + 3.23 = 4.70.
std::vector<double> objectiveGradient(const std::vector<double>& u)
{
    return {3.0 * u[0] * u[0] + u[1] * std::exp(u[0] * u[1]), u[0] * std::exp(u[0] * u[1]), 2.0};
}
std::vector<double> constraintGradient(const std::vector<double>& u) { return {2.0 * u[0] * u[1], u[0] * u[0], -1.0}; }

// The mock objective and constraint are computed straight from the current control values, so the
// simulate callback has nothing to run and just counts its calls.
class FiniteDifferenceGradient : public problem_test::HandBuiltProblemTest {
protected:
    void SetUp() override
    {
        HandBuiltProblemTest::SetUp();
        s.optimizationType = OptimizationSettings::kHistoryMatching;
        // Two records make the flat vector u = (0.7, 1.3, 0.0): variables 0 and 1 belong to the
        // first record, variable 2 to the second. The zero matters, because a step relative to the
        // value would vanish there.
        setControls({{0.7, 1.3}, {0.0}});
    }

    // out: nFunc rows of `width`, filled with `fill` first.
    std::vector<double> quotients(int requested, std::vector<int>& chosen, int width, double fill = -99.0)
    {
        // Two rows, objective then constraint. An entry still holding `fill` afterwards was not
        // written, which is how tests tell an untouched column from a computed zero.
        std::vector<double> out(2 * static_cast<std::size_t>(width), fill);
        finiteDifferenceQuotients(
            *problem, true, s.finiteDifferenceScheme, out.data(), requested, chosen, [this] { ++simulations; },
            [this](std::vector<double>& v) {
                // The controls must be read at each call: the perturbation under test sits in them
                // at that moment, and a copy taken earlier would make the differences zero.
                const std::vector<double> u = controlValues();
                v = {objective(u), constraint(u)};
            });
        return out;
    }

    // Largest error of both rows of the full fixed-step gradient at step h.
    double fixedStepError(int scheme, double h)
    {
        s.finiteDifferenceScheme = scheme;
        // Equal bounds select the fixed-step gradient, with one column per variable; different
        // bounds select the step study of a single variable.
        s.perturbationMin = s.perturbationMax = h;
        std::vector<int> chosen;
        const std::vector<double> g = quotients(3, chosen, 3);
        // Read after the quotients, so the exact gradients belong to the right point only if the
        // perturbed controls have been restored.
        const std::vector<double> u = controlValues();
        const std::vector<double> a = objectiveGradient(u), b = constraintGradient(u);
        double error = 0.0;
        for (std::size_t j = 0; j < 3; ++j)
            error = std::max({error, std::fabs(g[j] - a[j]), std::fabs(g[3 + j] - b[j])});
        return error;
    }

    // Accumulates over calls of quotients(); a test that counts a second run has to reset it
    // first.
    int simulations = 0;
};

TEST_F(FiniteDifferenceGradient, OneSidedSchemesAreFirstOrderAndCentralIsSecondOrder)
{
    for (int scheme : {1, -1}) {
        const double coarse = fixedStepError(scheme, 1e-3);
        const double fine = fixedStepError(scheme, 1e-4);
        // The error of a one-sided quotient shrinks in proportion to h, so a step ten times
        // smaller gives a ratio near 10; the margin covers the higher-order terms.
        EXPECT_NEAR(coarse / fine, 10.0, 1.0) << "scheme " << scheme;
    }
    // The central scheme gets larger steps than the one-sided ones: its error falls with h
    // squared, and at small steps rounding would hide the ratio of 100.
    const double coarse = fixedStepError(2, 1e-2);
    const double fine = fixedStepError(2, 1e-3);
    EXPECT_NEAR(coarse / fine, 100.0, 10.0);
    EXPECT_LT(fine, 1e-5);
    // The controls are left at their unperturbed values.
    EXPECT_EQ(controlValues(), (std::vector<double>{0.7, 1.3, 0.0}));
}

TEST_F(FiniteDifferenceGradient, ZeroValueTakesTheAbsoluteStepAndEachActingVariableOneSimulation)
{
    s.finiteDifferenceScheme = 1;
    s.perturbationMin = s.perturbationMax = 1e-6;
    std::vector<int> chosen;
    const std::vector<double> g = quotients(3, chosen, 3);
    // u2 = 0: the step is h, and the objective is linear in u2.
    EXPECT_NEAR(g[2], 2.0, 1e-6);
    // Row 1, column 2 of a table three wide: index 3 + 2 = 5.
    EXPECT_NEAR(g[5], -1.0, 1e-6);
    // One simulation per variable and none for the unperturbed point, whose values are taken from
    // the functionals as they stand.
    EXPECT_EQ(simulations, 3);
    EXPECT_EQ(chosen, (std::vector<int>{0, 1, 2}));

    simulations = 0;
    s.finiteDifferenceScheme = 2;
    quotients(3, chosen, 3);
    EXPECT_EQ(simulations, 6);
}

TEST_F(FiniteDifferenceGradient, VariablesThatDoNotActGetZeroWithoutASimulation)
{
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    problem->controls[0].scheduleStepsOfStep = {{0}, {1}};
    problem->controls[1].scheduleStepsOfStep = {{0}};
    // The single false flag belongs to the second value of the first record, which is variable 1.
    problem->controls[0].stepFlagsOr = {true, false};
    problem->controls[1].stepFlagsOr = {true};
    s.perturbationMin = s.perturbationMax = 1e-6;
    std::vector<int> chosen;
    const std::vector<double> g = quotients(3, chosen, 3);
    EXPECT_EQ(simulations, 2);
    // Exactly zero, not the fill of -99: the columns of a variable that does not act are written
    // in both rows, at 1 and 3 + 1 = 4.
    EXPECT_EQ(g[1], 0.0);
    EXPECT_EQ(g[4], 0.0);
    EXPECT_NEAR(g[0], objectiveGradient(controlValues())[0], 1e-4);
}

TEST_F(FiniteDifferenceGradient, StepStudyPerturbsOneVariableWithGeometricSteps)
{
    s.finiteDifferenceScheme = 1;
    s.perturbationMin = 1e-6;
    s.perturbationMax = 1e-2;
    // For a step study `chosen` carries the variable in, and the columns of the result then stand
    // for steps instead of variables.
    std::vector<int> chosen = {1};
    const std::vector<double> g = quotients(3, chosen, 3);
    // The second entry is the index of the last step, 3 - 1 = 2.
    EXPECT_EQ(chosen, (std::vector<int>{1, 2}));
    const std::vector<double> u = controlValues();
    for (int i = 0; i < 3; ++i) {
        // The ratio is (1e-2 / 1e-6)^(1/2) = 100, so the relative steps are 1e-6, 1e-4 and 1e-2.
        // They are scaled by u1 = 1.3, which makes the largest 0.013.
        const double step = 1e-6 * std::pow(100.0, i) * u[1];
        std::vector<double> up = u;
        up[1] += step;
        EXPECT_NEAR(g[static_cast<std::size_t>(i)], (objective(up) - objective(u)) / step, 1e-6 * std::fabs(g[0]))
            << "step " << i;
        // The constraint is linear in u1, so its quotient is u0 squared = 0.49 at every step, up
        // to rounding.
        EXPECT_NEAR(g[3 + static_cast<std::size_t>(i)], (constraint(up) - constraint(u)) / step, 1e-5) << "step " << i;
    }
}

TEST_F(FiniteDifferenceGradient, StepStudyOfOneStepUsesTheSmallestStep)
{
    s.finiteDifferenceScheme = 1;
    s.perturbationMin = 1e-6;
    s.perturbationMax = 1e-2;
    std::vector<int> chosen = {0};
    const std::vector<double> g = quotients(1, chosen, 3);
    EXPECT_EQ(chosen, (std::vector<int>{0, 0}));
    // With one step the exponent 1/(steps - 1) of the ratio has no finite value; a quotient built
    // on it would show up here.
    ASSERT_TRUE(std::isfinite(g[0]));
    // The bound tells the two ends of the range apart: half the second derivative is about 4.2, so
    // the relative step 1e-6 (0.7e-6) errs by about 3e-6, while 1e-2 would err by about 0.03.
    EXPECT_NEAR(g[0], objectiveGradient(controlValues())[0], 1e-5);
    EXPECT_EQ(g[1], -99.0);
}

TEST_F(FiniteDifferenceGradient, RandomChoiceTakesDistinctVariablesAndLeavesTheOtherColumns)
{
    setControls({{0.7, 1.3, 0.4, 0.9, 1.1}});
    s.perturbationMin = s.perturbationMax = 1e-6;
    std::vector<int> chosen;
    std::vector<double> out(5, -99.0);
    finiteDifferenceQuotients(
        *problem, true, 1, out.data(), 2, chosen, [this] { ++simulations; },
        [this](std::vector<double>& v) {
            const std::vector<double> u = controlValues();
            // Slopes 1 to 5 differ per variable, so a quotient stored in the wrong column fails
            // the comparison with j + 1.
            v = {u[0] + 2.0 * u[1] + 3.0 * u[2] + 4.0 * u[3] + 5.0 * u[4]};
        });
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_NE(chosen[0], chosen[1]);
    for (int j = 0; j < 5; ++j) {
        const bool picked = j == chosen[0] || j == chosen[1];
        if (picked) EXPECT_NEAR(out[static_cast<std::size_t>(j)], j + 1.0, 1e-5) << j;
        else EXPECT_EQ(out[static_cast<std::size_t>(j)], -99.0) << j;
    }
    // The choice comes from the seedable generator: the same seed, the same
    // variables.
    std::vector<int> again;
    // The first choice was made without seeding in this test, so the comparison also needs the
    // generator to have stood at the state of seed 1 then. A random draw added before that call
    // would break it.
    seedRandomGenerator(1);
    std::vector<double> second(5, 0.0);
    // The values are constant here because the choice must not depend on them.
    finiteDifferenceQuotients(
        *problem, true, 1, second.data(), 2, again, [] {}, [](std::vector<double>& v) { v = {0.0}; });
    EXPECT_EQ(again, chosen);
}

TEST_F(FiniteDifferenceGradient, GradientFileHoldsOneValuePerLine)
{
    s.outputPrefix = "gradfile";
    GradientEvaluator evaluator(controller.get(), problem.get(), nullptr);
    const std::vector<double> g = {1.5, -2.25e-7, 0.0};
    evaluator.writeGradient(g.data(), 3);
    // A second, shorter write: the file must end up with two lines, so each write replaces the
    // previous content.
    evaluator.writeGradient(g.data(), 2);
    // Sixteen decimals identify a double uniquely, hence the printed neighbour of -2.25e-7.
    EXPECT_EQ(trux_test::readFile("gradfile.opt.grad"), "1.5000000000000000e+00\n-2.2499999999999999e-07\n");
    EXPECT_EQ(evaluator.finiteDifferences, 0);
    s.gradientMethod = "FINITE_DIFFERENCES";
    EXPECT_EQ(GradientEvaluator(controller.get(), problem.get(), nullptr).finiteDifferences, 1);
    // The method name has to match in full; a longer name that merely starts with it does not
    // switch finite differences on.
    s.gradientMethod = "FINITE_DIFFERENCES_";
    EXPECT_EQ(GradientEvaluator(controller.get(), problem.get(), nullptr).finiteDifferences, 0);
}

TEST_F(FiniteDifferenceGradient, TimingReportListsTheFiveTimersWithPercentages)
{
    s.resetGradientTimers();
    // Ticks are nanoseconds: the five timers add up to 1e9, one second, so each share can be read
    // off directly.
    s.initializeTicks = 250'000'000;
    s.assembleJacobianTicks = 500'000'000;
    s.setupAdjointTicks = 0;
    s.solveAdjointTicks = 125'000'000;
    s.assembleGradientTicks = 125'000'000;
    GradientEvaluator evaluator(controller.get(), problem.get(), nullptr);
    const std::string rule(51, '-');
    std::string expected = rule + "\n Gradient computation time: 1.0000 seconds\n" + rule + "\n";
    // Label right-adjusted in 24, seconds left-adjusted in 15, percent in 3.
    const auto line = [](std::string label, std::string seconds, std::string percent) {
        // The padding lengths are unsigned, so a label may have at most 24 characters; "  Setup
        // adjoint system: " has exactly 24.
        return std::string(24 - label.size(), ' ') + label + seconds + std::string(15 - seconds.size(), ' ') + "[" +
               std::string(3 - percent.size(), ' ') + percent + "%]\n";
    };
    expected += line("  Initialize: ", "0.2500", "25");
    expected += line("  Assemble Jacobian: ", "0.5000", "50");
    expected += line("  Setup adjoint system: ", "0.0000", "0");
    // 12.5 percent is rounded up to 13, so the printed shares add up to 101.
    expected += line("  Solve adjoint system: ", "0.1250", "13");
    expected += line("  Assemble gradient: ", "0.1250", "13");
    EXPECT_EQ(evaluator.timingReport(), expected + rule + "\n");
    evaluator.failedSolves = 2;
    // The line on failed solves appears for a count above zero and stands before the closing rule,
    // which is why `expected` is kept without that rule.
    EXPECT_EQ(evaluator.timingReport(), expected + "  Failed adjoint solves: 2\n" + rule + "\n");
}

// Cell pairs of a well beyond the connection graph: each pair once, never a
// cell with itself, none for connected cells.
TEST(WellInducedCellPairs, EachUnconnectedPairOnceAndNoCellWithItself)
{
    // Cells 0-1 connected (both ways), 2 and 3 connected to nothing.
    const std::vector<int> rowStart = {0, 1, 2, 2, 2};
    // Cell c has the neighbours from rowStart[c] up to, but not including, rowStart[c + 1]: cell 0
    // has {1}, cell 1 has {0}, and the ranges of cells 2 and 3 are empty.
    const std::vector<int> neighbours = {1, 0};
    std::vector<int> rows, columns;
    // Three perforations in three mutually unconnected cells: six pairs.
    wellInducedCellPairs(rowStart, neighbours, {{0, 2, 3}}, rows, columns);
    // Both directions of a pair are listed, (0, 2) as well as (2, 0), ordered by row and then by
    // column.
    EXPECT_EQ(rows, (std::vector<int>{0, 0, 2, 2, 3, 3}));
    EXPECT_EQ(columns, (std::vector<int>{2, 3, 0, 3, 0, 2}));
    // A second well through the same cells and a cell perforated twice add
    // nothing; a connected pair adds nothing.
    wellInducedCellPairs(rowStart, neighbours, {{0, 2, 3}, {2, 2, 0}, {0, 1}}, rows, columns);
    // The vectors came in holding the six pairs of the first call and still hold six, so earlier
    // contents are not added to.
    EXPECT_EQ(rows, (std::vector<int>{0, 0, 2, 2, 3, 3}));
    EXPECT_EQ(columns, (std::vector<int>{2, 3, 0, 3, 0, 2}));
}

} // namespace
