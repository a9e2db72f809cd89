#include "Optimization/Drivers/OpenMPWaitPolicy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Common/TeamProcessors.h"

namespace {

constexpr const char* kWaitPolicyVariable = "OMP_WAIT_POLICY";
constexpr const char* kSpinCountVariable = "GOMP_SPINCOUNT";
constexpr const char* kMarkerVariable = "TRUX_WAIT_POLICY_CHOSEN";
// The spin counts are measured against each other by
// bench/linear_threads/run_wait_policy_table.sh (the linear solve) and
// run_wait_policy_runs.sh (whole runs), on idle and on loaded processors;
// run_wait_rule_cases.sh times the rule with load that comes and goes.
constexpr const char* kChosenVariable = kSpinCountVariable;
// The spin count the warning of a failed relaunch advises for a busy
// machine.
constexpr const char* kBusyMachineSpinCount = "1000";
// Part of the name of valgrind's preload libraries.
constexpr const char* kValgrindPreload = "vgpreload";

bool isSet(const char* value)
{
    return value != nullptr;
}

// Busy and all ticks of each "cpuN" line of a /proc/stat text, by N.
struct LineTicks {
    int cpu;
    long long busy;
    long long total;
};

std::vector<LineTicks> ticksPerProcessor(const std::string& stat)
{
    std::vector<LineTicks> lines;
    std::istringstream in(stat);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream fields(line.substr(3));
        LineTicks t{0, 0, 0};
        fields >> t.cpu;
        long long value = 0;
        // user nice system idle iowait irq softirq steal.  Steal is the time
        // a hypervisor ran another machine instead of this processor: no
        // work of this system held it then, and a team that waited for it
        // by sleeping instead of spinning would only pay the wake-ups (on a
        // virtual machine whose host was busy, 15 % of the ticks stolen
        // made SPE9 on 8 threads take 14-31 s with the short spin against
        // 9 s with the long one).  So it is left out of both counts.
        for (int k = 0; k < 8 && fields >> value; ++k) {
            if (k == 7) continue;
            t.total += value;
            if (k != 3 && k != 4) t.busy += value;  // idle and iowait
        }
        lines.push_back(t);
    }
    return lines;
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

ProcessorTicks processorTicksBetween(const std::string& before, const std::string& after, const std::vector<int>& cpus)
{
    const std::vector<LineTicks> first = ticksPerProcessor(before);
    const std::vector<LineTicks> second = ticksPerProcessor(after);
    ProcessorTicks ticks;
    for (int cpu : cpus) {
        const auto find = [cpu](const std::vector<LineTicks>& lines) {
            return std::find_if(lines.begin(), lines.end(), [cpu](const LineTicks& t) { return t.cpu == cpu; });
        };
        const auto a = find(first);
        const auto b = find(second);
        if (a == first.end() || b == second.end()) continue;
        ticks.busy += std::max(0LL, b->busy - a->busy);
        ticks.total += std::max(0LL, b->total - a->total);
        ++ticks.processors;
    }
    return ticks;
}

double freeProcessors(const ProcessorTicks& ticks, long long ownTicks)
{
    if (ticks.total <= 0 || ticks.processors <= 0) return -1.0;
    const double perProcessor = static_cast<double>(ticks.total) / ticks.processors;
    const long long others = std::max(0LL, ticks.busy - std::max(0LL, ownTicks));
    return static_cast<double>(ticks.total - others) / perProcessor;
}

bool waitingChosenByTrux(const WaitPolicyEnvironment& e)
{
    return isSet(e.marker) && isSet(e.gompSpinCount) && std::strcmp(e.marker, e.gompSpinCount) == 0 &&
           !isSet(e.ompWaitPolicy);
}

IdleWaiting idleWaitingFor(const WaitPolicyEnvironment& environment, int threads, long long cells,
                           int allowedProcessors, double free)
{
    if (!waitingChosenByTrux(environment)) return IdleWaiting::AsSet;
    if (threads <= 1) return IdleWaiting::LongSpin;
    if (threads > allowedProcessors || cells < static_cast<long long>(kLongSpinCellsPerThread) * threads)
        return IdleWaiting::ShortSpin;
    return free > threads - kFreeProcessorSlack ? IdleWaiting::LongSpin : IdleWaiting::ShortSpin;
}

int heldTeamSize(int threads, int allowedProcessors)
{
    return threads > allowedProcessors ? 0 : allowedProcessors - threads + 2;
}

void relaunchWithChosenWaiting(char** argv)
{
    if (!shouldChooseWaitPolicy(currentWaitPolicyEnvironment())) return;
    const char* chosen = kChosenSpinCount;
    if (setenv(kChosenVariable, chosen, 1) != 0 || setenv(kMarkerVariable, chosen, 1) != 0) return;
    // With OMP_PROC_BIND the runtime has bound this thread to the first
    // place; the new image would inherit that mask and run one thread (8
    // threads asked for on 8 processors ran as 1).
    widenMaskToTeamProcessors();
    execv("/proc/self/exe", argv);
    // Still here: the relaunch failed.  The runtime keeps the policy it
    // read at load, so the variables go again (they would misreport it).
    const int error = errno;
    unsetenv(kChosenVariable);
    unsetenv(kMarkerVariable);
    std::fprintf(stderr,
                 "Warning: trux could not restart itself with %s=%s (%s); idle OpenMP threads spin as the runtime "
                 "chooses, which is slow on a busy machine. Set %s=%s to avoid it.\n",
                 kChosenVariable, chosen, std::strerror(error), kChosenVariable, kBusyMachineSpinCount);
}

std::string waitPolicyLine(const WaitPolicyEnvironment& e)
{
    std::string line = "OpenMP wait policy: ";
    if (waitingChosenByTrux(e))
        return line + kChosenVariable + "=" + e.gompSpinCount +
               ", a short spin on small grids and while other work holds the processors (chosen by trux; set " +
               kWaitPolicyVariable + " or " + kSpinCountVariable + " to choose another)\n";
    if (!isSet(e.ompWaitPolicy) && !isSet(e.gompSpinCount)) return line + "the OpenMP runtime's default\n";
    std::string given;
    if (isSet(e.ompWaitPolicy)) given = std::string(kWaitPolicyVariable) + "=" + e.ompWaitPolicy;
    if (isSet(e.gompSpinCount))
        given += (given.empty() ? "" : ", ") + std::string(kSpinCountVariable) + "=" + e.gompSpinCount;
    return line + given + " (from the environment)\n";
}
