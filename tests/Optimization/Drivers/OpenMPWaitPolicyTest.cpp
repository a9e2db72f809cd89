// How idle OpenMP threads wait: trux relaunches itself with its spin count
// when the user has set neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT, keeps a
// user's setting, and does not relaunch twice.

#include "Optimization/Drivers/OpenMPWaitPolicy.h"

#include <gtest/gtest.h>

#include <string>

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
        const char* line;
    };
    const Case cases[] = {
        {"", "OpenMP wait policy: GOMP_SPINCOUNT=1000 (chosen by trux; set OMP_WAIT_POLICY or GOMP_SPINCOUNT to "
             "choose another)\n"},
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

} // namespace
