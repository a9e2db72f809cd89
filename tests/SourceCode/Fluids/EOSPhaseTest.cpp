// Equation-of-state phase objects: the Lohrenz-Bray-Clark viscosity against
// hand-computed values and finite differences, the volume-translated molar
// density against an independent root of the cubic, fugacities, and the
// density failures when the cubic has no positive root.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FluidTestSetup.h"
#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/EOSPhase.h"
#include "Fluids/LBCViscosity.h"

using namespace fluid_test;

namespace {

ComponentData pengRobinson(const std::vector<std::string>& names)
{
    ComponentData d(static_cast<int>(names.size()));
    d.loadComponentLibrary(names);
    d.eosType = 2;
    d.setEosConstants();
    return d;
}

// LBC viscosity written out for one component of reduced temperature tr.
double singleComponentLbc(const ComponentData& d, double t, double rho)
{
    const double tc = d.tcrit[0], pc = d.pcrit[0], m = d.mw[0], vc = d.vcrit[0];
    const double xi = std::pow(tc, 1.0 / 6.0) / std::sqrt(m) / std::pow(pc, 2.0 / 3.0);
    const double tr = t / tc;
    const double mu0 = tr <= 1.5 ? 3.4e-4 * std::pow(tr, 0.94) / xi : 1.778e-4 * std::pow(4.58 * tr - 1.67, 0.625) / xi;
    const double r = rho * vc;
    const auto& a = d.lbcCoef;
    const double poly = a[0] + a[1] * r + a[2] * r * r + a[3] * r * r * r + a[4] * r * r * r * r;
    return mu0 + (std::pow(poly, 4) - 1e-4) * std::sqrt(m) * std::pow(pc, 2.0 / 3.0) / std::pow(tc, 1.0 / 6.0);
}

// Real roots of Z^3 + c2 Z^2 + c1 Z + c0 by sign changes on a fine scan and
// bisection.
std::vector<double> cubicRoots(double c2, double c1, double c0)
{
    auto f = [&](double z) { return ((z + c2) * z + c1) * z + c0; };
    std::vector<double> roots;
    const double step = 1e-4;
    for (double a = -2.0; a < 3.0; a += step) {
        double lo = a, hi = a + step;
        if (f(lo) == 0.0) {
            roots.push_back(lo);
            continue;
        }
        if ((f(lo) < 0) == (f(hi) < 0)) continue;
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            ((f(mid) < 0) == (f(lo) < 0) ? lo : hi) = mid;
        }
        roots.push_back(0.5 * (lo + hi));
    }
    return roots;
}

// Independent molar density of phase `phase` from the component data's
// coefficients at the current state.
double referenceDensity(const ComponentData& d, const std::vector<double>& x, double p, double t, int phase)
{
    const int nc = d.nc;
    double a = 0.0, b = 0.0, shift = 0.0;
    for (int i = 0; i < nc; ++i) {
        for (int j = 0; j < nc; ++j) a += x[i] * x[j] * d.Aij[i * nc + j].value;
        b += x[i] * d.Bi[i].value;
        shift += x[i] * d.sshift[i] * d.omegaB * d.tcrit[i] * 0.083143 / d.pcrit[i];
    }
    const double u = d.delta1 + d.delta2, w = -d.delta1 * d.delta2;
    const std::vector<double> roots =
        cubicRoots((u - 1.0) * b - 1.0, a - (2.0 * u - 1.0) * b * b - u * b, w * b * b * (b + 1.0) - a * b);
    const double z = phase == 0 ? roots.back() : roots.front();
    return 1.0 / (z * 0.083143 * t / p - shift);
}

class EOSPhaseTest : public ::testing::Test {
protected:
    void SetUp() override { freshInput(2, 2, 1); }
};

} // namespace

// One component: mu0 is the component's low-pressure viscosity and the
// pseudo-critical values are its own.  Reduced temperatures below, at and
// above 1.5 (at 1.5 the Tr^0.94 branch).
TEST_F(EOSPhaseTest, LbcOfOneComponent)
{
    freshInput(1, 2, 1);
    ComponentData d = pengRobinson({"C1"});
    EOSPhase phase(&d, 0);
    for (double t : {250.0, 300.0, 400.0}) {
        for (double rho : {0.5, 5.0, 20.0}) {
            std::vector<ADscalar> row = zeroRow();
            row[L::TEMP] = t;
            row[L::XCP + 0] = 1.0;
            row[L::DENSITY + 0] = rho;
            double mu = 0.0;
            phase.computeViscosity(row.data(), mu);
            const double expected = singleComponentLbc(d, t, rho);
            EXPECT_NEAR(mu, expected, 1e-13 * expected) << t << " " << rho;
        }
    }

    // A critical temperature with an exact reciprocal puts Tr on 1.5 exactly.
    d.tcrit[0] = 256.0;
    d.setEosConstants();
    std::vector<ADscalar> row = zeroRow();
    row[L::TEMP] = 384.0;
    row[L::XCP + 0] = 1.0;
    row[L::DENSITY + 0] = 2.0;
    double mu = 0.0;
    phase.computeViscosity(row.data(), mu);
    EXPECT_NEAR(mu, singleComponentLbc(d, 384.0, 2.0), 1e-15);
    const double otherBranch = 1.778e-4 * std::pow(4.58 * 1.5 - 1.67, 0.625) / d.lbcXi[0];
    const double thisBranch = 3.4e-4 * std::pow(1.5, 0.94) / d.lbcXi[0];
    EXPECT_GT(std::fabs(otherBranch - thisBranch), 1e-9);
}

// The value forms and the AD form give the same value to the bit, and the
// AD derivatives (temperature, compositions, density) match central
// differences.
TEST_F(EOSPhaseTest, LbcOfAMixture)
{
    ComponentData d = pengRobinson({"C1", "NC10"});
    EOSPhase liquid(&d, 1);
    const double t = 350.0, rho = 6.0, x0 = 0.35;
    auto rowAt = [&](double dt, double dx0, double dx1, double drho) {
        std::vector<ADscalar> row = zeroRow();
        row[L::TEMP] = t + dt;
        row[L::TEMP].makeIndependent(0);
        row[L::XCP + 2 + 0] = x0 + dx0;
        row[L::XCP + 2 + 0].makeIndependent(1);
        row[L::XCP + 2 + 1] = 1.0 - x0 + dx1;
        row[L::XCP + 2 + 1].makeIndependent(2);
        row[L::DENSITY + 1] = rho + drho;
        row[L::DENSITY + 1].makeIndependent(3);
        return row;
    };
    std::vector<ADscalar> row = rowAt(0, 0, 0, 0);
    ADscalar mu;
    liquid.computeViscosityAD(row.data(), mu);
    double value = 0.0;
    liquid.computeViscosity(row.data(), value);
    EXPECT_EQ(mu.value, value);
    const double compositions[4] = {0.9, 0.1, x0, 1.0 - x0};
    const double densities[2] = {3.0, rho};
    double fromState = 0.0;
    liquid.computeViscosityFromState(123.0, t, compositions, densities, fromState);
    EXPECT_EQ(fromState, value);

    auto valueAt = [&](int v, double h) {
        std::vector<ADscalar> r = rowAt(v == 0 ? h : 0, v == 1 ? h : 0, v == 2 ? h : 0, v == 3 ? h : 0);
        double m = 0.0;
        liquid.computeViscosity(r.data(), m);
        return m;
    };
    const double steps[4] = {1e-3, 1e-6, 1e-6, 1e-5};
    for (int v = 0; v < 4; ++v) {
        const double fd = centralDifference([&](double h) { return valueAt(v, h); }, 0.0, steps[v]);
        EXPECT_NEAR(mu.derivative(static_cast<std::uint64_t>(v)), fd, 1e-6 * std::fabs(fd) + 1e-12) << v;
    }
}

// Molar density 1 / (0.083143 Z T / P - sum x_i c_i) with the largest root
// for phase 0 and the smallest for phase 1, with a volume shift; the mass
// density is the mixture molar weight times it.  Derivatives with respect
// to pressure, temperature and composition match central differences.
TEST_F(EOSPhaseTest, VolumeTranslatedDensityOfBothRoots)
{
    ComponentData d = pengRobinson({"C1", "NC10"});
    d.sshift = {-0.154, 0.085};
    const double p = 100.0, t = 350.0;
    const std::vector<double> x = {0.45, 0.55};
    for (int phaseIndex : {0, 1}) {
        EOSPhase phase(&d, phaseIndex);
        auto rowAt = [&](double dp, double dt, double dx) {
            ADscalar pa(p + dp), ta(t + dt);
            pa.makeIndependent(0);
            ta.makeIndependent(1);
            computeEOSCoefficients(d, pa, ta);
            std::vector<ADscalar> row = zeroRow();
            row[L::PRES] = pa;
            row[L::TEMP] = ta;
            ADscalar& a = row[L::XCP + phaseIndex * 2 + 0];
            ADscalar& b = row[L::XCP + phaseIndex * 2 + 1];
            a = x[0] + dx;
            a.makeIndependent(2);
            b = x[1] - dx;
            b.makeIndependent(2, -1.0);
            return row;
        };
        std::vector<ADscalar> row = rowAt(0, 0, 0);
        const double expected = referenceDensity(d, x, p, t, phaseIndex);
        ADscalar simple;
        EXPECT_EQ(phase.computeDensitySimple(row.data(), simple), 0);
        EXPECT_NEAR(simple.value, expected, 1e-9 * expected) << phaseIndex;
        EXPECT_TRUE(simple.isConstant());
        const double all[4] = {x[0], x[1], x[0], x[1]};
        double fromState = 0.0;
        EXPECT_EQ(phase.computeDensity(p, t, all, fromState), 0);
        EXPECT_EQ(fromState, simple.value);

        EXPECT_EQ(phase.computeCellDensity(row.data(), nullptr), 0);
        const ADscalar& rho = row[L::DENSITY + phaseIndex];
        EXPECT_NEAR(rho.value, expected, 1e-9 * expected) << phaseIndex;
        const double weight = x[0] * d.mw[0] + x[1] * d.mw[1];
        EXPECT_NEAR(row[L::MASS_DENSITY + phaseIndex].value, weight * rho.value, 1e-12 * weight * rho.value);

        auto densityAt = [&](int v, double h) {
            std::vector<ADscalar> r = rowAt(v == 0 ? h : 0, v == 1 ? h : 0, v == 2 ? h : 0);
            ADscalar out;
            phase.computeDensitySimple(r.data(), out);
            return out.value;
        };
        const double steps[3] = {1e-4, 1e-4, 1e-7};
        for (int v = 0; v < 3; ++v) {
            const double fd = centralDifference([&](double h) { return densityAt(v, h); }, 0.0, steps[v]);
            EXPECT_NEAR(rho.derivative(static_cast<std::uint64_t>(v)), fd, 1e-6 * std::fabs(fd))
                << "phase " << phaseIndex << " by variable " << v;
        }
        // The mass density carries the molar weight's composition
        // derivative as well.
        const double dWeight = d.mw[0] - d.mw[1];
        EXPECT_NEAR(row[L::MASS_DENSITY + phaseIndex].derivative(2),
                    dWeight * rho.value + weight * rho.derivative(2), 1e-9 * weight * std::fabs(rho.derivative(2)));
    }
}

// Fugacities go to the phase's FUG entries, as the cubic solve gives them.
TEST_F(EOSPhaseTest, Fugacities)
{
    ComponentData d = pengRobinson({"C1", "NC10"});
    ADscalar pa(100.0), ta(350.0);
    pa.makeIndependent(0);
    computeEOSCoefficients(d, pa, ta);
    EOSPhase phase(&d, 1);
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = pa;
    row[L::XCP + 2] = 0.3;
    row[L::XCP + 3] = 0.7;
    EXPECT_EQ(phase.computeFugacities(row.data()), 0);
    EOSPhaseState state(&d, 1);
    std::vector<ADscalar> fug(2);
    ASSERT_EQ(solveEOS(state, row.data() + L::XCP + 2, pa, fug.data()), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(row[L::FUG + 2 + i].value, fug[i].value);
        EXPECT_EQ(row[L::FUG + 2 + i].derivative(0), fug[i].derivative(0));
        EXPECT_EQ(row[L::FUG + i].value, 0.0);  // the other phase's entries
    }
}

// A cubic without a positive root for the phase: the AD density, the
// fugacities and a first value density fail (-1, NaN densities, never a
// density from Z = 0); once a root was accepted the value forms keep it.
TEST_F(EOSPhaseTest, DensityWithoutAPositiveRoot)
{
    freshInput(1, 2, 1);
    ComponentData d = pengRobinson({"C1"});
    // A = 0, B = -0.1: Z^3 - 1.1 Z^2 + 0.17 Z + 0.009 has the roots 0.9 and
    // 0.1 +- sqrt(0.02); the smallest, the liquid's, is negative.
    auto badCoefficients = [&] {
        d.Aij[0] = 0.0;
        d.Bi[0] = -0.1;
    };
    badCoefficients();
    EOSPhase liquid(&d, 1);
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = 100.0;
    row[L::PRES].makeIndependent(0);
    row[L::TEMP] = 300.0;
    row[L::XCP + 0] = 1.0;
    row[L::XCP + 1] = 1.0;
    ADscalar simple(5.0);
    EXPECT_EQ(liquid.computeDensitySimple(row.data(), simple), -1);
    EXPECT_TRUE(std::isnan(simple.value));
    double fromState = 0.0;
    const double x[2] = {0.0, 1.0};
    EXPECT_EQ(liquid.computeDensity(100.0, 300.0, x, fromState), -1);
    EXPECT_TRUE(std::isnan(fromState));
    EXPECT_EQ(liquid.computeCellDensity(row.data(), nullptr), -1);
    EXPECT_TRUE(std::isnan(row[L::DENSITY + 1].value));
    EXPECT_TRUE(std::isnan(row[L::MASS_DENSITY + 1].value));
    EXPECT_TRUE(row[L::DENSITY + 1].isConstant());
    EXPECT_EQ(liquid.computeFugacities(row.data()), -1);
    EXPECT_EQ(liquid.Z.value, 0.0);

    // The vapour root 0.9 is positive.
    EOSPhase vapour(&d, 0);
    EXPECT_EQ(vapour.computeDensitySimple(row.data(), simple), 0);
    EXPECT_NEAR(simple.value, 1.0 / (0.9 * 0.083143 * 300.0 / 100.0), 1e-10);

    // After a good solve the value forms fall back on the accepted root;
    // the AD form does not take it.
    computeEOSCoefficients(d, 100.0, 300.0);
    ASSERT_EQ(liquid.computeDensitySimple(row.data(), simple), 0);
    const double good = simple.value;
    const double acceptedZ = liquid.Z.value;
    badCoefficients();
    EXPECT_EQ(liquid.computeDensitySimple(row.data(), simple), 0);
    EXPECT_EQ(simple.value, good);
    EXPECT_EQ(liquid.Z.value, acceptedZ);
    EXPECT_EQ(liquid.computeCellDensity(row.data(), nullptr), -1);
    EXPECT_TRUE(std::isnan(row[L::DENSITY + 1].value));
}
