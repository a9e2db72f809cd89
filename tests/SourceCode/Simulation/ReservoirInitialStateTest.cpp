// Reservoir initial and restart state: the input pressure, gravity
// equilibration, pseudo-wells applied once to the input volumes.

#include <cmath>
#include <numeric>
#include <vector>

#include "ReservoirTestSupport.h"

using namespace reservoir_test;

namespace {

class ReservoirInitialStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data = &setupInput(2, 3, 2, 4);
        useThreads(3);
    }

    // Rows of the model's level 0.
    static ADscalar* rows(TestModel& m) { return m.row(0); }

    SimulatorData* data = nullptr;
};

}  // namespace

TEST_F(ReservoirInitialStateTest, WithoutEquilibrationThePressureIsTheInputPressure)
{
    data->grid.PRESSURE[4] = 250.0;
    TestModel m;
    m.reservoir->initializeAllProperties(rows(m));
    for (int i = 0; i < m.cells; ++i) {
        EXPECT_EQ(m.row(i)[L::PRES].value, data->grid.PRESSURE[i]);
        EXPECT_EQ(m.status[0][i], m.fullStatus());
        EXPECT_DOUBLE_EQ(m.row(i)[L::SAT + 0].value, 0.3);
        EXPECT_GT(m.row(i)[L::COMP_MOLES + 1].value, 0.0);
    }
}

// Incompressible phases: P = P_in + (sum S rho) g (depth - datum) exactly.
TEST_F(ReservoirInitialStateTest, EquilibrationGivesTheHydrostaticPressure)
{
    data->grid.equilGiven = true;
    data->grid.depth_in = 2015.0;
    TestModel m;
    m.immiscible->compressibility.assign(2, 0.0);
    m.reservoir->initializeAllProperties(rows(m));
    const double g = data->fluid.grav;
    const double density = 0.3 * 50.0 * 18.0 + 0.7 * 4.0 * 200.0;
    for (int i = 0; i < m.cells; ++i) {
        const double expected = 200.0 + density * g * (data->grid.DEPTH[i] - 2015.0);
        EXPECT_NEAR(m.row(i)[L::PRES].value, expected, 4e-16 * expected) << i;
        EXPECT_TRUE(m.row(i)[L::PRES].isConstant());
    }
}

// Compressible phases: the pressure is the hydrostatic pressure of the
// densities evaluated in the last pass, to round-off, and close to the one
// of the densities at that pressure.
TEST_F(ReservoirInitialStateTest, CompressibleEquilibrationIsHydrostaticForTheRowDensities)
{
    data->grid.equilGiven = true;
    data->grid.depth_in = 2000.0;
    TestModel m;
    m.immiscible->compressibility = {5e-3, 1e-3};
    m.reservoir->initializeAllProperties(rows(m));
    const double g = data->fluid.grav;
    for (int i = 0; i < m.cells; ++i) {
        const ADscalar* r = m.row(i);
        const double density = r[L::SAT + 0].value * r[L::MASS_DENSITY + 0].value +
                               r[L::SAT + 1].value * r[L::MASS_DENSITY + 1].value;
        const double expected = density * g * (data->grid.DEPTH[i] - 2000.0) + 200.0;
        EXPECT_NEAR(r[L::PRES].value, expected, 4e-16 * expected) << i;
    }
    // Re-evaluated at the final pressure the densities hardly change.
    m.reservoir->computeAllProperties(nullptr);
    for (int i = 0; i < m.cells; ++i) {
        const ADscalar* r = m.row(i);
        const double density = r[L::SAT + 0].value * r[L::MASS_DENSITY + 0].value +
                               r[L::SAT + 1].value * r[L::MASS_DENSITY + 1].value;
        const double expected = density * g * (data->grid.DEPTH[i] - 2000.0) + 200.0;
        EXPECT_NEAR(r[L::PRES].value, expected, 1e-6 * expected) << i;
    }
}

TEST_F(ReservoirInitialStateTest, PseudoWellsAreAppliedOnceToTheInputVolumes)
{
    data->grid.equilGiven = true;
    data->grid.depth_in = 2000.0;
    PseudoWellRecord record;
    record.bhp = 260.0;
    record.bhp2 = 370.0;
    record.composition = {0.6, 0.4};
    record.cell = 7;
    data->wellOptions.pseudoWells.push_back(record);
    record.cell = 24;  // beyond the grid: ignored
    data->wellOptions.pseudoWells.push_back(record);
    const std::vector<double> volumes = data->grid.VOLUME;
    const double total = std::accumulate(volumes.begin(), volumes.end(), 0.0);

    TestModel m;
    m.reservoir->initializeAllProperties(rows(m));
    EXPECT_NEAR(data->grid.VOLUME[7], 1e6 * total, 1e-9 * total);
    EXPECT_EQ(data->grid.PRESSURE[7], 260.0);
    EXPECT_EQ(data->grid.TEMP[7], 370.0);
    EXPECT_EQ(data->grid.ZMF[7], 0.6);
    EXPECT_EQ(data->grid.ZMF[7 + 24], 0.4);
    for (int i = 0; i < m.cells; ++i)
        if (i != 7) {
            EXPECT_EQ(data->grid.VOLUME[i], volumes[i]);
        }
    // The pseudo-well cell keeps its record pressure; the others are
    // equilibrated.
    EXPECT_EQ(m.row(7)[L::PRES].value, 260.0);
    EXPECT_NE(m.row(8)[L::PRES].value, 200.0);
    EXPECT_NEAR(m.row(7)[L::PV].value, 1e6 * total * data->grid.PORO[7] * (1.0 + 1e-4 * 160.0), 1e-6 * total);

    // A restart (and a replayed step) re-applies the statuses, not the
    // pseudo-wells: the volume stays.
    const double big = data->grid.VOLUME[7];
    m.reservoir->initializeRestartProperties(rows(m));
    EXPECT_EQ(data->grid.VOLUME[7], big);
    // A second model over the same input (the adjoint's) neither.
    TestModel again;
    again.reservoir->initializeAllProperties(rows(again));
    EXPECT_EQ(data->grid.VOLUME[7], big);
    EXPECT_EQ(again.row(7)[L::PRES].value, 260.0);

    // A grid loaded afresh from its region gets them once again.
    data->grid.VOLUME = volumes;
    data->grid.pseudoWellsApplied = false;
    TestModel fresh;
    fresh.reservoir->initializeAllProperties(rows(fresh));
    EXPECT_NEAR(data->grid.VOLUME[7], 1e6 * total, 1e-9 * total);
}

// Pseudo-well records name cells of the full grid; after inactive cells
// were removed they are found through the active-cell index.
TEST_F(ReservoirInitialStateTest, PseudoWellsNameFullGridCells)
{
    // Full grid of 30 cells whose cells 0 .. 5 are inactive.
    data->grid.cellIndex.assign(30, -1);
    for (int i = 6; i < 30; ++i) data->grid.cellIndex[i] = i - 6;
    PseudoWellRecord record;
    record.bhp = 222.0;
    record.bhp2 = 350.0;
    record.composition = {0.5, 0.5};
    record.cell = 9;  // active cell 3
    data->wellOptions.pseudoWells.push_back(record);
    record.cell = 2;  // inactive: ignored
    data->wellOptions.pseudoWells.push_back(record);
    const double total = std::accumulate(data->grid.VOLUME.begin(), data->grid.VOLUME.end(), 0.0);
    TestModel m;
    std::vector<char> mask(m.cells, 0);
    m.reservoir->processPseudoWells(mask);
    for (int i = 0; i < m.cells; ++i) EXPECT_EQ(mask[i] != 0, i == 3) << i;
    EXPECT_NEAR(data->grid.VOLUME[3], 1e6 * total, 1e-9 * total);
    EXPECT_EQ(data->grid.PRESSURE[3], 222.0);
    // A second call marks the cells again without touching the input.
    std::vector<char> again(m.cells, 0);
    const double big = data->grid.VOLUME[3];
    m.reservoir->processPseudoWells(again);
    EXPECT_EQ(again, mask);
    EXPECT_EQ(data->grid.VOLUME[3], big);
}

TEST_F(ReservoirInitialStateTest, RestartReappliesTheStatusOfEveryCell)
{
    TestModel m;
    m.reservoir->initializeAllProperties(rows(m));
    for (int i = 0; i < m.cells; ++i) {
        // A loaded state whose closure is not yet applied.
        m.row(i)[L::SAT + 1].value = 0.0;
        m.row(i)[L::SAT + 0].value = 0.4;
    }
    m.reservoir->initializeRestartProperties(rows(m));
    for (int i = 0; i < m.cells; ++i) EXPECT_DOUBLE_EQ(m.row(i)[L::SAT + 1].value, 0.6);
}
