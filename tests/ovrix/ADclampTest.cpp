// Clamping of AD operands against a constant: the free side keeps the
// operand's value and derivatives, the bound (ties included) is a constant.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ovrix/AD.h"

using namespace ovrix;

namespace {

ADscalar independent(double v, std::uint64_t i)
{
    ADscalar x(v);
    x.makeIndependent(i);
    return x;
}

}  // namespace

TEST(ADclamp, MaxOfAnExpressionAndAConstant)
{
    ADworkspace::initializeThisThread();
    const ADscalar a = independent(0.7, 0), b = independent(0.2, 5);
    struct Case {
        double bound;
        bool free;
    };
    // a - b = 0.5: above 0.4 it is free, at 0.5 (tie) and above it is clamped.
    const Case cases[] = {{0.4, true}, {0.5, false}, {0.6, false}, {-1.0, true}};
    for (const Case& c : cases) {
        ADscalar r;
        r = adMaxExprConstant(a - b, c.bound);
        if (c.free) {
            EXPECT_EQ(r.value, 0.7 - 0.2) << c.bound;
            EXPECT_EQ(r.derivative(0), 1.0);
            EXPECT_EQ(r.derivative(5), -1.0);
        } else {
            EXPECT_EQ(r.value, c.bound);
            EXPECT_TRUE(r.isConstant()) << c.bound;
        }
    }
    // The terms of a clamped operand stay taken until the next assignment
    // of an expression with terms releases the arena.
    ADscalar r;
    r = a * 2.0;
    EXPECT_EQ(adArenaTermsInUse(), 0u);
}

TEST(ADclamp, MinOfAScalarAndAConstant)
{
    ADworkspace::initializeThisThread();
    const ADscalar a = independent(0.3, 2);
    const double bounds[] = {0.2, 0.3, 0.4};
    for (double c : bounds) {
        ADscalar r;
        r = adMinVarConstant(a, c) * 2.0;
        if (0.3 < c) {
            EXPECT_EQ(r.value, 0.6);
            EXPECT_EQ(r.derivative(2), 2.0);
        } else {
            EXPECT_EQ(r.value, 2.0 * c);
            EXPECT_TRUE(r.isConstant()) << c;
        }
    }
    // A constant operand stays a constant on the free side.
    ADscalar r;
    r = adMinVarConstant(ADscalar(0.1), 0.5);
    EXPECT_EQ(r.value, 0.1);
    EXPECT_TRUE(r.isConstant());
}

TEST(ADclamp, ValueFormsAgreeWithTheADForms)
{
    ADworkspace::initializeThisThread();
    const double xs[] = {-0.5, 0.0, 0.25, 1.0, std::nan("")};
    for (double x : xs) {
        const ADscalar a = independent(x, 0);
        ADscalar hi, lo;
        hi = adMaxExprConstant(a + 0.0, 0.25);
        lo = adMinVarConstant(a, 0.25);
        if (std::isnan(x)) {
            // A NaN is never on the free side: the bound wins.
            EXPECT_EQ(adMaxExprConstant(x, 0.25), 0.25);
            EXPECT_EQ(adMinVarConstant(x, 0.25), 0.25);
        }
        EXPECT_EQ(hi.value, adMaxExprConstant(x, 0.25)) << x;
        EXPECT_EQ(lo.value, adMinVarConstant(x, 0.25)) << x;
    }
}

// Central differences of max(x^2 - 1, 0) * min(y, 0.5) away from the kinks.
TEST(ADclamp, DerivativesMatchFiniteDifferences)
{
    ADworkspace::initializeThisThread();
    auto f = [](double x, double y) { return adMaxExprConstant(x * x - 1.0, 0.0) * adMinVarConstant(y, 0.5); };
    const double points[][2] = {{1.5, 0.2}, {1.5, 0.8}, {0.5, 0.2}, {-2.0, 0.4}};
    const double h = 1e-6;
    for (const auto& p : points) {
        const ADscalar x = independent(p[0], 0), y = independent(p[1], 1);
        ADscalar sq, r;
        sq = x * x;
        r = adMaxExprConstant(sq - 1.0, 0.0) * adMinVarConstant(y, 0.5);
        EXPECT_DOUBLE_EQ(r.value, f(p[0], p[1]));
        const double dx = (f(p[0] + h, p[1]) - f(p[0] - h, p[1])) / (2 * h);
        const double dy = (f(p[0], p[1] + h) - f(p[0], p[1] - h)) / (2 * h);
        EXPECT_NEAR(r.derivative(0), dx, 1e-8) << p[0] << " " << p[1];
        EXPECT_NEAR(r.derivative(1), dy, 1e-8) << p[0] << " " << p[1];
    }
}
