// Gamma well flash and its stability test: attempts against an independent
// tangent-plane-distance search (tests/data/flash_reference/tangent_plane.txt;
// among its feeds a producer's gas stream at standard conditions, whose
// liquid-like trial on the vapour root fell onto the feed and left the
// well's oil rate at 0),
// the decision of checkStability for both entry states, failed stages
// ending as trivial with tpd 0, streams labelled 3 or 4 by the cell slots,
// and the derivatives of a two-phase stream against central differences of
// re-converged well flashes.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GammaTestSupport.h"
#include "OutputCapture.h"

using namespace fluid_test;

namespace {

struct StabilityCase {
    Mixture m;
    // -ln(sum W) at the stationary point and whether it is trivial, for a
    // vapour-like and a liquid-like trial.
    double tpd[2];
    bool trivial[2];
};

std::vector<StabilityCase> stabilityCases()
{
    std::vector<StabilityCase> cases;
    for (const ReferenceSplit& r : referenceSplits("tangent_plane.txt", 4, 0))
        cases.push_back({r.mixture, {r.values[0], r.values[2]}, {r.values[1] != 0.0, r.values[3] != 0.0}});
    return cases;
}

std::vector<ADscalar> regularised(const std::vector<double>& z)
{
    std::vector<ADscalar> zc(z.begin(), z.end()), feed(z.size());
    regulariseFeed(zc.data(), static_cast<int>(z.size()), feed.data());
    return feed;
}

// The trial-kind answer of one side of the reference.
int expectedTrial(const StabilityCase& c, int kind)
{
    if (c.trivial[kind]) return kGammaTrialTrivial;
    if (c.tpd[kind] <= 0.0) return kGammaTrialUnstable;
    return kind == 0 ? kGammaTrialStableLiquid : kGammaTrialStableVapour;
}

} // namespace

// Each side of each reference feed from Wilson's K-values: trivial where
// the reference collapsed onto the feed, otherwise the sign and the value
// of tpd (within 1e-5) agree, and K comes back as the trial's ratios.
TEST(GammaWellFlash, StabilityAttemptsAgreeWithAnIndependentTangentPlaneSearch)
{
    const std::vector<StabilityCase> cases = stabilityCases();
    ASSERT_EQ(cases.size(), 16u);
    int unstable = 0, stable = 0;
    for (const StabilityCase& c : cases) {
        const Mixture& m = c.m;
        auto fluid = gammaFluid(m.names);
        const std::vector<ADscalar> feed = regularised(m.z);
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(::testing::Message() << m.names.size() << " components at " << m.p << " bar, " << m.t
                                              << " K, trial kind " << kind);
            fluid->computeCoefficients(m.p, m.t);
            std::vector<double> K = wilsonByFormula(*fluid, m.p, m.t);
            const std::vector<double> start = K;
            double iterations = 0.0;
            const int r = fluid->stabilityTrial(m.p, feed.data(), K.data(), kind, iterations);
            ASSERT_EQ(r, expectedTrial(c, kind));
            EXPECT_GT(iterations, 0.0);
            if (r == kGammaTrialTrivial) {
                EXPECT_EQ(K, start);
                continue;
            }
            (r == kGammaTrialUnstable ? unstable : stable)++;
            // The same attempt through the shared stages gives tpd itself;
            // each side on the root of its kind (a liquid-like trial on the
            // liquid-like phase object, the feed on the other).
            K = start;
            double tpd = 0.0, work = 0.0;
            EOSPhase& trialPhase = fluid->phase(kind);
            EOSPhase& feedPhase = fluid->phase(1 - kind);
            ASSERT_TRUE(stabilityAttempt(trialPhase, feedPhase, m.p, feed.data(), K.data(),
                                         static_cast<TrialPhase>(kind), fluid->settings, tpd, work));
            EXPECT_NEAR(tpd, c.tpd[kind], 1e-5);
            EXPECT_EQ(work, iterations);
        }
    }
    EXPECT_GE(unstable, 6);
    EXPECT_GE(stable, 3);
}

// checkStability from entry states 0 and 1 with Wilson's values stored:
// an unstable side found on the way gives 2; a liquid-like entry whose
// vapour-like trial is stable stays 1; undecided entries in 0 stay 0.
TEST(GammaWellFlash, CheckStabilityDecidesByTheAttemptsInTurn)
{
    for (const StabilityCase& c : stabilityCases()) {
        const Mixture& m = c.m;
        auto fluid = gammaFluid(m.names);
        std::vector<ADscalar> z(m.z.begin(), m.z.end());
        for (int entry : {kGammaOnlyPhase0, kGammaOnlyPhase1}) {
            SCOPED_TRACE(::testing::Message() << m.names.size() << " components at " << m.p << " bar, " << m.t
                                              << " K, entry " << entry);
            fluid->wilsonKValues(0, m.p, m.t);
            // Entry 0 tries the liquid-like side first, entry 1 the
            // vapour-like; the second attempt takes the other side, and
            // only 1 or 2 decides.
            const int first = entry == kGammaOnlyPhase0 ? 1 : 0;
            int decided = expectedTrial(c, first);
            if (decided <= 0) decided = expectedTrial(c, 1 - first);
            int state = entry;
            double iterations = 0.0;
            fluid->checkStability(m.p, m.t, z.data(), state, 0, iterations);
            if (decided > 0) {
                EXPECT_EQ(state, decided);
                EXPECT_EQ(fluid->lastFlashPressure[0], m.p);
            } else {
                if (entry == kGammaOnlyPhase0) EXPECT_EQ(state, kGammaOnlyPhase0);
                else EXPECT_TRUE(state == kGammaOnlyPhase0 || state == kGammaOnlyPhase1) << state;
                EXPECT_EQ(fluid->lastFlashPressure[0], -50.0);
            }
        }
    }
}

// Failed stages end as trivial: a cubic solve that fails (a NaN trial) in
// either stage, an iteration limit of 0, and a failed attempt leaves K.
TEST(GammaWellFlash, FailedStagesSetTpdToZero)
{
    auto fluid = gammaFluid({"C1", "NC10"});
    fluid->computeCoefficients(100.0, 350.0);
    const std::vector<ADscalar> feed = regularised({0.6, 0.4});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<ADscalar> W(2);
    double tpd = 5.0;
    int n = -1;
    W[0] = nan;
    W[1] = 0.3;
    EXPECT_EQ(fluid->stabilitySSI(100.0, 1e-4, feed.data(), W.data(), tpd, n), kTangentPlaneFailed);
    EXPECT_EQ(tpd, 0.0);
    tpd = 5.0;
    W[0] = nan;
    W[0].makeIndependent(0);
    W[1].makeIndependent(1);
    EXPECT_EQ(fluid->stabilityNewton(100.0, 1e-6, feed.data(), W.data(), tpd, n), kTangentPlaneFailed);
    EXPECT_EQ(tpd, 0.0);
    // A NaN feed fails the feed's solve.
    std::vector<ADscalar> bad{nan, 0.4};
    W[0] = 0.5;
    W[1] = 0.5;
    tpd = 5.0;
    EXPECT_EQ(fluid->stabilitySSI(100.0, 1e-4, bad.data(), W.data(), tpd, n), kTangentPlaneFailed);
    EXPECT_EQ(tpd, 0.0);
    // No iterations allowed.
    fluid->settings.flashIterationLimit = 0;
    tpd = 5.0;
    EXPECT_EQ(fluid->stabilitySSI(100.0, 1e-4, feed.data(), W.data(), tpd, n), kTangentPlaneLimitReached);
    EXPECT_EQ(tpd, 0.0);
    EXPECT_EQ(n, 0);
    tpd = 5.0;
    EXPECT_EQ(fluid->stabilityNewton(100.0, 1e-6, feed.data(), W.data(), tpd, n), kTangentPlaneFailed);
    EXPECT_EQ(tpd, 0.0);
    fluid->settings.flashIterationLimit = 100;
    // A NaN K-value makes its attempt trivial and leaves K as it was.
    std::vector<double> K{nan, 0.01};
    double iterations = 0.0;
    EXPECT_EQ(fluid->stabilityTrial(100.0, feed.data(), K.data(), 0, iterations), kGammaTrialTrivial);
    EXPECT_TRUE(std::isnan(K[0]));
    EXPECT_EQ(K[1], 0.01);
}

// A stream that the cell slots labelled 3 (vapour-like) or 4 (liquid-like)
// is tested like a state-0 or state-1 stream: a two-phase stream splits, a
// liquid stays single-phase with the liquid's properties.
TEST(GammaWellFlash, StreamsLabelledByTheCellSlotsAreTested)
{
    const ReferenceSplit ref = referenceSplits("two_phase.txt", 1, 2)[0];  // C1 / NC10, 100 bar, 350 K
    const Mixture& m = ref.mixture;
    auto fluid = gammaFluid(m.names, 2);
    for (int entry : {kGammaVapourLike, kGammaLiquidLike}) {
        std::vector<ADscalar> row = stateRow(m.p, m.t, m.z);
        int state = entry;
        fluid->wellFlash(row.data(), 0, state);
        EXPECT_EQ(state, kGammaBothPhases) << entry;
        EXPECT_NEAR(row[L::NU].value, ref.values[0], 1e-4);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(row[L::XCP + k].value, ref.values[1 + k], 1e-4);
        EXPECT_NEAR(row[L::SAT].value + row[L::SAT + 1].value, 1.0, 1e-12);
        EXPECT_GT(row[L::DENSITY + 1].value, row[L::DENSITY].value);
    }
    // 300 bar: a liquid (both sides trivial in the reference).
    std::vector<ADscalar> row = stateRow(300.0, 350.0, m.z);
    int state = kGammaLiquidLike;
    fluid->wellFlash(row.data(), 1, state);
    EXPECT_EQ(state, kGammaOnlyPhase1);
    EXPECT_EQ(row[L::NU + 1].value, 1.0);
    EXPECT_EQ(row[L::SAT + 1].value, 1.0);
    EXPECT_EQ(row[L::SAT].value, 0.0);
    EXPECT_EQ(row[L::DENSITY].value, 1.0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(row[L::XCP + 2 + i].value, m.z[i]);
    EXPECT_GT(row[L::DENSITY + 1].value, 3.0);  // kmol/m3, a liquid
}

// A stream entering in state 2 is flashed at once, from Wilson's values
// when its row was never set.
TEST(GammaWellFlash, StateTwoIsFlashedWithoutATest)
{
    const Mixture m{{"C1", "C3", "NC10"}, {0.5, 0.2, 0.3}, 80.0, 360.0};
    auto fluid = gammaFluid(m.names);
    std::vector<ADscalar> row = stateRow(m.p, m.t, m.z);
    int state = kGammaBothPhases;
    fluid->wellFlash(row.data(), 0, state);
    EXPECT_EQ(state, kGammaBothPhases);
    // The stored K-values are those of the flash (Wilson's were set first).
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(fluid->storedKValues(0)[i], row[L::XCP + i].value / row[L::XCP + 3 + i].value, 1e-10);
    EXPECT_EQ(fluid->lastFlashPressure[0], -50.0);
}

// Derivatives of a two-phase stream (XCP, NU, DENSITY, SAT by P, T, z_0,
// z_1) against central differences of well flashes re-converged to 1e-12.
TEST(GammaWellFlash, DerivativesMatchCentralDifferencesOfReconvergedWellFlashes)
{
    const Mixture m{{"C1", "C3", "NC10"}, {0.5, 0.2, 0.3}, 80.0, 360.0};
    auto fluid = gammaFluid(m.names);
    fluid->settings.newtonTolerance = 1e-12;
    const auto flashed = [&](double p, double t, double z0, double z1) {
        std::vector<ADscalar> row = stateRow(p, t, {z0, z1, 1.0 - z0 - z1});
        row[L::PRES].makeIndependent(0);
        row[L::TEMP].makeIndependent(1);
        row[L::ZC].makeIndependent(2);
        row[L::ZC + 1].makeIndependent(3);
        row[L::ZC + 2] = 1.0 - row[L::ZC] - row[L::ZC + 1];
        int state = kGammaBothPhases;
        fluid->wellFlash(row.data(), 0, state);
        EXPECT_EQ(state, kGammaBothPhases);
        return row;
    };
    const std::vector<ADscalar> row = flashed(m.p, m.t, m.z[0], m.z[1]);
    std::vector<int> columns;
    for (int k = 0; k < 6; ++k) columns.push_back(L::XCP + k);
    for (int p = 0; p < 2; ++p) {
        columns.push_back(L::NU + p);
        columns.push_back(L::DENSITY + p);
        columns.push_back(L::SAT + p);
    }
    const double steps[4] = {1e-3, 1e-3, 1e-5, 1e-5};
    for (int v = 0; v < 4; ++v) {
        const auto at = [&](double s) {
            return flashed(m.p + (v == 0 ? s : 0), m.t + (v == 1 ? s : 0), m.z[0] + (v == 2 ? s : 0),
                           m.z[1] + (v == 3 ? s : 0));
        };
        const std::vector<ADscalar> up = at(steps[v]), down = at(-steps[v]);
        for (int col : columns) {
            const double fd = (up[col].value - down[col].value) / (2.0 * steps[v]);
            EXPECT_NEAR(row[col].derivative(static_cast<std::uint64_t>(v)), fd, 1e-5 * std::fabs(fd) + 1e-7)
                << "column " << col << " by variable " << v;
        }
    }
}

// A producer's stream at standard conditions that entered as gas (state 0)
// and carries hexane and n-decane splits: its liquid-like trial finds the
// liquid (on the vapour root it fell onto the feed, and the stream, with
// the well's surface oil, stayed all gas).
TEST(GammaWellFlash, AGasStreamAtStandardConditionsFindsItsLiquid)
{
    const Mixture m{{"C1", "C3", "C6", "NC10", "CO2", "N2"}, {0.7074, 0.081, 0.0721, 0.0108, 0.0565, 0.0722}, 1.0,
                    288.0};
    auto fluid = gammaFluid(m.names, 2);
    std::vector<ADscalar> row = stateRow(m.p, m.t, m.z);
    int state = kGammaOnlyPhase0;
    fluid->wellFlash(row.data(), 1, state);
    EXPECT_EQ(state, kGammaBothPhases);
    EXPECT_GT(row[L::NU + 1].value, 0.01);
    EXPECT_LT(row[L::NU + 1].value, 0.1);
}
