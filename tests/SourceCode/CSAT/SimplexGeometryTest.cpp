// Simplex geometry against hand computations: projections (the residual is
// orthogonal to the plane), the point at a distance within a plane, the last
// gamma step, the crossing of a line with a plane, and triangle areas.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CSAT/SimplexGeometry.h"

namespace {

using Vec = std::vector<double>;

double dotOf(const Vec& x, const Vec& y)
{
    double s = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
    return s;
}

Vec combine(double p, const Vec& x, double q, const Vec& y)
{
    Vec z(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) z[k] = p * x[k] + q * y[k];
    return z;
}

// A tie-triangle in four components and a unit normal of its plane.
const Vec kA = {0.6, 0.2, 0.1, 0.1};
const Vec kB = {0.1, 0.5, 0.3, 0.1};
const Vec kC = {0.2, 0.1, 0.2, 0.5};

Vec unitNormal()
{
    // Gram-Schmidt of e0 against u = a - c and v = b - c.
    const Vec u = combine(1, kA, -1, kC);
    Vec v = combine(1, kB, -1, kC);
    v = combine(1, v, -dotOf(v, u) / dotOf(u, u), u);
    Vec n = {1.0, 0.0, 0.0, 0.0};
    n = combine(1, n, -dotOf(n, u) / dotOf(u, u), u);
    n = combine(1, n, -dotOf(n, v) / dotOf(v, v), v);
    return combine(1.0 / std::sqrt(dotOf(n, n)), n, 0, n);
}

}  // namespace

TEST(SimplexGeometry, ProjectionsOntoTheTriangleAndALine)
{
    SimplexGeometry g(4);
    const Vec n = unitNormal();
    struct Case {
        double g1, g2, offset;
    };
    const Case cases[] = {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0.3, 0.45, 0.2}, {-0.4, 1.7, -0.05}};
    for (const Case& c : cases) {
        const Vec inPlane = combine(1, combine(c.g1, kA, c.g2, kB), 1.0 - c.g1 - c.g2, kC);
        const Vec d = combine(1, inPlane, c.offset, n);
        double g1 = 0.0, g2 = 0.0, dist = -1.0;
        Vec p(4);
        EXPECT_EQ(g.barycentric(kA.data(), kB.data(), kC.data(), d.data(), g1, g2), 0);
        EXPECT_NEAR(g1, c.g1, 1e-12);
        EXPECT_NEAR(g2, c.g2, 1e-12);
        EXPECT_EQ(g.projectOntoTriangle(kA.data(), kB.data(), kC.data(), d.data(), g1, g2, p.data(), dist), 0);
        EXPECT_NEAR(dist, std::fabs(c.offset), 1e-12);
        // The residual d - p is orthogonal to both edges.
        const Vec r = combine(1, d, -1, p);
        EXPECT_NEAR(dotOf(r, combine(1, kA, -1, kC)), 0.0, 1e-14);
        EXPECT_NEAR(dotOf(r, combine(1, kB, -1, kC)), 0.0, 1e-14);
    }

    // Line through b and a: c = b + 0.3 (a - b) + 0.25 n (n orthogonal to a - b).
    double t = 0.0;
    Vec p(4);
    const Vec onLine = combine(0.3, kA, 0.7, kB);
    EXPECT_NEAR(g.projectOntoLine(kA.data(), kB.data(), onLine.data(), t, p.data()), 0.0, 1e-15);
    EXPECT_NEAR(t, 0.3, 1e-14);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], onLine[k], 1e-15);
    EXPECT_NEAR(g.projectOntoLine(kA.data(), kB.data(), combine(1, onLine, 0.25, n).data(), t, p.data()), 0.25,
                1e-14);
    EXPECT_NEAR(t, 0.3, 1e-14);
    EXPECT_DOUBLE_EQ(g.distance(kA.data(), kB.data()), std::sqrt(0.25 + 0.09 + 0.04));
    EXPECT_EQ(SimplexGeometry(0).distance(kA.data(), kB.data()), 0.0);
}

TEST(SimplexGeometry, StepBeyondEdgeLiesOnTheCircle)
{
    SimplexGeometry g(4);
    const Vec f = combine(1, combine(0.3, kA, 0.3, kB), 0.4, kC);
    const Vec d = {0.5, 0.1, 0.3, 0.1};
    const Vec e = {0.1, 0.4, 0.2, 0.3};
    const Vec normal = combine(1, d, -1, e);
    const double r = 0.07;
    Vec x[2] = {Vec(4), Vec(4)};
    for (int flag = 0; flag < 2; ++flag) {
        double h = -9.0;
        ASSERT_EQ(g.stepBeyondEdge(kA.data(), kB.data(), kC.data(), d.data(), e.data(), f.data(), r, flag, h,
                                   x[flag].data()),
                  0);
        const Vec xf = combine(1, x[flag], -1, f);
        EXPECT_NEAR(std::sqrt(dotOf(xf, xf)), r, 1e-14);
        EXPECT_NEAR(dotOf(xf, normal), 0.0, 1e-15);
        double g1 = 0.0, g2 = 0.0, dist = 1.0;
        Vec p(4);
        g.projectOntoTriangle(kA.data(), kB.data(), kC.data(), x[flag].data(), g1, g2, p.data(), dist);
        EXPECT_NEAR(dist, 0.0, 1e-14);  // in the plane
        EXPECT_NEAR(h, 1.0 - g1 - g2, 1e-12);  // the weight of c
    }
    // The two roots lie on either side of f.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(0.5 * (x[0][k] + x[1][k]), f[k], 1e-14);
    EXPECT_GT(std::sqrt(dotOf(combine(1, x[0], -1, x[1]), combine(1, x[0], -1, x[1]))), 2 * r - 1e-12);

    // f far from the plane: no point of the plane is within r; nothing written.
    const Vec far = combine(1, f, 10.0, unitNormal());
    Vec untouched(4, -7.0);
    double h = -7.0;
    EXPECT_EQ(g.stepBeyondEdge(kA.data(), kB.data(), kC.data(), d.data(), e.data(), far.data(), r, 0, h,
                               untouched.data()),
              -1);
    EXPECT_EQ(untouched, Vec(4, -7.0));
    EXPECT_EQ(h, -7.0);
}

// Three components; the plane of the triangle is the whole composition plane.
// With n = y1 - y2 = (1, -1, 0) the step runs along (1, 1, -2) / sqrt 6.
TEST(SimplexGeometry, LastGammaStep)
{
    SimplexGeometry g(3);
    const Vec a = {0.8, 0.1, 0.1}, b = {0.5, 0.3, 0.2}, c = {0.1, 0.8, 0.1};
    const Vec y1 = {0.6, 0.3, 0.1}, y2 = {0.4, 0.5, 0.1};
    const double upper = 0.001, lower = 1e-7, mid = 0.5 * (upper + lower);
    Vec x(3, -1.0);
    // A component between lower and upper: done.
    const Vec done = {0.3, 0.0005, 0.6995};
    EXPECT_EQ(g.lastGammaStep(a.data(), b.data(), c.data(), y1.data(), y2.data(), done.data(), x.data(), upper, lower),
              1);
    EXPECT_EQ(x, Vec(3, -1.0));

    // Every component above upper: the step away along -(1, 1, -2) reaches mid
    // first in component 1, at tau = (0.3 - mid) sqrt 6.
    const Vec z = {0.4, 0.3, 0.3};
    ASSERT_EQ(g.lastGammaStep(a.data(), b.data(), c.data(), y1.data(), y2.data(), z.data(), x.data(), upper, lower), 0);
    const double s = 1.0 / std::sqrt(6.0), tau = (0.3 - mid) / s;
    const Vec expected = {0.4 - tau * s, mid, 0.3 + 2 * tau * s};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], expected[k], 1e-14);

    // z = (0.5, 0.5, 0) steps along +(1, 1, -2): every component moves away
    // from mid, so no step exists: failure, x not written.
    const Vec stuck = {0.5, 0.5, 0.0};
    Vec y(3, -1.0);
    EXPECT_EQ(g.lastGammaStep(a.data(), b.data(), c.data(), y1.data(), y2.data(), stuck.data(), y.data(), upper, lower),
              -1);
    EXPECT_EQ(y, Vec(3, -1.0));
}

TEST(SimplexGeometry, EdgeCrossingAndTriangleArea)
{
    // Phases 2, 0, 1 of X span the plane of kA, kB, kC.
    SimplexGeometry g(4);
    Vec X;
    for (const Vec* p : {&kB, &kC, &kA}) X.insert(X.end(), p->begin(), p->end());
    const Vec n = unitNormal();
    const Vec q0 = combine(1, combine(0.3, kA, 0.3, kB), 0.4, kC);
    const Vec q1 = combine(1, combine(0.2, kA, 0.5, kB), 0.3, kC);
    struct Case {
        double d0, d1, fraction;  // signed offsets of A and B along n
    };
    const Case cases[] = {{0.02, -0.06, 0.25}, {-0.03, 0.01, 0.75}, {0.04, 0.02, 2.0}};
    for (const Case& c : cases) {
        std::vector<ADscalar> A(4), B(4), O(4);
        for (int k = 0; k < 4; ++k) {
            A[k] = q0[k] + c.d0 * n[k];
            B[k] = q1[k] + c.d1 * n[k];
        }
        ASSERT_EQ(g.edgeCrossing(A.data(), B.data(), 2, 0, 1, X.data(), O.data()), 0);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(O[k].value, q0[k] + c.fraction * (q1[k] - q0[k]), 1e-13);
    }
    // Both points in the plane: O unchanged.
    std::vector<ADscalar> A(4), B(4), O(4, ADscalar(-3.0));
    for (int k = 0; k < 4; ++k) {
        A[k] = q0[k];
        B[k] = q1[k];
    }
    EXPECT_EQ(g.edgeCrossing(A.data(), B.data(), 2, 0, 1, X.data(), O.data()), 0);
    for (const ADscalar& o : O) EXPECT_EQ(o.value, -3.0);
    EXPECT_NEAR(g.recordDistance(A.data(), B.data()), std::sqrt(dotOf(combine(1, q0, -1, q1), combine(1, q0, -1, q1))),
                1e-15);

    // Areas.
    struct AreaCase {
        int nc;
        std::vector<double> rows;
        double area;
    };
    const AreaCase areas[] = {
        {2, {0, 0, 1, 0, 0, 1}, 0.5},
        {2, {0, 0, 1, 1, 2, 2}, 0.0},
        {3, {0, 0, 0, 2, 0, 0, 0, 3, 0}, 3.0},
        {3, {1, 1, 1, 2, 1, 1, 1, 2, 1}, 0.5},
    };
    for (const AreaCase& c : areas) {
        std::vector<ADscalar> rows(c.rows.begin(), c.rows.end());
        EXPECT_DOUBLE_EQ(triangleArea(c.nc, rows.data()), c.area);
    }
    double m[4] = {4, 7, 2, 6};
    EXPECT_EQ(invert2x2(m), 0);
    EXPECT_DOUBLE_EQ(m[0], 0.6);
    EXPECT_DOUBLE_EQ(m[1], -0.7);
    EXPECT_DOUBLE_EQ(m[2], -0.2);
    EXPECT_DOUBLE_EQ(m[3], 0.4);
}

// The smallest pairwise distance of a list of rows (the pair need not be
// adjacent in the list) and the dot product of two differences.
TEST(SimplexGeometry, MinimumPairDistanceAndDotOfDifferences)
{
    const auto rowOf = [](std::vector<double> v) { return std::vector<ADscalar>(v.begin(), v.end()); };
    const std::vector<std::vector<ADscalar>> rows = {rowOf({0, 0, 0}), rowOf({3, 0, 0}), rowOf({0, 4, 0}),
                                                     rowOf({2.9, 0.1, 0.2})};
    std::vector<const ADscalar*> list;
    for (const auto& r : rows) list.push_back(r.data());
    EXPECT_NEAR(minimumPairDistance(3, list.data(), 4), std::sqrt(0.01 + 0.01 + 0.04), 1e-15);
    EXPECT_NEAR(minimumPairDistance(3, list.data(), 3), 3.0, 1e-15);
    EXPECT_EQ(minimumPairDistance(3, list.data(), 1), 1e15);
    EXPECT_EQ(minimumPairDistance(3, list.data(), 0), 1e15);
    // (b - a).(c - a): perpendicular, parallel, opposite.
    EXPECT_EQ(dotOfDifferences(3, rows[0].data(), rows[1].data(), rows[2].data()), 0.0);
    EXPECT_NEAR(dotOfDifferences(3, rows[0].data(), rows[1].data(), rows[3].data()), 8.7, 1e-14);
    EXPECT_NEAR(dotOfDifferences(3, rows[3].data(), rows[1].data(), rows[0].data()), -0.1 * 2.9 + 0.1 * 0.1 + 0.04,
                1e-14);
}
