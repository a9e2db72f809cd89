// The MULTI_MODAL correction of the PCA: its report when the first step
// converges, one step against the formulas, and its end when the norm never
// falls below the tolerance or is not a number.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "ProblemTestSupport.h"

namespace {

using namespace problem_test;

const std::vector<double> kBasis{0.5, 0.5, 0.5, 0.5, 0.5, -0.5, 0.5, -0.5};
const std::vector<double> kMean{0.1, -0.2, 0.3, 0.05};

int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class PcaMultiModal : public HandBuiltProblemTest {
protected:
    void SetUp() override
    {
        HandBuiltProblemTest::SetUp();
        reduction.mappingActive = true;
        reduction.pcaActive = true;
        reduction.pcaDimension = 2;
        reduction.pcaBasis = kBasis;
        reduction.pcaMean = kMean;
        reduction.pcaProjection = {0.5, 0.5, 0.5, -0.5, 0.5, 0.5, 0.5, -0.5};  // Bᵀ
        reduction.pcaBasisTransposed = reduction.pcaProjection;
        reduction.mappingChain = {ControlSpaceReduction::kStageLog, ControlSpaceReduction::kStagePca};
        reduction.multiModalUpdate = true;
        setControls({{1.2}, {0.8}, {2.5}, {1.7}});
        reg.modeCount = 2;
        reg.modeMeans = {-0.5, 1.0};
        reg.modeDeviations = {0.4, 0.7};
        reg.multiModalWeight = 0.8;
    }
    std::string correct()
    {
        return trux_test::captureStdout(0, [&] { reduction.pcaMultiModal(); });
    }
    Regularization& reg = Regularization::instance();
};

TEST_F(PcaMultiModal, FirstStepBelowTheToleranceReportsTwiceAndTriesNoSmallerStep)
{
    // Without weight the factors are 1 and the controls' logs lie in the
    // span of the basis: the reconstruction is exact at the first step.
    reg.multiModalWeight = 0.0;
    std::vector<double> u(4);
    for (std::size_t i = 0; i < 4; ++i) u[i] = std::exp(0.3 * kBasis[i] - 0.2 * kBasis[i + 4] + kMean[i]);
    setControls({{u[0]}, {u[1]}, {u[2]}, {u[3]}});
    std::vector<double> gradient(2);
    const std::string out = trux_test::captureStdout(
        0, [&] { reduction.gradientToVariables({1.0, 1.0, 1.0, 1.0}, gradient.data()); });
    EXPECT_EQ(occurrences(out, "PCA corrected by MULTI_MODAL: norm = "), 2) << out;
    EXPECT_EQ(occurrences(out, " (in 1 steps)\n"), 2) << out;
    EXPECT_EQ(occurrences(out, " chk_norm = "), 0) << out;
    EXPECT_EQ(reduction.pcaBasisUncorrected, kBasis);
    EXPECT_EQ(reduction.pcaMeanUncorrected, kMean);
}

TEST_F(PcaMultiModal, OneStepScalesTheBasisAndMovesTheMeanTowardsTheModes)
{
    reduction.multiModalTolerance = 1e10;  // one outer step
    reduction.multiModalInitialStep = 0.9;
    const std::vector<double> u = controlValues();
    correct();

    const double gamma = 0.8;
    for (std::size_t i = 0; i < 4; ++i) {
        const double m = std::log(u[i]);
        double f = 0.0;
        double e = 0.0;
        for (std::size_t k = 0; k < 2; ++k) {
            const double s = reg.modeDeviations[k];
            const double d = m - reg.modeMeans[k];
            const double phi = std::exp(-d * d / (2 * s * s));
            f += phi * d / (std::pow(s, 3) * std::sqrt(2 * M_PI));
            e += phi * (s * s - d * d) / (std::pow(s, 5) * std::sqrt(2 * M_PI));
        }
        const double D = 0.9 / (0.5 * gamma * e + 1.0);
        for (std::size_t j = 0; j < 2; ++j)
            EXPECT_NEAR(reduction.pcaBasis[i + 4 * j], D * kBasis[i + 4 * j], 1e-14) << i << "," << j;
        EXPECT_NEAR(reduction.pcaMean[i], m + D * (kMean[i] - m - 0.5 * gamma * f), 1e-14) << i;
    }
    // Bᵀ and P = (BᵀB)⁻¹ Bᵀ of the corrected basis: P B = I.
    const std::vector<double>& B = reduction.pcaBasis;
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(reduction.pcaBasisTransposed[j + 2 * i], B[i + 4 * j]);
    for (std::size_t a = 0; a < 2; ++a)
        for (std::size_t b = 0; b < 2; ++b) {
            double pb = 0.0;
            for (std::size_t i = 0; i < 4; ++i) pb += reduction.pcaProjection[a + 2 * i] * B[i + 4 * b];
            EXPECT_NEAR(pb, a == b ? 1.0 : 0.0, 1e-13) << a << "," << b;
        }
    // The controls themselves stay.
    EXPECT_EQ(controlValues(), u);
}

TEST_F(PcaMultiModal, NormThatNeverFallsBelowTheToleranceStopsAtTheBound)
{
    // Without weight the factors are 1: every outer step repeats the same
    // reconstruction, and a negative tolerance is never reached.
    reg.multiModalWeight = 0.0;
    reduction.multiModalTolerance = -1.0;
    const std::string out = correct();
    const int bound = ControlSpaceReduction::kMultiModalMaxIterations;
    EXPECT_EQ(occurrences(out, "Warning: MULTI_MODAL correction of the PCA stopped after " + std::to_string(bound) +
                                   " steps: norm = "),
              1)
        << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_EQ(occurrences(out, "(in " + std::to_string(bound) + " steps)\n"), 2);
    EXPECT_EQ(occurrences(out, "(in " + std::to_string(bound + 1) + " steps)"), 0);
    EXPECT_EQ(reduction.pcaBasis, kBasis);
    for (std::size_t e = 0; e < 8; ++e) EXPECT_NEAR(reduction.pcaProjection[e], reduction.pcaBasisTransposed[e], 1e-15);
}

TEST_F(PcaMultiModal, NormThatIsNotANumberEndsTheCorrectionAndKeepsTheBasisBefore)
{
    // A mode of deviation 0 gives 0/0 in the mixture terms.
    reg.modeDeviations = {0.0, 0.7};
    const std::string out = correct();
    // The sign a NaN prints with is the processor's.
    const std::string head = "Warning: MULTI_MODAL correction of the PCA stopped at step 1: norm = ";
    const std::string tail = "nan; the basis and mean of the step before are kept!\n";
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    ASSERT_GE(out.size(), head.size() + tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_LE(out.size(), head.size() + tail.size() + 1) << out;
    EXPECT_EQ(reduction.pcaBasis, kBasis);
    EXPECT_EQ(reduction.pcaMean, kMean);
    for (std::size_t e = 0; e < 8; ++e) EXPECT_NEAR(reduction.pcaProjection[e], reduction.pcaBasisTransposed[e], 1e-15);
}

} // namespace
