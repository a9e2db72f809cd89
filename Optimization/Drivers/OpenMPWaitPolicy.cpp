#include "Optimization/Drivers/OpenMPWaitPolicy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kWaitPolicyVariable = "OMP_WAIT_POLICY";
constexpr const char* kSpinCountVariable = "GOMP_SPINCOUNT";
constexpr const char* kMarkerVariable = "TRUX_WAIT_POLICY_CHOSEN";
// What `trux` chooses: an idle thread spins this many rounds (about 26 ns
// each on the development machine, so some 26 us) before it sleeps.  That
// covers the short serial stretches between the parallel loops of a linear
// solve, so a team is not woken from sleep several times per iteration (the
// passive policy, spinning 0 rounds, made 8 threads no faster than 1), and
// it is short enough that on a machine loaded with other work the idle
// threads leave the cores to the others at once (the runtime's default of
// 300000 rounds made a loaded 8-thread run 8 times slower than passive).
// The table behind the choice: bench/linear_threads/run_wait_policy_runs.sh.
constexpr const char* kChosenVariable = kSpinCountVariable;
constexpr const char* kChosenValue = "1000";
// Part of the name of valgrind's preload libraries.
constexpr const char* kValgrindPreload = "vgpreload";

bool isSet(const char* value)
{
    return value != nullptr;
}

} // namespace

WaitPolicyEnvironment currentWaitPolicyEnvironment()
{
    WaitPolicyEnvironment e;
    e.ompWaitPolicy = std::getenv(kWaitPolicyVariable);
    e.gompSpinCount = std::getenv(kSpinCountVariable);
    e.marker = std::getenv(kMarkerVariable);
    e.preload = std::getenv("LD_PRELOAD");
    return e;
}

bool shouldChooseWaitPolicy(const WaitPolicyEnvironment& e)
{
    if (isSet(e.ompWaitPolicy) || isSet(e.gompSpinCount) || isSet(e.marker)) return false;
    return !(isSet(e.preload) && std::strstr(e.preload, kValgrindPreload) != nullptr);
}

void relaunchWithChosenWaiting(char** argv)
{
    if (!shouldChooseWaitPolicy(currentWaitPolicyEnvironment())) return;
    if (setenv(kChosenVariable, kChosenValue, 1) != 0 || setenv(kMarkerVariable, kChosenValue, 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Still here: the relaunch failed.  The runtime keeps the policy it
    // read at load, so the variables go again (they would misreport it).
    const int error = errno;
    unsetenv(kChosenVariable);
    unsetenv(kMarkerVariable);
    std::fprintf(stderr,
                 "Warning: trux could not restart itself with %s=%s (%s); idle OpenMP threads spin long, which is "
                 "slow on a busy machine. Set %s=%s to avoid it.\n",
                 kChosenVariable, kChosenValue, std::strerror(error), kChosenVariable, kChosenValue);
}

std::string waitPolicyLine(const WaitPolicyEnvironment& e)
{
    std::string line = "OpenMP wait policy: ";
    // The relaunch set the spin count and the marker to the same value, and
    // no policy.
    const bool chosenHere = isSet(e.marker) && isSet(e.gompSpinCount) && std::strcmp(e.marker, e.gompSpinCount) == 0;
    if (chosenHere && !isSet(e.ompWaitPolicy))
        return line + kChosenVariable + "=" + e.gompSpinCount + " (chosen by trux; set " + kWaitPolicyVariable +
               " or " + kSpinCountVariable + " to choose another)\n";
    if (!isSet(e.ompWaitPolicy) && !isSet(e.gompSpinCount)) return line + "the OpenMP runtime's default\n";
    std::string given;
    if (isSet(e.ompWaitPolicy)) given = std::string(kWaitPolicyVariable) + "=" + e.ompWaitPolicy;
    if (isSet(e.gompSpinCount))
        given += (given.empty() ? "" : ", ") + std::string(kSpinCountVariable) + "=" + e.gompSpinCount;
    return line + given + " (from the environment)\n";
}
