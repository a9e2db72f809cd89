// How idle OpenMP threads wait: trux relaunches itself with its spin count
// when the user has set neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT (long on
// idle processors, short on busy ones), keeps a user's setting, and does not
// relaunch twice.

#include "Optimization/Drivers/OpenMPWaitPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

namespace {

TEST(OpenMPWaitPolicy, TruxChoosesOnlyWhenNothingIsSet)
{
    struct Case {
        const char* what;
        WaitPolicyEnvironment environment;
        bool choose;
    };
    const Case cases[] = {
        {"nothing set", {}, true},
        {"the user's policy", {"active", nullptr, nullptr, nullptr}, false},
        {"the user's spin count", {nullptr, "20000", nullptr, nullptr}, false},
        {"an empty policy is still the user's", {"", nullptr, nullptr, nullptr}, false},
        {"the marker of a relaunch", {nullptr, nullptr, "1000", nullptr}, false},
        {"another preload library", {nullptr, nullptr, nullptr, "/usr/lib/libfoo.so"}, true},
        {"under valgrind", {nullptr, nullptr, nullptr, "/usr/libexec/valgrind/vgpreload_core-amd64-linux.so"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(shouldChooseWaitPolicy(c.environment), c.choose) << c.what;
}

// Two readings of /proc/stat 50 ticks apart: cpu0 idle, cpu1 busy, cpu2
// half busy, cpu3 idle but in iowait half the time.
const char* const kStatBefore =
    "cpu  400 0 200 4000 0 0 0 0 0 0\n"
    "cpu0 100 0 50 1000 0 0 0 0 0 0\n"
    "cpu1 100 0 50 1000 0 0 0 0 0 0\n"
    "cpu2 100 0 50 1000 0 0 0 0 0 0\n"
    "cpu3 100 0 50 1000 10 0 0 0 0 0\n"
    "intr 12345 0 0\n";
const char* const kStatAfter =
    "cpu  500 0 250 4100 0 0 0 0 0 0\n"
    "cpu0 100 0 50 1050 0 0 0 0 0 0\n"
    "cpu1 140 2 56 1000 0 1 1 0 0 0\n"
    "cpu2 120 0 55 1025 0 0 0 0 0 0\n"
    "cpu3 100 0 50 1025 35 0 0 0 0 0\n"
    "intr 12399 0 0\n";

TEST(OpenMPWaitPolicy, IdleProcessorsSpinLongBusyOnesShort)
{
    struct Case {
        const char* what;
        std::vector<int> cpus;
        int threads;
        long long busy, total;
        const char* spin;
    };
    const Case cases[] = {
        {"one idle processor, one thread", {0}, 1, 0, 50, kIdleMachineSpinCount},
        {"one busy processor", {1}, 1, 50, 50, kBusyMachineSpinCount},
        {"iowait counts as idle", {3}, 1, 0, 50, kIdleMachineSpinCount},
        {"an idle and a busy one, two threads", {0, 1}, 2, 50, 100, kIdleMachineSpinCount},
        {"an idle and a busy one, three threads", {0, 1}, 3, 50, 100, kBusyMachineSpinCount},
        {"an idle and a busy one, one thread", {0, 1}, 1, 50, 100, kIdleMachineSpinCount},
        {"two and a half idle of four, three threads", {0, 1, 2, 3}, 3, 75, 200, kIdleMachineSpinCount},
        {"two and a half idle of four, four threads", {0, 1, 2, 3}, 4, 75, 200, kBusyMachineSpinCount},
        {"a processor missing from the readings", {0, 7}, 1, 0, 50, kIdleMachineSpinCount},
        {"no processor in the readings", {7}, 1, 0, 0, kBusyMachineSpinCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessorTicks ticks = processorTicksBetween(kStatBefore, kStatAfter, c.cpus);
        EXPECT_EQ(ticks.busy, c.busy);
        EXPECT_EQ(ticks.total, c.total);
        EXPECT_STREQ(chosenSpinCount(ticks, c.threads), c.spin);
    }
}

TEST(OpenMPWaitPolicy, TheLineSaysWhoChoseThePolicy)
{
    struct Case {
        WaitPolicyEnvironment environment;
        const char* line;
    };
    const Case cases[] = {
        {{nullptr, "1000", "1000", nullptr},
         "OpenMP wait policy: GOMP_SPINCOUNT=1000 (chosen by trux; set OMP_WAIT_POLICY or GOMP_SPINCOUNT to choose "
         "another)\n"},
        {{nullptr, "20000", "1000", nullptr}, "OpenMP wait policy: GOMP_SPINCOUNT=20000 (from the environment)\n"},
        {{"active", "1000", "1000", nullptr},
         "OpenMP wait policy: OMP_WAIT_POLICY=active, GOMP_SPINCOUNT=1000 (from the environment)\n"},
        {{"passive", "100", nullptr, nullptr},
         "OpenMP wait policy: OMP_WAIT_POLICY=passive, GOMP_SPINCOUNT=100 (from the environment)\n"},
        {{nullptr, "100", nullptr, nullptr}, "OpenMP wait policy: GOMP_SPINCOUNT=100 (from the environment)\n"},
        {{}, "OpenMP wait policy: the OpenMP runtime's default\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(waitPolicyLine(c.environment), c.line);
}

// Through the built program: the relaunched run reads the policy from its
// environment, keeps its arguments (thread count, input name), and a user's
// setting stands.  An input file that does not exist ends the run right
// after the policy line.
class WaitPolicyRun : public trux_test::TempDirTest {};

TEST_F(WaitPolicyRun, TheProgramRunsWithItsSpinCountUnlessTheUserSetAPolicy)
{
    struct Case {
        const char* environment;  // assignments before the program
        std::string line;
    };
    // trux's own choice depends on how busy the processors are.
    const auto chosenLine = [](const char* spin) {
        return std::string("OpenMP wait policy: GOMP_SPINCOUNT=") + spin +
               " (chosen by trux; set OMP_WAIT_POLICY or GOMP_SPINCOUNT to choose another)\n";
    };
    const Case cases[] = {
        {"", "chosen"},
        {"OMP_WAIT_POLICY=passive", "OpenMP wait policy: OMP_WAIT_POLICY=passive (from the environment)\n"},
        {"OMP_WAIT_POLICY=active", "OpenMP wait policy: OMP_WAIT_POLICY=active (from the environment)\n"},
        {"GOMP_SPINCOUNT=5000", "OpenMP wait policy: GOMP_SPINCOUNT=5000 (from the environment)\n"},
        // The marker alone: no second relaunch, the runtime's own policy.
        {"TRUX_WAIT_POLICY_CHOSEN=1000", "OpenMP wait policy: the OpenMP runtime's default\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        const trux_test::ProgramOutcome r = trux_test::runCommand(
            std::string("env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u TRUX_WAIT_POLICY_CHOSEN ") + c.environment +
            " '" + TRUX_BINARY + "' missing.txt 1 2>&1");
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(trux_test::occurrences(r.output, "OpenMP enabled, number of threads = 1\n"), 1) << r.output;
        if (c.line == "chosen")
            EXPECT_EQ(trux_test::occurrences(r.output, chosenLine(kIdleMachineSpinCount)) +
                          trux_test::occurrences(r.output, chosenLine(kBusyMachineSpinCount)),
                      1)
                << r.output;
        else
            EXPECT_EQ(trux_test::occurrences(r.output, c.line), 1) << r.output;
        EXPECT_NE(r.output.find("Could not open file missing.txt for input!\n"), std::string::npos) << r.output;
    }
}

} // namespace
