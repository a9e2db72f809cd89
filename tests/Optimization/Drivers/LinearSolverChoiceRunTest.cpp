// The built program on the example decks with the nested-factorisation
// pressure stage (LINEAR GMRES_CPRNF) against the multigrid stage
// (GMRES_CPR0): both solve every Newton system to the GMRES tolerance, so
// the two runs take the same steps and end each report period with the
// same well rates and bottom-hole pressures up to the Newton tolerance.
// The areal dead-oil deck has one layer (nz = 1: every line a single
// block); the black-oil decks have several.
//
// GMRES_CPRCNF (the same stage on virtual CUDA devices, with the device
// list as third argument) is held to the CPU stage's results.
//
// Values are read from "HISTORY.TXT" written by the history-making run mode
// without noise: per well and report period its gas, oil and water rates
// with their deviations and its bottom-hole pressure.  Each column is
// compared against its largest magnitude over the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Largest difference of a value between the two runs, relative to the
// largest magnitude of its column: well below the Newton tolerance's
// effect (measured: 1e-8 to 3e-6).
constexpr double kAgreement = 1e-4;

struct RunResult {
    trux_test::ProgramOutcome outcome;
    std::vector<std::vector<double>> rows;  // per well record: the eight value columns
};

// The value rows of a HISTORY.TXT: "well region control v1 ... v8 /".
std::vector<std::vector<double>> historyRows(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.size() != 12 || w.back() != "/") continue;
        std::vector<double> values;
        for (std::size_t k = 3; k < 11; ++k) values.push_back(std::stod(w[k]));
        rows.push_back(values);
    }
    return rows;
}

// `devices`: the third command-line argument (the CUDA device list), or
// empty.
RunResult runExample(const std::string& example, const std::string& linear, const std::string& devices = "")
{
    // One folder per test and run: tests that run the same example with the
    // same solver may run at the same time (ctest -j).
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path run =
        fs::current_path() / "linear_choice" / test / (example + "_" + linear + (devices.empty() ? "" : "_d"));
    fs::remove_all(run);
    fs::create_directories(run);
    const std::string deck = trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/" + example + "/TRUX.txt");
    trux_test::writeFile((run / "TRUX.txt").string(), "LINEAR\n  " + linear + " /\n\n" + deck);
    trux_test::writeFile((run / "OPT.txt").string(), "SIMULATOR\nTRUX.txt\n/\n\nMAKEHIST\n  HISTORY.TXT /\n/\n");
    RunResult r;
    r.outcome = trux_test::runCommand("cd '" + run.string() + "' && '" + TRUX_BINARY + "' OPT.txt 2 " + devices + " 2>&1");
    if (fs::exists(run / "HISTORY.TXT")) r.rows = historyRows(trux_test::readFile((run / "HISTORY.TXT").string()));
    return r;
}

TEST(LinearSolverChoiceRun, NestedFactorisationStageGivesTheRatesAndPressuresOfTheMultigridStage)
{
    for (const char* example : {"deadoil_2d", "history_blackoil", "spe1"}) {
        const RunResult amg = runExample(example, "GMRES_CPR0");
        const RunResult nested = runExample(example, "GMRES_CPRNF");
        ASSERT_EQ(amg.outcome.exitCode, 0) << example << "\n" << amg.outcome.output;
        ASSERT_EQ(nested.outcome.exitCode, 0) << example << "\n" << nested.outcome.output;
        // The nested stage did the pressure solves and reported its totals.
        EXPECT_NE(nested.outcome.output.find("Total NF iterations = "), std::string::npos) << example;
        EXPECT_NE(nested.outcome.output.find("Total nested matrix copy time = "), std::string::npos) << example;
        EXPECT_EQ(amg.outcome.output.find("Total NF iterations"), std::string::npos) << example;
        EXPECT_EQ(nested.outcome.output.find("GMRES not converged"), std::string::npos) << example;
        EXPECT_EQ(trux_test::totalsCount(nested.outcome.output, "steps"),
                  trux_test::totalsCount(amg.outcome.output, "steps"))
            << example;
        // A pressure stage that did little would leave GMRES to the second
        // stage alone (measured: 1.06 to 1.34 times the multigrid stage's
        // linear iterations).
        EXPECT_LE(trux_test::totalsCount(nested.outcome.output, "linear iterations"),
                  1.5 * trux_test::totalsCount(amg.outcome.output, "linear iterations"))
            << example;

        ASSERT_FALSE(amg.rows.empty()) << example;
        ASSERT_EQ(nested.rows.size(), amg.rows.size()) << example;
        for (std::size_t column = 0; column < amg.rows[0].size(); ++column) {
            double scale = 0.0;
            for (const auto& row : amg.rows) scale = std::max(scale, std::fabs(row[column]));
            if (scale == 0.0) scale = 1.0;
            for (std::size_t r = 0; r < amg.rows.size(); ++r)
                EXPECT_LE(std::fabs(nested.rows[r][column] - amg.rows[r][column]), kAgreement * scale)
                    << example << ", record " << r << ", column " << column << ": " << nested.rows[r][column]
                    << " against " << amg.rows[r][column];
        }
    }
}

// The same stage on two virtual CUDA devices (the grids split into two
// slabs with halos): the same steps and the same rates and pressures as the
// CPU stage, up to the rounding of the pressure solves.
TEST(LinearSolverChoiceRun, GpuNestedFactorisationGivesTheResultsOfTheCpuStage)
{
    for (const char* example : {"deadoil_2d", "history_blackoil", "spe1"}) {
        const RunResult cpu = runExample(example, "GMRES_CPRNF");
        const RunResult gpu = runExample(example, "GMRES_CPRCNF", "0,1");
        ASSERT_EQ(cpu.outcome.exitCode, 0) << example << "\n" << cpu.outcome.output;
        ASSERT_EQ(gpu.outcome.exitCode, 0) << example << "\n" << gpu.outcome.output;
        EXPECT_NE(gpu.outcome.output.find("Total hybrid matrix copy time = "), std::string::npos) << example;
        EXPECT_EQ(gpu.outcome.output.find("GMRES not converged"), std::string::npos) << example;
        EXPECT_EQ(trux_test::totalsCount(gpu.outcome.output, "steps"), trux_test::totalsCount(cpu.outcome.output, "steps"))
            << example;
        ASSERT_FALSE(cpu.rows.empty()) << example;
        ASSERT_EQ(gpu.rows.size(), cpu.rows.size()) << example;
        for (std::size_t column = 0; column < cpu.rows[0].size(); ++column) {
            double scale = 0.0;
            for (const auto& row : cpu.rows) scale = std::max(scale, std::fabs(row[column]));
            if (scale == 0.0) scale = 1.0;
            for (std::size_t r = 0; r < cpu.rows.size(); ++r)
                EXPECT_LE(std::fabs(gpu.rows[r][column] - cpu.rows[r][column]), 1e-6 * scale)
                    << example << ", record " << r << ", column " << column << ": " << gpu.rows[r][column]
                    << " against " << cpu.rows[r][column];
        }
    }
}

TEST(LinearSolverChoiceRun, BadDeviceListEndsTheRun)
{
    const RunResult r = runExample("deadoil_2d", "GMRES_CPRCNF", "0,0");
    EXPECT_EQ(r.outcome.exitCode, 255) << r.outcome.output;
    EXPECT_NE(r.outcome.output.find("Error: cuda_devices (third argument) \"0,0\": names device 0 twice"),
              std::string::npos)
        << r.outcome.output;
}

}  // namespace
