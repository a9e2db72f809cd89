// The run-mode examples of examples/ run to their end through the built
// program, each checked on the one figure its header promises: the NPV
// rises (IPOPT, SNOPT), the directional gradient check agrees, the misfit
// of the history match falls, the samples differ as their realisations
// do, and a history made with a noise template is the same at every run.
// Each example runs in a copy of its folder; the optimisation examples
// take about a minute each.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"

namespace {

namespace fs = std::filesystem;

class ExampleRun : public trux_test::TempDirTest {
protected:
    // Copies examples/<folder> into the scratch directory.
    static void copyExample(const std::string& folder)
    {
        fs::copy(fs::path(TRUX_SOURCE_DIR) / "examples" / folder, folder, fs::copy_options::recursive);
    }
    // Runs trux on `input` inside the copy of `folder`, on two threads.
    // OpenBLAS (the dense kernels of SuperLU in the adjoint) keeps to one
    // thread, as its idle threads would otherwise spin against trux's.
    static trux_test::ProgramOutcome run(const std::string& folder, const std::string& input)
    {
        return trux_test::runCommand("cd '" + folder + "' && OPENBLAS_NUM_THREADS=1 '" + TRUX_BINARY + "' " + input +
                                     " 2 2>&1");
    }
    // The third column (objective) of every line of an ".obj_hist.dat" file.
    static std::vector<double> objectiveHistory(const std::string& file)
    {
        std::vector<double> values;
        std::istringstream in(trux_test::readFile(file));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            int gradients = 0, simulation = 0;
            double value = 0.0;
            if (fields >> gradients >> simulation >> value) values.push_back(value);
        }
        return values;
    }

    // Runs the NPV example `input` of examples/optimisation to its end and
    // expects the last NPV of the optimiser's objective history more than
    // 1 % above the first.
    void expectNpvRises(const std::string& input, const std::string& optimizer)
    {
        const trux_test::ProgramOutcome r = run("optimisation", input);
        ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        const std::vector<double> npv =
            objectiveHistory("optimisation/NPV_FNPV_with_" + optimizer + "_DISCRETE.obj_hist.dat");
        ASSERT_GE(npv.size(), 2u);
        EXPECT_GT(npv.back(), 1.01 * npv.front());
    }
};

// The NPV examples of examples/optimisation: each optimiser raises the NPV
// of the deck's controls by more than 1 %.
TEST_F(ExampleRun, NpvOptimisationsOfTheSmallWaterFloodRaiseTheNpv)
{
    copyExample("optimisation");
    for (const std::string optimizer : {"IPOPT", "SNOPT"}) {
        SCOPED_TRACE(optimizer);
        expectNpvRises("OPT_NPV_" + optimizer + ".txt", optimizer);
    }
}

TEST_F(ExampleRun, SteepestDescentRaisesTheNpvOfTheSmallWaterFlood)
{
    // The line search brackets beyond the BHP bounds: its trial points must
    // be kept within them, or a simulation of negative pressures ends the run.
    copyExample("optimisation");
    expectNpvRises("OPT_NPV_STEEPEST.txt", "STEEPEST_DESCENT");
}

// The directional check: the change of the NPV predicted by the adjoint
// gradient agrees with the simulated change within 1e-3.
TEST_F(ExampleRun, TheGradientCheckOfTheAdjointPasses)
{
    copyExample("optimisation");
    const trux_test::ProgramOutcome r = run("optimisation", "OPT_GRADIENT_CHECK.txt");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("CONSISTENCY TEST FAILED"), std::string::npos) << r.output;
    const std::string header = "relative error                    ratio\n";
    const std::size_t at = r.output.find(header);
    ASSERT_NE(at, std::string::npos) << r.output;
    std::istringstream row(r.output.substr(at + header.size()));
    double change = 0.0, predicted = 0.0, error = 1.0, ratio = 0.0;
    ASSERT_TRUE(row >> change >> predicted >> error >> ratio) << r.output;
    EXPECT_NE(change, 0.0);
    EXPECT_LT(error, 1e-3);
    EXPECT_NEAR(ratio, 1.0, 1e-3);
}

// The history match of examples/history_matching: the misfit falls to
// below a tenth of where it starts; the history it matches is the one
// OPT_HISTORY.txt makes.
TEST_F(ExampleRun, TheHistoryMatchLowersTheMisfit)
{
    copyExample("optimisation");
    copyExample("history_matching");
    const std::string committed = trux_test::readFile("history_matching/HISTORY.TXT");
    const trux_test::ProgramOutcome history = run("history_matching", "OPT_HISTORY.txt");
    ASSERT_EQ(history.exitCode, 0) << history.output;
    EXPECT_EQ(trux_test::readFile("history_matching/HISTORY.TXT"), committed);

    const trux_test::ProgramOutcome r = run("history_matching", "OPT_MATCH.txt");
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(r.output.find("does not have a corresponding entry in the history"), std::string::npos);
    const std::vector<double> misfit =
        objectiveHistory("history_matching/MATCH_FLSM_with_IPOPT_DISCRETE.obj_hist.dat");
    ASSERT_GE(misfit.size(), 2u);
    EXPECT_GT(misfit.front(), 0.0);
    EXPECT_LT(misfit.back(), 0.1 * misfit.front());
}

// Sample making: three samples of 60 numbers (3 sections x 5 wells x 4
// data); layer 5 at 0.5, 1 and 2 times its permeability needs less and
// less injection pressure, and the middle one is the unchanged reservoir.
TEST_F(ExampleRun, SamplesFollowTheirRealisations)
{
    copyExample("optimisation");
    copyExample("history_matching");
    const trux_test::ProgramOutcome r = run("history_matching", "OPT_SAMPLES.txt");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::vector<double>> samples;
    for (int i = 1; i <= 3; ++i) {
        std::istringstream in(trux_test::readFile("history_matching/SAMPLE_" + std::to_string(i) + ".dat"));
        samples.emplace_back();
        for (double v = 0.0; in >> v;) samples.back().push_back(v);
        ASSERT_EQ(samples.back().size(), 60u) << i;
    }
    // INJ, the first well by name: its BHP is the fourth number.
    EXPECT_GT(samples[0][3], samples[1][3]);
    EXPECT_GT(samples[1][3], samples[2][3]);
    // The unchanged reservoir's injection pressure in the first section is
    // the one of its history.
    EXPECT_NE(trux_test::readFile("history_matching/HISTORY.TXT").find(std::to_string(samples[1][3]).substr(0, 7)),
              std::string::npos);
}

// Noise-template making and a history made with the template: the same
// history at every run, and not the noiseless one.
TEST_F(ExampleRun, AHistoryWithANoiseTemplateIsTheSameAtEveryRun)
{
    copyExample("history_blackoil");
    const trux_test::ProgramOutcome noise = run("history_blackoil", "OPT_NOISE.txt");
    ASSERT_EQ(noise.exitCode, 0) << noise.output;
    // 2 sections x 2 wells x 4 data.
    std::istringstream deviates(trux_test::readFile("history_blackoil/NOISE.TXT"));
    int count = 0;
    for (double v = 0.0; deviates >> v;) ++count;
    EXPECT_EQ(count, 16);

    std::vector<std::string> histories;
    for (int k = 0; k < 2; ++k) {
        const trux_test::ProgramOutcome r = run("history_blackoil", "OPT_NOISY_HISTORY.txt");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("Noise for production data is taken from NOISE.TXT file."), std::string::npos);
        histories.push_back(trux_test::readFile("history_blackoil/NOISY_HISTORY.TXT"));
    }
    EXPECT_EQ(histories[0], histories[1]);
    // The same runs without noise.
    std::ofstream("history_blackoil/OPT_PLAIN.txt") << "SIMULATOR\nTRUX.txt\n/\nMAKEHIST\n  PLAIN.TXT /\n/\n";
    ASSERT_EQ(run("history_blackoil", "OPT_PLAIN.txt").exitCode, 0);
    EXPECT_NE(trux_test::readFile("history_blackoil/PLAIN.TXT"), histories[0]);
}

}  // namespace
