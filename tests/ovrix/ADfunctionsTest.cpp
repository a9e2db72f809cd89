// Elementary functions, root selection, derivative gathering, AD vectors and
// the smooth minimum and maximum.
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ovrix/AD.h"

using namespace ovrix;

namespace {

// Expression with value v and two terms of coefficients c1, c2 over a and b.
ADexpression twoTerms(const ADscalar& a, const ADscalar& b, double v, double c1, double c2)
{
    // The sum sets the coefficients and the overwritten value picks the evaluation point
    // separately, so a and b can stay at 0 while log, say, is tested at 2.
    ADexpression e = c1 * a + c2 * b;
    e.value = v;
    return e;
}

std::vector<double> coefs(const ADexpression& e)
{
    // Coefficients come back in list order, so comparing with {c1, c2} also pins the order of the
    // terms.
    std::vector<double> c;
    for (const ADterm* t = e.first; t; t = t->next) c.push_back(t->coef);
    return c;
}

ADscalar independent(double v, std::uint64_t i)
{
    // The seed is a derivative of 1 at index i and no other, so later derivative checks read as
    // plain chain-rule factors.
    ADscalar x(v);
    x.makeIndependent(i);
    return x;
}

}  // namespace

// Each function must scale every term's coefficient by its derivative at the overwritten value.
// Most comparisons are exact, so a change in rounding fails here even if it is mathematically
// harmless.
TEST(ADfunctions, ChainRuleOnTermLists)
{
    ADscalar a = independent(0.0, 0), b = independent(0.0, 5);
    ADexpression e = exp(twoTerms(a, b, 0.0, 2.0, 3.0));
    EXPECT_EQ(e.value, 1.0);
    EXPECT_EQ(coefs(e), (std::vector<double>{2.0, 3.0}));
    // The derivative at 2 is 1/2, which turns the coefficients 2 and 3 into 1 and 1.5.
    e = log(twoTerms(a, b, 2.0, 2.0, 3.0));
    EXPECT_EQ(e.value, std::log(2.0));
    EXPECT_EQ(coefs(e), (std::vector<double>{1.0, 1.5}));
    e = cubeRoot(twoTerms(a, b, 8.0, 2.0, 3.0));
    const double c = cubeRoot(8.0);
    EXPECT_NEAR(c, 2.0, 1e-15);
    EXPECT_EQ(e.value, c);
    // The grouping (third * c) / 8 is part of the expectation: another order of the same
    // operations may round differently and miss the exact comparison.
    EXPECT_EQ(coefs(e), (std::vector<double>{2.0 * ((0.3333333333333333 * c) / 8.0), 3.0 * ((0.3333333333333333 * c) / 8.0)}));
    e = acos(twoTerms(a, b, 0.0, 2.0, 3.0));
    EXPECT_DOUBLE_EQ(e.value, M_PI / 2);
    EXPECT_EQ(coefs(e), (std::vector<double>{-2.0, -3.0}));
    // The factor is 0.5 / sqrt(4) = 0.25, giving 0.5 and 0.75.
    e = sqrt(twoTerms(a, b, 4.0, 2.0, 3.0));
    EXPECT_EQ(e.value, 2.0);
    EXPECT_EQ(coefs(e), (std::vector<double>{0.5, 0.75}));
    e = cos(twoTerms(a, b, 0.5, 2.0, 3.0));
    EXPECT_EQ(coefs(e), (std::vector<double>{-2.0 * std::sin(0.5), -3.0 * std::sin(0.5)}));
    e = abs(twoTerms(a, b, -0.5, 2.0, 3.0));
    EXPECT_EQ(e.value, 0.5);
    EXPECT_EQ(coefs(e), (std::vector<double>{-2.0, -3.0}));
    e = abs(twoTerms(a, b, 0.5, 2.0, 3.0));
    EXPECT_EQ(coefs(e), (std::vector<double>{2.0, 3.0}));
    // The factor is 3 * 2^2 = 12, giving 24 and 36.
    e = pow(twoTerms(a, b, 2.0, 2.0, 3.0), 3);
    EXPECT_EQ(e.value, 8.0);
    EXPECT_EQ(coefs(e), (std::vector<double>{24.0, 36.0}));
    adReleaseArena();
}

TEST(ADfunctions, FixedScalingFactors)
{
    ADscalar a = independent(0.0, 0), b = independent(0.0, 5);
    // Value and coefficients must each equal a single multiplication by f, bit for bit. Dividing
    // by 3 instead of multiplying by the rounded third could differ in the last place.
    for (double f : {0.3333333333333333, 0.1111111111111111, 0.018518518518518517}) {
        ADexpression e = f * twoTerms(a, b, 54.0, 2.0, 3.0);
        EXPECT_EQ(e.value, 54.0 * f);
        EXPECT_EQ(coefs(e), (std::vector<double>{2.0 * f, 3.0 * f}));
    }
    adReleaseArena();
}

TEST(ADfunctions, ConstantArgumentGivesConstant)
{
    // y starts with a derivative at index 3, so the assignment of a constant result has to remove
    // it, not merely overwrite the value.
    ADscalar k(2.0), y = independent(1.0, 3);
    y = exp(k + k);
    EXPECT_EQ(y.value, std::exp(4.0));
    EXPECT_TRUE(y.isConstant());
    // Seeded again because the previous assignment left y constant, which would make the next
    // check pass trivially.
    y = independent(1.0, 3);
    y = log(k);
    EXPECT_TRUE(y.isConstant());
    y = cubeRoot(k * 4.0);
    EXPECT_NEAR(y.value, 2.0, 1e-15);
    EXPECT_TRUE(y.isConstant());
}

TEST(ADfunctions, DomainEdgesFollowIeee)
{
    ADscalar z = independent(0.0, 0);
    // At 0 the value is minus infinity and the factor 1/0 is infinite; neither is clamped.
    ADscalar r = log(z);
    EXPECT_EQ(r.value, -INFINITY);
    EXPECT_TRUE(std::isinf(r.derivative(0)));
    r = log(-1.0 * z - 1.0);
    EXPECT_TRUE(std::isnan(r.value));
    // The argument is 1, where the derivative -1 / sqrt(1 - x * x) divides by zero while the value
    // itself is finite.
    r = acos(z + 1.0);
    EXPECT_TRUE(std::isinf(r.derivative(0)));
    r = acos(z + 2.0);
    EXPECT_TRUE(std::isnan(r.value));
    // The value is an ordinary 0, but the derivative factor (c / 3) / x becomes 0/0, hence NaN and
    // not infinity.
    r = cubeRoot(z);
    EXPECT_EQ(r.value, 0.0);
    EXPECT_TRUE(std::isnan(r.derivative(0)));
    r = abs(z);  // sign -1 at 0, value +0
    EXPECT_FALSE(std::signbit(r.value));
    EXPECT_EQ(r.derivative(0), -1.0);
}

TEST(ADfunctions, ResultDerivativeIsFunctionDerivativeTimesArgument)
{
    ADscalar a = independent(0.7, 1), b = independent(0.2, 9);
    // b occurs twice, so its two contributions must be merged: d/da = b = 0.2 and d/db = a + 1 =
    // 1.7, at x = 0.34.
    const double x = 0.7 * 0.2 + 0.2;  // a*b + b
    // Here fprime is the derivative with respect to the argument x; the loop multiplies it by 0.2
    // and 1.7 to get the expected entries.
    struct Case {
        const char* name;
        ADscalar r;
        double value, fprime;
    };
    const Case cases[] = {
        {"exp", ADscalar(exp(a * b + b)), std::exp(x), std::exp(x)},
        {"log", ADscalar(log(a * b + b)), std::log(x), 1.0 / x},
        {"sqrt", ADscalar(sqrt(a * b + b)), std::sqrt(x), 0.5 / std::sqrt(x)},
        {"acos", ADscalar(acos(a * b + b)), std::acos(x), -1.0 / std::sqrt(1 - x * x)},
        {"cos", ADscalar(cos(a * b + b)), std::cos(x), -std::sin(x)},
        {"cbrt", ADscalar(cubeRoot(a * b + b)), std::cbrt(x), 1.0 / (3.0 * std::cbrt(x) * std::cbrt(x))},
        {"pow2.5", ADscalar(pow(a * b + b, 2.5)), std::pow(x, 2.5), 2.5 * std::pow(x, 1.5)},
        {"pow-2", ADscalar(pow(a * b + b, -2)), std::pow(x, -2), -2.0 * std::pow(x, -3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tolerances are relative to the expected magnitude, since the reference formulas need not
        // round like the tested code.
        EXPECT_NEAR(c.r.value, c.value, 1e-14 * std::fabs(c.value));
        EXPECT_NEAR(c.r.derivative(1), c.fprime * 0.2, 1e-13 * std::fabs(c.fprime));
        EXPECT_NEAR(c.r.derivative(9), c.fprime * 1.7, 1e-13 * std::fabs(c.fprime));
    }
    adReleaseArena();
}

TEST(ADfunctions, CubeRootOfDoubles)
{
    EXPECT_EQ(cubeRoot(0.0), 0.0);
    // Negative zero compares equal to zero, so only the sign bit shows that the sign was kept.
    EXPECT_TRUE(std::signbit(cubeRoot(-0.0)));
    EXPECT_EQ(cubeRoot(INFINITY), INFINITY);
    EXPECT_EQ(cubeRoot(-INFINITY), -INFINITY);
    EXPECT_TRUE(std::isnan(cubeRoot(NAN)));
    // The samples run from 1e-30 to 3.7e200 with both signs, so the allowed error is scaled by the
    // result.
    for (double x : {27.0, -27.0, 1e-30, 3.7e200, -0.001}) EXPECT_NEAR(cubeRoot(x), std::cbrt(x), 1e-13 * std::fabs(std::cbrt(x)));
}

// The expected slots follow one rule: slot 0 beats slot 1 only by a strict comparison, then slot 2
// must strictly beat that winner. So {1, 1, 0} and {1, 2, 2} both give slot 1 for the maximum, {1,
// 2, 1} gives slot 0 for the minimum, and a NaN in slot 0 loses to slot 1.
TEST(ADroots, MaxAndMinOfThree)
{
    auto make = [](double a, double b, double c) {
        std::array<ADscalar, 3> r{ADscalar(a), ADscalar(b), ADscalar(c)};
        return r;
    };
    struct Case {
        std::array<double, 3> v;
        bool max;
        int expected;
    };
    const Case cases[] = {{{1, 1, 0}, true, 1},  {{1, 2, 2}, true, 1},  {{1, 2, 3}, true, 2},
                          {{2, 2, 3}, false, 1}, {{1, 2, 1}, false, 0}, {{NAN, 1, 0}, true, 1},
                          {{3, 1, 1}, false, 1}};
    for (const Case& c : cases) {
        auto r = make(c.v[0], c.v[1], c.v[2]);
        const ADscalar& got = c.max ? adMax3(r.data()) : adMin3(r.data());
        // Addresses are compared because tied values are equal and would not show which slot was
        // chosen.
        EXPECT_EQ(&got, &r[c.expected]) << c.v[0] << " " << c.v[1] << " " << c.v[2];
    }
}

TEST(ADgather, DenseColumnsIntoBlocks)
{
    ADscalar t(0.0, 0);
    // A block covers four consecutive columns, so 4, 5 and 7 fall into block 1 at positions 0, 1
    // and 3, and the absent column 6 must read as zero. The return value matches that block's
    // number.
    EXPECT_EQ(adGatherDenseColumns(t.derivatives, std::vector<int>{4, 5, 7}, std::vector<double>{1, 2, 3}), 1);
    ASSERT_EQ(t.derivatives.size(), 1u);
    EXPECT_EQ(t.derivatives[0].block, 1u);
    EXPECT_EQ(std::vector<double>(t.derivatives[0].v, t.derivatives[0].v + 4), (std::vector<double>{1, 2, 0, 3}));
    EXPECT_EQ(t.derivatives.capacity(), 32u);
    // The negative index is skipped together with its value 9. Column 8 opens block 2, and the
    // former block 1 entry is gone: the call replaces the contents and does not add to them.
    EXPECT_EQ(adAssignFromDense(t.derivatives, std::vector<int>{-1, 8}, std::vector<double>{9, 5}), 2);
    ASSERT_EQ(t.derivatives.size(), 1u);
    EXPECT_EQ(t.derivatives[0].block, 2u);
    EXPECT_EQ(std::vector<double>(t.derivatives[0].v, t.derivatives[0].v + 4), (std::vector<double>{5, 0, 0, 0}));
    // Empty input clears the entries and returns -1, but the storage is kept for reuse.
    EXPECT_EQ(adGatherDenseColumns(t.derivatives, std::vector<int>{}, std::vector<double>{}), -1);
    EXPECT_EQ(t.derivatives.size(), 0u);
    EXPECT_EQ(t.derivatives.capacity(), 32u);
    std::vector<int> idx;
    std::vector<double> val;
    // Every third column up to 198 touches all 50 blocks, more than the capacity of 32, so this
    // pass also forces the storage to grow.
    for (int i = 0; i < 200; i += 3) {
        idx.push_back(i);
        val.push_back(i * 0.5);
    }
    adGatherDenseColumns(t.derivatives, idx, val);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(t.derivative(i), i % 3 == 0 ? i * 0.5 : 0.0);
}

// A value list shorter than the index list is refused instead of read past
// its end.
TEST(ADgatherDeathTest, ShortValueListAborts)
{
    // The threadsafe style runs the test binary anew for the death test instead of continuing from
    // a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ADscalar t;
    EXPECT_DEATH(adGatherDenseColumns(t.derivatives, std::vector<int>{1, 2, 3}, std::vector<double>{1.0}),
                 "values.size\\(\\) >= indices.size\\(\\)");
}

// ---- vectors and arrays ---------------------------------------------------

TEST(ADvector, ConstructionAndCopyKeepSpareSlots)
{
    ADvector_T empty;
    EXPECT_NE(empty.p_bob, nullptr);
    EXPECT_EQ(empty.size(), 0u);
    ADscalar proto = independent(2.0, 9);
    // Two elements are filled from proto, and three more slots are reserved behind them.
    ADvector_T v(2, proto, 5);
    EXPECT_EQ(v.capacity(), 5u);
    EXPECT_EQ(v[1].derivative(9), 1.0);
    ADvector_T c(v);
    EXPECT_EQ(c.capacity(), 5u);
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].value, 2.0);
    // Slots past the size must already be valid zero constants without derivative storage. They
    // are read through the raw pointer because operator[] rejects indices beyond the size.
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(c.p_bob[i].value, 0.0);
        EXPECT_EQ(c.p_bob[i].derivatives.p_bob, nullptr);
    }
    const std::vector<double> d{1.5, 2.5, 3.5};
    ADvector_T r(d.begin(), d.end());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].value, 3.5);
    EXPECT_TRUE(r[2].isConstant());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Index 3 equals the size, the first one out of range.
    EXPECT_DEATH((void)r[3], "p_bob");
}

TEST(ADvector, AssignReusesOrGrowsExactly)
{
    ADscalar s = independent(1.0, 2);
    ADvector_T v(4, s);
    // Remembered to show that shrinking and regrowing within the capacity neither frees nor
    // replaces a slot's derivative storage.
    const ADentry* slot3 = v[3].derivatives.p_bob;
    assignADscalarVector(v, 2, ADscalar(7.0));
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.capacity(), 4u);
    EXPECT_EQ(v.p_bob[3].derivatives.p_bob, slot3);  // spare slot keeps storage
    v.resize(4, ADscalar(0.0));
    EXPECT_EQ(v[3].derivatives.p_bob, slot3);
    // Six exceeds the capacity of 4, and the new capacity is exactly 6, with no growth margin.
    assignADscalarVector(v, 6, s);
    EXPECT_EQ(v.capacity(), 6u);
    EXPECT_EQ(v[5].derivative(2), 1.0);
    // Slot 0 is both source and target, so its derivative must survive being assigned to itself
    // and still reach slot 2.
    assignADscalarVector(v, 3, v[0]);  // the source is one of the slots
    EXPECT_EQ(v[2].derivative(2), 1.0);
    // Going past the capacity must carry the old elements over with their derivatives, while new
    // slots become zero.
    v.resize(10);
    EXPECT_EQ(v.size(), 10u);
    EXPECT_EQ(v[9].value, 0.0);
    EXPECT_EQ(v[1].derivative(2), 1.0);
    ADvector_T w;
    w = v;
    EXPECT_EQ(w.size(), 10u);
    EXPECT_EQ(w[1].derivative(2), 1.0);
}

// Growing by resize with one of the vector's own elements as the fill
// value: the fill is read where the reallocation has moved it.
TEST(ADvector, ResizeFilledWithOwnElementBeyondCapacity)
{
    ADvector_T v(2, ADscalar(1.0), 2);
    v[0] = independent(3.5, 9);
    // Size and capacity are both 2, so this call has to reallocate while its argument refers into
    // the old storage.
    v.resize(6, v[0]);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v.capacity(), 6u);
    EXPECT_EQ(v[1].value, 1.0);
    for (std::size_t i : {0u, 2u, 3u, 4u, 5u}) {
        EXPECT_EQ(v[i].value, 3.5) << i;
        EXPECT_EQ(v[i].derivative(9), 1.0) << i;
    }
    // Grows once more, now from a constant element other than slot 0, so the fill must follow the
    // element actually passed.
    v.resize(7, v[1]);
    EXPECT_EQ(v[6].value, 1.0);
    EXPECT_TRUE(v[6].isConstant());
}

TEST(ADvector, ArraysStartAsZeroConstants)
{
    ADscalar* a = adNewArray(5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a[i].value, 0.0);
        EXPECT_EQ(a[i].derivatives.p_bob, nullptr);
    }
    // Gives one element derivative storage, so the array is deleted with a mix of elements with
    // and without it.
    a[3].makeIndependent(11);
    adDeleteArray(a);
}

// The result replaces the first operand; true selects the minimum, false the maximum. A constant 0
// counts as not set: the minimum of 0 and 5 here is 5, with the derivative of the 5.
TEST(ADsmooth, UnsetOperands)
{
    ADscalar y = independent(5.0, 4);
    ADscalar x(0.0);
    adSmoothMinMax(true, x, y, 1e-10);
    EXPECT_EQ(x.value, 5.0);
    EXPECT_EQ(x.derivative(4), 1.0);
    ADscalar x2 = independent(3.0, 1);
    ADscalar zero(0.0);
    adSmoothMinMax(true, x2, zero, 1e-10);
    EXPECT_EQ(x2.value, 3.0);
    EXPECT_EQ(x2.derivative(1), 1.0);
    // Both values are 0 and only the second operand is seeded; its derivative must not reach the
    // result.
    ADscalar z1(0.0), z2(0.0);
    z2.makeIndependent(0);
    adSmoothMinMax(false, z1, z2, 1e-10);
    EXPECT_TRUE(z1.isConstant());
}

TEST(ADsmooth, MinimumIsExactWithSmoothDerivative)
{
    ADscalar x = independent(2.0, 0), y = independent(5.0, 1);
    // The value is exactly the smaller operand, while the derivatives come from the smoothed
    // formula and so only approach 1 and 0.
    adSmoothMinMax(true, x, y, 1e-10);
    EXPECT_EQ(x.value, 2.0);
    EXPECT_NEAR(x.derivative(0), 1.0, 1e-9);
    EXPECT_NEAR(x.derivative(1), 0.0, 1e-9);
    ADscalar p = independent(2.0, 0), q = independent(2.0, 1);
    // With equal operands the difference term vanishes and each side gets half the derivative.
    adSmoothMinMax(false, p, q, 1e-10);
    EXPECT_EQ(p.value, 2.0);
    EXPECT_DOUBLE_EQ(p.derivative(0), 0.5);
    EXPECT_DOUBLE_EQ(p.derivative(1), 0.5);
    // Against finite differences of the smooth formula.
    const double eps = 0.3;
    auto smoothMax = [&](double a, double b) {
        const double R = std::sqrt((a - b) * (a - b) + std::max(std::max(a, b), 1.0) * eps);
        return 0.5 * a * (1 + (a - b) / R) + 0.5 * b * (1 + (b - a) / R);
    };
    ADscalar u = independent(1.2, 0), w = independent(1.5, 1);
    // The value stays the exact maximum 1.5, although the smoothed formula gives about 1.411 at
    // this eps, so only the derivatives can be compared with it.
    adSmoothMinMax(false, u, w, eps);
    EXPECT_EQ(u.value, 1.5);
    const double h = 1e-7;
    // max(d, 1) is held at its value 1.5 in the derivative
    auto held = [&](double a, double b) {
        const double R = std::sqrt((a - b) * (a - b) + 1.5 * eps);
        return 0.5 * a * (1 + (a - b) / R) + 0.5 * b * (1 + (b - a) / R);
    };
    (void)smoothMax;
    EXPECT_NEAR(u.derivative(0), (held(1.2 + h, 1.5) - held(1.2 - h, 1.5)) / (2 * h), 1e-7);
    EXPECT_NEAR(u.derivative(1), (held(1.2, 1.5 + h) - held(1.2, 1.5 - h)) / (2 * h), 1e-7);
}
