#include "Common/ParallelLoop.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <omp.h>
#include <sys/syscall.h>
#include <unistd.h>

TEST(ParallelLoop, TeamIsOneThreadOrAllThatAreAvailable)
{
    struct Case {
        long long iterations;
        int available;
        int weight;
        int expected;
    };
    const std::vector<Case> cases{
        // Below two thresholds of work: the calling thread alone.
        {0, 8, 1, 1},
        {-5, 8, 1, 1},
        {kParallelLoopThreshold - 1, 8, 1, 1},
        {kParallelLoopThreshold, 8, 1, 1},
        {2 * kParallelLoopThreshold - 1, 8, 1, 1},
        // From two thresholds on: every thread available, none in between.
        {2 * kParallelLoopThreshold, 8, 1, 8},
        {3 * kParallelLoopThreshold + 7, 8, 1, 8},
        {100LL * kParallelLoopThreshold, 8, 1, 8},
        {100LL * kParallelLoopThreshold, 3, 1, 3},
        {100LL * kParallelLoopThreshold, 0, 1, 1},
        // Weighted iterations: SPE1's 300 cells stay on one thread, a
        // 4,840-cell water flood uses all eight.
        {300, 8, kCellLoopWeight, 1},
        {4840, 8, kCellLoopWeight, 8},
        {2 * kParallelLoopThreshold / kCellLoopWeight, 8, kCellLoopWeight, 8},
        // A weight below one counts as one.
        {2 * kParallelLoopThreshold, 8, 0, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loopThreads(c.iterations, c.available, c.weight), c.expected)
            << c.iterations << " iterations, " << c.available << " threads, weight " << c.weight;
}

// Loops of different lengths one after the other keep the runtime's threads:
// a team smaller than the last one made the runtime end the surplus threads
// and start new ones for the next larger team (thousands of thread starts in
// a run).
TEST(ParallelLoop, LoopsOfEveryLengthRunOnTheSameThreads)
{
    const int available = std::min(omp_get_max_threads(), 8);
    if (available < 3) GTEST_SKIP() << "needs three threads";
    std::set<long> threads;
    const long long lengths[] = {2 * kParallelLoopThreshold, 100LL * kParallelLoopThreshold,
                                 3 * kParallelLoopThreshold, 100LL * kParallelLoopThreshold};
    for (int round = 0; round < 10; ++round)
        for (long long length : lengths) {
#pragma omp parallel num_threads(loopThreads(length, available))
            {
                const long id = static_cast<long>(syscall(SYS_gettid));
#pragma omp critical(parallel_loop_test)
                threads.insert(id);
            }
        }
    EXPECT_LE(static_cast<int>(threads.size()), available);
}
