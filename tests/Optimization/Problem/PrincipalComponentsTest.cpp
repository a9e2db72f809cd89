// Principal component analyses: control samples along known orthogonal
// directions give those deviations, P·B = I_k and the projector U_k U_kᵀ;
// the truncation rule; the data PCA whitens the weighted samples, skips
// groups without data and refuses counts that do not add up.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Optimization/Problem/DenseMatrix.h"
#include "OutputCapture.h"
#include "ProblemTestSupport.h"

namespace {

using namespace problem_test;
using trux_test::literal;
using trux_test::stdoutToStderr;

// Three controls and four samples keep the sample matrix small enough to check by hand. Removing
// the mean from four samples leaves a rank of at most 3, so it is the number of directions written
// that limits the components.
constexpr int kControls = 3;
constexpr int kSamples = 4;

// All digits of v.
std::string number(double v)
{
    // Seventeen significant digits are enough for a double to survive the trip through text
    // unchanged.
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

// (A B)(i, j) for column-major A (m x k) and B (k x n).
double product(const std::vector<double>& A, const std::vector<double>& B, int m, int k, int i, int j)
{
    double sum = 0.0;
    for (int l = 0; l < k; ++l) sum += A[i + l * m] * B[l + j * k];
    return sum;
}

class PrincipalComponents : public HandBuiltProblemTest {
protected:
    // The cells, permCells and controls all count three and must stay in step with kControls. The
    // sample files are found by root and number, so the root and count set here have to match what
    // writeSamples writes.
    void SetUp() override
    {
        HandBuiltProblemTest::SetUp();
        d.grid.cellIndex = {0, 1, 2};
        d.originalCellIndex = {0, 1, 2};
        problem->permCells = {0, 1, 2};
        setControls({{1.0}, {1.0}, {1.0}});
        s.propertyControlKind = kControlPERM;
        reduction.pcaActive = true;
        reduction.pcaSampleRoot = "pcaTestSample";
        reduction.pcaSampleCount = kSamples;
    }
    // Log samples mean + Σ_d c_d(j) dirs[d], with sample patterns c_d
    // orthogonal to each other and to ones.
    void writeSamples(const std::vector<std::vector<double>>& dirs, const std::vector<double>& scales)
    {
        // Each row sums to zero, so the sample mean stays exactly `mean`, and its squares sum to
        // 4, which fixes the deviation per amplitude. There are three rows, so dirs may hold at
        // most three directions.
        const double pattern[3][kSamples] = {{1, 1, -1, -1}, {1, -1, 1, -1}, {1, -1, -1, 1}};
        for (int j = 0; j < kSamples; ++j) {
            std::string text;
            for (int i = 0; i < kControls; ++i) {
                double v = mean[i];
                for (std::size_t q = 0; q < dirs.size(); ++q) v += scales[q] * pattern[q][j] * dirs[q][i];
                text += number(v) + "\n";
            }
            // File numbers start at 1, while the sample index j starts at 0.
            trux_test::writeFile(reduction.pcaSampleRoot + std::to_string(j + 1) + ".dat", text);
        }
    }
    std::string buildPca()
    {
        ::testing::internal::CaptureStdout();
        reduction.buildPca();
        return ::testing::internal::GetCapturedStdout();
    }
    // These are means of logarithms, not of the control values themselves.
    const double mean[kControls] = {0.5, -1.0, 2.0};
};

TEST_F(PrincipalComponents, KnownOrthogonalDirectionsGiveTheirDeviationsAndProjectionInvertsBasis)
{
    const double r2 = std::sqrt(2.0);
    const double r3 = std::sqrt(3.0);
    // Both vectors have length 1 and their product is 1/√6 - 1/√6 = 0, so they are the principal
    // directions themselves and no mixing occurs.
    const std::vector<double> u1{1 / r2, 1 / r2, 0};
    const std::vector<double> u2{1 / r3, -1 / r3, 1 / r3};
    // Amplitudes a: the sample deviation along the direction is
    // sqrt(4 a² / (D - 1)) = 2a / √3.
    writeSamples({u1, u2}, {3.0, 1.5});
    const std::string out = buildPca();
    // With amplitudes 3 and 1.5 the deviations are about 3.464 and 1.732. Being distinct, they fix
    // the order of the components, largest first.
    const double sd1 = 2 * 3.0 / r3;
    const double sd2 = 2 * 1.5 / r3;

    // Later loops index the matrices with a width of 2, so a wrong dimension must stop the test
    // here.
    ASSERT_EQ(reduction.pcaDimension, 2);
    EXPECT_DOUBLE_EQ(reduction.pcaVarianceFraction, 1.0);
    EXPECT_TRUE(reduction.pcaActive);
    EXPECT_EQ(reduction.numberOfVariables(), 2);
    EXPECT_EQ(reduction.variableNames, (std::vector<std::string>{"pcaPERM:0", "pcaPERM:1"}));
    for (int i = 0; i < kControls; ++i) EXPECT_NEAR(reduction.pcaMean[i], mean[i], 1e-6);
    // Column norms of B are the deviations; B Bᵀ = Σ sd² u uᵀ (sign-free).
    for (int j = 0; j < 2; ++j) {
        double norm = 0.0;
        for (int i = 0; i < kControls; ++i) norm += std::pow(reduction.pcaBasis[i + j * kControls], 2);
        EXPECT_NEAR(std::sqrt(norm), j == 0 ? sd1 : sd2, 1e-5);
    }
    for (int i = 0; i < kControls; ++i)
        for (int j = 0; j < kControls; ++j) {
            // A singular vector may come out with either sign. The product B Bᵀ cancels that
            // choice, whereas comparing the columns directly would not.
            double bbt = 0.0;
            for (int l = 0; l < 2; ++l)
                bbt += reduction.pcaBasis[i + l * kControls] * reduction.pcaBasis[j + l * kControls];
            EXPECT_NEAR(bbt, sd1 * sd1 * u1[i] * u1[j] + sd2 * sd2 * u2[i] * u2[j], 1e-5);
        }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < kControls; ++j)
            EXPECT_EQ(reduction.pcaBasisTransposed[i + j * 2], reduction.pcaBasis[j + i * kControls]);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(product(reduction.pcaProjection, reduction.pcaBasis, 2, kControls, i, j), i == j, 1e-12);
    EXPECT_NE(out.find("PCA constructed: dimensions reduced to 2 components, preserving 100% of total variance!"),
              std::string::npos)
        << out;
}

TEST_F(PrincipalComponents, FullSpaceModeBuildsTheProjectorOntoTheRetainedSpan)
{
    const std::vector<double> u1{0.6, 0.8, 0.0};
    const std::vector<double> u2{0.0, 0.0, 1.0};
    writeSamples({u1, u2}, {2.0, 1.0});
    // In this mode the variables stay as many as the controls, and the reduced mapping is switched
    // off; the retained components enter only through a 3 x 3 projector.
    reduction.pcaFullSpace = true;
    buildPca();
    EXPECT_FALSE(reduction.pcaActive);
    EXPECT_EQ(reduction.numberOfVariables(), kControls);
    EXPECT_EQ(reduction.variableNames[0], "FpcaC0");
    // The amplitudes 2 and 1 do not appear in the expected matrix, since a projector depends on
    // the span alone. Entry (0, 1), for example, is 0.6 * 0.8 = 0.48.
    for (int i = 0; i < kControls; ++i)
        for (int j = 0; j < kControls; ++j)
            EXPECT_NEAR(reduction.pcaFullProjection[i + j * kControls], u1[i] * u1[j] + u2[i] * u2[j], 1e-9);
}

TEST_F(PrincipalComponents, TruncationKeepsTheComponentsThatReachTheFraction)
{
    // Singular values 3, 2, 1 along the axes: squares 9, 4, 1 of 14.
    const double r3 = std::sqrt(3.0);
    // A deviation is 2a/√3, so these amplitudes give exactly 3, 2 and 1.
    writeSamples({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1.5 * r3, r3, 0.5 * r3});
    reduction.pcaVarianceFraction = 0.9;
    const std::string out = buildPca();
    // One component reaches 9/14, about 0.643, which is short of 0.9; two reach 13/14, about
    // 0.929. The requested fraction is then overwritten by the one reached, while the report below
    // still shows the 0.9 asked for.
    EXPECT_EQ(reduction.pcaDimension, 2);
    EXPECT_NEAR(reduction.pcaVarianceFraction, 13.0 / 14.0, 1e-12);
    EXPECT_NE(out.find("preserving 92.8571% of total variance!"), std::string::npos) << out;
    EXPECT_NE(out.find("Fraction of variance accounted for PCA:  0.9\n"), std::string::npos) << out;

    // The rule itself, on exact values: a count above the rows is min(D, m).
    const std::vector<double> s{3.0, 2.0, 1.0};
    struct Case {
        int count;
        double fraction;
        int k;
        double reached;
    };
    // A count of -1 leaves the choice to the fraction. A given count wins over it: the third case
    // keeps one component although 9/14 lies below 0.9.
    for (const Case& c : {Case{-1, 0.9, 2, 13.0 / 14}, Case{7, 1.0, 3, 1.0}, Case{1, 0.9, 1, 9.0 / 14},
                          Case{-1, 0.5, 1, 9.0 / 14}}) {
        // The count and fraction are both inputs and results of the call, so each case works on
        // copies.
        int count = c.count;
        double fraction = c.fraction;
        truncateSingularValues(s, 3, 5, "PCA", count, fraction);
        EXPECT_EQ(count, c.k) << c.count << " " << c.fraction;
        EXPECT_DOUBLE_EQ(fraction, c.reached) << c.count << " " << c.fraction;
    }
}

TEST_F(PrincipalComponents, SetupWithoutOptimisationProjectsTheControlsOnceAndASecondPassKeepsThem)
{
    const double r2 = std::sqrt(2.0);
    writeSamples({{1 / r2, 1 / r2, 0}}, {2.0});
    // The logs less the mean are about -0.5, 2.386 and -2.693. Projection replaces the first two
    // by their average 0.943 and the third by 0, so the controls become about 4.23, 0.945 and
    // 7.39.
    setControls({{1.0}, {4.0}, {0.5}});
    reduction.mappingActive = true;
    s.maxIterations = 0;
    ::testing::internal::CaptureStdout();
    reduction.setup();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Warning: Log-scale parameterization is activated as PCA is chosen!\n"), std::string::npos);
    EXPECT_EQ(reduction.mappingChain, (std::vector<int>{0, 1}));
    // ln u - mean lies on the one direction (1, 1, 0)/√2.
    const std::vector<double> u = controlValues();
    // On the direction (1, 1, 0) the first two offsets are equal, so their difference must vanish
    // whatever the amplitude is.
    const double along = (std::log(u[0]) - mean[0]) - (std::log(u[1]) - mean[1]);
    EXPECT_NEAR(along, 0.0, 1e-12);
    EXPECT_NEAR(std::log(u[2]), mean[2], 1e-12);
    std::vector<double> v = u;
    // The vector is converted in place from controls to variables, then written back to the
    // problem. Values already in the span must come through unchanged, which is what makes a
    // second pass harmless.
    reduction.controlsToVariables(v);
    reduction.variablesToControls(v.data());
    const std::vector<double> again = controlValues();
    for (int i = 0; i < kControls; ++i) EXPECT_NEAR(again[i], u[i], 1e-12 * u[i]);
}

TEST_F(PrincipalComponents, BadCountsFractionsAndSingleSamplesEndTheRun)
{
    const std::vector<double> s{3.0, 2.0};
    // The parameters are taken by value, which gives the call variables of its own to write its
    // results to.
    auto rule = [&](int count, double fraction) {
        stdoutToStderr();
        truncateSingularValues(s, 2, 4, "PCA", count, fraction);
    };
    // Zero is refused as a count, whereas -1 means that none was given.
    EXPECT_EXIT(rule(0, 1.0), testing::ExitedWithCode(255), literal("Error: number of singular values 0 is incorrect!"));
    EXPECT_EXIT(rule(-1, 1.5), testing::ExitedWithCode(255),
                literal("Error: fraction 1.5 of variance accounted for performing PCA is incorrect!"));
    // The deviations divide by the number of samples less one, which would be 0 here.
    reduction.pcaSampleCount = 1;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            reduction.buildPca();
        },
        testing::ExitedWithCode(255), literal("Error: PCAPARAM needs at least two samples, 1 given!"));
}

// Data PCA over one schedule step, K = 2 well data kinds.
class DataPca : public PrincipalComponents {
protected:
    // The two data kinds and the single schedule step give two data per well, so a test with two
    // wells needs four rows.
    void SetUp() override
    {
        PrincipalComponents::SetUp();
        s.wellDataCount = 2;
        s.outputPrefix = "dataPcaTest";
        problem->scheduleStepCount = 1;
        reduction.dataPcaActive = true;
        reduction.dataPcaSampleRoot = "dataPcaTestSample";
        reduction.dataPcaSampleCount = 3;
    }
    // Sample j holds rows[i][j] for datum i.
    void writeData(const std::vector<std::vector<double>>& rows)
    {
        // The data count follows the rows written, so a test can make it disagree with
        // dataSetSizes by passing more rows.
        reduction.dataCount = static_cast<int>(rows.size());
        for (int j = 0; j < 3; ++j) {
            std::string text;
            for (const auto& row : rows) text += std::to_string(row[j]) + " ";
            trux_test::writeFile(reduction.dataPcaSampleRoot + std::to_string(j + 1) + ".dat", text);
        }
    }
    std::string run()
    {
        ::testing::internal::CaptureStdout();
        reduction.pcaOnData();
        return ::testing::internal::GetCapturedStdout();
    }
    // Rows are data and columns are samples. The whole numbers lose nothing in the six decimals
    // that std::to_string writes.
    const std::vector<std::vector<double>> rows{{1, 2, 4}, {0, 3, 1}, {5, 5, 2}, {2, 0, 1}};
};

TEST_F(DataPca, GroupsAreWeightedAndTheProjectionWhitensTheSamples)
{
    // Injector then producer: data 0, 1 in groups 0, 1; data 2, 3 in 2, 3.
    problem->wellTypes = {1, -1};
    reduction.dataSetSizes = {4};
    writeData(rows);
    const std::string out = run();
    // Data run well by well with the kinds inside each well. Injectors fill groups 0 and 1 and
    // producers groups 2 and 3, so here each group holds a single datum.
    ASSERT_EQ(reduction.dataSets, (std::vector<std::vector<int>>{{0}, {1}, {2}, {3}}));
    // A one-datum group's singular value is its centred row's norm / √2.
    std::vector<std::vector<double>> centred(4, std::vector<double>(3));
    for (int i = 0; i < 4; ++i) {
        const double m = (rows[i][0] + rows[i][1] + rows[i][2]) / 3;
        double norm = 0.0;
        for (int j = 0; j < 3; ++j) {
            // The divisor is √(D - 1) for three samples. Row 2 holds 5, 5, 2 with mean 4, so its
            // squares sum to (1 + 1 + 4) / 2 = 3 and the weight is 1/√3, about 0.577.
            centred[i][j] = (rows[i][j] - m) / std::sqrt(2.0);
            norm += centred[i][j] * centred[i][j];
        }
        EXPECT_NEAR(reduction.dataPcaMean[i], m, 1e-6);
        EXPECT_NEAR(reduction.dataWeights[i], 1 / std::sqrt(norm), 1e-6);
    }
    // Rank 2 (three centred samples): k = 2, and P Xc has orthonormal rows.
    ASSERT_EQ(reduction.dataPcaDimension, 2);
    // All min(4, 3) = 3 singular values are kept, although the last belongs to no retained
    // component.
    EXPECT_EQ(reduction.dataPcaSingularValues.size(), 3u);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            double dot = 0.0;
            for (int j = 0; j < 3; ++j) {
                double pa = 0.0;
                double pb = 0.0;
                for (int i = 0; i < 4; ++i) {
                    // The centred samples carry no weights here, so the projection itself has to
                    // do all the scaling that makes the rows orthonormal.
                    pa += reduction.dataPcaProjection[a + i * 2] * centred[i][j];
                    pb += reduction.dataPcaProjection[b + i * 2] * centred[i][j];
                }
                dot += pa * pb;
            }
            EXPECT_NEAR(dot, a == b, 1e-5);
        }
    EXPECT_EQ(reduction.dataValues, std::vector<double>(4, 0.0));
    std::ifstream file("dataPcaTest.svd.dat");
    std::string line;
    int lines = 0;
    while (std::getline(file, line)) ++lines;
    // The file has as many lines as there are singular values, not as many as retained components.
    EXPECT_EQ(lines, 3);
    EXPECT_NE(out.find("dataset #3: "), std::string::npos) << out;
}

TEST_F(DataPca, GroupsWithoutDataAreSkipped)
{
    // Two injectors: the producer groups 2 and 3 stay empty.
    problem->wellTypes = {1, 1};
    reduction.dataSetSizes = {4};
    writeData(rows);
    const std::string out = run();
    // Each kind collects its datum from both wells. The empty groups keep their places, so a group
    // number means the same kind and well type whichever wells exist.
    EXPECT_EQ(reduction.dataSets, (std::vector<std::vector<int>>{{0, 2}, {1, 3}, {}, {}}));
    EXPECT_EQ(out.find("dataset #2"), std::string::npos) << out;
    EXPECT_EQ(reduction.dataPcaDimension, 2);
}

TEST_F(DataPca, CountsThatDoNotAddUpAndSingleSamplesEndTheRun)
{
    problem->wellTypes = {1, -1};
    auto death = [&](const std::string& message) {
        EXPECT_EXIT(
            {
                stdoutToStderr();
                reduction.pcaOnData();
            },
            testing::ExitedWithCode(255), literal(message));
    };
    // Six rows are written against a stated size of 4, so the first comparison fails.
    reduction.dataSetSizes = {4};
    writeData({{1, 2, 4}, {0, 3, 1}, {5, 5, 2}, {2, 0, 1}, {1, 1, 2}, {3, 1, 1}});
    death("Error: PCADATA data count 6 differs from the 4 well data and 0 saturations of the history!");
    // Now the stated size agrees with the six rows, but two wells with two kinds over one step
    // supply only four data, and the later check fails instead.
    reduction.dataSetSizes = {6};
    death("Error: mismatch in size of dynamic DATA!");
    reduction.dataSetSizes = {4};
    // Six rows are still in force against a size of 4, so the expected message also shows that the
    // number of samples is tested before the data counts.
    reduction.dataPcaSampleCount = 1;
    death("Error: PCADATA needs at least two samples, 1 given!");
}

} // namespace
