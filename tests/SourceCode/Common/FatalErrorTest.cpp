#include "Common/FatalError.h"

#include "Common/ChoiceRefusal.h"
#include "CommonTestSupport.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace trux_test;

namespace {

class FatalErrorTest : public TempDirTest {};

// Every way to end a run: what reaches the screen (standard output sent to
// standard error, where the death test reads), the exit code.
TEST_F(FatalErrorTest, MessagesAndExitCodes)
{
    struct Case {
        const char* name;
        void (*end)();
        int exitCode;
        const char* screen;
    };
    const Case cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                stdoutToStderr();
                c.end();
            },
            testing::ExitedWithCode(c.exitCode), c.screen);
    }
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
         [](int thread) { fatalError("thread " + std::to_string(thread) + " refused. Exit...\n", kExitInputError); },
         1, "^thread [0-9]+ refused\\. Exit\\.\\.\\.\n$"},
        {"internal error",
         [](int thread) { fatalError("thread " + std::to_string(thread) + " wrong\n", kExitInternalError); }, 255,
         "^thread [0-9]+ wrong\n$"},
        {"standard output",
         [](int thread) { fatalErrorOnStandardOutput("thread " + std::to_string(thread) + " JFUNC\n", 1); }, 1,
         "^thread [0-9]+ JFUNC\n$"},
        {"standard error", [](int) { fatalErrorOnStandardError("no memory\n", 1); }, 1, "^no memory\n$"},
        {"endRun", [](int) { endRun(kExitInputError); }, 1, "^$"},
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
