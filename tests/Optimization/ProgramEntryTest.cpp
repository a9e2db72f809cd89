// The program entry: the built `trux` binary on bad command lines and
// inputs, and the whole start-up and history run over a stand-in model.

#include "Optimization/ProgramEntry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../SourceCode/Common/CommonTestSupport.h"
#include "ProblemTestSupport.h"
#include "TruxRunSupport.h"

namespace {

using namespace problem_test;

using trux_run::Outcome;
using trux_run::runTruxBinary;

// Runs the program from its command line to its exit code, in two ways. Some tests start the built
// binary through runTruxBinary and inspect its exit code and output; others call runTrux directly.
// For a full history run, runOverStandIns() supplies a factory with scripted controllers and
// in-memory results, and ends the process with the code runTrux returns. It therefore has to be
// called inside EXPECT_EXIT, whose child process leaves its files on disk for the test to read
// afterwards.
class ProgramEntry : public ProblemTest {
protected:
    // The program over stand-in models and the in-memory results, with
    // standard output on the error stream for the death test's pattern.
    [[noreturn]] void runOverStandIns()
    {
        // Text still buffered must leave before the descriptors are switched, or it would end up
        // on the error stream that the pattern is matched against.
        std::cout.flush();
        dup2(STDERR_FILENO, STDOUT_FILENO);
        SimulatorFactory factory;
        factory.buildController = [this] { return simulation_test::makeController(script, store); };
        factory.results = memory.access();
        // The count passed to runTrux is 3 and leaves out the closing null pointer. The "2" is the
        // thread number the expected OpenMP line reports.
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
    // The exit status keeps the low eight bits of the code, so -1 arrives as 255.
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

    // The deck now exists but lacks TSTEP, so the second run gets past the opening error and ends
    // with code 1 instead. The input file is given with a leading ./ this time, and the deck name
    // in the message carries it too.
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
    // The pattern also fixes the order of the steps, and its closing $ requires "finished" to be
    // the last thing printed.
    EXPECT_EXIT(runOverStandIns(), testing::ExitedWithCode(0),
                "OpenMP enabled, number of threads = 2\n.*Making history \\.\\.\\..*Incorporating noise.*"
                "History has been written in file \\./HISTORY\\.TXT\n.*Totals: .*finished\n\n$");
    const std::string history = trux_test::readFile("HISTORY.TXT");
    // Searching backwards from position 0 can match at the very start alone, so this checks how
    // the file begins.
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

TEST_F(ProgramEntry, WithoutArgumentsNothingIsCreated)
{
    // A writable array is used because argv holds char pointers, to which a string literal does
    // not convert.
    char name[] = "trux";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStdout();
    // Called in the test process itself, which works because the usage case returns 1 to its
    // caller instead of ending the program.
    EXPECT_EQ(runTrux(1, argv, SimulatorFactory()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "usage: trux inputfile (wherever it is located) num_threads cuda_devices\n"
              "example: trux OPT.txt 4 0,1\n");
    EXPECT_FALSE(trux_test::fileExists("input_errors.log"));
}

} // namespace
