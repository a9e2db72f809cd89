// The well base: initialisation, BHP unknown index, perforation flows and
// their linearisation, control selection and switching, control equations,
// state snapshots and the report file.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Wells/WellReportFile.h"
#include "Wells/WellStateRecord.h"
#include "WellTestSupport.h"

namespace {

using namespace well_test;
using ovrix::ADscalar;

// Producer P1 under ORAT 200 with a BHP limit of 50, the BHP fallback at 50
// with the ORAT limit, and SHUT.
std::vector<WellControl> producerControls()
{
    // The positions matter, since tests address the controls by index: 0 is the oil rate, 1 the
    // BHP fallback, 2 SHUT. The two values are the rate and the BHP; the control's type says which
    // is the target and which the limit.
    return {control(kOilRateControl, kBhpControl, 200.0, 50.0), control(kBhpControl, kOilRateControl, 200.0, 50.0),
            shut()};
}

// Tests of a single well on a model of four cells, without a manager. Most of them set the well's
// fields directly and then call one step, so each result can be worked out by hand.
class WellBase : public trux_test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        model = std::make_unique<TestModel>(4);
    }
    void TearDown() override
    {
        // The output settings are shared by the whole process; left on, later tests would open
        // report files too.
        OutputSettings::instance().wells = false;
        TempDirTest::TearDown();
    }

    // P1 perforating cells 0..n-1 at 2000, 2010, ...; initialised as the
    // first well block with the given BHP.
    std::unique_ptr<StdWell> producer(int perforations = 3, double bhp = 150.0,
                                      std::vector<WellControl> controls = producerControls())
    {
        // All perforations have a well index of 10, which enters the flow numbers in the tests
        // below.
        std::vector<int> cells;
        std::vector<double> depths, wi;
        for (int i = 0; i < perforations; ++i) {
            cells.push_back(i);
            depths.push_back(2000.0 + 10.0 * i);
            wi.push_back(10.0);
        }
        auto w = makeWell("P1", kProducerSign, cells, depths, wi, controls, 2000.0);
        // Initialisation also activates a control and may change the BHP, so it has to come before
        // the BHP is set.
        captureLog(0, [&] { initializeWell(*w, *model, 0); });
        // Past the initial guess: the BHP the test asks for.
        w->bhpVariable().value = bhp;
        return w;
    }

    std::unique_ptr<TestModel> model;
};

TEST(WellNames, ControlAndWellKinds)
{
    EXPECT_STREQ(controlTypeName(kBhpControl), "BHP");
    EXPECT_STREQ(controlTypeName(kGasRateControl), "GRAT");
    EXPECT_STREQ(controlTypeName(kOilRateControl), "ORAT");
    EXPECT_STREQ(controlTypeName(kWaterRateControl), "WRAT");
    EXPECT_STREQ(controlTypeName(kShutControl), "SHUT");
    EXPECT_STREQ(facilityModelName(kStandardWellModel), "StdWell");
    EXPECT_STREQ(facilityModelName(kMultisegmentWellModel), "GenWell");
}

// Follows one well from the bare object to its initialised shape: index ranges, state slots, array
// sizes and first control.
TEST_F(WellBase, InitializationShapesTheWell)
{
    std::vector<int> cells = {0, 1, 2};
    auto w = makeWell("P1", kProducerSign, cells, {2000, 2010, 2020}, {10, 10, 10}, producerControls(), 2000.0);
    EXPECT_EQ(w->activeControl, nullptr);
    // Before initialisation only the column's and the stream's slots are counted; the three
    // perforations make it 5.
    EXPECT_EQ(w->flashPointCount, 2);
    const std::string out = captureLog(2, [&] { initializeWell(*w, *model, 0, 150.0); });
    EXPECT_NE(out.find("Well P1 switched to ORAT control at 200.0 (BHP constraint at    50.0)\n"), std::string::npos)
        << out;

    EXPECT_EQ(w->firstBlock, model->nb());
    // One state slot per perforation, the column's, the stream's.
    EXPECT_EQ(w->flashPointCount, 5);
    // The perforations use slots 0 to 2, so the column and the stream follow at 3 and 4.
    EXPECT_EQ(w->columnFlashIndex, 3);
    EXPECT_EQ(w->streamFlashIndex, 4);
    ASSERT_NE(w->fluid, nullptr);
    // The well has a fluid object of its own, of the same kind as the model's, so what it writes
    // to its state slots does not touch the model's.
    EXPECT_NE(w->fluid, model->fluid.get());
    EXPECT_NE(dynamic_cast<DeadOilFluid*>(w->fluid), nullptr);
    // Marks an index not yet determined; findBhpUnknownIndex sets it from the derivatives of the
    // BHP.
    EXPECT_EQ(w->bhpUnknownIndex, -1000);
    EXPECT_EQ(w->equationsPerBlock, 1);
    EXPECT_EQ(w->unknownsPerBlock, 1);
    EXPECT_EQ(w->blockStatus[0], 3);
    // Slopes and offsets are held per phase, while the perforation flows have 3 perforations times
    // 2 entries, that is 6.
    EXPECT_EQ(w->rateSlopes.size(), 2u);
    EXPECT_EQ(w->rateOffsets.size(), 2u);
    EXPECT_EQ(w->perforationComponentFlows.size(), 6u);
    EXPECT_EQ(w->perforationPhaseFlows.size(), 6u);
    EXPECT_EQ(w->phaseRatesAtSC.size(), 2u);
    ASSERT_EQ(w->standardConditionRow.size(), static_cast<std::size_t>(GlobalCounts::propertyCount));
    EXPECT_EQ(w->standardConditionRow[L::PRES].value, model->fluid->standardPressure);
    EXPECT_EQ(w->standardConditionRow[L::TEMP].value, model->fluid->standardTemperature);
    EXPECT_EQ(w->standardConditionRow[L::DENSITY].value, 1.0);
    EXPECT_EQ(w->standardConditionRow[L::DENSITY + 1].value, 1.0);
    EXPECT_EQ(w->streamPhaseStatus, 2);
    // No file was opened, because output of wells is off in this test.
    EXPECT_EQ(w->reportFile, -1);
    EXPECT_EQ(w->activeControl, &w->controls[0]);
    // The first choice of a control is not counted as a switch, so the well starts with its full
    // allowance.
    EXPECT_EQ(w->switchCounter, 0);

    auto injector = makeWell("I1", kInjectorSign, {3}, {2000}, {5}, {control(kBhpControl, -1, 0, 300, {1, 0}), shut({1, 0})},
                             2000.0);
    // Block position 1 puts the injector behind the producer initialised above. Its stream, wholly
    // the first component, gives status 0 where the producer has 2.
    captureLog(0, [&] { initializeWell(*injector, *model, 1); });
    EXPECT_EQ(injector->streamPhaseStatus, 0);
    // A BHP control sets the BHP as it is activated.
    EXPECT_EQ(injector->bhp().value, 300.0);
}

// The index is found from the derivatives the BHP carries, not from the well's numbering, so the
// test gives the BHP arbitrary unknowns.
TEST_F(WellBase, BhpUnknownIndexIsTheHighestNonZeroDerivative)
{
    auto w = producer();
    struct Case {
        std::vector<std::uint64_t> unknowns;
        int expected;
    };
    // With several unknowns the highest is taken, as 28 from {9, 28}; a BHP without derivatives
    // gives 0.
    const Case cases[] = {{{9, 28}, 28}, {{30}, 30}, {{29, 31}, 31}, {{}, 0}};
    for (const Case& c : cases) {
        ADscalar& b = w->bhpVariable();
        // The well already has a derivative to its own unknown, which would join those of the
        // case.
        b.clearDerivatives();
        for (std::uint64_t u : c.unknowns) {
            ADscalar unit(0.0);
            unit.makeIndependent(u);
            b += unit;
        }
        w->findBhpUnknownIndex();
        EXPECT_EQ(w->bhpUnknownIndex, c.expected);
    }
    // Slot 0 when the higher slots of the last block are exactly zero.
    ADscalar& b = w->bhpVariable();
    b.clearDerivatives();
    ADscalar unit(0.0);
    unit.makeIndependent(28);
    b += unit;
    // Unknowns 28 to 31 share one block of four slots. Adding and then subtracting the derivative
    // to 30 leaves its slot stored but exactly zero, so the search must look at the values and not
    // just at which blocks are present.
    unit.makeIndependent(30, 1.0);
    b += unit;
    b -= unit;
    w->findBhpUnknownIndex();
    EXPECT_EQ(w->bhpUnknownIndex, 28);
}

// An upstream row with the given mobilities and densities and identity
// compositions.
std::vector<ADscalar> upstream(double m0, double m1, double d0, double d1)
{
    // Properties not set below stay zero. The two ones are the diagonal of the 2 by 2 composition
    // table: each phase consists of one component, so every component flow comes from a single
    // phase.
    std::vector<ADscalar> row(static_cast<std::size_t>(GlobalCounts::propertyCount));
    row[static_cast<std::size_t>(L::MOBILITY)] = m0;
    row[static_cast<std::size_t>(L::MOBILITY + 1)] = m1;
    row[static_cast<std::size_t>(L::DENSITY)] = d0;
    row[static_cast<std::size_t>(L::DENSITY + 1)] = d1;
    row[static_cast<std::size_t>(L::XCP)] = 1.0;
    row[static_cast<std::size_t>(L::XCP + 3)] = 1.0;
    return row;
}

// Checks the flows of one perforation by hand. A phase flow is well index times mobility times
// drawdown: 10 * 2 * 4 = 80 and 10 * 3 * 4 = 120. Times the densities 5 and 7 this gives component
// flows of 400 and 840, in total 1240.
TEST_F(WellBase, PerforationFlowsOfATwoPhaseProducer)
{
    auto w = producer(1, 100.0);
    const std::vector<ADscalar> row = upstream(2.0, 3.0, 5.0, 7.0);
    // The total flow and the two sums below are accumulated over the perforations, so they must be
    // cleared before the first one.
    w->resetFlowAccumulators();
    EXPECT_TRUE(w->computePerforationFlows(ADscalar(4.0), row.data(), 0));
    EXPECT_EQ(w->perforationPhaseFlow(0, 0).value, 80.0);
    EXPECT_EQ(w->perforationPhaseFlow(0, 1).value, 120.0);
    EXPECT_EQ(w->perforationComponentFlows[0].value, 400.0);
    EXPECT_EQ(w->perforationComponentFlows[1].value, 840.0);
    EXPECT_EQ(w->totalFlow.value, 1240.0);
    // The change of the total flow per unit of BHP: -10 * (2 * 5 + 3 * 7) = -310. It is negative
    // because a higher BHP reduces a producer's drawdown.
    EXPECT_EQ(w->bhpCoefficientSum, -310.0);
    // Chosen so that the line passes through the present state: 1240 + 310 * 100 = 32240.
    EXPECT_EQ(w->flowOffsetSum, 32240.0);
    EXPECT_EQ(w->bhpCoefficientSum * 100.0 + w->flowOffsetSum, 1240.0);
    EXPECT_TRUE(w->hasNormalFlow);

    // Linearisation of the phase rates: the phase split stays, the total
    // follows the BHP.
    w->phaseRatesAtSC[0] = 80.0;
    w->phaseRatesAtSC[1] = 120.0;
    // Each phase gets its share of the total's line. For phase 0 the slope is -310 * 80 / 1240 =
    // -20 and the offset 2080, which at BHP 100 gives back the rate of 80.
    w->computeRateLinearization(w->totalFlow.value);
    EXPECT_DOUBLE_EQ(w->rateSlopes[0], -310.0 * 80.0 / 1240.0);
    EXPECT_DOUBLE_EQ(w->rateOffsets[0], 32240.0 * 80.0 / 1240.0);
    EXPECT_DOUBLE_EQ(w->rateSlopes[1] * 100.0 + w->rateOffsets[1], 120.0);
    // The split is that of the stream the rates come from: rates of 40 and
    // 60 per 620 moles of a stream split the perforations' 1240 alike.
    w->phaseRatesAtSC[0] = 40.0;
    w->phaseRatesAtSC[1] = 60.0;
    // The argument is the flow the phase rates belong to, not the perforations' total. 40 per 620
    // is the same split as 80 per 1240, so the slope is again -20.
    w->computeRateLinearization(620.0);
    EXPECT_DOUBLE_EQ(w->rateSlopes[0], -310.0 * 40.0 / 620.0);
    EXPECT_DOUBLE_EQ(w->rateSlopes[1] * 100.0 + w->rateOffsets[1], 120.0);
    // With almost no stream there is no split to divide by. Slopes and offsets become zero, not
    // huge numbers, and a zero slope is a case the control selection handles.
    w->computeRateLinearization(1e-9);
    EXPECT_EQ(w->rateSlopes, std::vector<double>({0.0, 0.0}));
    EXPECT_EQ(w->rateOffsets, std::vector<double>({0.0, 0.0}));
}

// Flow against the well's direction is still computed while the well is open: 10 * 2 * -0.5 = -10.
// It clears hasNormalFlow, which later makes the control count as not satisfied.
TEST_F(WellBase, InverseFlowIsReportedAndComputedWhileOpen)
{
    auto w = producer(4, 100.0);
    const std::vector<ADscalar> row = upstream(2.0, 3.0, 5.0, 7.0);
    w->resetFlowAccumulators();
    std::string out = captureLog(2, [&] { EXPECT_TRUE(w->computePerforationFlows(ADscalar(-0.5), row.data(), 3)); });
    EXPECT_EQ(out, "-- Inverse flow in P1 well at 3 perforation with Dp =  -0.5 --\n");
    EXPECT_EQ(w->perforationPhaseFlow(3, 0).value, -10.0);
    EXPECT_FALSE(w->hasNormalFlow);
    // The line is written at log level 2; at level 1 the same call is silent.
    out = captureLog(1, [&] { w->computePerforationFlows(ADscalar(-0.5), row.data(), 3); });
    EXPECT_TRUE(out.empty());
}

// A shut well is closed at every perforation, whichever way the drawdown
// points: no phase or component flow, nothing added to the total flow or
// its linearisation, and no inverse-flow line.
TEST_F(WellBase, ShutWellHasNoFlowAtAnyPerforation)
{
    // Both signs of drawdown for both kinds of well, so that neither the normal direction nor
    // cross-flow gets past the closed state.
    struct Case {
        const char* what;
        int sign;
        double drawdown;
    };
    const Case cases[] = {
        {"producer, drawdown into the well", kProducerSign, 4.0},
        {"producer, cross-flow into the cell", kProducerSign, -0.5},
        {"injector, drawdown into the cell", kInjectorSign, -4.0},
        {"injector, cross-flow into the well", kInjectorSign, 0.5},
    };
    const std::vector<ADscalar> row = upstream(2.0, 3.0, 5.0, 7.0);
    for (const Case& c : cases) {
        auto w = producer(4, 100.0);
        // The sign alone makes the producer an injector here; its controls stay, and only SHUT at
        // the end of the list is used.
        w->wellSign = c.sign;
        w->setActiveControl(&w->controls.back(), false);
        EXPECT_FALSE(w->isOpen) << c.what;
        w->resetFlowAccumulators();
        ADscalar drawdown(c.drawdown);
        // The drawdown carries a derivative, so the flows show whether any of it leaks through: a
        // closed perforation must give constants and not merely zero values.
        drawdown.makeIndependent(0);
        const std::string out = captureLog(2, [&] {
            // The return value is false, as for a perforation without flow, and holds for each of
            // the four perforations.
            for (int i = 0; i < 4; ++i) EXPECT_FALSE(w->computePerforationFlows(drawdown, row.data(), i)) << c.what;
        });
        EXPECT_TRUE(out.empty()) << c.what << ": " << out;
        for (const ADscalar& q : w->perforationPhaseFlows) {
            EXPECT_EQ(q.value, 0.0) << c.what;
            EXPECT_TRUE(q.isConstant()) << c.what;
        }
        for (const ADscalar& q : w->perforationComponentFlows) {
            EXPECT_EQ(q.value, 0.0) << c.what;
            EXPECT_TRUE(q.isConstant()) << c.what;
        }
        EXPECT_EQ(w->totalFlow.value, 0.0) << c.what;
        EXPECT_EQ(w->bhpCoefficientSum, 0.0) << c.what;
        EXPECT_EQ(w->flowOffsetSum, 0.0) << c.what;
    }
}

// The active control decides whether the well is open, as soon as it is
// activated: a well shut by a later region has no flow from its first
// evaluation on.
TEST_F(WellBase, ActivatingAControlOpensOrShutsTheWell)
{
    auto w = producer(1, 100.0);
    EXPECT_TRUE(w->isOpen);
    w->setActiveControl(&w->controls[2], false);
    EXPECT_FALSE(w->isOpen);
    w->setActiveControl(&w->controls[0], false);
    EXPECT_TRUE(w->isOpen);
    // A restored record whose active control is the one in force keeps it,
    // and the well follows it.
    WellStateRecord record;
    w->setActiveControl(&w->controls[2], false);
    w->saveState(record);
    // Deliberately at odds with the active SHUT control. The restore finds the same control in
    // force, so nothing is switched, and must still set the flag from it.
    w->isOpen = true;
    w->restoreState(record, 0);
    EXPECT_FALSE(w->isOpen);
}

// Zero is the boundary between injection and cross-flow. It gives no flow and the result false,
// but does not count as inverse flow: no line is written and hasNormalFlow stays true.
TEST_F(WellBase, InjectorWithZeroDrawdownFlowsNothing)
{
    auto w = makeWell("I1", kInjectorSign, {0}, {2000}, {10}, {control(kBhpControl, -1, 0, 300, {1, 0}), shut({1, 0})},
                      2000.0);
    captureLog(0, [&] { initializeWell(*w, *model, 0); });
    const std::vector<ADscalar> row = upstream(2.0, 3.0, 5.0, 7.0);
    w->resetFlowAccumulators();
    const std::string out = captureLog(2, [&] { EXPECT_FALSE(w->computePerforationFlows(ADscalar(0.0), row.data(), 0)); });
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_TRUE(w->hasNormalFlow);
    EXPECT_EQ(w->totalFlow.value, 0.0);
    EXPECT_EQ(w->perforationPhaseFlow(0, 0).value, 0.0);
}

// Control selection: the producer's ORAT 200 (BHP limit 50), BHP 50 (ORAT
// limit 200) and SHUT, with the oil-rate linearisation, the current BHP and
// the drawdown of its single perforation.
struct SelectionCase {
    const char* what;
    // The oil rate is taken as slope * BHP + offset. The pressure of the perforated cell decides
    // whether the fallback has any drawdown.
    double slope, offset, bhp, cellPressure;
    int selected;
};

TEST_F(WellBase, ControlSelectionFollowsTheLinearisedRates)
{
    // The BHP needed for a rate of 200 is (200 - offset) / slope: offset 600 gives 100, above the
    // limit of 50, so the rate control stays; offset 300 gives 25, so the fallback is tried. At
    // BHP 50 it yields 100, within 200, and is taken. With offset -10 it yields -210, beyond 200
    // in size, and the well is shut.
    const SelectionCase cases[] = {
        {"needed BHP 100 above the limit", -4.0, 600.0, 120.0, 200.0, 0},
        {"needed BHP 25 below the limit: BHP fallback", -4.0, 300.0, 120.0, 200.0, 1},
        {"no sensitivity: the current BHP decides", 0.0, 300.0, 120.0, 200.0, 0},
        {"no sensitivity, BHP below the limit", 0.0, 100.0, 40.0, 200.0, 1},
        {"no drawdown at the fallback: SHUT", -4.0, 300.0, 120.0, 40.0, 2},
        {"fallback would exceed the rate limit: SHUT", -4.0, -10.0, 120.0, 200.0, 2},
    };
    for (const SelectionCase& c : cases) {
        // A new well for each case, since switches are counted and earlier ones could block a
        // later one.
        auto w = producer(1, c.bhp);
        model->cells[0].pressure = c.cellPressure;
        model->refreshCells();
        // The perforation gets the BHP as its own pressure, so the drawdown is the cell pressure
        // less the BHP, with no column between them.
        w->perforationRows[0][L::PRES].value = c.bhp;
        w->bhpVariable().value = c.bhp;
        // Index 1 is the oil phase, the one both controls of this producer refer to.
        w->rateSlopes[1] = c.slope;
        w->rateOffsets[1] = c.offset;
        captureLog(0, [&] { w->checkConstraints(); });
        EXPECT_EQ(w->activeControlPosition(), c.selected) << c.what;
        EXPECT_EQ(w->isOpen, c.selected != 2) << c.what;
    }
}

// Keeps a well from flipping between two controls within a step. A switch adds 3 to the counter,
// and a switch refused takes 1 off.
TEST_F(WellBase, SwitchesAreLimitedWithinATimeStep)
{
    auto w = producer(1, 120.0);
    model->cells[0].pressure = 200.0;
    model->refreshCells();
    w->perforationRows[0][L::PRES].value = 120.0;
    w->rateSlopes[1] = -4.0;
    // Makes the selection prefer the given position through the offset alone: the BHP needed is
    // 100 for offset 600 and 25 for offset 300.
    auto want = [&](int position) {
        // Offset 600: ORAT feasible; offset 300: the BHP fallback.
        w->rateOffsets[1] = position == 0 ? 600.0 : 300.0;
        // Activating the BHP control sets the BHP to its target of 50, so the starting value has
        // to be put back before each check.
        w->bhpVariable().value = 120.0;
        captureLog(0, [&] { w->checkConstraints(); });
    };
    const struct {
        int wanted, active, counter;
    } steps[] = {{1, 1, 3}, {0, 0, 6}, {1, 0, 5}, {1, 0, 4}, {1, 0, 3}, {1, 1, 6}};
    // Two switches bring the counter to 6. The next three requests are refused at 6, 5 and 4 and
    // lower it to 3, where the sixth is granted and makes it 6 again. A counter of 3 therefore
    // still allows a switch, and 4 does not.
    for (const auto& s : steps) {
        want(s.wanted);
        EXPECT_EQ(w->activeControlPosition(), s.active);
        EXPECT_EQ(w->switchCounter, s.counter);
    }
}

TEST_F(WellBase, SwitchMessages)
{
    auto w = producer(1, 120.0);
    struct Case {
        WellControl control;
        const char* text;
    };
    const Case cases[] = {
        {control(kBhpControl, kOilRateControl, 200.0, 50.0),
         "Well P1 switched to BHP at    50.0 (ORAT constraint at     200.0)\n"},
        {control(kBhpControl, -1, 0.0, 50.0), "Well P1 switched to BHP at    50.0\n"},
        {control(kWaterRateControl, kBhpControl, 75.0, 60.0),
         "Well P1 switched to WRAT control at 75.0 (BHP constraint at    60.0)\n"},
        {shut(), "Well P1 switched to shut-down mode since no proper control can be used\n"},
    };
    for (const Case& c : cases) {
        // The control is exchanged in place and made active directly, so that only the message is
        // tested and no switch is carried out.
        w->controls[0] = c.control;
        w->activeControl = &w->controls[0];
        EXPECT_EQ(captureLog(2, [&] { w->reportControlSwitch(); }), c.text);
        EXPECT_EQ(captureLog(1, [&] { w->reportControlSwitch(); }), "");
    }
    // The channel is left in fixed notation with 6 digits.
    Logger::instance().channel(kErrorLevel);
    // Stream formats persist, so the message's own precision of one digit would otherwise show in
    // everything written to the channel later.
    EXPECT_EQ(captureLog(0, [] { Logger::instance().channel(kErrorLevel) << 0.5 << "\n"; }), "0.500000\n");
}

TEST_F(WellBase, ControlSatisfaction)
{
    struct Case {
        const char* what;
        WellControl control;
        int sign;
        bool normalFlow;
        double bhp, oilRate;
        bool satisfied;
    };
    // SHUT counts as satisfied even without normal flow, so it is decided first; any other control
    // fails then. The BHP limit is a lower bound for a producer and an upper bound for an
    // injector, and 0.5e-8 beyond it is still accepted while 0.1 is not.
    const Case cases[] = {
        {"SHUT", shut(), -1, false, 100, 0, true},
        {"no normal flow", control(kBhpControl, -1, 0, 100), -1, false, 100, 0, false},
        {"producer above its BHP limit", control(kOilRateControl, kBhpControl, 200, 50), -1, true, 50 - 0.5e-8, 0, true},
        {"producer below its BHP limit", control(kOilRateControl, kBhpControl, 200, 50), -1, true, 49.9, 0, false},
        {"injector below its BHP limit", control(kWaterRateControl, kBhpControl, -200, 300), 1, true, 300 + 0.5e-8, 0,
         true},
        {"injector above its BHP limit", control(kWaterRateControl, kBhpControl, -200, 300), 1, true, 300.1, 0, false},
        {"rate within its limit", control(kBhpControl, kOilRateControl, 200, 50), -1, true, 50, -199.9, true},
        {"rate beyond its limit", control(kBhpControl, kOilRateControl, 200, 50), -1, true, 50, 200.1, false},
        {"no limit", control(kBhpControl, -1, 0, 50), 1, true, 50, 1e9, true},
    };
    for (const Case& c : cases) {
        auto w = producer(1, 100.0);
        w->wellSign = c.sign;
        w->controls[0] = c.control;
        // Assigned directly because setActiveControl would set the BHP for a BHP control and
        // overwrite the value of the case.
        w->activeControl = &w->controls[0];
        w->hasNormalFlow = c.normalFlow;
        w->bhpVariable().value = c.bhp;
        w->phaseRatesAtSC[1] = c.oilRate;
        EXPECT_EQ(w->isControlSatisfied(), c.satisfied) << c.what;
    }
}

// The well's last equation depends on the active control. Residual, derivative and scale are
// checked for each form it can take.
TEST_F(WellBase, ControlEquations)
{
    auto w = producer(1, 100.0);
    // The four cells have two unknowns each, so the first well's BHP is unknown 8.
    const std::uint64_t bhpUnknown = static_cast<std::uint64_t>(2 * model->nb());
    ADscalar residual;
    double scale = 0.0;

    // BHP control: BHP - target.
    w->controls[1].bhp = 80.0;
    w->activeControl = &w->controls[1];
    // The residual is 100 - 80 = 20, with the target as its scale.
    w->assembleControlEquation(residual, scale);
    EXPECT_EQ(residual.value, 20.0);
    EXPECT_EQ(residual.derivative(bhpUnknown), 1.0);
    EXPECT_EQ(scale, 80.0);

    // Flowing rate control: rate - target, scale 1% of the target.
    w->activeControl = &w->controls[0];
    w->phaseRatesAtSC[1] = ADscalar(150.0);
    // An arbitrary derivative to a cell unknown: it must pass unchanged from the rate into the
    // equation.
    w->phaseRatesAtSC[1].makeIndependent(3, 2.5);
    w->assembleControlEquation(residual, scale);
    EXPECT_EQ(residual.value, -50.0);
    EXPECT_EQ(residual.derivative(3), 2.5);
    EXPECT_EQ(scale, 2.0);

    // The controlled phase does not flow: the BHP just beyond its limit.
    w->phaseRatesAtSC[1] = 1e-9;
    // A rate of 1e-9 counts as no flow. The rate equation would have no derivative to the BHP
    // here, so the row becomes BHP - (50 - 2e-8), with derivative 1 and the limit of 50 as scale.
    w->assembleControlEquation(residual, scale);
    EXPECT_DOUBLE_EQ(residual.value, 100.0 - (50.0 - 2e-8));
    EXPECT_EQ(residual.derivative(bhpUnknown), 1.0);
    EXPECT_EQ(scale, 50.0);
}

// A shut well's equation is its kind's (StdWell, GenWell): SHUT has no
// control equation, and asking for one is a fault of the program.
TEST_F(WellBase, ShutControlHasNoControlEquation)
{
    auto w = producer(1, 100.0);
    // Exit code 255 below marks an internal fault, in contrast to the code 1 used for bad input
    // and records.
    w->setActiveControl(&w->controls[2], false);
    ADscalar residual;
    double scale = 0.0;
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            w->assembleControlEquation(residual, scale);
        },
        testing::ExitedWithCode(255), literal("Well P1: the SHUT control has no control equation\n"));
}

// A dead oil that keeps K-values per state slot, standing in for the fluids
// that have them.
class KValueFluid : public DeadOilFluid {
public:
    void getKValues(double* destination, int slot) override
    {
        // Values lie slot by slot, one per component. The at() call throws for a slot outside the
        // table instead of reading past it.
        for (int c = 0; c < kComponents; ++c) destination[c] = values.at(static_cast<std::size_t>(slot * kComponents + c));
    }
    void setKValues(const double* source, int slot) override
    {
        for (int c = 0; c < kComponents; ++c) values.at(static_cast<std::size_t>(slot * kComponents + c)) = source[c];
    }
    // Room for eight slots; the well with three perforations uses five, 0 to 4.
    std::vector<double> values = std::vector<double>(8 * kComponents, 0.0);
};

// Saves a state, overwrites what was saved with other values, restores, and compares. The record's
// layout is checked as well, since stored states depend on the positions.
TEST_F(WellBase, SnapshotRoundTrip)
{
    auto w = producer(3, 150.0);
    // The dead oil keeps no K-values: a new record gets zeros.
    WellStateRecord plain;
    w->saveState(plain);
    // The shared entries, then the wellbore streams of the step and of the
    // last evaluation (density and fractions each) and the perforations'
    // upstream sides.
    ASSERT_EQ(plain.vDoubleData.size(), 15u);
    EXPECT_EQ(plain.vDoubleData[4], 0.0);
    EXPECT_EQ(plain.vDoubleData[5], 0.0);
    // The zeros written for a fluid without K-values must also be accepted on the way back.
    w->restoreState(plain, 1);

    KValueFluid keeping;
    // Kept so that it can be put back at the end. The replacement is a local declared after the
    // well and so destroyed before it, which would leave the well with a dangling pointer.
    Fluid* own = w->fluid;
    w->fluid = &keeping;
    const double k[2] = {1.5, 0.25};
    w->fluid->setKValues(k, w->streamFlashIndex);
    WellStateRecord record;
    w->switchCounter = 4;
    w->stepStream = {700.0, {0.25, 0.75}};
    // A stream with a density but no fractions, the case that needs a marker in the record.
    w->lastStream = {650.0, {}};
    w->saveState(record);
    // Saving starts a new allowance of switches: the 4 set above is back to 0.
    EXPECT_EQ(w->switchCounter, 0);
    EXPECT_EQ(record.vPhaseRates.size(), 6u);
    EXPECT_EQ(record.vPhaseRatesAtSC.size(), 2u);
    ASSERT_EQ(record.vDoubleData.size(), 15u);
    EXPECT_EQ(record.vDoubleData[4], 1.5);
    EXPECT_EQ(record.vDoubleData[5], 0.25);
    // Missing fractions are stored as -1 so that the record's length does not depend on them.
    EXPECT_EQ(std::vector<double>(record.vDoubleData.begin() + 6, record.vDoubleData.begin() + 12),
              std::vector<double>({700.0, 0.25, 0.75, 650.0, -1.0, -1.0}));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(record.vDoubleData[12 + i], static_cast<double>(w->upstreamSides[i])) << i;
    // The first entry is the producer/injector marker, -1 for a producer, and the last is the
    // position of the active control.
    EXPECT_EQ(record.vIntData, std::vector<int>({-1, 2, 0}));
    ASSERT_EQ(record.controls.size(), 3u);
    // Three perforations and the BHP make four pressures; temperatures and densities have one
    // entry per perforation.
    EXPECT_EQ(record.vPressures.size(), 4u);
    EXPECT_EQ(record.vTemperatures.size(), 3u);
    EXPECT_EQ(record.vAverageDensity.size(), 3u);

    // Deep copies: a change of the record's list leaves the well's alone.
    record.controls[0].rate = 999.0;
    EXPECT_EQ(w->controls[0].rate.value, 200.0);
    // Put back, so that the record restored below is the one that was saved.
    record.controls[0].rate = 200.0;

    const std::vector<double> slopes = w->rateSlopes;
    const double flow = w->perforationPhaseFlows[2].value;
    const double rate = w->phaseRatesAtSC[1].value;
    const double bhp = w->bhp().value;
    const double pressure = w->perforationRows[2][L::PRES].value;
    const double density = w->perforationDensities[1].value;
    // From here on the state is overwritten with values that differ from the saved ones, so a
    // member the restore forgets keeps its wrong value and fails below.
    w->rateSlopes.assign(2, 7.0);
    w->perforationPhaseFlows[2] = 1.0;
    w->phaseRatesAtSC[1] = 2.0;
    w->bhpVariable().value = 3.0;
    w->perforationRows[2][L::PRES].value = 4.0;
    w->perforationDensities[1].value = 5.0;
    const double other[2] = {0.0, 0.0};
    w->fluid->setKValues(other, w->streamFlashIndex);
    w->switchCounter = 5;
    const std::vector<StdWell::UpstreamSide> sides = w->upstreamSides;
    w->stepStream = w->lastStream = w->savedStream = {6.0, {0.5, 0.5}};
    w->upstreamSides.assign(3, StdWell::UpstreamSide::Unset);

    const std::string out = captureLog(2, [&] { w->restoreState(record, 1); });
    // The active control is the one in force already, so the restore reports no switch.
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_EQ(w->rateSlopes, slopes);
    EXPECT_EQ(w->perforationPhaseFlows[2].value, flow);
    EXPECT_EQ(w->phaseRatesAtSC[1].value, rate);
    EXPECT_EQ(w->bhp().value, bhp);
    EXPECT_EQ(w->perforationRows[2][L::PRES].value, pressure);
    EXPECT_EQ(w->perforationDensities[1].value, density);
    EXPECT_EQ(w->stepStream.columnDensity, 700.0);
    EXPECT_EQ(w->stepStream.composition, std::vector<double>({0.25, 0.75}));
    EXPECT_EQ(w->lastStream.columnDensity, 650.0);
    // The stored -1 fractions come back as an empty composition, not as numbers.
    EXPECT_TRUE(w->lastStream.composition.empty());
    // savedStream is not stored separately: after a restore it equals the last evaluation's
    // stream, 650, and not the step's 700.
    EXPECT_EQ(w->savedStream.columnDensity, 650.0);
    EXPECT_EQ(w->upstreamSides, sides);
    double restored[2];
    w->fluid->getKValues(restored, w->streamFlashIndex);
    EXPECT_EQ(restored[0], 1.5);
    EXPECT_EQ(restored[1], 0.25);
    EXPECT_EQ(w->switchCounter, 0);
    EXPECT_EQ(w->activeControl, &w->controls[0]);
    // Must happen before the test ends and the replacement fluid is destroyed.
    w->fluid = own;
}

TEST_F(WellBase, RestoringAnotherActiveControlSwitchesWithMessage)
{
    auto w = producer(1, 150.0);
    WellStateRecord record;
    w->saveState(record);
    // The last status integer is the active control's position, so the record now asks for the BHP
    // fallback while the well is under rate control.
    record.vIntData[2] = 1;
    const std::string out = captureLog(2, [&] { w->restoreState(record, 0); });
    EXPECT_EQ(out, "Well P1 switched to BHP at    50.0 (ORAT constraint at     200.0)\n");
    EXPECT_EQ(w->activeControl, &w->controls[1]);
    // Activating the BHP control sets its target, so the well ends at 50 although the record holds
    // a pressure of 150.
    EXPECT_EQ(w->bhp().value, 50.0);
}

// Every mismatch between record and well ends the run with exit code 1 and a message naming the
// entry at fault.
TEST_F(WellBase, RecordsThatDoNotFitAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(WellStateRecord&)> spoil;
        const char* message;
    };
    // The expected sizes follow from 3 perforations and 2 phases: 6 phase rates, 4 pressures with
    // the BHP, 3 controls. For vDoubleData a length of 5 already fails the shared part, which
    // needs 6 entries, before the streams behind it are looked at.
    const Case cases[] = {
        {"short phase rates", [](WellStateRecord& r) { r.vPhaseRates.pop_back(); },
         "Well state record of well P1 does not fit the well: vPhaseRates has 5 entries, 6 expected. Exit...\n"},
        {"long pressures", [](WellStateRecord& r) { r.vPressures.push_back(1.0); },
         "Well state record of well P1 does not fit the well: vPressures has 5 entries, 4 expected. Exit...\n"},
        {"short K-values", [](WellStateRecord& r) { r.vDoubleData.resize(5); },
         "Well state record of well P1 does not fit the well: vDoubleData has 5 entries, 6 expected. Exit...\n"},
        {"two status integers", [](WellStateRecord& r) { r.vIntData.pop_back(); },
         "Well state record of well P1 does not fit the well: vIntData has 2 entries, 3 expected. Exit...\n"},
        {"active control beyond the list", [](WellStateRecord& r) { r.vIntData[2] = 3; },
         "Well state record of well P1 does not fit the well: active control 3 of 3 controls. Exit...\n"},
        {"negative active control", [](WellStateRecord& r) { r.vIntData[2] = -1; },
         "Well state record of well P1 does not fit the well: active control -1 of 3 controls. Exit...\n"},
        {"no producer/injector marker", [](WellStateRecord& r) { r.vIntData[0] = 0; },
         "Well state record of well P1 does not fit the well: producer/injector marker 0. Exit...\n"},
        {"another control list", [](WellStateRecord& r) { r.controls.pop_back(); },
         "Well state record of well P1 does not fit the well: the control list has 2 entries, 3 expected. Exit...\n"},
        {"no SHUT at the end", [](WellStateRecord& r) { r.controls.back().type = kBhpControl; },
         "Well state record of well P1 does not fit the well: its control list does not end with the SHUT control. "
         "Exit...\n"},
    };
    for (const Case& c : cases) {
        // Each case has its own well and record, so only one thing is wrong at a time and the
        // message is certain to come from it.
        auto w = producer(3, 150.0);
        WellStateRecord record;
        w->saveState(record);
        c.spoil(record);
        const double bhp = w->bhp().value;
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                w->restoreState(record, 1);
            },
            testing::ExitedWithCode(1), literal(c.message))
            << c.what;
        // Nothing was applied in this process.
        EXPECT_EQ(w->bhp().value, bhp) << c.what;
    }
}

TEST_F(WellBase, ReportFileNamesStayInTheOutputDirectory)
{
    struct Case {
        const char* well;
        const char* file;
        bool renamed;
    };
    // Slashes, backslashes and line breaks each become an underscore. Dots are kept: without a
    // separator, two dots are just part of one file name.
    const Case cases[] = {
        {"P1", "out/CASE.sim.StdWell_P1.txt", false},
        {"../../etc/x", "out/CASE.sim.StdWell_.._.._etc_x.txt", true},
        {"a\\b\n", "out/CASE.sim.StdWell_a_b_.txt", true},
        {"..", "out/CASE.sim.StdWell_...txt", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so the function has to write the flag in
        // both cases and not only when it renames.
        bool renamed = !c.renamed;
        EXPECT_EQ(wellReportFileName("out/CASE", facilityModelName(kStandardWellModel), c.well, &renamed), c.file);
        EXPECT_EQ(renamed, c.renamed) << c.well;
    }
    // The flag may be left out when the caller does not need to know about a renaming.
    EXPECT_EQ(wellReportFileName("B", "GenWell", "W/1"), "B.sim.GenWell_W_1.txt");
}

TEST_F(WellBase, ReportFileIsOpenedWithTheWellsOutput)
{
    // Name and output setting come before the initialisation, which builds the file name and opens
    // the file.
    Logger::instance().referenceName() = "CASE";
    Logger::instance().setLogName();
    OutputSettings::instance().wells = true;
    auto w = makeWell("../P1", kProducerSign, {0}, {2000}, {10}, producerControls(), 2000.0);
    const std::string out = captureLog(1, [&] { initializeWell(*w, *model, 0, 150.0); });
    EXPECT_NE(out.find("Well ../P1: its report file is CASE.sim.StdWell_.._P1.txt"), std::string::npos) << out;
    // A handle of 0 or more means an open file; -1 is the value without one.
    ASSERT_GE(w->reportFile, 0);
    w->writeReport(2.5);
    // Closed before the text is read back, so that all of it is on disk.
    Logger::instance().closeAll(false);
    EXPECT_TRUE(trux_test::fileExists("CASE.sim.StdWell_.._P1.txt"));
    EXPECT_FALSE(trux_test::fileExists("../CASE.sim.StdWell_P1.txt"));
    const std::string text = trux_test::readFile("CASE.sim.StdWell_.._P1.txt");
    // The report starts with the time, then a heading with two component and two phase rates,
    // matching the two-component, two-phase fluid.
    EXPECT_EQ(text.rfind("Time = 2.5\n PERF_NB     RATE_C0     RATE_C1     RATE_P0     RATE_P1\n", 0), 0u) << text;
}

TEST_F(WellBase, InjectorWithoutInjectedCompositionIsRefused)
{
    // Neither control gives injected fractions, so the stream has 0 of the 2 it needs. The run
    // ends in initialisation, before any flow is computed with them.
    auto w = makeWell("I1", kInjectorSign, {0}, {2000}, {10}, {control(kBhpControl, -1, 0, 300), shut()}, 2000.0);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            initializeWell(*w, *model, 0);
        },
        testing::ExitedWithCode(1),
        literal("Well I1: the injected stream has 0 of the 2 component fractions (WELLSTRE). Exit...\n"));
}

TEST_F(WellBase, RateControlOfAnAbsentPhaseIsRefusedAtInput)
{
    // Wells are created here from input records, which is where a control on a phase the model
    // lacks has to be caught; later it would index a phase that does not exist.
    SimulatorData& d = SimulatorData::instance();
    WellSpecRecord spec;
    spec.name = "P1";
    spec.wellType = -1;
    spec.controlMode = kGasRateControl;
    spec.gasRate = 100.0;
    spec.targetBhp = 50.0;
    // Dead oil: no gas phase.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            delete d.createWell(spec);
        },
        testing::ExitedWithCode(1),
        literal("Well P1: its GRAT control needs the gas phase, which the fluid model does not have. "
                           "Exit...\n"));
    // A BHP producer whose rate limit is the absent phase's.
    spec.controlMode = kBhpControl;
    // The gas rate of 100 is still in the record and becomes the limit of the BHP control. A limit
    // needs its phase just as a target does.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            delete d.createWell(spec);
        },
        testing::ExitedWithCode(1), literal("its GRAT control needs the gas phase"));
    // The oil rate of the same model is accepted.
    spec.controlMode = kOilRateControl;
    spec.oilRate = 100.0;
    // createWell hands over a raw pointer, so the test takes ownership of the well.
    std::unique_ptr<Well> w(d.createWell(spec));
    EXPECT_EQ(w->controls.front().type, kOilRateControl);
    // Before the model is known nothing is checked.
    setPhaseIndices(gasPhaseIndex, -1, -1);
    // With oil and water indices at -1 the phases are not yet known, and the same gas control that
    // ended the run above is accepted.
    spec.controlMode = kGasRateControl;
    w.reset(d.createWell(spec));
    EXPECT_EQ(w->controls.front().type, kGasRateControl);
    // The phase indices are shared by the process, so they are put back for the tests that follow.
    setPhaseIndices(gasPhaseIndex, 1, 0);
}

}  // namespace
