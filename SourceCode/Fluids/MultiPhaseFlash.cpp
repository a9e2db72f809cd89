/*
 * Solves for the split of a mixture into phases whose fugacities agree, first by correcting
 * K-values and then by Newton's method. flash runs ssiStage and hands its x and nu to newtonStage
 * as the starting point. Both stages work in the shared members compositions and fugacities, which
 * solvePhases reads and fills through the owner's phase objects, so owner must be set before
 * either stage is called. The phase-fraction step turns K-values into fractions and compositions,
 * by bisection for two phases and through RachfordRiceSolver otherwise. Failures come back as
 * return codes; only unusable counts at construction end the run.
 */
#include "Fluids/MultiPhaseFlash.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Fluids/EOSPhase.h"
#include "Fluids/EquilibriumResiduals.h"
#include "Fluids/Fluid.h"

using ovrix::ADscalar;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Fugacities at most this large in magnitude count as equal.
constexpr double kNegligibleFugacity = 1e-8;
// Composition denominators below this fail the phase-fraction step.
constexpr double kTinyDenominator = 1e-32;
// Phases closer than this (squared distance) have collapsed.
constexpr double kCollapsedDistance = 1e-12;
constexpr std::size_t kMismatchRecord = 256;

// |1 - b/a| of a fugacity pair as the test sees it; 0 for a negligible
// pair, infinity for a NaN.
double pairMismatch(double a, double b)
{
    // NaN becomes infinity so that it exceeds every finite tolerance.
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::infinity();
    // The larger-than-negligible value is the divisor: a = 2 and b = 1.9 give 0.05, while a = 0
    // and b = 5 fall to the next line and give 1.
    if (std::fabs(a) > kNegligibleFugacity) return std::fabs(1.0 - b / a);
    if (std::fabs(b) > kNegligibleFugacity) return std::fabs(1.0 - a / b);
    return 0.0;
}

// The component count, once the counts are known to be servable (checked
// before any storage is sized from them).
int servableComponentCount(int nc, int np)
{
    if (nc < 1 || np < 2)
        fatalError(kExitInputError, "MultiPhase Flash Failure: a flash needs at least one component and two phases, ",
                   nc, " components and ", np, " phases given. Exit...\n");
    return nc;
}

} // namespace

// The unknowns are nc compositions per phase and np - 1 fractions, the last fraction following
// from the others: 5 components and 3 phases give 3 * 6 - 1 = 17. The count check runs first
// because nc is declared ahead of the vectors sized here.
MultiPhaseFlash::MultiPhaseFlash(int componentCount, int np)
    : nc(servableComponentCount(componentCount, np)),
      npMax(np),
      fugacities(sz(componentCount * np)),
      compositions(sz(componentCount * np)),
      step(sz(np * (componentCount + 1) - 1)),
      fractions(sz(np)),
      residuals(sz(np * (componentCount + 1) - 1)),
      linearSolver(np * (componentCount + 1) - 1)
{
    // Stays null for two phases, which phaseFractionStep solves by bisection.
    if (np != 2) rachfordRice = std::make_unique<RachfordRiceSolver>(np, componentCount);
    mismatches.reserve(kMismatchRecord);
}

// Each phase is compared with the reference phase order[0] only, so two other phases may differ
// from each other by roughly twice the tolerance.
bool MultiPhaseFlash::fugacitiesConverged(int np, int nc, const int* order, const ADscalar* f, double tol)
{
    for (int i = 0; i < nc; ++i)
        for (int j = 1; j < np; ++j) {
            const double a = f[order[j] * nc + i].value;
            const double b = f[order[0] * nc + i].value;
            // Written as a negated <= so that a NaN mismatch, as from two infinite fugacities,
            // also counts as not converged.
            if (!(pairMismatch(a, b) <= tol)) return false;
        }
    return true;
}

bool MultiPhaseFlash::fugacitiesConverged(const ADscalar* a, const ADscalar* b, int nc, double tol)
{
    for (int i = 0; i < nc; ++i)
        if (!(pairMismatch(a[i].value, b[i].value) <= tol)) return false;
    return true;
}

double MultiPhaseFlash::largestMismatch(int np, const int* order) const
{
    double worst = 0.0;
    for (int i = 0; i < nc; ++i)
        for (int j = 1; j < np; ++j) {
            const double e = pairMismatch(fugacities[sz(order[j] * nc + i)].value, fugacities[sz(order[0] * nc + i)].value);
            if (!(e <= worst)) worst = e;
        }
    return worst;
}

// Finds V where the compositions of both slots have equal sums. The window reaches beyond 0 to 1,
// so negative fractions are allowed. For z = (0.6, 0.4) and K = (2, 0.5) the poles are 2 and -1
// and the root is V = 0.2, giving nu = (0.8, 0.2), slot 1 = (1/3, 2/3) and slot 0 = (2/3, 1/3).
bool MultiPhaseFlash::solveTwoPhaseRachfordRice(const double* z, const double* K, double* nu, double* x, double tol,
                                                int limit)
{
    // f(V), V the fraction of slot 1: decreasing between the poles.
    const auto f = [&](double V) {
        double s = 0.0;
        for (int i = 0; i < nc; ++i) s += z[i] * (1.0 - K[i]) / (K[i] + (1.0 - K[i]) * V);
        return s;
    };
    double kMax = K[0], kMin = K[0];
    for (int i = 1; i < nc; ++i) {
        if (K[i] > kMax) kMax = K[i];
        if (K[i] < kMin) kMin = K[i];
    }
    // With kMax above 1 and kMin below 1 these poles enclose V from 0 to 1, and no denominator of
    // f changes sign between them.
    double hi = kMax / (kMax - 1.0);
    double lo = kMin / (kMin - 1.0);
    int n = 0;
    bool bracketed = false;
    // First phase: move the upper end down until f(mid) turns positive.
    while (hi - lo > tol) {
        if (n >= limit) break;
        const double mid = 0.5 * (lo + hi);
        // The search starts on the poles, where f divides by zero, so lo must first move to a
        // point with f positive. In the example above f(0.5) = -0.13 lowers hi to 0.5, then
        // f(-0.25) = 0.27 sets lo to -0.25.
        if (f(mid) > 0.0) {
            lo = mid;
            bracketed = true;
            break;
        }
        hi = mid;
        ++n;
    }
    if (n < limit || bracketed) {
        // Second phase: plain bisection to the stopping rule.
        while (true) {
            const double mid = 0.5 * (lo + hi);
            const double fm = f(mid);
            // An equal sign at lo and mid puts the root above mid, since f is decreasing.
            if (f(lo) * fm > 0.0) lo = mid;
            else hi = mid;
            // Both tests are needed: near a pole f is steep, and a narrow interval alone may still
            // leave a large residual.
            if (std::fabs(fm) < 1e-4 && std::fabs(hi - lo) < tol) break;
            if (++n >= limit) break;
        }
    }
    // n counts the steps of both phases together. Meeting the stopping rule on the last permitted
    // step is also reported as failure.
    if (n >= limit - 1) return false;
    const double V = 0.5 * (lo + hi);
    nu[0] = 1.0 - V;
    nu[1] = 1.0 - nu[0];
    for (int i = 0; i < nc; ++i) {
        x[nc + i] = z[i] / ((K[i] - 1.0) * nu[0] + 1.0);
        x[i] = x[nc + i] * K[i];
    }
    return true;
}

bool MultiPhaseFlash::phaseFractionStep(int np, const double* z, const int* order, const double* K, double* x,
                                        double* nu, double tol, int maxIterations)
{
    // Solved 100 times tighter than the fugacity test, so that this error stays small beside it.
    // The bisection takes no order argument and fixes slot 1 as the reference, which matches the
    // order {1, 0}.
    if (np == 2) return solveTwoPhaseRachfordRice(z, K, nu, x, tol / 100.0, 3 * maxIterations);
    if (!rachfordRice || !rachfordRice->solve(np, order, nc, K, z, nu, tol / 100.0)) return false;
    if (updateCompositions(np, nc, z, order, K, nu, x)) return true;
    Logger::instance().channel(kBriefLevel) << "MultiPhase Flash Failure: a composition denominator below 1e-32\n";
    return false;
}

bool MultiPhaseFlash::updateCompositions(int np, int nc, const double* z, const int* order, const double* K,
                                         const double* nu, double* x)
{
    // With nu_ref = 0.2, another fraction of 0.8 and K = 2, t is 0.2 + 1.6 = 1.8, so z = 0.6 gives
    // 1/3 in the reference phase and 2/3 in the other.
    for (int i = 0; i < nc; ++i) {
        double t = nu[order[0]];
        for (int j = 1; j < np; ++j) t += K[(j - 1) * nc + i] * nu[order[j]];
        // A vanishing denominator fails the step (the flash then fails)
        // rather than dividing by it.
        if (!(std::fabs(t) >= kTinyDenominator)) return false;
        const double reference = z[i] / t;
        x[order[0] * nc + i] = reference;
        for (int j = 1; j < np; ++j) x[order[j] * nc + i] = reference * K[(j - 1) * nc + i];
    }
    return true;
}

// Fills the fugacities of the phases in order from the shared compositions. The owner's
// coefficients must already belong to the current pressure and temperature, and its phase entries
// must be EOSPhase objects because the cast is unchecked.
int MultiPhaseFlash::solvePhases(int np, const int* order, bool withDerivatives)
{
    for (int j = 0; j < np; ++j) {
        const int p = order[j];
        auto& phase = static_cast<EOSPhase&>(*owner->phaseProperties[sz(p)]);
        const ADscalar* xs = &compositions[sz(p * nc)];
        ADscalar* fs = &fugacities[sz(p * nc)];
        const int r = withDerivatives ? solveEOS(phase, xs, pressure, fs) : solveEOS(phase, xs, pressureValue, fs);
        if (r < 0) return -2;
    }
    return 0;
}

// Without useStoredK, the caller's x and nu are the starting split and must be filled. K is
// corrected in place, so it stays changed even when this stage or a later one fails.
int MultiPhaseFlash::ssiStage(int np, double P, double T, const double* z, const int* order, double* K, double tol,
                              int maxIterations, bool useStoredK, double* x, double* nu, int& ssiIterations)
{
    if (useStoredK && !phaseFractionStep(np, z, order, K, x, nu, tol, maxIterations)) return -1;
    const int n = nc * np;
    for (int k = 0; k < n; ++k) compositions[sz(k)] = x[k];
    owner->computeCoefficients(P, T);
    pressureValue = P;
    ssiIterations = 0;
    while (ssiIterations < maxIterations) {
        if (solvePhases(np, order, false) < 0) return -2;
        if (fugacitiesConverged(np, nc, order, fugacities.data(), tol)) {
            for (int k = 0; k < n; ++k) x[k] = compositions[sz(k)].value;
            return 0;
        }
        // Because K is x_j / x_ref, multiplying by f_ref / f_j cancels the compositions and leaves
        // the ratio of fugacity coefficients. At equal fugacities the factor is 1 and K stands
        // still.
        for (int j = 1; j < np; ++j)
            for (int i = 0; i < nc; ++i)
                K[(j - 1) * nc + i] *= fugacities[sz(order[0] * nc + i)].value / fugacities[sz(order[j] * nc + i)].value;
        if (!phaseFractionStep(np, z, order, K, x, nu, tol, maxIterations)) return -1;
        for (int k = 0; k < n; ++k) compositions[sz(k)] = x[k];
        ++ssiIterations;
    }
    // Reaching the limit is no failure for flash: x and nu hold the latest split, and the Newton
    // stage continues from it.
    return 1;
}

// Pulls values that a Newton step pushed outside 0 to 1 back inside, then rescales to a sum of 1;
// an unchanged phase is not rescaled. For example (-0.1, 0.5, 0.6) becomes about (0, 0.455,
// 0.545). Derivatives are left alone, so the entries remain independent variables.
void MultiPhaseFlash::clampPhaseComposition(ADscalar* x, int nc)
{
    bool changed = false;
    for (int i = 0; i < nc; ++i) {
        if (x[i].value < 0.0) {
            x[i].value = 1e-10;
            changed = true;
        } else if (x[i].value > 1.0) {
            x[i].value = 0.9999999999;
            changed = true;
        }
    }
    if (!changed) return;
    double sum = 0.0;
    for (int i = 0; i < nc; ++i) sum += x[i].value;
    for (int i = 0; i < nc; ++i) x[i].value /= sum;
}

namespace {

double valueOf(double v) { return v; }
double valueOf(const ADscalar& v) { return v.value; }

// Smallest squared distance between phase 0 and another phase.
template <class N>
double smallestDistanceToFirstPhase(const N* x, int nc, int np)
{
    // Stays at 1e10 when there is no second phase to compare.
    double smallest = 1e10;
    for (int s = 1; s < np; ++s) {
        double d = 0.0;
        for (int i = 0; i < nc; ++i) {
            const double diff = valueOf(x[i]) - valueOf(x[s * nc + i]);
            d += diff * diff;
        }
        if (d < smallest) smallest = d;
    }
    return smallest;
}

} // namespace

double MultiPhaseFlash::minPhaseDistance(const ADscalar* x, int nc, int np)
{
    return smallestDistanceToFirstPhase(x, nc, np);
}

double MultiPhaseFlash::minPhaseDistance(const double* x, int nc, int np)
{
    return smallestDistanceToFirstPhase(x, nc, np);
}

bool MultiPhaseFlash::phasesCollapsed(const double* x, int nc, int np)
{
    return minPhaseDistance(x, nc, np) < kCollapsedDistance;
}

// The step uses the numbering set in newtonStage: composition i of the j-th ordered phase at i *
// np + j, then the np - 1 fractions. Only values change, which keeps the derivative seeds valid
// for the next iteration.
void MultiPhaseFlash::applyNewtonStep(int np, const int* order)
{
    for (int i = 0; i < nc; ++i)
        for (int j = 0; j < np; ++j) compositions[sz(order[j] * nc + i)].value -= step[sz(i * np + j)];
    ADscalar& last = fractions[sz(order[np - 1])];
    // Rebuilt as 1 minus the others, so the fractions sum to 1 after every step.
    last.value = 1.0;
    for (int j = 0; j + 1 < np; ++j) {
        ADscalar& f = fractions[sz(order[j])];
        f.value -= step[sz(nc * np + j)];
        last.value -= f.value;
    }
}

// Does not compute the owner's coefficients and ignores the temperature, so ssiStage or
// computeCoefficients must have run for the same conditions. x and nu are written only on success;
// after a failure they still hold the incoming split.
int MultiPhaseFlash::newtonStage(int np, double P, double, const double* z, const int* order, double tol,
                                 int maxIterations, double* x, double* nu, int& newtonIterations)
{
    const int n = nc * np;
    const int N = n + np - 1;
    mismatches.clear();
    pressure = P;
    for (int i = 0; i < nc; ++i)
        for (int j = 0; j < np; ++j) {
            ADscalar& c = compositions[sz(order[j] * nc + i)];
            c = x[order[j] * nc + i];
            c.makeIndependent(static_cast<std::uint64_t>(i * np + j));
        }
    ADscalar& last = fractions[sz(order[np - 1])];
    last = 1.0;
    for (int j = 0; j + 1 < np; ++j) {
        ADscalar& f = fractions[sz(order[j])];
        f = nu[order[j]];
        f.makeIndependent(static_cast<std::uint64_t>(n + j));
        // The subtraction also gives the last fraction a derivative of -1 for each free fraction,
        // which lets the Jacobian account for the eliminated unknown.
        last -= f;
    }
    const auto finish = [&] {
        for (int p = 0; p < np; ++p) nu[p] = fractions[sz(p)].value;
        for (int k = 0; k < n; ++k) x[k] = compositions[sz(k)].value;
        return 0;
    };
    newtonIterations = 0;
    while (newtonIterations < maxIterations) {
        for (int p = 0; p < np; ++p) clampPhaseComposition(&compositions[sz(p * nc)], nc);
        if (solvePhases(np, order, true) < 0) return -2;
        // Recording stops at the reserved capacity, so the iteration never reallocates this
        // vector.
        if (mismatches.size() < mismatches.capacity()) mismatches.push_back(largestMismatch(np, order));
        if (fugacitiesConverged(np, nc, order, fugacities.data(), tol)) return finish();
        assembleEquilibriumResiduals(np, order, nc, compositions.data(), fugacities.data(), fractions.data(), z,
                                     nullptr, residuals.data());
        if (!linearSolver.solve(residuals.data(), N, step.data())) {
            Logger::instance().channel(kBriefLevel) << "Newton flash failed\n";
            return 1;
        }
        applyNewtonStep(np, order);
        // Phases that have merged end the iteration with result 0. phasesCollapsed lets a caller
        // tell this outcome from a true split.
        if (minPhaseDistance(compositions.data(), nc, np) < kCollapsedDistance) return finish();
        ++newtonIterations;
    }
    Logger::instance().channel(kAllLevel) << "ERROR IN FLASH: NEWTON DID NOT CONVERGE\n";
    return 1;
}

int MultiPhaseFlash::flash(int np, double P, double T, const double* z, const int* order, double* K, double* x,
                           double* nu, int& ssiIterations, int& newtonIterations, bool useStoredK,
                           double ssiTolerance, double newtonTolerance, bool updateK, int maxIterations)
{
    // The work arrays and the linear solver have the size for npMax phases, so another count is
    // refused.
    if (np != npMax) return kFlashFailed;
    owner->computeCoefficients(P, T);
    ssiIterations = 0;
    newtonIterations = 0;
    // Only negative codes stop here; code 1, the iteration limit, goes on to Newton.
    if (ssiStage(np, P, T, z, order, K, ssiTolerance, maxIterations, useStoredK, x, nu, ssiIterations) < 0)
        return kFlashFailed;
    if (newtonStage(np, P, T, z, order, newtonTolerance, maxIterations, x, nu, newtonIterations) != 0)
        return kFlashFailed;
    // Newton changes x but not K, so this brings the K-values into line with the final
    // compositions for a later start from stored values.
    if (updateK)
        for (int j = 1; j < np; ++j)
            for (int i = 0; i < nc; ++i) K[(j - 1) * nc + i] = x[order[j] * nc + i] / x[order[0] * nc + i];
    return kFlashConverged;
}
