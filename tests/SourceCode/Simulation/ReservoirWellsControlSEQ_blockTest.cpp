// The per-region model on the reservoir of the reservoir tests with a water
// injector and a producer: construction, the global numbering of cells and
// wells, Newton steps on the dense reference linear system, the step
// proposal, and mass conservation of a closed box.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ModelTestSupport.h"
#include "Common/SimulationClock.h"
#include "Common/Statistics.h"
#include "Simulation/AimController.h"
#include "Simulation/Reservoir.h"

namespace {

using namespace model_test;

TEST_F(ModelTest, BuildsItsPartsInOrderAndNumbersCellsAndWells)
{
    SimulatorData& data = reservoir_test::setupInput(2, 6, 1, 1);
    addWaterflood(data, 5.0);
    auto model = makeModel();
    EXPECT_EQ(model->name, "FLOW_TRANSPORT");
    EXPECT_EQ(model->formulation().name, "DeadOilFormulation");
    ASSERT_EQ(model->levelBlockCount.size(), 2u);
    EXPECT_EQ(model->levelBlockCount[0], 6 + 2);
    EXPECT_EQ(model->levelBlockCount[1], 0);
    EXPECT_EQ(model->blockStatus[0].size(), 8u);
    EXPECT_EQ(model->level0BlockCount, 8);
    EXPECT_EQ(model->aimController().implicitLevel.size(), 6u);
    EXPECT_EQ(model->aimController().cellCfl.size(), 8u);
    EXPECT_EQ(model->resultsWriter, &model->results());

    model->applyInitialConditions();
    const LevelRecordSet& levels = model->levels;
    ASSERT_TRUE(levels.initialized);
    // One range: the cells and both wells' blocks.
    ASSERT_EQ(levels.ranges.size(), 1u);
    const LevelRecord& r = levels.levels[0];
    std::vector<std::uint64_t> seen;
    std::uint64_t previous = 0;
    for (std::uint64_t b = 0; b < r.blockCount(); ++b) {
        EXPECT_GE(r.offset[b], previous);
        previous = r.offset[b];
        const std::int32_t* row = r.layout.m_indicator_tbl[static_cast<std::size_t>(r.status[b])];
        for (std::uint64_t j = 0; j < r.width(); ++j) {
            if (row[j] < 0) continue;
            const std::uint64_t g = r.offset[b] + static_cast<std::uint64_t>(row[j]);
            EXPECT_EQ(r.variables[b * r.width() + j].derivative(g), 1.0);
            seen.push_back(g);
        }
    }
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 6u * 2u + 2u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
    // The wells' blocks carry the well-block status.
    EXPECT_EQ(r.status[6], GlobalCounts::wellBlockStatus);
    EXPECT_EQ(r.status[7], GlobalCounts::wellBlockStatus);
    EXPECT_EQ(model->newtonSolver().numEquations, 6 * 2 + 2);
    ASSERT_EQ(model->backupSet.size(), 2u);
    EXPECT_EQ(model->backupSet[0].blockCount, 8u);
    EXPECT_EQ(model->backupSet[0].width, static_cast<std::uint64_t>(GlobalCounts::propertyCount));
}

TEST_F(ModelTest, AClosedBoxKeepsItsMassOverNewtonSteps)
{
    SimulatorData& data = reservoir_test::setupInput(2, 4, 3, 2);
    // Converged to a tolerance far below the mass balance checked.
    data.controls.nonlinear.eps_RHS = 1e-11;
    auto model = makeModel();
    model->applyInitialConditions();
    const std::vector<double> before = totalMoles(*model);
    // Gravity segregation moves the phases; nothing leaves the box.
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(model->solveStep({.dt = 5.0})) << "step " << step;
        ++Statistics::instance().steps;
    }
    const std::vector<double> after = totalMoles(*model);
    for (std::size_t c = 0; c < before.size(); ++c) EXPECT_NEAR(after[c], before[c], 1e-9 * before[c]) << c;
}

TEST_F(ModelTest, AWaterfloodStepConvergesAndInjectsWater)
{
    SimulatorData& data = reservoir_test::setupInput(2, 6, 1, 1);
    addWaterflood(data, 5.0);
    auto model = makeModel();
    model->applyInitialConditions();
    const std::vector<double> before = totalMoles(*model);
    ASSERT_TRUE(model->solveStep({.dt = 1.0}));
    const std::vector<double> after = totalMoles(*model);
    // Water (component 0) came in.
    EXPECT_GT(after[0], before[0]);
    // The injector is on its rate control, the producer on its BHP.
    const std::vector<Well*>& wells = *model->wellManager().wells;
    EXPECT_EQ(wells[0]->activeControl->type, kWaterRateControl);
    EXPECT_EQ(wells[1]->activeControl->type, kBhpControl);
    EXPECT_NEAR(wells[1]->bhp().value, 150.0, 1e-9);
}

TEST_F(ModelTest, TheStepProposalAppliesTheCflLimitAndTheRelativeChangeRule)
{
    SimulatorData& data = reservoir_test::setupInput(2, 4, 1, 1);
    auto model = makeModel();
    model->applyInitialConditions();
    data.controls.tuning.changeTarget1 = 10.0;
    model->reservoir().maxPressureChange = 40.0;
    double dt = 2.0;
    model->proposeTimeStep(dt, data.controls.tuning.cutFactor);
    EXPECT_DOUBLE_EQ(dt, 2.0 * 0.25);
    dt = 2.0;
    model->proposeTimeStep(dt, 3.0);  // not the step factor: no rule
    EXPECT_DOUBLE_EQ(dt, 6.0);
}

// A whole simulation through the controller: initial conditions, steps to
// the end of the schedule, water in and oil out.
TEST_F(ModelTest, ADeadOilWaterfloodRunsToTheEnd)
{
    loadRegion(waterfloodRegion(2, 10, 1, 1, 5.0, {10.0, 20.0}), "RUN");
    // The controller sets the counts and the layout of the input.
    std::unique_ptr<SimulationController> controller = makeDenseController();
    std::vector<double> initial;
    {
        auto probe = makeModel();
        probe->applyInitialConditions();
        initial = totalMoles(*probe);
    }
    controller->resetForNewRun();
    controller->run();
    EXPECT_NEAR(SimulationClock::time, 30.0, 1e-9);
    const Statistics& statistics = Statistics::instance();
    EXPECT_GT(statistics.steps, 3);
    EXPECT_EQ(statistics.wastedSteps, 0);
    auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(*controller->models()[0]);
    const std::vector<double> final = totalMoles(model);
    EXPECT_GT(final[0], initial[0]);
    EXPECT_LT(final[1], initial[1]);
    EXPECT_EQ((*model.wellManager().wells)[0]->activeControl->type, kWaterRateControl);
}

// What a whole waterflood run leaves: the final level-0 values and the
// run's counters.
struct RunResult {
    std::vector<double> values;
    int steps = 0;
    int wastedSteps = 0;
    int newtonIterations = 0;
    double cflSum = 0.0;
    double lastCfl = 0.0;
};

// A waterflood on an 8 x 2 grid over 15 days with the implicit settings
// `configure` writes into its region.
template <class Configure>
RunResult runWaterflood(int np, Configure configure)
{
    InputRegion* region = waterfloodRegion(np, 8, 2, 1, 5.0, {5.0, 10.0});
    configure(region->controls);
    loadRegion(region, "RUN");
    std::unique_ptr<SimulationController> controller = makeDenseController();
    controller->resetForNewRun();
    controller->run();
    EXPECT_NEAR(SimulationClock::time, 15.0, 1e-9);
    const Statistics& s = Statistics::instance();
    return RunResult{levelZeroValues(*controller->models()[0]), s.steps, s.wastedSteps, s.newtonIterations,
                     s.cflSum, s.lastCfl};
}

// Largest difference relative to the size of the values.
double largestRelativeDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]) / std::max(1.0, std::fabs(a[i])));
    return a.size() == b.size() ? worst : 1.0;
}

TEST_F(ModelTest, DeadAndBlackOilRunTheSameWithAimAndEveryCellImplicit)
{
    for (int np : {2, 3}) {
        const RunResult fim = runWaterflood(np, [](ControlSettings& c) { c.implicit.implicitScheme = kSchemeFim; });
        // A CFL limit below every CFL number: every cell is implicit.
        const RunResult aim = runWaterflood(np, [](ControlSettings& c) {
            c.implicit.implicitScheme = kSchemeAim;
            c.implicit.CFL_LIMIT_MIN = -1.0;
            c.implicit.CFL_LIMIT_MAX = -1.0;
        });
        EXPECT_EQ(fim.wastedSteps, 0) << np << " phases";
        EXPECT_EQ(fim.steps, aim.steps) << np << " phases";
        EXPECT_EQ(fim.newtonIterations, aim.newtonIterations) << np << " phases";
        EXPECT_LT(largestRelativeDifference(fim.values, aim.values), 1e-6) << np << " phases";
    }
}

// IMPES on the black-oil waterflood: pressure implicit, saturations
// explicit; the steps are held under the CFL limit (1) and the saturations
// stay close to those of the fully implicit run.
TEST_F(ModelTest, ImpesRunsABlackOilWaterfloodStablyUnderItsCflLimit)
{
    const RunResult fim = runWaterflood(3, [](ControlSettings& c) { c.implicit.implicitScheme = kSchemeFim; });
    const RunResult impes = runWaterflood(3, [](ControlSettings& c) {
        c.implicit.implicitScheme = kSchemeImpes;
        c.implicit.IMPVARS = 1;
    });
    EXPECT_GT(impes.steps, fim.steps);
    EXPECT_EQ(impes.wastedSteps, 0);
    EXPECT_LT(impes.cflSum / impes.steps, 1.0);
    EXPECT_LE(impes.lastCfl, 1.0);
    EXPECT_GT(fim.lastCfl, 1.0);
    const int W = GlobalCounts::propertyCount;
    for (int i = 0; i < GlobalCounts::nb; ++i)
        for (int p = 0; p < GlobalCounts::np; ++p) {
            const std::size_t k = static_cast<std::size_t>(i * W + L::SAT + p);
            EXPECT_GE(impes.values[k], -1e-12);
            EXPECT_LE(impes.values[k], 1.0 + 1e-12);
            EXPECT_NEAR(impes.values[k], fim.values[k], 0.05) << "cell " << i << " phase " << p;
        }
}

} // namespace
