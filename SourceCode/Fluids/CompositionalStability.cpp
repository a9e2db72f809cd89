// Tangent-plane stability test of the two-phase compositional fluid.
//
// For a feed zn at (P, T) a trial composition W (mole numbers, x = W / S,
// S = sum W) is moved to a stationary point of the tangent-plane distance
// by the fixed point W_i <- zn_i f_i(zn) / f_i(x) (fugacities: the trial
// with the vapour-like phase object, the feed with the liquid-like one).
// At the stationary point r = -ln S: r < 0 means the feed is unstable (a
// second phase lowers the Gibbs energy), r > 0 a stationary point of a
// stable feed, |r| <= 1e-6 the trivial solution (the trial fell onto the
// feed) or no answer.  Each attempt runs successive substitution, then a
// Newton iteration with derivatives from automatic differentiation.
//
// The decision makes two attempts: from the cell's K-values (a
// liquid-like trial W = zn / K for a vapour-like cell, a vapour-like trial
// W = zn K otherwise), then from Wilson's K-values with the trial on the
// other side.  A non-trivial answer stores the stationary point's K-values
// in the cell's row and the pressure as its reference; a trivial one takes
// the state by Li's rule and sets the reference to -threshold, so that the
// next reset starts again from Wilson's K-values.

#include <cmath>
#include <cstddef>

#include "FluidTables/CubicEOS.h"
#include "Fluids/CompositionalFluid.h"
#include "Fluids/EOSPhase.h"
#include "Fluids/MultiPhaseFlash.h"
#include "Fluids/StabilityTest.h"

using ovrix::ADscalar;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

EOSPhase& phaseObject(Fluid& fluid, int p) { return static_cast<EOSPhase&>(*fluid.phaseProperties[sz(p)]); }

} // namespace

int CompositionalFluid::computeTrialUpdate(const ADscalar* x, const ADscalar* feed, double pressure, ADscalar* out)
{
    const ADscalar p(pressure);
    const int r = fugacityRatioUpdate(phaseObject(*this, 0), phaseObject(*this, 1), x, feed, p, fugacityWork.data(),
                                      out);
    if (r == -1) return kStabilityFailed;
    if (r == -2) return kStabilityFeedFailed;
    return kStabilityConverged;
}

// The two stages are the ones the gamma fluid's well-stream test uses
// (StabilityTest.h), on this fluid's phase objects and iteration limit.
int CompositionalFluid::stabilityTestSSI(double pressure, const ADscalar* feed, ADscalar* W, double tolerance,
                                         double& result, int& iterations)
{
    return ::stabilityTestSSI(phaseObject(*this, 0), phaseObject(*this, 1), pressure, feed, W, tolerance,
                              flashIterationLimit, result, iterations);
}

int CompositionalFluid::stabilityTestNewton(double pressure, const ADscalar* feed, ADscalar* W, double tolerance,
                                            double& result, int& iterations)
{
    return ::stabilityTestNewton(phaseObject(*this, 0), phaseObject(*this, 1), pressure, feed, W, tolerance,
                                 flashIterationLimit, result, iterations);
}

double CompositionalFluid::stabilityAttempt(double pressure, double& iterations)
{
    const ADscalar* feed = feedNormalized.data();
    ADscalar* W = trialComposition.data();
    double r = 0.0;
    int n = 0;
    stabilityTestSSI(pressure, feed, W, ssiTolerance, r, n);
    iterations += kSsiIterationWeight * n;
    if (!(std::fabs(r) > kTrivialTangentPlaneDistance)) return 0.0;
    stabilityTestNewton(pressure, feed, W, newtonTolerance, r, n);
    iterations += n;
    // A NaN result (no finite stationary point) counts as no answer.
    if (!(std::fabs(r) > kTrivialTangentPlaneDistance)) return 0.0;
    return r;
}

void CompositionalFluid::detectPhaseStateByStability(double pressure, double temperature, const ADscalar* z,
                                                     int& state, int cell, double& iterations)
{
    const int n = nc();
    const double g = 1.0 / (n * kFeedRegularisation + 1.0);
    computeCoefficients(pressure, temperature);
    ADscalar* zn = feedNormalized.data();
    for (int i = 0; i < n; ++i) zn[i] = (z[i].value + kFeedRegularisation) * g;
    iterations = 0.0;
    const int s = state;
    double* K = kRow(cell);
    ADscalar* W = trialComposition.data();
    double& reference = lastFlashPressure[sz(cell)];

    // First attempt, from the cell's K-values.
    for (int i = 0; i < n; ++i) W[i].value = s == kVapourOnly ? zn[i].value / K[i] : zn[i].value * K[i];
    double r = stabilityAttempt(pressure, iterations);
    if (r != 0.0) {
        for (int i = 0; i < n; ++i) K[i] = s == kVapourOnly ? zn[i].value / W[i].value : W[i].value / zn[i].value;
        if (r <= 0.0 || s != kVapourOnly) {
            state = r <= 0.0 ? kTwoPhase : kLiquidOnly;
            reference = pressure;
            return;
        }
    }

    // Second attempt, from Wilson's K-values, the trial on the other side.
    wilsonKValues(pressure, temperature, K);
    for (int i = 0; i < n; ++i) W[i].value = s == kVapourOnly ? zn[i].value * K[i] : zn[i].value / K[i];
    r = stabilityAttempt(pressure, iterations);
    if (r != 0.0) {
        for (int i = 0; i < n; ++i) K[i] = s == kVapourOnly ? W[i].value / zn[i].value : zn[i].value / W[i].value;
        if (r <= 0.0 || s == kVapourOnly) {
            state = r <= 0.0 ? kTwoPhase : kLiquidOnly;
            reference = pressure;
            return;
        }
    }

    // Trivial end: a single phase.
    if (s != kVapourOnly) state = isLiquidLike(pressure, temperature, zn) ? kLiquidOnly : kVapourOnly;
    else state = kVapourOnly;
    reference = -pressureChangeThreshold;
}
