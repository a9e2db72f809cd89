// Scalar, derivative vector and operator tests.
#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "ovrix/AD.h"

using namespace ovrix;

namespace {

// Checks scalars, their derivative storage and the operators on small cases with results worked
// out by hand. Most inputs come from independent(), a scalar whose derivative is 1 for one unknown
// i, stored in block i / 4 at slot i % 4. The first tests look at capacity, reuse of storage and
// output. The operator tests look at an unevaluated expression, its term list and coefficients, or
// move it into a scalar and read the derivatives there. Terms point at the derivative vectors of
// their operands, so those scalars must outlive the expression.
ADscalar independent(double v, std::uint64_t i)
{
    ADscalar x(v);
    x.makeIndependent(i);
    return x;
}

// Walks the linked list without consuming the expression. A constant expression has a null first
// and gives 0.
std::size_t termCount(const ADexpression& e)
{
    std::size_t n = 0;
    for (const ADterm* t = e.first; t; t = t->next) ++n;
    return n;
}

}  // namespace

TEST(ADscalar, ConstantHasZeroDerivatives)
{
    ADscalar c(4.5);
    EXPECT_TRUE(c.isConstant());
    for (std::uint64_t i : {0u, 1u, 7u, 1000u}) EXPECT_EQ(c.derivative(i), 0.0);
    EXPECT_EQ(c.derivatives.capacity(), 0u);
    ADscalar d;
    EXPECT_EQ(d.value, 0.0);
    EXPECT_EQ(d.derivatives.p_bob, nullptr);
}

TEST(ADscalar, MakeIndependentSetsOneSlot)
{
    ADscalar x(3.0);
    // 6 = 4 * 1 + 2, so the single 1 belongs in block 1, slot 2.
    x.makeIndependent(6);
    ASSERT_EQ(x.derivatives.size(), 1u);
    EXPECT_EQ(x.derivatives.capacity(), 1u);  // exactly one entry allocated
    EXPECT_EQ(x.derivatives[0].block, 1u);
    EXPECT_EQ(x.derivatives[0].v[0], 0.0);
    EXPECT_EQ(x.derivatives[0].v[1], 0.0);
    EXPECT_EQ(x.derivatives[0].v[2], 1.0);
    EXPECT_EQ(x.derivatives[0].v[3], 0.0);
    EXPECT_EQ(x.derivative(6), 1.0);
    // Unknowns 4, 5 and 7 share the stored block, while 2 lies in a block that is not stored. Both
    // kinds must read as 0.
    for (std::uint64_t i : {4u, 5u, 7u, 2u}) EXPECT_EQ(x.derivative(i), 0.0);
    EXPECT_EQ(x.value, 3.0);
    // A second call replaces the earlier unknown instead of adding to it.
    x.makeIndependent(9, 2.5);
    EXPECT_EQ(x.derivative(9), 2.5);
    EXPECT_EQ(x.derivative(6), 0.0);
}

TEST(ADscalar, CopyKeepsSourceCapacity)
{
    ADscalar x(1.0, 8);
    adPushDerivativeBlock(x.derivatives, 2, std::array<double, 4>{1, 2, 3, 4}.data());
    adPushDerivativeBlock(x.derivatives, 5, std::array<double, 4>{5, 6, 7, 8}.data());
    ADscalar y(x);
    // The copy takes over the reserved capacity of 8, not just room for the two entries in use.
    EXPECT_EQ(y.derivatives.capacity(), 8u);
    ASSERT_EQ(y.derivatives.size(), 2u);
    EXPECT_EQ(y.derivatives[1].block, 5u);
    // 23 = 4 * 5 + 3, the last slot of block 5.
    EXPECT_EQ(y.derivative(23), 8.0);
    EXPECT_NE(y.derivatives.p_bob, x.derivatives.p_bob);
}

TEST(ADscalar, AssignConstantKeepsStorage)
{
    ADscalar x = independent(2.0, 13);
    const ADentry* storage = x.derivatives.p_bob;
    // Assigning a number empties the derivative list but leaves its one-entry buffer in place for
    // the next use.
    x = 5.0;
    EXPECT_EQ(x.value, 5.0);
    EXPECT_TRUE(x.isConstant());
    EXPECT_EQ(x.derivatives.capacity(), 1u);
    x.makeIndependent(3);
    EXPECT_EQ(x.derivatives.p_bob, storage);  // reused, no allocation
}

TEST(ADscalar, CopyAssignmentPolicy)
{
    ADscalar src(1.0, 3);
    for (std::uint64_t b : {1u, 4u, 9u}) adPushDerivativeBlock(src.derivatives, b, std::array<double, 4>{1, 1, 1, 1}.data());
    ADscalar big(0.0, 10);
    const ADentry* keep = big.derivatives.p_bob;
    // Three entries fit into the ten reserved, so the target keeps its own buffer and capacity.
    big = src;
    EXPECT_EQ(big.derivatives.p_bob, keep);
    EXPECT_EQ(big.derivatives.capacity(), 10u);
    EXPECT_EQ(big.derivatives.size(), 3u);
    ADscalar small(0.0, 1);
    // One reserved entry is too few for three, so the capacity grows to exactly what the source
    // has.
    small = src;
    EXPECT_EQ(small.derivatives.capacity(), 3u);
    small = small;  // self-assignment changes nothing
    EXPECT_EQ(small.derivatives.size(), 3u);
    EXPECT_EQ(small.derivative(36), 1.0);
}

TEST(ADscalar, ScaleInPlaceKeepsZeroEntries)
{
    ADscalar x = independent(2.0, 1);
    x *= 3.0;
    EXPECT_EQ(x.value, 6.0);
    EXPECT_EQ(x.derivative(1), 3.0);
    // Scaling by 0 sets the entries to 0 but does not remove the block.
    x *= 0.0;
    ASSERT_EQ(x.derivatives.size(), 1u);
    for (double v : x.derivatives[0].v) EXPECT_EQ(v, 0.0);
}

TEST(ADscalar, ValueTestsAndConstantCompound)
{
    ADscalar x = independent(0.0, 0);
    EXPECT_FALSE(adIsPositive(x));
    EXPECT_TRUE(adIsNonPositive(x));
    x += 2.0;
    EXPECT_TRUE(adIsPositive(x));
    EXPECT_EQ(x.derivative(0), 1.0);
    x -= 5.0;
    EXPECT_EQ(x.value, -3.0);
}

TEST(ADscalarDeathTest, CheckedAccessAborts)
{
    // The threadsafe style runs the test binary again for the dying statement instead of
    // continuing in a forked copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ADscalar x;
    EXPECT_DEATH((void)x.derivatives.front(), "p_bob");
    EXPECT_DEATH((void)x.derivatives[0], "p_bob");
}

TEST(ADscalar, StreamOutputListsEveryBlockUpToTheHighest)
{
    // Block 0 is not stored but must still be printed as four zeros, so that the position of a
    // number gives its unknown. Eight numbers are expected for the one stored block.
    ADscalar x(1.5, 2);
    adPushDerivativeBlock(x.derivatives, 1, std::array<double, 4>{1, 0, 0, 2}.data());
    std::ostringstream os;
    os << x;
    const std::string z = "  0.00000000e+00 ";
    std::string expected = "[ 1.5 ]   [ " + z + z + z + z + "  1.00000000e+00 " + z + z + "  2.00000000e+00 ]";
    EXPECT_EQ(os.str(), expected);
    // The stream stays in fixed notation after the output, and the test pins that side effect
    // down.
    EXPECT_TRUE(os.flags() & std::ios::fixed);
    std::ostringstream c;
    c << ADscalar(2.0);
    EXPECT_EQ(c.str(), "[ 2 ]   [ ]");
}

// ---- operators ------------------------------------------------------------

TEST(ADoperators, SumOfConstantsHasNoTerm)
{
    ADscalar a(1.0), b(2.0);
    ADexpression e = a + b;
    EXPECT_EQ(e.value, 3.0);
    EXPECT_EQ(e.first, nullptr);
    ADscalar x = independent(9.0, 4);
    x = a + b;
    EXPECT_EQ(x.value, 3.0);
    EXPECT_TRUE(x.isConstant());
    // The entry of the former independent scalar is still reserved, although no derivative is
    // left.
    EXPECT_EQ(x.derivatives.capacity(), 1u);
}

TEST(ADoperators, SelfDifferenceAndSquareTerms)
{
    ADscalar x = independent(3.0, 2);
    ADexpression d = x - x;
    // The two terms refer to the same derivative vector and are not cancelled while the expression
    // is built. They cancel on evaluation, which leaves a block of zeros.
    ASSERT_EQ(termCount(d), 2u);
    EXPECT_EQ(d.first->coef, 1.0);
    EXPECT_EQ(d.last->coef, -1.0);
    EXPECT_EQ(d.first->d, d.last->d);
    ADscalar r = std::move(d);
    ASSERT_EQ(r.derivatives.size(), 1u);  // the pairwise merge drops nothing
    for (double v : r.derivatives[0].v) EXPECT_EQ(v, 0.0);
    ADexpression sq = x * x;
    ASSERT_EQ(termCount(sq), 2u);
    // The product rule gives both terms the coefficient 3, and together they make the derivative
    // 6.
    EXPECT_EQ(sq.first->coef, 3.0);
    r = std::move(sq);
    EXPECT_EQ(r.value, 9.0);
    EXPECT_EQ(r.derivative(2), 6.0);
}

TEST(ADoperators, SingleTermShapes)
{
    ADscalar x = independent(2.0, 0);
    ADscalar c(5.0);
    ADtermExpression t = c * 3.0;  // constant times constant scalar
    EXPECT_EQ(t.term, nullptr);
    EXPECT_EQ(t.value, 15.0);
    struct Case {
        const char* name;
        ADtermExpression t;
        double value, coef;
    };
    // With x = 2, the quotient 4/x has the coefficient -4 / 4 = -1. For 12/(3x) the inner value is
    // 6, so the value is 2 and the coefficient -(2 / 6) * 3 = -1. A nested form still ends in one
    // term whose coefficient refers to x directly.
    const Case cases[] = {
        {"x*k", x * 4.0, 8.0, 4.0},         {"k*x", 4.0 * x, 8.0, 4.0},
        {"x-k", x - 1.0, 1.0, 1.0},          {"k-x", 1.0 - x, -1.0, -1.0},
        {"x+k", x + 1.0, 3.0, 1.0},          {"k+x", 1.0 + x, 3.0, 1.0},
        {"-x", -x, -2.0, -1.0},              {"x/k", x / 4.0, 0.5, 0.25},
        {"k/x", 4.0 / x, 2.0, -1.0},         {"k*T", 2.0 * (x * 3.0), 12.0, 6.0},
        {"k-T", 10.0 - (x * 3.0), 4.0, -3.0}, {"T/k", (x * 3.0) / 2.0, 3.0, 1.5},
        {"k/T", 12.0 / (x * 3.0), 2.0, -1.0 / 6.0 * 2.0 * 3.0},
    };
    for (const Case& c2 : cases) {
        SCOPED_TRACE(c2.name);
        EXPECT_DOUBLE_EQ(c2.t.value, c2.value);
        ASSERT_NE(c2.t.term, nullptr);
        EXPECT_DOUBLE_EQ(c2.t.term->coef, c2.coef);
        EXPECT_EQ(c2.t.term->d, &x.derivatives);
    }
    // These expressions are never evaluated into a scalar, so the test releases the arena itself,
    // after the last look at a term.
    adReleaseArena();
}

TEST(ADoperators, QuotientByZeroFollowsIeee)
{
    ADscalar a = independent(1.0, 0);
    ADscalar z = independent(0.0, 4);
    ADscalar q = a / z;
    EXPECT_TRUE(std::isinf(q.value));
    // The numerator's factor is 1 / 0 and the denominator's is -1 / 0, which gives infinities of
    // opposite sign. Unknown 1 shares a block with unknown 0 but has a stored 0 there.
    EXPECT_EQ(q.derivative(0), INFINITY);
    EXPECT_EQ(q.derivative(4), -INFINITY);
    EXPECT_TRUE(std::isnan(q.derivative(1)));  // 0 * inf
}

// The power of a scalar whose value is 0 has the derivative k*0^(k-1): 0 for
// k > 1 rather than the NaN of the quotient k*v/x.
TEST(ADoperators, PowerAtZeroHasSoundDerivative)
{
    ADscalar z = independent(0.0, 3);
    struct Case {
        double k;
        double value, deriv;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // From k * 0^(k-1): k = 1 gives 1 * 0^0 = 1, and k = 0.5 gives a negative power of 0 and so
    // infinity. k = 0 is the constant 1 with derivative 0.
    const Case cases[] = {{2.0, 0.0, 0.0}, {3.5, 0.0, 0.0}, {1.0, 0.0, 1.0}, {0.0, 1.0, 0.0}, {0.5, 0.0, inf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        ADscalar r = pow(z, c.k);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.derivative(3), c.deriv);
        ADscalar s = adPowVarConstant(z, c.k);
        EXPECT_EQ(s.derivative(3), c.deriv);
        // Both terms of z + z carry the derivative of the power, so the result is doubled;
        // infinity stays infinity.
        ADscalar e = pow(z + z, c.k);  // general expression
        EXPECT_EQ(e.derivative(3), 2.0 * c.deriv);
    }
    // The integer exponent is tested apart from the real one, at the same point.
    for (int n : {0, 1, 2, 3}) {
        SCOPED_TRACE(n);
        ADscalar r = pow(z, n);
        EXPECT_EQ(r.derivative(3), n == 1 ? 1.0 : 0.0);
    }
    ADscalar x = independent(2.0, 3);
    ADscalar r = pow(x, 3);
    EXPECT_EQ(r.value, 8.0);
    // 3 * 2^2 = 12, and for the power -1 below, -1 * 2^-2 = -0.25.
    EXPECT_EQ(r.derivative(3), 12.0);
    r = pow(x, -1);
    EXPECT_EQ(r.derivative(3), -0.25);
    r = pow(x, 2.5);
    EXPECT_NEAR(r.derivative(3), 2.5 * std::pow(2.0, 1.5), 1e-14);
}

TEST(ADoperators, NamedFormsMatchOperators)
{
    ADscalar a = independent(2.0, 0), b = independent(5.0, 4);
    ADscalar r = adSubVarVar(a, b);
    EXPECT_EQ(r.value, -3.0);
    EXPECT_EQ(r.derivative(4), -1.0);
    r = adMulVarVar(a, b);
    EXPECT_EQ(r.derivative(0), 5.0);
    EXPECT_EQ(r.derivative(4), 2.0);
    r = adDivExprVar(a + b, b);
    // b occurs in numerator and denominator: 1/5 - 7/25 = -2/25.
    EXPECT_DOUBLE_EQ(r.derivative(4), (5.0 - 7.0) / 25.0);
    r = adMulExprTerm(a + b, b * 2.0);
    EXPECT_DOUBLE_EQ(r.value, 70.0);
    // For (a + b) * 2b the derivative by b is 2b + 2(a + b) = 10 + 14.
    EXPECT_DOUBLE_EQ(r.derivative(4), 10.0 + 14.0);
    r = adSubConstantVar(1.0, a);
    EXPECT_EQ(r.value, -1.0);
    EXPECT_EQ(r.derivative(0), -1.0);
    r = adAddVarExpr(a, b * a);
    // a occurs alone and in the product b * a, so its derivative is 1 + 5 = 6.
    EXPECT_DOUBLE_EQ(r.derivative(0), 6.0);
}
