// The point store of the gamma-space interpolation: empty at creation, one
// point number per corner grid position, also when threads add together.

#include <gtest/gtest.h>

#include <vector>

#include "CSAT/CSP_PointStore.h"

TEST(CSP_PointStore, OnePointNumberPerGridPosition)
{
    CSP_PointStore store;
    EXPECT_EQ(store.nextNodeId(), 0);
    EXPECT_TRUE(store.leaves().empty());
    EXPECT_TRUE(store.points().empty());
    bool added = false;
    EXPECT_EQ(store.findOrAddPoint({3, 5}, std::vector<double>{0.25, 0.5}, added), 0);
    EXPECT_TRUE(added);
    EXPECT_EQ(store.findOrAddPoint({4, 5}, std::vector<double>{0.5, 0.5}, added), 1);
    EXPECT_TRUE(added);
    EXPECT_EQ(store.findOrAddPoint({3, 5}, std::vector<double>{9.0, 9.0}, added), 0);
    EXPECT_FALSE(added);
    EXPECT_EQ(store.points(), (std::vector<std::vector<double>>{{0.25, 0.5}, {0.5, 0.5}}));
    EXPECT_EQ(store.pointIndex().size(), 2U);
}

TEST(CSP_PointStore, ThreadsAddingTogetherGetOneNumberPerPosition)
{
    // 200 positions, each asked for by several threads: 200 points, and
    // every position's number leads to its own coordinates.
    CSP_PointStore store;
    const int positions = 200;
    std::vector<int> numbers(4 * positions, -1);
#pragma omp parallel for num_threads(4) schedule(dynamic, 7)
    for (int i = 0; i < 4 * positions; ++i) {
        const int p = i % positions;
        bool added = false;
        numbers[i] = store.findOrAddPoint({p, 2 * p}, std::vector<double>{p / 256.0, p / 128.0}, added);
    }
    ASSERT_EQ(store.points().size(), static_cast<std::size_t>(positions));
    for (int i = 0; i < 4 * positions; ++i) {
        const int p = i % positions;
        EXPECT_EQ(numbers[i], numbers[p]);
        EXPECT_EQ(store.points()[numbers[i]], (std::vector<double>{p / 256.0, p / 128.0}));
        EXPECT_EQ(store.pointIndex().at({p, 2 * p}), numbers[i]);
    }
}
