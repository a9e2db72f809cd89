// Fixed-size dense derivatives: a kernel written once on the number type
// gives the same value as with doubles, the derivatives of ovrix::ADscalar to
// round-off, and central finite differences.
#include <cmath>

#include <gtest/gtest.h>

#include "ovrix/AD.h"
#include "ovrix/ADdense.h"

using ovrix::ADdense;
using ovrix::ADscalar;

namespace {

// Every operation of ADdense: r = (2 a - b) c + 3, then r * 0.5, 1 - r,
// r += a b, r -= c.
template <class N>
N kernel(const N& a, const N& b, const N& c)
{
    N r = (2.0 * a - b) * c;
    r = r + 3.0;
    r = r * 0.5;
    r = 1.0 - r;
    N ab = a * b;
    r += ab;
    r -= c;
    return r;
}

double valueOfNumber(const ADscalar& x) { return x.value; }
template <int M>
double valueOfNumber(const ADdense<M>& x)
{
    return valueOf(x);
}

}  // namespace

TEST(ADdense, KernelMatchesValuesADscalarAndFiniteDifferences)
{
    const double x[3] = {1.3, -0.7, 2.9};
    // Values only.
    const double plain = kernel(x[0], x[1], x[2]);

    // Dense: unknown k at place k.
    ADdense<3> d[3];
    for (int k = 0; k < 3; ++k) {
        d[k] = ADdense<3>(x[k]);
        d[k].d[k] = 1.0;
    }
    const ADdense<3> dense = kernel(d[0], d[1], d[2]);

    // Sparse AD: unknown k is independent k.
    ADscalar s[3];
    for (int k = 0; k < 3; ++k) {
        s[k] = x[k];
        s[k].makeIndependent(static_cast<std::uint64_t>(k));
    }
    const ADscalar sparse = kernel(s[0], s[1], s[2]);

    EXPECT_EQ(valueOfNumber(dense), plain);
    EXPECT_EQ(valueOfNumber(sparse), plain);
    for (int k = 0; k < 3; ++k) {
        const double ad = sparse.derivative(static_cast<std::uint64_t>(k));
        EXPECT_NEAR(dense.d[k], ad, 1e-14 * std::fabs(ad)) << "unknown " << k;
        const double h = 1e-6;
        double up[3] = {x[0], x[1], x[2]};
        double down[3] = {x[0], x[1], x[2]};
        up[k] += h;
        down[k] -= h;
        const double fd = (kernel(up[0], up[1], up[2]) - kernel(down[0], down[1], down[2])) / (2.0 * h);
        EXPECT_NEAR(dense.d[k], fd, 1e-7 * (1.0 + std::fabs(fd))) << "unknown " << k;
    }
    // Hand-computed: dr/da = -c + b, dr/db = 0.5 c + a, dr/dc = -0.5 (2a - b) - 1.
    EXPECT_NEAR(dense.d[0], -x[2] + x[1], 1e-14);
    EXPECT_NEAR(dense.d[1], 0.5 * x[2] + x[0], 1e-14);
    EXPECT_NEAR(dense.d[2], -0.5 * (2.0 * x[0] - x[1]) - 1.0, 1e-14);
}

TEST(ADdense, ConstantHasNoDerivatives)
{
    const ADdense<4> c(2.5);
    EXPECT_EQ(c.value, 2.5);
    for (double v : c.d) EXPECT_EQ(v, 0.0);
}

// Quantities of two groups: a of group 0, b of group 1.  The sided
// operations give the same value bits and derivatives as the same formula
// over both groups in ADdense<4> (the absent group's derivatives 0).
TEST(ADdense, SidedOperationsMatchBothGroups)
{
    ovrix::ADside<2, 0> a(1.7);
    a.d[0] = 0.3;
    a.d[1] = -1.1;
    ovrix::ADside<2, 1> b(-0.4);
    b.d[0] = 2.2;
    b.d[1] = 0.9;
    // f = ((0.5 (a + b)) 3 + 2 (a a)) (b 0.25) + a
    const ADdense<4> sided = ((0.5 * (a + b)) * 3.0 + 2.0 * (a * a)) * (b * 0.25) + a;

    const ADdense<4> A = a;
    const ADdense<4> B = b;
    const ADdense<4> full = ((0.5 * (A + B)) * 3.0 + 2.0 * (A * A)) * (B * 0.25) + A;
    EXPECT_EQ(sided.value, full.value);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(sided.d[k], full.d[k], 1e-15 * std::fabs(full.d[k])) << k;
    // Hand-computed derivative with respect to group 0's first unknown:
    // df/da = (1.5 + 4 a) 0.25 b + 1, da/du0 = 0.3.
    EXPECT_NEAR(sided.d[0], ((1.5 + 4.0 * 1.7) * 0.25 * -0.4 + 1.0) * 0.3, 1e-14);
    // and group 1's first: df/db = 1.5 * 0.25 b + (1.5 (a + b) + 2 a^2) 0.25, db/du0 = 2.2.
    const double g = 0.5 * (1.7 - 0.4) * 3.0 + 2.0 * 1.7 * 1.7;
    EXPECT_NEAR(sided.d[2], (1.5 * 0.25 * -0.4 + g * 0.25) * 2.2, 1e-14);
}

// Quotients: the values of ADscalar's quotients (a times the reciprocal of
// b, not a / b) and their derivatives, against ADscalar and central
// differences.
TEST(ADdense, QuotientsMatchADscalarBitsAndDifferences)
{
    struct Case {
        double a, b;
    };
    const Case cases[] = {{1.3, -0.7}, {3.0, 7.0}, {-2.2e-3, 4.1e5}, {0.1, 0.3}};
    const auto f = [](const auto& a, const auto& b) { return (a / b + 2.5 / a) - (b / 3.0) * (1.0 + a) - (-b); };
    for (const Case& c : cases) {
        ADdense<2> a(c.a), b(c.b);
        a.d[0] = 1.0;
        a.d[1] = 0.0;
        b.d[0] = 0.0;
        b.d[1] = 1.0;
        ADscalar sa = c.a, sb = c.b;
        sa.makeIndependent(0);
        sb.makeIndependent(1);
        const ADdense<2> dense = f(a, b);
        const ADscalar sparse = f(sa, sb);
        EXPECT_EQ(dense.value, sparse.value) << c.a << " " << c.b;
        const double h[2] = {1e-6 * std::fabs(c.a), 1e-6 * std::fabs(c.b)};
        for (int k = 0; k < 2; ++k) {
            const double ad = sparse.derivative(static_cast<std::uint64_t>(k));
            EXPECT_NEAR(dense.d[k], ad, 1e-13 * std::fabs(ad)) << k;
            const double fd = k == 0 ? (f(c.a + h[0], c.b) - f(c.a - h[0], c.b)) / (2.0 * h[0])
                                     : (f(c.a, c.b + h[1]) - f(c.a, c.b - h[1])) / (2.0 * h[1]);
            EXPECT_NEAR(dense.d[k], fd, 1e-6 * (1.0 + std::fabs(fd))) << k;
        }
    }
}
