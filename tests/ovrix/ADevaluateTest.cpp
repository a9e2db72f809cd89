// Evaluation paths, in-place sums, aliasing, per-thread workspace and the
// limits of the workspace buffers.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>
#include <thread>

#include "ovrix/AD.h"

using namespace ovrix;

namespace {

// A scalar with one entry per given block, slot values (b+1, b+2, b+3, b+4) * scale.
ADscalar withBlocks(double value, std::initializer_list<std::uint64_t> blocks, double scale = 1.0)
{
    ADscalar x(value, blocks.size());
    for (std::uint64_t b : blocks) {
        const double d = static_cast<double>(b);
        adPushDerivativeBlock(x.derivatives, b,
                              std::array<double, 4>{(d + 1) * scale, (d + 2) * scale, (d + 3) * scale, (d + 4) * scale}.data());
    }
    return x;
}

std::vector<std::uint64_t> blocksOf(const ADscalar& x)
{
    std::vector<std::uint64_t> b;
    for (const ADentry& e : x.derivatives) b.push_back(e.block);
    return b;
}

// Releases the calling thread's evaluation buffers and sets them up again,
// so that capacities start from the set-up values.
void freshWorkspace()
{
    ADworkspace& ws = adWorkspace;
    ws.evaluation.release();
    ws.dense.release();
    ws.merge.release();
    ws.treeInput.release();
    ws.treeNode.release();
    ADworkspace::initializeThisThread();
}

struct PathGuard
{
    explicit PathGuard(ADcombinePath p) { ADworkspace::forceCombinePath(p); }
    ~PathGuard() { ADworkspace::forceCombinePath(ADcombinePath::automatic); }
};

}  // namespace

TEST(ADevaluate, OneTermWithZeroCoefficientKeepsBlocks)
{
    ADscalar a = withBlocks(1.0, {2, 7});
    ADscalar x = a * 0.0;
    EXPECT_EQ(blocksOf(x), (std::vector<std::uint64_t>{2, 7}));
    for (const ADentry& e : x.derivatives)
        for (double v : e.v) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(x.derivatives.capacity(), 2u);  // construction allocates exactly n
}

TEST(ADevaluate, PairwiseMergeDropsNothing)
{
    ADscalar a = withBlocks(1.0, {1, 3, 8});
    ADscalar x;
    x = a - a;
    EXPECT_EQ(blocksOf(x), (std::vector<std::uint64_t>{1, 3, 8}));
    ADscalar b = withBlocks(2.0, {0, 3, 9});
    x = 2.0 * a + b;  // T + S
    EXPECT_EQ(blocksOf(x), (std::vector<std::uint64_t>{0, 1, 3, 8, 9}));
    EXPECT_EQ(x.derivative(12), 2.0 * 4 + 4);
    EXPECT_EQ(x.value, 4.0);
}

TEST(ADevaluate, DenseDropsZeroBlocksTreeKeepsThem)
{
    ADscalar a = withBlocks(1.0, {1, 2});
    ADscalar b = withBlocks(2.0, {2, 4});
    ADscalar x;
    x = a + b - a;  // span 4 <= 13 * 6: dense
    EXPECT_EQ(blocksOf(x), (std::vector<std::uint64_t>{2, 4}));
    EXPECT_EQ(x.derivative(8), 3.0);
    {
        PathGuard g(ADcombinePath::tree);
        x = a + b - a;
        EXPECT_EQ(blocksOf(x), (std::vector<std::uint64_t>{1, 2, 4}));
        EXPECT_EQ(x.derivative(4), 0.0);
        EXPECT_EQ(x.derivative(8), 3.0);
    }
}

// The path is visible through the target's storage: the dense compaction
// reserves the span, the tree merge copies exactly the merged entries.
TEST(ADevaluate, ThresholdBetweenDenseAndTree)
{
    struct Case {
        std::uint64_t third;
        std::size_t capacity;
    };
    for (const Case& c : {Case{38, 39}, Case{39, 3}}) {
        SCOPED_TRACE(c.third);
        ADscalar p = withBlocks(1.0, {0}), q = withBlocks(1.0, {10}), r = withBlocks(1.0, {c.third});
        ADscalar x(p + q + r);
        EXPECT_EQ(x.derivatives.capacity(), c.capacity);
        EXPECT_EQ(blocksOf(x), (std::vector<std::uint64_t>{0, 10, c.third}));
        EXPECT_EQ(adWorkspace.statSpan, c.third + 1);
        EXPECT_EQ(adWorkspace.statEntries, 3u);
        EXPECT_EQ(adWorkspace.statTerms, 3u);
        EXPECT_EQ(adWorkspace.statLo, 0u);
        adReleaseArena();
    }
}

TEST(ADevaluate, SameBlockThreeTimesGivesOneEntry)
{
    ADscalar a = withBlocks(1.0, {5}), b = withBlocks(1.0, {5}, 2.0), c = withBlocks(1.0, {5}, 3.0);
    for (ADcombinePath p : {ADcombinePath::dense, ADcombinePath::tree}) {
        PathGuard g(p);
        ADscalar x;
        x = a + b + c;
        ASSERT_EQ(x.derivatives.size(), 1u);
        EXPECT_EQ(x.derivatives[0].v[0], 6.0 * 6.0);
    }
}

// A derivative vector whose blocks are out of order (pushed by a caller
// that broke the ascending rule) ends a dense evaluation at the index check
// instead of writing outside the accumulator or the target.
TEST(ADevaluateDeathTest, BlocksOutOfOrderStopDenseEvaluation)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const double v[4] = {1.0, 2.0, 3.0, 4.0};
    ADscalar a(1.0, 3), b(1.0, 1), c(1.0, 1);
    for (std::uint64_t blk : {5u, 0u, 5u}) adPushDerivativeBlock(a.derivatives, blk, v);  // span 1, 5 entries
    adPushDerivativeBlock(b.derivatives, 5, v);
    adPushDerivativeBlock(c.derivatives, 5, v);
    for (ADcombinePath p : {ADcombinePath::dense, ADcombinePath::denseAccumulator}) {
        EXPECT_DEATH(
            {
                PathGuard g(p);
                ADscalar x;
                x = a + b + c;
            },
            "Assertion failed: (at < span|out != outEnd)");
    }
}

namespace {

// Sum at one block as the tournament tree forms it: node p of a tree with k
// leaves is leaf k + j (term j) or the sum of nodes 2p and 2p + 1, left
// value first; a subtree without the block contributes nothing.
std::optional<double> treeSum(std::size_t p, std::size_t k, const std::vector<std::optional<double>>& leaf)
{
    if (p >= k) return leaf[p - k];
    const std::optional<double> l = treeSum(2 * p, k, leaf), r = treeSum(2 * p + 1, k, leaf);
    if (l && r) return *l + *r;
    return l ? l : r;
}

}  // namespace

// 1 + 1e16 - 1e16 in three terms at the same block: the tree adds the two
// large contributions (nodes 4 and 5) before the first term (node 3), so
// the unit survives; a sum in list order would lose it.
TEST(ADevaluate, TreeMergeSumsInTreeOrder)
{
    const double one[4] = {1.0, 0.0, 0.0, 0.0}, big[4] = {1e16, 0.0, 0.0, 0.0}, neg[4] = {-1e16, 0.0, 0.0, 0.0};
    ADscalar a(1.0, 2), b(1.0, 2), c(1.0, 2);
    adPushDerivativeBlock(a.derivatives, 0, one);
    adPushDerivativeBlock(b.derivatives, 0, big);
    adPushDerivativeBlock(c.derivatives, 0, neg);
    for (ADscalar* s : {&a, &b, &c}) adPushDerivativeBlock(s->derivatives, 1000, one);  // span 1001: tree
    ADscalar x;
    x = a + b + c;
    ASSERT_EQ(x.derivatives.size(), 2u);
    EXPECT_EQ(x.derivatives[0].v[0], 1.0);
    ADscalar y(0.0);
    y += a + b + c;
    EXPECT_EQ(y.derivative(0), 1.0);

    // Random contributions at one shared block, any subset of the terms
    // present, every term count on both sides of the few-term limit: the
    // tree path gives the tree's sums bit for bit.
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30), coin(0, 3);
    PathGuard g(ADcombinePath::tree);
    for (std::size_t k : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 17u}) {
        for (int rep = 0; rep < 200; ++rep) {
            std::vector<ADscalar> s(k, ADscalar(1.0, 2));
            std::vector<double> coef(k);
            std::vector<std::optional<double>> leaf(k);
            for (std::size_t j = 0; j < k; ++j) {
                const double v[4] = {std::ldexp(val(rng), exponent(rng)), 0.0, 0.0, 0.0};
                coef[j] = val(rng);
                if (coin(rng) != 0 || j == 0) {
                    adPushDerivativeBlock(s[j].derivatives, 7, v);
                    leaf[j] = v[0] * coef[j];
                }
                adPushDerivativeBlock(s[j].derivatives, 9, one);
            }
            ADexpression e = coef[0] * s[0] + coef[1] * s[1];
            for (std::size_t j = 2; j < k; ++j) e = std::move(e) + coef[j] * s[j];
            ADscalar t;
            t = std::move(e);
            const double want = *treeSum(1, k, leaf);
            ASSERT_EQ(t.derivatives[0].block, 7u);
            ASSERT_EQ(std::memcmp(&t.derivatives[0].v[0], &want, sizeof(double)), 0)
                << "terms " << k << " rep " << rep << ": " << t.derivatives[0].v[0] << " vs " << want;
        }
    }
}

// The tree merge called directly on one or two terms (evaluation itself
// takes the scaled copy and the pairwise merge there): a shared block gets
// both contributions, left one first, and every block stays.
TEST(ADevaluate, TreeMergeOfOneOrTwoTerms)
{
    ADscalar a = withBlocks(1.0, {0, 5}), b = withBlocks(1.0, {0, 900});
    const std::uint64_t blocks[3] = {0, 5, 900};
    {
        ADexpression e = 2.0 * a + 3.0 * b;
        ADscalar t;
        adMergeTerms(t.derivatives, e.first);
        adReleaseArena();
        ASSERT_EQ(t.derivatives.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(t.derivatives[i].block, blocks[i]);
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(t.derivatives[0].v[s], 2.0 * a.derivatives[0].v[s] + 3.0 * b.derivatives[0].v[s]) << s;
        EXPECT_EQ(t.derivative(20), 2.0 * a.derivative(20));
        EXPECT_EQ(t.derivative(3600), 3.0 * b.derivative(3600));
    }
    {
        ADexpression e = 2.0 * a + 3.0 * b;
        e.first->next = nullptr;  // the first term alone
        e.last = e.first;
        ADscalar t;
        adMergeTerms(t.derivatives, e.first);
        adReleaseArena();
        ASSERT_EQ(t.derivatives.size(), 2u);
        EXPECT_EQ(t.derivatives[0].v[1], 4.0);
        EXPECT_EQ(t.derivative(20), 2.0 * a.derivative(20));
    }
}

TEST(ADevaluate, AliasingTargetAmongOperands)
{
    for (ADcombinePath p : {ADcombinePath::automatic, ADcombinePath::dense, ADcombinePath::tree}) {
        PathGuard g(p);
        ADscalar x = withBlocks(2.0, {1, 4});
        const ADscalar y = withBlocks(3.0, {4, 6}), z = withBlocks(5.0, {0, 900});
        x = x * 3.0;  // x = x*k
        EXPECT_EQ(x.value, 6.0);
        EXPECT_EQ(x.derivative(4), 6.0);
        x = x + y + z;  // x = x + y + z
        EXPECT_EQ(x.value, 14.0);
        EXPECT_EQ(x.derivative(4), 6.0);
        EXPECT_EQ(x.derivative(16), 3 * 5.0 + 5.0);
        EXPECT_EQ(x.derivative(24), 7.0);
        EXPECT_EQ(x.derivative(0), 1.0);
        EXPECT_EQ(x.derivative(3603), 904.0);
        x = x * y;  // pairwise with the target as an operand
        EXPECT_EQ(x.value, 42.0);
        EXPECT_EQ(x.derivative(0), 3.0);
        EXPECT_EQ(x.derivative(24), 14.0 * 7.0 + 3 * 7.0);
        ADscalar w = withBlocks(1.0, {2, 3});
        w += 0.5 * w;  // x += k*x: every block times 1 + k
        EXPECT_EQ(w.value, 1.5);
        EXPECT_EQ(blocksOf(w), (std::vector<std::uint64_t>{2, 3}));
        EXPECT_EQ(w.derivative(8), 4.5);
        EXPECT_EQ(w.derivative(15), 10.5);
        w -= w;
        EXPECT_EQ(w.derivative(15), 0.0);
        ADscalar v = withBlocks(1.0, {2});
        v += v * y + v;  // two terms, one of them v itself
        EXPECT_EQ(v.value, 5.0);
        EXPECT_EQ(v.derivative(8), 3.0 * 3.0 + 3.0 * 2.0);
    }
}

TEST(ADevaluate, CompoundSumsMergeInPlace)
{
    ADscalar y = withBlocks(1.0, {1, 5, 9});
    const ADscalar z = withBlocks(2.0, {0, 5, 12});
    y += z;
    EXPECT_EQ(blocksOf(y), (std::vector<std::uint64_t>{0, 1, 5, 9, 12}));
    EXPECT_EQ(y.derivative(20), 12.0);
    EXPECT_EQ(y.value, 3.0);
    y -= 2.0 * z;
    EXPECT_EQ(y.derivative(20), 0.0);
    EXPECT_EQ(y.derivative(0), -1.0);
    EXPECT_EQ(y.value, -1.0);
    const ADscalar p = withBlocks(1.0, {20}), q = withBlocks(1.0, {30});
    y += p * q;  // appended after the last block
    EXPECT_EQ(blocksOf(y), (std::vector<std::uint64_t>{0, 1, 5, 9, 12, 20, 30}));
    y -= p + q + z;  // three terms through the evaluation vector
    EXPECT_EQ(y.derivative(20 * 4), 0.0);
    EXPECT_EQ(y.derivative(0), -2.0);
    EXPECT_EQ(y.value, -1.0 + 1.0 - 4.0);
    ADscalar e;
    e += z;  // into an empty vector
    EXPECT_EQ(blocksOf(e), blocksOf(z));
    adAddScaledInPlace(e.derivatives, -1.0, z.derivatives);
    for (const ADentry& en : e.derivatives)
        for (double v : en.v) EXPECT_EQ(v, 0.0);
}

// Every layout of y and z over blocks 0..7 (z's blocks present in y, missing
// inside it, before its first block, beyond its last one, in any mix), summed
// in place by y += z, y -= z, y += f*z and y -= f*z, against a plain merge
// into a separate list with the same formula per slot (z*f + y, or z + y;
// z*f or z alone for a block y lacks). Entries, bits and capacity must match:
// the storage grows to exactly size(y) + size(z) only when it is smaller.
TEST(ADevaluate, InPlaceSumsMatchASeparateMergeForEveryLayout)
{
    std::mt19937_64 rng(36);
    const double special[] = {0.0, -0.0, std::numeric_limits<double>::infinity(), 1e-310, -3.0};
    auto value = [&]() {
        const std::uint64_t k = rng() % 8;
        if (k < 5) return special[k];
        return std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(rng), static_cast<int>(rng() % 41) - 20);
    };
    auto fill = [&](ADscalar& x, unsigned mask) {
        for (std::uint64_t b = 0; b < 8; ++b) {
            if (!(mask & (1u << b))) continue;
            const double v[4] = {value(), value(), value(), value()};
            x.derivatives.reserveKeep(x.derivatives.size() + 1);
            adPushDerivativeBlock(x.derivatives, b, v);
        }
    };
    std::vector<ADentry> expected;
    for (unsigned ym = 0; ym < 256; ++ym) {
        for (unsigned zm = 1; zm < 256; ++zm) {
            for (int op = 0; op < 4; ++op) {
                const std::size_t ny = static_cast<std::size_t>(__builtin_popcount(ym));
                const std::size_t nz = static_cast<std::size_t>(__builtin_popcount(zm));
                const std::size_t cap0 = (rng() % 2) ? ny : ny + nz + rng() % 3;
                ADscalar y(0.0, cap0), z(0.0, nz);
                fill(y, ym);
                fill(z, zm);
                const double c = (op >= 2) ? value() : 1.0;
                const bool scaled = op != 0;
                const double f = (op == 1) ? -1.0 : (op == 3) ? -c : c;
                expected.clear();
                const ADentry* a = y.derivatives.begin();
                const ADentry* ae = y.derivatives.end();
                for (const ADentry& w : z.derivatives) {
                    for (; a != ae && a->block < w.block; ++a) expected.push_back(*a);
                    ADentry e;
                    e.block = w.block;
                    const bool both = a != ae && a->block == w.block;
                    for (int s = 0; s < 4; ++s) {
                        const double zs = scaled ? w.v[s] * f : w.v[s];
                        e.v[s] = both ? zs + a->v[s] : zs;
                    }
                    if (both) ++a;
                    expected.push_back(e);
                }
                for (; a != ae; ++a) expected.push_back(*a);
                const std::size_t capacity = std::max(cap0, ny + nz);

                if (op == 0) y += z;
                else if (op == 1) y -= z;
                else if (op == 2) y += c * z;
                else y -= c * z;

                ASSERT_EQ(y.derivatives.size(), expected.size()) << ym << " " << zm << " " << op;
                ASSERT_EQ(y.derivatives.capacity(), capacity) << ym << " " << zm << " " << op;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_EQ(y.derivatives[i].block, expected[i].block) << ym << " " << zm << " " << op;
                    ASSERT_EQ(std::memcmp(y.derivatives[i].v, expected[i].v, sizeof expected[i].v), 0)
                        << ym << " " << zm << " " << op << " entry " << i;
                }
            }
        }
    }
    adReleaseArena();
}

TEST(ADevaluate, CombineBlockSparseReplacesProduct)
{
    ADscalar m = withBlocks(2.0, {1, 3});
    const ADscalar s = withBlocks(5.0, {3, 4});
    // M = M*S: value M*S, derivatives S*dM + M*dS
    adCombineBlockSparse(m.derivatives, s.value, m.derivatives, m.value, s.derivatives);
    m.value *= s.value;
    EXPECT_EQ(blocksOf(m), (std::vector<std::uint64_t>{1, 3, 4}));
    EXPECT_EQ(m.derivative(12), 5.0 * 4 + 2.0 * 4);
    EXPECT_EQ(m.value, 10.0);
}

TEST(ADevaluate, ConstructionKeepsTermsAssignmentReleases)
{
    adReleaseArena();
    ADscalar a = withBlocks(1.0, {0}), b = withBlocks(1.0, {1});
    ADscalar x(a + b);
    EXPECT_EQ(adArenaTermsInUse(), 2u);
    ADscalar c(2.0);
    ADscalar y;
    y = c + c;  // no term: the arena is not touched
    EXPECT_EQ(adArenaTermsInUse(), 2u);
    y = a * 2.0;
    EXPECT_EQ(adArenaTermsInUse(), 0u);
}

// More than 1000 terms between two releases: the arena continues in a new
// chunk instead of writing past its end, and the result is exact.
TEST(ADworkspaceLimits, ArenaGrowsBeyondThousandTerms)
{
    ADworkspace::initializeThisThread();
    std::vector<ADscalar> xs(5000);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        xs[i].value = 1.0;
        xs[i].makeIndependent(3 * i);
    }
    for (ADcombinePath p : {ADcombinePath::automatic, ADcombinePath::tree}) {
        PathGuard g(p);
        ADexpression e = xs[0] + xs[1];
        for (std::size_t i = 2; i < xs.size(); ++i) e = std::move(e) + static_cast<double>(i % 7) * xs[i];
        EXPECT_EQ(adArenaTermsInUse(), 5000u);
        ADscalar s;
        s = std::move(e);
        EXPECT_EQ(adArenaTermsInUse(), 0u);
        EXPECT_EQ(s.value, 2.0 + [&] { double v = 0; for (std::size_t i = 2; i < xs.size(); ++i) v += i % 7; return v; }());
        for (std::size_t i = 2; i < xs.size(); i += 97) EXPECT_EQ(s.derivative(3 * i), static_cast<double>(i % 7));
        EXPECT_EQ(s.derivative(1), 1.0 * 0 + 0.0);
        EXPECT_EQ(s.derivative(3), 1.0);
    }
    // Chunks are kept: a second long expression reuses them.
    ADexpression e = xs[0] + xs[1];
    for (std::size_t i = 2; i < 3000; ++i) e = std::move(e) + xs[i];
    ADscalar s(std::move(e));
    EXPECT_EQ(s.derivative(3 * 2999), 1.0);
    adReleaseArena();
}

// A dense evaluation whose span exceeds the 32,000 blocks of the set-up
// grows the accumulator instead of writing past it.
TEST(ADworkspaceLimits, DenseAccumulatorGrowsForLargeSpans)
{
    freshWorkspace();
    ASSERT_EQ(adWorkspace.dense.capacity(), 32000u);
    const std::uint64_t span = 50000;
    ADscalar a(1.0, 0), b(1.0, 0), c(1.0, 0);
    for (std::uint64_t blk = 0; blk < span; blk += 17) a.derivatives.push_back(ADentry{blk, {1, 0, 0, 0}});
    for (std::uint64_t blk = 5; blk < span; blk += 19) b.derivatives.push_back(ADentry{blk, {0, 1, 0, 0}});
    c.derivatives.push_back(ADentry{span - 1, {0, 0, 1, 0}});
    for (ADcombinePath p : {ADcombinePath::automatic, ADcombinePath::dense, ADcombinePath::tree,
                            ADcombinePath::denseAccumulator}) {
        PathGuard g(p);
        ADscalar x;
        x = a + 2.0 * b + 3.0 * c;
        EXPECT_EQ(x.derivative(0), 1.0);
        EXPECT_EQ(x.derivative(4 * 5 + 1), 2.0);
        EXPECT_EQ(x.derivative(4 * (span - 1) + 2), 3.0);
        EXPECT_EQ(x.derivatives.back().block, span - 1);
    }
    EXPECT_GE(adWorkspace.dense.capacity(), span);
}

TEST(ADworkspaceLimits, TreeTablesAndMergeBufferGrowExactly)
{
    freshWorkspace();
    ASSERT_EQ(adWorkspace.treeInput.capacity(), 504u);
    ASSERT_EQ(adWorkspace.treeNode.capacity(), 1000u);
    std::vector<ADscalar> xs(600);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        xs[i].value = 1.0;
        xs[i].makeIndependent(4000 * i);
    }
    ADexpression e = xs[0] + xs[1];
    for (std::size_t i = 2; i < xs.size(); ++i) e = std::move(e) + xs[i];
    ADscalar s;
    s = std::move(e);  // span far above 13 * 600: tree merge
    EXPECT_EQ(adWorkspace.treeInput.capacity(), 604u);
    EXPECT_EQ(adWorkspace.treeNode.capacity(), 1200u);
    EXPECT_EQ(adWorkspace.treeLeaves, 600u);
    EXPECT_EQ(s.derivatives.size(), 600u);
    EXPECT_EQ(adWorkspace.merge.capacity(), 600u);

    // merge buffer: a pairwise merge needing 150 entries grows it to 150, a
    // later need of 120 reuses it.
    freshWorkspace();
    ADscalar u(0.0, 0), w(0.0, 0);
    for (std::uint64_t b = 0; b < 75; ++b) u.derivatives.push_back(ADentry{2 * b, {1, 1, 1, 1}});
    for (std::uint64_t b = 0; b < 75; ++b) w.derivatives.push_back(ADentry{2 * b + 1, {1, 1, 1, 1}});
    u = u + w;
    EXPECT_EQ(adWorkspace.merge.capacity(), 150u);
    const ADtreeNode* nodesBefore = adWorkspace.treeNode.p_bob;
    ADscalar p(0.0, 0), q(0.0, 0);
    for (std::uint64_t b = 0; b < 60; ++b) p.derivatives.push_back(ADentry{2 * b, {1, 1, 1, 1}});
    for (std::uint64_t b = 0; b < 60; ++b) q.derivatives.push_back(ADentry{2 * b + 1, {1, 1, 1, 1}});
    const ADentry* mergeBefore = adWorkspace.merge.p_bob;
    p = p + q;
    EXPECT_EQ(adWorkspace.merge.p_bob, mergeBefore);
    EXPECT_EQ(adWorkspace.merge.capacity(), 150u);
    EXPECT_EQ(adWorkspace.treeNode.p_bob, nodesBefore);
}

TEST(ADworkspaceThreads, EachThreadHasItsOwnWorkspace)
{
    omp_set_num_threads(4);
    ADworkspace::initialize();
    std::vector<const void*> arenas(4, nullptr);
    std::vector<std::size_t> inUse(4, 99), treeIn(4, 0);
    ADscalar shared = withBlocks(1.0, {1});
    std::vector<ADscalar> many(600);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].value = 1.0;
        many[i].makeIndependent(4000 * i);
    }
#pragma omp parallel num_threads(4)
    {
        const int t = omp_get_thread_num();
        freshWorkspace();
#pragma omp barrier
        arenas[t] = adWorkspace.arenaFirst;
        if (t == 0) {
            ADexpression e = many[0] + many[1];
            for (std::size_t i = 2; i < many.size(); ++i) e = std::move(e) + many[i];
            ADscalar s;
            s = std::move(e);
            ADtermExpression pending = shared * 2.0;  // one term left taken
            (void)pending;
        }
#pragma omp barrier
        inUse[t] = adArenaTermsInUse();
        treeIn[t] = adWorkspace.treeInput.capacity();
#pragma omp barrier
        adReleaseArena();
    }
    EXPECT_EQ(omp_get_max_threads(), 4);
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(arenas[i], arenas[j]);
    EXPECT_EQ(inUse[0], 1u);
    EXPECT_EQ(treeIn[0], 604u);
    for (int t = 1; t < 4; ++t) {
        EXPECT_EQ(inUse[t], 0u);
        EXPECT_EQ(treeIn[t], 504u);
    }
}

TEST(ADworkspaceThreads, ThreadWithoutSetUpStillWorks)
{
    // A fresh std::thread never ran the set-up: its buffers come on first use.
    double got = 0.0;
    std::thread th([&] {
        ADscalar a = withBlocks(1.0, {0}), b = withBlocks(2.0, {100}), c = withBlocks(3.0, {7});
        ADscalar x;
        x = a * b + c + a;
        got = x.derivative(0) + x.derivative(400) + x.derivative(28);
    });
    th.join();
    EXPECT_EQ(got, 2.0 * 1 + 1.0 + 1.0 * 101 + 8.0);
}
