#pragma once
// Tick counters of the solvers and preconditioners, registered by name with
// the run statistics.  This is the one place that connects the linear
// solvers to the statistics registry; a timer must stay alive while it is
// registered.  Timers are started and stopped on the main thread only.

#if __has_include("Common/Statistics.h")
#include "Common/Statistics.h"
#include "Common/Timer.h"

using SolverTimer = Timer;

inline void registerSolverTimer(SolverTimer& timer, const char* name)
{
    Statistics::instance().registerTimer(timer, name);
}
#else
#include <chrono>
#include <cstdint>

// Stand-in until the statistics registry is part of Common: counts the same
// steady-clock ticks, registered nowhere.
struct SolverTimer {
    std::int64_t ticks = 0;
    static std::int64_t now()
    {
        return static_cast<std::int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    void start() { ticks -= now(); }
    void stop() { ticks += now(); }
};

inline void registerSolverTimer(SolverTimer& timer, const char*)
{
    timer.ticks = 0;
}
#endif
