// The Fluid base: what it takes from the input, its variable maps, copies,
// the base initial state, saturations from phase fractions and densities,
// and the rock-fluid properties of cells and well blocks (on the SPE1
// black-oil fluid), against hand-computed values and finite differences.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FluidTestSetup.h"
#include "Fluids/BlackOilFluid.h"
#include "FluidTables/PVTPhase.h"

using namespace fluid_test;

namespace {

class FluidBaseTest : public ::testing::Test {
protected:
    void SetUp() override { freshInput(3, 3, 3); setBlackOilPhaseIndices(); }
};

} // namespace

TEST_F(FluidBaseTest, TakesTheFluidInput)
{
    FluidData& in = SimulatorData::instance().fluid;
    in.grav = 9.8e-5;
    in.pres_sc = 1.01325;
    in.temp_sc = 293.15;
    in.referenceTemperature = 270.0;
    in.water_flag = true;
    PlainFluid f;
    EXPECT_EQ(f.gravity, 9.8e-5);
    EXPECT_EQ(f.standardPressure, 1.01325);
    EXPECT_EQ(f.standardTemperature, 293.15);
    EXPECT_EQ(f.temperatureOffset, 270.0);
    EXPECT_TRUE(f.waterPresent);
    EXPECT_EQ(f.hydrocarbonCount, 2);
    EXPECT_FALSE(f.jFunctionEnabled);
    ASSERT_NE(f.saturationFunctions, nullptr);
    EXPECT_TRUE(f.phaseProperties.empty());
    EXPECT_EQ(f.independentVariableMap, (std::vector<int>{L::PRES, L::TEMP, L::ZC, L::ZC + 1}));
    EXPECT_TRUE(f.flashUnknownMap.empty());
    EXPECT_GE(f.flashUnknownMap.capacity(), 11u);
    EXPECT_EQ(f.workValues.size(), static_cast<size_t>((3 * 4 + 2) * (3 * 10 + 4)));
    EXPECT_EQ(f.workIndices.size(), static_cast<size_t>(2 * 3 * 3 + 2));

    in.water_flag = false;
    PlainFluid dry;
    EXPECT_EQ(dry.hydrocarbonCount, 3);
}

// The last overall fraction follows from the others: it is not an
// independent variable of the flash.
TEST_F(FluidBaseTest, IndependentVariablesOfSmallCounts)
{
    freshInput(2, 2, 1);
    EXPECT_EQ(PlainFluid().independentVariableMap, (std::vector<int>{L::PRES, L::TEMP, L::ZC}));
    freshInput(1, 2, 1);
    EXPECT_EQ(PlainFluid().independentVariableMap, (std::vector<int>{L::PRES, L::TEMP}));
}

TEST_F(FluidBaseTest, InitialStateFromThePressureTemperatureAndCompositionArrays)
{
    GridData& g = SimulatorData::instance().grid;
    g.PRESSURE = {100.0, 110.0, 120.0};
    g.TEMP = {300.0, 301.0, 302.0};
    // Component-major: component c of cell i at i + 3c.
    g.ZMF = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.5, 0.3, 0.1};
    PlainFluid f;
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES].makeIndependent(0);
    row[L::ZC + 1].makeIndependent(5);
    f.initializeCell(row.data(), 1);
    EXPECT_EQ(row[L::PRES].value, 110.0);
    EXPECT_EQ(row[L::TEMP].value, 301.0);
    EXPECT_EQ(row[L::ZC + 0].value, 0.2);
    EXPECT_EQ(row[L::ZC + 1].value, 0.5);
    EXPECT_EQ(row[L::ZC + 2].value, 0.3);
    EXPECT_TRUE(row[L::PRES].isConstant());
    EXPECT_TRUE(row[L::ZC + 1].isConstant());
    int state = 17;
    EXPECT_EQ(f.initializePhaseState(row.data(), 1, state), 0);
    EXPECT_EQ(state, 17);
}

TEST_F(FluidBaseTest, DefaultSlots)
{
    PlainFluid f;
    ADscalar p(1.0), t(2.0);
    EXPECT_EQ(f.computeCoefficients(1.0, 2.0), 1);
    EXPECT_EQ(f.computeEOSCoefficients(&p, &t), 1);
    double k[3] = {7, 8, 9};
    f.resetKValues(1.0, 2.0, 0);
    f.getKValues(k, 0);
    f.setKValues(k, 0);
    EXPECT_EQ(k[0], 7.0);
}

// ---------------------------------------------------------------------------
// Saturations

namespace {

// nu and rho of np = 3 phases as unknowns 0..2 and 3..5.
struct SaturationInput {
    std::vector<ADscalar> nu, rho, s;
    SaturationInput(std::vector<double> n, std::vector<double> r) : nu(3), rho(3), s(3)
    {
        for (int p = 0; p < 3; ++p) {
            nu[p] = n[p];
            nu[p].makeIndependent(static_cast<std::uint64_t>(p));
            rho[p] = r[p];
            rho[p].makeIndependent(static_cast<std::uint64_t>(3 + p));
        }
    }
};

} // namespace

TEST_F(FluidBaseTest, SaturationsOfOneTwoAndThreePhases)
{
    PlainFluid f;
    {
        SaturationInput in({0.2, 0.3, 0.5}, {100, 700, 1000});
        in.s[0] = 0.7;
        in.s[0].makeIndependent(9);
        EXPECT_TRUE(f.computeSaturations(in.nu.data(), in.rho.data(), in.s.data(), {1}));
        EXPECT_EQ(in.s[1].value, 1.0);
        EXPECT_TRUE(in.s[1].isConstant());
        EXPECT_EQ(in.s[0].value, 0.0);
        EXPECT_EQ(in.s[2].value, 0.0);
    }
    {
        SaturationInput in({0.0, 1.0, 0.0}, {100, 700, 1000});
        EXPECT_TRUE(f.computeSaturations(in.nu.data(), in.rho.data(), in.s.data(), {1, 2}));
        EXPECT_EQ(in.s[1].value, 1.0);
        EXPECT_EQ(in.s[2].value, 0.0);
    }
    {
        // Fractions that do not add up to 1: D uses nu_i only.
        const double ni = 0.6, nj = 0.5, ri = 700, rj = 1000;
        SaturationInput in({0.0, ni, nj}, {100, ri, rj});
        f.computeSaturations(in.nu.data(), in.rho.data(), in.s.data(), {1, 2});
        const double d = ri - ri * ni + rj * ni;
        EXPECT_DOUBLE_EQ(in.s[1].value, rj * ni / d);
        EXPECT_DOUBLE_EQ(in.s[2].value, ri * nj / d);
        EXPECT_NEAR(in.s[1].value + in.s[2].value, 1.0 + ri * (ni + nj - 1.0) / d, 1e-15);
    }
    {
        // Equal densities: S = nu.
        SaturationInput in({0.2, 0.3, 0.5}, {800, 800, 800});
        f.computeSaturations(in.nu.data(), in.rho.data(), in.s.data(), {0, 1, 2});
        for (int p = 0; p < 3; ++p) EXPECT_NEAR(in.s[p].value, in.nu[p].value, 1e-15);
    }
    {
        // A list of four phases is refused; the saturations are left at 0.
        SaturationInput in({0.2, 0.3, 0.5}, {100, 700, 1000});
        in.s[1] = 0.4;
        EXPECT_FALSE(f.computeSaturations(in.nu.data(), in.rho.data(), in.s.data(), {0, 1, 2, 2}));
        EXPECT_FALSE(f.computeSaturations(in.nu.data(), in.rho.data(), in.s.data(), {}));
        for (int p = 0; p < 3; ++p) EXPECT_EQ(in.s[p].value, 0.0);
    }
}

// Derivatives of the two- and three-phase saturations with respect to every
// fraction and density against central differences.
TEST_F(FluidBaseTest, SaturationDerivativesMatchFiniteDifferences)
{
    PlainFluid f;
    const std::vector<double> nu = {0.15, 0.35, 0.5}, rho = {120.0, 720.0, 1010.0};
    for (const std::vector<int>& list : {std::vector<int>{1, 2}, std::vector<int>{0, 2}, std::vector<int>{0, 1, 2}}) {
        SaturationInput in(nu, rho);
        f.computeSaturations(in.nu.data(), in.rho.data(), in.s.data(), list);
        for (int v = 0; v < 6; ++v) {
            for (int p : list) {
                auto at = [&](double d) {
                    std::vector<double> n = nu, r = rho;
                    (v < 3 ? n[v] : r[v - 3]) += d;
                    SaturationInput q(n, r);
                    f.computeSaturations(q.nu.data(), q.rho.data(), q.s.data(), list);
                    return q.s[p].value;
                };
                const double h = v < 3 ? 1e-6 : 1e-3;
                const double fd = centralDifference(at, 0.0, h);
                EXPECT_NEAR(in.s[p].derivative(static_cast<std::uint64_t>(v)), fd, 1e-7 * (1.0 + std::fabs(fd)))
                    << "phase " << p << " by variable " << v << " with " << list.size() << " phases";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Rock-fluid properties on the SPE1 black-oil fluid

namespace {

class RockFluidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimulatorData& data = freshInput(3, 3, 1);
        setBlackOilPhaseIndices();
        spe1::loadBlackOil(data.fluid);
        data.fluid.waterOilTable.loadRows(kSwof);
        data.fluid.gasOilTable.loadRows(kSgof);
        fluid = std::make_unique<BlackOilFluid>();
    }

    // Pressure unknown 0, saturations of gas, oil, water unknowns 1, 2, 3.
    std::vector<ADscalar> cell(double p, double sg, double so, double sw) const
    {
        std::vector<ADscalar> row = zeroRow();
        row[L::PRES] = p;
        row[L::PRES].makeIndependent(0);
        const double s[3] = {sg, so, sw};
        for (int q = 0; q < 3; ++q) {
            row[L::SAT + q] = s[q];
            row[L::SAT + q].makeIndependent(static_cast<std::uint64_t>(1 + q));
        }
        fluid->setSaturatedCompositions(row.data());
        return row;
    }

    std::unique_ptr<BlackOilFluid> fluid;
};

// Mobility kr / mu as values from the value forms.
double mobilityValue(BlackOilFluid& f, std::vector<ADscalar> row, int phase)
{
    std::vector<double> s(3), kr(3);
    for (int q = 0; q < 3; ++q) s[q] = row[L::SAT + q].value;
    f.relPermValues(s, kr);
    double mu = 0.0;
    f.phaseProperties[static_cast<size_t>(phase)]->computeViscosity(row.data(), mu);
    return kr[static_cast<size_t>(phase)] / mu;
}

} // namespace

// Sg 0.2, So 0.45, Sw 0.35 at 145 bar: krw 0.1, krg 0.2/0.3 x 0.1 and kro of
// Stone's model 0.28173134328358207 (worked out in the saturation-function
// tests), divided by the SPE1 viscosities; Pc of gas 0.2/0.3 x 0.5, of
// water 2 + 0.15/0.3 x (1 - 2), of oil 0.
TEST_F(RockFluidTest, MobilitiesAndCapillaryPressures)
{
    std::vector<ADscalar> row = cell(145.0, 0.2, 0.45, 0.35);
    fluid->computeRockFluidProperties(row.data(), {0, 1, 2});
    const double psia = 145.0 / spe1::kBarPerPsi;
    const double muo = spe1::tableAt(spe1::kSaturatedOil, 1, 3, psia);
    const double mug = spe1::tableAt(spe1::kGas, 0, 2, psia);
    EXPECT_NEAR(row[L::MOBILITY + kOil].value, 0.28173134328358207 / muo, 1e-12);
    EXPECT_NEAR(row[L::MOBILITY + kGas].value, 0.2 / 0.3 * 0.1 / mug, 1e-11);
    EXPECT_NEAR(row[L::MOBILITY + kWater].value, 0.1 / spe1::kWaterViscosity, 1e-14);
    EXPECT_NEAR(row[L::MOBILITY + kWater].derivative(3), 0.2 / 0.3 / spe1::kWaterViscosity, 1e-12);
    EXPECT_NEAR(row[L::PC + kGas].value, 0.2 / 0.3 * 0.5, 1e-15);
    EXPECT_NEAR(row[L::PC + kWater].value, 1.5, 1e-15);
    EXPECT_NEAR(row[L::PC + kWater].derivative(3), -1.0 / 0.3, 1e-12);
    EXPECT_EQ(row[L::PC + kOil].value, 0.0);
    EXPECT_TRUE(row[L::PC + kOil].isConstant());

    // Every mobility against central differences in pressure and
    // saturations.
    for (int phase = 0; phase < 3; ++phase) {
        for (int v = 0; v < 4; ++v) {
            auto at = [&](double d) {
                std::vector<ADscalar> r = row;
                (v == 0 ? r[L::PRES] : r[L::SAT + v - 1]).value += d;
                return mobilityValue(*fluid, r, phase);
            };
            const double fd = centralDifference(at, 0.0, v == 0 ? 1e-4 : 1e-7);
            EXPECT_NEAR(row[L::MOBILITY + phase].derivative(static_cast<std::uint64_t>(v)), fd,
                        1e-6 * (1.0 + std::fabs(fd)))
                << "phase " << phase << " by variable " << v;
        }
    }
}

// An absent phase keeps its relative permeability, not divided by a
// viscosity.
TEST_F(RockFluidTest, AbsentPhaseKeepsItsRelativePermeability)
{
    std::vector<ADscalar> row = cell(145.0, 0.2, 0.45, 0.35);
    fluid->computeRockFluidProperties(row.data(), {1, 2});
    EXPECT_NEAR(row[L::MOBILITY + kGas].value, 0.2 / 0.3 * 0.1, 1e-15);
}

// With J-function scaling every capillary pressure, value and derivatives,
// is multiplied by the value of its PC_COEF entry; without, PC_COEF is
// ignored.
TEST_F(RockFluidTest, JFunctionScalingOfCapillaryPressures)
{
    for (bool on : {false, true}) {
        fluid->jFunctionEnabled = on;
        std::vector<ADscalar> row = cell(145.0, 0.2, 0.45, 0.35);
        const double coef[3] = {2.0, 5.0, 3.0};
        for (int q = 0; q < 3; ++q) {
            row[L::PC_COEF + q] = coef[q];
            row[L::PC_COEF + q].makeIndependent(0);  // its own derivatives are not used
        }
        fluid->computeRockFluidProperties(row.data(), {0, 1, 2});
        const double g = on ? coef[kGas] : 1.0, w = on ? coef[kWater] : 1.0;
        EXPECT_NEAR(row[L::PC + kGas].value, g * 0.2 / 0.3 * 0.5, 1e-15) << on;
        EXPECT_NEAR(row[L::PC + kGas].derivative(1), g * 0.5 / 0.3, 1e-12) << on;
        EXPECT_NEAR(row[L::PC + kWater].value, w * 1.5, 1e-14) << on;
        EXPECT_NEAR(row[L::PC + kWater].derivative(3), w * -1.0 / 0.3, 1e-12) << on;
        EXPECT_EQ(row[L::PC + kGas].derivative(0), 0.0);
        EXPECT_EQ(row[L::PC + kOil].value, 0.0);
    }
}

// A well block also gets the mixture viscosity sum S_p mu_p.
TEST_F(RockFluidTest, WellBlockMixtureViscosity)
{
    std::vector<ADscalar> row = cell(145.0, 0.2, 0.45, 0.35);
    ADscalar mixture(99.0);
    mixture.makeIndependent(7);
    fluid->computeWellRockFluidProperties(row.data(), {0, 1, 2}, mixture);
    double mu[3];
    for (int q = 0; q < 3; ++q) fluid->phaseProperties[static_cast<size_t>(q)]->computeViscosity(row.data(), mu[q]);
    EXPECT_NEAR(mixture.value, 0.2 * mu[kGas] + 0.45 * mu[kOil] + 0.35 * mu[kWater], 1e-14);
    EXPECT_NEAR(mixture.derivative(1), mu[kGas], 1e-15);
    EXPECT_NEAR(mixture.derivative(3), mu[kWater], 1e-15);
    EXPECT_EQ(mixture.derivative(7), 0.0);
    std::vector<ADscalar> cellRow = cell(145.0, 0.2, 0.45, 0.35);
    fluid->computeRockFluidProperties(cellRow.data(), {0, 1, 2});
    for (int q = 0; q < 3; ++q) EXPECT_EQ(row[L::MOBILITY + q].value, cellRow[L::MOBILITY + q].value);
    // Only the present phases count.
    fluid->computeWellRockFluidProperties(row.data(), {1, 2}, mixture);
    EXPECT_NEAR(mixture.value, 0.45 * mu[kOil] + 0.35 * mu[kWater], 1e-14);
}

// ---------------------------------------------------------------------------
// One fluid per thread

namespace {

// Well-stream split and rock-fluid properties of a cell: the densities,
// saturations and mobilities with their pressure derivatives.
std::vector<double> evaluateCell(Fluid& f, int cell)
{
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = 40.0 + 1.3 * cell;
    row[L::PRES].makeIndependent(0);
    const double zg = 0.05 + 0.0005 * cell, zo = 0.5;
    row[L::ZC + kGas] = zg;
    row[L::ZC + kGas].makeIndependent(1);
    row[L::ZC + kOil] = zo;
    row[L::ZC + kWater] = 1.0 - zg - zo;
    int state = 0;
    f.wellFlash(row.data(), cell, state);
    f.computeRockFluidProperties(row.data(), {0, 1, 2});
    std::vector<double> out{static_cast<double>(state)};
    for (int p = 0; p < 3; ++p) {
        for (int column : {L::DENSITY, L::SAT, L::MOBILITY, L::PC}) {
            out.push_back(row[column + p].value);
            out.push_back(row[column + p].derivative(0));
            out.push_back(row[column + p].derivative(1));
        }
    }
    return out;
}

} // namespace

// Fluids built and evaluated concurrently, one per thread (and a copy per
// thread, as wells hold), give the results of one fluid evaluated alone.
TEST(FluidThreads, OneFluidPerThreadMatchesOneFluidAlone)
{
    SimulatorData& data = freshInput(3, 3, 1);
    setBlackOilPhaseIndices();
    spe1::loadBlackOil(data.fluid);
    data.fluid.waterOilTable.loadRows(kSwof);
    data.fluid.gasOilTable.loadRows(kSgof);
    constexpr int kCells = 400;
    std::vector<std::vector<double>> alone(kCells), together(kCells), copies(kCells);
    {
        std::unique_ptr<Fluid> f = createFluid(static_cast<int>(FluidModelCode::BLACK_OIL));
        for (int c = 0; c < kCells; ++c) alone[static_cast<size_t>(c)] = evaluateCell(*f, c);
    }
#pragma omp parallel num_threads(4)
    {
        ovrix::ADworkspace::initializeThisThread();
        std::unique_ptr<Fluid> f = createFluid(static_cast<int>(FluidModelCode::BLACK_OIL));
        std::unique_ptr<Fluid> copy = f->createFluidCopy(1);
#pragma omp for schedule(static)
        for (int c = 0; c < kCells; ++c) {
            together[static_cast<size_t>(c)] = evaluateCell(*f, c);
            copies[static_cast<size_t>(c)] = evaluateCell(*copy, kCells - 1 - c);
        }
    }
    for (int c = 0; c < kCells; ++c) {
        EXPECT_EQ(together[static_cast<size_t>(c)], alone[static_cast<size_t>(c)]) << c;
        EXPECT_EQ(copies[static_cast<size_t>(kCells - 1 - c)], alone[static_cast<size_t>(c)]) << c;
    }
}
