// The well manager: counts and running indices, status gather and scatter,
// backup ranges, initialisation, the control-row weights handed to the
// handlers, the parallel per-well steps (also with several wells perforating
// one cell), convergence, and the state records.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Layout/LinearSolverNames.h"
#include "Formulations/LinearSystem.h"
#include "Wells/WellManager.h"
#include "WellTestSupport.h"

namespace {

using namespace well_test;
using ovrix::ADscalar;

// Compares exactly, with no tolerance: the value, the number of derivative blocks, then each
// block's index and its four slots in stored order. Two scalars that differ only in rounding are
// unequal, which is what the thread-count test needs.
bool sameScalar(const ADscalar& a, const ADscalar& b)
{
    if (a.value != b.value || a.derivatives.size() != b.derivatives.size()) return false;
    for (std::size_t k = 0; k < a.derivatives.size(); ++k) {
        const ovrix::ADentry& x = a.derivatives.p_bob[k];
        const ovrix::ADentry& y = b.derivatives.p_bob[k];
        if (x.block != y.block) return false;
        for (int s = 0; s < 4; ++s)
            if (x.v[s] != y.v[s]) return false;
    }
    return true;
}

// The fixture keeps the wells in two vectors: owned holds the objects and list the raw pointers
// the manager works on. A manager gets the address of list, so wells added or replaced later are
// seen by the same manager.
class WellManagerTest : public trux_test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Three cells with two unknowns each: well blocks are numbered from 3 and well unknowns
        // from 6.
        model = std::make_unique<TestModel>(3, 40);
    }
    void TearDown() override
    {
        // Tests change the OpenMP thread count, which outlives them in the process; without this
        // the next test would run with whatever count was set last.
        omp_set_num_threads(savedThreads);
        TempDirTest::TearDown();
    }

    // Adds a standard well to the list.
    StdWell& add(const std::string& name, int sign, const std::vector<int>& cells, const std::vector<WellControl>& controls,
                 double wi = 10.0)
    {
        // Perforation i lies 5 deeper than the one before and has a well index larger by 1. Cells
        // {1, 2} with the default index get depths 2000 and 2005 and indices 10 and 11, so that
        // mixed-up perforations show in the results.
        std::vector<double> depths, indices;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            depths.push_back(2000.0 + 5.0 * static_cast<double>(i));
            indices.push_back(wi + static_cast<double>(i));
        }
        // The raw pointer is taken after the well is in owned. Growth of owned moves only the
        // unique_ptrs and not the wells, so the pointers in list and the returned reference stay
        // valid while more wells are added.
        owned.push_back(makeWell(name, sign, cells, depths, indices, controls, 2000.0));
        list.push_back(owned.back().get());
        return *owned.back();
    }
    // The BHP unknowns of the well blocks numbered after the cells, as the
    // model's variable set does, then the wells initialised.
    void initialize(WellManager& manager)
    {
        captureLog(0, [&] {
            manager.initializeWells(model->levels, model->oldValues, *model->formulation, *model->fluid, false);
        });
        // Comes before the loop below, which reads each well's firstUnknown.
        manager.computeUnknownCounts();
        // A well without perforations has no BHP unknown, and its firstUnknown is also that of the
        // next well. Made independent there, its BHP would share a derivative slot with another
        // well's.
        for (Well* w : list)
            if (w->perforationCount != 0) w->bhpVariable().makeIndependent(static_cast<std::uint64_t>(w->firstUnknown));
    }
    // Builds a residual that is not empty at the start: values repeat the entries of fill, and row
    // k has a derivative of 0.25 to unknown k % 5. Assembly has to add to these and not overwrite
    // them. Needs a non-empty fill and a manager whose unknowns are already counted.
    ovrix::ADvector_T residualOf(const WellManager& manager, const std::vector<double>& fill)
    {
        ovrix::ADvector_T r(static_cast<std::size_t>(kUnknownsPerCell * model->nb() + manager.totalUnknowns));
        for (std::size_t k = 0; k < r.size(); ++k) {
            r[k] = fill[k % fill.size()];
            r[k].makeIndependent(k % 5, 0.25);
        }
        return r;
    }

    std::unique_ptr<TestModel> model;
    std::vector<std::unique_ptr<StdWell>> owned;
    std::vector<Well*> list;
    LevelRecordSet variables;
    // Read as the fixture is constructed, before a test body can change the thread count.
    int savedThreads = omp_get_max_threads();
};

// The -1 stands for no limit beside the BHP target, so this control has no rate to violate. SHUT
// closes the list, as a well's state record requires.
std::vector<WellControl> bhpProducer(double bhp = 150.0) { return {control(kBhpControl, -1, 0, bhp), shut()}; }
// Both controls carry the injected fractions, 0.8 and 0.2; initialisation refuses an injector
// without them.
std::vector<WellControl> bhpInjector(double bhp = 260.0)
{
    return {control(kBhpControl, -1, 0, bhp, {0.8, 0.2}), shut({0.8, 0.2})};
}

// The middle well has no perforations. It still takes a block, but no unknown, no equation and no
// active control, and the indices of the wells behind it must allow for that.
TEST_F(WellManagerTest, CountsIndicesStatusesAndRanges)
{
    add("W0", kProducerSign, {0}, bhpProducer());
    add("W1", kProducerSign, {}, bhpProducer());
    add("W2", kInjectorSign, {1, 2}, bhpInjector());
    WellManager manager(&list);
    EXPECT_EQ(manager.facilities, &list);
    EXPECT_EQ(manager.wells, &list);
    // Blocks are counted on construction, one per well; unknowns stay 0 until the wells are
    // initialised and counted.
    EXPECT_EQ(manager.totalBlocks, 3);
    EXPECT_EQ(manager.totalConnections, 0);
    EXPECT_EQ(manager.totalUnknowns, 0);
    initialize(manager);

    EXPECT_EQ(list[0]->firstBlock, 3);
    EXPECT_EQ(list[1]->activeControl, nullptr);
    EXPECT_EQ(list[2]->firstBlock, 5);
    // Cell unknowns fill 0 to 5, so W0 gets 6. W1 adds none, so it and W2 both start at 7, and the
    // total is 2 for three wells.
    EXPECT_EQ(list[0]->firstUnknown, 6);
    EXPECT_EQ(list[1]->firstUnknown, 7);
    EXPECT_EQ(list[2]->firstUnknown, 7);
    EXPECT_EQ(manager.totalUnknowns, 2);
    EXPECT_EQ(manager.totalEquations, 2);
    EXPECT_EQ(manager.totalBlocks, 3);

    manager.collectBackupVariables(variables);
    // Each well adds two entries: on level 0 the half-open range of its single block, on level 1
    // an empty range. W1 is included although it has no perforations, here as {0, 4, 5}.
    const std::vector<std::array<std::uint64_t, 3>> expected = {{0, 3, 4}, {1, 0, 0}, {0, 4, 5}, {1, 0, 0}, {0, 5, 6}, {1, 0, 0}};
    ASSERT_EQ(variables.ranges.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(variables.ranges[k].level, expected[k][0]) << k;
        EXPECT_EQ(variables.ranges[k].first, expected[k][1]) << k;
        EXPECT_EQ(variables.ranges[k].last, expected[k][2]) << k;
    }

    // Level 0 has six slots, three cells and then three well blocks. The fill of -7 shows which
    // slots the gather leaves alone.
    std::vector<std::vector<std::int32_t>> statuses = {std::vector<std::int32_t>(6, -7), {}};
    manager.gatherWellVariables(statuses);
    // Slot 4 is W1's and keeps -7: a well without perforations is passed over, while the other two
    // write their status 3.
    EXPECT_EQ(statuses[0], std::vector<std::int32_t>({-7, -7, -7, 3, -7, 3}));
    // The 9 sits in W1's slot and must not reach the well, whose status stays 0 below; W0 and W2
    // take 1 and 2.
    statuses[0] = {0, 0, 0, 1, 9, 2};
    manager.scatterWellVariables(statuses);
    EXPECT_EQ(list[0]->blockStatus[0], 1);
    EXPECT_EQ(list[1]->blockStatus[0], 0);
    EXPECT_EQ(list[2]->blockStatus[0], 2);
}

TEST_F(WellManagerTest, WellsAreInitialisedOnce)
{
    StdWell& w0 = add("W0", kProducerSign, {0}, bhpProducer());
    add("W1", kProducerSign, {1}, bhpProducer());
    WellManager manager(&list);
    initialize(manager);
    // The fluid the well got in its first initialisation. The same pointer after later calls shows
    // that W0 was not set up again.
    const Fluid* copy = w0.fluid;
    ASSERT_NE(copy, nullptr);
    // A new input region replaces W1: only the new object is initialised,
    // in W1's place.
    owned[1] = makeWell("W1", kProducerSign, {2}, {2000}, {5}, bhpProducer(120.0), 2000.0);
    // The assignment to owned[1] destroyed the old W1, so its pointer in the list has to be
    // replaced before the manager walks the list again.
    list[1] = owned[1].get();
    const std::string out = captureLog(2, [&] {
        manager.initializeWells(model->levels, model->oldValues, *model->formulation, *model->fluid, false);
    });
    EXPECT_EQ(out.find("W0"), std::string::npos) << out;
    EXPECT_NE(out.find("Well W1 switched to BHP at   120.0"), std::string::npos) << out;
    EXPECT_EQ(w0.fluid, copy);
    // The new W1 takes over block 4, right behind W0's block 3.
    EXPECT_EQ(list[1]->firstBlock, 4);

    // A well added behind them takes the next block; one put in front of
    // them would take W0's blocks and give W0's state to its unknowns: the
    // run ends with an internal error naming W0 instead.
    add("W2", kProducerSign, {1}, bhpProducer());
    captureLog(2, [&] {
        manager.initializeWells(model->levels, model->oldValues, *model->formulation, *model->fluid, false);
    });
    EXPECT_EQ(list[2]->firstBlock, 5);
    add("A0", kProducerSign, {2}, bhpProducer());
    // Moves the last entry to the front: W0, W1, W2, A0 becomes A0, W0, W1, W2. A0 then claims
    // block 3, and W0, which holds 3, would have to start at 4.
    std::rotate(list.begin(), list.end() - 1, list.end());
    // EXPECT_EXIT runs the statement in a child process and matches only stderr, hence the
    // redirection of stdout. The manager in this process is not changed by it.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            manager.initializeWells(model->levels, model->oldValues, *model->formulation, *model->fluid, false);
        },
        testing::ExitedWithCode(255),
        literal("Well W0 holds blocks from 3 and connections from 0, but its place in the well list starts at "
                "block 4 and connection 0\n"));
}

TEST_F(WellManagerTest, EveryAssemblyHandsTheControlRowWeightToThePerforatedWellsHandlers)
{
    // The standard well weights its single row 1; the handlers start with
    // another weight, so only a hand-over brings them to it.  The well
    // without perforations is not assembled and keeps what its handler has.
    add("W0", kProducerSign, {0}, bhpProducer());
    add("W1", kProducerSign, {}, bhpProducer());
    add("W2", kInjectorSign, {1, 2}, bhpInjector());
    WellManager manager(&list);
    initialize(manager);
    // Differs from the standard well's weight in both fields, so a handler that was passed over is
    // recognised by either of them.
    const ControlRowWeight stale{true, 7.0};
    for (Well* w : list) {
        w->mlsbHandler = new MLSBHandler();
        w->mlsbHandler->setControlRowWeight(stale);
    }
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        // Set again for each thread count; otherwise the second pass would find the right weights
        // left by the first and prove nothing.
        for (Well* w : list) w->mlsbHandler->setControlRowWeight(stale);
        ovrix::ADvector_T residual = residualOf(manager, {1.0});
        std::vector<double> scale(residual.size(), 0.0);
        manager.controlSwitch(variables);
        manager.computeAllWells(residual, scale.data(), variables, 0.5, nullptr);
        // Wells 0 and 2 are the perforated ones; their handlers must have lost both stale fields.
        for (int i : {0, 2}) {
            EXPECT_FALSE(list[i]->mlsbHandler->controlRowWeight().controlRowOnly) << i;
            EXPECT_EQ(list[i]->mlsbHandler->controlRowWeight().weight, 1.0) << i;
        }
        EXPECT_TRUE(list[1]->mlsbHandler->controlRowWeight().controlRowOnly);
        EXPECT_EQ(list[1]->mlsbHandler->controlRowWeight().weight, 7.0);
    }
}

// An empty list must pass through every step: convergence holds with nothing to check, the update
// has nothing to change, and the null solution must not be read.
TEST_F(WellManagerTest, NoWells)
{
    WellManager manager(&list);
    EXPECT_EQ(manager.totalUnknowns, 0);
    EXPECT_EQ(manager.checkFacilitiesConverged(), 1);
    EXPECT_EQ(manager.updateAllWells(nullptr), VariableUpdate::Unchanged);
    ovrix::ADvector_T residual(6);
    std::vector<double> scale(6, 0.0);
    manager.computeAllWells(residual, scale.data(), variables, 1.0, nullptr);
    manager.controlSwitch(variables);
    EXPECT_TRUE(manager.saveWellStates().empty());
}

// Forty wells add to the rows of cell 0 in a parallel loop. Floating-point sums depend on their
// order, so equal results need both protection from simultaneous writes and a fixed order of
// addition.
TEST_F(WellManagerTest, ProducerAndInjectorInOneCellGiveOneResidualForAnyThreadCount)
{
    // Wells alternate between producers and injectors; every one perforates
    // cell 0 three times, most of them cells 1 or 2 as well.
    for (int k = 0; k < 40; ++k) {
        std::vector<int> cells = {0, 0, 0};
        // Wells with k % 3 equal to 1 or 2 also perforate the cell of that number; every third
        // well has cell 0 alone.
        if (k % 3 != 0) cells.push_back(k % 3);
        if (k % 2 == 0)
            add("P" + std::to_string(k), kProducerSign, cells, bhpProducer(140.0 + k), 5.0 + k);
        else
            add("I" + std::to_string(k), kInjectorSign, cells, bhpInjector(250.0 + k), 5.0 + k);
    }
    WellManager manager(&list);
    initialize(manager);
    const std::vector<double> fill = {1.5, -2.0, 0.75};

    std::vector<ovrix::ADvector_T> results;
    std::vector<std::vector<double>> scales;
    // One thread gives the reference. The count of 8 is repeated because a dependence on
    // scheduling may not show in a single run.
    for (int threads : {1, 8, 3, 8, 8, 8, 8}) {
        omp_set_num_threads(threads);
        // Residual and scale start afresh for each run, since the assembly adds to what it finds.
        ovrix::ADvector_T residual = residualOf(manager, fill);
        std::vector<double> scale(residual.size(), 0.0);
        manager.controlSwitch(variables);
        manager.computeAllWells(residual, scale.data(), variables, 0.5, nullptr);
        results.push_back(residual);
        scales.push_back(scale);
    }
    // Exact comparison with the single-thread run, derivatives included; a difference in the last
    // bit is a failure.
    for (std::size_t t = 1; t < results.size(); ++t) {
        EXPECT_EQ(scales[t], scales[0]);
        for (std::size_t r = 0; r < results[0].size(); ++r)
            EXPECT_TRUE(sameScalar(results[t][r], results[0][r])) << "threads case " << t << " row " << r;
    }

    // Conservation: each cell row lost dt times the flows of every well
    // perforating it, producers and injectors alike.
    const ovrix::ADvector_T initial = residualOf(manager, fill);
    // Cell row 2 * cell + e belongs to component e. The sum repeats the perforations of cell 0
    // three times per well, as the assembly must. The flows read here are those of the last run
    // and results[0] is from the first, which agrees only because all runs are equal.
    for (int cell = 0; cell < 3; ++cell) {
        for (int e = 0; e < kComponents; ++e) {
            double expected = initial[static_cast<std::size_t>(2 * cell + e)].value;
            for (const Well* w : list)
                for (int i = 0; i < w->perforationCount; ++i)
                    if (w->perforationCells[static_cast<std::size_t>(i)] == cell)
                        expected -= 0.5 * w->perforationComponentFlows[static_cast<std::size_t>(2 * i + e)].value;
            // The check allows a few units in the last place, since the order of subtraction here
            // need not be that of the assembly.
            EXPECT_DOUBLE_EQ(results[0][static_cast<std::size_t>(2 * cell + e)].value, expected) << cell << " " << e;
        }
    }
    // The producers take from cell 0 and the injectors give to it.
    EXPECT_GT(list[0]->perforationComponentFlows[0].value, 0.0);
    // Flows are positive into the well. An injector's are negative, so subtracting them adds to
    // the cell.
    EXPECT_LT(list[1]->perforationComponentFlows[0].value, 0.0);
}

TEST_F(WellManagerTest, MessagesOfParallelLoopsKeepTheWellOrder)
{
    for (int k = 0; k < 12; ++k) add("W" + std::to_string(k), kProducerSign, {k % 3}, bhpProducer(100.0 + k));
    WellManager manager(&list);
    initialize(manager);
    // The expected text is built serially in list order, each well's switch line directly followed
    // by its warning. Lines grouped by kind or mixed between wells would not match.
    std::string expected;
    for (int k = 0; k < 12; ++k) {
        // The well's own fallback is infeasible (no drawdown): every well
        // goes to SHUT at once.
        list[static_cast<std::size_t>(k)]->controls[0].bhp = 500.0;
        expected += "Well W" + std::to_string(k) + " switched to shut-down mode since no proper control can be used\n";
        // and, once per well, the warning that its limits shut it.
        expected += "Warning: Well W" + std::to_string(k) +
                    " is shut by its limits: none of its controls can be met at the pressures of its perforated "
                    "cells (BHP limit 500.0 bar); it stays shut while none can.\n";
    }
    // Twelve wells on eight threads, so that wells finish out of list order unless their messages
    // are held and put in order.
    omp_set_num_threads(8);
    const std::string out = captureLog(2, [&] { manager.controlSwitch(variables); });
    EXPECT_EQ(out, expected);
    for (const Well* w : list) EXPECT_FALSE(w->isOpen);
}

// W0 and W2 can fail an update on their BHP limit of 20; W1, without perforations, has no unknown
// and must not disturb the others.
TEST_F(WellManagerTest, FailedUpdatesAreRolledBack)
{
    add("W0", kProducerSign, {0}, {control(kOilRateControl, kBhpControl, 50, 20), shut()});
    add("W1", kProducerSign, {}, bhpProducer());
    add("W2", kProducerSign, {1}, {control(kOilRateControl, kBhpControl, 50, 20), shut()});
    WellManager manager(&list);
    initialize(manager);
    manager.setVarCheckerParameters(0.1, 0.2, 0.1);
    // Eight entries: six for the cells, one each for W0 and W2. An update subtracts its entry from
    // the unknown.
    std::vector<double> solution(static_cast<std::size_t>(2 * model->nb() + manager.totalUnknowns), 0.0);
    const double b0 = list[0]->bhp().value;
    const double b2 = list[2]->bhp().value;

    // Near the limit an update is held at 10% beyond it.
    solution[static_cast<std::size_t>(list[0]->firstUnknown)] = b0 + 10.0;
    // The entry b0 + 10 would take the BHP to -10. It is held at 18 instead, which is the limit of
    // 20 less 10%, and this does not count as a failure.
    EXPECT_EQ(manager.updateAllWells(solution.data()), VariableUpdate::Unchanged);
    EXPECT_DOUBLE_EQ(list[0]->bhp().value, 18.0);
    EXPECT_EQ(list[2]->bhp().value, b2);

    // Below the limit nothing holds it: a well update that fails before any
    // state was saved has nothing to go back to, the update fails all the
    // same.
    list[0]->bhpVariable().value = 10.0;
    // The BHP starts at 10, already under 18, so 10 - 20 = -10 goes through.
    solution[static_cast<std::size_t>(list[0]->firstUnknown)] = 20.0;
    std::string out;
    VariableUpdate result = VariableUpdate::Unchanged;
    out = captureLog(2, [&] { result = manager.updateAllWells(solution.data()); });
    EXPECT_EQ(result, VariableUpdate::Failed);
    EXPECT_EQ(list[0]->bhp().value, -10.0);
    EXPECT_EQ(out, "Well: W0, BHP = -10\n");

    // With saved states both failing wells go back to them.
    list[0]->bhpVariable().value = 10.0;
    // With the 13 set below, W2 ends at 12 - 13 = -1, while W0 still has its entry of 20 and ends
    // at -10: two failures in one parallel update.
    list[2]->bhpVariable().value = 12.0;
    // Saved after the BHPs were set, so 10 and 12 are the values the rollback must bring back.
    manager.saveWellStates();
    // A leftover count in the well without perforations: the update has to clear the change
    // statistics there too.
    list[1]->changeStats.sampleCount = 5;
    solution[static_cast<std::size_t>(list[2]->firstUnknown)] = 13.0;
    omp_set_num_threads(8);
    captureLog(0, [&] { result = manager.updateAllWells(solution.data()); });
    EXPECT_EQ(result, VariableUpdate::Failed);
    EXPECT_EQ(list[0]->bhp().value, 10.0);
    EXPECT_EQ(list[2]->bhp().value, 12.0);
    EXPECT_EQ(list[1]->changeStats.sampleCount, 0);

    // A plain update reports no change.
    solution.assign(solution.size(), 0.0);
    EXPECT_EQ(manager.updateAllWells(solution.data()), VariableUpdate::Unchanged);
    // The count starts again with each update, so one update of one unknown leaves one sample,
    // whatever ran before.
    EXPECT_EQ(list[0]->changeStats.sampleCount, 1);
}

// The result is 1 when every well is converged and 0 otherwise. Two things can prevent it: a
// control whose limit is violated and a change beyond the checker's limits.
TEST_F(WellManagerTest, Convergence)
{
    add("W0", kProducerSign, {0}, bhpProducer());
    add("W1", kProducerSign, {}, bhpProducer());
    add("W2", kProducerSign, {1}, {control(kBhpControl, kOilRateControl, 1.0, 150.0), shut()});
    WellManager manager(&list);
    initialize(manager);
    // W2's oil rate at its BHP is far beyond its limit of 1.
    std::string out;
    out = captureLog(2, [&] { EXPECT_EQ(manager.checkFacilitiesConverged(), 0); });
    EXPECT_EQ(out, "[X: W2] ");
    // With the limit out of reach the same state passes, so it was the rate limit alone that held
    // convergence back.
    list[2]->controls[0].rate = 1e6;
    EXPECT_EQ(manager.checkFacilitiesConverged(), 1);

    // A well whose last update exceeded the change limits, perforated or not.
    manager.setVarCheckerParameters(0.1, 0.2, 0.1);
    // The sample goes into W1, which has no perforations. All controls are met by now, so only the
    // check of changes can bring the result back to 0.
    list[1]->changeStats.accumulatePressure(150.0, 100.0, 4);
    out = captureLog(2, [&] { EXPECT_EQ(manager.checkFacilitiesConverged(), 0); });
    EXPECT_NE(out.find("Change in p = "), std::string::npos) << out;
    EXPECT_EQ(manager.checkVariableChanges(), 0);
}

TEST_F(WellManagerTest, StateRecordsAreSavedRestoredAndApplied)
{
    add("W0", kProducerSign, {0}, bhpProducer());
    add("W1", kProducerSign, {}, bhpProducer());
    add("W2", kInjectorSign, {1, 2}, bhpInjector());
    WellManager manager(&list);
    initialize(manager);
    const std::vector<WellStateRecord>& saved = manager.saveWellStates();
    ASSERT_EQ(saved.size(), 3u);
    // One pressure per perforation and one for the BHP: 2 for W0 and 3 for W2. W1, without
    // perforations, has an empty record.
    EXPECT_EQ(saved[0].vPressures.size(), 2u);
    EXPECT_TRUE(saved[1].vPressures.empty());
    EXPECT_EQ(saved[2].vPressures.size(), 3u);
    // saved refers to the manager's own records, which restoreWellStates overwrites below; the
    // copy keeps the first state for the later cases.
    const std::vector<WellStateRecord> copy = saved;

    list[0]->bhpVariable().value = 1.0;
    list[2]->bhpVariable().value = 2.0;
    manager.applyStoredWellStates(0);
    EXPECT_EQ(list[0]->bhp().value, 150.0);
    EXPECT_EQ(list[2]->bhp().value, 260.0);

    // States from elsewhere (a results file): copied in, then applied.
    std::vector<WellStateRecord> states = copy;
    // The first pressure entry is the BHP, as the 140 read back from the well shows.
    states[0].vPressures[0] = 140.0;
    // W2 was not saved there: it keeps its state.
    states[2] = WellStateRecord();
    list[2]->bhpVariable().value = 255.0;
    manager.restoreWellStates(states);
    EXPECT_EQ(list[0]->bhp().value, 140.0);
    EXPECT_EQ(list[2]->bhp().value, 255.0);
    // The manager's stored record has changed along with the well, so applying the stored states
    // later gives 140 and not 150.
    EXPECT_EQ(manager.wellStates[0].vPressures[0], 140.0);

    states.pop_back();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            manager.restoreWellStates(states);
        },
        testing::ExitedWithCode(1), literal("Well states: 2 records for 3 wells. Exit...\n"));
    states = copy;
    // W2 has two perforations and so needs two densities; a non-empty record that does not fit
    // ends the run, unlike the wholly empty one above.
    states[2].vAverageDensity.clear();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            manager.restoreWellStates(states);
        },
        testing::ExitedWithCode(1),
        literal("Well state record of well W2 does not fit the well: vAverageDensity has 0 entries, 2 "
                           "expected. Exit...\n"));
}

TEST_F(WellManagerTest, ReportsOfPerforatedWells)
{
    // The reference name starts the report file names, so it is set before the wells are
    // initialised and open their files.
    Logger::instance().referenceName() = "RUN";
    Logger::instance().setLogName();
    OutputSettings::instance().wells = true;
    add("W0", kProducerSign, {0}, bhpProducer());
    add("W1", kProducerSign, {}, bhpProducer());
    add("W2", kInjectorSign, {1, 2}, bhpInjector());
    WellManager manager(&list);
    initialize(manager);
    // The setting counts when a well opens its file. Switched off afterwards, it does not stop
    // reports to files already open.
    OutputSettings::instance().wells = false;
    manager.writeWellReports(3.0);
    // Closes the files before they are read, so that buffered text has reached the disk.
    Logger::instance().closeAll(false);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
    // starts with this line.
    EXPECT_EQ(trux_test::readFile("RUN.sim.StdWell_W0.txt").rfind("Time = 3\n", 0), 0u);
    EXPECT_EQ(trux_test::readFile("RUN.sim.StdWell_W2.txt").rfind("Time = 3\n", 0), 0u);
    EXPECT_FALSE(trux_test::fileExists("RUN.sim.StdWell_W1.txt"));
}

}  // namespace
