#pragma once
// Small linear algebra on compositions as points of nc-dimensional space,
// for the tie-simplex tables and their search: distances, projections onto
// a line or onto the plane of a tie-triangle (barycentric weights), a point
// of that plane at a given distance, and the crossing of a side tie-line
// with the plane.
//
// Composition vectors are plain arrays of nc doubles; where a row of
// ADscalar is taken only the values are read (or written, derivatives
// cleared).  With x.y the sum of x_k y_k and |x| = sqrt(x.x):
//   barycentric (a, b, c, d): weights g1, g2 of the orthogonal projection
//     g1 a + g2 b + (1 - g1 - g2) c of d onto the plane of a, b, c, from
//     u = a - c, v = b - c, w = d - c and
//     [g1 g2] = inverse([[u.u, u.v], [u.v, v.v]]) [u.w, v.w];
//   stepBeyondEdge: x = lambda a + h c + (1 - lambda - h) b with
//     (x - f).n = 0, n = d - e, and |x - f| = r (a quadratic in lambda).
// A degenerate triangle, a zero line length or a zero normal component are
// not guarded: the results are then not finite.
//
// One object serves one caller at a time: its 2 x 2 matrix and scratch
// arrays are overwritten by each call.  Owned by TieSimplexTables.

#include <vector>

#include "ovrix/AD.h"

using ovrix::ADscalar;

// Inverts the 2 x 2 matrix m (row by row: m00, m01, m10, m11) in place
// through its determinant D = m00 m11 - m01 m10.  Returns 0.
int invert2x2(double m[4]);

// Area of the triangle of three consecutive rows of nc ADscalar (values):
// with u = row1 - row0, v = row2 - row0 and s = (u.u)(v.v) - (u.v)^2, set to
// 0 when |s| < 1e-8, the area is 0.5 sqrt(s).
double triangleArea(int nc, const ADscalar* rows);

// The smallest distance |rows[i] - rows[j]| (values of nc ADscalar each)
// over the pairs i < j of the n rows; 1e15 when n < 2.
double minimumPairDistance(int nc, const ADscalar* const* rows, int n);

// (b - a).(c - a) over the values of three rows of nc ADscalar.
double dotOfDifferences(int nc, const ADscalar* a, const ADscalar* b, const ADscalar* c);

class SimplexGeometry {
public:
    explicit SimplexGeometry(int nc);

    int componentCount() const { return nc_; }

    // |a - b|; 0 when nc is 0.
    double distance(const double* a, const double* b) const;
    // |a - b| over the values of two rows of ADscalar.
    double recordDistance(const ADscalar* a, const ADscalar* b) const;

    // t = ((a - b).(c - b)) / |a - b|^2 and p = b + t (a - b), the foot of c
    // on the line through b and a; returns |p - c|.
    double projectOntoLine(const double* a, const double* b, const double* c, double& t, double* p) const;

    // Barycentric weights of the projection of d onto the plane of a, b, c.
    // Returns 0.
    int barycentric(const double* a, const double* b, const double* c, const double* d, double& g1, double& g2);

    // As barycentric, and p = g1 a + g2 b + (1 - g1 - g2) c, dist = |p - d|.
    // Returns 0.
    int projectOntoTriangle(const double* a, const double* b, const double* c, const double* d, double& g1,
                            double& g2, double* p, double& dist);

    // The point x of the plane of a, b, c at distance r from f with
    // (x - f).(d - e) = 0, and the weight h of c in it.  Of the two roots
    // lambda- = -(Q1 + sqrt(D)) / (2 Q2) and lambda+ = (sqrt(D) - Q1) / (2 Q2)
    // lambda- is taken when (alpha <= -1 and flag = 0) or (alpha > -1 and
    // flag != 0), alpha = (a - c).(e - d) / (b - c).(d - e).  Returns 0, or -1
    // with nothing written when the quadratic has no real root or a zero
    // leading coefficient.
    int stepBeyondEdge(const double* a, const double* b, const double* c, const double* d, const double* e,
                       const double* f, double r, int flag, double& h, double* x);

    // One step of the search towards the last tie-line of a side: 1 (nothing
    // written) when the smallest component m of z is above `lower` and some
    // component lies strictly between `lower` and `upper`.  Otherwise the
    // point p of the plane of a, b, c at distance 1 from z with
    // (p - z).(y1 - y2) = 0 (root lambda+ when (alpha > -1 and mid <= m) or
    // (alpha <= -1 and mid > m), mid = (upper + lower) / 2), and
    // x = z + tau (p - z) with tau the smallest non-negative finite
    // (mid - z_k) / (p_k - z_k).  Returns 0 with x written, or -1 when the
    // quadratic has no real root or when no tau exists (x not written).
    int lastGammaStep(const double* a, const double* b, const double* c, const double* y1, const double* y2,
                      const double* z, double* x, double upper, double lower);

    // The point O where the line through A and B crosses the plane of the
    // phases i0, i1, i2 of X (3nc: phase p at p nc), formed from the
    // projections q0, q1 of A and B and their distances d0, d1 from the plane:
    // O = q0 + (q1 - q0) step / |q1 - q0| with step = |q1 - q0| / (1 + s d1 / d0),
    // s = +1 when (q0 - A) and (q1 - B) have opposite signs in component 0
    // (the points on opposite sides: O at the fraction d0 / (d0 + d1)), else
    // -1.  Returns 0 without writing O when d0 + d1 < 1e-6; -1 at the first
    // negative component (it and those before it stay written).
    int edgeCrossing(const ADscalar* A, const ADscalar* B, int i0, int i1, int i2, const double* X, ADscalar* O);

private:
    // The circle of radius r around f within the plane of a, b, c, cut by the
    // plane (x - f).n = 0: x = lambda a + h c + (1 - lambda - h) b with
    // h = 1 - S2 / S3 - (alpha + 1) lambda, |x - f|^2 = Q2 lambda^2 + Q1 lambda + Q0.
    struct PlaneCircle {
        double alpha = 0.0;     // S1 / S3
        double offset = 0.0;    // S2 / S3
        double q2 = 0.0;
        double q1 = 0.0;
        double q0 = 0.0;
    };
    PlaneCircle planeCircle(const double* a, const double* b, const double* c, const double* n,
                            const double* f) const;
    // x and h at the root lambda of the circle.
    void pointAt(const PlaneCircle& pc, double lambda, const double* a, const double* b, const double* c, double& h,
                 double* x) const;

    int nc_;
    double m_[4] = {0.0, 0.0, 0.0, 0.0};
    std::vector<double> s2a_;  // 2nc: two nc-vectors
    std::vector<double> s2b_;  // 2nc: two nc-vectors
    std::vector<double> normal_;  // nc: the normal of the cut plane
};
