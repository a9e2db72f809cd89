// The standard well: Peaceman inflow, the hydrostatic walk, mixture
// densities, the initial BHP guess, the Newton update of the BHP, switching
// from a rate control to its BHP limit, derivatives of the equations against
// finite differences, the pressure-stage record and the report lines.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Input/SimulatorData.h"
#include "Wells/WellStateRecord.h"
#include "WellTestSupport.h"

namespace {

using namespace well_test;
using ovrix::ADscalar;

class StdWellTest : public trux_test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        model = std::make_unique<TestModel>(3);
    }
    void TearDown() override
    {
        SimulatorData::instance().wellOptions.wellRateUseSTC = false;
        TempDirTest::TearDown();
    }

    // Residual of the model's cells and one well block, assembled by `w`.
    ovrix::ADvector_T assemble(StdWell& w, double dt)
    {
        const std::size_t rows = static_cast<std::size_t>(kUnknownsPerCell * model->nb() + 1);
        ovrix::ADvector_T residual(rows);
        scale.assign(rows, 0.0);
        w.computeProperties();
        w.computeEquations(residual, scale.data(), dt, nullptr);
        w.addPerforationCellTerms(residual);
        return residual;
    }

    std::unique_ptr<TestModel> model;
    std::vector<double> scale;
};

TEST_F(StdWellTest, SingleWellInflowIsPeacemans)
{
    // One 100 x 100 x 10 m cell of 100 mD with a vertical well of 0.2 m
    // diameter: Peaceman's radius r0 = 0.28 sqrt(dx^2 + dy^2) / 2 and
    // WI = 2 pi c k h / ln(r0 / rw).
    SimulatorData& d = SimulatorData::instance();
    const RegionArrays saved = d.arrays;
    const GridData savedGrid = d.grid;
    d.arrays.DX = {100.0};
    d.arrays.DY = {100.0};
    d.arrays.DZ = {10.0};
    d.arrays.PERMX = {100.0};
    d.arrays.PERMY = {100.0};
    d.arrays.PERMZ = {100.0};
    d.grid.cellIndex = {0};
    d.grid.DEPTH = {2000.0};
    WellSpecRecord spec;
    spec.name = "P1";
    spec.wellType = -1;
    spec.controlMode = kBhpControl;
    spec.targetBhp = 150.0;
    CompletionRecord perforation;
    perforation.cell = 0;
    perforation.ijk = {1, 1, 1};
    perforation.diameter = 0.2;
    perforation.kh = -1.0;
    perforation.direction = 2;
    spec.completions = {perforation};
    std::unique_ptr<Well> created(d.createWell(spec));
    d.arrays = saved;
    d.grid = savedGrid;
    auto* w = dynamic_cast<StdWell*>(created.get());
    ASSERT_NE(w, nullptr);

    const double r0 = 0.28 * std::sqrt(100.0 * 100.0 + 100.0 * 100.0) / 2.0;
    const double wi = 0.05357492834509528 * 100.0 * 10.0 / std::log(r0 / 0.1);
    EXPECT_NEAR(w->wellIndices[0].value, wi, 1e-13 * wi);

    model = std::make_unique<TestModel>(1);
    model->cells[0] = {200.0, 0.35, 2000.0};
    model->refreshCells();
    EXPECT_EQ(w->referenceDepth, 2000.0);
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    EXPECT_EQ(w->bhp().value, 150.0);

    const ADscalar* cell = model->row(0);
    const double dp = cell[L::PRES].value - 150.0;
    EXPECT_EQ(w->perforationRows[0][L::PRES].value, 150.0);
    const double index = w->wellIndices[0].value;
    double total = 0.0;
    for (int p = 0; p < kPhases; ++p) {
        // rate = WI lambda dp at reservoir conditions.
        const double rate = index * 1.0 * cell[L::MOBILITY + p].value * dp;
        EXPECT_DOUBLE_EQ(w->perforationPhaseFlow(0, p).value, rate) << p;
        EXPECT_DOUBLE_EQ(w->phaseRatesAtSC[static_cast<std::size_t>(p)].value, rate) << p;
        EXPECT_DOUBLE_EQ(w->perforationComponentFlows[static_cast<std::size_t>(p)].value,
                         rate * cell[L::DENSITY + p].value);
        total += rate * cell[L::DENSITY + p].value;
    }
    EXPECT_DOUBLE_EQ(w->totalFlow.value, total);

    // The cell loses dt times each component flow, in its balance rows.
    ovrix::ADvector_T residual = assemble(*w, 2.0);
    for (int c = 0; c < kComponents; ++c)
        EXPECT_DOUBLE_EQ(residual[static_cast<std::size_t>(c)].value,
                         -2.0 * w->perforationComponentFlows[static_cast<std::size_t>(c)].value);
    // The BHP control's equation and scale in the well's row.
    EXPECT_EQ(residual[2].value, 0.0);
    EXPECT_EQ(residual[2].derivative(2), 1.0);
    EXPECT_EQ(scale[2], 150.0);
}

// An injector's perforation: the injected stream moves with the cell's
// total mobility and is measured at the wellbore's pressure, so its molar
// flow is WI (lambda_w + lambda_o)(cell) (p_cell - p_well) times the molar
// density of the injected water at p_well, not at the cell's pressure.  (A
// simulator that measures the injected volume at the cell's pressure needs
// a larger drawdown for the same rate: for the SPE1 gas injector 241 bar
// instead of 167 bar.)
TEST_F(StdWellTest, InjectedStreamMovesWithTheCellMobilityAtTheWellborePressure)
{
    model = std::make_unique<TestModel>(1);
    model->cells[0] = {200.0, 0.3, 2000.0};
    model->refreshCells();
    auto w = makeWell("I1", kInjectorSign, {0}, {2000}, {10}, {control(kBhpControl, -1, 0.0, 300.0, {1, 0}), shut({1, 0})},
                      2000.0);
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    ASSERT_EQ(w->bhp().value, 300.0);

    // Molar densities of water at the two pressures, from the fluid's table.
    auto waterDensityAt = [&](double pressure) {
        std::vector<ADscalar> row(static_cast<std::size_t>(GlobalCounts::propertyCount));
        fillCellRow(row.data(), 0, Cell{pressure, 0.3, 2000.0}, *model->fluid);
        return row[L::DENSITY].value;
    };
    const double atWell = waterDensityAt(300.0);
    const double atCell = waterDensityAt(200.0);
    ASSERT_GT(atWell / atCell - 1.0, 1e-3);  // compressible enough to tell them apart

    const ADscalar* cell = model->row(0);
    const double mobility = cell[L::MOBILITY].value + cell[L::MOBILITY + 1].value;
    const double volume = 10.0 * mobility * (200.0 - 300.0);  // reservoir m3/day, injection negative
    EXPECT_NEAR(w->perforationPhaseFlow(0, 0).value, volume, 1e-12 * std::abs(volume));
    EXPECT_EQ(w->perforationPhaseFlow(0, 1).value, 0.0);
    EXPECT_NEAR(w->perforationComponentFlows[0].value, volume * atWell, 1e-12 * std::abs(volume * atWell));
    EXPECT_EQ(w->perforationComponentFlows[1].value, 0.0);
}

TEST_F(StdWellTest, ReferencePerforationIsTheNearestLowestOnTies)
{
    struct Case {
        std::vector<double> depths;
        double reference;
        int expected;
    };
    const Case cases[] = {
        {{2000, 2015, 2030}, 2010, 1}, {{2000, 2020}, 2010, 0}, {{2030, 2000, 2010}, 2001, 1}, {{2000}, 1500, 0}};
    for (const Case& c : cases) {
        std::vector<int> cells(c.depths.size(), 0);
        std::vector<double> wi(c.depths.size(), 1.0);
        auto w = makeWell("P", kProducerSign, cells, c.depths, wi, {control(kBhpControl, -1, 0, 100), shut()},
                          c.reference);
        EXPECT_EQ(w->findReferencePerforation(), c.expected);
    }
}

TEST_F(StdWellTest, HydrostaticWalkFromTheReferencePerforation)
{
    model->cells = {{200.0, 0.3, 2000.0}, {205.0, 0.4, 2015.0}, {210.0, 0.5, 2030.0}};
    model->refreshCells();
    auto w = makeWell("P1", kProducerSign, {0, 1, 2, 2}, {2000, 2015, 2030, 2040}, {10, 10, 10, 10},
                      {control(kBhpControl, -1, 0, 150), shut()}, 2012.0);
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    EXPECT_EQ(w->referencePerforation, 1);
    const double g = w->fluid->gravity;
    const double before = w->perforationDensities[1].value;
    w->computeProperties();
    auto pressure = [&](int i) { return w->perforationRows[static_cast<std::size_t>(i)][L::PRES].value; };
    auto density = [&](int i) { return w->perforationDensities[static_cast<std::size_t>(i)].value; };
    EXPECT_DOUBLE_EQ(pressure(1), 150.0 + before * (2015.0 - 2012.0) * g);
    EXPECT_DOUBLE_EQ(pressure(0), pressure(1) + density(1) * (2000.0 - 2015.0) * g);
    EXPECT_DOUBLE_EQ(pressure(2), pressure(1) + density(1) * (2030.0 - 2015.0) * g);
    EXPECT_DOUBLE_EQ(pressure(3), pressure(2) + density(2) * (2040.0 - 2030.0) * g);
    // The walk steps carry the density's derivatives (here with respect to
    // the water saturation of cell 1, through the weights).
    EXPECT_NE(w->perforationDensities[1].derivative(3), 0.0);
    EXPECT_NE(w->perforationRows[0][L::PRES].derivative(3), 0.0);

    // Flowing perforations weigh the phase mass densities by the phase flows.
    for (int i = 0; i < 4; ++i) {
        double num = 0.0, den = 0.0;
        for (int p = 0; p < kPhases; ++p) {
            const double q = w->perforationPhaseFlow(i, p).value;
            num += q * w->perforationRows[static_cast<std::size_t>(i)][L::MASS_DENSITY + p].value;
            den += q;
        }
        EXPECT_DOUBLE_EQ(density(i), num / den) << i;
    }

    // All perforations at the reference depth: one pressure, the BHP.
    auto flat = makeWell("P2", kProducerSign, {0, 1, 2}, {2000, 2000, 2000}, {10, 10, 10},
                         {control(kBhpControl, -1, 0, 150), shut()}, 2000.0);
    captureLog(0, [&] { initializeWell(*flat, *model, 1); });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(flat->perforationRows[static_cast<std::size_t>(i)][L::PRES].value, 150.0);
}

// The column from the reference depth (100 m above the perforations) to
// the reference perforation holds the wellbore stream: the mixture of what
// the perforations take in, at its mass density in the wellbore at the
// reference perforation's pressure, taken from the state a step starts from
// and kept through the step.  Before the well's first step the column hangs
// on the reference perforation's own (flow-weighted, cell-condition)
// density.
TEST_F(StdWellTest, TheColumnAboveThePerforationsHoldsTheWellboreStreamOfTheStepStart)
{
    model->cells = {{200.0, 0.6, 2000.0}, {210.0, 0.2, 2010.0}, {205.0, 0.5, 2020.0}};
    model->refreshCells();
    auto w = makeWell("P1", kProducerSign, {0, 1}, {2000, 2010}, {10, 10}, {control(kBhpControl, -1, 0, 150), shut()},
                      1900.0);
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    const double g = w->fluid->gravity;
    auto head = [&] { return w->perforationRows[0][L::PRES].value - w->bhp().value; };
    EXPECT_TRUE(w->lastStream.composition.empty());  // a guess is no stream yet

    // The first step: the reference perforation's density of the step start.
    w->startTimeStep();
    const double perforationDensity = w->perforationDensities[0].value;
    w->computeProperties();
    EXPECT_DOUBLE_EQ(head(), perforationDensity * 100.0 * g);

    // The stream of that state: the perforations' component flows as
    // fractions, and its mass density at the reference perforation's
    // pressure from the phase densities there (oil and water keep their own
    // phases): 1 / (z_w / rho_w + z_o / rho_o).
    ASSERT_EQ(w->lastStream.composition.size(), 2u);
    double inflow[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 2; ++c) inflow[c] += w->perforationComponentFlows[static_cast<std::size_t>(2 * i + c)].value;
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(w->lastStream.composition[static_cast<std::size_t>(c)], inflow[c] / (inflow[0] + inflow[1]), 1e-14);
    std::vector<ADscalar> phases(static_cast<std::size_t>(GlobalCounts::propertyCount));
    fillCellRow(phases.data(), 0, Cell{w->perforationRows[0][L::PRES].value, 0.5, 2000.0}, *model->fluid);
    const double expected = 1.0 / (w->lastStream.composition[0] / phases[L::MASS_DENSITY].value +
                                   w->lastStream.composition[1] / phases[L::MASS_DENSITY + 1].value);
    EXPECT_NEAR(w->lastStream.columnDensity, expected, 1e-12 * expected);
    EXPECT_GT(std::fabs(expected / perforationDensity - 1.0), 1e-3);  // the two rules differ here

    // The next step hangs the column on that stream, and keeps it while the
    // cells change within the step.
    WellStateRecord record;
    w->saveState(record);
    w->startTimeStep();
    w->computeProperties();
    EXPECT_DOUBLE_EQ(head(), expected * 100.0 * g);
    model->cells[0].waterSaturation = 0.2;
    model->cells[1].pressure = 230.0;
    model->refreshCells();
    w->computeProperties();
    EXPECT_DOUBLE_EQ(head(), expected * 100.0 * g);
    EXPECT_NE(w->lastStream.columnDensity, expected);

    // A snapshot taken back gives a replay the density its step used.
    w->stepStream = {1.0, {}};
    w->restoreState(record, 1);
    w->computeProperties();
    EXPECT_DOUBLE_EQ(head(), perforationDensity * 100.0 * g);
}

// The column takes a new density when a step starts.  A well on a rate
// control starts the step with the perforation pressures, and so the flows,
// it ended the last one with: its BHP moves by the change of the column's
// weight.  A well on its BHP control keeps the BHP, and its perforation
// pressures move instead.
TEST_F(StdWellTest, ARateControlledWellStartsItsStepWithTheFlowsItEndedTheLastOneWith)
{
    struct Case {
        const char* what;
        int type;
        int limitType;
    };
    const Case cases[] = {
        {"oil-rate control", kOilRateControl, kBhpControl},
        {"BHP control", kBhpControl, -1},
    };
    for (const Case& c : cases) {
        model = std::make_unique<TestModel>(3);
        model->cells = {{200.0, 0.6, 2000.0}, {210.0, 0.2, 2010.0}, {205.0, 0.5, 2020.0}};
        model->refreshCells();
        auto w = makeWell("P1", kProducerSign, {0, 1}, {2000, 2010}, {10, 10},
                          {control(c.type, c.limitType, 50.0, 150.0), shut()}, 1900.0);
        captureLog(0, [&] { initializeWell(*w, *model, 0); });
        const double g = w->fluid->gravity;
        auto perforationPressure = [&](int i) { return w->perforationRows[static_cast<std::size_t>(i)][L::PRES].value; };

        // The first step hangs the column on the reference perforation's
        // density; its end state is saved.
        w->startTimeStep();
        const double firstDensity = w->stepStream.columnDensity;
        w->computeProperties();
        const double bhp = w->bhp().value;
        const double pressures[2] = {perforationPressure(0), perforationPressure(1)};
        const double oil = w->phaseRatesAtSC[1].value;
        WellStateRecord record;
        w->saveState(record);

        // The next step's column holds the well stream, of another density.
        w->startTimeStep();
        const double density = w->stepStream.columnDensity;
        ASSERT_GT(std::fabs(density / firstDensity - 1.0), 1e-3) << c.what;
        w->computeProperties();
        const double shift = (density - firstDensity) * 100.0 * g;
        if (c.type == kBhpControl) {
            EXPECT_EQ(w->bhp().value, bhp) << c.what;
            for (int i = 0; i < 2; ++i)
                EXPECT_NEAR(perforationPressure(i), pressures[i] + shift, 1e-9) << c.what << ", perforation " << i;
        } else {
            EXPECT_NEAR(w->bhp().value, bhp - shift, 1e-9) << c.what;
            for (int i = 0; i < 2; ++i)
                EXPECT_NEAR(perforationPressure(i), pressures[i], 1e-9) << c.what << ", perforation " << i;
            EXPECT_NEAR(w->phaseRatesAtSC[1].value, oil, 1e-9 * std::fabs(oil)) << c.what;
        }

        // A retried step starts from the same state again.
        w->restoreState(record, 1);
        w->startTimeStep();
        w->computeProperties();
        EXPECT_NEAR(w->bhp().value, c.type == kBhpControl ? bhp : bhp - shift, 1e-9) << c.what << ", retried";
    }
}

// A producer's perforation whose flow turns round (its cell below the
// wellbore pressure there) puts into its cell the mixture the well takes in
// at its other perforations in the same evaluation: not the stream of the
// step start, nor the cell's own fluid.  So every component's net rate is
// its intake times (1 - moles turned back / moles taken in), and a
// producing well puts out nothing it did not take in.  A well that takes
// nothing in turns each cell's own fluid.
TEST_F(StdWellTest, AProducersTurnedFlowCarriesWhatTheWellTakesIn)
{
    const struct Case {
        const char* what;
        std::vector<Cell> cells;  // at the step start
        int turnsOilRich;         // the cell whose water saturation falls to 0.25 within the step
        double bhp;
        std::vector<bool> takesIn;
    } cases[] = {
        // Perforations 0 and 1 take in, 2 (oil-rich, 140 bar) takes back.
        {"two perforations take in", {{210.0, 0.7, 2000.0}, {205.0, 0.5, 2000.0}, {140.0, 0.2, 2000.0}}, 0, 150.0,
         {true, true, false}},
        // Perforation 1 alone takes in; 0 and 2 take back.
        {"one perforation takes in", {{145.0, 0.7, 2000.0}, {205.0, 0.6, 2000.0}, {140.0, 0.2, 2000.0}}, 1, 150.0,
         {false, true, false}},
        // Every cell below the wellbore: nothing is taken in.
        {"nothing taken in", {{210.0, 0.7, 2000.0}, {205.0, 0.5, 2000.0}, {140.0, 0.2, 2000.0}}, 0, 250.0,
         {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model = std::make_unique<TestModel>(3);
        model->cells = c.cells;
        model->refreshCells();
        auto w = makeWell("P1", kProducerSign, {0, 1, 2}, {2000, 2000, 2000}, {10, 10, 10},
                          {control(kBhpControl, -1, 0, c.bhp), shut()}, 2000.0);
        captureLog(0, [&] { initializeWell(*w, *model, 0); });
        // A converged step's state: evaluated, saved, and a new step started
        // from it.
        captureLog(0, [&] { w->computeProperties(); });
        WellStateRecord record;
        w->saveState(record);
        w->startTimeStep();
        // Within the step a cell turns oil-rich: the well takes in other
        // fluid than at the step start.
        model->cells[static_cast<std::size_t>(c.turnsOilRich)].waterSaturation = 0.25;
        model->refreshCells();
        captureLog(0, [&] { w->computeProperties(); });

        auto flow = [&](int i, int k) {
            return w->perforationComponentFlows[static_cast<std::size_t>(2 * i + k)].value;
        };
        double in[2] = {0.0, 0.0};
        double back[2] = {0.0, 0.0};
        for (int i = 0; i < 3; ++i) {
            const bool takesIn = c.takesIn[static_cast<std::size_t>(i)];
            ASSERT_EQ(w->perforationDrawdown(i) > 0.0, takesIn) << "perforation " << i;
            for (int k = 0; k < 2; ++k) (takesIn ? in : back)[k] += flow(i, k);
        }
        const double taken = in[0] + in[1];
        const double turnedBack = -(back[0] + back[1]);
        ASSERT_GT(turnedBack, 0.0);
        for (int i = 0; i < 3; ++i) {
            if (c.takesIn[static_cast<std::size_t>(i)]) continue;
            // The turned perforation's stream: the intake's, or without one
            // the cell's own fluid.
            const double turned = flow(i, 0) / (flow(i, 0) + flow(i, 1));
            const double expected = taken > 0.0 ? in[0] / taken : model->row(i)[L::ZC].value;
            EXPECT_NEAR(turned, expected, 1e-12) << "perforation " << i;
        }
        if (taken > 0.0) {
            ASSERT_LT(turnedBack, taken);
            // The step start's stream was water-richer: the turned flows do
            // not carry it.
            ASSERT_EQ(w->stepStream.composition.size(), 2u);
            EXPECT_GT(w->stepStream.composition[0] - in[0] / taken, 0.05);
            // Net rates: the intake less what went back, component by
            // component in the intake's proportions, none negative.
            for (int k = 0; k < 2; ++k) {
                const double net = in[k] + back[k];
                EXPECT_NEAR(net, in[k] * (1.0 - turnedBack / taken), 1e-12 * taken) << "component " << k;
                EXPECT_GE(net, 0.0) << "component " << k;
            }
        }
        // The sweep's total is that of the flows as they stand.
        EXPECT_NEAR(w->totalFlow.value, in[0] + in[1] + back[0] + back[1], 1e-12 * std::fabs(w->totalFlow.value) + 1e-15);
    }
}

// A perforation near zero drawdown changes its upstream side with the sign
// of the drawdown twice in a time step; then it keeps its side (its flow
// still follows the drawdown's sign) until the next step starts.
TEST_F(StdWellTest, APerforationKeepsItsUpstreamSideAfterTwoChangesInAStep)
{
    model = std::make_unique<TestModel>(1);
    auto w = makeWell("P1", kProducerSign, {0}, {2000}, {10}, {control(kBhpControl, -1, 0, 150), shut()}, 2000.0);
    model->cells[0] = {151.0, 0.3, 2000.0};
    model->refreshCells();
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    w->startTimeStep();
    const ADscalar* cell = model->row(0);
    // Cell pressure of each evaluation and the side expected: the drawdown
    // turns at every evaluation.
    const struct {
        double pressure;
        bool cellSide;
    } evaluations[] = {{151.0, true}, {149.0, false}, {151.0, true}, {149.0, true}, {151.0, true}};
    for (const auto& e : evaluations) {
        SCOPED_TRACE(e.pressure);
        model->cells[0].pressure = e.pressure;
        model->refreshCells();
        captureLog(0, [&] { w->computeProperties(); });
        const bool fromCell = w->perforationRows[0][L::MOBILITY].value == cell[L::MOBILITY].value &&
                              w->perforationRows[0][L::DENSITY].value == cell[L::DENSITY].value;
        EXPECT_EQ(fromCell, e.cellSide);
        const double q = w->perforationPhaseFlow(0, 0).value;
        EXPECT_EQ(q > 0.0, e.pressure > 150.0);
        if (e.cellSide) {
            EXPECT_NEAR(q, 10.0 * cell[L::MOBILITY].value * (e.pressure - 150.0), 1e-12 * std::fabs(q));
        }
    }
    // A new step frees the side again.
    w->startTimeStep();
    model->cells[0].pressure = 149.0;
    model->refreshCells();
    captureLog(0, [&] { w->computeProperties(); });
    EXPECT_NE(w->perforationRows[0][L::MOBILITY].value, cell[L::MOBILITY].value);
}

TEST_F(StdWellTest, PerforationWithoutWeightsTakesTheNeighboursDensity)
{
    model->cells = {{200.0, 0.3, 2000.0}, {205.0, 0.4, 2010.0}, {210.0, 0.5, 2020.0}};
    model->refreshCells();
    // Cell 2 has no mobile phase: its perforation neither flows nor has
    // mobility weights.
    model->row(2)[L::MOBILITY] = 0.0;
    model->row(2)[L::MOBILITY + 1] = 0.0;
    auto w = makeWell("P1", kProducerSign, {0, 1, 2}, {2000, 2010, 2020}, {10, 10, 10},
                      {control(kBhpControl, -1, 0, 150), shut()}, 2000.0);
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    EXPECT_EQ(w->perforationDensities[2].value, w->perforationDensities[1].value);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(w->perforationDensities[static_cast<std::size_t>(i)].value)) << i;
        EXPECT_TRUE(std::isfinite(w->perforationRows[static_cast<std::size_t>(i)][L::PRES].value)) << i;
    }

    // At the reference perforation: its last value, or on the first
    // evaluation the mean of the phase mass densities.
    model->row(0)[L::MOBILITY] = 0.0;
    model->row(0)[L::MOBILITY + 1] = 0.0;
    auto first = makeWell("P2", kProducerSign, {0}, {2000}, {10}, {control(kBhpControl, -1, 0, 150), shut()}, 2000.0);
    captureLog(0, [&] { initializeWell(*first, *model, 1); });
    const ADscalar* row = first->perforationRows[0];
    EXPECT_DOUBLE_EQ(first->perforationDensities[0].value,
                     (row[L::MASS_DENSITY].value + row[L::MASS_DENSITY + 1].value) / 2.0);
    const double kept = first->perforationDensities[0].value;
    first->computeProperties();
    EXPECT_EQ(first->perforationDensities[0].value, kept);
    EXPECT_TRUE(first->perforationDensities[0].isConstant());
}

TEST_F(StdWellTest, InitialGuessOfTheBhp)
{
    struct Case {
        const char* what;
        int sign;
        int type;
        double limit;
        double referenceDepth;
        // Expected BHP from p_c = 200 and rho h (computed below): 0 the
        // shifted start pressure, 1 the midpoint, 2 the control's BHP.
        int kind;
    };
    const Case cases[] = {
        {"producer, limit far below", kProducerSign, kOilRateControl, 100.0, 2000.0, 0},
        {"producer, limit above 0.9 p_c", kProducerSign, kOilRateControl, 190.0, 2000.0, 1},
        {"producer below its reference depth", kProducerSign, kOilRateControl, 100.0, 1990.0, 0},
        {"injector, limit far above", kInjectorSign, kWaterRateControl, 300.0, 2000.0, 0},
        {"injector, limit below 1.1 p_c", kInjectorSign, kWaterRateControl, 210.0, 2000.0, 1},
        {"producer under BHP control", kProducerSign, kBhpControl, 170.0, 2000.0, 2},
    };
    model->cells[0] = {200.0, 0.3, 2000.0};
    model->refreshCells();
    for (const Case& c : cases) {
        const double rate = c.sign == kProducerSign ? 50.0 : -50.0;
        auto w = makeWell("W", c.sign, {0}, {2000}, {10},
                          {control(c.type, c.type == kBhpControl ? -1 : kBhpControl, rate, c.limit, {1, 0}), shut({1, 0})},
                          c.referenceDepth);
        captureLog(0, [&] { initializeWell(*w, *model, 0); });
        const double pc = 200.0;
        const double rhoH = w->perforationDensities[0].value * (2000.0 - c.referenceDepth) * w->fluid->gravity;
        const double start = (c.sign == kProducerSign ? 0.9 : 1.1) * pc - rhoH;
        const double expected = c.kind == 0 ? start : c.kind == 1 ? (pc - rhoH + c.limit) / 2.0 : c.limit;
        EXPECT_NEAR(w->bhp().value, expected, 1e-12 * expected) << c.what;
    }

    // With the restart flag the well keeps what the restored state will give.
    auto w = makeWell("R", kProducerSign, {0}, {2000}, {10}, {control(kOilRateControl, 0, 50, 100), shut()}, 2000.0);
    model->row(model->nb())[L::PRES] = 0.0;
    captureLog(0, [&] { w->initialize(model->nb(), 0, &model->levels, &model->oldValues, model->formulation.get(),
                                      *model->fluid, true); });
    EXPECT_EQ(w->bhp().value, 0.0);
    EXPECT_EQ(w->perforationRows[0][L::PRES].value, 0.0);
    EXPECT_EQ(w->activeControl, &w->controls[0]);
}

TEST_F(StdWellTest, NewtonUpdateOfTheBhp)
{
    struct Case {
        const char* what;
        int sign, type;
        double bhp, limit, dx, expected;
        VariableUpdate result;
    };
    const Case cases[] = {
        {"BHP control: unchanged", kProducerSign, kBhpControl, 100, 100, 20, 100, VariableUpdate::Unchanged},
        {"producer: at most 10% below the limit", kProducerSign, kOilRateControl, 100, 90, 20, 81, VariableUpdate::Unchanged},
        {"producer: plain step", kProducerSign, kOilRateControl, 100, 90, 5, 95, VariableUpdate::Unchanged},
        {"producer already below its limit", kProducerSign, kOilRateControl, 85, 90, 20, 65, VariableUpdate::Unchanged},
        {"injector: at most 10% above the limit", kInjectorSign, kWaterRateControl, 100, 110, -30, 121, VariableUpdate::Unchanged},
        {"negative BHP refused", kProducerSign, kOilRateControl, 10, 90, 20, -10, VariableUpdate::Failed},
        {"zero BHP accepted", kProducerSign, kOilRateControl, 10, 90, 10, 0, VariableUpdate::Unchanged},
    };
    for (const Case& c : cases) {
        auto w = makeWell("P1", c.sign, {0}, {2000}, {10},
                          {control(c.type, c.type == kBhpControl ? -1 : kBhpControl, 50, c.limit, {1, 0}), shut({1, 0})},
                          2000.0);
        captureLog(0, [&] { initializeWell(*w, *model, 0); });
        w->bhpVariable().value = c.bhp;
        w->changeStats.setChangeLimits(0.1, 0.2, 0.1);
        w->changeStats.reset();
        std::vector<double> solution(static_cast<std::size_t>(2 * model->nb() + 1), 99.0);
        solution[static_cast<std::size_t>(w->firstUnknown)] = c.dx;
        VariableUpdate result = VariableUpdate::Unchanged;
        const std::string out = captureLog(2, [&] { result = w->updateVariables(solution.data()); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_DOUBLE_EQ(w->bhp().value, c.expected) << c.what;
        if (c.result == VariableUpdate::Failed) {
            EXPECT_EQ(out, "Well: P1, BHP = -10\n") << c.what;
            EXPECT_EQ(w->changeStats.sampleCount, 0) << c.what;
        } else if (c.type != kBhpControl) {
            EXPECT_EQ(w->changeStats.sampleCount, 1) << c.what;
            EXPECT_DOUBLE_EQ(w->changeStats.maxPressureChange, std::fabs(c.expected - c.bhp)) << c.what;
            EXPECT_EQ(w->changeStats.pressureBlock, w->firstBlock) << c.what;
        }
    }
}

// Solves the well equation alone (cells fixed) with Newton's method, as the
// manager's steps would: control check, properties, equation, update.
int solveWellAlone(StdWell& w, TestModel& m)
{
    const std::size_t rows = static_cast<std::size_t>(kUnknownsPerCell * m.nb() + 1);
    const auto own = static_cast<std::size_t>(w.firstUnknown);
    ovrix::ADvector_T residual(rows);
    std::vector<double> scale(rows, 0.0), solution(rows, 0.0);
    for (int iteration = 0; iteration < 30; ++iteration) {
        w.checkConstraints();
        w.computeProperties();
        w.computeEquations(residual, scale.data(), 1.0, nullptr);
        const ADscalar& r = residual[own];
        if (std::fabs(r.value) < 1e-9 * std::max(1.0, scale[own])) return iteration;
        solution[own] = r.value / r.derivative(own);
        if (w.updateVariables(solution.data()) == VariableUpdate::Failed) return -1;
    }
    return -2;
}

// A shut well, producer or injector, shut from the start or after it has
// flowed (its list replaced by SHUT, as a later input region does): no flow
// at any perforation, nothing in its cells' rows, and an equation, scaled by
// the reference cell's pressure, that holds the BHP at that pressure.  The
// reference perforation lies below the reference depth, so the wellbore
// densities there (which switch with the sign of the drawdown) would move a
// head term.  Newton's method reaches it in one update.
TEST_F(StdWellTest, AShutWellStandsAtItsCellPressureWithoutFlow)
{
    struct Case {
        const char* what;
        int sign;
        bool shutLater;
    };
    const Case cases[] = {
        {"producer shut from the start", kProducerSign, false},
        {"injector shut from the start", kInjectorSign, false},
        {"producer shut after flowing", kProducerSign, true},
        {"injector shut after flowing", kInjectorSign, true},
    };
    const std::vector<double> z = {0.9, 0.1};
    for (const Case& c : cases) {
        model->cells = {{200.0, 0.3, 2000.0}, {205.0, 0.4, 2015.0}, {210.0, 0.5, 2030.0}};
        model->refreshCells();
        const WellControl open = c.sign == kProducerSign ? control(kOilRateControl, kBhpControl, 50.0, 100.0, z)
                                                         : control(kWaterRateControl, kBhpControl, -80.0, 400.0, z);
        std::vector<WellControl> controls = {shut(z)};
        if (c.shutLater) controls.insert(controls.begin(), open);
        // The reference perforation is perforation 1, in cell 1 at 205 bar.
        auto w = makeWell("W", c.sign, {0, 1, 2}, {2000, 2015, 2030}, {8, 10, 12}, controls, 2010.0);
        captureLog(0, [&] { initializeWell(*w, *model, 0); });
        ASSERT_EQ(w->referencePerforation, 1) << c.what;
        const double referencePressure = 205.0;
        if (c.shutLater) {
            int flowing = -3;
            captureLog(0, [&] { flowing = solveWellAlone(*w, *model); });
            ASSERT_GE(flowing, 0) << c.what;
            ASSERT_NE(w->totalFlow.value, 0.0) << c.what;
            w->controls = {shut(z)};
            captureLog(0, [&] { w->setActiveControl(&w->controls.front(), true); });
        } else {
            // It starts where its equation holds it.
            EXPECT_EQ(w->bhp().value, referencePressure) << c.what;
        }
        EXPECT_FALSE(w->isOpen) << c.what;
        int updates = -3;
        captureLog(0, [&] { updates = solveWellAlone(*w, *model); });
        EXPECT_GE(updates, 0) << c.what;
        EXPECT_LE(updates, c.shutLater ? 1 : 0) << c.what;
        EXPECT_NEAR(w->bhp().value, referencePressure, 1e-9) << c.what;

        const ovrix::ADvector_T residual = assemble(*w, 1.5);
        const auto own = static_cast<std::size_t>(w->firstUnknown);
        for (std::size_t r = 0; r < own; ++r) {
            EXPECT_EQ(residual[r].value, 0.0) << c.what << ", cell row " << r;
            EXPECT_TRUE(residual[r].isConstant()) << c.what << ", cell row " << r;
        }
        for (const ADscalar& q : w->perforationPhaseFlows) EXPECT_EQ(q.value, 0.0) << c.what;
        for (const ADscalar& q : w->phaseRatesAtSC) EXPECT_EQ(q.value, 0.0) << c.what;
        // The equation is checked like any other: its scale is a pressure.
        EXPECT_EQ(scale[own], referencePressure) << c.what;
        EXPECT_NEAR(residual[own].value, 0.0, 1e-9) << c.what;
        EXPECT_EQ(residual[own].derivative(own), 1.0) << c.what;
        EXPECT_EQ(residual[own].derivative(2), -1.0) << c.what << " (cell 1's pressure)";
        EXPECT_EQ(residual[own].derivatives.size(), 2u) << c.what;
    }
}

TEST_F(StdWellTest, RateControlSwitchesToItsBhpLimitWhenTheTargetCannotBeMet)
{
    model = std::make_unique<TestModel>(1);
    model->cells[0] = {200.0, 0.3, 2000.0};
    model->refreshCells();
    // ORAT 200 with a BHP limit of 100; at reservoir conditions the oil rate
    // is WI lambda_o (p_c - BHP) = 2.45 (p_c - BHP).
    const double limit = 100.0;
    auto w = makeWell("P1", kProducerSign, {0}, {2000}, {10},
                      {control(kOilRateControl, kBhpControl, 200.0, limit),
                       control(kBhpControl, kOilRateControl, 200.0, limit), shut()},
                      2000.0);
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    const double productivity = 10.0 * model->row(0)[L::MOBILITY + 1].value;

    std::string out;
    for (double pc : {200.0, 185.0, 180.0, 160.0}) {
        model->cells[0].pressure = pc;
        model->refreshCells();
        int iterations = 0;
        out += captureLog(2, [&] { iterations = solveWellAlone(*w, *model); });
        ASSERT_GE(iterations, 0) << pc;
        const double needed = pc - 200.0 / productivity;
        if (needed > limit) {
            EXPECT_EQ(w->activeControl, &w->controls[0]) << pc;
            EXPECT_NEAR(w->bhp().value, needed, 1e-9 * needed) << pc;
            EXPECT_NEAR(w->phaseRatesAtSC[1].value, 200.0, 1e-8) << pc;
        } else {
            // The target needs a BHP below the limit: the well runs at the
            // limit and delivers what the limit allows.
            EXPECT_EQ(w->activeControl, &w->controls[1]) << pc;
            EXPECT_EQ(w->bhp().value, limit) << pc;
            EXPECT_NEAR(w->phaseRatesAtSC[1].value, productivity * (pc - limit), 1e-9) << pc;
            EXPECT_TRUE(w->isControlSatisfied()) << pc;
        }
        EXPECT_TRUE(w->isControlSatisfied()) << pc;
        WellStateRecord record;
        w->saveState(record);
    }
    EXPECT_EQ(out, "Well P1 switched to BHP at   100.0 (ORAT constraint at     200.0)\n");
}

// Finite differences of the residual of one well and the cells against its
// derivatives: unknowns P and Sw of every cell, then the BHP.
void checkDerivatives(StdWell& w, TestModel& m, const std::function<ovrix::ADvector_T()>& assembleResidual)
{
    const int nb = m.nb();
    const int n = kUnknownsPerCell * nb + 1;
    std::vector<double> u(static_cast<std::size_t>(n));
    for (int c = 0; c < nb; ++c) {
        u[static_cast<std::size_t>(2 * c)] = m.cells[static_cast<std::size_t>(c)].pressure;
        u[static_cast<std::size_t>(2 * c + 1)] = m.cells[static_cast<std::size_t>(c)].waterSaturation;
    }
    u.back() = w.bhp().value;
    // The reference perforation hangs from the BHP with its last density
    // (a value, no derivatives): every evaluation starts from the same one.
    const ovrix::ADvector_T densities = w.perforationDensities;
    auto evaluate = [&](const std::vector<double>& x) {
        for (int c = 0; c < nb; ++c) {
            m.cells[static_cast<std::size_t>(c)].pressure = x[static_cast<std::size_t>(2 * c)];
            m.cells[static_cast<std::size_t>(c)].waterSaturation = x[static_cast<std::size_t>(2 * c + 1)];
        }
        m.refreshCells();
        w.bhpVariable().value = x.back();
        for (std::size_t i = 0; i < densities.size(); ++i) w.perforationDensities[i] = densities[i];
        return assembleResidual();
    };
    const ovrix::ADvector_T base = evaluate(u);
    int checked = 0;
    for (int j = 0; j < n; ++j) {
        const double h = 1e-6 * std::max(1.0, std::fabs(u[static_cast<std::size_t>(j)]));
        std::vector<double> up = u, down = u;
        up[static_cast<std::size_t>(j)] += h;
        down[static_cast<std::size_t>(j)] -= h;
        const ovrix::ADvector_T rp = evaluate(up);
        const ovrix::ADvector_T rm = evaluate(down);
        for (std::size_t r = 0; r < base.size(); ++r) {
            const double fd = (rp[r].value - rm[r].value) / (2.0 * h);
            const double ad = base[r].derivative(static_cast<std::uint64_t>(j));
            const double tolerance = 1e-6 * std::max({1.0, std::fabs(fd), std::fabs(ad)});
            EXPECT_NEAR(ad, fd, tolerance) << "row " << r << " unknown " << j;
            if (ad != 0.0) ++checked;
        }
    }
    evaluate(u);
    EXPECT_GT(checked, n);
}

TEST_F(StdWellTest, ProducerDerivativesMatchFiniteDifferences)
{
    SimulatorData::instance().wellOptions.wellRateUseSTC = true;
    // The deepest cell is below the wellbore pressure there: cross-flow
    // into it through a flashed stream.
    model->cells = {{200.0, 0.3, 2000.0}, {190.0, 0.45, 2015.0}, {150.0, 0.2, 2030.0}};
    model->refreshCells();
    auto w = makeWell("P1", kProducerSign, {0, 1, 2}, {2000, 2015, 2030}, {8, 10, 12},
                      {control(kOilRateControl, kBhpControl, 60.0, 20.0), shut()}, 2010.0);
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    w->bhpVariable().value = 170.0;
    captureLog(0, [&] { w->computeProperties(); });
    ASSERT_LT(w->perforationDrawdown(2), 0.0);
    ASSERT_GT(w->perforationDrawdown(0), 0.0);
    // The cross-flow stream is the mixture perforations 0 and 1 take in,
    // flashed, moving with the cell's total mobility; its derivatives by
    // those perforations' cells and the BHP reach the deepest cell's rows.
    const ADscalar* cross = w->perforationRows[2];
    const ADscalar* cell = model->row(2);
    const auto& q = w->perforationComponentFlows;
    const double water = q[0].value + q[2].value;
    EXPECT_NEAR(cross[L::NU].value, water / (water + q[1].value + q[3].value), 1e-14);
    EXPECT_GT(std::fabs(cross[L::NU].value - cell[L::ZC].value), 0.05);
    EXPECT_DOUBLE_EQ(cross[L::MOBILITY].value + cross[L::MOBILITY + 1].value,
                     cell[L::MOBILITY].value + cell[L::MOBILITY + 1].value);
    EXPECT_NE(q[4].derivative(0), 0.0);
    captureLog(0, [&] { checkDerivatives(*w, *model, [&] { return assemble(*w, 1.5); }); });
}

TEST_F(StdWellTest, InjectorDerivativesMatchFiniteDifferences)
{
    for (bool standard : {false, true}) {
        SimulatorData::instance().wellOptions.wellRateUseSTC = standard;
        model->cells = {{200.0, 0.3, 2000.0}, {190.0, 0.45, 2015.0}, {180.0, 0.6, 2030.0}};
        model->refreshCells();
        auto w = makeWell("I1", kInjectorSign, {0, 1, 2}, {2000, 2015, 2030}, {8, 10, 12},
                          {control(kWaterRateControl, kBhpControl, -80.0, 400.0, {0.9, 0.1}), shut({0.9, 0.1})},
                          2000.0);
        captureLog(0, [&] { initializeWell(*w, *model, 0); });
        w->bhpVariable().value = 230.0;
        captureLog(0, [&] { w->computeProperties(); });
        ASSERT_LT(w->perforationDrawdown(0), 0.0);
        captureLog(0, [&] { checkDerivatives(*w, *model, [&] { return assemble(*w, 0.5); }); });
    }
}

TEST_F(StdWellTest, WellBlockRowFollowsAReallocatedRecord)
{
    auto w = makeWell("P1", kProducerSign, {0}, {2000}, {10}, {control(kBhpControl, -1, 0, 150), shut()}, 2000.0);
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    const ADscalar* before = model->row(model->nb());
    // The model rebuilds its records (an active-window change does): the
    // blocks move to new storage.
    model->levels.reserve(model->levels.capacity() + 8);
    ASSERT_NE(model->row(model->nb()), before);
    model->row(model->nb())[L::PRES].value = 140.0;
    EXPECT_EQ(w->bhp().value, 140.0);
    w->computeProperties();
    EXPECT_EQ(w->wellRow, model->row(model->nb()));
    EXPECT_EQ(w->perforationRows[0][L::PRES].value, 140.0);
}

TEST_F(StdWellTest, ReportLines)
{
    Logger::instance().referenceName() = "REP";
    Logger::instance().setLogName();
    OutputSettings::instance().wells = true;
    auto w = makeWell("P1", kProducerSign, {2, 0}, {2000, 2010}, {10, 10}, {control(kBhpControl, -1, 0, 150), shut()},
                      2000.0);
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    OutputSettings::instance().wells = false;
    const double component[4] = {1234.5678, 0.5, -3.25e-7, 42.0};
    const double phase[4] = {12.3456789, 1e-5, 0.0, -7.5};
    for (std::size_t k = 0; k < 4; ++k) {
        w->perforationComponentFlows[k] = component[k];
        w->perforationPhaseFlows[k] = phase[k];
    }
    w->writeReport(10.0);
    w->writeReport(12.5);
    Logger::instance().closeAll(false);
    const std::string table = " PERF_NB     RATE_C0     RATE_C1     RATE_P0     RATE_P1\n"
                              "       2        1235         0.5       12.35       1e-05\n"
                              "       0   -3.25e-07          42           0        -7.5\n";
    EXPECT_EQ(trux_test::readFile("REP.sim.StdWell_P1.txt"), "Time = 10\n" + table + "\nTime = 12.5\n" + table + "\n");

    // Without a report file nothing is written.
    w->reportFile = -1;
    w->writeReport(13.0);
}

}  // namespace
