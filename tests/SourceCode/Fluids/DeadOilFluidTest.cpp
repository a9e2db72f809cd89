// Dead-oil fluid: its pressure grid, densities and viscosities on SPE1-based
// tables against hand-computed values and finite differences, the well
// stream, the initial state and refused tables.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FluidTestSetup.h"
#include "Fluids/DeadOilFluid.h"
#include "FluidTables/PVTPhase.h"
#include "Fluids/PressureGrid.h"

using namespace fluid_test;

namespace {

// The tests share one pattern: the fixture fills the SimulatorData singleton, a test may overwrite
// a table or grid array there, and only then is a DeadOilFluid constructed and run on a row of AD
// scalars. Input that shapes the pressure grid or the standard pressure therefore has to be in
// place before the constructor runs. Expected values are recomputed in the tests from the table
// entries, and derivatives are checked against segment slopes or central differences. The
// constants number water 0 and oil 1, and serve both as phase and as component offsets into a row.
constexpr int kDeadWater = 0;
constexpr int kDeadOil = 1;

// Each test starts from fresh two-phase input, so a table replaced by one test does not reach the
// next. The helpers build an oil table with chosen pressures and a seeded row for the well flash.
class DeadOilFluidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimulatorData& data = freshInput(2, 2, 3);
        // Oil and water take the two indices used throughout the tests; -1 marks the phase slot
        // that this run leaves empty.
        setPhaseIndices(-1, kDeadOil, kDeadWater);
        spe1::loadDeadOil(data.fluid);
        data.fluid.waterOilTable.loadRows(kSwof);
    }

    // Oil table of the given pressures (volume factor falling, viscosity 1).
    static void setOilPressures(const std::vector<double>& p)
    {
        std::vector<double> v;
        // Each row is a triple of pressure, volume factor and viscosity. The factor drops by 0.001
        // per row whatever the pressure is, giving 1.2, 1.199, 1.198, so the pressures alone
        // decide the grid.
        for (std::size_t i = 0; i < p.size(); ++i) v.insert(v.end(), {p[i], 1.2 - 0.001 * static_cast<double>(i), 1.0});
        SimulatorData::instance().fluid.oilPvt.setTable(v, "PVDO");
    }

    // Builds a row with two independent variables: 0 is pressure and 1 is the water fraction.
    static std::vector<ADscalar> stream(double p, double zw)
    {
        std::vector<ADscalar> row = zeroRow();
        row[L::PRES] = p;
        row[L::PRES].makeIndependent(0);
        row[L::ZC + kDeadWater] = zw;
        row[L::ZC + kDeadWater].makeIndependent(1);
        row[L::ZC + kDeadOil] = 1.0 - zw;
        // The oil fraction is 1 - zw, so its seed with respect to variable 1 is -1. Derivatives by
        // variable 1 are thus taken with the fractions still summing to one.
        row[L::ZC + kDeadOil].makeIndependent(1, -1.0);
        return row;
    }
};

} // namespace

// The grid of the oil table's pressures: the smallest positive spacing, at
// most 10, truncated to a whole number of steps.
TEST_F(DeadOilFluidTest, PressureGridOfTheOilTable)
{
    struct Case {
        std::vector<double> pressures;
        std::vector<double> grid;
    };
    // For 0, 7, 10 the smallest spacing is 3, and 10 / 3 truncates to 3 steps of 10/3 each. For 0,
    // 15 the spacing of 15 is capped at 10, and 15 / 10 truncates to one step, which ends up
    // longer than the cap.
    const Case cases[] = {
        {{10, 30, 40}, {10, 20, 30, 40}},
        {{100, 125, 150}, {100, 110, 120, 130, 140, 150}},
        {{0, 7, 10}, {0, 10.0 / 3, 20.0 / 3, 10}},
        {{0, 15}, {0, 15}},
        {{50, 50, 70}, {50, 60, 70}},  // equal neighbours are not a spacing
        {{42}, {42}},                  // one row: one point
        {{5, 5}, {5}},
    };
    for (const Case& c : cases) {
        setOilPressures(c.pressures);
        DeadOilFluid f;
        // The sizes are asserted rather than expected, because the loop below indexes the grid by
        // the expected count.
        ASSERT_EQ(f.gridPointCount, static_cast<int>(c.grid.size())) << c.pressures.size();
        ASSERT_EQ(f.pressureGrid.size(), c.grid.size());
        for (std::size_t k = 0; k < c.grid.size(); ++k) EXPECT_NEAR(f.pressureGrid[k], c.grid[k], 1e-12) << k;
        EXPECT_EQ(f.table(kDeadOil).gridCount, f.gridPointCount);
        EXPECT_EQ(f.table(kDeadWater).gridCount, f.gridPointCount);
    }
    EXPECT_EQ(smallestPressureSpacing({0, 7, 10}, kLargestPressureSpacing), 3.0);
    EXPECT_EQ(uniformPressureGrid(0.0, 15.0, 10.0), (std::vector<double>{0.0, 15.0}));
}

// Densities rho = rho_s / B and viscosities at 100 bar (1450 psia): both
// neighbouring grid points lie between the 1014.7 and 2014.7 psia rows, so
// the oil values are the table's own interpolation; the water values
// interpolate the PVTW expansion between the grid points.
TEST_F(DeadOilFluidTest, PropertiesMatchTheSpe1Tables)
{
    DeadOilFluid f;
    EXPECT_EQ(f.typeTag, FluidTypeTag::DeadOil);
    EXPECT_EQ(f.gridPointCount, 35);
    const double p = 100.0;
    // Finds the segment with p0 <= p < p1. The scan has no bound of its own and relies on p lying
    // below the last grid point.
    int k = 0;
    while (f.pressureGrid[static_cast<size_t>(k + 1)] <= p) ++k;
    const double p0 = f.pressureGrid[static_cast<size_t>(k)], p1 = f.pressureGrid[static_cast<size_t>(k + 1)];
    ASSERT_GE(p0, spe1::bar(1014.7));
    ASSERT_LE(p1, spe1::bar(2014.7));

    const double psia = p / spe1::kBarPerPsi;
    // With 1450 psia the weight is about 0.435, which gives a volume factor near 1.356 and a
    // viscosity near 0.771.
    const double bo = 1.295 + (psia - 1014.7) / 1000.0 * (1.435 - 1.295);
    const double muo = 0.830 + (psia - 1014.7) / 1000.0 * (0.695 - 0.830);
    auto bw = [](double q) {
        // The compressibility is per psi, so dividing by bar per psi makes it per bar, matching
        // the pressure difference in bar.
        const double x = spe1::kWaterCompressibility / spe1::kBarPerPsi * (q - spe1::bar(spe1::kWaterReference));
        return spe1::kWaterBw / (1.0 + x + x * x / 2.0);
    };
    // The expected value is the chord between the two grid points, not bw(p): the formula is
    // curved, so the two differ slightly and the tight tolerance below would notice.
    const double bwP = bw(p0) + (p - p0) * (bw(p1) - bw(p0)) / (p1 - p0);

    std::vector<ADscalar> row = stream(p, 0.3);
    // Starts at a value the flash must overwrite, so the check for 2 cannot pass by accident.
    int state = -1;
    f.wellFlash(row.data(), 3, state);
    EXPECT_EQ(state, 2);
    const double rhoO = spe1::oilSurfaceDensity() / bo;
    const double rhoW = spe1::waterSurfaceDensity() / bwP;
    EXPECT_NEAR(row[L::DENSITY + kDeadOil].value, rhoO, 1e-12 * rhoO);
    EXPECT_NEAR(row[L::DENSITY + kDeadWater].value, rhoW, 1e-12 * rhoW);
    // d(rho)/dP = -rho / B dB/dP along the segment.
    const double dBo = (1.435 - 1.295) / (spe1::bar(2014.7) - spe1::bar(1014.7));
    EXPECT_NEAR(row[L::DENSITY + kDeadOil].derivative(0), -rhoO / bo * dBo, 1e-10 * rhoO);
    // The slope is that of the chord, in line with the interpolated value, not the derivative of
    // the PVTW formula.
    EXPECT_NEAR(row[L::DENSITY + kDeadWater].derivative(0), -rhoW / bwP * (bw(p1) - bw(p0)) / (p1 - p0), 1e-12 * rhoW);

    ADscalar mu;
    f.table(kDeadOil).computeViscosityAD(row.data(), mu);
    EXPECT_NEAR(mu.value, muo, 1e-12);
    EXPECT_NEAR(mu.derivative(0), (0.695 - 0.830) / (spe1::bar(2014.7) - spe1::bar(1014.7)), 1e-12);
    f.table(kDeadWater).computeViscosityAD(row.data(), mu);
    EXPECT_NEAR(mu.value, spe1::kWaterViscosity, 1e-15);

    // Every phase: AD derivative against a central difference of the value
    // form.
    for (int phase : {kDeadWater, kDeadOil}) {
        auto rhoAt = [&](double d) {
            // Every evaluation starts from a new row, so nothing left by an earlier flash enters
            // the difference.
            std::vector<ADscalar> r = stream(p + d, 0.3);
            f.wellFlash(r.data(), 0, state);
            return r[L::DENSITY + phase].value;
        };
        const double fd = centralDifference(rhoAt, 0.0, 1e-4);
        EXPECT_NEAR(row[L::DENSITY + phase].derivative(0), fd, 1e-6 * std::fabs(fd)) << phase;
        ADscalar simple;
        // The value-only form has to agree with the flash exactly, hence equality and no
        // tolerance.
        f.table(phase).computeDensitySimple(row.data(), simple);
        EXPECT_EQ(simple.value, row[L::DENSITY + phase].value);
    }

    // Phase fractions are the overall fractions; saturations follow from
    // them and the densities: S_w = (nu_w / rho_w) / (nu_w / rho_w + nu_o / rho_o).
    EXPECT_EQ(row[L::NU + kDeadWater].value, 0.3);
    EXPECT_EQ(row[L::NU + kDeadOil].derivative(1), -1.0);
    const double sw = (0.3 / rhoW) / (0.3 / rhoW + 0.7 / rhoO);
    EXPECT_NEAR(row[L::SAT + kDeadWater].value, sw, 1e-12);
    EXPECT_NEAR(row[L::SAT + kDeadOil].value, 1.0 - sw, 1e-12);
    // Each phase consists solely of its own component, so the composition block is the identity
    // matrix, stored phase by phase.
    for (int c = 0; c < 2; ++c)
        for (int q = 0; q < 2; ++q) EXPECT_EQ(row[L::XCP + q * 2 + c].value, q == c ? 1.0 : 0.0);
    // d(S_w)/d(z_w) against a central difference.
    auto swAt = [&](double d) {
        // Moving the water fraction moves the oil fraction the other way, which matches the seeds
        // of 1 and -1 behind derivative(1).
        std::vector<ADscalar> r = stream(p, 0.3 + d);
        f.wellFlash(r.data(), 0, state);
        return r[L::SAT + kDeadWater].value;
    };
    EXPECT_NEAR(row[L::SAT + kDeadWater].derivative(1), centralDifference(swAt, 0.0, 1e-6), 1e-7);
}

// A stream at the standard pressure (within 1e-5) takes the surface
// densities, without derivatives.
TEST_F(DeadOilFluidTest, WellStreamAtStandardPressure)
{
    // A standard pressure inside the table, where densities vary.
    SimulatorData::instance().fluid.pres_sc = 50.0;
    // Constructed after pres_sc is changed, so that the fluid picks up 50.
    DeadOilFluid f;
    EXPECT_EQ(f.standardPressure, 50.0);
    // Offsets of 9e-6 on either side stay inside the tolerance; the 2e-5 used after the loop falls
    // outside and must bring the derivatives back.
    for (double p : {50.0, 50.0 + 9e-6, 50.0 - 9e-6}) {
        std::vector<ADscalar> row = stream(p, 0.4);
        int state = 0;
        f.wellFlash(row.data(), 0, state);
        EXPECT_EQ(row[L::DENSITY + kDeadOil].value, spe1::oilSurfaceDensity());
        EXPECT_EQ(row[L::DENSITY + kDeadWater].value, spe1::waterSurfaceDensity());
        EXPECT_TRUE(row[L::DENSITY + kDeadOil].isConstant());
        EXPECT_TRUE(row[L::MASS_DENSITY + kDeadWater].isConstant());
    }
    std::vector<ADscalar> row = stream(50.0 + 2e-5, 0.4);
    int state = 0;
    f.wellFlash(row.data(), 0, state);
    EXPECT_FALSE(row[L::DENSITY + kDeadOil].isConstant());
}

TEST_F(DeadOilFluidTest, InitialStateAndFixedPhases)
{
    GridData& g = SimulatorData::instance().grid;
    g.PRESSURE = {100.0, 120.0, 150.0};
    g.TEMP = {300.0, 310.0, 320.0};
    // The three cells cover an ordinary saturation, a zero and a NaN; the last two must both end
    // up at 1e-10.
    g.SWAT = {0.25, 0.0, std::nan("")};
    DeadOilFluid f;
    for (int cell = 0; cell < 3; ++cell) {
        std::vector<ADscalar> row = zeroRow();
        f.initializeCell(row.data(), cell);
        EXPECT_EQ(row[L::PRES].value, g.PRESSURE[static_cast<size_t>(cell)]);
        EXPECT_EQ(row[L::TEMP].value, g.TEMP[static_cast<size_t>(cell)]);
        int state = -1;
        EXPECT_EQ(f.initializePhaseState(row.data(), cell, state), 0);
        EXPECT_EQ(state, 2);
        // Sw at least 1e-10 (a NaN as well); nu proportional to rho S.
        const double sw = cell == 0 ? 0.25 : 1e-10;
        // The densities are taken from the row itself, so this checks that the phase fractions
        // agree with them, not the densities' own values.
        const double rw = row[L::DENSITY + kDeadWater].value, ro = row[L::DENSITY + kDeadOil].value;
        EXPECT_NEAR(row[L::NU + kDeadWater].value, rw * sw / (rw * sw + ro * (1.0 - sw)), 1e-15);
        EXPECT_NEAR(row[L::SAT + kDeadWater].value, sw, 1e-15);
        EXPECT_NEAR(row[L::SAT + kDeadOil].value, 1.0 - sw, 1e-15);

        // Nothing moves between the phases.
        const std::vector<ADscalar> before = row;
        double iterations = 0.0;
        f.detectPhaseChange(row.data(), cell, state, iterations);
        EXPECT_TRUE(f.flash(row.data(), cell, iterations));
        EXPECT_EQ(state, 2);
        EXPECT_EQ(iterations, 0.0);
        // Exact equality also rules out a NaN anywhere in the row, since a NaN never equals
        // itself.
        for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(row[i].value, before[i].value) << i;
    }
}

TEST_F(DeadOilFluidTest, CopyKeepsTheGridAndOwnsItsTables)
{
    // Held by pointer so that the source can be destroyed halfway through the test.
    auto source = std::make_unique<DeadOilFluid>();
    std::unique_ptr<Fluid> copy = source->createFluidCopy(5);
    // The reference cast throws if the copy has another dynamic type, which fails the test.
    auto& c = dynamic_cast<DeadOilFluid&>(*copy);
    EXPECT_EQ(c.typeTag, FluidTypeTag::DeadOil);
    EXPECT_EQ(c.pressureGrid, source->pressureGrid);
    EXPECT_EQ(c.surfaceDensities, source->surfaceDensities);
    EXPECT_NE(&c.table(kDeadOil), &source->table(kDeadOil));
    EXPECT_NE(c.saturationFunctions.get(), source->saturationFunctions.get());
    std::vector<ADscalar> a = stream(100.0, 0.3);
    int state = 0;
    source->wellFlash(a.data(), 0, state);
    // Destroying the source before the copy's flash shows that the copy does not depend on its
    // tables.
    source.reset();
    std::vector<ADscalar> b = stream(100.0, 0.3);
    c.wellFlash(b.data(), 0, state);
    EXPECT_EQ(a[L::DENSITY + kDeadOil].value, b[L::DENSITY + kDeadOil].value);
    EXPECT_EQ(a[L::SAT + kDeadWater].value, b[L::SAT + kDeadWater].value);
}

using DeadOilFluidDeathTest = DeadOilFluidTest;

// EXPECT_EXIT runs its block in a child process and matches only stderr, so stdout is redirected
// there first. The exit leaves the test process and its tables untouched.
TEST_F(DeadOilFluidDeathTest, OilPressuresMustAscend)
{
    // Rows are counted from 1 in the message: the 20 at index 2 is row 3. Only a drop is refused,
    // as equal neighbours are accepted by the grid test.
    setOilPressures({10, 30, 20});
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            DeadOilFluid f;
        },
        ::testing::ExitedWithCode(1),
        "PVDO: the pressures of the oil table must ascend, but row 3 has pressure 20 after 30 in row 2\\. Exit\\.\\.\\.");
    SimulatorData::instance().fluid.oilPvt.setTable({}, "PVDO");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            DeadOilFluid f;
        },
        ::testing::ExitedWithCode(1), "The oil PVT table \\(PVDO or PVTO\\) has no rows; a dead-oil run needs it");
}

TEST_F(DeadOilFluidDeathTest, MissingWaterSaturation)
{
    GridData& g = SimulatorData::instance().grid;
    g.PRESSURE = {100.0, 100.0, 100.0};
    g.TEMP = {300.0, 300.0, 300.0};
    // Two values for three cells: cells 0 and 1 are covered, and cell 2 is the first without one.
    g.SWAT = {0.2, 0.2};
    // Constructed outside the exit block, so an exit from the constructor could not be mistaken
    // for the expected one.
    DeadOilFluid f;
    std::vector<ADscalar> row = zeroRow();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            f.initializeCell(row.data(), 2);
        },
        ::testing::ExitedWithCode(1), "Initial state of cell 2: the SWAT array holds no value for it");
}
