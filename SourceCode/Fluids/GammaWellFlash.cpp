// GammaFluid::wellFlash and its stability test: how many phases a well
// stream has, its flash when there are two, and the phase properties with
// derivatives in the stream's row.

#include <cmath>
#include <cstddef>

#include "Fluids/GammaFluid.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// A phase fraction below this is an absent phase.
constexpr double kAbsentFraction = 1e-12;
// A first stored K-value below this marks a row without K-values.
constexpr double kUnsetKValue = 1e-12;

// The regularised feed of the stability test (per thread, grown once).
ADscalar* feedScratch(int nc)
{
    thread_local std::vector<ADscalar> feed;
    if (feed.size() < sz(nc)) feed.resize(sz(nc));
    return feed.data();
}

// Trial kinds of stabilityTrial.
constexpr int kVapourLikeTrial = static_cast<int>(TrialPhase::VapourLike);
constexpr int kLiquidLikeTrial = static_cast<int>(TrialPhase::LiquidLike);

} // namespace

int GammaFluid::stabilitySSI(double P, double tol, const ADscalar* feed, ADscalar* W, double& tpd, int& n)
{
    return stabilityTestSSI(phase(0), phase(1), P, feed, W, tol, settings.flashIterationLimit, tpd, n);
}

int GammaFluid::stabilityNewton(double P, double tol, const ADscalar* feed, ADscalar* W, double& tpd, int& n)
{
    return stabilityTestNewton(phase(0), phase(1), P, feed, W, tol, settings.flashIterationLimit, tpd, n);
}

int GammaFluid::stabilityTrial(double P, const ADscalar* feed, double* K, int kind, double& iterations)
{
    const TrialPhase trial = kind == kVapourLikeTrial ? TrialPhase::VapourLike : TrialPhase::LiquidLike;
    double tpd = 0.0;
    // Each side takes the root of its own kind: a vapour-like trial the
    // largest (phase 0's object) against a liquid-like feed the smallest
    // (phase 1's), and the other way round.  A liquid-like trial on the
    // vapour root and a vapour-like feed on the liquid root (where the cubic
    // has three) missed the liquid of a surface gas stream, whose oil rate
    // then stayed 0.
    EOSPhase& trialPhase = kind == kVapourLikeTrial ? phase(0) : phase(1);
    EOSPhase& feedPhase = kind == kVapourLikeTrial ? phase(1) : phase(0);
    if (!stabilityAttempt(trialPhase, feedPhase, P, feed, K, trial, settings, tpd, iterations))
        return kGammaTrialTrivial;
    if (tpd <= 0.0) return kGammaTrialUnstable;
    return kind == kVapourLikeTrial ? kGammaTrialStableLiquid : kGammaTrialStableVapour;
}

void GammaFluid::checkStability(double P, double T, const ADscalar* z, int& state, int cell, double& iterations)
{
    ADscalar* feed = feedScratch(nc);
    regulariseFeed(z, nc, feed);
    computeCoefficients(P, T);
    iterations = 0.0;
    double* K = storedKValues(cell);
    // A vapour-like stream is first tested against an incipient liquid, any
    // other against an incipient vapour; the second attempt, from Wilson's
    // values, takes the other side.
    const int first = state == kGammaOnlyPhase0 ? kLiquidLikeTrial : kVapourLikeTrial;
    int r = stabilityTrial(P, feed, K, first, iterations);
    if (r <= 0) {
        wilsonKValues(cell, P, T);
        r = stabilityTrial(P, feed, K, state != kGammaOnlyPhase0 ? kLiquidLikeTrial : kVapourLikeTrial, iterations);
    }
    if (r > 0) {
        lastFlashPressure[sz(cell)] = P;
        state = r;
        return;
    }
    if (state != kGammaOnlyPhase0) state = labelLiquidLike(P, T, feed) ? kGammaOnlyPhase1 : kGammaOnlyPhase0;
    lastFlashPressure[sz(cell)] = -pressureChangeThreshold;
}

void GammaFluid::wellFlash(ADscalar* row, int cell, int& state)
{
    using L = CellPropertyLayout;
    const int width = GlobalCounts::propertyCount;
    ADscalar* work = wellWorkRow.data();
    for (int k = 0; k < width; ++k) work[k] = row[k].value;
    // The single-phase labels of the cell slots name the same phases as 0
    // and 1: such a stream is tested like them, never taken as split.
    int s = state;
    if (s == kGammaVapourLike) s = kGammaOnlyPhase0;
    else if (s == kGammaLiquidLike) s = kGammaOnlyPhase1;
    const int entry = s;
    const double P = work[L::PRES].value;
    const double T = work[L::TEMP].value;
    double iterations = 0.0;

    if (s <= kGammaOnlyPhase1) {
        if (std::fabs(P - lastFlashPressure[sz(cell)]) > pressureChangeThreshold) wilsonKValues(cell, P, T);
        checkStability(P, T, &work[L::ZC], s, cell, iterations);
    }
    if (s == kGammaBothPhases) {
        if (storedKValues(cell)[0] < kUnsetKValue &&
            std::fabs(P - lastFlashPressure[sz(cell)]) > pressureChangeThreshold)
            wilsonKValues(cell, P, T);
        if (flash(work, cell, iterations)) {
            if (work[L::NU].value < kAbsentFraction) s = kGammaOnlyPhase1;
            else if (work[L::NU + 1].value < kAbsentFraction) s = kGammaOnlyPhase0;
        } else if (entry == kGammaOnlyPhase0) {
            s = kGammaOnlyPhase0;
        } else {
            s = labelLiquidLike(P, T, &work[L::ZC]) ? kGammaOnlyPhase1 : kGammaOnlyPhase0;
        }
    }
    for (int k = 0; k < width; ++k) row[k].value = work[k].value;
    completeWellStream(row, s < kGammaBothPhases ? singlePhaseList(s) : phaseOrder);
    state = s;
}
