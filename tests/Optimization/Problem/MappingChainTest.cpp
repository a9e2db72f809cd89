// The mapping chain: round trips controls → variables → controls, gradients
// against central differences of J(u(ξ)) for every kind of chain, the
// gradient files, the logarithm helper and the refusal of unknown stages.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FiniteDifference.h"
#include "OutputCapture.h"
#include "ProblemTestSupport.h"

namespace {

using namespace problem_test;
using trux_test::literal;
using trux_test::stdoutToStderr;

// Checks the chain that turns control values u into optimisation variables ξ and back, with
// reduction holding the chain and problem the controls. A chain lists stage codes in the order in
// which controls become variables, and the way back starts from its end. Gradients travel from
// dJ/du to dJ/dξ and depend on the controls stored at that moment, so a test first puts these at
// the wanted point. The fixture builds the chains, and a small quadratic with known derivatives
// serves as the objective. Further tests cover the gradient files and the refusal of invalid
// stages and methods.
constexpr int kLog = ControlSpaceReduction::kStageLog;

// Two orthonormal columns of length 4: (1,1,1,1)/2 and (1,-1,1,-1)/2, so
// that the projection P = Bᵀ satisfies P B = I and F = B Bᵀ is symmetric.
const std::vector<double> kBasis{0.5, 0.5, 0.5, 0.5, 0.5, -0.5, 0.5, -0.5};
// An offset of the logarithms, not of the controls: the PCA stage works on ln u minus this mean.
const std::vector<double> kMean{0.1, -0.2, 0.3, 0.05};

// Both matrices are stored column by column, so element (i, j) of M sits at i + j * rows and moves
// to j + i * columns. For the 4 x 2 basis, element (1, 1) goes from index 5 to index 3.
std::vector<double> transposed(const std::vector<double>& M, int rows, int columns)
{
    std::vector<double> T(M.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            T[static_cast<std::size_t>(j + i * columns)] = M[static_cast<std::size_t>(i + j * rows)];
    return T;
}

// Expands the basis into the 4 x 4 matrix B Bᵀ, which keeps four variables although its rank is
// two. Entry (0, 0) is 0.25 + 0.25 = 0.5 and entry (0, 1) is 0.25 - 0.25 = 0.
std::vector<double> fullProjection()
{
    std::vector<double> F(16, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 2; ++k)
                F[static_cast<std::size_t>(i + 4 * j)] +=
                    kBasis[static_cast<std::size_t>(i + 4 * k)] * kBasis[static_cast<std::size_t>(j + 4 * k)];
    return F;
}

// A quadratic objective of the control values and its gradient dJ/du.
double objective(const std::vector<double>& u)
{
    // The product couples the first two controls, so their derivatives depend on each other's
    // value. It also means that u needs at least two values.
    double J = 0.3 * u[0] * u[1];
    for (std::size_t i = 0; i < u.size(); ++i) {
        const double a = 1.0 + 0.5 * static_cast<double>(i);
        const double b = 2.0 - 0.25 * static_cast<double>(i);
        J += a * (u[i] - b) * (u[i] - b);
    }
    return J;
}
// The factors a and b must stay the same as in objective, or the difference check fails for a
// reason outside the chain. For u_0 = 1.2 and u_1 = 0.8, g_0 = 2 x 1 x (1.2 - 2) + 0.3 x 0.8 =
// -1.36.
std::vector<double> objectiveGradient(const std::vector<double>& u)
{
    std::vector<double> g(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        const double a = 1.0 + 0.5 * static_cast<double>(i);
        const double b = 2.0 - 0.25 * static_cast<double>(i);
        g[i] = 2.0 * a * (u[i] - b);
    }
    g[0] += 0.3 * u[1];
    g[1] += 0.3 * u[0];
    return g;
}

class MappingChain : public HandBuiltProblemTest {
protected:
    // One record per value.
    void singleValues(const std::vector<double>& u)
    {
        std::vector<std::vector<double>> values;
        for (double v : u) values.push_back({v});
        setControls(values);
    }
    // Expects four controls, the number of rows of the basis. The dimension has to be 2 to agree
    // with its columns.
    void pcaChain(int dimension)
    {
        reduction.mappingActive = true;
        reduction.pcaActive = true;
        reduction.pcaDimension = dimension;
        reduction.pcaBasis = kBasis;
        reduction.pcaBasisTransposed = transposed(kBasis, 4, 2);
        // The transpose can serve as the projection because the columns are orthonormal; another
        // basis would need a projection of its own.
        reduction.pcaProjection = reduction.pcaBasisTransposed;
        reduction.pcaMean = kMean;
        // The logarithm has to come first, since the mean and the basis describe ln u.
        reduction.mappingChain = {kLog, ControlSpaceReduction::kStagePca};
    }
    // The three grouping stages share variableGroups and differ in their code and active flag. The
    // groups reach index 5, so six controls are expected, and they become three variables.
    void groupChain(int code, bool logarithm = true)
    {
        reduction.mappingActive = true;
        reduction.ordupActive = code == ControlSpaceReduction::kStageOrdup;
        reduction.mpeActive = code == ControlSpaceReduction::kStageMpe;
        reduction.faultsActive = code == ControlSpaceReduction::kStageFaults;
        // Control value 4 belongs to no group.
        reduction.variableGroups = {{0, 1}, {2, 5}, {3}};
        reduction.mappingChain = logarithm ? std::vector<int>{kLog, code} : std::vector<int>{code};
    }
    // Reads the controls through the chain. A mapping must be active by then, otherwise the plain
    // controls come back.
    std::vector<double> variables()
    {
        std::vector<double> xi;
        problem->getControlValues(xi, true);
        return xi;
    }
};

// The tolerance is relative, so 1e-3 and 40 are held to the same precision, while an expected zero
// would demand an exact match. A size mismatch leaves this helper before the loop can index past
// the end, but the calling test goes on.
void expectSameValues(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 4e-15 * std::fabs(expected[i])) << i;
}

TEST_F(MappingChain, LogarithmChainRoundTripsAndGradientIsScaledByTheControls)
{
    const std::vector<double> u{0.5, 2.0, 7.25, 1e-3, 40.0};
    singleValues(u);
    reduction.mappingActive = true;
    reduction.logScale = true;
    reduction.mappingChain = {kLog};
    const std::vector<double> xi = variables();
    ASSERT_EQ(xi.size(), u.size());
    for (std::size_t i = 0; i < u.size(); ++i) EXPECT_EQ(xi[i], std::log(u[i]));
    // Overwritten so that the values found afterwards must come from variablesToControls.
    setControls({{0.0}, {0.0}, {0.0}, {0.0}, {0.0}});
    reduction.variablesToControls(xi.data());
    expectSameValues(controlValues(), u);

    std::vector<double> out(u.size());
    // With u = exp(ξ) the chain rule gives dJ/dξ = u dJ/du. The factor u is taken from the stored
    // controls, so the third component is about 3 x 7.25 = 21.75.
    reduction.gradientToVariables({1, 2, 3, 4, 5}, out.data());
    for (std::size_t i = 0; i < u.size(); ++i) EXPECT_EQ(out[i], static_cast<double>(i + 1) * controlValues()[i]);
}

TEST_F(MappingChain, GroupChainRoundTripsGroupConstantControlsAndAveragesOthersInLogSpace)
{
    // Groups {0, 1}, {2, 5}, {3}; value 4 in none.
    singleValues({2.0, 2.0, 3.0, 7.0, 11.0, 3.0});
    groupChain(ControlSpaceReduction::kStageOrdup);
    const std::vector<double> xi = variables();
    // Six controls shrink to three variables, and the 11 at index 4 has no part in them.
    expectSameValues(xi, {std::log(2.0), std::log(3.0), std::log(7.0)});
    reduction.variablesToControls(xi.data());
    expectSameValues(controlValues(), {2.0, 2.0, 3.0, 7.0, 11.0, 3.0});

    // Not group-constant: ln ξ_0 = (ln 2 + ln 8) / 2 = ln 4, and both members
    // become 4; the value outside every group keeps its own.
    singleValues({2.0, 8.0, 3.0, 7.0, 11.0, 3.0});
    const std::vector<double> mixed = variables();
    // Averaging logarithms gives the geometric mean 4; an average of the controls themselves would
    // give 5.
    EXPECT_NEAR(mixed[0], std::log(4.0), 1e-15);
    reduction.variablesToControls(mixed.data());
    expectSameValues(controlValues(), {4.0, 4.0, 3.0, 7.0, 11.0, 3.0});
}

TEST_F(MappingChain, PcaChainRoundTripsControlsWhoseLogsLieInTheSpanOfTheBasis)
{
    // ln u - mean = B ξ0.
    const std::vector<double> xi0{0.3, -0.2};
    std::vector<double> u(4);
    // Built backwards from ξ0, so that two variables describe four controls without loss. For i =
    // 0 the exponent is 0.5 x 0.3 - 0.5 x 0.2 + 0.1 = 0.15.
    for (std::size_t i = 0; i < 4; ++i) u[i] = std::exp(kBasis[i] * xi0[0] + kBasis[i + 4] * xi0[1] + kMean[i]);
    singleValues(u);
    pcaChain(2);
    const std::vector<double> xi = variables();
    ASSERT_EQ(xi.size(), 2u);
    EXPECT_NEAR(xi[0], xi0[0], 1e-15);
    EXPECT_NEAR(xi[1], xi0[1], 1e-15);
    singleValues({1, 1, 1, 1});
    reduction.variablesToControls(xi.data());
    expectSameValues(controlValues(), u);
}

// One kind of chain for the gradient check.
struct GradientCase {
    const char* what;
    // Sets the flags, matrices and stages on reduction, so it has to run after the reset in the
    // loop.
    std::function<void()> chain;
    std::vector<double> controls;
    // Weight w of the term w Σ ξ² that the check adds to J. It must equal the pcaPenaltyWeight set
    // by the same case, and be 0 where no penalty is active.
    double penalty;
};

TEST_F(MappingChain, GradientMatchesCentralDifferencesOfTheObjectiveOfTheMappedControls)
{
    const std::vector<double> four{1.2, 0.8, 2.5, 1.7};
    const std::vector<double> six{1.2, 0.8, 2.5, 1.7, 3.0, 0.6};
    const std::vector<GradientCase> cases{
        {"[0]", [this] {
             reduction.mappingActive = true;
             reduction.mappingChain = {kLog};
         },
         six, 0.0},
        {"[0, 1]", [this] { pcaChain(2); }, four, 0.0},
        {"[0, 1] with the penalty 0.7 sum xi^2",
         [this] {
             pcaChain(2);
             reduction.pcaPenaltyWeight = 0.7;
             reduction.pcaPenaltyActive = true;
         },
         four, 0.7},
        {"[0, 2]",
         [this] {
             reduction.mappingActive = true;
             reduction.pcaFullSpace = true;
             // This stage keeps as many variables as controls, so it takes the square matrix in
             // place of the basis and its projection.
             reduction.pcaFullProjection = fullProjection();
             reduction.pcaMean = kMean;
             reduction.mappingChain = {kLog, ControlSpaceReduction::kStageFullSpacePca};
         },
         four, 0.0},
        {"[0, 3]", [this] { groupChain(ControlSpaceReduction::kStageOrdup); }, six, 0.0},
        {"[0, 4]", [this] { groupChain(ControlSpaceReduction::kStageMpe); }, six, 0.0},
        {"[0, 5]", [this] { groupChain(ControlSpaceReduction::kStageFaults); }, six, 0.0},
        {"[5] without the logarithm",
         [this] { groupChain(ControlSpaceReduction::kStageFaults, false); }, six, 0.0},
    };
    for (const GradientCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh object keeps flags and matrices of one case out of the next. The assignment
        // replaces the problem pointer too, so it is set again.
        reduction = ControlSpaceReduction();
        reduction.problem = problem.get();
        singleValues(c.controls);
        c.chain();
        // The controls at ξ0 itself, so that u = u(ξ0) for every chain.
        const std::vector<double> xi0 = variables();
        // The starting controls need not be reachable from ξ0: PCA loses what lies outside the
        // basis, and grouping makes the members of a group equal.
        reduction.variablesToControls(xi0.data());
        const int nv = reduction.numberOfVariables();
        ASSERT_EQ(static_cast<int>(xi0.size()), nv);

        std::vector<double> gradient(xi0.size(), 0.0);
        // Must be computed before the differences, because mappedObjective overwrites the stored
        // controls that the gradient depends on.
        reduction.gradientToVariables(objectiveGradient(controlValues()), gradient.data());

        // Moves one variable and keeps the others at ξ0. A control outside the groups adds a
        // constant to J, which cancels in the difference. The penalty depends on the variables
        // rather than the controls, so it is added here and not in objective.
        auto mappedObjective = [&](std::size_t j, double value) {
            std::vector<double> xi = xi0;
            xi[j] = value;
            reduction.variablesToControls(xi.data());
            double J = objective(controlValues());
            for (double x : xi) J += c.penalty * x * x;
            return J;
        };
        for (std::size_t j = 0; j < xi0.size(); ++j)
            EXPECT_TRUE(trux_test::derivativeMatches(
                gradient[j], [&](double x) { return mappedObjective(j, x); }, xi0[j], 1e-5, 1e-7))
                << "variable " << j;
        // Undoes the shift left behind by the last evaluation.
        reduction.variablesToControls(xi0.data());
    }
}

TEST_F(MappingChain, StageGradientsGoToTheirFilesWithSixteenDigits)
{
    s.outputPrefix = "case";
    singleValues({1.2, 0.8, 2.5, 1.7});
    pcaChain(2);
    s.outputPca = true;
    std::vector<double> pcaGradient(2);
    // The call writes the file as a side effect; the returned values are kept for the comparison
    // below.
    reduction.gradientToVariables({1, 2, 3, 4}, pcaGradient.data());

    reduction = ControlSpaceReduction();
    reduction.problem = problem.get();
    singleValues({1.2, 0.8, 2.5, 1.7, 3.0, 0.6});
    groupChain(ControlSpaceReduction::kStageMpe);
    s.outputMpeGradient = true;
    std::vector<double> mpeGradient(3);
    reduction.gradientToVariables({1, 2, 3, 4, 5, 6}, mpeGradient.data());
    // Group sums of u_i g_i.
    EXPECT_NEAR(mpeGradient[0], 1.2 * 1 + 0.8 * 2, 1e-15);
    // This is 7.5 + 3.6 = 11.1, from two controls that are not neighbours. The control at index 4,
    // with 3.0 x 5 = 15, is in no group and is left out.
    EXPECT_NEAR(mpeGradient[1], 2.5 * 3 + 0.6 * 6, 1e-15);
    EXPECT_NEAR(mpeGradient[2], 1.7 * 4, 1e-15);

    // The comparison waits until both chains have run. outputPca is still set during the second,
    // so this also shows that a chain without the PCA stage leaves the first file alone.
    for (const auto& [file, values] : {std::pair{std::string("case.opt.PCA_grad.dat"), pcaGradient},
                                       std::pair{std::string("case.opt.mpe_grad.dat"), mpeGradient}}) {
        std::string expected;
        for (double v : values) {
            char line[64];
            // One digit before the point and sixteen after it make 17 significant digits, enough
            // to restore a double exactly.
            std::snprintf(line, sizeof line, "%.16e\n", v);
            expected += line;
        }
        std::ifstream in(file);
        std::stringstream text;
        // Takes in the whole text, so a surplus line is noticed too. A file that could not be
        // opened gives an empty text and fails the comparison.
        text << in.rdbuf();
        EXPECT_EQ(text.str(), expected) << file;
    }
}

TEST_F(MappingChain, GradientFileThatCannotBeCreatedEndsTheRun)
{
    // The prefix points into a directory that does not exist, so the file cannot be opened.
    s.outputPrefix = "missing-directory/case";
    singleValues({1.2, 0.8, 2.5, 1.7});
    pcaChain(2);
    s.outputPca = true;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            std::vector<double> out(2);
            reduction.gradientToVariables({1, 2, 3, 4}, out.data());
        },
        testing::ExitedWithCode(1),
        literal("\nError: file missing-directory/case.opt.PCA_grad.dat could not be created!\n\n"));
}

TEST_F(MappingChain, ControlValuesAreMappedOnlyWhileAMappingIsActive)
{
    setControls({{1.0, 2.0}, {3.0}});
    // The chain is filled in but not active, so the request for mapped values has no effect. The
    // old 99 is replaced, and the two records are joined in order.
    reduction.mappingChain = {kLog};
    std::vector<double> values{99.0};
    problem->getControlValues(values, true);
    EXPECT_EQ(values, (std::vector<double>{1.0, 2.0, 3.0}));

    // Variables written through the chain once it is in force; before
    // that (OPTLOAD values while the controls are made) copied as they are.
    reduction.mappingActive = true;
    reduction.mappingChain.clear();
    problem->setControlsFromVariables({4.0, 5.0, 6.0});
    EXPECT_EQ(controlValues(), (std::vector<double>{4.0, 5.0, 6.0}));
    reduction.mappingChain = {kLog};
    // With the chain in place the same call applies the exponential: 0 becomes 1 and ln 8 becomes
    // 8.
    problem->setControlsFromVariables({0.0, std::log(2.0), std::log(8.0)});
    expectSameValues(controlValues(), {1.0, 2.0, 8.0});
}

TEST_F(MappingChain, UnknownStageCodesEndTheRunInEveryDirection)
{
    singleValues({1.0, 2.0});
    reduction.mappingActive = true;
    // The codes in the gradient cases run from 0 to 5, so 6 names no stage. The valid logarithm in
    // front of it shows that a known stage does not make up for an unknown one.
    reduction.mappingChain = {kLog, 6};
    const std::string message = literal("Error: no existing type of mapping is defined.\n");
    const std::vector<std::function<void()>> directions{
        [&] {
            std::vector<double> v{1.0, 2.0};
            reduction.controlsToVariables(v);
        },
        [&] {
            const double x[2] = {0.0, 0.0};
            reduction.variablesToControls(x);
        },
        [&] {
            double out[2];
            reduction.gradientToVariables({1.0, 1.0}, out);
        },
    };
    // Each direction gets its own child process, so the exit of one does not hide the others.
    for (const auto& direction : directions)
        EXPECT_EXIT(
            {
                stdoutToStderr();
                direction();
            },
            testing::ExitedWithCode(255), message);
}

TEST(LogScaleParameterization, ForwardBackwardAndUnknownMethods)
{
    // Starts longer than the first input to show that the output takes the length of the input: 3
    // values become 2, then 1, then 0.
    std::vector<double> out{7.0, 7.0, 7.0};
    applyLogScaleParameterization("forward", {1.0, std::exp(2.0)}, out);
    EXPECT_EQ(out, (std::vector<double>{0.0, 2.0}));
    applyLogScaleParameterization("backward", {0.0}, out);
    EXPECT_EQ(out, (std::vector<double>{1.0}));
    // The method is looked at per value: an empty input never fails.
    applyLogScaleParameterization("sideways", {}, out);
    EXPECT_TRUE(out.empty());
    // One value is enough for the method name to be looked at. The exit code is 1 here, not the
    // 255 of an unknown stage.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            applyLogScaleParameterization("sideways", {1.0}, out);
        },
        testing::ExitedWithCode(1),
        literal("Error: unknown method sideways for function applyLogScaleParameterization is chosen!\n\n"));
}

} // namespace
