// The regularised objective: its gradient (quadratic form and mixture term)
// against central differences of the objective, the damping rule and its
// worked examples (also without measurements), the data-space misfit against
// a hand-computed value, the three regularisation files, the hooks in the
// objective evaluation, and the gradient mapped through a reduced PCA.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "FiniteDifference.h"
#include "OutputCapture.h"
#include "ObjectivesTestSupport.h"
#include "ProblemTestSupport.h"
#include "Optimization/Problem/Objectives.h"

namespace {

using namespace problem_test;
using trux_test::readFile;

// A symmetric 4 x 4 matrix, column-major.
const std::vector<double> kW{2.0, -0.5, 0.0, 0.3, -0.5, 1.5, 0.2, 0.0, 0.0, 0.2, 1.0, -0.4, 0.3, 0.0, -0.4, 2.5};

// Checks the objective O(m) = damping factor * O_d + O_m and its gradient against central
// differences and hand-computed numbers. controls() sets the control values and the logarithmic
// prior; objective() then evaluates O(m) and leaves O_m and O_d in the shared record.
// regularizedObjective reads these stored misfits to renew the damping factor before it scales the
// data gradient and adds that of the prior, so an objective evaluation has to come first. Later
// tests put the data-space misfit in front of this and map the gradient to the optimiser
// variables.
class RegularizedObjective : public HandBuiltProblemTest {
protected:
    // Control values u in records of two, one and one values; the prior
    // holds the logarithms of `initial`.
    void controls(const std::vector<double>& u, const std::vector<double>& initial)
    {
        setControls({{u[0], u[1]}, {u[2]}, {u[3]}});
        problem->permCells = {0, 1, 2, 3};
        problem->initialControlValues.clear();
        for (double v : initial) problem->initialControlValues.push_back(std::log(v));
        s.useRegularization = true;
        reg.problem = problem.get();
    }
    void setControl(std::size_t i, double value)
    {
        // Control values 0 and 1 share record 0, value 2 is record 1 and value 3 is record 2,
        // matching the records made by controls().
        const std::size_t record = i < 2 ? 0 : i - 1;
        problem->controls[record].values[i < 2 ? i : 0] = value;
    }
    // O(m) of the current controls for a data misfit od.
    double objective(double od)
    {
        // The second value stands for a constraint; only the first, the objective, may be changed
        // by the regularisation.
        std::vector<double> v{od, 7.0};
        reg.addRegularizationToObjective(v);
        EXPECT_EQ(v[1], 7.0);
        return v[0];
    }
    Regularization& reg = Regularization::instance();
};

TEST_F(RegularizedObjective, GradientMatchesCentralDifferencesOfTheObjective)
{
    struct Case {
        const char* what;
        std::vector<double> W;
        double weight;
        bool pcaUpdate;
    };
    // A zero matrix removes the quadratic form, so O_m consists of the mixture term alone.
    const std::vector<double> zero(16, 0.0);
    const std::vector<Case> cases{
        {"quadratic form alone", kW, 0.0, false},
        {"quadratic form and mixture", kW, 0.7, false},
        {"mixture alone (MULTI_MODAL without other entries)", zero, 0.7, false},
        {"mixture left to the PCA correction", kW, 0.7, true},
    };
    const std::vector<double> u{1.3, 0.6, 2.2, 0.9};
    const std::vector<double> dataGradient{0.4, -1.1, 0.25, 2.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is shared, so each case starts from a fresh one; controls() then restores the
        // problem pointer and the prior.
        reg = Regularization();
        controls(u, {1.0, 0.8, 1.5, 1.1});
        reg.regularizationMatrix = c.W;
        reg.multiModalWeight = c.weight;
        reg.modeCount = 2;
        reg.modeMeans = {0.1, 0.6};
        reg.modeDeviations = {0.3, 0.5};
        reduction.multiModalUpdate = c.pcaUpdate;
        // Damping on: 5 / O_N with O_N = (O_m + O_d) / 2 above the bound 1.
        reg.measurementCount = 2;
        reg.dampingBound = 1.0;
        reg.dampingNumerator = 5;
        const double od = 30.0;
        // Stores O_m and O_d in the record; the damping factor that regularizedObjective computes
        // below is built from them.
        objective(od);
        std::vector<double> g = dataGradient;
        // A fifth value behind the four controls has to come back unchanged.
        g.push_back(9.0);
        reg.regularizedObjective(g);
        // With O_d = 30 and two measurements, an O_m near zero would give O_N = 15 and a factor of
        // 5 / 15 = 1/3.
        const double factor = 5.0 / ((reg.priorMisfit + od) / 2.0);
        EXPECT_DOUBLE_EQ(reg.dampingFactor, factor);
        EXPECT_EQ(g[4], 9.0) << "a value beyond the n control values changed";
        for (std::size_t i = 0; i < 4; ++i) {
            const double x0 = std::log(u[i]);
            // The gradient is taken with respect to x = ln u, so the difference moves the
            // logarithm. The control is set back to u[i] itself, as exp(ln u) may differ from it
            // in the last digit and would shift the point for the next component.
            const auto O = [&](double x) {
                setControl(i, std::exp(x));
                const double value = objective(od);
                setControl(i, u[i]);
                return value;
            };
            // The data misfit is constant here: its gradient enters scaled.
            EXPECT_TRUE(trux_test::derivativeMatches(g[i] - factor * dataGradient[i], O, x0, 1e-5, 1e-7))
                << "control " << i;
        }
        // The remaining check needs a mixture inside the objective, which these cases do not have.
        if (c.pcaUpdate || c.weight == 0.0) continue;
        // The mixture term: 2w - w (density of the modes) per control value.
        reg.regularizationMatrix = zero;
        // The density is the plain sum of the normal densities of the modes. Far from both modes a
        // control value costs 2w = 1.4, and the cost falls as it nears a mode.
        double expected = 0.0;
        for (double value : u) {
            double density = 0.0;
            for (std::size_t j = 0; j < 2; ++j) {
                const double e = std::log(value) - reg.modeMeans[j];
                const double sigma = reg.modeDeviations[j];
                density += std::exp(-e * e / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * M_PI));
            }
            expected += 2 * 0.7 - 0.7 * density;
        }
        // Evaluates again, because priorMisfit still holds the value with the old matrix.
        objective(od);
        EXPECT_NEAR(reg.priorMisfit, expected, 1e-14);
    }
}

TEST_F(RegularizedObjective, PriorMisfitIsZeroAtThePriorAndTheDampingScalesTheDataMisfitOnly)
{
    // Controls and prior come from the same numbers, so x - x0 is exactly zero and O_m can be
    // compared without a tolerance.
    controls({1.3, 0.6, 2.2, 0.9}, {1.3, 0.6, 2.2, 0.9});
    reg.regularizationMatrix = kW;
    // The factor is applied as it stands: 0.25 * 40 = 10, while dataMisfit keeps the unscaled 40.
    reg.dampingFactor = 0.25;
    std::vector<double> v{40.0};
    reg.addRegularizationToObjective(v);
    EXPECT_EQ(reg.priorMisfit, 0.0);
    EXPECT_EQ(reg.dataMisfit, 40.0);
    EXPECT_EQ(v[0], 10.0);
    EXPECT_EQ(reg.totalObjective, 10.0);
}

TEST_F(RegularizedObjective, DampingFactorFollowsTheWorkedExamplesAndItsFrequency)
{
    // The rule under test: O_N = (O_m + O_d) / measurements, and the factor is alpha_2 / O_N where
    // O_N exceeds alpha_1, otherwise 1. So (10 + 40) / 1 = 50 gives 5 / 50 = 0.1, and (6 + 10) / 2
    // = 8 gives 1.
    struct Case {
        const char* what;
        int measurements;
        double prior, data;
        int frequency, evaluation;
        double factorBefore;
        double factor, normalized;
    };
    // alpha_1 = 10, alpha_2 = 5.
    const std::vector<Case> cases{
        {"O_N = 50 gives 0.1", 1, 10.0, 40.0, 0, 0, 1.0, 0.1, 50.0},
        {"O_N = 8 gives 1.0", 2, 6.0, 10.0, 0, 0, 0.1, 1.0, 8.0},
        {"frequency 3: evaluation 4 recalculates", 1, 10.0, 40.0, 3, 4, 1.0, 0.1, 50.0},
        {"frequency 3: evaluation 5 keeps the factor", 1, 10.0, 40.0, 3, 5, 0.5, 0.5, 0.0},
        {"frequency 3: a kept factor of 1 follows O_N", 1, 3.0, 5.0, 3, 6, 1.0, 1.0, 8.0},
        {"frequency 0: every evaluation recalculates", 1, 100.0, 0.0, 0, 7, 1.0, 0.05, 100.0},
        // No HISTORY count: no normalised objective, full weight of the data.
        {"no measurements", 0, 10.0, 40.0, 0, 0, 1.0, 1.0, 0.0},
        {"no measurements after a damped run", 0, 10.0, 40.0, 0, 0, 0.1, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reg = Regularization();
        reg.dampingBound = 10.0;
        reg.dampingNumerator = 5;
        reg.measurementCount = c.measurements;
        reg.dampingFrequency = c.frequency;
        reg.priorMisfit = c.prior;
        reg.dataMisfit = c.data;
        // The earlier factor matters when the frequency skips an evaluation: 0.5 is kept and O_N
        // stays untouched, whereas a factor of 1 still has O_N computed.
        reg.dampingFactor = c.factorBefore;
        reg.updateDampingFactor(c.evaluation);
        EXPECT_DOUBLE_EQ(reg.dampingFactor, c.factor);
        EXPECT_DOUBLE_EQ(reg.normalizedObjective, c.normalized);
        // A measurement count of zero must not lead to a division by zero.
        EXPECT_TRUE(std::isfinite(reg.normalizedObjective));
        // The total is checked where the factor changed or at evaluation 0, for example 40 * 0.1 +
        // 10 = 14. For the kept factors this test leaves it open.
        if (c.factor != c.factorBefore || c.evaluation == 0) {
            EXPECT_DOUBLE_EQ(reg.totalObjective, c.data * c.factor + c.prior);
        }
    }
}

TEST_F(RegularizedObjective, WithoutMeasurementsTheDataGradientKeepsItsFullWeight)
{
    // Controls equal to the prior make O_m and its gradient zero, so any change of the data
    // gradient could only come from damping.
    controls({1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0});
    reg.regularizationMatrix = kW;
    reg.dampingActive = true;
    reg.dampingBound = 10.0;
    s.outputPrefix = "run";
    // The damping file leaves out the last iteration, so the limit lies above the single
    // evaluation made here.
    s.maxIterations = 5;
    EXPECT_EQ(objective(40.0), 40.0);
    std::vector<double> g{1.0, -2.0, 3.0, -4.0};
    reg.regularizedObjective(g);
    EXPECT_EQ(g, (std::vector<double>{1.0, -2.0, 3.0, -4.0}));
    EXPECT_EQ(reg.dampingFactor, 1.0);
    EXPECT_EQ(readFile("run.opt.damp.dat"),
              "0   O_m = 0.00000000  O_d = 40.00000000  O(m) = 40.00000000  damp_F = 1.00000000  O_N(m) = "
              "0.00000000\n");
}

// Two controls, W = I, prior x0 = (-0.25, 0.5) and controls 1: O_m = 0.3125
// and its gradient 2 (x - x0) = (0.5, -1); with O_d = 49.6875 and one
// measurement O_N = 50, so alpha_1 = 10 and alpha_2 = 5 give 0.1.
TEST_F(RegularizedObjective, RegularizationFilesHoldTheirLinesUnderTheirNames)
{
    setControls({{1.0}, {1.0}});
    problem->permCells = {0, 1};
    problem->initialControlValues = {-0.25, 0.5};
    reg.problem = problem.get();
    reg.regularizationMatrix = {1.0, 0.0, 0.0, 1.0};
    reg.dampingActive = true;
    reg.dampingBound = 10.0;
    reg.dampingNumerator = 5;
    reg.measurementCount = 1;
    s.useRegularization = true;
    s.outputRegularizationGradient = true;
    s.outputRegularizationObjective = true;
    s.outputPrefix = "hm";
    s.maxIterations = 2;
    // Leftover content that evaluation 0 has to remove; otherwise the comparison with three lines
    // below would fail.
    trux_test::writeFile("hm.opt.reg_obj.dat", "from an earlier run\n");

    // O(m) is 0.1 * 49.6875 + 0.3125 = 5.28125, while O_d is written unscaled.
    const std::string damp =
        "O_m = 0.31250000  O_d = 49.68750000  O(m) = 5.28125000  damp_F = 0.10000000  O_N(m) = 50.00000000\n";
    const std::string objectiveLine = "49.68750000    0.31250000\n";
    for (int ng = 0; ng < 3; ++ng) {
        // The evaluation number selects the behaviour of the files: 0 starts the objective file
        // anew, and 2, equal to maxIterations, writes no damping line.
        s.gradientCount = ng;
        objective(49.6875);
        std::vector<double> g{1.5 + ng, -2.0};
        reg.regularizedObjective(g);
        // Damped data gradient plus prior gradient: for ng = 2 this is 0.1 * 3.5 + 0.5 = 0.85. The
        // gradient file lists the two parts separately, with the data part still undamped at 3.5.
        EXPECT_DOUBLE_EQ(g[0], 0.1 * (1.5 + ng) + 0.5);
        EXPECT_DOUBLE_EQ(g[1], 0.1 * -2.0 - 1.0);
    }
    // The gradient file holds the last evaluation only; the damping file
    // skips the last iteration (2); the objective file started empty.
    EXPECT_EQ(readFile("hm.opt.reg_grad.dat"), "3.500000e+00   5.000000e-01\n-2.000000e+00   -1.000000e+00\n");
    EXPECT_EQ(readFile("hm.opt.damp.dat"), "0   " + damp + "1   " + damp);
    EXPECT_EQ(readFile("hm.opt.reg_obj.dat"), objectiveLine + objectiveLine + objectiveLine);

    // A new run (evaluation 0) empties the objective file again.
    s.gradientCount = 0;
    // No objective evaluation precedes this call, so the line repeats the misfits stored by the
    // last one.
    std::vector<double> g{0.0, 0.0};
    reg.regularizedObjective(g);
    EXPECT_EQ(readFile("hm.opt.reg_obj.dat"), objectiveLine);

    // Without the OPTFOUT words and DAMP nothing more is written.
    s.outputRegularizationGradient = false;
    s.outputRegularizationObjective = false;
    reg.dampingActive = false;
    // A new prefix, so that files of the runs above cannot be mistaken for output of this call.
    s.outputPrefix = "quiet";
    reg.regularizedObjective(g);
    EXPECT_FALSE(trux_test::fileExists("quiet.opt.reg_grad.dat"));
    EXPECT_FALSE(trux_test::fileExists("quiet.opt.damp.dat"));
    EXPECT_FALSE(trux_test::fileExists("quiet.opt.reg_obj.dat"));
}

TEST_F(RegularizedObjective, AGradientShorterThanTheControlsIsRefused)
{
    controls({1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0});
    reg.regularizationMatrix = kW;
    // Two values for four controls: the call has to stop before it reads or writes past the end of
    // the vector.
    std::vector<double> g(2, 0.0);
    EXPECT_DEATH(
        {
            trux_test::stdoutToStderr();
            reg.regularizedObjective(g);
        },
        "Regularization::regularizedObjective: the gradient holds 2 values, fewer than 4");
}

// D = 4 data, K = 2 components.  Entry 3 is an unmeasured saturation.
TEST_F(RegularizedObjective, DataSpaceMisfitMatchesTheHandComputedValue)
{
    ControlSpaceReduction& csr = reduction;
    csr.dataCount = 4;
    csr.dataPcaDimension = 2;
    // The difference at offset 3 counts as zero, whatever the projection holds there (5 and 7),
    // and its simulated value -1 is passed on without a logarithm.
    csr.observedDataOffsets = {3};
    // P = [[1, 0, 1, 5], [0, 1, -1, 7]], column-major.
    csr.dataPcaProjection = {1, 0, 0, 1, 1, -1, 5, 7};
    // There are three singular values but two components; the third, 0.1, must not enter the
    // misfit.
    csr.dataPcaSingularValues = {3.0, 0.5, 0.1};
    struct Case {
        const char* what;
        bool logScale;
        std::vector<double> simulated, observed;
        std::vector<double> values;
        double misfit;
    };
    const double e = std::exp(1.0);
    // A simulated zero is raised to 1e-16 before the logarithm, and a negative value enters with
    // its magnitude. The observed data of the log-scaled case are logarithms already.
    const double floor = std::log(1e-16);
    const std::vector<Case> cases{
        // d = (1, -2, 2, 0): c = (3, -4), 3 x 9 + 0.5 x 16.
        {"as measured", false, {2, 0, 5, -1}, {1, 2, 3, -1}, {2, 0, 5, -1}, 35.0},
        // ln e - 0, ln 1e-16 - (floor - 2), ln e² - 3, marker: d = (1, 2, -1, 0):
        // c = (0, 3), 0.5 x 9.
        {"log-scaled, zero and negative data", true, {e, 0, -e * e, -1}, {0, floor - 2, 3, -1},
         {e, 1e-16, e * e, -1}, 4.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        csr.dataPcaLogScale = c.logScale;
        csr.simulatedData = c.simulated;
        csr.observedData = c.observed;
        // The incoming 123 is replaced by the data-space misfit and kept in dataObjectiveRaw; the
        // 8 stands for a constraint and stays.
        std::vector<double> v{123.0, 8.0};
        Objectives::dataPcaMisfit(v);
        EXPECT_NEAR(v[0], c.misfit, 1e-12);
        EXPECT_EQ(v[1], 8.0);
        EXPECT_EQ(csr.dataObjectiveRaw, 123.0);
        ASSERT_EQ(csr.dataCoefficients.size(), 2u);
        ASSERT_EQ(csr.dataValues.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(csr.dataValues[i], c.values[i]) << i;
    }
}

// The objective evaluation hands the first objective to the data-space
// misfit and then to the regularisation; constraints keep their values.
class RegularizedEvaluation : public objectives_test::ObjectivesTest {};

TEST_F(RegularizedEvaluation, FirstObjectiveIsMeasuredInTheDataSpaceThenRegularized)
{
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    setWells({{"P1", "G1", -1}});
    setReports({{objectives_test::wellState(-1, {1, 2, 3}, 110)}}, {0});
    // The history differs from the observedData of the reduction below, so the raw sum (1 + 4 + 9
    // + 100 = 114) and the data-space misfit (162) show which of the two data sets each step used.
    problem->observedHistory = {{0, 0, 0, 100}};
    problem->historyDeviations = {{0, 0, 0, 0}};
    problem->historyWellStates = {{"ACTIVE"}};
    objectives->objectives = {Functional("FLSM", objectives.get())};
    objectives->objectives[0].setType();
    objectives->objectives[0].activeAt = {0};
    objectives->objectives[0].tableIndex = 0;
    objectives->wellPhaseWeights = {{1, 1, 1, 1}};
    objectives->saturationWeights = {{0, 0, 0}};
    objectives->updateCounts();

    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    csr.dataPcaActive = true;
    csr.dataCount = 4;
    csr.dataPcaDimension = 1;
    csr.observedData = {0, 1, 1, 100};
    csr.dataPcaProjection = {1, 1, 1, 0.5};
    csr.dataPcaSingularValues = {2.0};
    // Simulated (1, 2, 3, 110): c = 1 + 1 + 2 + 5 = 9, misfit 2 x 81.
    problem->controls.assign(1, ControlParameter());
    problem->controls[0].values = {2.0};
    problem->permCells = {0};
    // A prior of 0 against ln 2 gives O_m = 3 * (ln 2)², about 1.44.
    problem->initialControlValues = {0.0};
    Regularization& reg = Regularization::instance();
    reg.problem = problem.get();
    reg.regularizationMatrix = {3.0};
    // Half of the data-space misfit, 81, plus O_m is expected, about 82.44. Regularising before
    // the data-space step would give another value.
    reg.dampingFactor = 0.5;
    s.useRegularization = true;

    std::vector<double> values;
    objectives->evaluateObjectives(values);
    const double prior = 3.0 * std::log(2.0) * std::log(2.0);
    EXPECT_DOUBLE_EQ(csr.dataObjectiveRaw, 1 + 4 + 9 + 100);
    EXPECT_DOUBLE_EQ(reg.dataMisfit, 162.0);
    EXPECT_DOUBLE_EQ(reg.priorMisfit, prior);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_DOUBLE_EQ(values[0], 0.5 * 162.0 + prior);
}

// The gradient with the prior and damping, mapped to the optimiser
// variables, against central differences of O(m) over those variables.
TEST_F(RegularizedObjective, MappedGradientMatchesCentralDifferencesAlsoUnderAReducedPcaWithItsCorrection)
{
    // Orthonormal columns (1,1,1,1)/2 and (1,-1,1,-1)/2.
    const std::vector<double> basis{0.5, 0.5, 0.5, 0.5, 0.5, -0.5, 0.5, -0.5};
    const std::vector<double> mean{0.1, -0.2, 0.3, 0.05};
    const auto dataMisfit = [](const std::vector<double>& u) {
        double J = 0.0;
        // A quadratic with its minimum at 1.5 and a different weight 1 + i per control, so that
        // swapped components would be noticed; the function below is its exact derivative.
        for (std::size_t i = 0; i < u.size(); ++i) J += (1.0 + static_cast<double>(i)) * (u[i] - 1.5) * (u[i] - 1.5);
        return J;
    };
    const auto dataGradient = [](const std::vector<double>& u) {
        std::vector<double> g(u.size());
        for (std::size_t i = 0; i < u.size(); ++i) g[i] = 2.0 * (1.0 + static_cast<double>(i)) * (u[i] - 1.5);
        return g;
    };
    for (const bool pca : {false, true}) {
        SCOPED_TRACE(pca ? "[0, 1] with the MULTI_MODAL correction" : "[0]");
        reg = Regularization();
        // The earlier pass leaves its mapping chain in the shared reduction, and push_back would
        // extend it. The fresh object needs its problem pointer again.
        reduction = ControlSpaceReduction();
        reduction.problem = problem.get();
        controls({1.2, 0.8, 2.5, 1.7}, {1.0, 0.9, 2.0, 1.5});
        reg.regularizationMatrix = kW;
        reg.measurementCount = 1;
        // With one measurement and alpha_1 = alpha_2 = 1, each O_N above 1 gives a factor 1 / O_N
        // below 1, so damping takes part in the comparison.
        reg.dampingBound = 1.0;
        reg.dampingNumerator = 1;
        reduction.mappingActive = true;
        reduction.logScale = true;
        // The stages stand in the order from controls to variables: first the logarithm, then the
        // PCA that is appended below.
        reduction.mappingChain = {ControlSpaceReduction::kStageLog};
        if (pca) {
            reduction.pcaActive = true;
            reduction.pcaDimension = 2;
            reduction.pcaBasis = basis;
            reduction.pcaBasisTransposed = {0.5, 0.5, 0.5, -0.5, 0.5, 0.5, 0.5, -0.5};
            // The basis columns are orthonormal, so the transposed basis is also the projection
            // onto the coefficients.
            reduction.pcaProjection = reduction.pcaBasisTransposed;
            reduction.pcaMean = mean;
            reduction.mappingChain.push_back(ControlSpaceReduction::kStagePca);
            reduction.multiModalUpdate = true;
            // The mixture belongs to the correction: the objective leaves it out.
            reg.multiModalWeight = 0.0;
            reg.modeMeans = {0.0};
            reg.modeDeviations = {1.0};
            reg.modeCount = 1;
        }
        std::vector<double> xi0;
        problem->getControlValues(xi0, true);
        // Two PCA variables cannot reproduce four arbitrary controls. Writing the mapped values
        // back moves the controls to the point that xi0 describes, so the gradient and the
        // differences refer to the same place.
        reduction.variablesToControls(xi0.data());
        const std::size_t nv = xi0.size();
        ASSERT_EQ(static_cast<int>(nv), reduction.numberOfVariables());
        ASSERT_EQ(nv, pca ? 2u : 4u);

        const auto O = [&]() {
            std::vector<double> u;
            problem->getControlValues(u, false);
            return objective(dataMisfit(u));
        };
        // Fills in the misfits at the base point, from which the gradient call derives its damping
        // factor.
        O();
        std::vector<double> u0;
        problem->getControlValues(u0, false);
        // Two marker values behind the variables reveal a write of n control values where only nv
        // variables belong.
        std::vector<double> out(nv + 2, -99.0);
        ::testing::internal::CaptureStdout();
        // This call also fixes the damping factor. The evaluations below reuse it, so the
        // differences treat it as a constant, as the gradient does.
        reg.regularizedGradientToVariables(dataGradient(u0), out.data());
        ::testing::internal::GetCapturedStdout();
        EXPECT_LT(reg.dampingFactor, 1.0);
        EXPECT_EQ(out[nv], -99.0) << "written past the variables";
        EXPECT_EQ(out[nv + 1], -99.0) << "written past the variables";
        for (std::size_t j = 0; j < nv; ++j) {
            const auto Oj = [&](double value) {
                std::vector<double> xi = xi0;
                xi[j] = value;
                reduction.variablesToControls(xi.data());
                const double result = O();
                // Puts the controls back to the base point, as they are shared by the evaluations
                // that follow.
                reduction.variablesToControls(xi0.data());
                return result;
            };
            EXPECT_TRUE(trux_test::derivativeMatches(out[j], Oj, xi0[j], 1e-5, 1e-7)) << "variable " << j;
        }
    }
}

// Full-space PCA keeps the n log-controls as variables: the filtered
// gradient F (u dJ/du), damped, and the prior's gradient 2 W (x - x0).
TEST_F(RegularizedObjective, FullSpacePcaAddsThePriorGradientToTheFilteredGradient)
{
    controls({1.2, 0.8, 2.5, 1.7}, {1.0, 0.9, 2.0, 1.5});
    reg.regularizationMatrix = kW;
    // The expected gradient below has no damping factor, so the data part must enter with full
    // weight.
    reg.dampingFactor = 1.0;
    reduction.mappingActive = true;
    reduction.logScale = true;
    reduction.pcaFullSpace = true;
    reduction.pcaMean = {0.1, -0.2, 0.3, 0.05};
    // F = B Bᵀ of the orthonormal columns (1,1,1,1)/2 and (1,-1,1,-1)/2.
    reduction.pcaFullProjection = {0.5, 0, 0.5, 0, 0, 0.5, 0, 0.5, 0.5, 0, 0.5, 0, 0, 0.5, 0, 0.5};
    reduction.mappingChain = {ControlSpaceReduction::kStageLog, ControlSpaceReduction::kStageFullSpacePca};
    const std::vector<double> u{1.2, 0.8, 2.5, 1.7};
    const std::vector<double> dJdu{0.3, -0.7, 1.1, 0.4};
    objective(10.0);
    std::vector<double> out(6, -99.0);
    reg.regularizedGradientToVariables(dJdu, out.data());
    for (std::size_t i = 0; i < 4; ++i) {
        double filtered = 0.0;
        double prior = 0.0;
        for (std::size_t j = 0; j < 4; ++j) {
            // The factor u[j] turns dJ/du into the derivative by ln u, and F then mixes controls 0
            // and 2 and controls 1 and 3. For i = 0 this gives 0.5 * 1.2 * 0.3 + 0.5 * 2.5 * 1.1 =
            // 1.555.
            filtered += reduction.pcaFullProjection[i + 4 * j] * u[j] * dJdu[j];
            // The prior gradient is added unfiltered: passing it through F as well would give a
            // different sum.
            prior += 2.0 * kW[i + 4 * j] * (std::log(u[j]) - problem->initialControlValues[j]);
        }
        EXPECT_NEAR(out[i], filtered + prior, 1e-14) << i;
    }
    EXPECT_EQ(out[4], -99.0);
}

}  // namespace
