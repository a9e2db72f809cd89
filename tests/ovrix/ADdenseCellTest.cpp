// A cell's quantity between the two derivative forms: gathering an
// ADscalar into the cell's dense derivatives and storing them back, for
// ranges inside one block and across two, and the refusal of a quantity
// that depends on another cell's unknown.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ovrix/AD.h"
#include "ovrix/ADdenseCell.h"

using ovrix::ADdense;
using ovrix::ADscalar;

namespace {

struct Range {
    std::uint64_t first;
    int count;
};

}  // namespace

TEST(ADdenseCell, StoreAndGatherKeepEveryDerivative)
{
    // One block, the start of a block, two blocks, three blocks.
    const Range ranges[] = {{0, 2}, {4, 3}, {6, 2}, {3, 4}, {7, 6}};
    for (const Range& r : ranges) {
        ADdense<6> in(2.75);
        for (int u = 0; u < 6; ++u) in.d[u] = u < r.count ? 0.5 * (u + 1) - 1.0 : 0.0;
        ADscalar x;
        ovrix::adStoreDense(x, in, r.first, r.count);
        EXPECT_EQ(x.value, 2.75);
        for (int u = 0; u < r.count; ++u)
            EXPECT_EQ(x.derivative(r.first + static_cast<std::uint64_t>(u)), in.d[u]) << r.first << " " << u;
        EXPECT_EQ(x.derivative(r.first + static_cast<std::uint64_t>(r.count)), 0.0);
        if (r.first > 0) {
            EXPECT_EQ(x.derivative(r.first - 1), 0.0);
        }
        // Blocks ascending, one per block of the range.
        const std::size_t blocks = (r.first + static_cast<std::uint64_t>(r.count) - 1) / 4 - r.first / 4 + 1;
        ASSERT_EQ(x.derivatives.size(), blocks);
        for (std::size_t b = 1; b < blocks; ++b) EXPECT_LT(x.derivatives[b - 1].block, x.derivatives[b].block);

        ADdense<6> back;
        ASSERT_TRUE(ovrix::adGatherDense(x, r.first, r.count, back));
        EXPECT_EQ(back.value, in.value);
        for (int u = 0; u < 6; ++u) EXPECT_EQ(back.d[u], in.d[u]) << u;
    }
}

TEST(ADdenseCell, QuantityWithoutDerivativesIsStoredAsAConstant)
{
    ADscalar x = 1.0;
    x.makeIndependent(5);
    ovrix::adStoreDense(x, ADdense<3>(-4.0), 4, 3);
    EXPECT_TRUE(x.isConstant());
    EXPECT_EQ(x.value, -4.0);
}

TEST(ADdenseCell, GatherRefusesAnotherCellsUnknown)
{
    ADscalar x = 3.0;
    x.makeIndependent(9);  // beyond the cell's unknowns 4 .. 6
    ADdense<3> out;
    EXPECT_FALSE(ovrix::adGatherDense(x, 4, 3, out));
    x.makeIndependent(3);  // just before them, in the same block
    EXPECT_FALSE(ovrix::adGatherDense(x, 4, 3, out));
    x.makeIndependent(6);
    EXPECT_TRUE(ovrix::adGatherDense(x, 4, 3, out));
    EXPECT_EQ(out.d[2], 1.0);
}

TEST(ADdenseCell, GatherRefusesARangeWiderThanTheDenseNumber)
{
    ADscalar x = 1.0;
    x.makeIndependent(4);
    ADdense<2> out;
    EXPECT_FALSE(ovrix::adGatherDense(x, 4, 3, out));
}

TEST(ADdenseCell, ScaledStoreGivesTheBitsOfTheAdDifference)
{
    // c - x formed by the AD expressions against x's dense derivatives
    // stored negated: the same value, blocks and derivatives.
    const Range ranges[] = {{0, 1}, {1, 3}, {4, 4}, {6, 3}, {3, 6}, {9, 8}};
    for (const Range& r : ranges) {
        ADdense<8> in(0.3);
        for (int u = 0; u < r.count; ++u) in.d[u] = 1.0 / (u + 3.0) - 0.25 * u;
        ADscalar x;
        ovrix::adStoreDense(x, in, r.first, r.count);
        ADscalar expected;
        expected = 7.1 - x;
        ADscalar y = 5.0;
        y.makeIndependent(40);  // whatever it held before
        ovrix::adStoreScaled(y, 7.1 - in.value, in.d, -1.0, false, r.first, r.count);
        EXPECT_EQ(y.value, expected.value);
        ASSERT_EQ(y.derivatives.size(), expected.derivatives.size()) << r.first << " " << r.count;
        for (std::size_t b = 0; b < y.derivatives.size(); ++b) {
            EXPECT_EQ(y.derivatives[b].block, expected.derivatives[b].block);
            for (int slot = 0; slot < 4; ++slot)
                EXPECT_EQ(y.derivatives[b].v[slot], expected.derivatives[b].v[slot]) << r.first << " " << slot;
        }
    }
    // A constant, or an empty range, leaves no derivative.
    ADscalar z = 1.0;
    z.makeIndependent(2);
    const double d[2] = {1.0, 2.0};
    ovrix::adStoreScaled(z, 4.0, d, -1.0, true, 2, 2);
    EXPECT_TRUE(z.isConstant());
    z.makeIndependent(2);
    ovrix::adStoreScaled(z, 4.0, d, -1.0, false, 2, 0);
    EXPECT_TRUE(z.isConstant());
    EXPECT_EQ(z.value, 4.0);
}

namespace {

// adStoreDense of a cell with as many unknowns as the dense width at
// unknowns first .. first + V - 1 against adStoreScaled with factor 1: the
// same value, blocks and slot bits (signed zeros too), into an ADscalar
// that held other derivatives before.
template <int V>
void expectFullWidthStoreMatchesScaledStore(std::uint64_t first)
{
    ADdense<V> in(-1.25);
    for (int u = 0; u < V; ++u) in.d[u] = u % 3 == 1 ? (u % 2 == 0 ? 0.0 : -0.0) : 0.75 * u - 2.0 / (u + 1.0);
    ADscalar x = 3.0;
    x.makeIndependent(first + 13);
    ovrix::adStoreDense(x, in, first, V);
    ADscalar y;
    ovrix::adStoreScaled(y, in.value, in.d, 1.0, false, first, V);
    const std::string where = "width " + std::to_string(V) + ", first " + std::to_string(first);
    EXPECT_EQ(x.value, y.value) << where;
    ASSERT_EQ(x.derivatives.size(), y.derivatives.size()) << where;
    for (std::size_t b = 0; b < x.derivatives.size(); ++b) {
        EXPECT_EQ(x.derivatives[b].block, y.derivatives[b].block) << where;
        for (int slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(x.derivatives[b].v[slot], y.derivatives[b].v[slot]) << where << ", slot " << slot;
            EXPECT_EQ(std::signbit(x.derivatives[b].v[slot]), std::signbit(y.derivatives[b].v[slot]))
                << where << ", slot " << slot;
        }
    }
    for (int u = 0; u < V; ++u) EXPECT_EQ(x.derivative(first + static_cast<std::uint64_t>(u)), in.d[u]) << where;
}

}  // namespace

TEST(ADdenseCell, FullWidthStoreAtEveryPlaceInABlockMatchesTheScaledStore)
{
    // Each place of the first unknown in its block, in the first block and
    // a later one.
    for (std::uint64_t first : {0u, 1u, 2u, 3u, 8u, 13u, 22u, 31u}) {
        expectFullWidthStoreMatchesScaledStore<1>(first);
        expectFullWidthStoreMatchesScaledStore<2>(first);
        expectFullWidthStoreMatchesScaledStore<3>(first);
        expectFullWidthStoreMatchesScaledStore<4>(first);
        expectFullWidthStoreMatchesScaledStore<5>(first);
        expectFullWidthStoreMatchesScaledStore<6>(first);
    }
}
