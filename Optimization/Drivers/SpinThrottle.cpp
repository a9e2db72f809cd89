#include "Optimization/Drivers/SpinThrottle.h"

#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Common/TeamProcessors.h"

namespace {

// Set when the process begins to exit: the runtime's own clean-up runs after
// the exit handlers, and no team may start beside it.
std::atomic<bool> processEnding{false};

std::string readProcessorStatistics()
{
    std::ifstream in("/proc/stat");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processors of the run's team (empty when they cannot be read):
// Common/TeamProcessors.h, the places' processors when threads are bound.
std::vector<int> allowedProcessors() { return teamProcessors(); }

// User and system processor time of this process's threads so far.
double ownProcessorSeconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class SpinThrottle {
public:
    SpinThrottle(int threads, long long cells, std::vector<int> cpus)
        : threads_(threads), cells_(cells), cpus_(std::move(cpus))
    {
    }

    // Samples and applies the rule, for the life of the process.
    [[noreturn]] void watch(const WaitPolicyEnvironment& environment)
    {
        const int allowed = static_cast<int>(cpus_.size());
        const double clockTicksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
        std::string before = readProcessorStatistics();
        double ownBefore = ownProcessorSeconds();
        for (;;) {
            std::this_thread::sleep_for(kThrottleSamplePeriod);
            std::string after = readProcessorStatistics();
            const double ownAfter = ownProcessorSeconds();
            const ProcessorTicks ticks = processorTicksBetween(before, after, cpus_);
            const double free = freeProcessors(ticks, std::llround((ownAfter - ownBefore) * clockTicksPerSecond));
            before = std::move(after);
            ownBefore = ownAfter;
            if (free < 0.0 || processEnding.load()) continue;
            const bool shortSpin =
                idleWaitingFor(environment, threads_, cells_, allowed, free) == IdleWaiting::ShortSpin;
            if (shortSpin && !holding_) hold(heldTeamSize(threads_, allowed));
            if (!shortSpin && holding_) release();
        }
    }

private:
    void hold(int size)
    {
        if (size <= 1) return;
        released_ = false;
        try {
            holder_ = std::thread([this, size] {
                omp_set_dynamic(0);
#pragma omp parallel num_threads(size)
                if (omp_get_thread_num() == 0) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    wake_.wait(lock, [this] { return released_; });
                }
            });
            holding_ = true;
        } catch (const std::system_error&) {
            // No thread to hold the team: the run keeps the long spin.
        }
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
        holder_.join();
        holding_ = false;
    }

    const int threads_;
    const long long cells_;
    const std::vector<int> cpus_;
    bool holding_ = false;  // the watcher's thread only
    std::thread holder_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;  // under mutex_
};

} // namespace

void watchIdleWaiting(const WaitPolicyEnvironment& environment, int threads, long long cells)
{
    static bool started = false;
    if (started) return;
    std::vector<int> cpus = allowedProcessors();
    const int allowed = static_cast<int>(cpus.size());
    // Nothing to watch: the user's setting, one thread, or a run that has
    // more threads than processors (the runtime spins short by itself).
    if (threads <= 1 || threads > allowed ||
        idleWaitingFor(environment, threads, cells, allowed, allowed) == IdleWaiting::AsSet)
        return;
    started = true;
    std::atexit([] { processEnding.store(true); });
    // Never deleted: the watcher's thread runs until the process ends.
    auto* throttle = new SpinThrottle(threads, cells, std::move(cpus));
    try {
        std::thread([throttle, environment] { throttle->watch(environment); }).detach();
    } catch (const std::system_error&) {
        // No watcher: the run keeps the long spin.
    }
}
