#include "Common/PartChunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <omp.h>

namespace {

// One pass of a team of `team` threads over parts of the sizes given: the
// times each index of each part was handed out.
std::vector<std::vector<int>> runPass(PartChunks& chunks, const std::vector<int>& sizes, int chunk, int team)
{
    const int parts = static_cast<int>(sizes.size());
    std::vector<std::vector<std::atomic<int>>> counts(static_cast<std::size_t>(parts));
    for (int p = 0; p < parts; ++p) counts[p] = std::vector<std::atomic<int>>(static_cast<std::size_t>(sizes[p]));
    chunks.reset(parts);
#pragma omp parallel num_threads(team)
    chunks.claim(omp_get_thread_num(), omp_get_num_threads(), chunk, [&](int p) { return sizes[p]; },
                 [&](int p, int begin, int end) {
                     for (int i = begin; i < end; ++i) counts[p][i].fetch_add(1);
                 });
    std::vector<std::vector<int>> handed(static_cast<std::size_t>(parts));
    for (int p = 0; p < parts; ++p)
        for (const auto& c : counts[p]) handed[p].push_back(c.load());
    return handed;
}

}  // namespace

// Every index of every part is handed out once per pass, whatever the part
// sizes, the chunk and the team, pass after pass on the same object (a
// reset that left a counter where the last pass stopped would hand out
// nothing of that part).
TEST(PartChunks, EveryIndexIsHandedOutOncePerPass)
{
    struct Case {
        std::vector<int> sizes;
        int chunk;
        int team;
    };
    const std::vector<Case> cases{
        {{100, 100, 100, 100}, 32, 4},
        {{1, 0, 7, 64, 65, 3}, 8, 3},    // empty and tiny parts, fewer threads than parts
        {{1000, 10, 10, 10}, 16, 4},     // one part far longer than the others
        {{5, 5}, 100, 2},                // a chunk longer than every part
        {{33, 31, 0, 90}, 0, 4},         // a chunk of 0 counts as 1
        {{200, 300, 100, 250, 50, 80, 120, 90}, 32, 8},
        {{17, 29}, 4, 1},                // a team of one takes everything in order
    };
    PartChunks chunks;
    for (const Case& c : cases)
        for (int pass = 0; pass < 3; ++pass) {
            const std::vector<std::vector<int>> handed = runPass(chunks, c.sizes, c.chunk, c.team);
            for (std::size_t p = 0; p < c.sizes.size(); ++p)
                for (int i = 0; i < c.sizes[p]; ++i)
                    ASSERT_EQ(handed[p][i], 1)
                        << "part " << p << " index " << i << " of case with chunk " << c.chunk << ", team "
                        << c.team << ", pass " << pass;
        }
}

// The owners start on their own parts; a thread whose part is cheap goes on
// to the chunks left in the expensive one, so the expensive part is shared.
TEST(PartChunks, ThreadsDoneWithTheirOwnPartsHelpWithTheOthers)
{
    const int team = 4;
    if (omp_get_max_threads() < 2) GTEST_SKIP() << "needs two threads";
    const std::vector<int> sizes{4000, 40, 40, 40};
    PartChunks chunks;
    std::vector<std::atomic<int>> claimers(static_cast<std::size_t>(team));
    for (auto& c : claimers) c.store(0);
    chunks.reset(static_cast<int>(sizes.size()));
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num();
        chunks.claim(t, omp_get_num_threads(), 16, [&](int p) { return sizes[p]; }, [&](int p, int begin, int end) {
            if (p == 0) claimers[t].fetch_add(end - begin);
            volatile double sink = 0.0;
            for (int i = begin; i < end; ++i)
                for (int k = 0; k < 2000; ++k) sink = sink + 1.0;
        });
    }
    int helpers = 0, total = 0;
    for (int t = 0; t < team; ++t) {
        total += claimers[t].load();
        if (t > 0 && claimers[t].load() > 0) ++helpers;
    }
    EXPECT_EQ(total, sizes[0]);
    EXPECT_GT(claimers[0].load(), 0) << "the owner took none of its own part";
    // The team is only as large as the runtime grants; with helpers at hand
    // at least one of them takes a share of the long part.
    int granted = 1;
#pragma omp parallel num_threads(team)
    {
#pragma omp single
        granted = omp_get_num_threads();
    }
    if (granted > 1) {
        EXPECT_GT(helpers, 0);
    }
}
