#include "Common/Timer.h"

namespace {

constexpr double clockFrequency()
{
    return static_cast<double>(TimerClock::period::den) / static_cast<double>(TimerClock::period::num);
}

// Holds the frequency from the start, so that a conversion made before the
// first query never divides by zero.
double timerFrequency = clockFrequency();

} // namespace

double queryTimerFrequency()
{
    timerFrequency = clockFrequency();
    return timerFrequency;
}

double ticksToSeconds(std::int64_t ticks)
{
    return static_cast<double>(ticks) / timerFrequency;
}
