// The adaptive-implicit controller: settings, initial state per scheme, CFL
// numbers against hand-computed fractional-flow values, the CFL limit and
// step limit, the choice of implicit cells (AIM, FAIM, layers of
// neighbours), statistics, and the refused combinations.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "AimTestSupport.h"
#include "Common/SimulationClock.h"
#include "Common/Statistics.h"
#include "Layout/FluidModelCode.h"
#include "Layout/PhaseIndices.h"
#include "LinearSolvers/UnknownRowMap.h"
#include "Simulation/AimController.h"
#include "Simulation/DenseFlux.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using namespace aim_test;
using simulation_test::SimulationTest;

// Each test builds a small model through the fixture and writes CFL numbers, fluxes or cell
// properties straight into the controller and the level-0 rows, then calls one controller step and
// compares with values worked out by hand. The chain under test runs from fluxes to a CFL number
// per cell, from there to a threshold and a step factor, and from the threshold to a level, the
// count of implicit unknowns, per cell. Settings go into savedControls before build, because the
// controller takes them up when it is built and initialised. The simulator data, the statistics
// and the clock are process-wide, so tests set the values they depend on.
constexpr int kDeadOil = static_cast<int>(FluidModelCode::DEAD_OIL);
constexpr int kCompositional = static_cast<int>(FluidModelCode::COMPOSITIONAL);
// Two-phase status (phases 0 and 1) and the single-phase ones.
constexpr int kTwoPhases = 2;
constexpr int kPhase0 = 0;

// Holds one model and one controller, which a test may replace as often as it likes by calling
// build again with other settings.
class AimControllerTest : public SimulationTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the phase indices are fixed for two phases: -1
        // for the absent one, then 1 and 0, the same call deadOilFluid makes.
        SimulationTest::SetUp();
        setPhaseIndices(-1, 1, 0);
    }
    ControlSettings& controls() { return SimulatorData::instance().controls; }

    // A model and its controller (initialised with the model's cells).
    void build(int nc, int np, int nb, int fluidModel, int cellStatus)
    {
        // The order matters: constructing AimModel resets the simulator data, so the settings are
        // copied in afterwards. That copy overwrites the fluid model code too, which is why it is
        // written again before the controller is created from the model's levels and backup.
        controls().fluidModel = fluidModel;
        model = std::make_unique<AimModel>(nc, np, nb, fluidModel, cellStatus);
        SimulatorData::instance().controls = savedControls;
        SimulatorData::instance().controls.fluidModel = fluidModel;
        aim = std::make_unique<AimController>(model->levels, model->backup, model->formulation.get());
        aim->initialize(nb);
    }

    // Settings to apply after AimModel resets the input data.
    ControlSettings savedControls;
    // Declared before the controller, so it is destroyed after it. The controller works on the
    // model's own records: a test that changes a cell's status here changes what the controller
    // sees.
    std::unique_ptr<AimModel> model;
    std::unique_ptr<AimController> aim;
};

// One row of input settings with the values the controller should derive from them. The inflow and
// outflow flags follow from the flow criterion, the two CFL flags from the scheme.
struct SettingsCase {
    int scheme;
    int impVars;
    double min, max, inc;
    int criterion;
    int expectedImpVars;
    double expectedLimit, expectedLimitMax;
    bool inflow, outflow, componentCfl, phaseCfl;
};

TEST_F(AimControllerTest, SettingsFromTheControlSettings)
{
    // Dead oil: E = 2, so IMPVARS is clamped to 1.
    const SettingsCase cases[] = {
        {kSchemeFim, 1, 1.0, 1.0, 0.0, kMaxflowCriterion, 1, 1.0, 1.0, true, true, true, false},
        {kSchemeAim, 0, 1.0, 3.0, 0.5, kInflowCriterion, 1, 0.5, 3.0, true, false, true, true},
        {kSchemeImpes, 7, 2.0, 1.0, 0.25, kOutflowCriterion, 1, 1.75, 2.0, false, true, true, true},
        {kSchemeFaim, -3, 1.0, 1.0, 0.0, kMaxflowCriterion, 1, 1.0, 1.0, true, true, true, true},
    };
    // The limit starts one increment below its minimum, because each report raises it first: 1.0 -
    // 0.5 = 0.5 in the second case. A maximum below the minimum is lifted to it, so minimum 2.0
    // with maximum 1.0 gives 2.0. IMPVARS of 0, 7 and -3 all end at 1.
    for (const SettingsCase& c : cases) {
        savedControls = ControlSettings();
        savedControls.implicit.implicitScheme = c.scheme;
        savedControls.implicit.IMPVARS = c.impVars;
        savedControls.implicit.CFL_LIMIT_MIN = c.min;
        savedControls.implicit.CFL_LIMIT_MAX = c.max;
        savedControls.implicit.CFL_LIMIT_INC = c.inc;
        savedControls.implicit.aimFlowCriterion = c.criterion;
        build(2, 2, 3, kDeadOil, kTwoPhases);
        EXPECT_EQ(aim->impVars, c.expectedImpVars) << c.scheme;
        EXPECT_DOUBLE_EQ(aim->cflLimit, c.expectedLimit) << c.scheme;
        EXPECT_DOUBLE_EQ(aim->cflLimitMax, c.expectedLimitMax) << c.scheme;
        EXPECT_EQ(aim->useInflow, c.inflow) << c.scheme;
        EXPECT_EQ(aim->useOutflow, c.outflow) << c.scheme;
        EXPECT_EQ(aim->computeComponentCfl, c.componentCfl) << c.scheme;
        EXPECT_EQ(aim->computePhaseCfl, c.phaseCfl) << c.scheme;
        // A row holds inflows and then outflows, each with one entry per component followed by one
        // per phase: 2 x (2 + 2) = 8.
        EXPECT_EQ(aim->cflRowWidth, 8);
    }
}

TEST_F(AimControllerTest, InitialLevelsAndSizesPerScheme)
{
    // Fully implicit cells have level E = 2, so four cells give 8 implicit variables. No cell can
    // change level here, so there is no rank index and no saved property storage.
    savedControls.implicit.implicitScheme = kSchemeFim;
    build(2, 2, 4, kDeadOil, kTwoPhases);
    EXPECT_EQ(aim->implicitLevel, (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(aim->implicitCells, 4);
    EXPECT_EQ(aim->implicitVariables, 8);
    EXPECT_EQ(aim->fimPortionIndex, -1);
    EXPECT_EQ(aim->cflFlux.size(), 4u * 8u);
    EXPECT_EQ(aim->cellCfl.size(), 4u);
    EXPECT_EQ(aim->savedProperties.size(), 0u);
    EXPECT_TRUE(aim->implicitComponents.empty());

    // At level 1 a cell has one implicit unknown and does not count as an implicit cell, yet it
    // still adds to the variables: 0 cells, 4 variables. A saved copy of every property of every
    // cell is now allocated.
    savedControls.implicit.implicitScheme = kSchemeImpes;
    build(2, 2, 4, kDeadOil, kTwoPhases);
    EXPECT_EQ(aim->implicitLevel, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(aim->implicitCells, 0);
    EXPECT_EQ(aim->implicitVariables, 4);
    EXPECT_EQ(aim->savedProperties.size(), 4u * static_cast<std::size_t>(GlobalCounts::propertyCount));

    // AIM starts with all cells implicit, until CFL numbers are there to choose by. A portion of
    // 0.5 over four cells gives rank index 1, which limitTimeStep uses later.
    savedControls.implicit.implicitScheme = kSchemeAim;
    savedControls.implicit.FIM_PORTION = 0.5;
    build(2, 2, 4, kDeadOil, kTwoPhases);
    EXPECT_EQ(aim->fimPortionIndex, 1);
    EXPECT_EQ(aim->implicitCells, 4);
    // Level-0 blocks beyond the cells (well blocks) have CFL rows too.
    aim->initialize(6);
    EXPECT_EQ(aim->cflFlux.size(), 6u * 8u);
    EXPECT_EQ(aim->implicitLevel.size(), 4u);

    // FAIM keeps one flag per cell and component: 3 cells x 4 components = 12.
    savedControls.implicit.implicitScheme = kSchemeFaim;
    build(4, 2, 3, kCompositional, kTwoPhases);
    EXPECT_EQ(aim->implicitComponents.size(), 12u);
}

// The phase part of a cell with two mobile phases is the total flux times the
// derivative of the fractional flow over the pore volume.
TEST_F(AimControllerTest, TwoPhaseCflIsTheFractionalFlowDerivative)
{
    // With these numbers the derivative is (2 x 1.5 + 0.5 x 3) / 2² = 1.125, so the inflow gives
    // 2.4 x 1.125 / 2 = 1.35 and the outflow 0.675. With both directions in use the larger one,
    // the inflow, is expected.
    savedControls.implicit.implicitScheme = kSchemeAim;
    build(2, 2, 2, kDeadOil, kTwoPhases);
    // The component part is switched off so that it cannot hide the phase part in the maximum of
    // the two.
    aim->computeComponentCfl = false;
    ADscalar* row = model->row(1);
    const std::int64_t s = model->unknownOf(1, L::SAT + 0);
    ASSERT_GE(s, 0);
    const double l1 = 0.5, l2 = 1.5, dl1 = 2.0, dl2 = -3.0, V = 2.0;
    // The plain value is assigned first and the derivative by the saturation unknown is attached
    // after it, since assigning a number leaves the row without derivatives.
    row[L::MOBILITY + 0] = l1;
    row[L::MOBILITY + 0].makeIndependent(static_cast<std::uint64_t>(s), dl1);
    row[L::MOBILITY + 1] = l2;
    row[L::MOBILITY + 1].makeIndependent(static_cast<std::uint64_t>(s), dl2);
    row[L::PV] = V;
    // Inflows split by the mobilities (total 2.4), outflows (total 1.2).
    double* F = &aim->cflFlux[8];
    F[2] = 0.6;
    F[3] = 1.8;
    F[6] = 0.3;
    F[7] = 0.9;
    const double lT = l1 + l2;
    const double dfds = (dl1 * l2 - l1 * dl2) / (lT * lT);
    const double cflIn = 2.4 * dfds / V;
    const double cflOut = 1.2 * dfds / V;

    EXPECT_NEAR(aim->computeCellCfl(row, 1), cflIn, 1e-14);
    aim->useInflow = false;
    EXPECT_NEAR(aim->computeCellCfl(row, 1), cflOut, 1e-14);
    aim->useInflow = true;
    aim->useOutflow = false;
    EXPECT_NEAR(aim->computeCellCfl(row, 1), cflIn, 1e-14);

    // One mobile phase: its flux over the pore volume.
    row[L::MOBILITY + 1] = 1e-13;
    // A mobility of 1e-13 counts as immobile, so only phase 0 remains and its own inflow is taken:
    // 0.6 / 2 = 0.3. Outflow is still switched off at this point.
    EXPECT_NEAR(aim->computeCellCfl(row, 1), 0.6 / V, 1e-15);
    // No mobile phase: nothing.
    row[L::MOBILITY + 0] = 0.0;
    EXPECT_EQ(aim->computeCellCfl(row, 1), 0.0);
}

// A cell whose row holds its mobilities as values alone reads their
// derivatives from its pack entry: the phase CFL number has the bits of the
// row that holds them, for two and three mobile phases, in a cell whose
// unknowns do not start at 0 (the pack's places count from the cell's
// first unknown) and with each phase's derivatives apart (a wrong phase's
// entry changes the number).
struct PackedMobilityCase {
    int np;
    int fluidModel;
    std::vector<double> lambda;
    // Derivative of phase p's mobility by the cell's saturation unknown k
    // at [p][k].
    std::vector<std::vector<double>> slopes;
};

TEST_F(AimControllerTest, PackedMobilitiesGiveThePhaseCflOfTheFullRow)
{
    const PackedMobilityCase cases[] = {
        {2, kDeadOil, {0.5, 1.5}, {{2.0}, {-3.0}}},
        {3, kCompositional, {0.4, 0.9, 0.25}, {{1.5, -0.2}, {-0.7, 2.5}, {0.3, -1.1}}},
    };
    for (const PackedMobilityCase& c : cases) {
        const std::string where = std::to_string(c.np) + " phases";
        savedControls.implicit.implicitScheme = kSchemeAim;
        // The status with every phase present.
        build(c.np, c.np, 2, c.fluidModel, 0);
        // The first build serves only to read the status lists. The search finds the status that
        // holds all phases, and the model is then built again with its cells in that status.
        int every = -1;
        for (std::size_t s = 0; s < model->formulation->statusPhases.size(); ++s)
            if (static_cast<int>(model->formulation->statusPhases[s].size()) == c.np) every = static_cast<int>(s);
        ASSERT_GE(every, 0) << where;
        build(c.np, c.np, 2, c.fluidModel, every);
        aim->computeComponentCfl = false;
        const int block = 1;
        ADscalar* row = model->row(block);
        row[L::PV] = 2.0;
        // Global index of the block's first unknown. Block 1 is used so that this is above 0; with
        // block 0, mixing up global and cell-local indices would go unnoticed.
        const std::int64_t first = static_cast<std::int64_t>(model->levels.levels[0].offset[block]);
        ASSERT_GT(first, 0) << where;
        std::vector<std::int64_t> saturations;
        // The last present phase has no saturation unknown of its own, so there is one fewer than
        // there are phases.
        for (int p = 0; p + 1 < c.np; ++p) saturations.push_back(model->unknownOf(block, L::SAT + p));
        for (std::int64_t s : saturations) ASSERT_GE(s, first) << where;
        // Each mobility is summed from one term per saturation unknown, so that it carries several
        // derivatives at once. The value is set again after the sum, which leaves exactly lambda
        // whatever the terms added to it.
        for (int p = 0; p < c.np; ++p) {
            ADscalar mobility(c.lambda[p]);
            for (std::size_t k = 0; k < saturations.size(); ++k) {
                ADscalar term;
                term.makeIndependent(static_cast<std::uint64_t>(saturations[k]), c.slopes[p][k]);
                mobility += term;
            }
            mobility.value = c.lambda[p];
            row[L::MOBILITY + p] = mobility;
        }
        // Inflows and outflows of each phase, all different.
        const int width = aim->cflRowWidth;
        // The number of components equals the number of phases here, so the phase inflows start at
        // np and the phase outflows at 3 x np within the row. For three phases the inflows are
        // 0.6, 1.1 and 1.6, the outflows 0.3, 0.5 and 0.7.
        for (int p = 0; p < c.np; ++p) {
            aim->cflFlux[static_cast<std::size_t>(width * block + c.np + p)] = 0.6 + 0.5 * p;
            aim->cflFlux[static_cast<std::size_t>(width * block + 2 * c.np + c.np + p)] = 0.3 + 0.2 * p;
        }
        // The reference must be taken while the row still holds its derivatives. Being above 0, it
        // makes the later equality one of identical bits and gives the final inequality something
        // to tell apart.
        const double expected = aim->computeCellCfl(row, block);
        ASSERT_GT(expected, 0.0) << where;

        // The pack holds the mobilities' derivatives by the cell's places;
        // the row their values alone.
        const int count = static_cast<int>(blockUnknownCount(model->levels.levels[0], block));
        DenseCellPack pack;
        pack.size(2, count, c.np, c.np);
        // An entry is the value followed by one derivative per unknown of the cell, so place 1 + u
        // takes the derivative by global unknown first + u. The derivatives have to be read before
        // the row's mobility is replaced by its bare value.
        for (int p = 0; p < c.np; ++p) {
            double* e = pack.entry(block, pack.lambda(p));
            e[0] = c.lambda[p];
            for (int u = 0; u < count; ++u) e[1 + u] = row[L::MOBILITY + p].derivative(first + u);
            row[L::MOBILITY + p] = c.lambda[p];
        }
        // One flag per block: block 1 is marked as holding values alone, which sends the
        // controller to the pack for its slopes.
        const std::vector<std::uint8_t> valuesOnly = {0, 1};
        PackedMobilities packed{&pack, valuesOnly.data(), 2};
        const double got = aim->computeCellCfl(row, block, packed);
        EXPECT_EQ(got, expected) << where;
        // Without the pack such a row has no saturation slope to give.
        EXPECT_NE(aim->computeCellCfl(row, block), expected) << where;
    }
}

TEST_F(AimControllerTest, ComponentCflIsTheFluxOverTheMoles)
{
    savedControls.implicit.implicitScheme = kSchemeAim;
    build(2, 2, 1, kDeadOil, kTwoPhases);
    // Without the phase part the result is the larger of a component's inflow and outflow over its
    // moles: max(2, 3) / 4 = 0.75.
    aim->computePhaseCfl = false;
    ADscalar* row = model->row(0);
    row[L::COMP_MOLES + 0] = 4.0;
    row[L::COMP_MOLES + 1] = 1e-4;  // at most 1e-4 moles: CFL 0
    double* F = &aim->cflFlux[0];
    F[0] = 2.0;
    F[1] = 5.0;
    F[4] = 3.0;  // outflow of component 0
    F[5] = 1.0;
    EXPECT_DOUBLE_EQ(aim->computeCellCfl(row, 0), 0.75);
    // The CFL number replaces the component's inflow in the flux row. The FAIM choice of
    // components later reads these same places, so after this call they no longer hold fluxes.
    EXPECT_DOUBLE_EQ(F[0], 0.75);
    EXPECT_EQ(F[1], 0.0);

    // A flux that is not a number is dropped by the maximum.
    F[0] = std::numeric_limits<double>::quiet_NaN();
    F[4] = 2.0;
    EXPECT_DOUBLE_EQ(aim->computeCellCfl(row, 0), 0.5);
}

TEST_F(AimControllerTest, CflComputationReportsTheMaximumAndGrowsTheLimit)
{
    savedControls.implicit.implicitScheme = kSchemeAim;
    savedControls.implicit.CFL_LIMIT_MIN = 1.0;
    savedControls.implicit.CFL_LIMIT_INC = 0.5;
    savedControls.implicit.CFL_LIMIT_MAX = 2.0;
    build(2, 2, 4, kDeadOil, kTwoPhases);
    aim->computePhaseCfl = false;
    // With one mole per cell the fluxes are the CFL numbers themselves, from 0.1 to 0.4.
    for (int b = 0; b < 4; ++b) {
        model->row(b)[L::COMP_MOLES + 0] = 1.0;
        aim->cflFlux[static_cast<std::size_t>(b) * 8] = 0.1 * (b + 1);
    }
    // Cell 3 is listed twice, which must do no harm. The maximum of 0.4 comes from that very cell,
    // so it is taken before the well cells' numbers are replaced by the marker value.
    aim->wellCells = {3, 0, 3};
    Logger::instance().setScreenLevel(2);
    CaptureStdout();
    aim->computeAndReportCFL();
    const std::string out = GetCapturedStdout();
    EXPECT_DOUBLE_EQ(aim->maxCfl, 0.4);
    EXPECT_EQ(aim->cellCfl, (std::vector<double>{kWellCellCfl, 0.2, 0.30000000000000004, kWellCellCfl}));
    // The limit began at 1.0 - 0.5 and has grown by one increment before the line is printed, so
    // the first report shows the minimum itself.
    EXPECT_NE(out.find("-- Limit(CFL) = 1, Imp(Cells) = 4, Imp(Vars) = 8"), std::string::npos) << out;

    // Each further report adds 0.5 until the maximum of 2.0 holds it.
    const double expected[] = {1.5, 2.0, 2.0};
    for (double limit : expected) {
        CaptureStdout();
        aim->computeAndReportCFL();
        GetCapturedStdout();
        EXPECT_DOUBLE_EQ(aim->cflLimit, limit);
    }
}

TEST_F(AimControllerTest, StepLimitByTheLargestOrTheRankedCfl)
{
    savedControls.implicit.implicitScheme = kSchemeImpes;
    build(2, 2, 4, kDeadOil, kTwoPhases);
    // Under IMPES the largest CFL number decides: the factor drops from 2 to 1 / 4. The threshold
    // kept for the next choice of levels is the step times the limit, 10 x 1.
    aim->maxCfl = 4.0;
    double factor = 2.0;
    aim->limitTimeStep(10.0, factor);
    EXPECT_DOUBLE_EQ(factor, 0.25);
    EXPECT_DOUBLE_EQ(aim->cflThreshold, 10.0);
    aim->maxCfl = 0.0;  // infinite ratio: unchanged
    factor = 2.0;
    aim->limitTimeStep(10.0, factor);
    EXPECT_DOUBLE_EQ(factor, 2.0);

    savedControls.implicit.implicitScheme = kSchemeAim;
    savedControls.implicit.FIM_PORTION = 0.5;  // rank 1 of 4
    build(2, 2, 4, kDeadOil, kTwoPhases);
    // Sorted upwards the numbers are 0.5, 2, 4, 8, and rank 1 picks 2.0. The sorting must not
    // touch cellCfl itself, because a number's position there says which cell it belongs to.
    aim->cellCfl = {8.0, 0.5, 4.0, 2.0};
    factor = 2.0;
    aim->limitTimeStep(1.0, factor);
    EXPECT_DOUBLE_EQ(factor, 0.5);  // limit 1 / 2.0
    EXPECT_EQ(aim->cellCfl, (std::vector<double>{8.0, 0.5, 4.0, 2.0}));

    savedControls.implicit.FIM_PORTION = 1.0;  // no limit
    build(2, 2, 4, kDeadOil, kTwoPhases);
    aim->cellCfl = {8.0, 0.5, 4.0, 2.0};
    factor = 2.0;
    aim->limitTimeStep(1.0, factor);
    EXPECT_DOUBLE_EQ(factor, 2.0);
}

TEST_F(AimControllerTest, AimChoosesCellsAboveTheScaledLimitAndCountsSteps)
{
    savedControls.implicit.implicitScheme = kSchemeAim;
    build(2, 2, 4, kDeadOil, kTwoPhases);
    Statistics& statistics = Statistics::instance();
    statistics.steps = 0;
    // Before the first step has been taken there are no CFL numbers to go by, so the choice is
    // declined and nothing is counted.
    EXPECT_FALSE(aim->setImplicitVariablesForNewTimeStep(1.0));
    EXPECT_EQ(aim->countedSteps, 0);

    statistics.steps = 3;
    aim->cellCfl = {0.5, 3.0, 1.0, 2.5};
    aim->cflLimit = 1.0;
    double factor = 2.0;
    // The CFL numbers belong to a step of 4 and grow in proportion to the step, so for a new step
    // of 2 they are compared with 4 / 2 = 2. Cells 1 and 3, at 3.0 and 2.5, lie above it: two
    // cells at level 2 and two at level 1 make 6 variables.
    aim->limitTimeStep(4.0, factor);                          // threshold 4
    EXPECT_TRUE(aim->setImplicitVariablesForNewTimeStep(2.0));  // scaled: 2
    EXPECT_EQ(aim->implicitLevel, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(aim->implicitCells, 2);
    EXPECT_EQ(aim->implicitVariables, 6);
    EXPECT_EQ(aim->countedSteps, 1);
    EXPECT_EQ(aim->maxImplicitCells, 2);
    EXPECT_EQ(aim->totalImplicitVariables, 6);

    // Goes back to every cell fully implicit, undoing the choice just made.
    EXPECT_TRUE(aim->resetImplicitVariables());
    EXPECT_EQ(aim->implicitLevel, (std::vector<int>{2, 2, 2, 2}));

    // FIM keeps its levels but still counts the step.
    savedControls.implicit.implicitScheme = kSchemeFim;
    build(2, 2, 4, kDeadOil, kTwoPhases);
    aim->cellCfl = {0.5, 3.0, 1.0, 2.5};
    EXPECT_FALSE(aim->setImplicitVariablesForNewTimeStep(2.0));
    EXPECT_FALSE(aim->resetImplicitVariables());
    EXPECT_EQ(aim->countedSteps, 1);
    EXPECT_EQ(aim->totalImplicitCells, 4);
}

TEST_F(AimControllerTest, LevelsCompareWithTheProposalsThresholdPerUnitOfTheStepGiven)
{
    savedControls.implicit.implicitScheme = kSchemeAim;
    build(2, 2, 4, kDeadOil, kTwoPhases);
    Statistics::instance().steps = 3;
    aim->cflLimit = 1.0;
    // The process-wide clock holds another step: it is not read.
    SimulationClock::dt = 100.0;
    struct Case {
        double newStep;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {1.0, {1, 1, 1, 1}},  // threshold 4
        {2.0, {1, 2, 1, 2}},  // threshold 2
        {4.0, {1, 2, 2, 2}},  // threshold 1
        {8.0, {1, 2, 2, 2}},  // threshold 0.5: not above it
    };
    for (const Case& c : cases) {
        // For cell 2, at 1.5, the new step decides: it is explicit at a step of 2 and implicit at
        // 4. Cell 0, at 0.5, stays explicit even when the threshold equals it.
        aim->cellCfl = {0.5, 3.0, 1.5, 2.5};
        double factor = 2.0;
        aim->limitTimeStep(4.0, factor);  // 4 x cflLimit
        // Choosing the levels twice for the same step gives the same levels.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_TRUE(aim->setImplicitVariablesForNewTimeStep(c.newStep));
            EXPECT_EQ(aim->implicitLevel, c.levels) << "step " << c.newStep << ", attempt " << attempt;
        }
        EXPECT_DOUBLE_EQ(aim->cflThreshold, 4.0);
    }
}

TEST_F(AimControllerTest, LayersOfNeighboursSkipStencilsOfFewerThanTwoCells)
{
    savedControls.implicit.implicitScheme = kSchemeAim;
    savedControls.implicit.EXTENDED_IMP = 1;
    build(2, 2, 6, kDeadOil, kTwoPhases);
    // Cells in a row, a connection list that also holds a one-cell and an
    // empty stencil.
    std::vector<Connection>& connections = SimulatorData::instance().grid.connections;
    connections.clear();
    // Appends one stencil of the given cells; it is sized first, then filled.
    auto add = [&](std::vector<int> cells) {
        Connection c;
        c.resize(static_cast<int>(cells.size()));
        for (std::size_t i = 0; i < cells.size(); ++i) c.cells[i] = cells[i];
        connections.push_back(std::move(c));
    };
    add({0, 1});
    add({2});
    add({});
    add({1, 2});
    add({2, 3});
    add({3, 4});
    add({4, 5});
    Statistics::instance().steps = 1;
    // The threshold is set directly, standing for an earlier limitTimeStep. Only cell 2, at 5.0,
    // lies above it.
    aim->cflThreshold = 1.0;
    aim->cellCfl = {0.0, 0.0, 5.0, 0.0, 0.0, 0.0};
    EXPECT_TRUE(aim->setImplicitVariablesForNewTimeStep(1.0));
    // Cell 2 spreads one layer: 1 and 3 (each counted once).
    EXPECT_EQ(aim->implicitLevel, (std::vector<int>{1, 2, 2, 2, 1, 1}));
    EXPECT_EQ(aim->implicitCells, 3);
    EXPECT_EQ(aim->implicitVariables, 9);

    // The levels are chosen afresh from the CFL numbers. Two layers from cell 2 reach cells 0 to
    // 4; growing from the earlier result, cells 1 to 3, would have reached cell 5 as well.
    aim->extendedImp = 2;
    EXPECT_TRUE(aim->setImplicitVariablesForNewTimeStep(1.0));
    EXPECT_EQ(aim->implicitLevel, (std::vector<int>{2, 2, 2, 2, 2, 1}));
    EXPECT_EQ(aim->implicitCells, 5);
}

TEST_F(AimControllerTest, FaimChoosesComponentsPerCell)
{
    // Four components, two phases: E = 4; IMPVARS 3.
    savedControls.implicit.implicitScheme = kSchemeFaim;
    savedControls.implicit.IMPVARS = 3;
    build(4, 2, 5, kCompositional, kTwoPhases);
    ASSERT_EQ(aim->impVars, 3);
    model->levels.levels[0].status[1] = kPhase0;  // single phase
    Statistics::instance().steps = 1;
    aim->cflThreshold = 1.0;
    const int w = aim->cflRowWidth;
    // A cell's own number is tested first, and only a two-phase cell above the threshold is looked
    // at by component. The well cell and the single-phase cell 1 become fully implicit, and cell
    // 2, at 0.5, falls to level 1.
    aim->cellCfl = {kWellCellCfl, 2.0, 0.5, 2.0, 2.0};
    // Cell 3: component 1 above the threshold, 2 and 3 below; cell 4:
    // components 1 and 2 above.
    aim->cflFlux[static_cast<std::size_t>(3 * w + 1)] = 1.5;
    aim->cflFlux[static_cast<std::size_t>(4 * w + 1)] = 1.5;
    aim->cflFlux[static_cast<std::size_t>(4 * w + 2)] = 1.5;
    EXPECT_TRUE(aim->setImplicitVariablesForNewTimeStep(1.0));
    // Cell 3 has level 2 plus its one component above the threshold. Cell 4 has two such
    // components, which would make 4, more than the IMPVARS of 3, and it ends fully implicit. The
    // levels add up to 4 + 4 + 1 + 3 + 4 = 16.
    EXPECT_EQ(aim->implicitLevel, (std::vector<int>{4, 4, 1, 3, 4}));
    EXPECT_EQ(aim->implicitCells, 3);
    EXPECT_EQ(aim->implicitVariables, 16);
    // Flags lie by cell, then component. Cell 4 keeps the flag of component 1 alone although
    // component 2 is above the threshold too, and cells that are fully implicit from the start
    // have none.
    std::vector<std::uint8_t> flags(20, 0);
    flags[3 * 4 + 1] = 1;
    flags[4 * 4 + 1] = 1;
    EXPECT_EQ(aim->implicitComponents, flags);
}

TEST_F(AimControllerTest, StatisticsLines)
{
    savedControls.implicit.implicitScheme = kSchemeAim;
    build(2, 2, 4, kDeadOil, kTwoPhases);
    // Averages are per counted step, and the percentages refer to all cells (4) or all unknowns
    // (8): 7 / 3 = 2.3 is 58% of 4, and 17 / 3 = 5.7 is 71% of 8.
    aim->countedSteps = 3;
    aim->totalImplicitCells = 7;
    aim->maxImplicitCells = 4;
    aim->totalImplicitVariables = 17;
    aim->maxImplicitVariables = 8;
    Logger::instance().setScreenLevel(1);
    CaptureStdout();
    aim->printStatistics();
    EXPECT_EQ(GetCapturedStdout(), " Average implicit cells     =      2.3 [ 58%]\n"
                                   " Maximum implicit cells     =        4 [100%]\n"
                                   " Average implicit variables =      5.7 [ 71%]\n"
                                   " Maximum implicit variables =        8 [100%]\n");
}

// A suite of its own, since GoogleTest runs suites whose names end in DeathTest before the others.
class AimControllerDeathTest : public AimControllerTest {};

TEST_F(AimControllerDeathTest, MoreImplicitVariablesThanPhasesAreRefusedUnderAim)
{
    savedControls.implicit.implicitScheme = kSchemeAim;
    savedControls.implicit.IMPVARS = 3;
    // The threadsafe style starts the test program anew for the child process instead of only
    // forking, which matters in a process that may already have OpenMP threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT matches its pattern against stderr only, so the child first sends stdout there.
    // The build runs in the child alone; the parent's model stays empty.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            build(4, 2, 3, kCompositional, kTwoPhases);
        },
        testing::ExitedWithCode(1), "IMPLICIT: 3 implicit variables \\(IMPVARS\\) exceed the 2 phases");
}

TEST_F(AimControllerDeathTest, ThePlainControllerCannotTreatAPartiallyImplicitCell)
{
    savedControls.implicit.implicitScheme = kSchemeImpes;
    build(2, 2, 3, kDeadOil, kTwoPhases);
    // The fluid is created after build, because building the model resets the input data that the
    // fluid tables are loaded into.
    std::unique_ptr<Fluid> fluid = deadOilFluid();
    // One entry for each thread OpenMP may use, all pointing to the same fluid, which the local
    // pointer owns and keeps alive through the call.
    aim->setThreadFluids(std::vector<Fluid*>(static_cast<std::size_t>(omp_get_max_threads()), fluid.get()));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Under IMPES every cell has level 1 of 2 and so is partially implicit, which the plain
    // controller answers by ending the program with code 255.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            aim->performNonlinearTreatments();
        },
        testing::ExitedWithCode(255), "AIM is not supported for current nonlinear formulation");
}

} // namespace
