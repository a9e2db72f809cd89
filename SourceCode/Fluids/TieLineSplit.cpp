/*
 * Rejects unusable K-values, brackets the root between the poles set by the largest and smallest
 * K, and narrows that bracket at each evaluation while Newton's method proposes the next fraction.
 * V, x and y are written only after the iteration.
 */
#include "Fluids/TieLineSplit.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kIterationLimit = 100;
constexpr double kStepTolerance = 1e-15;

}  // namespace

bool splitOnKValues(const double* z, const double* K, int n, double& V, double* y, double* x)
{
    double kMin = 0.0;
    double kMax = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!(K[i] > 0.0) || !std::isfinite(K[i])) return false;
        kMin = i == 0 ? K[i] : std::min(kMin, K[i]);
        kMax = i == 0 ? K[i] : std::max(kMax, K[i]);
    }
    if (!(kMin < 1.0 && kMax > 1.0)) return false;
    // g falls from +inf at the lower end of the window to -inf at the upper.
    double lo = 1.0 / (1.0 - kMax);
    // K = (2, 0.5) gives the window (-1, 2); a start outside it, or NaN, becomes its midpoint 0.5.
    double hi = 1.0 / (1.0 - kMin);
    double v = std::isfinite(V) && V > lo && V < hi ? V : 0.5 * (lo + hi);
    for (int iteration = 0; iteration < kIterationLimit; ++iteration) {
        double g = 0.0;
        double slope = 0.0;
        for (int i = 0; i < n; ++i) {
            const double d = K[i] - 1.0;
            const double t = d / (1.0 + v * d);
            g += z[i] * t;
            slope -= z[i] * t * t;
        }
        // As g falls with v, a positive value puts the root above v.
        if (g > 0.0) lo = v;
        else hi = v;
        double next = slope < 0.0 ? v - g / slope : 0.5 * (lo + hi);
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        const double step = std::fabs(next - v);
        v = next;
        if (step <= kStepTolerance * std::max(1.0, std::fabs(v))) break;
    }
    V = v;
    for (int i = 0; i < n; ++i) {
        x[i] = z[i] / (1.0 + v * (K[i] - 1.0));
        y[i] = K[i] * x[i];
    }
    return true;
}
