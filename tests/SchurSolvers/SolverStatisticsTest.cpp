// The library's named timers: ids apart from the Allocator's, accumulation
// of start/stop pairs on an injected clock, and the real clock measuring
// wall time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/SolverStatistics.h"

namespace {

using schur::SolverStatistics;

// Readings handed out one after the other.
const std::int64_t* nextReading = nullptr;
std::int64_t scriptedClock() { return *nextReading++; }

TEST(SolverStatistics, StartStopPairsAccumulateMilliseconds)
{
    schur::Allocator::instance().registerClass("SchurComplementSolver");
    const int first = SolverStatistics::registerTimer("initialization");
    const int second = SolverStatistics::registerTimer("initialization");
    EXPECT_EQ(first, 1);  // whatever classes the Allocator registered
    EXPECT_EQ(second, 2);

    static const std::int64_t readings[] = {1000, 1250, 2000, 2040, 3000};
    nextReading = readings;
    SolverStatistics::clock = &scriptedClock;
    const struct {
        int timer;
        bool start;
        double firstTotal;
        double secondTotal;
    } steps[] = {
        {first, true, -1000.0, 0.0},
        {first, false, 250.0, 0.0},
        {first, true, -1750.0, 0.0},
        {first, false, 290.0, 0.0},
        {second, true, 290.0, -3000.0},  // a start without its stop
    };
    for (const auto& s : steps) {
        if (s.start) SolverStatistics::startTimer(s.timer);
        else SolverStatistics::stopTimer(s.timer);
        EXPECT_EQ(SolverStatistics::elapsed[SolverStatistics::findID_(first)], s.firstTotal);
        EXPECT_EQ(SolverStatistics::elapsed[SolverStatistics::findID_(second)], s.secondTotal);
    }
    EXPECT_EQ(SolverStatistics::names, (std::vector<std::string>{"initialization", "initialization"}));
}

TEST(SolverStatistics, ProcessClockMeasuresWallTime)
{
    // A sleeping thread uses no processor time; a wall clock still counts it.
    const int timer = SolverStatistics::registerTimer("solution");
    SolverStatistics::startTimer(timer);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    SolverStatistics::stopTimer(timer);
    EXPECT_GE(SolverStatistics::elapsed[0], 39.0);
    EXPECT_LT(SolverStatistics::elapsed[0], 5000.0);
    EXPECT_GE(schur::millisecondsSinceProcessStart(), 0);
}

}  // namespace

