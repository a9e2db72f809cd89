#include "Optimization/Drivers/OpenMPWaitPolicy.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kWaitPolicyVariable = "OMP_WAIT_POLICY";
constexpr const char* kSpinCountVariable = "GOMP_SPINCOUNT";
constexpr const char* kMarkerVariable = "TRUX_WAIT_POLICY_CHOSEN";
// The spin counts are measured against each other by
// bench/linear_threads/run_wait_policy_table.sh (the linear solve) and
// run_wait_policy_runs.sh (whole runs), on idle and on loaded processors.
constexpr const char* kChosenVariable = kSpinCountVariable;
// How long the processors are watched before the choice.
constexpr int kSampleMilliseconds = 50;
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
        for (int k = 0; k < 8 && fields >> value; ++k) {
            t.total += value;
            if (k != 3 && k != 4) t.busy += value;  // idle and iowait
        }
        lines.push_back(t);
    }
    return lines;
}

std::string readProcessorStatistics()
{
    std::ifstream in("/proc/stat");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processors of the affinity mask (empty when it cannot be read).
std::vector<int> allowedProcessors()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// User and system processor time of this process's threads so far.
double ownProcessorSeconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The spin count for this process: its processors watched for a moment.
const char* spinCountForThisMachine(char** argv)
{
    const std::vector<int> cpus = allowedProcessors();
    if (cpus.empty()) return kBusyMachineSpinCount;
    int threads = static_cast<int>(cpus.size());
    // trux's second argument; a program with other arguments (the benches)
    // may use every processor.
    if (argv[0] != nullptr && argv[1] != nullptr && argv[2] != nullptr && argv[2][0] >= '0' && argv[2][0] <= '9')
        threads = std::max(1, std::atoi(argv[2]));
    const std::string before = readProcessorStatistics();
    const timespec pause{0, kSampleMilliseconds * 1000000L};
    const double ownBefore = ownProcessorSeconds();
    nanosleep(&pause, nullptr);
    ProcessorTicks ticks = processorTicksBetween(before, readProcessorStatistics(), cpus);
    // This process's own threads (an OpenMP team that static initialisers
    // started, still spinning) are not other work.
    const double ownTicks = (ownProcessorSeconds() - ownBefore) * static_cast<double>(sysconf(_SC_CLK_TCK));
    ticks.busy = std::max(0LL, ticks.busy - std::llround(ownTicks));
    return chosenSpinCount(ticks, threads);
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

const char* chosenSpinCount(const ProcessorTicks& ticks, int threads)
{
    if (ticks.total <= 0 || ticks.processors <= 0) return kBusyMachineSpinCount;
    const double perProcessor = static_cast<double>(ticks.total) / ticks.processors;
    const double idleProcessors = static_cast<double>(ticks.total - ticks.busy) / perProcessor;
    return idleProcessors >= std::max(threads - 1.0, 0.5) ? kIdleMachineSpinCount : kBusyMachineSpinCount;
}

void relaunchWithChosenWaiting(char** argv)
{
    if (!shouldChooseWaitPolicy(currentWaitPolicyEnvironment())) return;
    const char* chosen = spinCountForThisMachine(argv);
    if (setenv(kChosenVariable, chosen, 1) != 0 || setenv(kMarkerVariable, chosen, 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Still here: the relaunch failed.  The runtime keeps the policy it
    // read at load, so the variables go again (they would misreport it).
    const int error = errno;
    unsetenv(kChosenVariable);
    unsetenv(kMarkerVariable);
    std::fprintf(stderr,
                 "Warning: trux could not restart itself with %s=%s (%s); idle OpenMP threads spin long, which is "
                 "slow on a busy machine. Set %s=%s to avoid it.\n",
                 kChosenVariable, chosen, std::strerror(error), kChosenVariable, chosen);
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
