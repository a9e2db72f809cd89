// How idle OpenMP threads wait: trux relaunches itself with its long spin
// count when the user has set neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT,
// keeps a user's setting, and does not relaunch twice; during the run the
// rule chooses the short spin while other work holds the processors.

#include "Optimization/Drivers/OpenMPWaitPolicy.h"

#include <gtest/gtest.h>
#include <sched.h>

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
    "cpu4 100 0 50 1000 0 0 0 100 0 0\n"
    "cpu5 100 0 50 1000 0 0 0 100 0 0\n"
    "intr 12345 0 0\n";
const char* const kStatAfter =
    "cpu  500 0 250 4100 0 0 0 0 0 0\n"
    "cpu0 100 0 50 1050 0 0 0 0 0 0\n"
    "cpu1 140 2 56 1000 0 1 1 0 0 0\n"
    "cpu2 120 0 55 1025 0 0 0 0 0 0\n"
    "cpu3 100 0 50 1025 35 0 0 0 0 0\n"
    "cpu4 100 0 50 1040 0 0 0 110 0 0\n"
    "cpu5 140 0 50 1000 0 0 0 110 0 0\n"
    "intr 12399 0 0\n";

TEST(OpenMPWaitPolicy, FreeProcessorsAreIdleTicksAndOwnTimeOverTheTicksOfOne)
{
    struct Case {
        const char* what;
        std::vector<int> cpus;
        long long ownTicks;
        long long busy, total;
        double free;
    };
    const Case cases[] = {
        {"one idle processor", {0}, 0, 0, 50, 1.0},
        {"one busy processor", {1}, 0, 50, 50, 0.0},
        {"one busy processor, all of it this process", {1}, 50, 50, 50, 1.0},
        {"own time beyond the busy ticks (coarse ticks)", {1}, 60, 50, 50, 1.0},
        {"iowait counts as idle", {3}, 0, 0, 50, 1.0},
        {"an idle and a busy one", {0, 1}, 0, 50, 100, 1.0},
        {"two and a half idle of four", {0, 1, 2, 3}, 0, 75, 200, 2.5},
        {"two and a half idle of four, half a processor own", {0, 1, 2, 3}, 25, 75, 200, 3.0},
        {"stolen ticks (a hypervisor's other machines) are left out", {4}, 0, 0, 40, 1.0},
        {"stolen ticks left out of a processor this process holds", {5}, 40, 40, 40, 1.0},
        {"a processor missing from the readings", {0, 7}, 0, 0, 50, 1.0},
        {"no processor in the readings: nothing known", {7}, 0, 0, 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessorTicks ticks = processorTicksBetween(kStatBefore, kStatAfter, c.cpus);
        EXPECT_EQ(ticks.busy, c.busy);
        EXPECT_EQ(ticks.total, c.total);
        EXPECT_DOUBLE_EQ(freeProcessors(ticks, c.ownTicks), c.free);
    }
}

TEST(OpenMPWaitPolicy, TeamsSpinLongOnlyWhileOtherWorkLeavesThemTheirProcessors)
{
    const WaitPolicyEnvironment chosen{nullptr, kChosenSpinCount, kChosenSpinCount, nullptr};
    const WaitPolicyEnvironment userSpin{nullptr, "20000", kChosenSpinCount, nullptr};
    const WaitPolicyEnvironment userPolicy{"passive", kChosenSpinCount, kChosenSpinCount, nullptr};
    const WaitPolicyEnvironment runtimeDefault{};
    const WaitPolicyEnvironment markerOnly{nullptr, nullptr, kChosenSpinCount, nullptr};
    struct Case {
        const char* what;
        const WaitPolicyEnvironment* environment;
        int threads;
        long long cells;
        int allowed;
        double free;
        IdleWaiting waiting;
        int heldTeam;
    };
    constexpr long long kLarge = 36000;
    const Case cases[] = {
        {"idle processors", &chosen, 4, kLarge, 4, 4.0, IdleWaiting::LongSpin, 2},
        {"a short system task", &chosen, 4, kLarge, 4, 3.8, IdleWaiting::LongSpin, 2},
        // A busy loop that shares its processor with one spinning thread
        // gets half of it; beside three, a quarter.
        {"one busy loop beside a spinning thread", &chosen, 4, kLarge, 4, 3.5, IdleWaiting::ShortSpin, 2},
        {"one busy loop beside three spinning threads", &chosen, 4, kLarge, 4, 3.75, IdleWaiting::ShortSpin, 2},
        {"two busy loops on four processors", &chosen, 4, kLarge, 4, 2.0, IdleWaiting::ShortSpin, 2},
        {"two busy loops, two threads on four processors", &chosen, 2, kLarge, 4, 2.0, IdleWaiting::LongSpin, 4},
        {"three busy loops, two threads on four processors", &chosen, 2, kLarge, 4, 1.0, IdleWaiting::ShortSpin, 4},
        {"one thread never waits", &chosen, 1, kLarge, 4, 0.0, IdleWaiting::LongSpin, 5},
        {"more threads than processors", &chosen, 8, kLarge, 4, 4.0, IdleWaiting::ShortSpin, 0},
        {"two threads on 64 idle processors", &chosen, 2, kLarge, 64, 64.0, IdleWaiting::LongSpin, 64},
        // A small grid's threads spin long on idle processors; only a grid
        // of a few hundred cells a thread spins short there too.
        {"4,840 cells on two threads", &chosen, 2, 4840, 4, 4.0, IdleWaiting::LongSpin, 4},
        {"4,840 cells on four threads", &chosen, 4, 4840, 4, 4.0, IdleWaiting::LongSpin, 2},
        {"4,840 cells on eight threads", &chosen, 8, 4840, 8, 8.0, IdleWaiting::LongSpin, 2},
        {"1,000 cells on eight threads", &chosen, 8, 1000, 8, 8.0, IdleWaiting::ShortSpin, 2},
        {"the fewest cells for the long spin", &chosen, 4, 4 * kLongSpinCellsPerThread, 4, 4.0,
         IdleWaiting::LongSpin, 2},
        {"one cell fewer", &chosen, 4, 4 * kLongSpinCellsPerThread - 1, 4, 4.0, IdleWaiting::ShortSpin, 2},
        {"a small grid on one thread", &chosen, 1, 100, 4, 4.0, IdleWaiting::LongSpin, 5},
        // The user's setting, or the runtime's own, always stands.
        {"the user's spin count", &userSpin, 4, kLarge, 4, 0.0, IdleWaiting::AsSet, 2},
        {"the user's spin count, a small grid", &userSpin, 4, 100, 4, 4.0, IdleWaiting::AsSet, 2},
        {"the user's policy", &userPolicy, 4, kLarge, 4, 0.0, IdleWaiting::AsSet, 2},
        {"nothing set (not relaunched)", &runtimeDefault, 4, kLarge, 4, 0.0, IdleWaiting::AsSet, 2},
        {"the marker without a spin count", &markerOnly, 4, kLarge, 4, 0.0, IdleWaiting::AsSet, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(idleWaitingFor(*c.environment, c.threads, c.cells, c.allowed, c.free), c.waiting);
        EXPECT_EQ(heldTeamSize(c.threads, c.allowed), c.heldTeam);
    }
}

TEST(OpenMPWaitPolicy, TheLineSaysWhoChoseThePolicy)
{
    struct Case {
        WaitPolicyEnvironment environment;
        const char* line;
    };
    const Case cases[] = {
        {{nullptr, "100000", "100000", nullptr},
         "OpenMP wait policy: GOMP_SPINCOUNT=100000, a short spin on small grids and while other work holds the "
         "processors (chosen by trux; set OMP_WAIT_POLICY or GOMP_SPINCOUNT to choose another)\n"},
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
    const Case cases[] = {
        {"",
         "OpenMP wait policy: GOMP_SPINCOUNT=100000, a short spin on small grids and while other work holds the "
         "processors (chosen by trux; set OMP_WAIT_POLICY or GOMP_SPINCOUNT to choose another)\n"},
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
        EXPECT_EQ(trux_test::occurrences(r.output, c.line), 1) << r.output;
        EXPECT_NE(r.output.find("Could not open file missing.txt for input!\n"), std::string::npos) << r.output;
    }
}

// Threads bound to places: the runtime of the first image binds its initial
// thread to the first place, and the relaunched image, which inherits that
// thread's mask, still has every processor for its team (it ran one thread
// whatever was asked for).
TEST_F(WaitPolicyRun, BoundThreadsKeepEveryProcessorAcrossTheRelaunch)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    if (CPU_COUNT(&set) < 2) GTEST_SKIP() << "one processor: nothing to bind apart";
    for (const char* binding : {"OMP_PROC_BIND=true", "OMP_PROC_BIND=close OMP_PLACES=cores", "OMP_PROC_BIND=spread"}) {
        SCOPED_TRACE(binding);
        const trux_test::ProgramOutcome r = trux_test::runCommand(
            std::string("env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u TRUX_WAIT_POLICY_CHOSEN ") + binding + " '" +
            TRUX_BINARY + "' missing.txt 2 2>&1");
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(trux_test::occurrences(r.output, "OpenMP enabled, number of threads = 2\n"), 1) << r.output;
        EXPECT_EQ(r.output.find("processors are available"), std::string::npos) << r.output;
    }
}

} // namespace
