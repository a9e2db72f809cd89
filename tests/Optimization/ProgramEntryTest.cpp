// The program entry: the built `trux` binary on bad command lines and
// inputs, and the whole start-up and history run over a stand-in model.

#include "Optimization/ProgramEntry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "../SourceCode/Common/CommonTestSupport.h"
#include "ProblemTestSupport.h"
#include "ProgramRunSupport.h"

namespace {

using namespace problem_test;

using Outcome = trux_test::ProgramOutcome;
using trux_test::runTruxBinary;

class ProgramEntry : public ProblemTest {
protected:
    // The program over stand-in models and the in-memory results, with
    // standard output on the error stream for the death test's pattern.
    [[noreturn]] void runOverStandIns()
    {
        std::cout.flush();
        dup2(STDERR_FILENO, STDOUT_FILENO);
        SimulatorFactory factory;
        factory.buildController = [this] { return simulation_test::makeController(script, store); };
        factory.results = memory.access();
        const char* argv[] = {"trux", "./OPT.txt", "2", nullptr};
        std::exit(runTrux(3, const_cast<char**>(argv), factory));
    }
};

TEST_F(ProgramEntry, WithoutArgumentsThePrintsTheUsageAndEndsWithCodeOne)
{
    const Outcome r = runTruxBinary("");
    EXPECT_EQ(r.exitCode, 1);
    const std::string path = TRUX_BINARY;
    EXPECT_EQ(r.output, "usage: " + path + " inputfile (wherever it is located) num_threads cuda_devices\n" +
                            "example: " + path + " OPT.txt 4 0,1\n");
}

TEST_F(ProgramEntry, AnInputFileThatCannotBeOpenedEndsWithCodeMinusOne)
{
    const Outcome r = runTruxBinary("missing.txt 2");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.output.find("OpenMP enabled, number of threads = 2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Could not open file missing.txt for input!\n"), std::string::npos) << r.output;
}

TEST_F(ProgramEntry, ADeckThatCannotBeReadEndsWithItsMessageAndCode)
{
    trux_test::writeFile("OPT.txt", "SIMULATOR\nnodeck.txt\n/\nMAKEHIST\nHIST.TXT /\n/\n");
    Outcome r = runTruxBinary("OPT.txt 1");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.output.find("Could not open file nodeck.txt for input!\n"), std::string::npos) << r.output;
    // The input phase has its log.
    EXPECT_NE(trux_test::readFile("input_errors.log").find("Could not open file nodeck.txt"), std::string::npos);

    trux_test::writeFile("nodeck.txt", "DIMENS\n 2 1 1 /\n");
    r = runTruxBinary("./OPT.txt 1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("ERROR! The simulator deck ./nodeck.txt has no TSTEP keyword, so it defines no input "
                            "region. Exit...\n"),
              std::string::npos)
        << r.output;
}

TEST_F(ProgramEntry, TheHistoryExampleGoesThroughEveryStepToFinished)
{
    const std::string example = std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/";
    trux_test::writeFile("OPT.txt", trux_test::readFile(example + "OPT.txt"));
    trux_test::writeFile("TRUX.txt", trux_test::readFile(example + "TRUX.txt"));
    EXPECT_EXIT(runOverStandIns(), testing::ExitedWithCode(0),
                "OpenMP enabled, number of threads = 2\n.*Making history \\.\\.\\..*Incorporating noise.*"
                "History has been written in file \\./HISTORY\\.TXT\n.*Totals: .*finished\n\n$");
    const std::string history = trux_test::readFile("HISTORY.TXT");
    EXPECT_EQ(history.rfind("HISTORY\n\n-- total number of rate/BHP measurements:\n", 0), 0u) << history;
    EXPECT_NE(history.find("-- PROD data for control step #0\n"), std::string::npos) << history;
    EXPECT_NE(history.find("-- PROD data for control step #1\n"), std::string::npos) << history;
    // The log of the input phase became the run's log, named after the
    // deck's output prefix and the run mode.
    EXPECT_FALSE(trux_test::fileExists("input_errors.log"));
    const std::string log = trux_test::readFile("HIST_making_history.sim.log");
    EXPECT_NE(log.find("Performing History Matching Optimization"), std::string::npos) << log;
    EXPECT_NE(log.find("Making history"), std::string::npos) << log;
}

// What a user reads of a history-making run of the built program: what the
// run mode does, the counts of the deck, one warning naming the deck's
// IMPLICIT and OUTPUT choices that the run replaces (none when the deck
// asks for what the run does), and totals whose numbers are named.
TEST_F(ProgramEntry, AHistoryRunSaysWhatItDoesAndWhatItOverrides)
{
    const std::string example = std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/";
    const std::string deck = trux_test::readFile(example + "TRUX.txt");
    const std::string hdf5Output = "HDF5 TIME HIST /";
    ASSERT_NE(deck.find(hdf5Output), std::string::npos);
    std::string asciiReport = deck;
    asciiReport.replace(asciiReport.find(hdf5Output), hdf5Output.size(), "ASCII REPORT HIST /");
    const std::string overridden = " overridden: every run of this program is fully implicit (IMPLICIT FIM) and "
                                   "writes HDF5 results after every time step (OUTPUT HDF5 TIME), which its run "
                                   "modes read back.\n";
    const struct {
        std::string deck;
        std::string warning;  // empty: none
    } cases[] = {
        {deck, ""},
        {"IMPLICIT\n AIM /\n" + deck, "Warning: the deck's IMPLICIT AIM is" + overridden},
        {"IMPLICIT\n IMPES /\n" + asciiReport,
         "Warning: the deck's IMPLICIT IMPES/IMPSAT and OUTPUT ASCII REPORT are" + overridden},
    };
    trux_test::writeFile("OPT.txt", trux_test::readFile(example + "OPT.txt"));
    for (const auto& c : cases) {
        trux_test::writeFile("TRUX.txt", c.deck);
        const Outcome r = runTruxBinary("OPT.txt 2");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string& out = r.output;
        EXPECT_NE(out.find("Performing History Matching Optimization . . . \n"), std::string::npos) << out;
        EXPECT_NE(out.find("MAKEHIST: history making: the deck is simulated once and its well rates and "
                           "bottom-hole pressures are written to the history file as a HISTORY keyword; nothing "
                           "is matched or optimised.\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\nnc = 3 (number of components)\nnp = 3 (number of phases)\n"), std::string::npos)
            << out;
        const std::size_t warning = out.find("Warning: the deck's ");
        if (c.warning.empty()) {
            EXPECT_EQ(warning, std::string::npos) << out;
        } else {
            EXPECT_EQ(out.substr(warning, c.warning.size()), c.warning) << out;
            EXPECT_EQ(out.find("Warning: the deck's ", warning + 1), std::string::npos) << out;
        }
        const std::regex totals("\nTotals: [0-9]+\\.[0-9] s, [0-9]+ steps \\([0-9]+ wasted\\), [0-9]+ Newton "
                                "iterations \\([0-9]+ wasted\\), [0-9]+ linear iterations \\([0-9]+ wasted\\), "
                                "0\\.0 phase-equilibrium iterations\nfinished\n\n$");
        EXPECT_TRUE(std::regex_search(out, totals))
            << out;
    }
}

TEST_F(ProgramEntry, WithoutArgumentsNothingIsCreated)
{
    char name[] = "trux";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(runTrux(1, argv, SimulatorFactory()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "usage: trux inputfile (wherever it is located) num_threads cuda_devices\n"
              "example: trux OPT.txt 4 0,1\n");
    EXPECT_FALSE(trux_test::fileExists("input_errors.log"));
}

} // namespace
