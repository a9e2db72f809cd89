#pragma once
// User-space hardware event counts of the calling thread through
// perf_event_open (instructions retired, core cycles, last-level cache
// misses). When the kernel refuses an event (no PMU, a virtual machine
// without one, a restrictive perf_event_paranoid), available() is false for
// it and its counts are 0.

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>

namespace bench_support {

class HardwareCounter
{
public:
    explicit HardwareCounter(std::uint64_t event = PERF_COUNT_HW_INSTRUCTIONS)
    {
        perf_event_attr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = event;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~HardwareCounter()
    {
        if (fd_ >= 0) close(fd_);
    }
    HardwareCounter(const HardwareCounter&) = delete;
    HardwareCounter& operator=(const HardwareCounter&) = delete;

    bool available() const { return fd_ >= 0; }

    void start()
    {
        if (fd_ < 0) return;
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    // Events since start() (0 when no counter).
    long long stop()
    {
        if (fd_ < 0) return 0;
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        long long n = 0;
        if (read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return 0;
        return n;
    }

    // Events spent in f (0 when no counter).
    long long count(const std::function<void()>& f)
    {
        start();
        f();
        return stop();
    }

private:
    int fd_ = -1;
};

// Instructions, cycles and last-level cache misses of one run of f.
struct EventCounts
{
    long long instructions = 0;
    long long cycles = 0;
    long long cacheMisses = 0;
};

inline EventCounts countEvents(const std::function<void()>& f)
{
    HardwareCounter instructions(PERF_COUNT_HW_INSTRUCTIONS);
    HardwareCounter cycles(PERF_COUNT_HW_CPU_CYCLES);
    HardwareCounter misses(PERF_COUNT_HW_CACHE_MISSES);
    instructions.start();
    cycles.start();
    misses.start();
    f();
    EventCounts c;
    c.cacheMisses = misses.stop();
    c.cycles = cycles.stop();
    c.instructions = instructions.stop();
    return c;
}

}  // namespace bench_support
