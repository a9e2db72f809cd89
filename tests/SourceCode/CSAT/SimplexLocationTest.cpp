// Location of gamma points: cache answers against fresh searches, the
// order of the search inside a leaf, barycentric weights and their AD
// derivatives, shared corner grid indices, failures, and location from
// parallel loops over cells.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CSAT/CSP_SimplexTable.h"
#include "CSATTestSupport.h"
#include "FiniteDifference.h"

using ovrix::ADscalar;
using ovrix::ADvector_T;
using trux_test::gammaVariables;
using trux_test::kuhnSimplices;
using trux_test::literal;
using trux_test::quietly;

namespace {

constexpr double kTolerance = 1e-15;

// One location's answer.
struct Answer {
    int simplex = -1;
    std::vector<int> vertices;
    std::vector<ADscalar> lambda;
    const CSP_SimplexTable::LeafEntry* leaf = nullptr;
    bool fromCache = false;
};

// A table with its store, d axes, the given simplices and cells.
struct Space {
    CSP_SimplexTable table;
    CSP_PointStore store;
    Space(int d, double precision, int cells, const std::vector<std::vector<int>>& simplices) : table(d)
    {
        table.initialize(d + 3, 3, precision, kTolerance, cells, simplices);
    }
    Space(int d, double precision, int cells) : Space(d, precision, cells, kuhnSimplices(d)) {}

    Answer locate(unsigned cell, const std::vector<ADscalar>& gammas, bool valuesOnly = false)
    {
        const int d = table.dim();
        ADvector_T lambda(static_cast<std::size_t>(d + 1));
        Answer a;
        table.locate(gammas.data(), cell, store, lambda, a.vertices, a.leaf, a.fromCache, valuesOnly);
        a.simplex = table.cellSimplex(cell);
        a.lambda.assign(lambda.begin(), lambda.end());
        return a;
    }
    Answer locate(unsigned cell, const std::vector<double>& x, bool valuesOnly = false)
    {
        return locate(cell, gammaVariables(x), valuesOnly);
    }
};

// Same simplex, leaf box and weights, values and derivatives bit for bit.
void expectSameAnswer(const Answer& a, const Answer& b)
{
    EXPECT_EQ(a.vertices, b.vertices);
    ASSERT_NE(a.leaf, nullptr);
    ASSERT_NE(b.leaf, nullptr);
    EXPECT_EQ(a.leaf->second->corners, b.leaf->second->corners);
    EXPECT_EQ(a.leaf->second->cornerGrid, b.leaf->second->cornerGrid);
    ASSERT_EQ(a.lambda.size(), b.lambda.size());
    for (std::size_t m = 0; m < a.lambda.size(); ++m) {
        EXPECT_EQ(a.lambda[m].value, b.lambda[m].value) << m;
        ASSERT_EQ(a.lambda[m].derivatives.size(), b.lambda[m].derivatives.size()) << m;
        for (std::uint64_t u = 0; u < 8; ++u) EXPECT_EQ(a.lambda[m].derivative(u), b.lambda[m].derivative(u));
    }
}

std::vector<double> randomPoint(std::mt19937& random, int d, double from = 0.0, double to = 1.0)
{
    std::uniform_real_distribution<double> u(from, to);
    std::vector<double> x(d);
    for (double& v : x) v = u(random);
    return x;
}

}  // namespace

TEST(SimplexLocation, UnitSquareTrianglesAndTheirWeights)
{
    // Precision above half the root edge: the root box is the one leaf.
    Space space(2, 0.6, 4);
    const Answer a = space.locate(0, std::vector<double>{0.5, 0.25});
    EXPECT_FALSE(a.fromCache);
    EXPECT_EQ(a.simplex, 0);
    EXPECT_EQ(a.vertices, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(a.leaf->first, 0);  // the root took the first number
    EXPECT_DOUBLE_EQ(a.lambda[0].value, 0.5);
    EXPECT_DOUBLE_EQ(a.lambda[1].value, 0.25);
    EXPECT_DOUBLE_EQ(a.lambda[2].value, 0.25);
    const Answer b = space.locate(1, std::vector<double>{0.25, 0.5});
    EXPECT_EQ(b.simplex, 1);
    EXPECT_EQ(b.vertices, (std::vector<int>{0, 2, 3}));
    // On the diagonal both hold the point: a first search takes simplex 0.
    EXPECT_EQ(space.locate(2, std::vector<double>{0.5, 0.5}).simplex, 0);
    EXPECT_EQ(space.store.leaves().size(), 1U);
    EXPECT_EQ(space.store.nextNodeId(), 1);
}

TEST(SimplexLocation, CacheAnswersLikeAFreshSearchAndGrowsNothing)
{
    std::mt19937 random(23);
    for (int d : {2, 3, 4}) {
        const int cells = 200;
        Space space(d, 0.1, 2 * cells);
        for (unsigned c = 0; c < static_cast<unsigned>(cells); ++c) {
            const std::vector<ADscalar> g = gammaVariables(randomPoint(random, d), 4 * c);
            EXPECT_EQ(space.table.cellSimplex(c), -1);
            const Answer first = space.locate(c, g);
            EXPECT_FALSE(first.fromCache);
            const int nodes = space.store.nextNodeId();
            const std::size_t leaves = space.store.leaves().size();
            const Answer cached = space.locate(c, g);
            EXPECT_TRUE(cached.fromCache);
            EXPECT_EQ(space.store.nextNodeId(), nodes);
            EXPECT_EQ(space.store.leaves().size(), leaves);
            EXPECT_EQ(cached.leaf, first.leaf);
            EXPECT_EQ(cached.simplex, first.simplex);
            expectSameAnswer(cached, first);
            // A cell never located before searches the same point afresh.
            const Answer fresh = space.locate(cells + c, g);
            EXPECT_FALSE(fresh.fromCache);
            expectSameAnswer(cached, fresh);
            // The located simplex holds the point: weights in [0, 1], sum 1,
            // and they reproduce the point from the simplex corners.
            double sum = 0.0;
            std::vector<double> y(d, 0.0);
            for (int m = 0; m <= d; ++m) {
                EXPECT_GE(first.lambda[m].value, 0.0);
                EXPECT_LE(first.lambda[m].value, 1.0);
                sum += first.lambda[m].value;
                for (int k = 0; k < d; ++k) y[k] += first.lambda[m].value * first.leaf->second->corners[first.vertices[m]][k];
            }
            EXPECT_NEAR(sum, 1.0, 1e-13);
            for (int k = 0; k < d; ++k) EXPECT_NEAR(y[k], g[k].value, 1e-13);
        }
    }
}

TEST(SimplexLocation, ValuesOnlyDropsDerivativesOfCacheAnswersOnly)
{
    Space space(2, 0.2, 1);
    const std::vector<ADscalar> g = gammaVariables(std::vector<double>{0.3, 0.1});
    const Answer search = space.locate(0, g, true);
    EXPECT_FALSE(search.fromCache);
    for (const ADscalar& l : search.lambda) EXPECT_FALSE(l.isConstant());
    const Answer cached = space.locate(0, g, true);
    EXPECT_TRUE(cached.fromCache);
    for (std::size_t m = 0; m < 3; ++m) {
        EXPECT_TRUE(cached.lambda[m].isConstant());
        EXPECT_EQ(cached.lambda[m].value, search.lambda[m].value);
    }
}

TEST(SimplexLocation, SearchStartsAtTheCellsPreviousSimplex)
{
    // Leaves of edge 0.25.  The cell is first found in simplex 1 of one
    // leaf; its next point, on the diagonal of another leaf (in both
    // simplices), is given simplex 1 by the search that starts there, and
    // simplex 0 by a first search.
    Space space(2, 0.2, 2);
    EXPECT_EQ(space.locate(0, std::vector<double>{0.05, 0.2}).simplex, 1);
    const std::vector<double> diagonal = {0.6, 0.6};
    const Answer moved = space.locate(0, diagonal);
    EXPECT_FALSE(moved.fromCache);
    EXPECT_EQ(moved.simplex, 1);
    EXPECT_EQ(moved.leaf->second->corners[0], (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(space.locate(1, diagonal).simplex, 0);
    // A search from simplex 1 for a point of simplex 0 only: backward scan.
    const Answer back = space.locate(0, std::vector<double>{0.7, 0.55});
    EXPECT_FALSE(back.fromCache);
    EXPECT_EQ(back.simplex, 0);
    EXPECT_EQ(space.table.cellLeaf(0), static_cast<unsigned>(back.leaf->first));

    // With the d = 3 Kuhn simplices the face x1 = x2 > x0 is shared by
    // simplices 3 {0, 2, 6, 7} and 5 {0, 4, 6, 7}: a search from 4 (the
    // cell's previous simplex, in another leaf) gives 5, a first search 3.
    Space cube(3, 0.3, 2);
    EXPECT_EQ(cube.locate(0, std::vector<double>{0.2, 0.1, 0.3}).vertices, (std::vector<int>{0, 4, 5, 7}));
    EXPECT_EQ(cube.table.cellSimplex(0), 4);
    const std::vector<double> onFace = {0.7, 0.8, 0.8};
    EXPECT_EQ(cube.locate(0, onFace).simplex, 5);
    EXPECT_EQ(cube.locate(1, onFace).simplex, 3);
}

TEST(SimplexLocation, DerivativesOfTheWeightsMatchFiniteDifferences)
{
    std::mt19937 random(29);
    for (int d : {2, 3, 4}) {
        Space space(d, 0.15, 2);
        for (int trial = 0; trial < 10; ++trial) {
            const std::vector<double> x = randomPoint(random, d, 0.05, 0.95);
            // Gamma variables that depend on two unknowns each:
            // d gamma_k / d u_0 = 0.5 + k, d gamma_k / d u_1 = -0.25 k.
            std::vector<ADscalar> g(x.begin(), x.end());
            for (int k = 0; k < d; ++k) {
                g[k].derivatives = ovrix::ADderivatives(2);
                const double seeds[4] = {0.5 + k, -0.25 * k, 0.0, 0.0};
                ovrix::adPushDerivativeBlock(g[k].derivatives, 0, seeds);
            }
            const Answer a = space.locate(0, g);
            for (int m = 0; m <= d; ++m) {
                // Chain rule over the central differences in each gamma,
                // taken inside the same simplex.
                double byU0 = 0.0, byU1 = 0.0;
                for (int k = 0; k < d; ++k) {
                    const auto lambdaAt = [&](double v) {
                        std::vector<double> y = x;
                        y[k] = v;
                        const Answer b = space.locate(1, y, true);
                        EXPECT_EQ(b.vertices, a.vertices);
                        return b.lambda[m].value;
                    };
                    const double slope = trux_test::centralDifference(lambdaAt, x[k], 1e-7);
                    byU0 += slope * (0.5 + k);
                    byU1 += slope * (-0.25 * k);
                }
                EXPECT_TRUE(trux_test::matchesDifference(a.lambda[m].derivative(0), byU0, 1e-6));
                EXPECT_TRUE(trux_test::matchesDifference(a.lambda[m].derivative(1), byU1, 1e-6));
            }
        }
    }
}

TEST(SimplexLocation, WeightDerivativesOverSeveralBlocksFromTheCacheAndASearch)
{
    // Gammas whose derivatives spread over blocks 0, 1 and 3 (slots of four
    // unknowns), one gamma without any: d lambda_m / d u = sum_k
    // B[m][k] d gamma_k / d u, B from the weights of the simplex corners.
    // The cache answer and a search must both give it.
    const int d = 3;
    Space space(d, 0.15, 2);
    const std::vector<double> x = {0.31, 0.44, 0.2};
    std::vector<ADscalar> g(x.begin(), x.end());
    const double s0[4] = {1.0, 0.0, 2.0, 0.0}, s1[4] = {0.0, -1.5, 0.0, 0.25}, s3[4] = {0.5, 0.0, 0.0, -3.0};
    g[0].derivatives = ovrix::ADderivatives(2);
    ovrix::adPushDerivativeBlock(g[0].derivatives, 0, s0);
    ovrix::adPushDerivativeBlock(g[0].derivatives, 3, s3);
    g[2].derivatives = ovrix::ADderivatives(2);
    ovrix::adPushDerivativeBlock(g[2].derivatives, 1, s1);
    ovrix::adPushDerivativeBlock(g[2].derivatives, 3, s0);
    const Answer search = space.locate(0, g);
    const Answer cached = space.locate(0, g);
    ASSERT_TRUE(cached.fromCache);
    expectSameAnswer(cached, search);
    for (std::uint64_t u = 0; u < 16; ++u)
        EXPECT_EQ(cached.lambda[0].derivative(u), search.lambda[0].derivative(u)) << u;
    // The weights are linear in the point: their slopes in gamma_k come
    // from the values at the point moved along axis k.
    const Answer at = space.locate(1, x, true);
    for (int m = 0; m <= d; ++m) {
        for (std::uint64_t u = 0; u < 16; ++u) {
            double expected = 0.0;
            for (int k = 0; k < d; ++k) {
                std::vector<double> y = x;
                y[k] += 1e-4;
                const Answer moved = space.locate(1, y, true);
                ASSERT_EQ(moved.vertices, at.vertices);
                expected += (moved.lambda[m].value - at.lambda[m].value) / 1e-4 * g[k].derivative(u);
            }
            EXPECT_NEAR(cached.lambda[m].derivative(u), expected, 1e-7) << m << " " << u;
        }
    }
}

TEST(SimplexLocation, NeighbouringLeavesShareTheGridIndicesOfSharedCorners)
{
    std::mt19937 random(31);
    for (int d : {2, 3}) {
        Space space(d, 0.06, 400);
        for (unsigned c = 0; c < 400; ++c) space.locate(c, randomPoint(random, d));
        // Corners at one place have one grid index; one grid index stands
        // for one place (up to the rounding of the leaves at the root's
        // lower faces).
        std::map<std::vector<double>, std::vector<int>> gridOf;
        std::map<std::vector<int>, std::vector<double>> pointOf;
        int shared = 0;
        for (const auto& [id, cell] : space.store.leaves()) {
            for (std::size_t i = 0; i < cell->corners.size(); ++i) {
                const auto [g, newPoint] = gridOf.try_emplace(cell->corners[i], cell->cornerGrid[i]);
                const auto [p, newGrid] = pointOf.try_emplace(cell->cornerGrid[i], cell->corners[i]);
                EXPECT_EQ(g->second, cell->cornerGrid[i]);
                for (int k = 0; k < d; ++k) EXPECT_NEAR(p->second[k], cell->corners[i][k], 1e-15);
                if (!newGrid) ++shared;
            }
        }
        EXPECT_GT(shared, 100);
    }
}

TEST(SimplexLocation, PointsOnLeafFacesAndCornersAreFound)
{
    // Every point of a lattice of leaf-face coordinates (the root faces,
    // the leaf faces, one ulp off them) lies in a simplex of its leaf, also
    // where rounding puts its weights just outside [0, 1].
    for (int d : {2, 3, 4}) {
        Space space(d, 0.1, 1);  // leaves of edge 1/8
        std::vector<double> ticks = {1e-17, 1.0, std::nextafter(1.0, 0.0), 2e-17};
        for (int i = 1; i < 8; i += (d == 4 ? 3 : 1)) {
            ticks.push_back(i / 8.0);
            ticks.push_back(std::nextafter(i / 8.0, 0.0));
        }
        const int n = static_cast<int>(ticks.size());
        int total = 1;
        for (int k = 0; k < d; ++k) total *= n;
        for (int i = 0; i < total; ++i) {
            std::vector<double> x(d);
            for (int k = 0, r = i; k < d; ++k, r /= n) x[k] = ticks[r % n];
            const Answer a = space.locate(0, x);
            double sum = 0.0;
            for (const ADscalar& l : a.lambda) {
                EXPECT_GE(l.value, -CSP_SimplexTable::kFaceSlack);
                EXPECT_LE(l.value, 1.0 + CSP_SimplexTable::kFaceSlack);
                sum += l.value;
            }
            EXPECT_NEAR(sum, 1.0, 1e-14);
        }
    }
}

TEST(SimplexLocation, FailuresOfTheSearchEndTheRun)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int d;
        std::vector<std::vector<int>> simplices;
        std::vector<double> first;   // located in cell 7 first (empty: none)
        std::vector<double> second;  // then this point in cell 7
        std::string message;
    };
    const Case cases[] = {
        // Fewer than 2^3 - 2 simplices: loads, ends at the first search.
        {3, {{0, 1, 3, 7}}, {}, {0.2, 0.1, 0.1}, "Problems with CGAL\ncnt = 1\n"},
        // Two copies of one triangle leave half the square uncovered.
        {2, {{0, 1, 3}, {0, 1, 3}}, {}, {0.1, 0.4}, "Problems in CSP interpolation\ncnt = 2\nib=7\n"},
        {2, kuhnSimplices(2), {}, {0.5, 1.5}, "Out of bounds problem\n"},
        // The root box starts at 1e-17: a gamma of exactly 0 is outside.
        {2, kuhnSimplices(2), {}, {0.0, 0.5}, "Out of bounds problem\n"},
        // A NaN point is not answered from the cache (its weights would be
        // NaN): the search refuses it.
        {2, kuhnSimplices(2), {0.3, 0.2}, {nan, 0.2}, "Out of bounds problem\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(quietly([&] {
                        Space space(c.d, 0.3, 8, c.simplices);
                        if (!c.first.empty()) space.locate(7, c.first);
                        space.locate(7, c.second);
                    }),
                    testing::ExitedWithCode(1), literal(c.message))
            << c.message;
    }
}

TEST(SimplexLocation, ACellBeyondTheTableIsAnInternalFault)
{
    EXPECT_DEATH(quietly([] {
                     Space space(2, 0.3, 3);
                     space.locate(3, std::vector<double>{0.5, 0.5});
                 }),
                 literal("CSP_SimplexTable::locate: cell index beyond the table's cells"));
}

TEST(SimplexLocation, ParallelLocationDoesNotDependOnTheThreadCount)
{
    // Many cells located from parallel loops, a first pass (searches and
    // leaf builds), a pass at the same points (cache answers) and a pass at
    // slightly moved points (cache answers and searches): every answer
    // equals the one-thread answer.
    const int d = 3;
    const int cells = 6000;
    std::mt19937 random(37);
    std::vector<std::vector<double>> points(cells), moved(cells);
    std::normal_distribution<double> nudge(0.0, 0.002);
    for (int c = 0; c < cells; ++c) {
        points[c] = randomPoint(random, d, 0.02, 0.98);
        moved[c] = points[c];
        for (double& v : moved[c]) v = std::clamp(v + nudge(random), 0.001, 0.999);
    }
    struct Run {
        std::unique_ptr<Space> space;  // kept: the answers point into its store
        std::vector<std::vector<Answer>> passes;
        int nodes = 0;
        std::size_t leaves = 0;
    };
    const auto run = [&](int threads) {
        Run r;
        r.space = std::make_unique<Space>(d, 0.04, cells);
        Space& space = *r.space;
        for (const auto* pass : {&points, &points, &moved}) {
            std::vector<Answer> answers(cells);
#pragma omp parallel num_threads(threads)
            {
                std::vector<ADscalar> g(d);
                ADvector_T lambda(d + 1);
#pragma omp for schedule(dynamic, 16)
                for (int c = 0; c < cells; ++c) {
                    for (int k = 0; k < d; ++k) {
                        g[k] = (*pass)[c][k];
                        g[k].makeIndependent(static_cast<std::uint64_t>(d * c + k));
                    }
                    Answer& a = answers[c];
                    space.table.locate(g.data(), static_cast<unsigned>(c), space.store, lambda, a.vertices, a.leaf,
                                       a.fromCache, false);
                    a.simplex = space.table.cellSimplex(static_cast<unsigned>(c));
                    a.lambda.assign(lambda.begin(), lambda.end());
                }
            }
            r.passes.push_back(std::move(answers));
        }
        r.nodes = space.store.nextNodeId();
        r.leaves = space.store.leaves().size();
        return r;
    };
    const Run one = run(1);
    const Run many = run(4);
    EXPECT_EQ(many.nodes, one.nodes);
    EXPECT_EQ(many.leaves, one.leaves);
    std::vector<int> cacheAnswers(one.passes.size(), 0);
    for (std::size_t p = 0; p < one.passes.size(); ++p) {
        for (int c = 0; c < cells; ++c) {
            const Answer& a = one.passes[p][c];
            const Answer& b = many.passes[p][c];
            EXPECT_EQ(a.simplex, b.simplex);
            EXPECT_EQ(a.fromCache, b.fromCache);
            expectSameAnswer(a, b);
            cacheAnswers[p] += a.fromCache;
        }
    }
    EXPECT_EQ(cacheAnswers[0], 0);
    EXPECT_EQ(cacheAnswers[1], cells);
    // The moved points: most stay in their simplex, some leave it.
    EXPECT_GT(cacheAnswers[2], cells / 2);
    EXPECT_LT(cacheAnswers[2], cells);
}
