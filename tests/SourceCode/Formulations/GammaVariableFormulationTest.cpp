// The gamma-variable formulation: its statuses and variable table, the
// update safeguards (gamma-sum correction, damping, the pressure clamp with
// its one warning), and the mode switching of a cell of a four-component
// gamma fluid (carbon dioxide, methane, propane, n-decane; Peng-Robinson) over
// the gamma-space interpolation: near the critical pressure of its
// tie-line a cell turns MOLAR (liquid-like at nu = 0.5), status 3 is
// sticky, frozen statuses stay, and a MOLAR cell whose composition lies on
// a tie-line well below it turns GAMMA again with the gamma and nu that
// give its composition back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../Fluids/GammaTestSupport.h"
#include "FormulationTestSupport.h"
#include "OutputCapture.h"
#include "Fluids/CSP_Interpolation.h"
#include "Fluids/GammaFluid.h"
#include "Fluids/TieLineFlashEngines.h"
#include "Formulations/FormulationFactory.h"
#include "Formulations/GammaVariableFormulation.h"
#include "Layout/PhaseIndices.h"

using namespace formulation_test;
using G = GammaVariableFormulation;

namespace {

const std::vector<std::string> kNames = {"CO2", "C1", "C3", "NC10"};

// The current input of a gamma run of `cells` cells with CSAT tables over
// [20, 300] bar (15 nodes) at 350 K and the Kuhn simplices of the square.
std::unique_ptr<GammaFluid> gammaInput(int cells)
{
    std::unique_ptr<GammaFluid> fluid = fluid_test::gammaFluid(kNames, cells);
    SimulatorData& data = SimulatorData::instance();
    setPhaseIndices(0, 1, -1);
    data.fluid.gasOilTable.loadRows(kSgof);
    data.fluid.waterOilTable.loadRows(kSwof);
    data.fluid.csatParameters = {15, 20.0, 300.0, 1, 350.0, 350.0, 1e-3, 1e-3, 1.0, 10.0, 6, 0, 0.1};
    data.fluid.isCSAT = true;
    data.fluid.fillCsatSettings();
    data.fluid.simplexTable = {{0, 1, 3}, {0, 2, 3}};
    setControls(FluidModelCode::GAMMA, kGammaVariableFormulation, false);
    return fluid;
}

std::vector<ADscalar> row() { return std::vector<ADscalar>(static_cast<std::size_t>(GlobalCounts::propertyCount)); }

TEST(GammaVariableFormulation, StatusesAndVariableTable)
{
    auto fluid = gammaInput(1);
    std::unique_ptr<NonlinearFormulation> f = createFormulation(kGammaVariableFormulation);
    ASSERT_NE(dynamic_cast<G*>(f.get()), nullptr);
    EXPECT_EQ(f->name, "GammaVariableFormulation");
    EXPECT_EQ(GlobalCounts::phaseStatusCount, 6);
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 4);
    EXPECT_EQ(f->statusPhases, (std::vector<std::vector<int>>{{0}, {1}, {0, 1}, {0}, {1}}));
    const int width = GlobalCounts::propertyCount;
    std::vector<int> table(6 * static_cast<std::size_t>(width), -1);
    f->buildVariableTable(table.data());
    for (int s = 0; s < 5; ++s) {
        const int* e = &table[static_cast<std::size_t>(s * width)];
        EXPECT_EQ(e[L::PRES], 0);
        if (s < 3) {
            EXPECT_EQ(e[L::NU], 1);
            EXPECT_EQ(e[L::GAMMA], 2);
            EXPECT_EQ(e[L::GAMMA + 1], 3);
            EXPECT_EQ(e[L::ZC], -1);
        } else {
            EXPECT_EQ(e[L::ZC], 1);
            EXPECT_EQ(e[L::ZC + 2], 3);
            EXPECT_EQ(e[L::NU], -1);
        }
    }
    for (int c = 0; c < width; ++c) EXPECT_EQ(table[static_cast<std::size_t>(5 * width + c)], -1);
}

TEST(GammaVariableFormulation, CorrectGammaSum)
{
    const double t = G::kGammaSumTarget;
    const struct {
        std::vector<double> before, after, expected;
    } cases[] = {
        {{0.3, 0.4}, {0.5, 0.7}, {0.3 + 0.2 * (t - 0.7) / 0.5, 0.4 + 0.3 * (t - 0.7) / 0.5}},
        {{0.3, 0.4}, {0.5, 0.4999999999}, {0.5, 0.4999999999}},  // sum 0.9999999999: kept
        {{0.2, 0.2}, {0.5, 0.5}, {0.2 + 0.3 * (t - 0.4) / 0.6, 0.2 + 0.3 * (t - 0.4) / 0.6}},
        // The old point sums 1 or more: the new one is scaled.
        {{0.5, 0.5}, {0.6, 0.5}, {0.6 * t / 1.1, 0.5 * t / 1.1}},
        {{0.6, 0.6}, {0.7, 0.5}, {0.7 * t / 1.2, 0.5 * t / 1.2}},
        {{0.7, 0.6}, {0.6, 0.5}, {0.6 * t / 1.1, 0.5 * t / 1.1}},
    };
    for (const auto& c : cases) {
        std::vector<ADscalar> before(c.before.begin(), c.before.end()), after(c.after.begin(), c.after.end());
        G::correctGammaSum(after.data(), before.data(), 2);
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(after[k].value, c.expected[k], 1e-15) << c.after[0];
        EXPECT_LT(after[0].value + after[1].value, 1.0);
        EXPECT_TRUE(std::isfinite(after[0].value));
    }
}

// nu is kept where every overall fraction z_i = nu y_i + (1 - nu) x_i of
// the tie-line stays positive.  An interpolated tie-line may hold a
// slightly negative fraction (here n-decane's in the vapour, or in the
// liquid), whose zero of z_i lies inside [0, 1]; it bounds nu from the side
// that keeps z_i positive (read as a pole of the smallest K-value it moved
// a nu of 0.5 to 0.2, where z_i is 0, and a nu of 0.1 stayed, z_i < 0).
TEST(GammaVariableFormulation, BoundPhaseFractionKeepsEveryOverallFractionPositive)
{
    auto fluid = gammaInput(1);
    const double m = 1e-8;
    const struct {
        std::vector<double> y, x;
        double nu, expected;
    } cases[] = {
        // Positive fractions: the poles of the largest and the smallest K.
        {{0.70, 0.20, 0.06, 0.04}, {0.20, 0.25, 0.15, 0.40}, 0.5, 0.5},
        {{0.70, 0.20, 0.06, 0.04}, {0.20, 0.25, 0.15, 0.40}, 1.2, 1.0 / 0.9 - m},
        {{0.70, 0.20, 0.06, 0.04}, {0.20, 0.25, 0.15, 0.40}, -0.5, -0.4 + m},
        // A negative liquid fraction: z_3 = -0.01 + 0.05 nu, positive above 0.2.
        {{0.70, 0.20, 0.06, 0.04}, {0.25, 0.30, 0.46, -0.01}, 0.5, 0.5},
        {{0.70, 0.20, 0.06, 0.04}, {0.25, 0.30, 0.46, -0.01}, 0.1, 0.2 + m},
        // A negative vapour fraction: z_3 = 0.3 - 0.31 nu, positive below 0.3 / 0.31.
        {{0.90, 0.08, 0.03, -0.01}, {0.30, 0.25, 0.15, 0.30}, 0.5, 0.5},
        {{0.90, 0.08, 0.03, -0.01}, {0.30, 0.25, 0.15, 0.30}, 0.99, 0.3 / 0.31 - m},
        // A K-value of 1: nothing is bounded.
        {{0.70, 0.20, 0.06, 0.04}, {0.20, 0.20, 0.20, 0.40}, 1.5, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x3 " << c.x[3] << " y3 " << c.y[3] << " nu " << c.nu);
        std::vector<ADscalar> xcp(8), nu(2);
        for (int i = 0; i < 4; ++i) {
            xcp[i] = c.y[static_cast<std::size_t>(i)];
            xcp[4 + i] = c.x[static_cast<std::size_t>(i)];
        }
        nu[0] = c.nu;
        nu[0].makeIndependent(0);
        nu[1] = 1.0 - nu[0];
        G::boundPhaseFraction(xcp.data(), nu.data());
        EXPECT_NEAR(nu[0].value, c.expected, 1e-14);
        EXPECT_DOUBLE_EQ(nu[1].value, 1.0 - nu[0].value);
        if (c.nu > 0.0 && c.nu < 1.0) {
            for (int i = 0; i < 4; ++i) {
                EXPECT_GT(c.y[static_cast<std::size_t>(i)] * nu[0].value + c.x[static_cast<std::size_t>(i)] * nu[1].value,
                          0.0)
                    << i;
            }
        }
    }
}

TEST(GammaVariableFormulation, ChopUpdateAndStatusFromPhaseFractions)
{
    auto fluid = gammaInput(1);
    G f(nullptr);
    std::vector<ADscalar> old = row(), next = row();
    const auto set = [&](std::vector<ADscalar>& r, double nu, double g0, double g1) {
        r[L::NU] = nu;
        r[L::NU + 1] = 1.0 - nu;
        r[L::GAMMA] = g0;
        r[L::GAMMA + 1] = g1;
    };
    // A gamma change of 0.5 damps both coordinates by 0.2.
    set(old, 0.4, 0.2, 0.3);
    set(next, 0.41, 0.7, 0.31);
    f.chopUpdate(next.data(), old.data(), kGammaModeBoth);
    EXPECT_DOUBLE_EQ(next[L::GAMMA].value, 0.3);
    EXPECT_DOUBLE_EQ(next[L::GAMMA + 1].value, 0.302);
    EXPECT_DOUBLE_EQ(next[L::NU].value, 0.41);
    // A change of exactly 1e-4 is kept; nu above 1 from inside is bounded,
    // then damped to a step of 0.2.
    set(old, 0.9, 0.2, 0.3);
    set(next, 1.5, 0.2 + 1e-4, 0.3);
    f.chopUpdate(next.data(), old.data(), kGammaModeBoth);
    EXPECT_EQ(next[L::GAMMA].value, 0.2 + 1e-4);
    EXPECT_DOUBLE_EQ(next[L::NU].value, 1.00000001);
    set(old, 0.5, 0.2, 0.3);
    set(next, -0.3, 0.2, 0.3);
    f.chopUpdate(next.data(), old.data(), kGammaModeBoth);
    EXPECT_DOUBLE_EQ(next[L::NU].value, 0.3);
    // From nu = 1 exactly a value outside [0, 1] goes to the nu damping.
    set(old, 1.0, 0.2, 0.3);
    set(next, 1.1, 0.2, 0.3);
    f.chopUpdate(next.data(), old.data(), kGammaModeBoth);
    EXPECT_DOUBLE_EQ(next[L::NU].value, 1.1);
    // MOLAR mode: z_0 .. z_(nc-2) damped to 0.1, the last left.
    for (int i = 0; i < 4; ++i) {
        old[L::ZC + i] = 0.25;
        next[L::ZC + i] = 0.25;
    }
    next[L::ZC] = 0.75;
    next[L::ZC + 3] = 0.9;
    f.chopUpdate(next.data(), old.data(), kMolarModeOil);
    EXPECT_DOUBLE_EQ(next[L::ZC].value, 0.35);
    EXPECT_DOUBLE_EQ(next[L::ZC + 3].value, 0.9);

    const struct {
        double nu;
        int status;
    } fractions[] = {{0.0, 1}, {1e-13, 1}, {1e-12, 2}, {0.5, 2}, {1.0 - 1e-13, 0}, {1.0, 0}};
    for (const auto& c : fractions) {
        set(next, c.nu, 0.2, 0.3);
        EXPECT_EQ(G::statusFromPhaseFractions(next.data()), c.status) << c.nu;
    }
}

// The clamp is the tabulated range of the CSAT record, here [40, 420] bar
// (a fixed [20, 300] bar brought a deck starting at 350 bar down to 300 and
// shut a CO2 injector whose cells the Newton update took to 389 bar).
TEST(GammaVariableFormulation, CheckVariablesClampsThePressureAndWarnsOnce)
{
    auto fluid = gammaInput(1);
    SimulatorData& data = SimulatorData::instance();
    data.fluid.csatParameters[1] = 40.0;
    data.fluid.csatParameters[2] = 420.0;
    data.fluid.fillCsatSettings();
    G f(nullptr);
    std::vector<ADscalar> r = row();
    for (int i = 0; i < 4; ++i) r[L::ZC + i] = 0.25;
    r[L::NU] = 0.5;
    CoutCapture capture;
    Logger::instance().setScreenLevel(0);
    const struct {
        double pressure;
        RowCheck verdict;
        double kept;
    } cases[] = {{0.0, RowCheck::Accepted, 40.0},  {1000.0, RowCheck::Accepted, 420.0},
                 {389.0, RowCheck::Accepted, 389.0}, {-1e-300, RowCheck::Rejected, -1e-300},
                 {std::numeric_limits<double>::quiet_NaN(), RowCheck::Rejected, 0.0},
                 {std::numeric_limits<double>::infinity(), RowCheck::Rejected, 0.0}};
    for (const auto& c : cases) {
        r[L::PRES] = c.pressure;
        EXPECT_EQ(f.checkVariables(r.data()), c.verdict) << c.pressure;
        if (c.verdict == RowCheck::Accepted || c.pressure == -1e-300) {
            EXPECT_EQ(r[L::PRES].value, c.kept);
        }
    }
    const std::string text = capture.text();
    const std::string warning =
        "Warning: the GAMMA formulation keeps cell pressures within the tabulated CSAT range [40, 420] bar";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;
    EXPECT_NE(text.find("a cell pressure of 0 bar was set to 40 bar"), std::string::npos) << text;
    // Gamma coordinates are clamped, z closed.
    r[L::PRES] = 100.0;
    r[L::GAMMA] = -0.1;
    r[L::GAMMA + 1] = 1.2;
    f.checkVariables(r.data());
    EXPECT_EQ(r[L::GAMMA].value, 1e-13);
    EXPECT_EQ(r[L::GAMMA + 1].value, G::kFractionUpperBound);
}

// ---------------------------------------------------------------------------
// Mode switching over the interpolation of the real fluid.

// The gamma point of the mode-switching cases: the fluid's gamma
// coordinates are carbon dioxide and propane (methane, the most volatile,
// and n-decane, the least, close the midpoint), so this is the tie-line whose
// midpoint holds 0.1 carbon dioxide and 0.3 propane.
constexpr double kG0 = 0.1;
constexpr double kG1 = 0.3;

class GammaModeSwitch : public testing::Test {
protected:
    void SetUp() override
    {
        fluid = gammaInput(4);
        formulation = std::make_unique<G>();
    }
    // A GAMMA row at P with gamma g and nu.
    std::vector<ADscalar> gammaRow(double P, double g0, double g1, double nu)
    {
        std::vector<ADscalar> r = row();
        r[L::PRES] = P;
        r[L::TEMP] = 350.0;
        r[L::GAMMA] = g0;
        r[L::GAMMA + 1] = g1;
        r[L::NU] = nu;
        r[L::NU + 1] = 1.0 - nu;
        return r;
    }
    // The critical pressure estimate of the simplex of (g0, g1).
    double criticalPressure(double g0, double g1, int cell)
    {
        std::vector<ADscalar> r = gammaRow(60.0, g0, g1, 0.5);
        bool near = false;
        GammaTieLineFlash engine(*fluid);
        std::vector<ADscalar> x(8);
        EXPECT_TRUE(formulation->cspInterpolation->interpolateGamma(r[L::PRES], r[L::TEMP], r.data() + L::NU,
                                                                    r.data() + L::GAMMA, cell, engine, false, x.data(),
                                                                    near));
        return formulation->cspInterpolation->criticalPressure(formulation->cspInterpolation->callState(), 0.0);
    }
    std::unique_ptr<GammaFluid> fluid;
    std::unique_ptr<G> formulation;
};

TEST_F(GammaModeSwitch, NearTheCriticalPressureCellsTurnMolar)
{
    ASSERT_EQ(fluid->gammaComponents, (std::vector<int>{0, 2, 1, 3}));
    const double H = criticalPressure(kG0, kG1, 0);
    ASSERT_GT(H, 60.0);
    ASSERT_LT(H, 280.0);
    const struct {
        double P, nu;
        int before, after;
    } cases[] = {
        {H - 1.0, 0.5, kGammaModeBoth, kGammaModeBoth},  // below the estimate: stays
        {H + 1.0, 0.5, kGammaModeBoth, kMolarModeOil},   // nu = 0.5: liquid-like
        {H + 1.0, 0.7, kGammaModeBoth, kMolarModeGas},
    };
    for (const auto& c : cases) {
        std::vector<ADscalar> r = gammaRow(c.P, kG0, kG1, c.nu);
        int status = c.before;
        EXPECT_EQ(formulation->updatePhaseStatus(r.data(), 1, &status, fluid.get(), false), 0.0);
        EXPECT_EQ(status, c.after) << c.P << " " << c.nu;
        if (status >= kMolarModeGas) {
            EXPECT_EQ(r[L::NU].value, status == kMolarModeGas ? 1.0 : 0.0);
            EXPECT_TRUE(r[L::NU].isConstant());
            double sum = 0.0;
            for (int i = 0; i < 4; ++i) sum += r[L::ZC + i].value;
            EXPECT_NEAR(sum, 1.0, 1e-12);
        }
    }
    // Frozen statuses stay, whatever the pressure.
    formulation->statusFrozen = true;
    std::vector<ADscalar> r = gammaRow(H + 10.0, kG0, kG1, 0.5);
    int status = kGammaModeBoth;
    formulation->updatePhaseStatus(r.data(), 1, &status, fluid.get(), false);
    EXPECT_EQ(status, kGammaModeBoth);
    EXPECT_EQ(r[L::NU].value, 0.5);
}

TEST_F(GammaModeSwitch, MolarCellsReturnBelowTheBandAndStatus3IsSticky)
{
    const double H = criticalPressure(kG0, kG1, 0);
    const double P = H - 40.0;
    // The composition of (kG0, kG1, nu 0.2) at P: liquid-like by the
    // fluid's label above the critical pressure.
    std::vector<ADscalar> source = gammaRow(P, kG0, kG1, 0.2);
    formulation->computeCellProperties(source.data(), 2, kGammaModeBoth, fluid.get());
    std::vector<ADscalar> r = row();
    r[L::PRES] = P;
    r[L::TEMP] = 350.0;
    for (int i = 0; i < 4; ++i) r[L::ZC + i] = source[L::ZC + i].value;
    r[L::GAMMA] = 0.25;
    r[L::GAMMA + 1] = 0.25;
    r[L::NU] = 0.5;
    int status = kMolarModeOil;
    formulation->updatePhaseStatus(r.data(), 3, &status, fluid.get(), false);
    EXPECT_EQ(status, kGammaModeBoth);
    EXPECT_NEAR(r[L::GAMMA].value, kG0, 2e-6);
    EXPECT_NEAR(r[L::GAMMA + 1].value, kG1, 2e-6);
    EXPECT_NEAR(r[L::NU].value, 0.2, 2e-6);

    // A composition on the extension of a tie-line beyond its liquid end
    // is single phase: the cell keeps its mode (it entered GAMMA mode with
    // nu far outside [0, 1], where gamma and nu hardly fix z, and flipped
    // back near the critical pressure in the next iteration).
    std::vector<ADscalar> beyond = gammaRow(P, kG0, kG1, -0.3);
    formulation->computeCellProperties(beyond.data(), 2, kGammaModeOil, fluid.get());
    std::vector<ADscalar> liquid = r;
    for (int i = 0; i < 4; ++i) liquid[L::ZC + i] = beyond[L::ZC + i].value;
    liquid[L::NU] = 0.0;
    int single = kMolarModeOil;
    formulation->updatePhaseStatus(liquid.data(), 3, &single, fluid.get(), false);
    EXPECT_EQ(single, kMolarModeOil);
    EXPECT_EQ(liquid[L::NU].value, 0.0);

    // Above the critical pressure a MOLAR cell keeps its mode; 3 stays 3,
    // 4 is labelled by the fluid.
    for (int before : {kMolarModeGas, kMolarModeOil}) {
        std::vector<ADscalar> m = r;
        m[L::PRES] = H + 30.0;
        int s = before;
        formulation->updatePhaseStatus(m.data(), 3, &s, fluid.get(), false);
        const int label = fluid->simpleStatus(H + 30.0, 350.0, m.data() + L::ZC) == kGammaVapourLike ? kMolarModeGas
                                                                                                    : kMolarModeOil;
        // The fluid calls the mixture liquid-like: only status 3 keeps gas.
        EXPECT_EQ(label, kMolarModeOil);
        EXPECT_EQ(s, before == kMolarModeGas ? kMolarModeGas : label);
        EXPECT_EQ(m[L::NU].value, s == kMolarModeGas ? 1.0 : 0.0);
    }
}

// A GAMMA cell whose composition lies on the extension of its tie-line
// beyond an end by more than kBeyondTieLineEnd in nu turns MOLAR with the
// composition of its gamma and nu, and stays MOLAR at the next update; just
// beyond an end it keeps its gamma unknowns.  (A nearly pure CO2 cell at nu
// 2.2 used to stay in GAMMA mode, where its gamma and nu cycled between two
// points until the step could not be cut further.)
TEST_F(GammaModeSwitch, CellsFarBeyondTheirTieLineEndsTurnMolar)
{
    const double H = criticalPressure(kG0, kG1, 0);
    const double P = H - 40.0;
    const double band = G::kBeyondTieLineEnd;
    const struct {
        double nu;
        int before, after;
    } cases[] = {
        {1.0 + 0.5 * band, kGammaModeGas, kGammaModeGas},
        {1.0 + 3.0 * band, kGammaModeGas, kMolarModeGas},
        {-0.5 * band, kGammaModeOil, kGammaModeOil},
        {-3.0 * band, kGammaModeOil, kMolarModeOil},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nu);
        // The composition of the cell's gamma and nu, as its properties
        // have it.
        std::vector<ADscalar> source = gammaRow(P, kG0, kG1, c.nu);
        formulation->computeCellProperties(source.data(), 2, c.before, fluid.get());
        std::vector<ADscalar> r = gammaRow(P, kG0, kG1, c.nu);
        int status = c.before;
        formulation->updatePhaseStatus(r.data(), 2, &status, fluid.get(), false);
        EXPECT_EQ(status, c.after);
        if (status < kMolarModeGas) {
            EXPECT_EQ(r[L::NU].value, c.nu);
            continue;
        }
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[L::ZC + i].value, source[L::ZC + i].value, 1e-12) << i;
        EXPECT_EQ(r[L::NU].value, status == kMolarModeGas ? 1.0 : 0.0);
        // Not back at the next update: the composition is still off the
        // tie-line's span.
        const int molar = status;
        formulation->updatePhaseStatus(r.data(), 2, &status, fluid.get(), false);
        EXPECT_EQ(status, molar);
    }
}

TEST_F(GammaModeSwitch, PropertiesOfBothModes)
{
    const double H = criticalPressure(kG0, kG1, 0);
    std::vector<ADscalar> r = gammaRow(H - 40.0, kG0, kG1, 0.4);
    r[L::PV] = 10.0;
    formulation->computeCellProperties(r.data(), 0, kGammaModeBoth, fluid.get());
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double z = r[L::ZC + i].value;
        sum += z;
        EXPECT_NEAR(z, 0.4 * r[L::XCP + i].value + 0.6 * r[L::XCP + 4 + i].value, 1e-12);
        EXPECT_NEAR(r[L::COMP_MOLES + i].value, z * r[L::DENSITY_TOT].value * 10.0, 1e-9);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(r[L::SAT].value + r[L::SAT + 1].value, 1.0, 1e-12);
    // MOLAR: one phase of the overall composition.
    std::vector<ADscalar> m = r;
    formulation->computeCellProperties(m.data(), 0, kMolarModeOil, fluid.get());
    EXPECT_EQ(m[L::NU].value, 0.0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m[L::XCP + 4 + i].value, m[L::ZC + i].value);
}

// A cell's first evaluation keeps the composition of the input: the cell
// gets the gamma and nu that the interpolated tie-line needs to pass
// through it.  (Gamma from the flash's midpoint with the flash's nu made z
// anew from the interpolated tie-line, which is not the flash's: on the
// coarse leaves of this input that moved z by up to 1.7e-4 in the two-phase
// cells and by 1.1e-3 in the liquid on the extension of its tie-line, whose
// nu lies far below 0; a deck's initial moles changed by as much.)
TEST_F(GammaModeSwitch, TheFirstEvaluationKeepsTheInputComposition)
{
    const struct {
        std::vector<double> z;
        double P;
        int status;
    } cases[] = {
        {{0.1, 0.45, 0.15, 0.3}, 80.0, kGammaModeBoth},
        {{0.1, 0.45, 0.15, 0.3}, 40.0, kGammaModeBoth},
        // Below its bubble point: on the extension beyond the liquid end.
        {{0.05, 0.3, 0.15, 0.5}, 110.0, kGammaModeOil},
    };
    int cell = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.P << " bar, z0 " << c.z[0]);
        std::vector<ADscalar> r = row();
        r[L::PRES] = c.P;
        r[L::TEMP] = 350.0;
        r[L::PV] = 10.0;
        for (int i = 0; i < 4; ++i) r[L::ZC + i] = c.z[static_cast<std::size_t>(i)];
        int status = 0;
        // As the reservoir starts a cell: its state, one status update,
        // its properties.
        formulation->initializeCell(r.data(), cell, &status, fluid.get());
        formulation->updatePhaseStatus(r.data(), cell, &status, fluid.get(), false);
        formulation->computeCellProperties(r.data(), cell, status, fluid.get());
        EXPECT_EQ(status, c.status);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[L::ZC + i].value, c.z[static_cast<std::size_t>(i)], 2e-6) << i;
        ++cell;
    }
}

// A cell that starts outside the tables is refused, naming CSAT and the
// range (the interpolation would end the run at the first look-up, and the
// clamp would move it inside without a word).
TEST_F(GammaModeSwitch, ACellStartingOutsideTheTablesIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        double P, T;
        const char* message;
    } cases[] = {
        {350.0, 350.0,
         "CSAT keyword: the initial pressure 350 bar of cell 1 lies outside the tabulated pressure range [20, 300] bar "
         "of the GAMMA formulation; give P_MIN and P_MAX (values 2 and 3) that hold every pressure of the run. Exit..."},
        {100.0, 360.0,
         "CSAT keyword: the temperature 360 K of cell 1 lies outside the tabulated temperature range [350, 350] K of "
         "the GAMMA formulation; give T_MIN and T_MAX (values 5 and 6) that hold the temperatures of the grid. "
         "Exit..."},
    };
    for (const auto& c : cases) {
        std::vector<ADscalar> r = gammaRow(c.P, kG0, kG1, 0.5);
        r[L::TEMP] = c.T;
        for (int i = 0; i < 4; ++i) r[L::ZC + i] = 0.25;
        int status = 0;
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                formulation->initializeCell(r.data(), 0, &status, fluid.get());
            },
            testing::ExitedWithCode(1), trux_test::literal(c.message));
    }
}

// A gamma point whose simplex reaches a corner that cannot be tabulated (a
// propane-rich corner, single phase at the first pressure node) cannot be
// interpolated: the property evaluation leaves the cell's moles NaN (so
// the residual norm is not finite and the iteration is rejected), the
// status update gives -1 with the unknowns kept.
TEST_F(GammaModeSwitch, AFailedInterpolationIsReported)
{
    std::vector<ADscalar> r = gammaRow(80.0, 0.05, 0.85, 0.4);
    r[L::PV] = 10.0;
    CoutCapture capture;
    formulation->computeCellProperties(r.data(), 0, kGammaModeBoth, fluid.get());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(r[L::COMP_MOLES + i].value)) << i;
    std::vector<ADscalar> u = gammaRow(80.0, 0.05, 0.85, 0.4);
    int status = kGammaModeBoth;
    formulation->updatePhaseStatus(u.data(), 0, &status, fluid.get(), false);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(u[L::GAMMA].value, 0.05);
    EXPECT_EQ(u[L::NU].value, 0.4);
    EXPECT_NE(capture.text().find("Problems in CSP interpolation...\n"), std::string::npos) << capture.text();
}

} // namespace

// ---------------------------------------------------------------------------
// The six-component oil of examples/compositional near its CO2 front.

namespace {

const std::vector<std::string> kExampleNames = {"C1", "C3", "C6", "NC10", "CO2", "N2"};
const std::vector<double> kExampleOil = {0.50, 0.10, 0.08, 0.22, 0.05, 0.05};

// The current input of the example's gamma deck: 36 pressure nodes over
// [50, 400] bar at 360 K, leaves of edge 0.05 and the 24 Kuhn simplices of
// the four gamma coordinates; the oil in every cell when `withOil`, no
// initial composition otherwise.
std::unique_ptr<GammaFluid> exampleInput(int cells, bool withOil)
{
    SimulatorData& data = fluid_test::freshInput(6, 2, cells);
    data.fluid.componentNames = kExampleNames;
    if (withOil)
        for (double z : kExampleOil) data.grid.ZMF.insert(data.grid.ZMF.end(), static_cast<std::size_t>(cells), z);
    auto fluid = std::make_unique<GammaFluid>();
    setPhaseIndices(0, 1, -1);
    data.fluid.gasOilTable.loadRows(kSgof);
    data.fluid.waterOilTable.loadRows(kSwof);
    data.fluid.csatParameters = {36, 50.0, 400.0, 1, 360.0, 360.0, 1e-3, 1e-3, 1.0, 10.0, 6, 0, 0.05};
    data.fluid.isCSAT = true;
    data.fluid.fillCsatSettings();
    data.fluid.simplexTable.clear();
    std::vector<int> axes = {0, 1, 2, 3};
    do {
        std::vector<int> simplex = {0};
        for (int a : axes) simplex.push_back(simplex.back() + (1 << a));
        data.fluid.simplexTable.push_back(simplex);
    } while (std::next_permutation(axes.begin(), axes.end()));
    setControls(FluidModelCode::GAMMA, kGammaVariableFormulation, false);
    return fluid;
}

}  // namespace

// Cells of CO2 mixed into the oil near the example's CO2 front, where the
// CO2 has stripped the nitrogen (a trace left), two-phase by the fluid's
// own flash: a MOLAR cell turns GAMMA with the flash's split.  The closing
// pair of the gamma coordinates is methane and n-decane, the most abundant
// of the more and of the less volatile half of the oil; closed by the most
// and the least volatile component, nitrogen and n-decane, the nitrogen of
// every tie-line near such a cell came from blends of corners whose
// nitrogen midpoint is negative, a negative interpolated fraction kept the
// cell single-phase, and the example's oil came out 9 % high.  The cell at
// 136 bar lies 17 bar below its simplex's critical pressure estimate (its
// own tie-line's critical pressure is 161 bar): held single phase within 15
// bar of the estimate (18 to return), it kept the oil 4 % high.
TEST(GammaExampleOil, FrontCellsPoorInNitrogenTurnTwoPhaseWithTheFlashSplit)
{
    auto fluid = exampleInput(4, true);
    std::vector<std::string> roles;
    for (int c : fluid->gammaComponents) roles.push_back(kExampleNames[static_cast<std::size_t>(c)]);
    EXPECT_EQ(roles, (std::vector<std::string>{"N2", "CO2", "C3", "C6", "C1", "NC10"}));
    G formulation;
    const struct {
        double P;
        std::vector<double> z;  // C1 C3 C6 NC10 CO2 N2
        double compositionError = 0.02;
    } cases[] = {
        {110.0, {0.042208, 0.028316, 0.039955, 0.110429, 0.777041, 0.002051}},
        {120.0, {0.042208, 0.028316, 0.039955, 0.110429, 0.777041, 0.002051}},
        // Nearer the critical pressure the phases' CO2 comes within 0.03.
        {136.2, {0.042208, 0.028316, 0.039955, 0.110429, 0.777041, 0.002051}, 0.03},
        {125.0, {0.015982, 0.011474, 0.024273, 0.097132, 0.850291, 0.000847}},
        {143.26, {0.166577, 0.060334, 0.059182, 0.162541, 0.540541, 0.010825}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.P << " bar, CO2 " << c.z[4]);
        std::vector<ADscalar> flashed = row();
        flashed[L::PRES] = c.P;
        flashed[L::TEMP] = 360.0;
        for (int i = 0; i < 6; ++i) flashed[L::ZC + i] = c.z[static_cast<std::size_t>(i)];
        double iterations = 0.0;
        ASSERT_TRUE(fluid->flash(flashed.data(), 0, iterations));
        const double nu = flashed[L::NU].value;
        ASSERT_GT(nu, 0.1);
        ASSERT_LT(nu, 0.9);

        std::vector<ADscalar> r = flashed;
        r[L::NU] = 1.0;
        r[L::NU + 1] = 0.0;
        for (int k = 0; k < 4; ++k) r[L::GAMMA + k] = c.z[static_cast<std::size_t>(fluid->gammaComponents[k])];
        int status = kMolarModeGas;
        formulation.updatePhaseStatus(r.data(), 1, &status, fluid.get(), false);
        ASSERT_EQ(status, kGammaModeBoth);
        EXPECT_NEAR(r[L::NU].value, nu, 0.015);
        formulation.computeCellProperties(r.data(), 1, status, fluid.get());
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(r[L::XCP + i].value, flashed[L::XCP + i].value, c.compositionError) << i;
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(r[L::ZC + i].value, c.z[static_cast<std::size_t>(i)], 2e-6) << i;
    }
}

// The closing pair follows the oil's composition, whatever the order of
// the components in the deck; without an initial composition it is the
// most and the least volatile component.
TEST(GammaExampleOil, TheClosingPairIsTheAbundantLightAndHeavyComponentInAnyOrder)
{
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {4, 0, 5, 3, 1, 2}};
    const struct {
        std::vector<double> oil;  // C1 C3 C6 NC10 CO2 N2
        std::string light, heavy;
    } cases[] = {
        {kExampleOil, "C1", "NC10"},
        // A gas condensate rich in CO2, poor in n-decane.
        {{0.20, 0.10, 0.25, 0.05, 0.35, 0.05}, "CO2", "C6"},
        {{}, "N2", "NC10"},
    };
    for (const auto& c : cases) {
        for (const std::vector<int>& order : orders) {
            SimulatorData& data = fluid_test::freshInput(6, 2, 3);
            std::vector<std::string> names;
            for (int k : order) {
                names.push_back(kExampleNames[static_cast<std::size_t>(k)]);
                if (!c.oil.empty()) data.grid.ZMF.insert(data.grid.ZMF.end(), 3, c.oil[static_cast<std::size_t>(k)]);
            }
            data.fluid.componentNames = names;
            GammaFluid fluid;
            SCOPED_TRACE(::testing::Message() << names[0] << " " << names[1] << " ... " << c.light);
            EXPECT_EQ(names[static_cast<std::size_t>(fluid.gammaComponents[4])], c.light);
            EXPECT_EQ(names[static_cast<std::size_t>(fluid.gammaComponents[5])], c.heavy);
        }
    }
}
