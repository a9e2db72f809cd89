// The lazily refined 2^d-tree: identifiers in split order, the closed box
// and the mid-plane rule, uniform leaf depth, no growth on a second
// location, the root as its own leaf, and points outside the box.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "CSAT/Octree.h"
#include "CSATTestSupport.h"

using trux_test::literal;
using trux_test::quietly;

namespace {

std::shared_ptr<Octree> unitRoot(unsigned d, double precision)
{
    return std::make_shared<Octree>(d, precision, std::vector<double>(d, 0.0), std::vector<double>(d, 1.0));
}

struct Located {
    unsigned id = 0;
    std::vector<double> lower;
    double edge = 0.0;
};

Located locate(Octree& root, const std::vector<double>& x, int& counter)
{
    Located out;
    EXPECT_TRUE(root.locate(x, out.id, out.lower, out.edge, counter));
    return out;
}

// Every node below `node` with its depth.
void visit(const Octree& node, int depth, const std::function<void(const Octree&, int)>& f)
{
    f(node, depth);
    for (const auto& child : node.children()) visit(*child, depth + 1, f);
}

bool boxHolds(const std::vector<double>& lower, double edge, const std::vector<double>& x)
{
    for (std::size_t k = 0; k < x.size(); ++k)
        if (!(lower[k] <= x[k] && x[k] <= lower[k] + edge)) return false;
    return true;
}

}  // namespace

TEST(Octree, FirstSplitNumbersTheQuartersInDigitOrder)
{
    auto root = unitRoot(2, 0.3);
    int counter = 0;
    struct Case {
        std::vector<double> x;
        unsigned id;
        std::vector<double> lower;
    };
    // (lower, lower), (upper, lower), (lower, upper), (upper, upper) of axes 0, 1.
    const Case cases[] = {{{0.1, 0.2}, 0, {0.0, 0.0}},
                          {{0.9, 0.2}, 1, {0.5, 0.0}},
                          {{0.1, 0.7}, 2, {0.0, 0.5}},
                          {{0.6, 0.9}, 3, {0.5, 0.5}}};
    for (const Case& c : cases) {
        const Located l = locate(*root, c.x, counter);
        EXPECT_EQ(l.id, c.id);
        EXPECT_EQ(l.lower, c.lower);
        EXPECT_EQ(l.edge, 0.5);
    }
    EXPECT_EQ(counter, 4);  // one split only
    ASSERT_EQ(root->children().size(), 4U);
    for (int i = 0; i < 4; ++i) {
        const Octree& child = *root->children()[i];
        EXPECT_EQ(child.id(), i);
        EXPECT_TRUE(child.children().empty());
        EXPECT_EQ(child.parent(), root);
        EXPECT_EQ(child.childBits(), root->childBits());
    }
    EXPECT_EQ(root->id(), Octree::kNoId);
    EXPECT_EQ(root->childBits(), (Octree::CornerBits{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
}

TEST(Octree, ClosedBoxMidPlanesAndUpperFace)
{
    auto root = unitRoot(2, 0.2);  // leaves of edge 0.25
    int counter = 0;
    struct Case {
        std::vector<double> x;
        std::vector<double> lower;
    };
    const Case cases[] = {
        {{0.0, 0.0}, {0.0, 0.0}},    // the lower corner is inside
        {{1.0, 1.0}, {0.75, 0.75}},  // the upper face descends into upper halves
        {{0.5, 0.1}, {0.5, 0.0}},    // root mid-plane: upper child
        {{0.25, 0.75}, {0.25, 0.75}},
        {{std::nextafter(0.5, 0.0), 1.0}, {0.25, 0.75}},
    };
    for (const Case& c : cases) {
        const Located l = locate(*root, c.x, counter);
        EXPECT_EQ(l.lower, c.lower) << c.x[0] << " " << c.x[1];
        EXPECT_EQ(l.edge, 0.25);
    }
}

TEST(Octree, LeavesLieAtOneDepthAndHoldTheirPoints)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Case {
        unsigned d;
        double precision;
        int depth;  // smallest k with 1 / 2^k < 2 precision
    };
    for (const Case c : {Case{2, 0.07, 3}, Case{3, 0.1, 3}, Case{4, 0.2, 2}, Case{1, 0.001, 9}}) {
        auto root = unitRoot(c.d, c.precision);
        int counter = 0;
        std::vector<std::vector<double>> points(300, std::vector<double>(c.d));
        std::vector<Located> first;
        for (auto& x : points) {
            for (double& v : x) v = u(random);
            first.push_back(locate(*root, x, counter));
            EXPECT_EQ(first.back().edge, std::ldexp(1.0, -c.depth));
            EXPECT_TRUE(boxHolds(first.back().lower, first.back().edge, x));
        }
        int nodes = 0;
        visit(*root, 0, [&](const Octree& node, int depth) {
            ++nodes;
            // Leaves only at the one depth; nodes above it not yet split
            // where no point came.
            if (node.isLeafBox()) {
                EXPECT_EQ(depth, c.depth);
            } else {
                EXPECT_LT(depth, c.depth);
            }
            if (!node.children().empty()) {
                EXPECT_EQ(node.children().size(), std::size_t{1} << c.d);
            }
        });
        EXPECT_EQ(nodes - 1, counter);  // every node but the root took a number

        // Locating again: the same leaves, no new node.
        const int grown = counter;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Located again = locate(*root, points[i], counter);
            EXPECT_EQ(again.id, first[i].id);
            EXPECT_EQ(again.lower, first[i].lower);
            EXPECT_EQ(again.edge, first[i].edge);
            const Octree* found = root->findLeaf(points[i]);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(static_cast<unsigned>(found->id()), first[i].id);
        }
        EXPECT_EQ(counter, grown);
    }
}

TEST(Octree, ChildrenTileAnUnevenBoxExactly)
{
    // A box whose halves are not exact binary fractions: every point of the
    // closed box, also on each node's mid-planes and faces, reaches a leaf
    // whose closed box holds it.
    const unsigned d = 2;
    auto root = std::make_shared<Octree>(d, 0.01, std::vector<double>{0.1, 1.0 / 3.0},
                                         std::vector<double>{0.1 + 0.7, 1.0 / 3.0 + 0.7});
    int counter = 0;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        const std::vector<double> x = {0.1 + 0.7 * u(random), 1.0 / 3.0 + 0.7 * u(random)};
        const Octree* leaf = root->locateLeaf(x, counter);
        for (unsigned k = 0; k < d; ++k) {
            EXPECT_LE(leaf->lower()[k], x[k]);
            EXPECT_LE(x[k], leaf->upper()[k]);
        }
    }
    // Points on the faces of every leaf reached so far, and one ulp either side.
    std::vector<std::vector<double>> faces;
    visit(*root, 0, [&](const Octree& node, int) {
        if (!node.children().empty()) return;
        for (double a : {node.lower()[0], node.upper()[0]})
            for (double b : {node.lower()[1], node.upper()[1]})
                for (double da : {-1.0, 0.0, 1.0})
                    for (double db : {-1.0, 0.0, 1.0})
                        faces.push_back({std::nextafter(a, a + da), std::nextafter(b, b + db)});
    });
    for (const auto& x : faces) {
        if (!(root->lower()[0] <= x[0] && x[0] <= root->upper()[0] && root->lower()[1] <= x[1] &&
              x[1] <= root->upper()[1]))
            continue;
        const Octree* leaf = root->locateLeaf(x, counter);
        for (unsigned k = 0; k < d; ++k) {
            EXPECT_LE(leaf->lower()[k], x[k]);
            EXPECT_LE(x[k], leaf->upper()[k]);
        }
    }
}

TEST(Octree, SplitIsLazyAndHappensOnce)
{
    auto root = unitRoot(3, 0.3);
    int counter = 10;
    EXPECT_EQ(root->findLeaf(std::vector<double>{0.2, 0.2, 0.2}), nullptr);  // would have to grow
    EXPECT_TRUE(root->split(counter));
    EXPECT_EQ(counter, 18);
    EXPECT_TRUE(root->split(counter));
    EXPECT_EQ(counter, 18);
    EXPECT_EQ(root->children()[7]->id(), 17);
    EXPECT_FALSE(root->children()[0]->split(counter));  // a leaf by precision
    EXPECT_EQ(counter, 18);
    EXPECT_EQ(root->childIndex(std::vector<double>{0.5, 0.1, 0.5}), 5U);
}

TEST(Octree, RootAsItsOwnLeafTakesTheCallersNextNumber)
{
    auto root = unitRoot(2, 0.6);
    int counter = 7;
    EXPECT_EQ(root->findLeaf(std::vector<double>{0.5, 0.5}), nullptr);
    const Located l = locate(*root, {0.3, 0.9}, counter);
    EXPECT_EQ(l.id, 7U);
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(l.lower, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(l.edge, 1.0);
    const Located again = locate(*root, {0.8, 0.1}, counter);
    EXPECT_EQ(again.id, 7U);
    EXPECT_EQ(counter, 8);
    EXPECT_TRUE(root->children().empty());
}

TEST(Octree, PointsOutsideTheClosedBoxEndTheRun)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> outside = {
        {std::nextafter(0.0, -1.0), 0.5}, {0.5, std::nextafter(1.0, 2.0)}, {1.5, 0.5}, {0.5, nan}, {nan, nan}};
    for (const auto& x : outside) {
        EXPECT_EXIT(quietly([&] {
                        auto root = unitRoot(2, 0.2);
                        int counter = 0;
                        locate(*root, x, counter);
                    }),
                    testing::ExitedWithCode(1), literal("Out of bounds problem\n"))
            << x[0] << " " << x[1];
    }
}
