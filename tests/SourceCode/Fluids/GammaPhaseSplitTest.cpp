// Gamma two-phase split: the tie-line through a midpoint.  The midpoint of
// a tie-line of the independent textbook flash gives back that tie-line;
// other midpoints give splits with equal fugacities, closed sums, the
// midpoint on the fluid's nc - 2 gamma components and K = y / x, which the
// flash core confirms by splitting the midpoint in two equal halves.  The
// gamma components and the closing pair (the most and the least volatile
// component) do not depend on the order of the deck's components, nor does
// the split.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GammaTestSupport.h"
#include "OutputCapture.h"
#include "Fluids/MultiPhaseFlash.h"

using namespace fluid_test;

namespace {

struct Split {
    int result = 0, newton = 0;
    std::vector<double> K, x, y;
};

Split split(GammaFluid& fluid, double p, double t, const std::vector<double>& g)
{
    Split s;
    s.K = wilsonByFormula(fluid, p, t);
    s.x.assign(g.size(), -1.0);
    s.y.assign(g.size(), -1.0);
    s.result = fluid.phaseSplit(p, t, g, s.K, s.x, s.y, s.newton);
    return s;
}

// The properties every converged split has.
void expectTieLine(GammaFluid& fluid, double p, double t, const std::vector<double>& g, const Split& s)
{
    const int nc = fluid.nc;
    double sx = 0.0, sy = 0.0;
    for (int i = 0; i < nc; ++i) {
        sx += s.x[i];
        sy += s.y[i];
        EXPECT_DOUBLE_EQ(s.K[i], s.y[i] / s.x[i]);
    }
    for (int k = 0; k < nc - 2; ++k) {
        const int i = fluid.gammaComponents[static_cast<std::size_t>(k)];
        EXPECT_NEAR(0.5 * (s.x[i] + s.y[i]), g[i], 1e-12) << i;
    }
    EXPECT_NEAR(sx, 1.0, 1e-12);
    EXPECT_NEAR(sy, 1.0, 1e-12);
    EXPECT_LE(fugacityMismatch(fluid, p, t, s.y, s.x), fluid.settings.newtonTolerance);
}

} // namespace

// Four- and six-component tie-lines of the reference: their midpoints give
// them back within 1e-6 (the Newton tolerance).
TEST(GammaPhaseSplit, MidpointOfAReferenceTieLineGivesItBack)
{
    int tested = 0;
    for (const ReferenceSplit& c : referenceSplits("two_phase.txt", 1, 2)) {
        const Mixture& m = c.mixture;
        const int nc = static_cast<int>(m.z.size());
        if (nc != 4 && nc != 6) continue;
        SCOPED_TRACE(::testing::Message() << nc << " components at " << m.p << " bar, " << m.t << " K");
        auto fluid = gammaFluid(m.names);
        std::vector<double> g(static_cast<std::size_t>(nc));
        for (int i = 0; i < nc; ++i) g[i] = 0.5 * (c.values[1 + i] + c.values[1 + nc + i]);
        const Split s = split(*fluid, m.p, m.t, g);
        ASSERT_EQ(s.result, kGammaSplitDone);
        EXPECT_GT(s.newton, 0);
        expectTieLine(*fluid, m.p, m.t, g, s);
        for (int i = 0; i < nc; ++i) {
            EXPECT_NEAR(s.y[i], c.values[1 + i], 1e-6) << i;
            EXPECT_NEAR(s.x[i], c.values[1 + nc + i], 1e-6) << i;
        }
        ++tested;
    }
    EXPECT_EQ(tested, 5);
}

// Midpoints between a reference midpoint and the feed: a tie-line each, and
// the flash core splits the midpoint (x + y) / 2 into the same x and y with
// equal fractions.
TEST(GammaPhaseSplit, OtherMidpointsGiveTieLinesTheFlashConfirms)
{
    const Mixture mixtures[] = {
        {{"CO2", "C1", "C3", "NC10"}, {0.1, 0.45, 0.15, 0.3}, 70.0, 350.0},
        {{"N2", "C1", "CO2", "C3", "C6", "NC10"}, {0.05, 0.45, 0.05, 0.1, 0.15, 0.2}, 60.0, 350.0},
    };
    for (const Mixture& m : mixtures) {
        const int nc = static_cast<int>(m.z.size());
        auto fluid = gammaFluid(m.names);
        for (double w : {0.0, 0.05, 0.1}) {
            SCOPED_TRACE(::testing::Message() << nc << " components, weight " << w);
            // g: the feed moved toward methane by w of its way.
            std::vector<double> g = m.z;
            for (int i = 0; i < nc; ++i) g[i] = (1.0 - 0.3 * w) * m.z[i] + (m.names[i] == "C1" ? 0.3 * w : 0.0);
            const Split s = split(*fluid, m.p, m.t, g);
            ASSERT_EQ(s.result, kGammaSplitDone);
            expectTieLine(*fluid, m.p, m.t, g, s);
            for (int i = 0; i < nc; ++i) ASSERT_TRUE(s.x[i] > 0.0 && s.y[i] > 0.0) << i;
            std::vector<double> mid(static_cast<std::size_t>(nc)), K = s.K, x(2 * nc), nu(2);
            for (int i = 0; i < nc; ++i) mid[i] = 0.5 * (s.x[i] + s.y[i]);
            const int order[2] = {1, 0};
            int ssi = 0, newton = 0;
            ASSERT_EQ(fluid->multiPhaseFlash.flash(2, m.p, m.t, mid.data(), order, K.data(), x.data(), nu.data(), ssi,
                                                   newton, true, 1e-4, 1e-10, true, 100),
                      kFlashConverged);
            EXPECT_NEAR(nu[0], 0.5, 1e-5);
            for (int i = 0; i < nc; ++i) {
                EXPECT_NEAR(x[i], s.y[i], 1e-5);
                EXPECT_NEAR(x[nc + i], s.x[i], 1e-5);
            }
        }
    }
}

// A midpoint inside the single-phase region has no tie-line: the split
// fails, writes nothing to x and y, and says why in the log.
TEST(GammaPhaseSplit, SinglePhaseMidpointFails)
{
    auto fluid = gammaFluid({"CO2", "C1", "C3", "NC10"});
    const std::vector<double> g{0.1, 0.45, 0.15, 0.3};
    Split s;
    const std::string out = trux_test::captureStdout(kBriefLevel, [&] { s = split(*fluid, 600.0, 350.0, g); });
    EXPECT_EQ(s.result, kGammaSplitFailed);
    EXPECT_NE(out.find("Wrong phase behavior calculations in"), std::string::npos) << out;
    EXPECT_EQ(s.x, std::vector<double>(4, -1.0));
    EXPECT_EQ(s.y, std::vector<double>(4, -1.0));
}

// The closing pair is the most and the least volatile component, the gamma
// components the others from the most volatile down, whatever the deck's
// order; the same midpoint then gives the same tie-line in every order.
// (Closed by the deck's last two, carbon dioxide and nitrogen of nearly
// equal volatility in the first order, the closure's denominator K_a - K_b
// left most midpoints without a split.)
TEST(GammaPhaseSplit, TheGammaComponentsDoNotDependOnTheDecksOrder)
{
    const std::vector<std::string> names = {"C1", "C3", "C6", "NC10", "CO2", "N2"};
    const std::vector<double> midpoint = {0.5, 0.1, 0.1, 0.2, 0.05, 0.05};
    const std::vector<std::string> byVolatility = {"C1", "CO2", "C3", "C6", "N2", "NC10"};
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4, 5}, {5, 0, 1, 2, 3, 4}, {3, 2, 1, 0, 4, 5},
                                                  {4, 5, 3, 0, 2, 1}};
    std::vector<double> reference;
    for (const std::vector<int>& order : orders) {
        std::vector<std::string> deck;
        std::vector<double> g;
        for (int c : order) {
            deck.push_back(names[static_cast<std::size_t>(c)]);
            g.push_back(midpoint[static_cast<std::size_t>(c)]);
        }
        SCOPED_TRACE(::testing::Message() << deck[0] << " " << deck[1] << " " << deck[2] << " ...");
        auto fluid = gammaFluid(deck);
        std::vector<std::string> roles;
        for (int c : fluid->gammaComponents) roles.push_back(deck[static_cast<std::size_t>(c)]);
        EXPECT_EQ(roles, byVolatility);
        const Split s = split(*fluid, 100.0, 360.0, g);
        ASSERT_EQ(s.result, kGammaSplitDone);
        expectTieLine(*fluid, 100.0, 360.0, g, s);
        // The tie-line in the first order's component order.
        std::vector<double> line(12);
        for (std::size_t k = 0; k < order.size(); ++k) {
            line[static_cast<std::size_t>(order[k])] = s.y[k];
            line[6 + static_cast<std::size_t>(order[k])] = s.x[k];
        }
        if (reference.empty()) reference = line;
        for (std::size_t j = 0; j < line.size(); ++j) EXPECT_NEAR(line[j], reference[j], 1e-9) << j;
    }
}
