// The gradient check by finite differences on analytic mock objectives:
// the directional check (linear objective, wrong objective gradient without
// constraints, the threshold between relative and absolute judgement, the
// schemes), the component table with its marks and verdict, and the end of
// the run on an unknown evaluation mode of the residual derivatives.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Common/Statistics.h"
#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Gradient/AdjointContext.h"
#include "tests/Optimization/Problem/ProblemTestSupport.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

namespace {

class GradientCheck : public problem_test::HandBuiltProblemTest {
protected:
    void SetUp() override
    {
        HandBuiltProblemTest::SetUp();
        s.optimizationType = OptimizationSettings::kHistoryMatching;
        s.testTolerance = 1e-4;
        setControls({{0.7, 1.3}, {0.0}});
        Logger::instance().setScreenLevel(1);
    }
    void TearDown() override
    {
        Logger::instance().setScreenLevel(0);
        HandBuiltProblemTest::TearDown();
    }

    // Runs the directional check with row values f(u) and the given
    // gradient; returns the text written and sets `worst`.
    template <class Rows>
    std::string directional(const std::vector<double>& gradient, std::vector<std::string> names, Rows rows,
                            double& worst)
    {
        std::vector<double> base;
        rows(controlValues(), base);
        testing::internal::CaptureStdout();
        worst = directionalDerivativeCheck(
            *problem, gradient.data(), base, names, [this] { ++simulations; },
            [&](std::vector<double>& v) { rows(controlValues(), v); }, [this] { ++applied; });
        return testing::internal::GetCapturedStdout();
    }

    int simulations = 0;
    int applied = 0;
};

// f(u) = 3 u0 - 2 u1 + 5 u2 and g(u) = u0 u1 (a constraint changing by far
// less than 1, judged by the absolute difference).
void linearRows(const std::vector<double>& u, std::vector<double>& v)
{
    v = {3.0 * u[0] - 2.0 * u[1] + 5.0 * u[2], u[0] * u[1]};
}

TEST_F(GradientCheck, DirectionalCheckOfALinearObjectiveHasNoError)
{
    s.perturbationMin = 1e-6;
    for (const int scheme : {1, -1, 2}) {
        SCOPED_TRACE(scheme);
        s.checkScheme = scheme;
        simulations = 0;
        double worst = -1.0;
        const std::string text =
            directional({3.0, -2.0, 5.0, 1.3, 0.7, 0.0}, {"FNPV", "MAX WBHP @ P"}, linearRows, worst);
        EXPECT_LT(worst, 1e-8);
        EXPECT_EQ(Statistics::instance().consistencyError, worst);
        EXPECT_EQ(text.find("CONSISTENCY TEST FAILED"), std::string::npos);
        EXPECT_NE(text.find("FNPV\n" + std::string(122, '-') + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("MAX WBHP @ P\n"), std::string::npos);
        EXPECT_EQ(simulations, scheme == 2 ? 2 : 1);
        EXPECT_EQ(applied, 1);
        applied = 0;
        // The controls are back at u.
        EXPECT_EQ(controlValues(), (std::vector<double>{0.7, 1.3, 0.0}));
    }
}

// The objective row enters the verdict: a wrong objective gradient fails
// even without constraints.
TEST_F(GradientCheck, AWrongObjectiveGradientWithoutConstraintsFails)
{
    s.perturbationMin = 1e-6;
    const auto objectiveOnly = [](const std::vector<double>& u, std::vector<double>& v) {
        v = {3.0 * u[0] - 2.0 * u[1] + 5.0 * u[2]};
    };
    double worst = 0.0;
    std::string text = directional({3.0, -2.0, 5.0}, {"FNPV"}, objectiveOnly, worst);
    EXPECT_LT(worst, 1e-8);
    EXPECT_EQ(text.find("CONSISTENCY TEST FAILED"), std::string::npos);
    text = directional({3.0, -2.0, 5.5}, {"FNPV"}, objectiveOnly, worst);
    // Predicted change 0.7(3) + 1.3(2)... with u2 = 0 stepping by h: the
    // wrong entry changes the prediction by 0.5 h against a change of
    // 2.1 h - 2.6 h + 5 h = 4.5 h.
    EXPECT_NEAR(worst, 0.5 / 4.5, 1e-6);
    EXPECT_NE(text.find("CONSISTENCY TEST FAILED\n"), std::string::npos) << text;
    EXPECT_EQ(Statistics::instance().consistencyError, worst);
}

// The relative judgement switches to the absolute one where the change is
// small: at 1e-14 for the objective, at 1 for a constraint; no change at
// all shows "error" in the ratio column.
TEST_F(GradientCheck, SmallChangesAreJudgedByTheAbsoluteDifference)
{
    s.perturbationMin = 1e-6;
    setControls({{1.0}});
    const struct {
        const char* name;
        double objectiveSlope;
        double constraintSlope;
        double gradientObjective;
        double gradientConstraint;
        double worst;
        bool failed;
    } cases[] = {
        // Constraint change 1e-6 x 2 against a prediction 1e-6 x 3:
        // absolute difference 1e-6, below the tolerance.
        {"constraint change below 1", 4.0, 2.0, 4.0, 3.0, 1e-6, false},
        // Constraint change 2e6 x 1e-6 = 2 > 1: judged relatively.
        {"constraint change above 1", 4.0, 2e6, 4.0, 3e6, 0.5, true},
        // Insensitive objective, gradient 0: diff = pred = 0.
        {"no change", 0.0, 0.0, 0.0, 0.0, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = [&](const std::vector<double>& u, std::vector<double>& v) {
            v = {c.objectiveSlope * u[0], c.constraintSlope * u[0]};
        };
        double worst = 0.0;
        const std::string text =
            directional({c.gradientObjective, c.gradientConstraint}, {"FNPV", "MAX FWPR @ FIELD"}, rows, worst);
        EXPECT_NEAR(worst, c.worst, 1e-9 + 1e-6 * c.worst);
        EXPECT_EQ(text.find("CONSISTENCY TEST FAILED") != std::string::npos, c.failed) << text;
        if (c.objectiveSlope == 0.0) {
            EXPECT_NE(text.find("error\n"), std::string::npos) << text;
        }
    }
}

// The component table: fixed-step rows in variable order, the '*' marks,
// the summary and the verdict; a step study of one step uses the smallest
// step (no division by zero).
class ComponentReport : public GradientCheck {
protected:
    void SetUp() override
    {
        GradientCheck::SetUp();
        objectives = std::make_unique<Objectives>(problem.get(), controller.get());
        objectives->objectives.emplace_back("FNPV", objectives.get());
        objectives->objectives.back().domain = "FIELD";
        objectives->objectives.back().value = 12.5;
        objectives->constraints.emplace_back("MAX FWPR @ FIELD", objectives.get());
        objectives->constraints.back().domain = "FIELD";
        objectives->numConstraints = 1;
        objectives->numObjectives = 1;
        evaluator = std::make_unique<GradientEvaluator>(controller.get(), problem.get(), objectives.get());
    }
    void TearDown() override
    {
        evaluator.reset();
        objectives.reset();
        GradientCheck::TearDown();
    }
    // `base`: the functionals' values at the point checked (by default
    // those they hold now).
    std::string report(const std::vector<double>& gradient, const std::vector<double>& quotients,
                       const std::vector<int>& chosen, const FunctionalValues* base = nullptr)
    {
        const FunctionalValues current = FunctionalValues::of(*objectives);
        testing::internal::CaptureStdout();
        evaluator->reportGradientComparison(gradient.data(), quotients.data(), chosen, base ? *base : current);
        return testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<Objectives> objectives;
    std::unique_ptr<GradientEvaluator> evaluator;
};

TEST_F(ComponentReport, FixedStepRowsMarkTheEntriesBeyondTheTolerance)
{
    s.perturbationMin = s.perturbationMax = 1e-6;
    // Objective row exact but for variable 2; constraint row exact.
    const std::vector<double> gradient = {1.0, 2.0, 3.0, 0.5, 0.0, -1.0};
    const std::vector<double> quotients = {1.0, 2.0, 3.3, 0.5, 0.0, -1.0};
    const std::string text = report(gradient, quotients, {0, 2});
    // Variable 1 was not chosen: two rows per block.
    std::istringstream lines(text);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        if (line.find(" @ all | ") != std::string::npos) rows.push_back(line);
    ASSERT_EQ(rows.size(), 4u) << text;
    EXPECT_EQ(rows[0].rfind("C0           @ all | ", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind("C1           @ all | ", 0), 0u) << rows[1];
    EXPECT_EQ(rows[1].back(), '*');
    EXPECT_NE(rows[0].back(), '*');
    EXPECT_NE(rows[3].back(), '*');
    EXPECT_NE(text.find("\nFNPV               | 1.2500000000000000e+01   |  @ FIELD \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Maximum relative error = 9.0909090909090"), std::string::npos) << text;
    EXPECT_NE(text.find("Minimum relative error = 0.0000000000000000e+00\n"), std::string::npos);
    EXPECT_NE(text.find("CONSISTENCY TEST FAILED\n"), std::string::npos);
    EXPECT_NEAR(Statistics::instance().consistencyError, 0.3 / 3.3, 1e-15);
}

// The perturbed simulations of the check leave their values in the
// functionals: the table names the values of the point checked.
TEST_F(ComponentReport, TheTableShowsTheValuesOfThePointCheckedNotOfTheLastPerturbedRun)
{
    s.perturbationMin = s.perturbationMax = 1e-6;
    const std::vector<double> gradient = {1.0, 2.0, 3.0, 0.5, 0.0, -1.0};
    FunctionalValues base = FunctionalValues::of(*objectives);
    base.objectives = {10.0};
    base.constraints = {-4.0};
    objectives->constraints.back().value = 7.0;
    const std::string text = report(gradient, gradient, {0, 1, 2}, &base);
    EXPECT_NE(text.find("\nFNPV               | 1.0000000000000000e+01   |  @ FIELD \n"), std::string::npos) << text;
    EXPECT_NE(text.find("MAX FWPR @ FIELD   | -4.0000000000000000e+00  |  @ FIELD \n"), std::string::npos) << text;
    EXPECT_EQ(text.find("1.2500000000000000e+01"), std::string::npos) << text;
    EXPECT_EQ(text.find("7.0000000000000000e+00"), std::string::npos) << text;
}

// Steps a ratio^i of one variable: 1e-8, 1e-6 and 1e-4 (to rounding) over
// three steps; a study of one step shows the smallest step, with no
// division by zero.
TEST_F(ComponentReport, AStepStudyShowsItsStepsFromTheSmallest)
{
    s.perturbationMin = 1e-8;
    s.perturbationMax = 1e-4;
    const std::vector<double> gradient = {1.0, 2.0, 3.0, 0.5, 0.0, -1.0};
    const struct {
        std::vector<int> chosen;
        std::vector<const char*> steps;
        int rows;
    } cases[] = {
        {{1, 0}, {" | 1.0000000000000000e-08   | 2.0000000000000000e+00   | "}, 2},
        {{1, 2}, {" | 1.0000000000000000e-08   | 2.0", "e-06   | 2.0", "e-04   | 2.0"}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        const std::string text = report(gradient, {2.0, 2.0, 2.0, 0.0, 0.0, 0.0}, c.chosen);
        for (const char* step : c.steps) EXPECT_NE(text.find(step), std::string::npos) << step << "\n" << text;
        // Variable 1 is the second value of record C0.
        EXPECT_EQ(trux_test::occurrences(text, "C0           @ all | "), c.rows) << text;
        EXPECT_EQ(text.find("nan"), std::string::npos);
        EXPECT_EQ(text.find("inf"), std::string::npos);
        EXPECT_EQ(text.find("CONSISTENCY TEST FAILED"), std::string::npos) << text;
    }
}

TEST_F(ComponentReport, AnUnknownEvaluationModeOfTheResidualDerivativesEndsTheRun)
{
    std::vector<std::vector<double>> table;
    // The three lines go to standard output, here joined to the error
    // stream that the death test reads.
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            evaluator->gradient_dgTdu(0, table, 2);
        },
        testing::ExitedWithCode(1),
        "^Inside GradientEvaluator::gradient_dgTdu:\nDerivativesEvaluation can be either:\n"
        "WITH_OVRIX or WITH_FINITE_DIFFERENCES\n$");
}

} // namespace
