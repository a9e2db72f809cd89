// GammaFluid::phaseSplit: the tie-line whose midpoint (equal phase
// fractions, (x + y) / 2) has given mole fractions g_c for the gamma
// components c (gammaComponents[0 .. nc-3]); the closing pair a, b
// (gammaComponents[nc-2], gammaComponents[nc-1]) closes the sums.
//
// Stage 1, GammaFlash: successive substitution on K.  From K, the gamma
// components of x follow from g (x_c = g_c / (0.5 (1 + K_c)),
// y_c = K_c x_c); the closing pair closes sum x = sum y = 1:
//     x_b = (Sy + K_a (1 - Sx) - 1) / (K_a - K_b),  x_a = 1 - Sx - x_b,
// Sx and Sy the sums over the gamma components.  Then
// K_i <- K_i f1_i / f0_i (f0 the vapour-like, f1 the liquid-like
// fugacities).
// Stage 2, eos_calculation: Newton on the 2 nc fractions (x unknowns
// 0 .. nc-1, y unknowns nc .. 2nc-1) with the rows
//     f1_i - f0_i                    (i < nc)
//     g_c - 0.5 x_c - 0.5 y_c        (the nc - 2 gamma components c)
//     1 - sum x,  1 - sum y,
// every step scaled so that no fraction moves by more than 0.1.

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Common/Logger.h"
#include "Fluids/GammaFluid.h"

using ovrix::ADscalar;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// A K-value this close to 1 leaves the closure without a solution.
constexpr double kUnitKValue = 1e-8;
// Largest change of a mole fraction in one Newton step.
constexpr double kLargestFractionStep = 0.1;

// Per-thread temporaries: x, y (nc each) and the 2 nc residual rows.
struct SplitScratch {
    std::vector<ADscalar> x, y, residual;
};

SplitScratch& splitScratch(int nc)
{
    thread_local SplitScratch s;
    if (s.x.size() < sz(nc)) {
        s.x.resize(sz(nc));
        s.y.resize(sz(nc));
    }
    if (s.residual.size() < sz(2 * nc)) s.residual.resize(sz(2 * nc));
    return s;
}

} // namespace

int GammaFluid::phaseSplit(double P, double T, const std::vector<double>& g, std::vector<double>& K,
                           std::vector<double>& x, std::vector<double>& y, int& newtonIterations)
{
    // The closure needs two components of its own.
    if (nc < 2) return kGammaSplitFailed;
    SplitScratch& s = splitScratch(nc);
    ADscalar* xs = s.x.data();
    ADscalar* ys = s.y.data();
    for (int i = 0; i < nc; ++i) {
        xs[i] = 0.0;
        ys[i] = 0.0;
    }
    int r = GammaFlash(P, T, settings.ssiTolerance, g, K, xs, ys);
    if (r < 0) {
        Logger::instance().channel(kBriefLevel)
            << "Wrong phase behavior calculations in SSI, GammaFlash < 0, P = " << P << "\n";
        return kGammaSplitFailed;
    }
    // Not converged by substitution: Newton goes on from where it stopped.
    r = eos_calculation(P, T, settings.newtonTolerance, g, xs, ys, newtonIterations);
    if (r < 0)
        Logger::instance().channel(kBriefLevel)
            << "Wrong phase behavior calculations in Newton, eos_calculation < 0, P = " << P << "\n";
    if (r != kGammaNewtonConverged) return kGammaSplitFailed;
    x.resize(sz(nc));
    y.resize(sz(nc));
    for (int i = 0; i < nc; ++i) {
        x[sz(i)] = xs[i].value;
        y[sz(i)] = ys[i].value;
        K[sz(i)] = y[sz(i)] / x[sz(i)];
    }
    return kGammaSplitDone;
}

int GammaFluid::GammaFlash(double P, double T, double tol, const std::vector<double>& g, std::vector<double>& K,
                           ADscalar* x, ADscalar* y)
{
    computeCoefficients(P, T);
    // The EOS keyword takes no negative limit.
    assert(settings.flashIterationLimit >= 0);
    ADscalar* f0 = fugacityWork.data();
    ADscalar* f1 = f0 + nc;
    const int a = gammaComponents[sz(nc - 2)];
    const int b = gammaComponents[sz(nc - 1)];
    for (int n = 0;; ++n) {
        for (int i = 0; i < nc; ++i)
            if (std::fabs(K[sz(i)] - 1.0) < kUnitKValue) return kGammaFlashNotConverged;
        double Sx = 0.0, Sy = 0.0;
        for (int k = 0; k < nc - 2; ++k) {
            const int i = gammaComponents[sz(k)];
            x[i] = g[sz(i)] / ((0.5 * K[sz(i)] + 1.0) - 0.5);
            y[i] = K[sz(i)] * x[i].value;
            Sx += x[i].value;
            Sy += y[i].value;
        }
        x[b] = (Sy + K[sz(a)] * (1.0 - Sx) - 1.0) / (K[sz(a)] - K[sz(b)]);
        x[a] = 1.0 - Sx - x[b].value;
        y[a] = K[sz(a)] * x[a].value;
        y[b] = K[sz(b)] * x[b].value;
        if (solveEOS(phase(1), x, P, f1) != 0) return kGammaFlashPhase1Failed;
        if (solveEOS(phase(0), y, P, f0) != 0) return kGammaFlashPhase0Failed;
        if (MultiPhaseFlash::fugacitiesConverged(f0, f1, nc, tol)) return kGammaFlashConverged;
        for (int i = 0; i < nc; ++i) K[sz(i)] *= f1[i].value / f0[i].value;
        if (n >= settings.flashIterationLimit) return kGammaFlashNotConverged;
    }
}

int GammaFluid::eos_calculation(double P, double T, double tol, const std::vector<double>& g, ADscalar* x,
                                ADscalar* y, int& newtonIterations)
{
    (void)T;  // the coefficients are those GammaFlash computed at (P, T)
    assert(settings.flashIterationLimit >= 0);
    std::vector<ADscalar>& R = splitScratch(nc).residual;
    for (int i = 0; i < nc; ++i) {
        x[i].makeIndependent(static_cast<std::uint64_t>(i));
        y[i].makeIndependent(static_cast<std::uint64_t>(nc + i));
    }
    ADscalar* f0 = fugacityWork.data();
    ADscalar* f1 = f0 + nc;
    for (int n = 0;; ++n) {
        ++newtonIterations;
        pressureWork = P;
        if (solveEOS(phase(1), x, pressureWork, f1) != 0) return kGammaNewtonPhase1Failed;
        if (solveEOS(phase(0), y, pressureWork, f0) != 0) return kGammaNewtonPhase0Failed;
        for (int i = 0; i < nc; ++i) R[sz(i)] = f1[i] - f0[i];
        for (int k = 0; k < nc - 2; ++k) {
            const int i = gammaComponents[sz(k)];
            R[sz(nc + k)] = (g[sz(i)] - 0.5 * x[i]) - 0.5 * y[i];
        }
        ADscalar& sumX = R[sz(2 * nc - 2)];
        ADscalar& sumY = R[sz(2 * nc - 1)];
        sumX = 1.0;
        sumY = 1.0;
        for (int i = 0; i < nc; ++i) {
            sumX -= x[i];
            sumY -= y[i];
        }
        if (MultiPhaseFlash::fugacitiesConverged(f0, f1, nc, tol)) return kGammaNewtonConverged;
        if (!splitSolver.solve(R.data(), 2 * nc, newtonStep.data())) {
            Logger::instance().channel(kBriefLevel) << "Newton Gamma flash failed\n";
            return kGammaNewtonNotConverged;
        }
        double largest = 0.0;
        for (int k = 0; k < 2 * nc; ++k) largest = std::fmax(largest, std::fabs(newtonStep[sz(k)]));
        const double scale = largest > kLargestFractionStep ? kLargestFractionStep / largest : 1.0;
        for (int i = 0; i < nc; ++i) {
            x[i].value -= scale * newtonStep[sz(i)];
            y[i].value -= scale * newtonStep[sz(nc + i)];
        }
        if (n >= settings.flashIterationLimit) return kGammaNewtonNotConverged;
    }
}
