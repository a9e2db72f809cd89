#include "Common/FatalError.h"

#include "Common/ChoiceRefusal.h"
#include "Common/EndRunHandler.h"
#include "CommonTestSupport.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace trux_test;

namespace {

class FatalErrorTest : public TempDirTest {};

// One way of ending a run: what reaches the screen (standard output sent to
// standard error, where the death test reads) and the exit code.
struct EndCase {
    const char* name;
    void (*end)();
    int exitCode;
    const char* screen;
};

template <std::size_t N>
void expectEnds(const EndCase (&cases)[N])
{
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                stdoutToStderr();
                c.end();
            },
            testing::ExitedWithCode(c.exitCode), c.screen);
    }
}

// Every way to end a run: what reaches the screen (standard output sent to
// standard error, where the death test reads), the exit code.
TEST_F(FatalErrorTest, MessagesAndExitCodes)
{
    const EndCase cases[] = {
        {"input error", [] { fatalError("ERROR! bad value. Exit...\n", kExitInputError); }, 1,
         "^ERROR! bad value\\. Exit\\.\\.\\.\n$"},
        {"internal error shows as 255", [] { fatalError("Wrong fluid model!\n", kExitInternalError); }, 255,
         "^Wrong fluid model!\n$"},
        {"clean end", [] { fatalError("nothing to do\n", kExitSuccess); }, 0, "^nothing to do\n$"},
        {"composed on the channel",
         [] {
             Logger::instance().channel(kErrorLevel) << "value " << 2.5 << " refused\n";
             endRun(kExitInputError);
         },
         1, "^value 2\\.5 refused\n$"},
        {"standard output", [] { fatalErrorOnStandardOutput("Incompatible vector lengths in -.\n", 1); }, 1,
         "^Incompatible vector lengths in -\\.\n$"},
        {"standard error", [] { fatalErrorOnStandardError("non-conformant\n", 1); }, 1, "^non-conformant\n$"},
    };
    expectEnds(cases);
}

// The formatting form: the parts written one after the other on the
// logger's channel, numbers in the channel's format, then the end with the
// code asked for.
TEST_F(FatalErrorTest, FormattingForm)
{
    const EndCase cases[] = {
        {"text and numbers",
         [] {
             fatalError(kExitInputError, "COREY keyword: ", 7, " rows of ", 2.5, " and ", std::size_t{3},
                        ". Exit...\n");
         },
         1, "^COREY keyword: 7 rows of 2\\.5 and 3\\. Exit\\.\\.\\.\n$"},
        {"strings of every kind",
         [] {
             const std::string name = "P1";
             const std::string_view what = "refused";
             fatalError(kExitInternalError, "Well ", name, ' ', what, "\n");
         },
         255, "^Well P1 refused\n$"},
        {"the channel's number format",
         [] {
             Logger& logger = Logger::instance();
             logger.channel(kErrorLevel).setFloatFormat(std::ios_base::scientific, 3);
             fatalError(kExitInputError, "value ", 1.25, "\n");
         },
         1, "^value 1\\.250e\\+00\n$"},
        {"manipulators", [] { fatalError(kExitInputError, "[", std::setw(4), 12, "]\n"); }, 1, "^\\[  12\\]\n$"},
        {"no parts", [] { fatalError(kExitSuccess); }, 0, "^$"},
        {"routed by a level pair, shown",
         [] {
             Logger::instance().setScreenLevel(kAllLevel);
             fatalError(FatalRoute{kAllLevel, kAllLevel}, kExitInputError, "detail ", 1, "\n");
         },
         1, "^detail 1\n$"},
        {"routed by a level pair, not shown",
         [] {
             Logger::instance().setScreenLevel(kBriefLevel);
             fatalError(FatalRoute{kAllLevel, kAllLevel}, kExitInputError, "detail ", 1, "\n");
         },
         1, "^$"},
    };
    expectEnds(cases);
}

// A stretch of the run kept quiet (file and screen levels 0, as while a
// model is built) still gets its failure into the open main log, in both
// forms; a message routed by a level pair keeps to the levels.  Before,
// such a failure reached the screen only.
TEST_F(FatalErrorTest, AFailureWhileTheLogIsQuietReachesTheLog)
{
    const EndCase cases[] = {
        {"ready message", [] { fatalError("CSAT refused. Exit...\n", kExitInputError); }, 1,
         "^CSAT refused\\. Exit\\.\\.\\.\n$"},
        {"formatting form", [] { fatalError(kExitInputError, "table ", 3, " refused\n"); }, 1,
         "^table 3 refused\n$"},
        {"routed by a level pair", [] { fatalError(FatalRoute{kAllLevel, kAllLevel}, kExitInputError, "detail\n"); },
         1, "^$"},
    };
    const char* logged[] = {"CSAT refused. Exit...\n", "table 3 refused\n", ""};
    for (std::size_t k = 0; k < 3; ++k) {
        const EndCase& c = cases[k];
        SCOPED_TRACE(c.name);
        std::remove("quiet.log");
        EXPECT_EXIT(
            {
                stdoutToStderr();
                Logger& logger = Logger::instance();
                logger.openLogFile("quiet.log", false);
                logger.setFileLevel(0);
                logger.setScreenLevel(0);
                c.end();
            },
            testing::ExitedWithCode(c.exitCode), c.screen);
        EXPECT_EQ(readFile("quiet.log"), logged[k]);
    }
}

// Two threads of a parallel loop meet a bad value each: one message, written
// whole, and one end of the process.
void endFromTwoThreadsOfALoop()
{
    stdoutToStderr();
    omp_set_dynamic(0);
    const double values[2] = {-1.0, -2.0};
#pragma omp parallel for num_threads(2) schedule(static, 1)
    for (int cell = 0; cell < 2; ++cell) {
        if (values[cell] < 0.0)
            fatalError(kExitInputError, "Cell ", cell, ": the pressure ", values[cell], " is below zero. Exit...\n");
    }
    std::fputs("the loop ended\n", stderr);
    std::exit(3);
}

TEST_F(FatalErrorTest, FormattingFormFromTwoThreadsOfALoop)
{
    EXPECT_EXIT(endFromTwoThreadsOfALoop(), testing::ExitedWithCode(1),
                "^Cell (0: the pressure -1|1: the pressure -2) is below zero\\. Exit\\.\\.\\.\n$");
}

// A message above the error level follows the screen verbosity.
TEST_F(FatalErrorTest, LevelOfTheMessage)
{
    EXPECT_EXIT(
        {
            stdoutToStderr();
            Logger::instance().setScreenLevel(1);
            fatalError("detail\n", kExitInputError, kAllLevel);
        },
        testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            Logger::instance().setScreenLevel(kDebugLevel);
            fatalError("detail\n", kExitInputError, kAllLevel);
        },
        testing::ExitedWithCode(1), "^detail\n$");
}

// The message is in the main log and the extra files hold what was written
// to them: the files are flushed and closed before the process ends.
TEST_F(FatalErrorTest, LogFilesFlushedAndClosed)
{
    EXPECT_EXIT(
        {
            Logger& logger = Logger::instance();
            logger.setScreenLevel(-1);
            logger.openLogFile("run.log", false);
            logger.channel(kBriefLevel) << "before";
            const int extra = logger.openExtraFile("extra.txt");
            *logger.extraStream(extra) << "extra text";
            fatalError(" then the end. Exit...\n", kExitInputError);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(readFile("run.log"), "before then the end. Exit...\n");
    EXPECT_EQ(readFile("extra.txt"), "extra text");
}

// Eight threads meet a fatal condition at once, each four times over (as
// every thread meets a refused fluid in the property loop); a team that got
// past them would say so and end with 3.
void endFromEveryThread(void (*end)(int thread))
{
    stdoutToStderr();
    omp_set_dynamic(0);
#pragma omp parallel num_threads(8)
    {
        const int thread = omp_get_thread_num();
#pragma omp barrier
        for (int repeat = 0; repeat < 4; ++repeat) end(thread);
    }
    std::fputs("the loop ended\n", stderr);
    std::exit(3);
}

// One message, one exit with the code asked for, whichever way the run is
// ended.
TEST_F(FatalErrorTest, OneEndFromManyThreads)
{
    struct Case {
        const char* name;
        void (*end)(int thread);
        int exitCode;
        const char* screen;
    };
    const Case cases[] = {
        {"fatalError",
         [](int thread) { fatalError("thread " + std::to_string(thread) + " refused. Exit...\n", kExitInputError); }, 1,
         "^thread [0-9]+ refused\\. Exit\\.\\.\\.\n$"},
        {"internal error",
         [](int thread) { fatalError("thread " + std::to_string(thread) + " wrong\n", kExitInternalError); }, 255,
         "^thread [0-9]+ wrong\n$"},
        {"standard output",
         [](int thread) { fatalErrorOnStandardOutput("thread " + std::to_string(thread) + " JFUNC\n", 1); }, 1,
         "^thread [0-9]+ JFUNC\n$"},
        {"standard error", [](int) { fatalErrorOnStandardError("no memory\n", 1); }, 1, "^no memory\n$"},
        {"endRun", [](int) { endRun(kExitInputError); }, 1, "^$"},
        {"formatting form",
         [](int thread) { fatalError(kExitInputError, "thread ", thread, " of ", 8, " refused. Exit...\n"); }, 1,
         "^thread [0-9]+ of 8 refused\\. Exit\\.\\.\\.\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(endFromEveryThread(c.end), testing::ExitedWithCode(c.exitCode), c.screen);
    }
    EXPECT_EXIT(endFromEveryThread([](int thread) { failedCheck("thread " + std::to_string(thread) + " broken\n"); }),
                testing::KilledBySignal(SIGABRT), "^thread [0-9]+ broken\n$");
}

TEST_F(FatalErrorTest, FailedCheckAborts)
{
    EXPECT_EXIT(
        {
            stdoutToStderr();
            failedCheck("ERROR! Well P1: the BHP is used before the well is initialised\n");
        },
        testing::KilledBySignal(SIGABRT), "^ERROR! Well P1: the BHP is used before the well is initialised\n");
}

// The end of a run first waits for the work another thread does for the
// run's files (the results file's writer thread): the wait runs after the
// message is written and before the logs are closed, whichever way the run
// ends.
TEST_F(FatalErrorTest, TheEndOfARunWaitsForTheFilesWork)
{
    const EndCase cases[] = {
        {"fatalError", [] { fatalError("ERROR! bad value. Exit...\n", kExitInputError); }, 1,
         "^ERROR! bad value\\. Exit\\.\\.\\.\nwrites finished\n$"},
        {"formatting form", [] { fatalError(kExitInternalError, "value ", 2.5, " refused\n"); }, 255,
         "^value 2\\.5 refused\nwrites finished\n$"},
        {"endRun", [] { endRun(kExitInputError); }, 1, "^writes finished\n$"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                stdoutToStderr();
                setEndOfRunWait([] { Logger::instance().channel(kErrorLevel) << "writes finished\n"; });
                c.end();
            },
            testing::ExitedWithCode(c.exitCode), c.screen);
    }
}

// A thread with a hand-over ends no run: its fatal condition, in either form,
// reaches the hand-over as one message with its exit code, and the process
// goes on.  (The test's hand-over leaves by an exception; the writer
// thread's parks its thread.)
TEST_F(FatalErrorTest, AThreadWithAHandOverPassesItsFatalConditionOn)
{
    struct Handed {
        std::string message;
        int exitCode;
    };
    struct Case {
        const char* name;
        void (*fail)();
        Handed expected;
    };
    const Case cases[] = {
        {"string form", [] { fatalError("HDF5 error: cannot close file 'r.H5'\n", kExitInputError); },
         {"HDF5 error: cannot close file 'r.H5'\n", kExitInputError}},
        {"formatting form", [] { fatalError(kExitInternalError, "record ", 7, " of ", 2.5, "\n"); },
         {"record 7 of 2.5\n", kExitInternalError}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread worker([&c] {
            setFatalHandOverForThisThread(
                [](const std::string& message, int exitCode) { throw Handed{message, exitCode}; });
            try {
                c.fail();
            } catch (const Handed& handed) {
                EXPECT_EQ(handed.message, c.expected.message);
                EXPECT_EQ(handed.exitCode, c.expected.exitCode);
                return;
            }
            ADD_FAILURE() << "the fatal condition was not handed over";
        });
        worker.join();
    }
}

TEST_F(FatalErrorTest, ChoiceRefusalHeadings)
{
    struct Case {
        RefusalHeading heading;
        const char* expected;
    };
    const Case cases[] = {
        {RefusalHeading::Colon, "^you should not enter XYZ but one of the following:\n\tA\n\tB\n$"},
        {RefusalHeading::QuotedColon, "^you should not enter 'XYZ' but one of the following:\n\tA\n\tB\n$"},
        {RefusalHeading::Capitalised, "^You should not enter XYZ but one of the following\n\tA\n\tB\n$"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                stdoutToStderr();
                refuseChoice("XYZ", c.heading, {"\tA\n", "\tB\n"});
            },
            testing::ExitedWithCode(1), c.expected);
    }
    // Written without ending the run, from any list of lines.
    testing::internal::CaptureStdout();
    const std::vector<std::string> lines = {"AUTO\n", "MANUAL\n"};
    writeChoiceRefusal("X", RefusalHeading::Capitalised, lines);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "You should not enter X but one of the following\nAUTO\nMANUAL\n");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            refuseChoice("X", RefusalHeading::Colon, lines, kExitInternalError);
        },
        testing::ExitedWithCode(255), "^you should not enter X but one of the following:\nAUTO\nMANUAL\n$");
}

}  // namespace
