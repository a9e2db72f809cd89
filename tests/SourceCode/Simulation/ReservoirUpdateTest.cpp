// Reservoir Newton update, change statistics, largest step changes and CFL
// fluxes.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Common/Statistics.h"
#include "ReservoirTestSupport.h"
#include "Simulation/ReservoirPotential.h"

using namespace reservoir_test;

namespace {

// An update of every unknown of every cell: pressure changes of up to 3,
// saturation changes of up to 0.02.
std::vector<double> someUpdate(const TestModel& m)
{
    std::vector<double> u(static_cast<std::size_t>(m.cells) * m.unknowns, 0.0);
    for (int i = 0; i < m.cells; ++i) {
        u[static_cast<std::size_t>(i) * m.unknowns] = 3.0 * (noise(i, 11) - 0.5);
        for (int k = 1; k < m.unknowns; ++k) u[static_cast<std::size_t>(i) * m.unknowns + k] = 0.02 * (noise(i, 12 + k) - 0.5);
    }
    return u;
}

}  // namespace

// Every cell updated once, by whichever thread takes it: grids of one chunk
// of cells and of many chunks over several team sizes.
TEST(ReservoirUpdateTest, UpdateSubtractsTheSolutionAndClosesTheSaturations)
{
    struct Case {
        int nx, ny, nz, threads;
    };
    for (const Case& c : {Case{4, 3, 2, 3}, Case{12, 10, 6, 8}, Case{9, 7, 5, 4}}) {
        setupInput(3, c.nx, c.ny, c.nz);
        useThreads(c.threads);
        TestModel m;
        m.setState(0.0);
        std::vector<std::vector<double>> before(static_cast<std::size_t>(m.cells));
        for (int i = 0; i < m.cells; ++i)
            for (int j = 0; j < m.width; ++j) before[static_cast<std::size_t>(i)].push_back(m.row(i)[j].value);
        const std::vector<double> u = someUpdate(m);
        const double iterations = Statistics::instance().equilibriumIterations;
        ASSERT_EQ(m.reservoir->updateAllVariables(u.data()), VariableUpdate::Unchanged) << m.cells;
        // The test formulation counts 0.5 equilibrium iterations per cell.
        EXPECT_DOUBLE_EQ(Statistics::instance().equilibriumIterations - iterations, 0.5 * m.cells) << m.cells;
        for (int i = 0; i < m.cells; ++i) {
            const ADscalar* r = m.row(i);
            const std::vector<double>& b = before[static_cast<std::size_t>(i)];
            const double* ui = &u[static_cast<std::size_t>(i) * m.unknowns];
            EXPECT_DOUBLE_EQ(r[L::PRES].value, b[L::PRES] - ui[0]) << m.cells << " cells, cell " << i;
            // Unknowns 1, 2: gas and oil saturations; water closes.
            EXPECT_DOUBLE_EQ(r[L::SAT + 0].value, b[L::SAT + 0] - ui[1]) << m.cells << " cells, cell " << i;
            EXPECT_DOUBLE_EQ(r[L::SAT + 1].value, b[L::SAT + 1] - ui[2]) << m.cells << " cells, cell " << i;
            EXPECT_NEAR(r[L::SAT + 0].value + r[L::SAT + 1].value + r[L::SAT + 2].value, 1.0, 1e-15);
            // Derivatives are left to the property evaluation.
            EXPECT_FALSE(r[L::PRES].isConstant());
            EXPECT_EQ(m.status[0][i], m.fullStatus());
        }
    }
}

// Per-thread change statistics merged after the loop equal those of one
// thread: no maximum is lost.
TEST(ReservoirUpdateTest, ChangeStatisticsDoNotDependOnTheThreadCount)
{
    setupInput(2, 6, 5, 2);
    VariableChangeStats reference;
    for (int threads : {1, 4, 8}) {
        useThreads(threads);
        TestModel m;
        m.setState(0.0);
        m.reservoir->setChangeLimits(1e-3, 0.01, 0.01);
        const std::vector<double> u = someUpdate(m);
        ASSERT_EQ(m.reservoir->updateAllVariables(u.data()), VariableUpdate::Unchanged);
        const VariableChangeStats& s = m.reservoir->changeStats;
        EXPECT_EQ(s.sampleCount, m.cells);
        double dp = 0.0;
        int at = 0;
        for (int i = 0; i < m.cells; ++i)
            if (std::fabs(u[static_cast<std::size_t>(i) * 2]) > dp) {
                dp = std::fabs(u[static_cast<std::size_t>(i) * 2]);
                at = i;
            }
        EXPECT_NEAR(s.maxPressureChange, dp, 1e-12);
        EXPECT_EQ(s.pressureBlock, at);
        if (threads == 1) {
            reference = s;
            continue;
        }
        EXPECT_DOUBLE_EQ(s.pressureSum, reference.pressureSum);
        EXPECT_EQ(s.maxSaturationChange, reference.maxSaturationChange);
        EXPECT_EQ(s.saturationBlock, reference.saturationBlock);
        EXPECT_EQ(s.maxPressureChange, reference.maxPressureChange);
    }
}

// The rejected cell fails the whole update wherever it lies: in the only
// chunk of a small grid or in one of the last chunks of a larger one.
TEST(ReservoirUpdateTest, CellWithInvalidVariablesIsRejectedAndKeepsItsRow)
{
    struct Case {
        int nx, ny, nz, threads, bad;
    };
    for (const Case& c : {Case{4, 2, 1, 2, 3}, Case{12, 10, 6, 8, 697}}) {
        setupInput(2, c.nx, c.ny, c.nz);
        useThreads(c.threads);
        TestModel m;
        m.setState(0.0);
        std::vector<double> u = someUpdate(m);
        u[static_cast<std::size_t>(c.bad) * 2] = 1000.0;  // pressure below 0
        const double p = m.row(c.bad)[L::PRES].value;
        VariableUpdate result = VariableUpdate::Unchanged;
        const std::string log =
            trux_test::captureStdout(kBriefLevel, [&] { result = m.reservoir->updateAllVariables(u.data()); });
        EXPECT_EQ(result, VariableUpdate::Failed) << c.bad;
        EXPECT_NE(log.find("   Pres at " + std::to_string(c.bad) + " = "), std::string::npos) << log;
        EXPECT_EQ(m.row(c.bad)[L::PRES].value, p);
        // The other cells are updated.
        EXPECT_NE(m.row(4)[L::PRES].value, 0.0);
        EXPECT_DOUBLE_EQ(m.row(5)[L::PRES].value, 180.0 + 40.0 * noise(5, 7) - u[5 * 2]);
        EXPECT_DOUBLE_EQ(m.row(c.bad - 1)[L::PRES].value, 180.0 + 40.0 * noise(c.bad - 1, 7) - u[(c.bad - 1) * 2]);
    }
}

// A cell whose status cannot be determined is rejected and keeps its last
// valid status, so that nothing is indexed by an undefined status later.
TEST(ReservoirUpdateTest, CellWithoutStatusKeepsItsStatusAndRow)
{
    setupInput(2, 4, 2, 1);
    useThreads(2);
    TestModel m;
    m.setState(0.0);
    m.immiscible->failStatusCell = 6;
    const std::vector<double> u = someUpdate(m);
    const double p6 = m.row(6)[L::PRES].value;
    VariableUpdate result = VariableUpdate::Unchanged;
    const std::string log =
        trux_test::captureStdout(kDebugLevel, [&] { result = m.reservoir->updateAllVariables(u.data()); });
    EXPECT_EQ(result, VariableUpdate::Failed);
    EXPECT_NE(log.find("   Status changed at cell [  6] 2 -> -1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("FAIL to define status for cell 6, pres = "), std::string::npos) << log;
    EXPECT_EQ(m.status[0][6], m.fullStatus());
    EXPECT_EQ(m.row(6)[L::PRES].value, p6);
    // Properties can be evaluated again for every cell.
    m.reservoir->computeAllProperties(nullptr);
    EXPECT_EQ(m.row(6)[L::PRES].value, p6);
}

TEST(ReservoirUpdateTest, MaxChangesAreTakenAgainstTheStepStart)
{
    setupInput(2, 4, 2, 1);
    useThreads(2);
    TestModel m;
    m.setState(0.0);
    m.saveBackup();
    const std::vector<double> u = someUpdate(m);
    ASSERT_EQ(m.reservoir->updateAllVariables(u.data()), VariableUpdate::Unchanged);
    m.reservoir->computeAllProperties(nullptr);
    const std::string log = trux_test::captureStdout(kAllLevel, [&] { m.reservoir->computeAndReportMaxChanges(); });
    double dp = 0.0;
    double ds = 0.0;
    for (int i = 0; i < m.cells; ++i) {
        dp = std::max(dp, std::fabs(u[static_cast<std::size_t>(i) * 2]));
        ds = std::max(ds, std::fabs(u[static_cast<std::size_t>(i) * 2 + 1]));
    }
    EXPECT_NEAR(m.reservoir->maxPressureChange, dp, 1e-12);
    EXPECT_NEAR(m.reservoir->maxSaturationChange, ds, 1e-14);
    EXPECT_EQ(m.reservoir->maxCompositionChange, 0.0);
    EXPECT_NE(log.find("-- Max(dP) =  "), std::string::npos) << log;
    EXPECT_NE(log.find(", Max(dS) = "), std::string::npos);
}

TEST(ReservoirUpdateTest, CflFluxesAreUpstreamPhaseAndComponentFlowsOfTheOwnedCells)
{
    for (int threads : {1, 3}) {
        setupInput(3, 4, 3, 2);
        useThreads(threads);
        TestModel m;
        m.setState(0.0);
        const int np = 3;
        const int nc = 3;
        const int stride = 2 * (nc + np) + 2;
        const double dt = 0.5;
        std::vector<double> flux(static_cast<std::size_t>(m.cells) * stride, -1.0);
        m.reservoir->computeFluxesForCFL(flux.data(), stride, dt);
        // Reference from the definitions, connection by connection.
        std::vector<double> expected(flux.size(), 0.0);
        const SimulatorData& data = SimulatorData::instance();
        for (int j = 0; j < m.reservoir->numConnections(); ++j) {
            const Connection& c = data.grid.connections[static_cast<std::size_t>(j)];
            const ADscalar* r[2] = {m.row(c.cells[0]), m.row(c.cells[1])};
            const double g = m.reservoir->gravityCoefficients[static_cast<std::size_t>(j)].value;
            for (int p = 0; p < np; ++p) {
                // Phase pressures: Po + Pcgo for gas, Po - Pc for the others.
                const double s = p == gasPhaseIndex ? 1.0 : -1.0;
                const double a = 0.5 * (r[0][L::MASS_DENSITY + p].value + r[1][L::MASS_DENSITY + p].value) * g +
                                 c.transCoefficients[0].value * (r[0][L::PRES].value + s * r[0][L::PC + p].value) +
                                 c.transCoefficients[1].value * (r[1][L::PRES].value + s * r[1][L::PC + p].value);
                const int up = a > 0.0 ? 1 : 0;
                const int upCell = c.cells[up];
                const int downCell = c.cells[1 - up];
                const double q = std::fabs(a * dt * r[up][L::MOBILITY + p].value);
                expected[static_cast<std::size_t>(downCell) * stride + nc + p] += q;
                expected[static_cast<std::size_t>(upCell) * stride + 2 * nc + np + p] += q;
                for (int k = 0; k < nc; ++k) {
                    const double moles = r[up][L::XCP + p * nc + k].value * r[up][L::DENSITY + p].value * q;
                    expected[static_cast<std::size_t>(downCell) * stride + k] += moles;
                    expected[static_cast<std::size_t>(upCell) * stride + nc + np + k] += moles;
                }
            }
        }
        for (std::size_t k = 0; k < flux.size(); ++k)
            EXPECT_NEAR(flux[k], expected[k], 1e-10 * (1.0 + std::fabs(expected[k]))) << threads << " threads, " << k;
    }
}

TEST(ReservoirUpdateTest, GravityNumberSkipsConnectionsWithoutTotalMobility)
{
    double smallest = 1e10;
    double largest = -1e10;
    EXPECT_FALSE(accumulateGravityNumber(1.0, 3.0, 0.0, smallest, largest));
    EXPECT_EQ(smallest, 1e10);
    EXPECT_EQ(largest, -1e10);
    EXPECT_TRUE(accumulateGravityNumber(1.0, 3.0, 4.0, smallest, largest));
    EXPECT_TRUE(accumulateGravityNumber(1.0, 3.0, -1.0, smallest, largest));
    EXPECT_EQ(smallest, -2.0);
    EXPECT_EQ(largest, 0.5);
}

// While the debug level is logged the update tallies what the safeguards
// did: the damped cell (the test formulation halves the step of the cell
// with the marked old pressure), the clipped cell (a saturation pushed below
// 0), the cell that changed its status, and the largest changes after the
// safeguards, the same at every thread count and written into the log.
// Without the debug level the tally stays empty.
TEST(ReservoirUpdateTest, DebugTallyOfTheSafeguardsDoesNotDependOnTheThreadCount)
{
    setupInput(2, 6, 5, 2);
    constexpr int kDamped = 4;
    constexpr int kClipped = 9;
    constexpr int kSwitched = 17;
    for (int threads : {1, 3, 8}) {
        useThreads(threads);
        TestModel m;
        m.setState(0.0);
        m.immiscible->dampPressure = m.row(kDamped)[L::PRES].value;
        m.immiscible->switchStatusCell = kSwitched;
        std::vector<double> u = someUpdate(m);
        // The largest pressure step: the tally sees it halved by the damping.
        u[kDamped * 2] = 8.0;
        u[kClipped * 2 + 1] = 1.0;
        double dp = 0.0;
        int at = -1;
        for (int i = 0; i < m.cells; ++i) {
            const double change = std::fabs(u[static_cast<std::size_t>(i) * 2]) * (i == kDamped ? 0.5 : 1.0);
            if (change > dp) {
                dp = change;
                at = i;
            }
        }
        ASSERT_EQ(at, kDamped);
        VariableUpdate result = VariableUpdate::Failed;
        const std::string log =
            trux_test::captureStdout(kDebugLevel, [&] { result = m.reservoir->updateAllVariables(u.data()); });
        ASSERT_EQ(result, VariableUpdate::Unchanged);
        const UpdateTally& t = m.reservoir->updateTally;
        EXPECT_EQ(t.dampedCells, 1) << threads;
        EXPECT_EQ(t.clippedCells, 1) << threads;
        EXPECT_EQ(t.statusChanges, 1) << threads;
        EXPECT_NEAR(t.maxPressureChange, dp, 1e-12);
        EXPECT_EQ(t.pressureCell, at);
        // The clipped cell's saturation went from its old value to 0.
        EXPECT_EQ(t.saturationCell, kClipped);
        EXPECT_EQ(t.compositionCell, 0);
        EXPECT_NE(log.find("[U: damped 1, clipped 1, status 1, dP "), std::string::npos) << log;

        m.setState(0.0);
        trux_test::captureStdout(kBriefLevel, [&] { m.reservoir->updateAllVariables(u.data()); });
        EXPECT_EQ(m.reservoir->updateTally.dampedCells, 0);
        EXPECT_EQ(m.reservoir->updateTally.pressureCell, -1);
    }
}
