/*
 * Geometry of points with nc components: distances, projections onto a line or a triangle's plane,
 * and steps across a triangle's plane. Nearly everything is built from dot products of
 * differences, so it works for more than three components too. Triangle projection goes through
 * the barycentric weights, and both step methods reduce their problem to a quadratic with
 * planeCircle and turn the chosen root into a point with pointAt. The non-const methods use member
 * scratch arrays, so threads must not share an object while calling them.
 */
#include "CSAT/SimplexGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// (x - z).(y - w)
double dotOfDiff(int nc, const double* x, const double* z, const double* y, const double* w)
{
    double s = 0.0;
    for (int k = 0; k < nc; ++k) s += (x[k] - z[k]) * (y[k] - w[k]);
    return s;
}

}  // namespace

int invert2x2(double m[4])
{
    const double det = m[0] * m[3] - m[1] * m[2];
    // m[0] is overwritten next but is still needed for m[3]. For example {2, 1, 1, 1} has
    // determinant 1 and becomes {1, -1, -1, 2}.
    const double m00 = m[0];
    m[0] = m[3] / det;
    m[1] = -m[1] / det;
    m[2] = -m[2] / det;
    m[3] = m00 / det;
    return 0;
}

// Half the root of |u|^2 |v|^2 - (u.v)^2, which needs no cross product and so holds for any nc.
// The three corners lie one after another in rows. Perpendicular sides of 3 and 4 give 0.5 *
// sqrt(9 * 16) = 6.
double triangleArea(int nc, const ADscalar* rows)
{
    double uu = 0.0, vv = 0.0, uv = 0.0;
    for (int k = 0; k < nc; ++k) {
        const double u = rows[nc + k].value - rows[k].value;
        const double v = rows[2 * nc + k].value - rows[k].value;
        uu += u * u;
        vv += v * v;
        uv += u * v;
    }
    double s = uu * vv - uv * uv;
    // Rounding can push the value for nearly collinear corners just below zero, where the root
    // would be NaN. The cut also makes areas below about 5e-5 come out as 0.
    if (std::fabs(s) < 1e-8) s = 0.0;
    return 0.5 * std::sqrt(s);
}

double minimumPairDistance(int nc, const ADscalar* const* rows, int n)
{
    // Where no pair exists.
    constexpr double kNoPair = 1e15;
    // With fewer than two rows the loops never compare anything and this start value is returned.
    double smallest = kNoPair;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            double d2 = 0.0;
            for (int k = 0; k < nc; ++k) {
                const double d = rows[i][k].value - rows[j][k].value;
                d2 += d * d;
            }
            smallest = std::min(smallest, std::sqrt(d2));
        }
    return smallest;
}

// The sign describes the angle at a: positive when acute, zero when right, negative when obtuse.
double dotOfDifferences(int nc, const ADscalar* a, const ADscalar* b, const ADscalar* c)
{
    double dot = 0.0;
    for (int k = 0; k < nc; ++k) dot += (b[k].value - a[k].value) * (c[k].value - a[k].value);
    return dot;
}

// s2a_ and s2b_ each have room for two points, the second starting at index nc.
SimplexGeometry::SimplexGeometry(int nc)
    : nc_(nc), s2a_(2 * static_cast<std::size_t>(nc)), s2b_(2 * static_cast<std::size_t>(nc)),
      normal_(static_cast<std::size_t>(nc))
{
}

double SimplexGeometry::distance(const double* a, const double* b) const
{
    return std::sqrt(dotOfDiff(nc_, a, b, a, b));
}

double SimplexGeometry::recordDistance(const ADscalar* a, const ADscalar* b) const
{
    double s = 0.0;
    for (int k = 0; k < nc_; ++k) {
        const double d = a[k].value - b[k].value;
        s += d * d;
    }
    return std::sqrt(s);
}

// t is the weight of a, so t = 1 is a and t = 0 is b; it is not clamped, and the foot may lie
// beyond either end. For a = (2, 0), b = (0, 0), c = (1, 3), t = 2 / 4 = 0.5, the foot is (1, 0)
// and the result is 3.
double SimplexGeometry::projectOntoLine(const double* a, const double* b, const double* c, double& t,
                                        double* p) const
{
    t = dotOfDiff(nc_, a, b, c, b) / dotOfDiff(nc_, a, b, a, b);
    for (int k = 0; k < nc_; ++k) p[k] = b[k] + t * (a[k] - b[k]);
    return distance(p, c);
}

// Solves the 2x2 normal equations for g1 (a - c) + g2 (b - c) = d - c. When d lies off the plane,
// the weights are those of its perpendicular foot; c has the remaining weight 1 - g1 - g2.
int SimplexGeometry::barycentric(const double* a, const double* b, const double* c, const double* d, double& g1,
                                 double& g2)
{
    m_[0] = dotOfDiff(nc_, a, c, a, c);
    m_[1] = dotOfDiff(nc_, a, c, b, c);
    m_[2] = m_[1];
    m_[3] = dotOfDiff(nc_, b, c, b, c);
    invert2x2(m_);
    const double r1 = dotOfDiff(nc_, a, c, d, c);
    const double r2 = dotOfDiff(nc_, b, c, d, c);
    g1 = m_[0] * r1 + m_[1] * r2;
    g2 = m_[2] * r1 + m_[3] * r2;
    return 0;
}

// The weights may be negative or above 1, so p is the foot in the whole plane and can lie outside
// the triangle.
int SimplexGeometry::projectOntoTriangle(const double* a, const double* b, const double* c, const double* d,
                                         double& g1, double& g2, double* p, double& dist)
{
    barycentric(a, b, c, d, g1, g2);
    const double g3 = 1.0 - g1 - g2;
    for (int k = 0; k < nc_; ++k) p[k] = g1 * a[k] + g2 * b[k] + g3 * c[k];
    dist = distance(p, d);
    return 0;
}

// Describes the points x of the plane of a, b, c with (x - f).n = 0 by the weight lambda of a. On
// that line x - f = lambda u + v, so |x - f|^2 = q2 lambda^2 + q1 lambda + q0, and b has the
// weight alpha lambda + offset.
SimplexGeometry::PlaneCircle SimplexGeometry::planeCircle(const double* a, const double* b, const double* c,
                                                          const double* n, const double* f) const
{
    // S1 = (a - c).(-n), S2 = (c - f).(-n), S3 = (b - c).n
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int k = 0; k < nc_; ++k) {
        s1 -= (a[k] - c[k]) * n[k];
        s2 -= (c[k] - f[k]) * n[k];
        s3 += (b[k] - c[k]) * n[k];
    }
    PlaneCircle pc;
    pc.alpha = s1 / s3;
    pc.offset = s2 / s3;
    for (int k = 0; k < nc_; ++k) {
        const double u = (a[k] - c[k]) + pc.alpha * (b[k] - c[k]);
        const double v = pc.offset * (b[k] - c[k]) + c[k] - f[k];
        pc.q2 += u * u;
        pc.q1 += 2.0 * u * v;
        pc.q0 += v * v;
    }
    return pc;
}

// h is the weight of c; b takes what is left, so the three weights sum to 1.
void SimplexGeometry::pointAt(const PlaneCircle& pc, double lambda, const double* a, const double* b,
                              const double* c, double& h, double* x) const
{
    h = 1.0 - pc.offset - (pc.alpha + 1.0) * lambda;
    for (int k = 0; k < nc_; ++k) x[k] = lambda * a[k] + h * c[k] + (1.0 - lambda - h) * b[k];
}

// Finds the point x in the plane of a, b, c at distance r from f with x - f perpendicular to d -
// e. On -1, h and x are left unwritten.
int SimplexGeometry::stepBeyondEdge(const double* a, const double* b, const double* c, const double* d,
                                    const double* e, const double* f, double r, int flag, double& h, double* x)
{
    for (int k = 0; k < nc_; ++k) normal_[k] = d[k] - e[k];
    const PlaneCircle pc = planeCircle(a, b, c, normal_.data(), f);
    const double disc = pc.q1 * pc.q1 - 4.0 * pc.q2 * (pc.q0 - r * r);
    // A negative discriminant means the line stays farther than r from f: q2 = 1, q1 = 0, q0 = 1
    // with r = 0.5 gives -3.
    if (pc.q2 == 0.0 || disc < 0.0) return -1;
    const double root = std::sqrt(disc);
    // h changes with lambda at the rate -(alpha + 1), so the larger root gives the smaller h only
    // when alpha > -1. Switching roots at -1 makes flag 0 select the smaller weight of c and any
    // other flag the larger one.
    const bool takeMinus = (pc.alpha <= -1.0 && flag == 0) || (pc.alpha > -1.0 && flag != 0);
    const double lambda = takeMinus ? -(pc.q1 + root) / (2.0 * pc.q2) : (root - pc.q1) / (2.0 * pc.q2);
    pointAt(pc, lambda, a, b, c, h, x);
    return 0;
}

int SimplexGeometry::lastGammaStep(const double* a, const double* b, const double* c, const double* y1,
                                   const double* y2, const double* z, double* x, double upper, double lower)
{
    double m = std::numeric_limits<double>::infinity();
    int between = 0;
    for (int k = 0; k < nc_; ++k) {
        m = std::fmin(m, z[k]);
        if (z[k] > lower && z[k] < upper) ++between;
    }
    // z already qualifies, so 1 is returned and x stays unwritten.
    if (m > lower && between >= 1) return 1;

    for (int k = 0; k < nc_; ++k) normal_[k] = y1[k] - y2[k];
    const PlaneCircle pc = planeCircle(a, b, c, normal_.data(), z);
    const double disc = pc.q1 * pc.q1 - 4.0 * pc.q2 * (pc.q0 - 1.0);
    if (pc.q2 == 0.0 || disc < 0.0) return -1;
    const double mid = 0.5 * (upper + lower);
    const double root = std::sqrt(disc);
    // The circle has radius 1 and only supplies a direction from z. When the smallest component of
    // z is below mid, the root with the larger weight of c is taken, otherwise the one with the
    // smaller.
    const bool takePlus = (pc.alpha > -1.0 && !(mid > m)) || (pc.alpha <= -1.0 && mid > m);
    const double lambda = takePlus ? (root - pc.q1) / (2.0 * pc.q2) : -(pc.q1 + root) / (2.0 * pc.q2);
    double h = 0.0;
    double* p = s2a_.data();
    pointAt(pc, lambda, a, b, c, h, p);

    // The first crossing of a component with mid along z -> p.  Without one
    // the step has no target: failure, rather than a step backwards.
    double tau = std::numeric_limits<double>::infinity();
    for (int k = 0; k < nc_; ++k) {
        // With mid = 0.1, z[k] = 0.3 and p[k] = -0.1 the candidate is 0.5. A component that does
        // not change divides by zero and is dropped by the isfinite test. tau may exceed 1, which
        // goes past p.
        const double candidate = (mid - z[k]) / (p[k] - z[k]);
        if (candidate >= 0.0 && std::isfinite(candidate) && candidate < tau) tau = candidate;
    }
    if (!std::isfinite(tau)) return -1;
    for (int k = 0; k < nc_; ++k) x[k] = z[k] + tau * (p[k] - z[k]);
    return 0;
}

// Projects A and B onto the plane of rows i0, i1, i2 of X and places O where the line through A
// and B meets that plane, found from the two distances by similar triangles.
int SimplexGeometry::edgeCrossing(const ADscalar* A, const ADscalar* B, int i0, int i1, int i2, const double* X,
                                  ADscalar* O)
{
    for (int k = 0; k < nc_; ++k) {
        s2a_[k] = A[k].value;
        s2a_[nc_ + k] = B[k].value;
    }
    const double* p0 = X + i0 * nc_;
    const double* p1 = X + i1 * nc_;
    const double* p2 = X + i2 * nc_;
    double d[2] = {0.0, 0.0};
    for (int j = 0; j < 2; ++j) {
        double g1 = 0.0, g2 = 0.0;
        projectOntoTriangle(p0, p1, p2, s2a_.data() + j * nc_, g1, g2, s2b_.data() + j * nc_, d[j]);
    }
    // Both points lie practically in the plane, so no single crossing stands out; O is left
    // unwritten although the result is 0.
    if (d[0] + d[1] < 1e-6) return 0;
    const double* q0 = s2b_.data();
    const double* q1 = s2b_.data() + nc_;
    const double span = distance(q1, q0);
    const bool opposite = (q0[0] - s2a_[0]) * (q1[0] - s2a_[nc_]) < 0.0;
    const double s = opposite ? 1.0 : -1.0;
    // With distances 1 and 3 on opposite sides the step is span / 4, between the feet. On the same
    // side it is span / (1 - 3) = -span / 2, behind the first foot.
    const double step = span / (1.0 + s * d[1] / d[0]);
    for (int k = 0; k < nc_; ++k) {
        O[k] = q0[k] + (q1[k] - q0[k]) * step / span;
        // A negative component ends the loop at once, so later entries of O are not written.
        if (O[k].value < 0.0) return -1;
    }
    return 0;
}
