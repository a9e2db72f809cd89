// The Newton solver's operations on the per-region model: change limits
// from the first input region on, a failed well update that rejects the
// Newton step, damping after stationary residuals, the retry from the
// backup set with a fresh numbering, the facility inner solve and the
// sizing of the residual, and the Jacobian of the whole assembly against
// central differences of the residual along the Newton direction.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "Common/Statistics.h"
#include "Formulations/NonlinearFormulation.h"
#include "Simulation/AimController.h"
#include "Simulation/Reservoir.h"
#include "Wells/WellManager.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using namespace model_test;

InputRegion* deadOilFlood()
{
    return waterfloodRegion(2, 6, 1, 1, 5.0, {10.0});
}

// The dense system, but the solution entry of one unknown is pushed by
// `push` after every solve.
class PushingSystem : public simulation_test::DenseLinearSystem {
public:
    int solve(int& iterations) override
    {
        const int result = DenseLinearSystem::solve(iterations);
        if (pushAt >= 0) solution[static_cast<std::size_t>(pushAt)] += push;
        return result;
    }
    int pushAt = -1;
    double push = 0.0;
};

TEST_F(ModelTest, ChangeLimitsOfTheFirstRegionTakePartFromItsFirstStep)
{
    InputRegion* region = deadOilFlood();
    region->controls.nonlinear.dp_max = 0.01;
    region->controls.facility.facilityDpMax = 0.02;
    auto model = initialModel(region);
    const VariableChangeStats& cells = model->reservoir().changeStats;
    EXPECT_TRUE(cells.enabled);
    EXPECT_EQ(cells.pressureLimit, 0.01);
    for (const Well* w : *model->wellManager().wells) {
        EXPECT_TRUE(w->changeStats.enabled) << w->name;
        EXPECT_EQ(w->changeStats.pressureLimit, 0.02) << w->name;
    }
    // The default (no limit) leaves the checks off.
    auto plain = initialModel(deadOilFlood());
    EXPECT_FALSE(plain->reservoir().changeStats.enabled);

    // A step under a tight pressure limit needs at least as many updates.
    ASSERT_TRUE(plain->solveStep({.dt = 1.0}));
    const int free = Statistics::instance().stepNewtonIterations;
    region = deadOilFlood();
    region->controls.nonlinear.dp_max = 1e-9;
    auto limited = initialModel(region);
    ASSERT_TRUE(limited->solveStep({.dt = 1.0}));
    EXPECT_GT(Statistics::instance().stepNewtonIterations, free);
}

TEST_F(ModelTest, AFailedWellUpdateRejectsTheNewtonStepAndTheRetryStartsAgain)
{
    auto model = initialModel(deadOilFlood());
    NewtonSolver& newton = model->newtonSolver();
    auto system = std::make_unique<PushingSystem>();
    PushingSystem* pushing = system.get();
    newton.linearSystem = std::move(system);
    newton.setupLinearSystem();
    const Well& injector = *(*model->wellManager().wells)[0];
    ASSERT_EQ(injector.activeControl->type, kWaterRateControl);
    const std::vector<double> start = levelZeroValues(*model);

    // The injector's BHP update would take it below zero.
    pushing->pushAt = injector.firstUnknown;
    pushing->push = 1e7;
    Logger::instance().setScreenLevel(1);
    newton.makeInitialGuess(1.0);
    newton.converged = newton.checkConvergence(1.0);
    ASSERT_FALSE(newton.converged);
    CaptureStdout();
    EXPECT_FALSE(newton.nonlinearStep());
    EXPECT_NE(GetCapturedStdout().find("Facility update error!"), std::string::npos);
    EXPECT_FALSE(model->solveStep({.dt = 1.0}));

    // The retry starts from the saved state and, with sound updates,
    // converges.
    pushing->pushAt = -1;
    Logger::instance().setScreenLevel(0);
    newton.converged = false;
    newton.makeInitialGuess(1.0);
    EXPECT_EQ(levelZeroValues(*model), start);
    newton.converged = false;
    EXPECT_TRUE(model->solveStep({.dt = 0.5}));
}

TEST_F(ModelTest, UpdatesAfterAStationaryResidualAreDampedDownToTheFloor)
{
    auto model = initialModel(deadOilFlood());
    NewtonSolver& newton = model->newtonSolver();
    NonlinearFormulation& formulation = model->formulation();
    newton.makeInitialGuess(1.0);
    newton.converged = newton.checkConvergence(1.0);
    formulation.statusFrozen = true;
    double expected = 1.0;
    for (int k = 1; k <= 12; ++k) {
        ASSERT_TRUE(newton.nonlinearStep());
        expected = std::max(0.95 * expected, 0.6);
        EXPECT_DOUBLE_EQ(formulation.relaxationLimit, expected) << k;
        newton.checkConvergence(1.0);
    }
    EXPECT_DOUBLE_EQ(formulation.relaxationLimit, 0.6);
    // The next step starts undamped.
    newton.converged = true;
    newton.makeInitialGuess(1.0);
    EXPECT_FALSE(formulation.statusFrozen);
    EXPECT_EQ(formulation.relaxationLimit, 1.0);
    EXPECT_EQ(newton.stationaryCount, 0);
}

TEST_F(ModelTest, ARetriedStepTakesBackTheSavedStateAndNumbersEveryUnknownAfresh)
{
    auto model = initialModel(deadOilFlood());
    NewtonSolver& newton = model->newtonSolver();
    newton.makeInitialGuess(1.0);  // after a converged attempt: saves
    const std::vector<double> saved = levelZeroValues(*model);
    LevelRecord& record = model->levels.levels[0];
    const std::uint64_t W = record.width();
    record.variables[2 * W + static_cast<std::uint64_t>(L::PRES)].value += 7.0;
    record.variables[3 * W + static_cast<std::uint64_t>(L::SAT)].value = 0.9;
    record.offset[4] += 3;  // a numbering gone astray

    newton.converged = false;
    newton.makeInitialGuess(1.0);
    EXPECT_EQ(levelZeroValues(*model), saved);
    std::uint64_t next = 0;
    for (std::uint64_t b = 0; b < record.blockCount(); ++b) {
        EXPECT_EQ(record.offset[b], next) << b;
        next += record.layout.unknownsPerStatus[static_cast<std::size_t>(record.status[b])];
        EXPECT_EQ(model->blockStatus[0][b], record.status[b]);
    }
    EXPECT_EQ(newton.facilityThreshold, SimulatorData::instance().controls.facility.epsToUseFacilitySolver);
}

TEST_F(ModelTest, TheFacilitySolverRunsBelowItsThresholdAndGivesTheSameStep)
{
    // Both steps converged far below the differences checked.
    auto tight = [] {
        InputRegion* region = deadOilFlood();
        region->controls.nonlinear.eps_RHS = 1e-11;
        region->controls.facility.eps_well = 1e-11;
        return region;
    };
    // Without inner iterations (the default) it does nothing.
    auto plain = initialModel(tight());
    NewtonSolver& newton = plain->newtonSolver();
    newton.facilityThreshold = 1e30;
    EXPECT_TRUE(newton.facilitySolver(1.0));
    EXPECT_EQ(newton.facilityThreshold, 1e30);
    ASSERT_TRUE(plain->solveStep({.dt = 1.0}));
    const std::vector<double> reference = levelZeroValues(*plain);

    InputRegion* region = tight();
    region->controls.facility.maxFacilitySolverIterations = 5;
    region->controls.facility.epsToUseFacilitySolver = 1e30;
    auto inner = initialModel(region);
    auto& system = dynamic_cast<simulation_test::DenseLinearSystem&>(*inner->newtonSolver().linearSystem);
    Logger::instance().setScreenLevel(2);
    CaptureStdout();
    ASSERT_TRUE(inner->solveStep({.dt = 1.0}));
    const std::string out = GetCapturedStdout();
    EXPECT_GT(system.facilitySolves, 0);
    EXPECT_NE(out.find("[F: "), std::string::npos) << out;
    const std::vector<double> withInner = levelZeroValues(*inner);
    for (std::size_t i = 0; i < reference.size(); ++i)
        EXPECT_NEAR(withInner[i], reference[i], 1e-8 * std::max(1.0, std::fabs(reference[i]))) << i;

    // A failing facility solve lowers the threshold: a tenth, at most 0.1.
    system.facilityResult = kLinearSolveNotConverged;
    NewtonSolver& n = inner->newtonSolver();
    Well& injector = *(*inner->wellManager().wells)[0];
    injector.bhpVariable().value += 10.0;  // the well rows off balance
    n.facilityThreshold = 5.0;
    Logger::instance().setScreenLevel(0);
    n.checkConvergence(1.0);
    EXPECT_DOUBLE_EQ(n.facilityThreshold, 0.1);
    n.facilityThreshold = 0.1;
    Statistics::instance().normTR = 0.0;  // below the threshold again
    n.checkConvergence(1.0);
    EXPECT_DOUBLE_EQ(n.facilityThreshold, 0.01);
}

// The residual values of the model at x - h s, x being the current unknowns
// and s the linear system's solution; the unknowns, statuses and properties
// are put back afterwards.  Fails the test when a status changes on the way.
std::vector<double> residualAlong(ReservoirWellsControlSEQ_block& model, double h, double dt)
{
    NewtonSolver& newton = model.newtonSolver();
    std::vector<std::vector<double>> saved;
    for (const LevelRecord& level : newton.levels.levels) {
        saved.emplace_back();
        for (const ovrix::ADscalar& v : level.variables) saved.back().push_back(v.value);
    }
    const std::vector<std::vector<std::int32_t>> statuses = newton.blockStatus;
    std::vector<double> step(newton.linearSystem->solution);
    for (double& v : step) v *= h;
    EXPECT_NE(model.reservoir().updateAllVariables(step.data()), VariableUpdate::Failed);
    EXPECT_NE(model.wellManager().updateAllWells(step.data()), VariableUpdate::Failed);
    EXPECT_EQ(newton.blockStatus, statuses) << "a status changed within h = " << h;
    model.reservoir().computeAllProperties(nullptr);
    newton.assembleSystem(dt);
    std::vector<double> values;
    for (const ovrix::ADscalar& r : newton.residual) values.push_back(r.value);

    for (std::size_t L = 0; L < saved.size(); ++L) {
        auto& variables = newton.levels.levels[L].variables;
        for (std::size_t k = 0; k < saved[L].size(); ++k) variables[k].value = saved[L][k];
    }
    newton.blockStatus = statuses;
    model.reservoir().computeAllProperties(nullptr);
    newton.assembleSystem(dt);
    return values;
}

struct JacobianCase {
    const char* name;
    int np;
    double injectionRate;
    // A producer on an oil rate (its rate taken at standard conditions)
    // instead of a BHP.
    bool oilRateProducer;
};

// Every row of the assembled residual (cells and wells) is checked at the
// first guess of a step and after two Newton updates: with the dense exact
// solve J s = R, the central difference (R(x + h s) - R(x - h s)) / 2h must
// give R back, relative to the row's scale.  A derivative the assembly
// leaves out or gets wrong shows as a mismatch of the order of R itself; the
// Newton loop then converges linearly instead of quadratically.
class AssembledJacobian : public ModelTest, public testing::WithParamInterface<JacobianCase> {};

TEST_P(AssembledJacobian, MatchesCentralDifferencesAlongTheNewtonDirection)
{
    const JacobianCase& c = GetParam();
    InputRegion* region = waterfloodRegion(c.np, 3, 2, 2, c.injectionRate, {30.0});
    if (c.oilRateProducer) {
        WellSpecRecord& producer = region->wellOptions.wellSpecs["PROD"];
        producer.controlMode = kOilRateControl;
        producer.oilRate = 2.0;
    }
    auto model = initialModel(region);
    const double dt = 2.0;
    // A moving state: the front has left the injector's cell.
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(model->solveStep({.time = k * dt, .dt = dt})) << k;

    NewtonSolver& newton = model->newtonSolver();
    newton.makeInitialGuess(dt);
    newton.checkConvergence(dt);
    const double h = 1e-5;
    int checkedRows = 0;
    for (int iteration = 0; iteration < 3; ++iteration) {
        ASSERT_TRUE(newton.solveLinearSystem(1, nullptr, nullptr)) << iteration;
        std::vector<double> r0;
        for (const ovrix::ADscalar& r : newton.residual) r0.push_back(r.value);
        const std::vector<double> scale = newton.residualScale;
        const std::vector<double> behind = residualAlong(*model, h, dt);
        const std::vector<double> ahead = residualAlong(*model, -h, dt);
        double largest = 0.0;
        for (std::size_t i = 0; i < r0.size(); ++i) {
            if (!(scale[i] > 0.0)) continue;
            const double derivative = (ahead[i] - behind[i]) / (2.0 * h);
            EXPECT_NEAR(derivative / scale[i], r0[i] / scale[i], 1e-6 + 1e-6 * std::fabs(r0[i] / scale[i]))
                << c.name << ", iteration " << iteration << ", row " << i;
            largest = std::max(largest, std::fabs(r0[i] / scale[i]));
            ++checkedRows;
        }
        // The check means something only while the residual is far from 0.
        if (iteration == 0) {
            EXPECT_GT(largest, 1e-3) << c.name;
        }
        ASSERT_TRUE(newton.nonlinearStep()) << iteration;
        newton.checkConvergence(dt);
    }
    EXPECT_GT(checkedRows, 3 * 12 * c.np);
}

INSTANTIATE_TEST_SUITE_P(Models, AssembledJacobian,
                         testing::Values(JacobianCase{"dead oil, BHP producer", 2, 20.0, false},
                                         JacobianCase{"black oil, oil-rate producer", 3, 5.0, true}),
                         [](const testing::TestParamInfo<JacobianCase>& info) {
                             return std::string(info.param.oilRateProducer ? "BlackOilOilRateProducer"
                                                                           : "DeadOilBhpProducer");
                         });

TEST_F(ModelTest, SettingUpTheLinearSystemResetsTheResidual)
{
    auto model = initialModel(deadOilFlood());
    NewtonSolver& newton = model->newtonSolver();
    newton.assembleSystem(1.0);
    newton.setupLinearSystem();
    ASSERT_EQ(newton.residual.size(), static_cast<std::size_t>(newton.numEquations));
    EXPECT_EQ(newton.numEquations, 6 * 2 + 2);
    for (const ovrix::ADscalar& r : newton.residual) {
        EXPECT_EQ(r.value, 0.0);
        EXPECT_TRUE(r.isConstant());
    }
    EXPECT_EQ(newton.residualScale.size(), newton.residual.size());
    EXPECT_EQ(newton.maxCfl(), model->aimController().maxCfl);
}

} // namespace
