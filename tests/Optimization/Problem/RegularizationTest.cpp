// The regularisation record: its sheets of terms.

#include "tests/Optimization/Keywords/OptimizationTestSupport.h"
#include "Optimization/Problem/Regularization.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace opt_test;
using ::testing::ExitedWithCode;

// Compares the printed sheets of regularisation terms with their exact text, then follows the
// weight continuation through its rises and falls. The sheet test fills the shared record by hand
// and captures what reportDamping and report print; the layout depends on the type of term and,
// for MULTI_MODAL, on the flags of the control space reduction. The continuation test uses a
// record of its own and needs no input.
TEST_F(OptimizationInput, RegularizationSheets)
{
    reg.dampingBound = 2.5;
    reg.dampingFrequency = 3;
    reg.entryTypes = {Regularization::kCmEnsemble, Regularization::kCmReady};
    reg.entryWeights = {0.5, 1};
    reg.entryFiles = {"ens", "cm.dat"};
    reg.entrySampleCounts = {10, 1};
    // The first entry shows -1 as "all" and the fraction 0.9 as 90%. The second carries a count of
    // 4 as well, but the sheet of a ready matrix prints only its weight and file.
    reg.entrySingularValueCounts = {-1, 4};
    reg.entryVarianceFractions = {0.9, 1.0};
    ::testing::internal::CaptureStdout();
    reg.reportDamping();
    reg.report(0);
    reg.report(1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Damping bound parameter (alpha_1):          2.5\n"
              "Damping numerator parameter (alpha_2):      5\n"
              "Max number of simulations:                  200\n"
              "Frequency of damping factor recalculations: 3\n\n"
              "\nPerforming regularization ...\n" + kDashes +
              "Type of regularization in use:   CM_ENSEMBLE\n"
              "Weight of regularization:        0.5\n"
              "File path to build C_M:          ens\n"
              "Number of samples to build C_M:  10\n"
              "Number of SV to build C_M^-1:    all\n"
              "Percent of variance accounted:   90%\n"
              "\nPerforming regularization ...\n" + kDashes +
              "Type of regularization in use:   CM_READY\n"
              "Weight of regularization:        1\n"
              "File path to read C_M:           cm.dat\n");

    reg.entryTypes = {Regularization::kMultiModal};
    reg.entryWeights = {2};
    reg.modeCount = 2;
    reg.modeMeans = {1, 3};
    reg.modeDeviations = {0.5, 0.25};
    // Both MULTI_MODAL sheets share this text up to the space they work in; only the ending
    // changes with multiModalUpdate.
    const std::string head = "\nPerforming regularization ...\n" + kDashes +
                             "Type of regularization in use:   MULTI_MODAL\n"
                             "Weight of regularization:        2\n"
                             "Number of modes:                 2\n"
                             "Distributions(s):                (1, 0.5)   (3, 0.25)   "
                             "\nSpace to perform:                ";
    ::testing::internal::CaptureStdout();
    reg.report(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), head + "Full Space\n\n");
    ControlSpaceReduction::instance().multiModalUpdate = true;
    ControlSpaceReduction::instance().multiModalInitialStep = 0.5;
    ::testing::internal::CaptureStdout();
    reg.report(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              head + "PCA\nPCA update tolerance:            0.001\nInitial Newton step:             0.5\n\n");
}

// The steepest-descent weight continuation: 0.01, then up by 10^0.3 to at
// most 10, back down to at least 0.01, and up again.
TEST(WeightContinuation, RisesByTenToThePointThreeAndTurnsAtTheEnds)
{
    Regularization r;
    std::vector<double> weights;
    // From 0.01 to 10 are three decades, or ten steps of 10^0.3, so 45 calls cover about four legs
    // and the turns between them.
    for (int k = 0; k < 45; ++k) {
        weights.push_back(r.advanceWeightContinuation());
        EXPECT_EQ(r.multiModalWeight, weights.back());
    }
    EXPECT_EQ(weights[0], 0.01);
    EXPECT_NEAR(weights[1], 0.01995, 1e-5);
    EXPECT_NEAR(weights[2], 0.0398, 1e-4);
    int turns = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        // Repeated multiplication leaves rounding errors, so the ends are allowed a relative
        // 1e-12.
        EXPECT_GE(weights[k], 0.01 * (1.0 - 1e-12)) << k;
        EXPECT_LE(weights[k], 10.0 * (1.0 + 1e-12)) << k;
        // The product of two successive differences is negative exactly where the weight changes
        // direction.
        if (k >= 2 && (weights[k] - weights[k - 1]) * (weights[k - 1] - weights[k - 2]) < 0.0) ++turns;
        if (k >= 1) {
            // Every step has the full factor 10^0.3, up or down, also at the turns: the weight is
            // not clipped to an end value.
            EXPECT_NEAR(std::fabs(std::log10(weights[k] / weights[k - 1])), 0.3, 1e-9) << k;
        }
    }
    EXPECT_GE(turns, 3) << "up to 10, down to 0.01, up again, down again";
}

}  // namespace
