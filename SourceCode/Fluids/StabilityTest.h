#pragma once
// Tangent-plane stability test of a feed composition against one trial
// phase, shared by the two-phase equation-of-state fluids (the compositional
// fluid's cell decision and the gamma fluid's well-stream decision).
//
// W is the trial phase's mole numbers (nc entries, unknown i of the AD
// arithmetic in entry i), S = sum_i W_i, x = W / S.  The fixed-point map
//     W*_i = x_i f_feed,i / f_trial,i
// (fugacities from the cubic solves: the trial with the vapour-like phase
// object, which takes the largest root, the feed with the liquid-like one,
// which takes the smallest) has a stationary point of the tangent-plane
// distance as its fixed point; there tpd = -ln S.  tpd < 0: the feed is
// unstable and splits; tpd > 0: a non-trivial stationary point of a stable
// feed; |tpd| <= 1e-6: the trial collapsed onto the feed (trivial, no
// answer).
//
// Convergence of W* against W, component by component (W* first, as
// MultiPhaseFlash::fugacitiesConverged takes its pairs): a NaN fails; when
// |W*_i| > 1e-8 the test fails for |1 - W_i / W*_i| > tol, else when
// |W_i| > 1e-8 for |1 - W*_i / W_i| > tol; two negligible entries pass.
//
// Every failure exit (a failed cubic solve, a singular Newton system, an
// exhausted iteration limit) sets tpd to 0, so a caller that tests
// |tpd| <= 1e-6 takes its trivial branch and never reads an unset value.
//
// Working storage lives in per-thread scratch (grown to the largest
// component count seen, never shrunk): no allocation once warm.  The
// functions are not re-entrant within a thread.

#include "FluidTables/CubicEOS.h"
#include "ovrix/AD.h"

struct FluidData;

// Tolerances and iteration limit of the flash and stability stages of the
// equation-of-state fluids, from the EOS keyword (non-negative limit).
struct FlashSettings {
    double ssiTolerance = 1e-4;
    double newtonTolerance = 1e-6;
    int flashIterationLimit = 100;
};
FlashSettings flashSettingsOf(const FluidData& fluid);

enum TangentPlaneStageResult : int {
    kTangentPlaneConverged = 0,
    // A cubic solve failed (SSI stage), or a singular Newton system, a
    // failed cubic solve or the iteration limit (Newton stage).
    kTangentPlaneFailed = -1,
    // The SSI stage reached its iteration limit.
    kTangentPlaneLimitReached = -3,
};

// A tpd this small in magnitude is the trivial solution.
constexpr double kTrivialTangentPlaneDistance = 1e-6;
// Regularisation of a feed entry before the test (no zero mole fraction).
constexpr double kFeedRegularisation = 1e-20;
// Weight of a successive-substitution iteration in reported work counts.
constexpr double kSsiIterationWeight = 0.7;

// Which incipient phase the attempt tests the feed against, and how the
// K-values (vapour-like over liquid-like) start and update it:
//   vapour-like trial: W = z K,  afterwards K = W / z;
//   liquid-like trial: W = z / K, afterwards K = z / W.
enum class TrialPhase : int { VapourLike = 0, LiquidLike = 1 };

// Successive substitution W <- W* from the W given (values), at most
// `limit` iterations.  kTangentPlaneConverged with tpd = -ln(sum W) of the
// current W; kTangentPlaneFailed (tpd = 0) when a cubic solve fails;
// kTangentPlaneLimitReached (tpd = 0) at the limit, and at once for a limit
// below 1.  `iterations` counts the substitutions made.
int stabilityTestSSI(EOSPhaseState& trialPhase, EOSPhaseState& feedPhase, double P, const ovrix::ADscalar* feed,
                     ovrix::ADscalar* W, double tol, int limit, double& tpd, int& iterations);

// Newton iteration on R(W) = W - W*(W/S) with S held constant in the
// derivatives (dx_i/dW_i = 1/S), the step from the dense solve; W keeps its
// unit seeds, only values change.  kTangentPlaneConverged with tpd = -ln(sum W);
// otherwise kTangentPlaneFailed with tpd = 0 (singular system, failed cubic
// solve, the limit reached, or a limit below 1).  `iterations` counts the
// Newton steps made.
int stabilityTestNewton(EOSPhaseState& trialPhase, EOSPhaseState& feedPhase, double P,
                        const ovrix::ADscalar* feed, ovrix::ADscalar* W, double tol, int limit, double& tpd,
                        int& iterations);

// One attempt from the K-values K (nc entries): the trial W from K as
// `trial` says (each W_i made unknown i), the SSI stage, then the Newton
// stage from where it stopped.  The work count grows by 0.7 per
// substitution and 1 per Newton step.  Returns false for a trivial or
// failed attempt (K untouched, tpd = 0); true with tpd of the converged
// stationary point and K updated from W.
bool stabilityAttempt(EOSPhaseState& trialPhase, EOSPhaseState& feedPhase, double P, const ovrix::ADscalar* feed,
                      double* K, TrialPhase trial, const FlashSettings& settings, double& tpd, double& iterations);

// z'_i = (z_i + 1e-20) / (1 + nc 1e-20) of the values of z, no derivatives.
void regulariseFeed(const ovrix::ADscalar* z, int nc, ovrix::ADscalar* feed);
