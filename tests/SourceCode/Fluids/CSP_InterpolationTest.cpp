// The gamma-space interpolation over an analytic gamma engine whose
// tie-lines are known in closed form (four components, two gamma axes):
//   midpoint m = (g0, g1, 0.6 r, 0.4 r), r = 1 - g0 - g1,
//   phase 0 m_i (1 + a (c_i - cbar)), phase 1 m_i (1 - a (c_i - cbar)),
//   c = (1, 0.5, -0.5, -1), cbar = sum m_i c_i,
//   a = 0.4 (1 - P / Pc) below Pc = 120 + 60 g0 + 40 g1 + 0.5 (T - 350).
// Checked:
//   - at a simplex corner the compositions are the corner's tie-line;
//   - z made from (gamma, nu) is inverted back by the Newton solve;
//   - AD derivatives in P, T, gamma (and nu through z) against central
//     differences;
//   - the corner sums (scaled, beyond the face of sum 1 as well), a point
//     of a leaf the face crosses, shared corners, the critical
//     pressure (interpolated between two temperature nodes) and the 15/18
//     band of values-only mode;
//   - a blend of corner tie-lines beyond the compositions (negative in
//     both phases) sends the cell to single-phase treatment;
//   - a failed call empties the cell's caches together;
//   - many threads on one object give the answers of one thread, and every
//     point keeps the table of its own coordinates.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "CSAT/CSAT_Interpolation.h"
#include "CSAT/TieLineFlash.h"
#include "FiniteDifference.h"
#include "Fluids/CSP_Interpolation.h"
#include "Input/FluidData.h"
#include "OutputCapture.h"

using ovrix::ADscalar;

namespace {

constexpr int kNc = 4;
constexpr int kLine = 2 * kNc;
const CSP_Interpolation::SimplexList kSimplices = {{0, 1, 3}, {0, 2, 3}};

// Critical pressure of the tie-line through g at T.
double analyticCritical(const double* g, double T) { return 120.0 + 60.0 * g[0] + 40.0 * g[1] + 0.5 * (T - 350.0); }

// The analytic tie-line of g at (P, T) into x (phase-major).
void analyticTieLine(const double* g, double P, double T, double* x)
{
    const double r = 1.0 - g[0] - g[1];
    const double m[kNc] = {g[0], g[1], 0.6 * r, 0.4 * r};
    const double c[kNc] = {1.0, 0.5, -0.5, -1.0};
    double cbar = 0.0;
    for (int i = 0; i < kNc; ++i) cbar += m[i] * c[i];
    const double Pc = analyticCritical(g, T);
    const double a = P < Pc ? 0.4 * (1.0 - P / Pc) : 0.0;
    for (int i = 0; i < kNc; ++i) {
        x[i] = m[i] * (1.0 + a * (c[i] - cbar));
        x[kNc + i] = m[i] * (1.0 - a * (c[i] - cbar));
    }
}

class AnalyticGammaSplit : public TieLineFlash {
public:
    // Corners with g0 above this cannot be split.
    double failAbove = 2.0;
    // Corners on the face of gamma sum 1 get tie-lines beyond the
    // compositions: component 2 raised and component 3 lowered by this in
    // both phases (midpoint sums kept).
    double shiftOnTheFace = 0.0;
    void wilsonKValues(double, double, double* K) override
    {
        for (int i = 0; i < kNc; ++i) K[i] = 1.5;
    }
    int split(double P, double T, const double* z, double* K, double* x, double* nu, double) override
    {
        if (z[0] > failAbove) return -1;
        analyticTieLine(z, P, T, x);
        if (z[0] + z[1] > 0.999)
            for (int p = 0; p < 2; ++p) {
                x[p * kNc + 2] += shiftOnTheFace;
                x[p * kNc + 3] -= shiftOnTheFace;
            }
        for (int i = 0; i < kNc; ++i) K[i] = x[i] / x[kNc + i];
        nu[0] = nu[1] = 0.5;
        return 0;
    }
    bool isLiquidLike(double, double, const std::vector<double>&) override { return false; }
};

CsatSettings settings(int temperatureNodes)
{
    CsatSettings s;
    s.phaseCount = 2;
    s.componentCount = kNc;
    s.pressureNodes = 29;
    s.pressureMin = 20.0;
    s.pressureMax = 300.0;
    s.temperatureNodes = temperatureNodes;
    s.temperatureMin = 350.0;
    s.temperatureMax = 370.0;
    s.csatItem7 = 1e-3;
    s.twoPhaseItem8 = 1e-3;
    s.twoPhaseItem9 = 1.0;
    s.twoPhaseItem10 = 10.0;
    s.twoPhaseItem11 = 6;
    s.twoPhaseItem13 = 0.1;
    return s;
}

struct Space {
    AnalyticGammaSplit engine;
    std::unique_ptr<CSP_Interpolation> csp;
    explicit Space(int temperatureNodes = 1, int cells = 4)
    {
        auto tab = std::make_shared<CSAT_Interpolation>(settings(temperatureNodes), nullptr);
        csp = std::make_unique<CSP_Interpolation>(kNc, 2, 1e-15, tab, cells, kSimplices);
    }
    // Compositions at (P, T, g) in full mode, P unknown 0, T 1, g 2 and 3.
    std::vector<ADscalar> compositions(int cell, double P, double T, const std::vector<double>& g, bool* ok = nullptr)
    {
        ADscalar p(P), t(T);
        p.makeIndependent(0);
        t.makeIndependent(1);
        std::vector<ADscalar> gamma(g.begin(), g.end()), nu(2), out(kLine);
        gamma[0].makeIndependent(2);
        gamma[1].makeIndependent(3);
        bool near = false;
        const bool done = csp->interpolateGamma(p, t, nu.data(), gamma.data(), cell, engine, false, out.data(), near);
        if (ok) *ok = done;
        else EXPECT_TRUE(done);
        return out;
    }
    double value(int cell, double P, double T, const std::vector<double>& g, int k)
    {
        return compositions(cell, P, T, g)[static_cast<std::size_t>(k)].value;
    }
};

TEST(CSP_Interpolation, AtASimplexCornerTheCompositionsAreTheCornersTieLine)
{
    Space space(2);
    const double P = 90.0;  // a pressure node: s_P = 0
    const double T = 350.0; // temperature node 0
    space.compositions(0, P, T, {0.31, 0.22});
    const CSP_Interpolation::CallState& last = space.csp->callState();
    ASSERT_FALSE(last.reused);
    for (int l = 0; l < 3; ++l) {
        const std::vector<double> corner = space.csp->pointStore.points()[static_cast<std::size_t>(last.simplexPoints[l])];
        const std::vector<ADscalar> x = space.compositions(1, P, T, corner);
        double expected[kLine];
        analyticTieLine(corner.data(), P, T, expected);
        for (int k = 0; k < kLine; ++k) EXPECT_NEAR(x[k].value, expected[k], 1e-14) << "corner " << l << ", " << k;
    }
    // Four corners of one leaf serve both simplices: no corner twice.
    EXPECT_EQ(space.csp->pointCount(), 4);
    EXPECT_EQ(space.csp->tieLineTabulation->tableSets[0].tables.size(), 4u);
}

TEST(CSP_Interpolation, InvertsTheOverallCompositionOfAGammaPoint)
{
    Space space(2);
    struct Case {
        double P, T, g0, g1, nu;
    };
    for (const Case& c : {Case{80.0, 355.0, 0.31, 0.22, 0.4}, Case{45.3, 362.0, 0.12, 0.55, 0.75},
                          Case{101.0, 350.0, 0.5, 0.1, 0.2}}) {
        const std::vector<ADscalar> x = space.compositions(0, c.P, c.T, {c.g0, c.g1});
        std::vector<ADscalar> z(kNc);
        for (int i = 0; i < kNc; ++i) z[i] = c.nu * x[i].value + (1.0 - c.nu) * x[kNc + i].value;
        std::vector<ADscalar> gamma = {ADscalar(0.3), ADscalar(0.3)};
        std::vector<ADscalar> nu = {ADscalar(0.5), ADscalar(0.5)};
        bool near = true;
        ASSERT_TRUE(space.csp->interpolate(ADscalar(c.P), ADscalar(c.T), z.data(), nu.data(), gamma.data(), 1,
                                           space.engine, near));
        EXPECT_NEAR(gamma[0].value, c.g0, 1e-6);
        EXPECT_NEAR(gamma[1].value, c.g1, 1e-6);
        EXPECT_NEAR(nu[0].value, c.nu, 1e-6);
        EXPECT_DOUBLE_EQ(nu[1].value, 1.0 - nu[0].value);
        EXPECT_FALSE(near);
        // The cell's points are those of the simplex the locator keeps.
        const std::span<const int> cached = space.csp->cachedPoints(1);
        EXPECT_TRUE(std::equal(cached.begin(), cached.end(), space.csp->callState().simplexPoints.begin()));
    }
}

// An overall composition on the face gamma_0 = 0 (a cell free of component
// 0), from starting points whose gamma_0 lies within twice the box margin
// of the face: the Newton steps push gamma_0 onto the face while gamma_1
// and nu still have far to go.  The bound of the half step once came out
// negative there and turned the whole step round, enlarged (nine times in
// a CO2 injection run), and the other coordinates left the gamma box: the
// run ended with "Out of bounds problem".
TEST(CSP_Interpolation, InvertsACompositionOnTheFaceFromAStartWithinTheMargin)
{
    Space space(2);
    const double P = 80.0;
    const double T = 355.0;
    const double g1 = 0.3;
    const double nuTarget = 0.4;
    const std::vector<ADscalar> x = space.compositions(0, P, T, {1e-16, g1});
    std::vector<ADscalar> z(kNc);
    for (int i = 0; i < kNc; ++i) z[i] = nuTarget * x[i].value + (1.0 - nuTarget) * x[kNc + i].value;
    struct Start {
        double g0, g1, nu;
    };
    for (const Start& start : {Start{1.5e-15, 0.35, 0.5}, Start{1.05e-15, 0.2, 0.7}, Start{1.9e-15, 0.45, 0.3}}) {
        SCOPED_TRACE(start.g0);
        std::vector<ADscalar> gamma = {ADscalar(start.g0), ADscalar(start.g1)};
        std::vector<ADscalar> nu = {ADscalar(start.nu), ADscalar(1.0 - start.nu)};
        bool near = true;
        ASSERT_TRUE(space.csp->interpolate(ADscalar(P), ADscalar(T), z.data(), nu.data(), gamma.data(), 1,
                                           space.engine, near));
        EXPECT_GE(gamma[0].value, 1e-15);
        EXPECT_LT(gamma[0].value, 1e-14);
        // The solve stops at residuals of 1e-6 in z; nu follows from them
        // through the phases' difference in composition (a few tenths).
        EXPECT_NEAR(gamma[1].value, g1, 1e-5);
        EXPECT_NEAR(nu[0].value, nuTarget, 1e-5);
    }
}

TEST(CSP_Interpolation, DerivativesMatchFiniteDifferences)
{
    for (int nodes : {1, 2}) {
        Space space(nodes);
        const double P = 73.0, T = nodes == 2 ? 357.0 : 350.0, nu = 0.35;
        const std::vector<double> g = {0.27, 0.18};
        const std::vector<ADscalar> x = space.compositions(0, P, T, g);
        const double h = 1e-6;
        for (int k = 0; k < kLine; ++k) {
            EXPECT_TRUE(trux_test::derivativeMatches(
                x[k].derivative(0), [&](double p) { return space.value(0, p, T, g, k); }, P, h, 1e-6));
            if (nodes == 2) {
                EXPECT_TRUE(trux_test::derivativeMatches(
                    x[k].derivative(1), [&](double t) { return space.value(0, P, t, g, k); }, T, h, 1e-6));
            }
            for (int j = 0; j < 2; ++j)
                EXPECT_TRUE(trux_test::derivativeMatches(
                    x[k].derivative(2 + j),
                    [&](double v) {
                        std::vector<double> moved = g;
                        moved[j] = v;
                        return space.value(0, P, T, moved, k);
                    },
                    g[j], h, 1e-6))
                    << "composition " << k << ", gamma " << j;
        }
        // The overall composition z = nu y + (1 - nu) x with nu unknown 4.
        ADscalar v(nu);
        v.makeIndependent(4);
        for (int i = 0; i < kNc; ++i) {
            ADscalar z;
            z = v * x[i] + (1.0 - v) * x[kNc + i];
            EXPECT_TRUE(trux_test::derivativeMatches(
                z.derivative(4), [&](double n) { return n * x[i].value + (1.0 - n) * x[kNc + i].value; }, nu, h,
                1e-8));
            EXPECT_TRUE(trux_test::derivativeMatches(
                z.derivative(2),
                [&](double a) {
                    return nu * space.value(0, P, T, {a, g[1]}, i) + (1.0 - nu) * space.value(0, P, T, {a, g[1]}, kNc + i);
                },
                g[0], h, 1e-6));
        }
    }
}

TEST(CSP_Interpolation, CornersBeyondTheFaceOfSumOneAreScaledOntoIt)
{
    Space space;
    CSP_Interpolation& csp = *space.csp;
    CSP_Interpolation::CallState& state = csp.callState();
    state.simplexVertices = {0, 1, 3};
    const auto leafWith = [](const std::vector<std::vector<double>>& corners, int keyBase) {
        OctreeLeafCell leaf(2);
        leaf.corners = corners;
        for (int i = 0; i < 4; ++i) leaf.cornerGrid[i] = {keyBase + i, keyBase};
        return leaf;
    };
    // Sums 0.2, 0.9999999999 (kept), 1.0005 (scaled).
    const OctreeLeafCell good = leafWith({{0.1, 0.1}, {0.4, 0.5999999999}, {0.0, 0.0}, {0.5, 0.5005}}, 0);
    ASSERT_TRUE(csp.addSimplexPoints(good, state, space.engine));
    ASSERT_EQ(csp.pointCount(), 3);
    EXPECT_EQ(csp.pointStore.points()[1], (std::vector<double>{0.4, 0.5999999999}));
    const std::vector<double>& scaled = csp.pointStore.points()[2];
    EXPECT_NEAR(scaled[0] + scaled[1], 0.9999999999, 1e-15);
    EXPECT_NEAR(scaled[0] / scaled[1], 0.5 / 0.5005, 1e-14);
    // The leaf cell itself stays as built.
    EXPECT_EQ(good.corners[3], (std::vector<double>{0.5, 0.5005}));
    // A second simplex of the same corners creates nothing.
    ASSERT_TRUE(csp.addSimplexPoints(good, state, space.engine));
    EXPECT_EQ(csp.pointCount(), 3);
    EXPECT_EQ(state.simplexPoints, (std::vector<int>{0, 1, 2}));
    // The largest corner of a leaf that the face crosses (sums 1.0011 and
    // 1.25, beyond the face by up to the leaf's diagonal) is tabulated at
    // its image on the face, in its own proportions.
    for (const std::vector<double>& corner : {std::vector<double>{0.5, 0.5011}, std::vector<double>{0.5, 0.75}}) {
        SCOPED_TRACE(corner[1]);
        const int key = 10 * csp.pointCount();
        const OctreeLeafCell crossed = leafWith({{0.2, 0.1}, {0.3, 0.1}, {0.0, 0.0}, corner}, key);
        ASSERT_TRUE(csp.addSimplexPoints(crossed, state, space.engine));
        const std::vector<double>& image = csp.pointStore.points()[static_cast<std::size_t>(state.simplexPoints[2])];
        EXPECT_NEAR(image[0] + image[1], 0.9999999999, 1e-15);
        EXPECT_NEAR(image[0] / image[1], corner[0] / corner[1], 1e-14);
        EXPECT_EQ(csp.tieLineTabulation->tableSets[0].tables.size(), static_cast<std::size_t>(csp.pointCount()));
    }
    // A corner whose tabulation fails fails the call after the corners
    // before it.
    space.engine.failAbove = 0.45;
    const int before = csp.pointCount();
    const OctreeLeafCell bad = leafWith({{0.2, 0.3}, {0.25, 0.3}, {0.0, 0.0}, {0.5, 0.4}}, 1000);
    EXPECT_FALSE(csp.addSimplexPoints(bad, state, space.engine));
    EXPECT_EQ(csp.pointCount(), before + 2);
    EXPECT_EQ(csp.tieLineTabulation->tableSets[0].tables.size(), static_cast<std::size_t>(before + 2));
}

// A gamma point of a leaf that the face of sum 1 crosses, inside the face:
// with the Kuhn simplices every simplex of the leaf holds the leaf's largest
// corner, beyond the face, and the point's compositions are still found
// (the interpolation of the corner tie-lines, one from the face), in both
// modes.  Refusing that corner left such a point, a cell almost free of the
// two closing components, without a status.
TEST(CSP_Interpolation, APointOfALeafCrossedByTheFaceIsServed)
{
    Space space;
    const double P = 60.0, T = 350.0;
    for (const std::vector<double>& g : {std::vector<double>{0.55, 0.43}, std::vector<double>{0.3, 0.69}}) {
        SCOPED_TRACE(g[0]);
        bool ok = false;
        const std::vector<ADscalar> x = space.compositions(0, P, T, g, &ok);
        ASSERT_TRUE(ok);
        // The leaf's largest corner is beyond the face.
        const CSP_Interpolation::CallState& state = space.csp->callState();
        double largest = 0.0;
        for (int l = 0; l < 3; ++l) {
            const std::vector<double>& c = space.csp->pointStore.points()[static_cast<std::size_t>(state.simplexPoints[l])];
            largest = std::max(largest, c[0] + c[1]);
        }
        EXPECT_NEAR(largest, 0.9999999999, 1e-12);
        // Mole fractions of both phases, near the analytic tie-line (the
        // interpolation error of a leaf's size).
        double expected[kLine];
        analyticTieLine(g.data(), P, T, expected);
        for (int p = 0; p < 2; ++p) {
            double sum = 0.0;
            for (int i = 0; i < kNc; ++i) {
                EXPECT_GE(x[p * kNc + i].value, 0.0);
                EXPECT_NEAR(x[p * kNc + i].value, expected[p * kNc + i], 0.05);
                sum += x[p * kNc + i].value;
            }
            EXPECT_NEAR(sum, 1.0, 1e-12);
        }
        std::vector<ADscalar> gamma(g.begin(), g.end()), nu(2), out(kLine);
        bool near = false;
        EXPECT_TRUE(space.csp->interpolateGamma(ADscalar(P), ADscalar(T), nu.data(), gamma.data(), 1, space.engine,
                                                true, out.data(), near));
    }
}

TEST(CSP_Interpolation, CriticalPressureIsInterpolatedBetweenTemperatureNodes)
{
    for (int nodes : {1, 2}) {
        Space space(nodes);
        const double T = nodes == 2 ? 362.5 : 350.0;
        space.compositions(0, 60.0, T, {0.3, 0.2});
        const CSP_Interpolation::CallState& state = space.csp->callState();
        const double sT = nodes == 2 ? 0.625 : 0.0;
        const double H = space.csp->criticalPressure(state, sT);
        // The weighted critical pressures of the corner tables, blended
        // between the bracketing temperature nodes (the analytic critical
        // pressure is linear in T), and close to the analytic one: the
        // tabulation ends the two-phase region where the tie-line becomes
        // shorter than its trivial length, a little below Pc.
        double expected = 0.0;
        double analytic = 0.0;
        for (int l = 0; l < 3; ++l) {
            const TieLineTable& table = *state.simplexTables[l];
            const double m = nodes == 2 ? table.mcp[0] + sT * (table.mcp[1] - table.mcp[0]) : table.mcp[0];
            expected += state.simplexWeights[l].value * m;
            const std::vector<double>& corner = space.csp->pointStore.points()[state.simplexPoints[l]];
            analytic += state.simplexWeights[l].value * analyticCritical(corner.data(), T);
        }
        EXPECT_NEAR(H, expected, 1e-12) << nodes << " temperature nodes";
        EXPECT_NEAR(H, analytic, 0.5);
        EXPECT_GT(H, 100.0);
    }
}

// A cell is flagged once its pressure reaches the critical pressure
// estimate of its simplex and released 3 below it.
TEST(CSP_Interpolation, ValuesOnlyModeFlagsAtTheEstimateAndReleases3Below)
{
    Space space(2);
    const std::vector<double> g = {0.3, 0.2};
    const double T = 360.0;
    space.compositions(0, 60.0, T, g);
    const double H = space.csp->criticalPressure(space.csp->callState(), 0.5);
    std::vector<ADscalar> gamma(g.begin(), g.end()), nu(2), out(kLine);
    const auto check = [&](double P, bool near) {
        for (ADscalar& o : out) o = -1.0;
        const bool before = near;
        EXPECT_TRUE(space.csp->interpolateGamma(ADscalar(P), ADscalar(T), nu.data(), gamma.data(), 0, space.engine,
                                                true, out.data(), near));
        const bool written = out[0].value != -1.0;
        EXPECT_EQ(written, near && !before) << P;
        if (written) {
            for (const ADscalar& o : out) EXPECT_TRUE(o.isConstant());
        }
        return near;
    };
    EXPECT_FALSE(check(H - 0.5, false));
    EXPECT_TRUE(check(H + 0.5, false));   // enters: compositions written
    EXPECT_TRUE(check(H - 2.5, true));    // inside the band: stays
    EXPECT_FALSE(check(H - 3.5, true));   // released
    EXPECT_FALSE(check(H - 1.0, false));  // not yet back
    std::vector<ADscalar> x = space.compositions(0, H + 0.5, T, g);
    check(H + 0.5, false);
    for (int k = 0; k < kLine; ++k) EXPECT_NEAR(out[k].value, x[k].value, 1e-14);
}

TEST(CSP_Interpolation, ABlendOfTieLinesBeyondTheCompositionsIsSinglePhase)
{
    // Far below the critical band (P = 40, critical pressures above 150).
    // The simplex of g = (0.51, 0.45) has two corners on the face of sum 1;
    // with their tie-lines 0.05 beyond the compositions, component 3 of the
    // blend is negative in both phases: no mixture splits so, and both
    // entry points must report the cell for single-phase treatment.  Away
    // from the face, and with the face tie-lines inside, nothing is flagged.
    const double P = 40.0, T = 360.0;
    struct Case {
        double shift, g0, g1;
        bool flagged;
    };
    for (const Case& c : {Case{0.05, 0.51, 0.45, true}, Case{0.05, 0.3, 0.2, false}, Case{0.0, 0.51, 0.45, false}}) {
        SCOPED_TRACE(c.g0);
        Space space(1);
        space.engine.shiftOnTheFace = c.shift;
        const std::vector<ADscalar> x = space.compositions(0, P, T, {c.g0, c.g1});
        EXPECT_EQ(x[3].value < 0.0 && x[kNc + 3].value < 0.0, c.flagged);
        std::vector<ADscalar> gamma = {ADscalar(c.g0), ADscalar(c.g1)}, nu(2), out(kLine);
        for (ADscalar& o : out) o = -1.0;
        bool near = false;
        ASSERT_TRUE(space.csp->interpolateGamma(ADscalar(P), ADscalar(T), nu.data(), gamma.data(), 0, space.engine,
                                                true, out.data(), near));
        EXPECT_EQ(near, c.flagged);
        // Entering single-phase treatment hands over the compositions;
        // otherwise the output is untouched.
        for (int k = 0; k < kLine; ++k) EXPECT_NEAR(out[k].value, c.flagged ? x[k].value : -1.0, 1e-14) << k;
        // The inversion from the overall composition of nu = 0.5.
        std::vector<ADscalar> z(kNc);
        for (int i = 0; i < kNc; ++i) z[i] = 0.5 * (x[i].value + x[kNc + i].value);
        std::vector<ADscalar> g = {ADscalar(c.g0 - 0.01), ADscalar(c.g1 - 0.01)};
        std::vector<ADscalar> phaseFractions = {ADscalar(0.5), ADscalar(0.5)};
        bool single = !c.flagged;
        ASSERT_TRUE(space.csp->interpolate(ADscalar(P), ADscalar(T), z.data(), phaseFractions.data(), g.data(), 1,
                                           space.engine, single));
        EXPECT_NEAR(g[0].value, c.g0, 1e-5);
        EXPECT_EQ(single, c.flagged);
    }
}

TEST(CSP_Interpolation, AFailedCallEmptiesTheCellsCachesTogether)
{
    Space space;
    space.engine.failAbove = 0.55;
    // The cell settles in a simplex of good corners.
    space.compositions(0, 80.0, 350.0, {0.3, 0.2});
    const std::vector<ADscalar> reference = space.compositions(0, 80.0, 350.0, {0.3, 0.2});
    // Its inverse solve heads for a composition whose corners fail.
    std::vector<double> x(kLine);
    analyticTieLine(std::vector<double>{0.7, 0.1}.data(), 80.0, 350.0, x.data());
    std::vector<ADscalar> z(kNc);
    for (int i = 0; i < kNc; ++i) z[i] = 0.5 * (x[i] + x[kNc + i]);
    std::vector<ADscalar> gamma = {ADscalar(0.3), ADscalar(0.2)}, nu = {ADscalar(0.5), ADscalar(0.5)};
    bool near = true;
    EXPECT_FALSE(space.csp->interpolate(ADscalar(80.0), ADscalar(350.0), z.data(), nu.data(), gamma.data(), 0,
                                        space.engine, near));
    EXPECT_TRUE(near);
    EXPECT_EQ(gamma[0].value, 0.3);
    EXPECT_EQ(nu[0].value, 0.5);
    EXPECT_EQ(space.csp->locator.cellSimplex(0), -1);
    for (int p : space.csp->cachedPoints(0)) EXPECT_EQ(p, -1);
    for (int p : space.csp->cachedTrialPoints(0)) EXPECT_EQ(p, -1);
    // The next call searches again and finds the answer of before.
    const std::vector<ADscalar> again = space.compositions(0, 80.0, 350.0, {0.3, 0.2});
    EXPECT_FALSE(space.csp->callState().reused);
    for (int k = 0; k < kLine; ++k) EXPECT_EQ(again[k].value, reference[k].value);
    // interpolateGamma in a failing leaf reports it.
    bool ok = true;
    space.compositions(0, 80.0, 350.0, {0.7, 0.1}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(space.csp->locator.cellSimplex(0), -1);
}

TEST(CSP_Interpolation, ManyThreadsGiveTheAnswersOfOne)
{
    constexpr int kCells = 400;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.02, 0.6);
    std::vector<std::vector<double>> points(kCells);
    for (auto& p : points) p = {unit(random), unit(random) * 0.6};
    const auto run = [&](int threads) {
        Space space(2, kCells);
        std::vector<std::vector<double>> answers(kCells);
        for (int pass = 0; pass < 2; ++pass) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 4)
            for (int c = 0; c < kCells; ++c) {
                const std::vector<ADscalar> x = space.compositions(c, 40.0 + 0.2 * c, 355.0, points[c]);
                answers[c].resize(kLine);
                for (int k = 0; k < kLine; ++k) answers[c][k] = x[k].value;
            }
        }
        // Point k has the table of its own coordinates.
        const auto& tables = space.csp->tieLineTabulation->tableSets[0].tables;
        EXPECT_EQ(tables.size(), static_cast<std::size_t>(space.csp->pointCount()));
        for (std::size_t k = 0; k < tables.size(); ++k) {
            double expected[kLine];
            analyticTieLine(space.csp->pointStore.points()[k].data(), 20.0, 350.0, expected);
            const std::span<const double> stored = tables[k]->tieLine(0, 0);
            for (int j = 0; j < kLine; ++j) EXPECT_NEAR(stored[j], expected[j], 1e-15) << "point " << k;
        }
        return std::make_pair(answers, space.csp->pointCount());
    };
    const auto one = run(1);
    const auto many = run(4);
    EXPECT_EQ(one.second, many.second);
    for (int c = 0; c < kCells; ++c) EXPECT_EQ(one.first[c], many.first[c]) << "cell " << c;
}

TEST(CSP_InterpolationDeathTest, APressureOutsideTheTablesEndsTheRun)
{
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            Space space;
            space.compositions(0, 300.5, 350.0, {0.3, 0.2});
        },
        ::testing::ExitedWithCode(1), "Incorrect Pressure/Temperature for CSPInterpolation, P= 300.5");
}

TEST(CSP_Interpolation, TheDestructorCountsThePoints)
{
    Logger::instance().setScreenLevel(1);
    testing::internal::CaptureStdout();
    { Space space; }
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("Number of POINTS = 0\n"), std::string::npos) << text;
}

} // namespace
