// Plain kernels of the K-value fluid (formulas in KValueKernels.h).

#include "Fluids/KValueKernels.h"

#include <algorithm>
#include <cmath>

namespace {

// Works on plain arrays and keeps no state between calls. The phase split bisects for the liquid
// fraction at which the sum below vanishes. The bracket kernels turn a grid value or key fraction
// into two neighbouring node indices, and the weight and row interpolators can then blend the data
// held at such nodes.
double splitFunction(const double* K, const double* z, int n, double L)
{
    double f = 0.0;
    for (int i = 0; i < n; ++i) f += z[i] * (1.0 - K[i]) / ((1.0 - K[i]) * L + K[i]);
    return f;
}

} // namespace

PhaseSplitResult splitByKValues(const double* K, const double* z, int n, double& V)
{
    double kMin = K[0];
    double kMax = K[0];
    for (int i = 1; i < n; ++i) {
        kMin = std::min(kMin, K[i]);
        kMax = std::max(kMax, K[i]);
    }
    double lo = kMin / (kMin - 1.0);
    double hi = kMax / (kMax - 1.0);
    int halvings = 0;
    bool lowerMoved = false;
    // The negated test keeps a NaN interval looping to the limit instead of reporting it as found.
    while (!(hi - lo <= kPhaseSplitTolerance)) {
        const double mid = 0.5 * (lo + hi);
        const double f = splitFunction(K, z, n, mid);
        // The starting lo is a pole of f, so until lo has moved the sign of f alone decides. With
        // K = 3, 0.5 and z = 0.4, 0.6 the interval is (-1, 1.5); mid 0.25 gives f = 0.16 and
        // becomes lo, and the search closes on L = 0.5.
        if (!lowerMoved && f > 0.0) {
            lo = mid;
            lowerMoved = true;
            continue;
        }
        if (lowerMoved && f * splitFunction(K, z, n, lo) > 0.0) lo = mid;
        else hi = mid;
        if (++halvings >= kPhaseSplitHalvingLimit) {
            V = 0.0;
            return kPhaseSplitLimitReached;
        }
    }
    V = 1.0 - 0.5 * (lo + hi);
    return kPhaseSplitFound;
}

void bracketOnGrid(double x, double min, double max, int count, double step, int& lo, int& hi)
{
    if (min == max || count < 2) {
        lo = hi = 0;
        return;
    }
    if (x <= min) {
        lo = 0;
        hi = 1;
        return;
    }
    if (x >= max) {
        lo = count - 2;
        hi = count - 1;
        return;
    }
    int reached = 0;
    // With min 100, step 50, count 5 and x = 210 the sums 100, 150 and 200 are reached, so the
    // bracket is (2, 3).
    for (double sum = min; sum <= x && reached < count; sum += step) ++reached;
    lo = std::clamp(reached - 1, 0, count - 2);
    hi = lo + 1;
}

void bracketByKeyFraction(const double* nodes, int nz, int nc, int key, bool ascending, double u, int& lo, int& hi)
{
    auto at = [&](int k) { return nodes[k * nc + key]; };
    const bool beforeFirst = ascending ? u <= at(0) : u >= at(0);
    const bool afterLast = ascending ? u >= at(nz - 1) : u <= at(nz - 1);
    if (beforeFirst) {
        lo = 0;
        hi = 1;
        return;
    }
    if (afterLast) {
        lo = nz - 2;
        hi = nz - 1;
        return;
    }
    // A u equal to an inner node takes the interval after it: nodes 0.1, 0.3, 0.6 and u = 0.3 give
    // (1, 2).
    int k = 1;
    while (k < nz - 1 && !(ascending ? at(k) > u : at(k) < u)) ++k;
    lo = k - 1;
    hi = k;
}

double intervalWeight(double x, double x0, double span) { return span != 0.0 ? (x - x0) / span : 0.0; }

double compositionDistance(const double* a, const double* b, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

double projectOntoLine(const double* a, const double* b, const double* c, int n, double& t, double* q)
{
    double along = 0.0;
    double length = 0.0;
    for (int i = 0; i < n; ++i) {
        along += (c[i] - b[i]) * (a[i] - b[i]);
        length += (a[i] - b[i]) * (a[i] - b[i]);
    }
    // t is 0 at b and 1 at a and is not clamped; a and b must differ. q must not share storage
    // with c, or the distance would come out as 0.
    t = along / length;
    for (int i = 0; i < n; ++i) q[i] = b[i] + t * (a[i] - b[i]);
    return compositionDistance(q, c, n);
}

int lerpRows(const double* a, const double* b, double t, int n, double* out)
{
    for (int i = 0; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
    return 0;
}

int bilerpRows(const double* a, const double* b, const double* c, const double* d, double s, double t, int n,
               double* out)
{
    for (int i = 0; i < n; ++i) {
        const double e = a[i] + (b[i] - a[i]) * s;
        const double f = c[i] + (d[i] - c[i]) * s;
        out[i] = e + (f - e) * t;
    }
    return 0;
}
