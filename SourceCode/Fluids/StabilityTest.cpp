/*
 * Finds a stationary point of the tangent-plane distance in two stages that work in place on one
 * array W. stabilityAttempt builds W from the K-values, lets successive substitution bring it
 * close and hands it to Newton's method only if that stage converged to a non-trivial point; K is
 * rewritten only after Newton has done so too. W, the fugacities and the solver live in one
 * scratch object per thread, so the attempt and its two stages must use the same component count.
 */
#include "Fluids/StabilityTest.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Fluids/MultiPhaseFlash.h"
#include "Fluids/QKSolverInterface.h"
#include "Input/FluidData.h"

using ovrix::ADscalar;

namespace {

// Per-thread scratch of the stages, grown to the largest nc seen.
struct StabilityScratch {
    std::vector<ADscalar> normalized;  // x = W / S
    std::vector<ADscalar> update;      // W*
    std::vector<ADscalar> fugacities;  // trial in [0, nc), feed in [nc, 2nc)
    std::vector<ADscalar> residual;    // W - W*
    std::vector<ADscalar> trial;       // W of an attempt
    std::vector<double> step;
    std::unique_ptr<QKSolverInterface> solver;
    ADscalar pressure;
};

// The vectors grow together, so the size of one stands for all. Pointers taken from the scratch
// stay valid until a call with a larger nc resizes it, which is why an attempt can hold W across
// both stages.
StabilityScratch& scratch(int nc)
{
    thread_local StabilityScratch s;
    const auto n = static_cast<std::size_t>(nc);
    if (s.normalized.size() < n) {
        s.normalized.resize(n);
        s.update.resize(n);
        s.fugacities.resize(2 * n);
        s.residual.resize(n);
        s.trial.resize(n);
        s.step.resize(n);
    }
    // The solver is built for one system size, so unlike the vectors it must match nc exactly and
    // is rebuilt whenever the count changes.
    if (!s.solver || s.solver->mN != nc) s.solver = std::make_unique<QKSolverInterface>(nc);
    return s;
}

double sumOf(const ADscalar* W, int nc)
{
    double S = 0.0;
    for (int i = 0; i < nc; ++i) S += W[i].value;
    return S;
}

// A NaN distance (a trial with a non-positive sum) is no answer either.
bool trivial(double tpd) { return !(std::fabs(tpd) > kTrivialTangentPlaneDistance); }

// The convergence test of W* against W; tpd = -ln S when it passes.
bool stationary(const StabilityScratch& s, const ADscalar* W, int nc, double tol, double S, double& tpd)
{
    // tpd stays as it was while the test fails; the stages set it only on leaving.
    if (!MultiPhaseFlash::fugacitiesConverged(s.update.data(), W, nc, tol)) return false;
    tpd = -std::log(S);
    return true;
}

int fail(double& tpd, int code)
{
    tpd = 0.0;
    return code;
}

} // namespace

FlashSettings flashSettingsOf(const FluidData& fluid)
{
    return FlashSettings{fluid.eosSsiTolerance, fluid.eosTolerance, fluid.eosMaxIterations};
}

void regulariseFeed(const ADscalar* z, int nc, ADscalar* feed)
{
    const double f = 1.0 + nc * kFeedRegularisation;
    // The sum stays 1 to round-off and an absent component keeps about 1e-20, so the later
    // division by feed in the K update is defined.
    for (int i = 0; i < nc; ++i) feed[i] = (z[i].value + kFeedRegularisation) / f;
}

int stabilityTestSSI(EOSPhaseState& trialPhase, EOSPhaseState& feedPhase, double P, const ADscalar* feed,
                     ADscalar* W, double tol, int limit, double& tpd, int& iterations)
{
    const int nc = trialPhase.nc;
    StabilityScratch& s = scratch(nc);
    iterations = 0;
    if (limit < 1) return fail(tpd, kTangentPlaneLimitReached);
    ADscalar* x = s.normalized.data();
    ADscalar* f = s.fugacities.data();
    // The feed's fugacities do not depend on W.
    if (solveEOS(feedPhase, feed, P, f + nc) != 0) return fail(tpd, kTangentPlaneFailed);
    while (true) {
        const double S = sumOf(W, nc);
        for (int i = 0; i < nc; ++i) x[i] = W[i].value / S;
        if (solveEOS(trialPhase, x, P, f) != 0) return fail(tpd, kTangentPlaneFailed);
        // With x = 0.4, a feed fugacity of 3 and a trial fugacity of 2, W* is 0.6.
        for (int i = 0; i < nc; ++i) s.update[i] = x[i].value * f[nc + i].value / f[i].value;
        if (stationary(s, W, nc, tol, S, tpd)) return kTangentPlaneConverged;
        // Only values are copied: the unit derivatives seeded in W must survive for the Newton
        // stage.
        for (int i = 0; i < nc; ++i) W[i].value = s.update[i].value;
        // Checked after the substitution, so a start that already converges reports 0 iterations,
        // and at the limit W holds an update that was never tested.
        if (++iterations >= limit) return fail(tpd, kTangentPlaneLimitReached);
    }
}

int stabilityTestNewton(EOSPhaseState& trialPhase, EOSPhaseState& feedPhase, double P, const ADscalar* feed,
                        ADscalar* W, double tol, int limit, double& tpd, int& iterations)
{
    const int nc = trialPhase.nc;
    StabilityScratch& s = scratch(nc);
    iterations = 0;
    if (limit < 1) return fail(tpd, kTangentPlaneFailed);
    s.pressure = P;
    ADscalar* x = s.normalized.data();
    while (true) {
        const double S = sumOf(W, nc);
        for (int i = 0; i < nc; ++i) x[i] = W[i] * (1.0 / S);
        // A failed cubic solve leaves W* without meaning: the attempt ends
        // as trivial rather than stepping on stale values.
        if (fugacityRatioUpdate(trialPhase, feedPhase, x, feed, s.pressure, s.fugacities.data(), s.update.data()) != 0)
            return fail(tpd, kTangentPlaneFailed);
        if (stationary(s, W, nc, tol, S, tpd)) return kTangentPlaneConverged;
        // The derivatives of this difference form the Newton matrix, so W must arrive with entry i
        // seeded as unknown i.
        for (int i = 0; i < nc; ++i) s.residual[i] = W[i] - s.update[i];
        if (!s.solver->solve(s.residual.data(), nc, s.step.data())) return fail(tpd, kTangentPlaneFailed);
        for (int i = 0; i < nc; ++i) W[i].value -= s.step[i];
        if (++iterations >= limit) return fail(tpd, kTangentPlaneFailed);
    }
}

bool stabilityAttempt(EOSPhaseState& trialPhase, EOSPhaseState& feedPhase, double P, const ADscalar* feed,
                      double* K, TrialPhase trial, const FlashSettings& settings, double& tpd, double& iterations)
{
    const int nc = trialPhase.nc;
    ADscalar* W = scratch(nc).trial.data();
    const bool liquid = trial == TrialPhase::LiquidLike;
    for (int i = 0; i < nc; ++i) {
        // For a feed fraction of 0.3 and K = 2, the vapour-like trial starts at 0.6 and the
        // liquid-like one at 0.15.
        W[i] = liquid ? feed[i].value / K[i] : feed[i].value * K[i];
        W[i].makeIndependent(static_cast<std::uint64_t>(i));
    }
    int n = 0;
    stabilityTestSSI(trialPhase, feedPhase, P, feed, W, settings.ssiTolerance, settings.flashIterationLimit, tpd, n);
    // Added before the trivial test, so failed attempts count as work too: 10 substitutions add 7.
    iterations += kSsiIterationWeight * n;
    // A failed or exhausted first stage left tpd at 0 and ends the attempt here, without a Newton
    // step.
    if (trivial(tpd)) return false;
    stabilityTestNewton(trialPhase, feedPhase, P, feed, W, settings.newtonTolerance, settings.flashIterationLimit,
                        tpd, n);
    iterations += n;
    if (trivial(tpd)) return false;
    // Inverts the starting formula: a vapour-like W of 0.6 over a feed of 0.3 gives back K = 2.
    for (int i = 0; i < nc; ++i) K[i] = liquid ? feed[i].value / W[i].value : W[i].value / feed[i].value;
    return true;
}
