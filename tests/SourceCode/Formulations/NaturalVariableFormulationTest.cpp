// Natural-variable formulation on the SPE1 black oil (gas 0, oil 1,
// water 2) and on a methane / n-decane equation-of-state fluid: variable
// tables, residual and Jacobian against central differences on random
// states with one, two and three phases (also right after a phase appears
// or disappears), the status update at the bubble point, a detected phase
// that no flash splits, and the update safeguards (closure floors,
// chopping, trust-region bands, validity check).

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FormulationTestSupport.h"
#include "Fluids/BlackOilFluid.h"
#include "Formulations/NaturalVariableFormulation.h"

using namespace formulation_test;

namespace {

constexpr int kOilWater = 5;
constexpr int kGasOilWater = 6;
constexpr int kNc = 3;

int xcp(int phase, int component) { return L::XCP + phase * kNc + component; }

// Gas mass fraction of oil with dissolved-gas ratio rs (sm3/sm3).
double gasFractionOf(double rs)
{
    const double v = rs * spe1::gasSurfaceDensity();
    return v / (spe1::oilSurfaceDensity() + v);
}

// Dissolved-gas ratio of saturated SPE1 oil at p (bar), from the paper's table.
double saturatedRatio(double p)
{
    return spe1::tableAt(spe1::kSaturatedOil, 1, 0, p / spe1::kBarPerPsi) * spe1::kSm3PerMscfPerStb;
}

// Gas mass fraction of oil saturated at p by the fluid's own tables.
double saturatedGas(BlackOilFluid& fluid, double p)
{
    double x = 0.0;
    fluid.table(kOil).saturatedFraction(p, kGas, x);
    return x;
}

class NaturalBlackOilTest : public ::testing::Test {
protected:
    void SetUp() override { blackOilInput(2, false); }

    // A cell of the given status whose other columns hold a consistent
    // black-oil row (water and gas phases pure, temperature 350 K).
    CellEvaluation cell(const NonlinearFormulation& f, Fluid& fluid, int status) const
    {
        CellEvaluation c;
        c.formulation = &f;
        c.fluid = &fluid;
        c.status = status;
        c.table = variableTable(f);
        c.base = zeroRow();
        c.base[L::TEMP] = 350.0;
        c.base[static_cast<size_t>(xcp(kGas, kGas))] = 1.0;
        c.base[static_cast<size_t>(xcp(kWater, kWater))] = 1.0;
        c.old.assign(static_cast<size_t>(GlobalCounts::propertyCount), 0.0);
        for (int i = 0; i < kNc; ++i) c.old[static_cast<size_t>(L::COMP_MOLES + i)] = 1000.0 * (i + 1);
        return c;
    }
};

TEST_F(NaturalBlackOilTest, CountsNameAndVariableTables)
{
    NaturalVariableFormulation f;
    EXPECT_EQ(f.name, "NaturalVariableFormulation");
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 5);
    EXPECT_EQ(GlobalCounts::equationsPerCell, 3);
    EXPECT_EQ(GlobalCounts::phaseStatusCount, 8);
    const std::vector<int> table = variableTable(f);
    const int width = GlobalCounts::propertyCount;
    for (int s = 0; s < 8; ++s) {
        int entries = 0;
        for (int c = 0; c < width; ++c) entries += table[static_cast<size_t>(s * width + c)] >= 0;
        EXPECT_EQ(entries, s == kOilWater ? 3 : s == kGasOilWater ? 5 : 0) << "status " << s;
    }
    EXPECT_EQ(unknownColumns(table, kOilWater), (std::vector<int>{L::PRES, L::SAT + kOil, xcp(kOil, 1)}));
    EXPECT_EQ(unknownColumns(table, kGasOilWater),
              (std::vector<int>{L::PRES, L::SAT + kGas, L::SAT + kOil, xcp(kGas, 1), xcp(kOil, 1)}));
}

TEST(NaturalThermalCounts, ThermalBlackOilHasTemperatureSecond)
{
    blackOilInput(2, true);
    NaturalVariableFormulation f;
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 6);
    EXPECT_EQ(GlobalCounts::equationsPerCell, 4);
    EXPECT_EQ(unknownColumns(variableTable(f), kOilWater),
              (std::vector<int>{L::PRES, L::TEMP, L::SAT + kOil, xcp(kOil, 1)}));
    // Black-oil balances in reverse order, the energy balance last.
    EXPECT_EQ(f.equationMap[0], 2);
    EXPECT_EQ(f.equationMap[2], 0);
    EXPECT_EQ(f.equationMap[3], 3);
}

// Undersaturated oil and water: three balances, two zero entries.
TEST_F(NaturalBlackOilTest, TwoPhaseResidualAndJacobianMatchDifferences)
{
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    CellEvaluation c = cell(f, fluid, kOilWater);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int sample = 0; sample < 8; ++sample) {
        const double p = 150.0 + 150.0 * unit(random);
        const double so = 0.2 + 0.6 * unit(random);
        const double x = gasFractionOf((0.3 + 0.6 * unit(random)) * saturatedRatio(p));
        EXPECT_EQ(expectJacobianMatchesDifferences(c, {p, so, 1.0 - x}), 3) << "sample " << sample;
    }
}

// Gas, oil and water: three balances and the two equalities of the
// hydrocarbon components' "fugacities" (the saturated fractions).
TEST_F(NaturalBlackOilTest, ThreePhaseResidualAndJacobianMatchDifferences)
{
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    CellEvaluation c = cell(f, fluid, kGasOilWater);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int sample = 0; sample < 8; ++sample) {
        const double p = 100.0 + 150.0 * unit(random);
        const double sg = 0.05 + 0.25 * unit(random);
        const double so = 0.3 + 0.3 * unit(random);
        const double y = 0.02 * unit(random);
        const double x = gasFractionOf(saturatedRatio(p)) * (0.95 + 0.1 * unit(random));
        EXPECT_EQ(expectJacobianMatchesDifferences(c, {p, sg, so, y, 1.0 - x}), 5) << "sample " << sample;
    }
}

TEST_F(NaturalBlackOilTest, ThermalResidualAndJacobianMatchDifferences)
{
    blackOilInput(2, true);
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    for (int status : {kOilWater, kGasOilWater}) {
        CellEvaluation c = cell(f, fluid, status);
        c.old.assign(static_cast<size_t>(GlobalCounts::propertyCount), 0.0);
        const double p = 180.0;
        const double x = gasFractionOf(saturatedRatio(p));
        if (status == kOilWater)
            EXPECT_EQ(expectJacobianMatchesDifferences(c, {p, 360.0, 0.55, 1.0 - 0.7 * x}), 4);
        else
            EXPECT_EQ(expectJacobianMatchesDifferences(c, {p, 360.0, 0.15, 0.5, 0.01, 1.0 - x}), 6);
    }
}

// Below its bubble point undersaturated oil releases gas: status 6 with a
// positive gas saturation, the oil saturated at the cell pressure and the
// overall composition unchanged; at the bubble point itself nothing forms.
// The oil is saturated at 150 bar by the fluid's own tables.
TEST_F(NaturalBlackOilTest, GasAppearsBelowTheBubblePointAndTheJacobianStillMatches)
{
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    CellEvaluation c = cell(f, fluid, kOilWater);
    const double pb = 150.0;
    const double x = saturatedGas(fluid, pb);
    EXPECT_NEAR(x, gasFractionOf(saturatedRatio(pb)), 1e-4 * x);

    for (double p : {pb + 1.0, pb}) {
        std::vector<ADscalar> row = c.row({p, 0.6, 1.0 - x});
        int status = kOilWater;
        EXPECT_EQ(f.updatePhaseStatus(row.data(), 0, &status, &fluid, false), 0.0);
        EXPECT_EQ(status, kOilWater) << p;
    }

    const double p = pb - 20.0;
    std::vector<ADscalar> row = c.row({p, 0.6, 1.0 - x});
    std::vector<double> zBefore(kNc);
    for (int i = 0; i < kNc; ++i) zBefore[static_cast<size_t>(i)] = row[static_cast<size_t>(L::ZC + i)].value;
    int status = kOilWater;
    f.updatePhaseStatus(row.data(), 0, &status, &fluid, false);
    ASSERT_EQ(status, kGasOilWater);
    EXPECT_GT(row[static_cast<size_t>(L::SAT + kGas)].value, 0.0);
    double xs = 0.0;
    fluid.table(kOil).saturatedFraction(p, kGas, xs);
    EXPECT_DOUBLE_EQ(row[static_cast<size_t>(xcp(kOil, kGas))].value, xs);

    // The same cell as a three-phase cell.
    CellEvaluation three = cell(f, fluid, kGasOilWater);
    three.base = row;
    const std::vector<double> u = three.primaryOf(row);
    std::vector<ADscalar> after = three.row(u);
    for (int i = 0; i < kNc; ++i)
        EXPECT_NEAR(after[static_cast<size_t>(L::ZC + i)].value, zBefore[static_cast<size_t>(i)], 1e-12) << i;
    EXPECT_EQ(expectJacobianMatchesDifferences(three, u), 5);
}

// Gas whose saturation vanishes leaves the cell; the two-phase cell that
// remains is evaluated exactly again.
TEST_F(NaturalBlackOilTest, GasDisappearsAndTheJacobianStillMatches)
{
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    CellEvaluation three = cell(f, fluid, kGasOilWater);
    const double p = 160.0;
    const double x = gasFractionOf(saturatedRatio(p));
    std::vector<ADscalar> row = three.row({p, 0.1, 0.5, 0.0, 1.0 - x});
    // A Newton update takes the gas saturation below zero.
    row[static_cast<size_t>(L::SAT + kGas)].value = -0.02;
    row[static_cast<size_t>(L::SAT + kWater)].value = 0.52;
    ASSERT_EQ(f.checkVariables(row.data()), RowCheck::Accepted);
    EXPECT_EQ(row[static_cast<size_t>(L::SAT + kGas)].value, 0.0);
    int status = kGasOilWater;
    EXPECT_EQ(f.updatePhaseStatus(row.data(), 0, &status, &fluid, false), 0.0);
    ASSERT_EQ(status, kOilWater);

    CellEvaluation two = cell(f, fluid, kOilWater);
    two.base = row;
    const std::vector<double> u = two.primaryOf(row);
    EXPECT_EQ(expectJacobianMatchesDifferences(two, u), 3);
}

// The update that removes the gas moves the oil composition along the
// tangent of the saturated curve and may leave it above saturation at the
// new pressure.  The oil left behind is brought back to saturation, so that
// the next update, at the same pressure, does not release the gas again
// (the cell would switch back and forth).
TEST_F(NaturalBlackOilTest, OilLeftByVanishedGasDoesNotReleaseItAgain)
{
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    CellEvaluation three = cell(f, fluid, kGasOilWater);
    const double p = 160.0;
    const double saturated = saturatedGas(fluid, p);
    const double x = saturated + 2e-4;
    std::vector<ADscalar> row = three.row({p, 0.1, 0.5, 0.0, 1.0 - x});
    row[static_cast<size_t>(L::SAT + kGas)].value = -0.02;
    row[static_cast<size_t>(L::SAT + kWater)].value = 0.52;
    ASSERT_EQ(f.checkVariables(row.data()), RowCheck::Accepted);
    int status = kGasOilWater;
    f.updatePhaseStatus(row.data(), 0, &status, &fluid, false);
    ASSERT_EQ(status, kOilWater);
    EXPECT_EQ(row[static_cast<size_t>(xcp(kOil, kOil))].value, 1.0 - saturated);

    // The next update leaves the pressure where it is.
    CellEvaluation two = cell(f, fluid, kOilWater);
    two.base = row;
    std::vector<ADscalar> next = two.row(two.primaryOf(row));
    f.updatePhaseStatus(next.data(), 0, &status, &fluid, false);
    EXPECT_EQ(status, kOilWater);
}

// A vanishing gas saturation of 5e-13 in a three-phase cell: status 5
// without phase-change detection, the others renormalised.
TEST_F(NaturalBlackOilTest, TinyGasSaturationLeavesWithoutDetection)
{
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    std::vector<ADscalar> row = zeroRow();
    row[static_cast<size_t>(L::SAT + kGas)] = 5e-13;
    row[static_cast<size_t>(L::SAT + kOil)] = 0.6;
    row[static_cast<size_t>(L::SAT + kWater)] = 0.4 - 5e-13;
    int status = kGasOilWater;
    f.updatePhaseStatus(row.data(), 0, &status, &fluid, false);
    EXPECT_EQ(status, kOilWater);
    EXPECT_EQ(row[static_cast<size_t>(L::SAT + kGas)].value, 0.0);
    EXPECT_DOUBLE_EQ(row[static_cast<size_t>(L::SAT + kOil)].value, 0.6 / (1.0 - 5e-13));
}

// While statuses are frozen no phase appears.
TEST_F(NaturalBlackOilTest, FrozenStatusesKeepMissingPhasesOut)
{
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    CellEvaluation c = cell(f, fluid, kOilWater);
    const double x = gasFractionOf(saturatedRatio(200.0));
    std::vector<ADscalar> row = c.row({120.0, 0.6, 1.0 - x});
    f.statusFrozen = true;
    int status = kOilWater;
    f.updatePhaseStatus(row.data(), 0, &status, &fluid, false);
    EXPECT_EQ(status, kOilWater);
    f.statusFrozen = false;
    f.updatePhaseStatus(row.data(), 0, &status, &fluid, false);
    EXPECT_EQ(status, kGasOilWater);
}

TEST_F(NaturalBlackOilTest, RequiredPhaseIsFlooredAndTheRestRescaled)
{
    NaturalVariableFormulation f;
    std::vector<ADscalar> row = zeroRow();
    row[static_cast<size_t>(L::SAT + kOil)] = 1.0 - 3e-11;
    f.computeDependentVariables(row.data(), kOilWater);
    EXPECT_EQ(row[static_cast<size_t>(L::SAT + kWater)].value, 1e-10);
    EXPECT_NEAR(row[static_cast<size_t>(L::SAT + kOil)].value, 1.0 - 1e-10, 1e-16);
    EXPECT_NEAR(row[static_cast<size_t>(L::SAT + kOil)].value + row[static_cast<size_t>(L::SAT + kWater)].value, 1.0,
                1e-16);
    // Reference fractions close every phase's composition.
    row[static_cast<size_t>(xcp(kOil, 1))] = 0.8;
    row[static_cast<size_t>(xcp(kOil, 1))].makeIndependent(3);
    f.computeDependentVariables(row.data(), kOilWater);
    EXPECT_NEAR(row[static_cast<size_t>(xcp(kOil, 0))].value, 0.2, 1e-15);
    EXPECT_EQ(row[static_cast<size_t>(xcp(kOil, 0))].derivative(3), -1.0);
    EXPECT_EQ(row[static_cast<size_t>(xcp(kWater, 2))].value, 1.0);
}

// An update's row holds values alone; its closure by values must give every
// value of the AD closure bit for bit and leave the row without derivatives,
// for every status and for rows that take the saturation floors or hold
// exact zeros in a composition.
TEST_F(NaturalBlackOilTest, ValueClosureGivesTheValuesOfTheADClosure)
{
    NaturalVariableFormulation f;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    struct Shape {
        const char* name;
        double smallestSaturation;  // some saturation drawn below this
        bool zeroFraction;          // one non-reference fraction exactly 0
    };
    const Shape shapes[] = {{"interior", 1.0, false}, {"below the floor", 3e-11, false}, {"zero fraction", 1.0, true},
                            {"both", 1e-12, true}};
    const std::size_t width = static_cast<std::size_t>(GlobalCounts::propertyCount);
    for (int status = 0; status < static_cast<int>(f.statusPhases.size()); ++status) {
        for (const Shape& shape : shapes) {
            for (int draw = 0; draw < 20; ++draw) {
                std::vector<ADscalar> byAD = zeroRow();
                for (std::size_t c = 0; c < width; ++c) byAD[c] = uniform(rng);
                byAD[static_cast<size_t>(L::SAT + draw % 3)] = shape.smallestSaturation * uniform(rng);
                if (shape.zeroFraction) byAD[static_cast<size_t>(xcp(draw % 3, (draw / 3) % 3))] = 0.0;
                std::vector<ADscalar> byValue = byAD;
                f.computeDependentVariables(byAD.data(), status);
                f.computeDependentValues(byValue.data(), status);
                for (std::size_t c = 0; c < width; ++c) {
                    EXPECT_EQ(byValue[c].value, byAD[c].value)
                        << "status " << status << ", " << shape.name << ", column " << c;
                    EXPECT_TRUE(byValue[c].isConstant()) << "status " << status << ", column " << c;
                }
            }
        }
    }
}

TEST_F(NaturalBlackOilTest, ChopUpdateDampsSaturationsAndEachPhaseComposition)
{
    NaturalVariableFormulation f;
    std::vector<ADscalar> oldRow = zeroRow(), newRow = zeroRow();
    oldRow[static_cast<size_t>(L::SAT + kOil)] = 0.8;
    oldRow[static_cast<size_t>(L::SAT + kWater)] = 0.2;
    newRow[static_cast<size_t>(L::SAT + kOil)] = 0.3;
    newRow[static_cast<size_t>(L::SAT + kWater)] = 0.7;
    // Oil composition step 0.4 (factor 0.25), gas composition step 0.05.
    oldRow[static_cast<size_t>(xcp(kOil, 1))] = 0.9;
    newRow[static_cast<size_t>(xcp(kOil, 1))] = 0.5;
    oldRow[static_cast<size_t>(xcp(kGas, 1))] = 0.0;
    newRow[static_cast<size_t>(xcp(kGas, 1))] = 0.05;
    f.chopUpdate(newRow.data(), oldRow.data(), kOilWater);
    EXPECT_NEAR(newRow[static_cast<size_t>(L::SAT + kOil)].value, 0.6, 1e-15);
    EXPECT_NEAR(newRow[static_cast<size_t>(L::SAT + kWater)].value, 0.4, 1e-15);
    EXPECT_NEAR(newRow[static_cast<size_t>(xcp(kOil, 1))].value, 0.8, 1e-15);
    EXPECT_NEAR(newRow[static_cast<size_t>(xcp(kGas, 1))].value, 0.05, 1e-15);

    // A change of 0.00009 is never limited.
    newRow[static_cast<size_t>(L::SAT + kOil)] = 0.8 - 0.00009;
    f.chopUpdate(newRow.data(), oldRow.data(), kOilWater);
    EXPECT_EQ(newRow[static_cast<size_t>(L::SAT + kOil)].value, 0.8 - 0.00009);
}

TEST_F(NaturalBlackOilTest, TrustRegionStopsAtTheNearEdgeOfTheBand)
{
    NaturalVariableFormulation f;
    struct Case {
        double newSaturation;
        double expected;
    };
    for (Case k : {Case{0.5, 0.399}, Case{0.4005, 0.4005}, Case{0.3505, 0.3505}}) {
        std::vector<ADscalar> oldRow = zeroRow(), newRow = zeroRow();
        oldRow[static_cast<size_t>(L::SAT + kOil)] = 0.35;
        oldRow[static_cast<size_t>(L::SAT + kWater)] = 0.65;
        newRow[static_cast<size_t>(L::SAT + kOil)] = k.newSaturation;
        newRow[static_cast<size_t>(L::SAT + kWater)] = 1.0 - k.newSaturation;
        f.applyTrustRegion(newRow.data(), oldRow.data(), kOilWater, 0.4, {}, kOil);
        EXPECT_NEAR(newRow[static_cast<size_t>(L::SAT + kOil)].value, k.expected, 1e-15) << k.newSaturation;
        EXPECT_NEAR(newRow[static_cast<size_t>(L::SAT + kWater)].value, 1.0 - k.expected, 1e-15);
    }
    // The cell's points count too; only positive ones.
    std::vector<ADscalar> oldRow = zeroRow(), newRow = zeroRow();
    oldRow[static_cast<size_t>(L::SAT + kOil)] = 0.6;
    oldRow[static_cast<size_t>(L::SAT + kWater)] = 0.4;
    newRow[static_cast<size_t>(L::SAT + kOil)] = 0.2;
    newRow[static_cast<size_t>(L::SAT + kWater)] = 0.8;
    std::vector<TrustRegionPoints> points(1);
    points[0] = {-1.0, 0.45, 0.3};
    f.applyTrustRegion(newRow.data(), oldRow.data(), kOilWater, 0.9, points, kOil);
    EXPECT_NEAR(newRow[static_cast<size_t>(L::SAT + kOil)].value, 0.451, 1e-15);
}

TEST_F(NaturalBlackOilTest, CheckVariablesClipsRescalesAndRejects)
{
    NaturalVariableFormulation f;
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = 100.0;
    row[static_cast<size_t>(L::SAT + kGas)] = 1.0000000000005;
    row[static_cast<size_t>(L::SAT + kOil)] = -1e-13;
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Accepted);
    EXPECT_EQ(row[static_cast<size_t>(L::SAT + kGas)].value, 1.0 * (1.0000000000005 - 1e-13));
    EXPECT_EQ(row[static_cast<size_t>(L::SAT + kOil)].value, 0.0);

    // Every saturation, and every fraction of one phase, clipped to zero:
    // no division by zero, the values stay zero.
    row[static_cast<size_t>(L::SAT + kGas)] = 5e-13;
    row[static_cast<size_t>(L::SAT + kOil)] = -1e-13;
    row[static_cast<size_t>(L::SAT + kWater)] = 2e-13;
    row[static_cast<size_t>(xcp(kGas, 0))] = 4e-13;
    row[static_cast<size_t>(xcp(kGas, 1))] = 0.0;
    row[static_cast<size_t>(xcp(kGas, 2))] = 0.0;
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Accepted);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(row[static_cast<size_t>(L::SAT + p)].value, 0.0) << p;
        EXPECT_EQ(row[static_cast<size_t>(xcp(kGas, p))].value, 0.0) << p;
    }
    // ... and the status update then reports the cell instead.
    BlackOilFluid fluid;
    int status = kGasOilWater;
    EXPECT_EQ(f.updatePhaseStatus(row.data(), 0, &status, &fluid, false), -1.0);
    EXPECT_EQ(status, -1);

    row[L::PRES] = -1.0;
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Rejected);
    row[L::PRES] = 100.0;
    row[4] = std::numeric_limits<double>::quiet_NaN();
    CoutCapture capture;
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Rejected);
    EXPECT_EQ(capture.text(), "vars[4] = nan\n");
}

TEST_F(NaturalBlackOilTest, TraceComponentsGetTheHugeEquationScale)
{
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    CellEvaluation c = cell(f, fluid, kGasOilWater);
    const double x = gasFractionOf(saturatedRatio(150.0));
    std::vector<ADscalar> row = c.row({150.0, 0.2, 0.5, 0.0, 1.0 - x});
    std::vector<ADscalar> residual(5);
    std::vector<double> scale(5, -1.0);
    f.computeLocalTerms(residual.data(), row.data(), kGasOilWater, scale.data());
    const ADscalar& fg = row[static_cast<size_t>(L::FUG + kGas * kNc)];
    const ADscalar& fo = row[static_cast<size_t>(L::FUG + kOil * kNc)];
    EXPECT_EQ(residual[3].value, fg.value - fo.value);
    EXPECT_EQ(scale[3], 0.5 * (fg.value + fo.value));
    EXPECT_EQ(scale[4], 1e20);  // no oil component in the gas
    // A two-phase status has no local equation: both entries zero.
    f.computeLocalTerms(residual.data(), row.data(), kOilWater, scale.data());
    EXPECT_EQ(residual[3].value, 0.0);
    EXPECT_TRUE(residual[4].isConstant());
}

// ---------------------------------------------------------------------------
// Equation-of-state fluid: every component in both phases.

class NaturalBinaryTest : public ::testing::Test {
protected:
    void SetUp() override { binaryInput(1, false, 0); }

    CellEvaluation cell(const NonlinearFormulation& f, BinaryEOSFluid& fluid, int status) const
    {
        CellEvaluation c;
        c.formulation = &f;
        c.fluid = &fluid;
        c.status = status;
        c.table = variableTable(f);
        c.base = zeroRow();
        c.base[L::TEMP] = 350.0;
        c.old.assign(static_cast<size_t>(GlobalCounts::propertyCount), 0.0);
        return c;
    }
};

TEST_F(NaturalBinaryTest, SingleAndTwoPhaseCellsMatchDifferences)
{
    NaturalVariableFormulation f;
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 4);
    BinaryEOSFluid fluid;
    // Single phases: the vapour of a methane-rich mixture, the liquid of a
    // decane-rich one.
    EXPECT_EQ(expectJacobianMatchesDifferences(cell(f, fluid, 0), {60.0, 0.2}), 2);
    EXPECT_EQ(expectJacobianMatchesDifferences(cell(f, fluid, 1), {100.0, 0.9}), 2);

    // Two phases at equilibrium (the fugacity equations hold there).
    const double p = 100.0;
    const BinaryEOSFluid::Split s = fluid.split(p, 350.0, 0.6);
    ASSERT_GT(s.vapour, 0.05);
    ASSERT_LT(s.vapour, 0.95);
    CellEvaluation two = cell(f, fluid, 2);
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = p;
    row[L::TEMP] = 350.0;
    BinaryEOSFluid::write(row.data(), s);
    fluid.computeCoefficients(p, 350.0);
    for (int q = 0; q < 2; ++q) fluid.phaseProperties[static_cast<size_t>(q)]->computeDensitySimple(row.data(), row[static_cast<size_t>(L::DENSITY + q)]);
    fluid.computeSaturations(row.data() + L::NU, row.data() + L::DENSITY, row.data() + L::SAT, {0, 1});
    two.base = row;
    EXPECT_EQ(expectJacobianMatchesDifferences(two, two.primaryOf(row)), 4);
}

// A single-phase cell inside the two-phase region splits through the
// fluid's detection; the split conserves the overall composition.
TEST_F(NaturalBinaryTest, LiquidCellSplitsWhenTheFluidDetectsASecondPhase)
{
    NaturalVariableFormulation f;
    BinaryEOSFluid fluid;
    CellEvaluation liquid = cell(f, fluid, 1);
    std::vector<ADscalar> row = liquid.row({100.0, 0.4});
    int status = 1;
    EXPECT_GT(f.updatePhaseStatus(row.data(), 0, &status, &fluid, false), 0.0);
    ASSERT_EQ(status, 2);
    EXPECT_GT(row[static_cast<size_t>(L::SAT)].value, 0.0);
    CellEvaluation two = cell(f, fluid, 2);
    two.base = row;
    std::vector<ADscalar> after = two.row(two.primaryOf(row));
    EXPECT_NEAR(after[static_cast<size_t>(L::ZC)].value, 0.6, 1e-9);
}

// A fluid whose detection calls a cell two-phase and writes its own guess
// of the split (as the K-value tables do, from the tie line of another
// composition) but whose flash finds no split.
class UnconfirmedSplitFluid : public BinaryEOSFluid {
public:
    void detectPhaseChange(ADscalar* row, int, int& state, double&) override
    {
        for (int k = 0; k < 4; ++k) row[L::XCP + k].value = 0.25;
        row[L::NU].value = 0.5;
        row[L::NU + 1].value = 0.5;
        state = 2;
    }
    bool flash(ADscalar*, int, double&) override { return false; }
};

// The phase does not appear and the cell keeps its own values: before, it
// became two-phase on the detection's guess, a split no flash bore out,
// which led a K-value run (method 3) into negative pressures.
TEST_F(NaturalBinaryTest, APhaseThatNoFlashSplitsDoesNotAppear)
{
    NaturalVariableFormulation f;
    UnconfirmedSplitFluid fluid;
    CellEvaluation liquid = cell(f, fluid, 1);
    std::vector<ADscalar> row = liquid.row({100.0, 0.4});
    const std::vector<ADscalar> before = row;
    int status = 1;
    EXPECT_GE(f.updatePhaseStatus(row.data(), 0, &status, &fluid, false), 0.0);
    EXPECT_EQ(status, 1);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(row[static_cast<size_t>(L::XCP + k)].value, before[static_cast<size_t>(L::XCP + k)].value) << k;
    EXPECT_EQ(row[static_cast<size_t>(L::NU)].value, before[static_cast<size_t>(L::NU)].value);
    EXPECT_EQ(row[static_cast<size_t>(L::SAT + 1)].value, 1.0);
    EXPECT_EQ(row[static_cast<size_t>(L::SAT)].value, 0.0);
}

} // namespace

// Every column of the dense evaluation against the AD operations: oil and
// water with undersaturated oil (bubble point below and near the pressure,
// pressure beyond the grid), and all three phases in Stone's model, below
// the critical water saturation, without mobile oil and with a trace of
// gas; unknowns starting inside a derivative block and across blocks.
TEST_F(NaturalBlackOilTest, DenseEvaluationGivesTheValuesAndDerivativesOfTheADOperations)
{
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    struct State {
        int status;
        std::vector<double> u;
    };
    const auto oilAt = [](double p, double share) { return 1.0 - gasFractionOf(share * saturatedRatio(p)); };
    const std::vector<State> states = {
        {kOilWater, {200.0, 0.6, oilAt(200.0, 0.5)}},
        {kOilWater, {150.0, 0.3, oilAt(150.0, 0.999)}},
        {kOilWater, {2000.0, 0.7, oilAt(300.0, 0.8)}},
        {kGasOilWater, {180.0, 0.2, 0.4, 0.01, oilAt(180.0, 1.0)}},
        {kGasOilWater, {120.0, 0.3, 0.6, 0.02, oilAt(120.0, 1.0)}},
        {kGasOilWater, {160.0, 0.6, 0.05, 0.005, oilAt(160.0, 1.0)}},
        {kGasOilWater, {250.0, 1e-9, 0.5, 0.0, oilAt(250.0, 1.0)}},
    };
    // The first unknown at every place of its derivative block.
    for (std::uint64_t first : {0u, 1u, 2u, 3u, 7u}) {
        for (const State& s : states) {
            const CellEvaluation c = cell(f, fluid, s.status);
            std::string where = "status " + std::to_string(s.status) + " u";
            for (double v : s.u) where += " " + std::to_string(v);
            expectDenseMatchesAD(c, s.u, first, where);
        }
    }
}

// A packed row whose flux derivatives the pack keeps may keep its
// fugacities' derivatives apart as well: its fugacities are then values
// alone, and the local equations formed from the derivatives apart have the
// values, scales and derivatives that the row's own give after a full
// evaluation (three phases, a trace of gas, two phases without local
// equations; the apart storage wider than the cell, unknowns across blocks).
TEST_F(NaturalBlackOilTest, LocalTermsFromFugacitiesKeptApartMatchTheRowsOwn)
{
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    const RockCompressibility rock = comparisonRock();
    struct State {
        int status;
        std::vector<double> u;
    };
    const auto oilAt = [](double p, double share) { return 1.0 - gasFractionOf(share * saturatedRatio(p)); };
    const std::vector<State> states = {
        {kGasOilWater, {180.0, 0.2, 0.4, 0.01, oilAt(180.0, 1.0)}},
        {kGasOilWater, {120.0, 0.3, 0.6, 0.02, oilAt(120.0, 0.9)}},
        {kGasOilWater, {250.0, 1e-9, 0.5, 0.0, oilAt(250.0, 1.0)}},
        {kOilWater, {200.0, 0.6, oilAt(200.0, 0.5)}},
    };
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const int unknowns = GlobalCounts::unknownsPerCell;
    for (std::uint64_t first : {0u, 3u}) {
        for (const State& s : states) {
            const std::string where = "status " + std::to_string(s.status) + ", first " + std::to_string(first);
            const CellEvaluation c = cell(f, fluid, s.status);
            DenseCellInput in = denseInputOf(c, rock, first);
            const int width = in.count + 1;
            std::vector<int> columns = {L::PRES};
            std::vector<double> entries(static_cast<size_t>(width + 1), 0.0);
            std::vector<std::uint8_t> constant(1, 0);
            DenseCellTarget target;
            target.entries = entries.data();
            target.constant = constant.data();
            target.columns = columns.data();
            target.quantities = 1;
            target.width = width;
            in.target = &target;
            std::vector<ADscalar> full = seededRow(c, s.u, first);
            ASSERT_TRUE(f.computeCellPropertiesDense(full.data(), in, &fluid)) << where;

            std::vector<double> derivatives(static_cast<size_t>(np * nc * width), -7.0);
            in.targetOnlyDerivatives = true;
            in.fugacities = derivatives.data();
            in.fugacityWidth = width;
            std::vector<ADscalar> apart = seededRow(c, s.u, first);
            ASSERT_TRUE(f.computeCellPropertiesDense(apart.data(), in, &fluid)) << where;
            for (int k = 0; k < np * nc; ++k) {
                const ADscalar& x = apart[static_cast<size_t>(L::FUG + k)];
                EXPECT_EQ(x.value, full[static_cast<size_t>(L::FUG + k)].value) << where << ", fugacity " << k;
                EXPECT_TRUE(x.isConstant()) << where << ", fugacity " << k;
            }

            std::vector<ADscalar> expected(static_cast<size_t>(unknowns)), got(static_cast<size_t>(unknowns));
            std::vector<double> expectedScale(static_cast<size_t>(unknowns), -1.0), gotScale = expectedScale;
            f.computeLocalTerms(expected.data(), full.data(), s.status, expectedScale.data());
            DenseCellFugacities kept;
            kept.derivatives = derivatives.data();
            kept.width = width;
            kept.first = first;
            kept.count = in.count;
            f.computeLocalTermsDense(got.data(), apart.data(), s.status, gotScale.data(), kept);
            for (int e = GlobalCounts::equationsPerCell; e < unknowns; ++e) {
                const size_t k = static_cast<size_t>(e);
                EXPECT_EQ(got[k].value, expected[k].value) << where << ", equation " << e;
                EXPECT_EQ(gotScale[k], expectedScale[k]) << where << ", equation " << e;
                for (std::uint64_t u = first; u < first + static_cast<std::uint64_t>(in.count); ++u)
                    EXPECT_EQ(got[k].derivative(u), expected[k].derivative(u)) << where << ", equation " << e;
            }
        }
    }
}
