#include "Common/ParallelLoop.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ParallelLoop, TeamGrowsWithTheWorkUpToTheThreadsAvailable)
{
    struct Case {
        long long iterations;
        int available;
        int weight;
        int expected;
    };
    const std::vector<Case> cases{
        // Below one threshold of work: the calling thread alone.
        {0, 8, 1, 1},
        {-5, 8, 1, 1},
        {kParallelLoopThreshold - 1, 8, 1, 1},
        // One thread per threshold of work.
        {kParallelLoopThreshold, 8, 1, 1},
        {2 * kParallelLoopThreshold, 8, 1, 2},
        {3 * kParallelLoopThreshold + 7, 8, 1, 3},
        {100LL * kParallelLoopThreshold, 8, 1, 8},
        // Never more than available, never fewer than one.
        {100LL * kParallelLoopThreshold, 3, 1, 3},
        {100LL * kParallelLoopThreshold, 0, 1, 1},
        // Weighted iterations: SPE1's 300 cells stay on one thread, a
        // 4,840-cell water flood uses all eight.
        {300, 8, kCellLoopWeight, 1},
        {4840, 8, kCellLoopWeight, 8},
        {2 * kParallelLoopThreshold / kCellLoopWeight, 8, kCellLoopWeight, 2},
        // A weight below one counts as one.
        {2 * kParallelLoopThreshold, 8, 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loopThreads(c.iterations, c.available, c.weight), c.expected)
            << c.iterations << " iterations, " << c.available << " threads, weight " << c.weight;
}
