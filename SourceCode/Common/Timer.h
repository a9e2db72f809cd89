#pragma once
// Timers on the high-resolution clock.
//
// A timer is a signed 64-bit count of clock ticks owned by whoever declares
// it (a solver, the controller, a preconditioner).  start() subtracts the
// current counter and stop() adds it, so after any number of start/stop pairs
// the count holds the elapsed ticks.  A timer read while it runs counts up
// to the moment it is read (a run that ends before a timer is stopped, such
// as the replay of stored steps, still reports a true time).  Timers are values touched only on the
// main thread; the named registry of the run lives in Statistics.  A timer
// that is registered there tells the registry when it dies, so the table
// keeps the time it measured and never reads a dead timer (a linear system
// rebuilt in the middle of a run replaces its preconditioners and their
// timers).  A copy is never registered.
//
// The clock is std::chrono::steady_clock (monotonic); its tick frequency is
// a compile-time constant, kept as a double by queryTimerFrequency.

#include <chrono>
#include <cstdint>

using TimerClock = std::chrono::steady_clock;

// Current value of the clock's counter, in ticks.
inline std::int64_t clockTicks()
{
    return static_cast<std::int64_t>(TimerClock::now().time_since_epoch().count());
}

// Stores the clock's frequency (ticks per second) as a double in the
// process-wide value that ticksToSeconds divides by, and returns it.
double queryTimerFrequency();

// The tick count as a double divided by the clock frequency.
double ticksToSeconds(std::int64_t ticks);

struct Timer;

// Called by a registered timer as it dies (defined beside the registry).
void retireRegisteredTimer(const Timer& timer);

struct Timer {
    std::int64_t ticks = 0;

    Timer() = default;
    Timer(const Timer& other) : ticks(other.ticks), running(other.running) {}
    Timer& operator=(const Timer& other)
    {
        ticks = other.ticks;
        running = other.running;
        return *this;
    }
    ~Timer()
    {
        if (registered) retireRegisteredTimer(*this);
    }

    void start()
    {
        ticks -= clockTicks();
        running = true;
    }
    void stop()
    {
        ticks += clockTicks();
        running = false;
    }
    // Clears the count and stops the timer.
    void reset()
    {
        ticks = 0;
        running = false;
    }
    // The ticks counted so far, up to now when the timer runs.
    std::int64_t elapsedTicks() const { return running ? ticks + clockTicks() : ticks; }
    double seconds() const { return ticksToSeconds(elapsedTicks()); }

private:
    friend class Statistics;
    bool running = false;
    bool registered = false;
};
