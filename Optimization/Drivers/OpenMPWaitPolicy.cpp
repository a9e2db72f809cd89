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
// The policy `trux` chooses: an idle thread sleeps at once.  On an idle
// machine it cost little against the runtime's spinning (see the
// measurements with the commit); on a loaded one it is what keeps the
// threads from working against each other.
constexpr const char* kChosenPolicy = "passive";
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

void relaunchWithPassiveWaiting(char** argv)
{
    if (!shouldChooseWaitPolicy(currentWaitPolicyEnvironment())) return;
    if (setenv(kWaitPolicyVariable, kChosenPolicy, 1) != 0 || setenv(kMarkerVariable, kChosenPolicy, 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Still here: the relaunch failed.  The runtime keeps the policy it
    // read at load, so the variables go again (they would misreport it).
    const int error = errno;
    unsetenv(kWaitPolicyVariable);
    unsetenv(kMarkerVariable);
    std::fprintf(stderr,
                 "Warning: trux could not restart itself with %s=%s (%s); idle OpenMP threads spin, which is slow "
                 "on a busy machine. Set %s=%s to avoid it.\n",
                 kWaitPolicyVariable, kChosenPolicy, std::strerror(error), kWaitPolicyVariable, kChosenPolicy);
}

std::string waitPolicyLine(const WaitPolicyEnvironment& e)
{
    std::string line = "OpenMP wait policy: ";
    const bool chosenHere = isSet(e.marker) && isSet(e.ompWaitPolicy) && std::strcmp(e.marker, e.ompWaitPolicy) == 0;
    if (chosenHere && !isSet(e.gompSpinCount))
        return line + e.ompWaitPolicy + " (chosen by trux; set " + kWaitPolicyVariable + " or " +
               kSpinCountVariable + " to choose another)\n";
    if (!isSet(e.ompWaitPolicy) && !isSet(e.gompSpinCount)) return line + "the OpenMP runtime's default\n";
    std::string given;
    if (isSet(e.ompWaitPolicy)) given = std::string(kWaitPolicyVariable) + "=" + e.ompWaitPolicy;
    if (isSet(e.gompSpinCount))
        given += (given.empty() ? "" : ", ") + std::string(kSpinCountVariable) + "=" + e.gompSpinCount;
    return line + given + " (from the environment)\n";
}
