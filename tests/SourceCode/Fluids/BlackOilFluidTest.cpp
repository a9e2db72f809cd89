// Black-oil fluid on the SPE1 tables (Odeh, 1981): the pressure grid,
// saturated and undersaturated densities, viscosities and volume factors
// against hand-computed values and finite differences, the bubble point, the
// switch between the saturated and undersaturated states, the initial state
// of a cell, the well-stream split, copies and refused tables.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FluidTestSetup.h"
#include "Fluids/BlackOilFluid.h"
#include "FluidTables/PVTPhase.h"

using namespace fluid_test;

namespace {

constexpr int kNc = 3;

std::size_t xcp(int phase, int component) { return static_cast<std::size_t>(L::XCP + phase * kNc + component); }

class BlackOilFluidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimulatorData& data = freshInput(3, 3, 4);
        setBlackOilPhaseIndices();
        spe1::loadBlackOil(data.fluid);
        data.fluid.waterOilTable.loadRows(kSwof);
        data.fluid.gasOilTable.loadRows(kSgof);
    }

    // A cell at pressure p (unknown 0) whose oil holds the gas mass
    // fraction x (unknown 1), gas saturation sg.
    static std::vector<ADscalar> cell(double p, double x, double sg)
    {
        std::vector<ADscalar> row = zeroRow();
        row[L::PRES] = p;
        row[L::PRES].makeIndependent(0);
        row[xcp(kOil, kGas)] = x;
        row[xcp(kOil, kGas)].makeIndependent(1);
        row[xcp(kOil, kOil)] = 1.0 - x;
        row[xcp(kOil, kOil)].makeIndependent(1, -1.0);
        row[xcp(kGas, kGas)] = 1.0;
        row[xcp(kWater, kWater)] = 1.0;
        row[L::SAT + kGas] = sg;
        row[L::TEMP] = 350.0;
        return row;
    }

    // A cell without free gas at pressure p whose fluid is half oil of gas
    // mass fraction x, half water (the overall fractions ZC).
    static std::vector<ADscalar> oilAndWater(double p, double x)
    {
        std::vector<ADscalar> row = cell(p, x, 0.0);
        row[L::ZC + kGas] = 0.5 * x;
        row[L::ZC + kOil] = 0.5 * (1.0 - x);
        row[L::ZC + kWater] = 0.5;
        return row;
    }

    // Gas mass fraction of oil saturated at p by the fluid's tables.
    static double saturatedGas(BlackOilFluid& f, double p)
    {
        double x = 0.0;
        f.table(kOil).saturatedFraction(p, kGas, x);
        return x;
    }

    // A pressure halfway between grid points 20 and 21.
    static double betweenGridPoints(const BlackOilFluid& f)
    {
        return 0.5 * (f.pressureGrid[20] + f.pressureGrid[21]);
    }

    // Gas mass fraction of oil with dissolved-gas ratio rs (sm3/sm3).
    static double fractionOf(double rs)
    {
        const double v = rs * spe1::gasSurfaceDensity();
        return v / (spe1::oilSurfaceDensity() + v);
    }

    // Value of a density through the value path at perturbed pressure and
    // oil composition.
    static double densityValue(BlackOilFluid& f, int phase, std::vector<ADscalar> row, double dp, double dx)
    {
        row[L::PRES].value += dp;
        row[xcp(kOil, kGas)].value += dx;
        row[xcp(kOil, kOil)].value -= dx;
        ADscalar rho;
        f.table(phase).computeDensitySimple(row.data(), rho);
        return rho.value;
    }

    static double viscosityValue(BlackOilFluid& f, int phase, std::vector<ADscalar> row, double dp, double dx)
    {
        row[L::PRES].value += dp;
        row[xcp(kOil, kGas)].value += dx;
        row[xcp(kOil, kOil)].value -= dx;
        double mu = 0.0;
        f.table(phase).computeViscosity(row.data(), mu);
        return mu;
    }

    // AD density and viscosity of every phase against central differences
    // of the value forms, in pressure and in the oil's gas fraction.
    static void expectDerivativesMatch(BlackOilFluid& f, const std::vector<ADscalar>& base)
    {
        for (int phase : {kGas, kOil, kWater}) {
            std::vector<ADscalar> row = base;
            f.table(phase).computeCellDensity(row.data(), nullptr);
            const ADscalar& rho = row[L::DENSITY + phase];
            EXPECT_NEAR(rho.value, densityValue(f, phase, base, 0, 0), 1e-12 * rho.value) << phase;
            ADscalar mu;
            f.table(phase).computeViscosityAD(base.data(), mu);
            EXPECT_NEAR(mu.value, viscosityValue(f, phase, base, 0, 0), 1e-14) << phase;
            const double hp = 1e-4, hx = 1e-7;
            const double dRhoDp = centralDifference([&](double d) { return densityValue(f, phase, base, d, 0); }, 0, hp);
            const double dRhoDx = centralDifference([&](double d) { return densityValue(f, phase, base, 0, d); }, 0, hx);
            const double dMuDp = centralDifference([&](double d) { return viscosityValue(f, phase, base, d, 0); }, 0, hp);
            const double dMuDx = centralDifference([&](double d) { return viscosityValue(f, phase, base, 0, d); }, 0, hx);
            EXPECT_NEAR(rho.derivative(0), dRhoDp, 1e-6 * (std::fabs(dRhoDp) + 1e-3)) << phase;
            EXPECT_NEAR(rho.derivative(1), dRhoDx, 1e-6 * (std::fabs(dRhoDx) + 1e-3)) << phase;
            EXPECT_NEAR(mu.derivative(0), dMuDp, 1e-6 * (std::fabs(dMuDp) + 1e-6)) << phase;
            EXPECT_NEAR(mu.derivative(1), dMuDx, 1e-6 * (std::fabs(dMuDx) + 1e-6)) << phase;
            // The mass density is a copy of the density.
            EXPECT_EQ(row[L::MASS_DENSITY + phase].value, rho.value);
        }
    }

    // Grid index k with grid[k] <= p < grid[k + 1].
    static int gridInterval(const BlackOilFluid& f, double p)
    {
        int k = 0;
        while (k + 1 < f.gridPointCount && f.pressureGrid[static_cast<size_t>(k + 1)] <= p) ++k;
        return k;
    }

    // Water volume factor on the grid: the PVTW expansion at the two grid
    // points around p, interpolated linearly.
    static double waterVolumeFactor(const BlackOilFluid& f, double p)
    {
        auto bw = [](double q) {
            const double x = spe1::kWaterCompressibility / spe1::kBarPerPsi * (q - spe1::bar(spe1::kWaterReference));
            return spe1::kWaterBw / (1.0 + x + x * x / 2.0);
        };
        const int k = gridInterval(f, p);
        const double p0 = f.pressureGrid[static_cast<size_t>(k)];
        const double p1 = f.pressureGrid[static_cast<size_t>(k + 1)];
        return bw(p0) + (p - p0) * (bw(p1) - bw(p0)) / (p1 - p0);
    }
};

} // namespace

// Both tables span 14.7 to 9014.7 psia; no pair of keyword pressures is
// closer than 10 bar, so the grid is as fine as 10 bar allows.
TEST_F(BlackOilFluidTest, PressureGridSpansBothTables)
{
    BlackOilFluid f;
    EXPECT_EQ(f.typeTag, FluidTypeTag::BlackOil);
    const double first = spe1::bar(14.7), last = spe1::bar(9014.7);
    const int n = static_cast<int>((last - first) / 10.0);
    EXPECT_EQ(n, 62);
    EXPECT_EQ(f.gridPointCount, n + 1);
    ASSERT_EQ(f.pressureGrid.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(f.pressureGrid.front(), first);
    EXPECT_NEAR(f.pressureGrid.back(), last, 1e-9);
    EXPECT_NEAR(f.pressureGrid[1] - f.pressureGrid[0], (last - first) / n, 1e-12);
    EXPECT_EQ(f.surfaceDensities, (std::vector<double>{spe1::gasSurfaceDensity(), spe1::oilSurfaceDensity(),
                                                        spe1::waterSurfaceDensity()}));
    EXPECT_FALSE(f.table(kOil).saturatedOnly);
    EXPECT_EQ(f.table(kOil).pressureReference, spe1::bar(5014.7));
}

// With free gas the oil is saturated at the cell pressure.  At 145 bar
// (2103 psia) both neighbouring grid points lie between the 2014.7 and
// 2514.7 psia rows, so the grid look-ups equal the table's own
// interpolation:  rho_o = (rho_os + Rs rho_gs) / Bo,  rho_g = rho_gs / Bg.
TEST_F(BlackOilFluidTest, SaturatedPropertiesMatchTheSpe1Tables)
{
    BlackOilFluid f;
    const double p = 145.0;
    const double psia = p / spe1::kBarPerPsi;
    const int k = gridInterval(f, p);
    ASSERT_GE(f.pressureGrid[static_cast<size_t>(k)], spe1::bar(2014.7));
    ASSERT_LE(f.pressureGrid[static_cast<size_t>(k + 1)], spe1::bar(2514.7));

    const double rs = spe1::tableAt(spe1::kSaturatedOil, 1, 0, psia) * spe1::kSm3PerMscfPerStb;
    const double bo = spe1::tableAt(spe1::kSaturatedOil, 1, 2, psia);
    const double muo = spe1::tableAt(spe1::kSaturatedOil, 1, 3, psia);
    const double bg = spe1::tableAt(spe1::kGas, 0, 1, psia) * spe1::kRm3PerSm3PerRbPerMscf;
    const double mug = spe1::tableAt(spe1::kGas, 0, 2, psia);
    EXPECT_NEAR(rs, (0.636 + (psia - 2014.7) / 500.0 * (0.775 - 0.636)) * 178.107606679, 1e-9);

    std::vector<ADscalar> row = cell(p, fractionOf(rs), 0.3);
    EXPECT_NEAR(f.dissolvedGasRatio(row.data()), rs, 1e-10 * rs);
    EXPECT_NEAR(f.bubblePointPressure(rs), p, 1e-9);
    for (int phase : {kGas, kOil, kWater}) f.table(phase).computeCellDensity(row.data(), nullptr);
    const double rhoOil = (spe1::oilSurfaceDensity() + rs * spe1::gasSurfaceDensity()) / bo;
    EXPECT_NEAR(row[L::DENSITY + kOil].value, rhoOil, 1e-11 * rhoOil);
    EXPECT_NEAR(row[L::DENSITY + kGas].value, spe1::gasSurfaceDensity() / bg, 1e-11 * spe1::gasSurfaceDensity() / bg);
    const double rhoWater = spe1::waterSurfaceDensity() / waterVolumeFactor(f, p);
    EXPECT_NEAR(row[L::DENSITY + kWater].value, rhoWater, 1e-11 * rhoWater);

    ADscalar mu;
    f.table(kOil).computeViscosityAD(row.data(), mu);
    EXPECT_NEAR(mu.value, muo, 1e-12);
    // dmu/dP along the table segment.
    EXPECT_NEAR(mu.derivative(0), (0.641 - 0.695) / (spe1::bar(2514.7) - spe1::bar(2014.7)), 1e-12);
    f.table(kGas).computeViscosityAD(row.data(), mu);
    EXPECT_NEAR(mu.value, mug, 1e-14);
    f.table(kWater).computeViscosityAD(row.data(), mu);
    EXPECT_NEAR(mu.value, spe1::kWaterViscosity, 1e-14);

    // d(rho_o)/dP at fixed composition: -rho_o / Bo dBo/dP.
    const double dBo = (1.5 - 1.435) / (spe1::bar(2514.7) - spe1::bar(2014.7));
    EXPECT_NEAR(row[L::DENSITY + kOil].derivative(0), -rhoOil / bo * dBo, 1e-9 * rhoOil);
    expectDerivativesMatch(f, cell(p, fractionOf(rs), 0.3));
}

// Without free gas the oil of bubble point Pb follows the undersaturated
// branch of the table shifted so that Pb lands on the reference row (5014.7
// psia):  s = P + p_ref - Pb.  Below the reference row the branch is scaled,
// Bo = Bo_sat(Pb) Bo_table(s) / Bo_ref; above it shifted,
// Bo = Bo_table(s) - (Bo_ref - Bo_sat(Pb)).
TEST_F(BlackOilFluidTest, UndersaturatedPropertiesMatchTheSpe1Tables)
{
    BlackOilFluid f;
    const PVTPhase& oil = f.table(kOil);
    const double pRef = spe1::bar(5014.7), pTop = spe1::bar(spe1::kUndersaturatedPressure);
    const double boRef = 1.827, muRef = 0.449;
    struct Case {
        int gridIndex;  // the bubble point is this grid point
        double p;
    };
    for (const Case c : {Case{20, 250.0}, Case{40, 450.0}}) {
        const double pb = f.pressureGrid[static_cast<size_t>(c.gridIndex)];
        const double x = oil.columns[8 + kGas][static_cast<size_t>(c.gridIndex)];
        std::vector<ADscalar> row = cell(c.p, x, 0.0);
        EXPECT_NEAR(f.bubblePointPressure(f.dissolvedGasRatio(row.data())), pb, 1e-9);

        // Saturated values at Pb: inside the table, or the last saturated
        // segment extended beyond the reference row.
        const double pbPsia = pb / spe1::kBarPerPsi;
        double boB, muB;
        if (pb <= pRef) {
            boB = spe1::tableAt(spe1::kSaturatedOil, 1, 2, pbPsia);
            muB = spe1::tableAt(spe1::kSaturatedOil, 1, 3, pbPsia);
        } else {
            boB = 1.695 + (pbPsia - 4014.7) * (1.827 - 1.695) / 1000.0;
            muB = 0.510 + (pbPsia - 4014.7) * (0.449 - 0.510) / 1000.0;
        }
        const double s = c.p + pRef - pb;
        const double q = boRef + (s - pRef) * (spe1::kUndersaturatedBo - boRef) / (pTop - pRef);
        const double qMu = muRef + (s - pRef) * (spe1::kUndersaturatedViscosity - muRef) / (pTop - pRef);
        const double bo = pRef > pb ? q * boB / boRef : q - (boRef - boB);
        const double mu = pRef > pb ? qMu * muB / muRef : qMu - (muRef - muB);

        f.table(kOil).computeCellDensity(row.data(), nullptr);
        const double rho = spe1::oilSurfaceDensity() / bo / (1.0 - x);
        EXPECT_NEAR(row[L::DENSITY + kOil].value, rho, 1e-11 * rho) << c.p;
        ADscalar muAD;
        f.table(kOil).computeViscosityAD(row.data(), muAD);
        EXPECT_NEAR(muAD.value, mu, 1e-12) << c.p;
        // At fixed composition undersaturated oil compresses.
        EXPECT_GT(row[L::DENSITY + kOil].derivative(0), 0.0);
        // Derivatives away from the grid point, where the bubble point of
        // the composition has a kink.
        const auto& column = oil.columns[8 + kGas];
        const double between = 0.5 * (column[static_cast<size_t>(c.gridIndex)] + column[static_cast<size_t>(c.gridIndex + 1)]);
        expectDerivativesMatch(f, cell(c.p, between, 0.0));
    }
}

// The state changes from 5 to 6 exactly when the pressure falls below the
// bubble point of the cell's oil; free gas then takes the gas the oil
// cannot hold at the cell pressure.
TEST_F(BlackOilFluidTest, FlashSwitchesAtTheBubblePoint)
{
    BlackOilFluid f;
    const int k = 20;
    const double pb = f.pressureGrid[static_cast<size_t>(k)];
    const double x = f.table(kOil).columns[8 + kGas][static_cast<size_t>(k)];
    // Overall fractions of oil of that composition with water.
    const double zo = 0.55, zg = zo * x / (1.0 - x);
    auto make = [&](double p) {
        std::vector<ADscalar> row = cell(p, x, 0.0);
        row[xcp(kOil, kGas)].clearDerivatives();
        row[xcp(kOil, kOil)].clearDerivatives();
        row[L::ZC + kGas] = zg;
        row[L::ZC + kGas].makeIndependent(1);
        row[L::ZC + kOil] = zo;
        row[L::ZC + kOil].makeIndependent(2);
        row[L::ZC + kWater] = 1.0 - zg - zo;
        row[L::ZC + kWater].derivatives.setUnit(1, -1.0);
        row[L::ZC + kWater].derivatives[0].v[2] = -1.0;
        return row;
    };

    // At and above the bubble point: no free gas.
    for (double p : {pb, pb + 0.5, 400.0}) {
        std::vector<ADscalar> row = make(p);
        int state = BlackOilFluid::kOilWater;
        double iterations = 0.0;
        f.detectPhaseChange(row.data(), 0, state, iterations);
        EXPECT_EQ(state, BlackOilFluid::kOilWater) << p;
        EXPECT_EQ(iterations, 0.0);
        EXPECT_EQ(row[L::NU + kGas].value, 0.0);
        EXPECT_TRUE(row[L::NU + kGas].isConstant());
        EXPECT_DOUBLE_EQ(row[L::NU + kOil].value, zg + zo);
        EXPECT_DOUBLE_EQ(row[L::NU + kOil].derivative(1), 1.0);
        EXPECT_DOUBLE_EQ(row[L::NU + kOil].derivative(2), 1.0);
        EXPECT_EQ(row[L::NU + kWater].value, 1.0 - zg - zo);
        EXPECT_EQ(row[xcp(kOil, kGas)].value, x);  // compositions untouched
    }

    // Below it: free gas forms.
    for (double p : {pb - 0.5, 120.0}) {
        std::vector<ADscalar> row = make(p);
        int state = BlackOilFluid::kOilWater;
        double iterations = 0.0;
        f.detectPhaseChange(row.data(), 0, state, iterations);
        EXPECT_EQ(state, BlackOilFluid::kGasOilWater) << p;
        double saturated = 0.0;
        f.table(kOil).saturatedFraction(p, kGas, saturated);
        EXPECT_EQ(row[xcp(kOil, kGas)].value, saturated);
        EXPECT_LT(saturated, x);
        EXPECT_EQ(row[xcp(kGas, kGas)].value, 1.0);
        EXPECT_EQ(row[xcp(kWater, kWater)].value, 1.0);
        const double xoo = 1.0 - saturated;
        EXPECT_DOUBLE_EQ(row[L::NU + kOil].value, zo / xoo);
        EXPECT_DOUBLE_EQ(row[L::NU + kOil].derivative(2), 1.0 / xoo);
        EXPECT_GT(row[L::NU + kGas].value, 0.0);
        // Gas mass balance: free gas plus gas dissolved in oil.
        EXPECT_NEAR(row[L::NU + kGas].value + row[L::NU + kOil].value * saturated, zg, 1e-15);
        EXPECT_NEAR(row[L::NU + kGas].derivative(1), 1.0, 1e-15);
        EXPECT_NEAR(row[L::NU + kGas].derivative(2), 1.0 - 1.0 / xoo, 1e-15);
    }
}

// Oil releases gas when it holds more than oil saturated at the cell
// pressure, whatever its table: a live-oil table without undersaturated
// rows, or a dead-oil table (oil that dissolves no gas gives up any it
// holds).  A copy keeps what its source derived from the tables.
TEST_F(BlackOilFluidTest, OilTablesWithoutAnUndersaturatedBranchStillReleaseGas)
{
    struct Case {
        const char* name;
        std::vector<double> record;
        const char* keyword;
        // Pressure below (-) or above (+) grid point 20 for oil saturated
        // there; without it 20 bar and the gas fraction given.
        bool atGridPoint;
        double offset;
        double gasFraction;
        int state;  // after the test
    };
    std::vector<double> saturatedRows = spe1::pvto();
    saturatedRows.resize(saturatedRows.size() - 4);
    const Case cases[] = {
        {"saturated rows only, above the bubble point", saturatedRows, "PVTO", true, 0.5, 0.0,
         BlackOilFluid::kOilWater},
        {"saturated rows only, below the bubble point", saturatedRows, "PVTO", true, -0.5, 0.0,
         BlackOilFluid::kGasOilWater},
        {"dead oil without gas", spe1::pvdo(), "PVDO", false, 0.0, 0.0, BlackOilFluid::kOilWater},
        {"dead oil holding gas", spe1::pvdo(), "PVDO", false, 0.0, 0.01, BlackOilFluid::kGasOilWater},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorData::instance().fluid.oilPvt.setTable(c.record, c.keyword);
        BlackOilFluid f;
        ASSERT_TRUE(f.table(kOil).saturatedOnly);
        const double pressure = c.atGridPoint ? f.pressureGrid[20] + c.offset : 20.0;
        const double gasFraction = c.atGridPoint ? f.table(kOil).columns[8 + kGas][20] : c.gasFraction;
        std::unique_ptr<Fluid> copy = f.createFluidCopy(1);
        auto& g = dynamic_cast<BlackOilFluid&>(*copy);
        EXPECT_TRUE(g.table(kOil).saturatedOnly);
        for (BlackOilFluid* fluid : {&f, &g}) {
            std::vector<ADscalar> row = oilAndWater(pressure, gasFraction);
            int state = BlackOilFluid::kOilWater;
            double iterations = 0.0;
            fluid->detectPhaseChange(row.data(), 0, state, iterations);
            EXPECT_EQ(state, c.state);
            if (state == BlackOilFluid::kOilWater) {
                EXPECT_EQ(row[L::NU + kGas].value, 0.0);
            } else {
                const double saturated = saturatedGas(*fluid, pressure);
                EXPECT_EQ(row[xcp(kOil, kGas)].value, saturated);
                EXPECT_NEAR(row[L::NU + kGas].value + row[L::NU + kOil].value * saturated, 0.5 * gasFraction,
                            1e-15);
                EXPECT_GT(row[L::NU + kGas].value, 0.0);
            }
        }
    }
}

// The test compares the oil's gas fraction with the saturated fraction at
// the cell pressure, the column the oil properties invert for the bubble
// point.  Between grid points the bubble point read from the oil's Rs along
// the grid's solution-ratio column lies a little below it (the fraction is
// a concave function of Rs): oil just above its saturated fraction there
// would be taken as undersaturated by that look-up while its properties
// already count it below its bubble point.
TEST_F(BlackOilFluidTest, GasFormsWhenTheOilHoldsMoreGasThanAtSaturation)
{
    BlackOilFluid f;
    const double p = betweenGridPoints(f);
    const double saturated = saturatedGas(f, p);
    struct Case {
        double gasFraction;
        int state;
    };
    for (const Case c : {Case{saturated, BlackOilFluid::kOilWater},
                         Case{saturated * (1.0 - 1e-9), BlackOilFluid::kOilWater},
                         Case{saturated * (1.0 + 1e-9), BlackOilFluid::kGasOilWater}}) {
        std::vector<ADscalar> row = oilAndWater(p, c.gasFraction);
        if (c.state == BlackOilFluid::kGasOilWater) {
            EXPECT_LT(f.bubblePointPressure(f.dissolvedGasRatio(row.data())), p - 1e-3);
        }
        int state = BlackOilFluid::kOilWater;
        double iterations = 0.0;
        f.detectPhaseChange(row.data(), 0, state, iterations);
        EXPECT_EQ(state, c.state) << c.gasFraction - saturated;
    }
}

// When a Newton update removes the free gas, the oil left behind is at most
// saturated at the cell pressure; oil holding less gas keeps its
// composition, and a cell that kept its gas is not touched.
TEST_F(BlackOilFluidTest, OilLeftByVanishedGasIsAtMostSaturated)
{
    BlackOilFluid f;
    const double p = betweenGridPoints(f);
    const double saturated = saturatedGas(f, p);
    struct Case {
        int state;
        double gasFraction;
        bool settled;
    };
    const Case cases[] = {{BlackOilFluid::kOilWater, saturated + 1e-4, true},
                          {BlackOilFluid::kOilWater, saturated - 1e-4, false},
                          {BlackOilFluid::kGasOilWater, saturated + 1e-4, false}};
    for (const Case& c : cases) {
        std::vector<ADscalar> row = cell(p, c.gasFraction, 0.0);
        f.settleAfterPhaseLoss(row.data(), c.state);
        // The oil's own fraction is the unknown, formed as the saturated
        // compositions form it; the gas fraction is its complement.
        const double oil = c.settled ? 1.0 - saturated : 1.0 - c.gasFraction;
        EXPECT_EQ(row[xcp(kOil, kOil)].value, oil) << c.state << " " << c.gasFraction;
        EXPECT_EQ(row[xcp(kOil, kGas)].value, c.settled ? 1.0 - oil : c.gasFraction);
        EXPECT_EQ(row[L::PRES].value, p);
        // Settled oil does not release gas at the same pressure.
        if (c.state != BlackOilFluid::kOilWater) continue;
        int state = BlackOilFluid::kOilWater;
        double iterations = 0.0;
        f.detectPhaseChange(row.data(), 0, state, iterations);
        EXPECT_EQ(state, BlackOilFluid::kOilWater);
    }
}

// Initial state: the bubble point from RS (winning over PBUB), from PBUB,
// or the cell pressure; cells without gas saturation start undersaturated
// with the compositions of their bubble point.
TEST_F(BlackOilFluidTest, InitialStateFromTheInputArrays)
{
    SimulatorData& data = SimulatorData::instance();
    BlackOilFluid probe;
    const int k = 20;
    const double pbGrid = probe.pressureGrid[static_cast<size_t>(k)];
    const double x = probe.table(kOil).columns[8 + kGas][static_cast<size_t>(k)];
    const double rsB = x / (1.0 - x) * spe1::oilSurfaceDensity() / spe1::gasSurfaceDensity();

    GridData& g = data.grid;
    g.PRESSURE = {250.0, 250.0, 150.0, 5.0};
    g.TEMP = {350.0, 350.0, 350.0, 350.0};
    g.SGAS = {0.0, 0.25, 0.0, 0.0};
    g.SWAT = {0.2, 0.2, 0.3, 0.0};
    g.PBUB = {100.0, 100.0, 100.0, 100.0};
    g.RS = {rsB, rsB, 1e-6, 1e6};
    BlackOilFluid f;

    // Cell 0: RS gives the bubble point grid[k] below the cell pressure.
    std::vector<ADscalar> row = zeroRow();
    f.initializeCell(row.data(), 0);
    EXPECT_EQ(row[L::PRES].value, 250.0);
    EXPECT_TRUE(row[L::PRES].isConstant());
    EXPECT_EQ(row[L::SAT + kOil].value, 0.8);
    EXPECT_NEAR(row[L::PC + kOil].value, pbGrid - 250.0, 1e-9);
    int state = -1;
    EXPECT_EQ(f.initializePhaseState(row.data(), 0, state), 0);
    EXPECT_EQ(state, BlackOilFluid::kOilWater);
    EXPECT_EQ(row[L::PRES].value, 250.0);  // restored after the bubble-point compositions
    EXPECT_NEAR(row[xcp(kOil, kGas)].value, x, 1e-13);
    EXPECT_EQ(row[L::SAT + kGas].value, 0.0);
    EXPECT_NEAR(row[L::SAT + kOil].value, 0.8, 1e-14);
    EXPECT_NEAR(row[L::SAT + kWater].value, 0.2, 1e-14);
    EXPECT_EQ(row[L::NU + kGas].value, 0.0);
    // The oil density is the undersaturated one at 250 bar.
    std::vector<ADscalar> reference = cell(250.0, row[xcp(kOil, kGas)].value, 0.0);
    f.table(kOil).computeCellDensity(reference.data(), nullptr);
    EXPECT_NEAR(row[L::DENSITY + kOil].value, reference[L::DENSITY + kOil].value, 1e-10);
    const double total = row[L::DENSITY + kOil].value * 0.8 + row[L::DENSITY + kWater].value * 0.2;
    EXPECT_NEAR(row[L::NU + kOil].value, row[L::DENSITY + kOil].value * 0.8 / total, 1e-14);

    // Cell 1: free gas, saturated at the cell pressure.
    row = zeroRow();
    f.initializeCell(row.data(), 1);
    f.initializePhaseState(row.data(), 1, state);
    EXPECT_EQ(state, BlackOilFluid::kGasOilWater);
    double saturated = 0.0;
    f.table(kOil).saturatedFraction(250.0, kGas, saturated);
    EXPECT_EQ(row[xcp(kOil, kGas)].value, saturated);
    EXPECT_NEAR(row[L::SAT + kGas].value, 0.25, 1e-14);
    EXPECT_NEAR(row[L::NU + kGas].value + row[L::NU + kOil].value + row[L::NU + kWater].value, 1.0, 1e-15);

    // Cells 2 and 3: RS below and above the table give the first and last
    // grid pressures.
    row = zeroRow();
    f.initializeCell(row.data(), 2);
    EXPECT_NEAR(row[L::PC + kOil].value, f.pressureGrid.front() - 150.0, 1e-12);
    row = zeroRow();
    f.initializeCell(row.data(), 3);
    EXPECT_NEAR(row[L::PC + kOil].value, f.pressureGrid.back() - 5.0, 1e-12);

    // Without RS the bubble point is PBUB; without either, the pressure.
    g.RS.clear();
    row = zeroRow();
    f.initializeCell(row.data(), 2);
    EXPECT_EQ(row[L::PC + kOil].value, 100.0 - 150.0);
    f.initializePhaseState(row.data(), 2, state);
    EXPECT_EQ(state, BlackOilFluid::kOilWater);
    f.table(kOil).saturatedFraction(100.0, kGas, saturated);
    EXPECT_EQ(row[xcp(kOil, kGas)].value, saturated);
    g.PBUB.clear();
    row = zeroRow();
    f.initializeCell(row.data(), 2);
    EXPECT_EQ(row[L::PC + kOil].value, 0.0);
}

// A gas saturation below 1e-12 counts as none.
TEST_F(BlackOilFluidTest, TinyInitialGasSaturationCountsAsNone)
{
    BlackOilFluid f;
    for (const auto& [sg, expected] : {std::pair{1e-13, BlackOilFluid::kOilWater},
                                       std::pair{1e-6, BlackOilFluid::kGasOilWater}}) {
        std::vector<ADscalar> row = zeroRow();
        row[L::PRES] = 200.0;
        row[L::SAT + kWater] = 0.3;
        row[L::SAT + kOil] = 0.7 - sg;
        int state = -1;
        f.initializePhaseState(row.data(), 0, state);
        EXPECT_EQ(state, expected) << sg;
    }
}

namespace {

// A well stream of pressure p (unknown 0) and overall gas and oil fractions
// zg and zo (unknowns 1 and 2), the rest water.
std::vector<ADscalar> wellStream(double p, double zg, double zo)
{
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = p;
    row[L::PRES].makeIndependent(0);
    row[L::TEMP] = 350.0;
    row[L::ZC + kGas] = zg;
    row[L::ZC + kGas].makeIndependent(1);
    row[L::ZC + kOil] = zo;
    row[L::ZC + kOil].makeIndependent(2);
    row[L::ZC + kWater] = 1.0 - row[L::ZC + kGas] - row[L::ZC + kOil];
    // What the row held before (a perforation row keeps the saturations of
    // its last split): the split must not depend on them.
    row[L::SAT + kGas] = 0.4;
    row[L::SAT + kOil] = 0.3;
    row[L::SAT + kWater] = 0.3;
    return row;
}

// The phases of a split stream hold the stream: for every component the
// phase fractions times the phase compositions add up to its overall
// fraction, in value and in every derivative; every phase fraction and phase
// composition lies in [0, 1] and the compositions of a phase add up to 1.
void expectPhasesHoldTheStream(const std::vector<ADscalar>& row)
{
    for (int c = 0; c < kNc; ++c) {
        for (int d = 0; d < 3; ++d) {
            double sum = 0.0;
            for (int p = 0; p < 3; ++p) {
                const ADscalar& nu = row[L::NU + p];
                const ADscalar& x = row[xcp(p, c)];
                sum += d == 0 ? 0.0 : nu.derivative(d - 1) * x.value + nu.value * x.derivative(d - 1);
            }
            if (d == 0) {
                for (int p = 0; p < 3; ++p) sum += row[L::NU + p].value * row[xcp(p, c)].value;
                EXPECT_NEAR(sum, row[L::ZC + c].value, 1e-15) << "component " << c;
            } else {
                EXPECT_NEAR(sum, row[L::ZC + c].derivative(d - 1), 1e-12)
                    << "component " << c << ", derivative " << d - 1;
            }
        }
    }
    for (int p = 0; p < 3; ++p) {
        EXPECT_GE(row[L::NU + p].value, 0.0) << "phase " << p;
        double composition = 0.0;
        for (int c = 0; c < kNc; ++c) {
            EXPECT_GE(row[xcp(p, c)].value, 0.0) << "phase " << p << ", component " << c;
            composition += row[xcp(p, c)].value;
        }
        EXPECT_NEAR(composition, 1.0, 1e-15) << "phase " << p;
    }
}

}  // namespace

// The well stream as it flows at its pressure: its gas dissolved in its oil
// as far as oil saturated there holds it (state 5 when all of it dissolves),
// the rest free gas (state 6); a stream without oil keeps every component in
// its own phase.  Phases that hold the stream, densities and saturations of
// that split, derivatives against central differences.
TEST_F(BlackOilFluidTest, WellStreamSplitsAtItsPressure)
{
    BlackOilFluid f;
    const double p = betweenGridPoints(f);
    const double saturated = saturatedGas(f, p);
    const struct {
        const char* what;
        double zg, zo;
        int state;
    } streams[] = {
        {"no oil", 0.3, 0.0, BlackOilFluid::kGasOilWater},
        {"gas all dissolved", 0.5 * 0.6 * saturated, 0.6, BlackOilFluid::kOilWater},
        {"gas all dissolved, no water", 0.8 * saturated, 1.0 - 0.8 * saturated, BlackOilFluid::kOilWater},
        {"free gas", 0.3, 0.5, BlackOilFluid::kGasOilWater},
        {"free gas, little oil", 0.6, 0.01, BlackOilFluid::kGasOilWater},
    };
    for (const auto& z : streams) {
        SCOPED_TRACE(z.what);
        std::vector<ADscalar> row = wellStream(p, z.zg, z.zo);
        int state = -1;
        f.wellFlash(row.data(), 7, state);
        EXPECT_EQ(state, z.state);
        expectPhasesHoldTheStream(row);

        const double hydrocarbon = z.zg + z.zo;
        if (z.zo == 0.0) {
            for (int q = 0; q < 3; ++q)
                for (int c = 0; c < 3; ++c) EXPECT_EQ(row[xcp(q, c)].value, q == c ? 1.0 : 0.0);
        } else if (z.state == BlackOilFluid::kOilWater) {
            EXPECT_DOUBLE_EQ(row[xcp(kOil, kGas)].value, z.zg / hydrocarbon);
            EXPECT_EQ(row[L::NU + kGas].value, 0.0);
            EXPECT_EQ(row[L::SAT + kGas].value, 0.0);
        } else {
            EXPECT_DOUBLE_EQ(row[xcp(kOil, kGas)].value, saturated);
            EXPECT_DOUBLE_EQ(row[L::NU + kOil].value, z.zo / (1.0 - saturated));
            EXPECT_GT(row[L::SAT + kGas].value, 0.0);
        }
        EXPECT_NEAR(row[L::NU + kWater].value, 1.0 - hydrocarbon, 1e-15);
        double sum = 0.0;
        for (int q = 0; q < 3; ++q) {
            EXPECT_EQ(row[L::MASS_DENSITY + q].value, row[L::DENSITY + q].value);
            sum += row[L::SAT + q].value;
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
        // The phase densities are those of the phases' compositions at p.
        for (int q = 0; q < 3; ++q) {
            if (row[L::NU + q].value == 0.0) continue;
            std::vector<ADscalar> phase = cell(p, row[xcp(kOil, kGas)].value, q == kOil ? 0.0 : 1.0);
            ADscalar rho;
            f.table(q).computeDensitySimple(phase.data(), rho);
            EXPECT_NEAR(row[L::DENSITY + q].value, rho.value, 1e-12 * rho.value) << "phase " << q;
        }

        // The phase volumes per unit of stream (what the perforation flow
        // splits by) and the phase fractions against central differences of
        // the split in pressure and in the gas and oil fractions (water
        // making up the rest).
        auto split = [&](double dp, double dzg, double dzo) {
            std::vector<ADscalar> r = wellStream(p + dp, z.zg + dzg, z.zo + dzo);
            int s = 0;
            f.wellFlash(r.data(), 7, s);
            return r;
        };
        const double h[3] = {1e-4, 1e-7, 1e-7};
        for (int d = 0; d < 3; ++d) {
            const double e[3] = {d == 0 ? 1.0 : 0.0, d == 1 ? 1.0 : 0.0, d == 2 ? 1.0 : 0.0};
            if (d == 2 && z.zo == 0.0) continue;  // no oil to take away
            for (int q = 0; q < 3; ++q) {
                auto volume = [&](double t) {
                    const std::vector<ADscalar> r = split(t * e[0], t * e[1], t * e[2]);
                    return r[L::NU + q].value / r[L::DENSITY + q].value;
                };
                auto fraction = [&](double t) { return split(t * e[0], t * e[1], t * e[2])[L::NU + q].value; };
                const ADscalar v = row[L::NU + q] / row[L::DENSITY + q];
                const double dv = centralDifference(volume, 0.0, h[d]);
                const double dnu = centralDifference(fraction, 0.0, h[d]);
                EXPECT_NEAR(v.derivative(d), dv, 1e-6 * (std::fabs(dv) + 1e-6)) << "phase " << q << ", unknown " << d;
                EXPECT_NEAR(row[L::NU + q].derivative(d), dnu, 1e-6 * (std::fabs(dnu) + 1e-6))
                    << "phase " << q << ", unknown " << d;
            }
        }
    }
}

// A wet gas (PVTG: the gas holds vaporised oil): both saturated phases take
// their share of each component; a stream with less oil than the saturated
// gas carries is one gas phase of the stream's hydrocarbon composition.
TEST_F(BlackOilFluidTest, WellStreamWithAWetGasHoldsTheStream)
{
    std::vector<double> wet;
    for (const auto& r : spe1::kGas)
        wet.insert(wet.end(), {spe1::bar(r[0]), 2e-4 * r[0] / 5014.7, r[1] * spe1::kRm3PerSm3PerRbPerMscf, r[2]});
    SimulatorData::instance().fluid.gasPvt.setTable(wet, "PVTG");
    BlackOilFluid f;
    const double p = betweenGridPoints(f);
    double gasGas = 0.0;
    f.table(kGas).saturatedFraction(p, kGas, gasGas);
    ASSERT_LT(gasGas, 0.99);
    const double oilInGas = 1.0 - gasGas;
    for (const double zo : {0.3, 0.5 * oilInGas * 0.6}) {
        SCOPED_TRACE(zo);
        std::vector<ADscalar> row = wellStream(p, 0.6, zo);
        int state = -1;
        f.wellFlash(row.data(), 0, state);
        EXPECT_EQ(state, BlackOilFluid::kGasOilWater);
        expectPhasesHoldTheStream(row);
        if (zo / (0.6 + zo) < oilInGas) {
            EXPECT_EQ(row[L::NU + kOil].value, 0.0);
            EXPECT_DOUBLE_EQ(row[xcp(kGas, kOil)].value, zo / (0.6 + zo));
        } else {
            EXPECT_GT(row[L::NU + kOil].value, 0.0);
            EXPECT_DOUBLE_EQ(row[xcp(kGas, kOil)].value, oilInGas);
        }
    }
}

// At the standard pressure the stream splits as at the surface: every
// component in its own phase (stock-tank oil and all the gas), phase
// fractions the overall fractions, the surface densities.
TEST_F(BlackOilFluidTest, WellStreamAtTheStandardPressureSplitsAsAtTheSurface)
{
    BlackOilFluid f;
    std::vector<ADscalar> row = wellStream(1.0 + 5e-6, 0.2, 0.5);
    int state = -1;
    f.wellFlash(row.data(), 0, state);
    EXPECT_EQ(state, BlackOilFluid::kGasOilWater);
    expectPhasesHoldTheStream(row);
    for (int q = 0; q < 3; ++q) {
        EXPECT_EQ(row[L::NU + q].value, row[L::ZC + q].value);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(row[xcp(q, c)].value, q == c ? 1.0 : 0.0);
    }
    EXPECT_EQ(row[L::DENSITY + kOil].value, spe1::oilSurfaceDensity());
    EXPECT_EQ(row[L::DENSITY + kGas].value, spe1::gasSurfaceDensity());
    EXPECT_EQ(row[L::DENSITY + kWater].value, spe1::waterSurfaceDensity());
    EXPECT_TRUE(row[L::DENSITY + kOil].isConstant());
}

// The mass density of a well stream as it flows in the wellbore: its gas
// dissolved in its oil as far as oil saturated at the pressure holds it, the
// rest free gas, against the phase masses and densities of that split; the
// split of wellFlash at that pressure has the same density.
TEST_F(BlackOilFluidTest, WellboreMixtureDensityDissolvesWhatTheOilHolds)
{
    BlackOilFluid f;
    const double p = 150.0;
    const double saturated = saturatedGas(f, p);
    auto phaseDensity = [&](int phase, double oilGas) {
        std::vector<ADscalar> row = cell(p, oilGas, 0.0);
        ADscalar rho;
        f.table(phase).computeDensitySimple(row.data(), rho);
        return rho.value;
    };
    const double water = phaseDensity(kWater, 0.0);
    const struct {
        double gas, oil;
    } streams[] = {
        {0.5 * saturated, 0.6},  // all its gas dissolves
        {0.3, 0.5},              // gas beyond what the oil holds
        {0.4, 0.0},              // no oil: all gas
    };
    for (const auto& z : streams) {
        SCOPED_TRACE(z.gas);
        const double w = 1.0 - z.gas - z.oil;
        double expected = 0.0;
        if (z.oil == 0.0) {
            expected = 1.0 / (z.gas / phaseDensity(kGas, 0.0) + w / water);
        } else if (z.gas / (z.gas + z.oil) <= saturated) {
            const double x = z.gas / (z.gas + z.oil);
            expected = 1.0 / ((z.gas + z.oil) / phaseDensity(kOil, x) + w / water);
        } else {
            const double oilPhase = z.oil / (1.0 - saturated);
            const double freeGas = z.gas - oilPhase * saturated;
            expected = 1.0 / (oilPhase / phaseDensity(kOil, saturated) + freeGas / phaseDensity(kGas, 0.0) + w / water);
        }
        auto stream = [&] {
            std::vector<ADscalar> row = zeroRow();
            row[L::PRES] = p;
            row[L::TEMP] = 350.0;
            row[L::ZC + kGas] = z.gas;
            row[L::ZC + kOil] = z.oil;
            row[L::ZC + kWater] = w;
            return row;
        };
        std::vector<ADscalar> row = stream();
        EXPECT_NEAR(f.wellboreMixtureDensity(row.data(), 0), expected, 1e-10 * expected);

        // The column holds the split the perforations' outflow carries.
        std::vector<ADscalar> flashed = stream();
        int state = 0;
        f.wellFlash(flashed.data(), 0, state);
        EXPECT_NEAR(Fluid::mixtureDensityOfSplit(flashed.data()), expected, 1e-10 * expected);
    }
}

// A copy owns its tables: it evaluates as its source after the source is
// gone.
TEST_F(BlackOilFluidTest, CopyOwnsItsTables)
{
    auto source = std::make_unique<BlackOilFluid>();
    std::vector<ADscalar> a = cell(145.0, 0.05, 0.3);
    source->table(kOil).computeCellDensity(a.data(), nullptr);
    std::unique_ptr<Fluid> copy = source->createFluidCopy(1);
    source.reset();
    auto& c = dynamic_cast<BlackOilFluid&>(*copy);
    EXPECT_EQ(c.typeTag, FluidTypeTag::BlackOil);
    EXPECT_EQ(c.gridPointCount, 63);
    std::vector<ADscalar> b = cell(145.0, 0.05, 0.3);
    c.table(kOil).computeCellDensity(b.data(), nullptr);
    EXPECT_EQ(b[L::DENSITY + kOil].value, a[L::DENSITY + kOil].value);
    EXPECT_EQ(b[L::DENSITY + kOil].derivative(0), a[L::DENSITY + kOil].derivative(0));
}

using BlackOilFluidDeathTest = BlackOilFluidTest;

// Tables whose pressures do not ascend would give a grid of zero or
// negative size: they are refused when the fluid is built.
TEST_F(BlackOilFluidDeathTest, TablesMustAscend)
{
    FluidData& fluid = SimulatorData::instance().fluid;
    std::vector<double> oil = spe1::pvto();
    std::swap(oil[4 * 3 + 1], oil[4 * 4 + 1]);  // rows 4 and 5 of the pressures
    fluid.oilPvt.setTable(oil, "PVTO");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            BlackOilFluid f;
        },
        ::testing::ExitedWithCode(1), "PVTO: the pressures of the oil table must ascend, but row 5 has pressure");

    spe1::loadBlackOil(fluid);
    fluid.gasPvt.setTable({100.0, 0.01, 0.02, 50.0, 0.02, 0.02}, "PVDG");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            BlackOilFluid f;
        },
        ::testing::ExitedWithCode(1),
        "PVDG: the pressures of the gas table must ascend, but row 2 has pressure 50 after 100 in row 1\\. Exit\\.\\.\\.");

    fluid.gasPvt.setTable({}, "PVDG");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            BlackOilFluid f;
        },
        ::testing::ExitedWithCode(1), "The gas PVT table \\(PVDG or PVTG\\) has no rows; a black-oil run needs it");
}

// A three-phase deck without SGOF, with an empty SWOF record or without
// PVTW is refused when the fluid is built, naming the keyword, instead of
// indexing an empty table later.
TEST_F(BlackOilFluidDeathTest, MissingTablesAreRefusedByKeyword)
{
    FluidData& fluid = SimulatorData::instance().fluid;
    struct Case {
        const char* what;
        void (*spoil)(FluidData&);
        const char* message;
    };
    const Case cases[] = {
        {"no SGOF", [](FluidData& f) { f.gasOilTable = RelPermTable(); },
         "The gas-oil saturation table \\(SGOF or COREY\\) has no rows; a run with a gas phase needs it\\. Exit"},
        {"empty SWOF", [](FluidData& f) { f.waterOilTable.loadRows({}); },
         "The water-oil saturation table \\(SWOF or COREY\\) has no rows; a run with a water phase needs it\\. "
         "Exit"},
        {"no PVTW", [](FluidData& f) { f.waterPvt = PVTPhase(); },
         "The water PVT table \\(PVTW\\) is not given; a black-oil run needs it\\. Exit"},
    };
    const FluidData complete = fluid;
    for (const Case& c : cases) {
        fluid = complete;
        c.spoil(fluid);
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                BlackOilFluid f;
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.what;
    }
    fluid = complete;
}

// A cell whose saturation array is missing is refused by name.
TEST_F(BlackOilFluidDeathTest, MissingInitialArray)
{
    GridData& g = SimulatorData::instance().grid;
    g.PRESSURE = {100.0};
    g.TEMP = {350.0};
    g.SWAT = {0.2};
    BlackOilFluid f;
    std::vector<ADscalar> row = zeroRow();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            f.initializeCell(row.data(), 0);
        },
        ::testing::ExitedWithCode(1), "Initial state of cell 0: the SGAS array holds no value for it");
}
