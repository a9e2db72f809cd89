// Building the controls from OPTPARS entries and the input regions.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "ProblemTestSupport.h"

namespace {

using namespace problem_test;

// Fixture for the tests that construct a whole OptimizationProblem. A test first fills the
// regions, the settings and the control entries and then calls build(), because the constructor
// reads them all; a change made later takes effect through rebuild().
class ControlSetup : public ProblemTest {
protected:
    // Two regions of five cells: injector I1 in cell 0, producer P1 in cell
    // 4; the second region gives P1 a new BHP target.
    void twoRegionDeck()
    {
        // The time steps 10 + 20 end the first schedule step at 30, and the 30 of the second
        // region ends the next one at 60.
        InputRegion* r0 = rowRegion(5, {10.0, 20.0});
        r0->wellOptions.wellSpecs["P1"] = well("P1", -1, {4});
        r0->wellOptions.wellSpecs["I1"] = well("I1", 1, {0});
        // The second region is derived after both wells are in place, since it has to contain them
        // too: the tests go on to change its P1 and its I1.
        InputRegion* r1 = inheritedRegion(*r0, {30.0});
        r1->wellOptions.wellSpecs["P1"].controlsChanged = true;
        r1->wellOptions.wellSpecs["P1"].targetBhp = 120.0;
        d.regionList = {r0, r1};
    }

    void build()
    {
        simulation_test::prepareSimulation();
        controller = simulation_test::makeController(script, store);
        // The constructor itself sets up the controls, so a conflict in the input ends the run
        // here. The problem refers to the controller, which must therefore exist first.
        problem = std::make_unique<OptimizationProblem>(*controller, memory.access());
    }

    // The controls built again from scratch, as the multilevel and sample
    // drivers do.
    void rebuild(int controlSteps)
    {
        problem->resetControls();
        problem->controls.clear();
        // The argument is an upper limit on the control steps: with more schedule steps than that,
        // neighbouring ones are averaged into one value.
        problem->setupControls(controlSteps);
    }

    // Searches by key, for example "WBHP:P1" for a well control, and gives nullptr when no control
    // has that key. The pointer refers to an element of problem->controls, so it must be fetched
    // again after rebuild(), which clears that list.
    const ControlParameter* control(const std::string& key) const
    {
        for (const ControlParameter& c : problem->controls)
            if (c.key == key) return &c;
        return nullptr;
    }

    // Declared before the problem, so that it is destroyed after it: members go in reverse order
    // of declaration, and the problem was built on this controller.
    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
};

// Standard output to the error stream, so that death tests see the messages.
void toStderr()
{
    // Text still buffered goes to the old target before the descriptor is switched. The function
    // is called inside the death test statement, which runs in a child process, so the standard
    // output of the test program itself is left as it was.
    std::cout.flush();
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

TEST_F(ControlSetup, WellControlsTakeOneValuePerScheduleStepFromTheTargetsInForce)
{
    twoRegionDeck();
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    addControlEntry(kControlWBHP, "P1", 50.0, 400.0);
    // The pattern "*" selects both wells. Injection rates are negative in the controls, hence the
    // range from -500 to 0 around the expected -200.
    addControlEntry(kControlWWIR, "*", -500.0, 0.0);
    build();

    // The wells come in order of name, not of insertion: P1 was added first but gets index 1,
    // which is the wellIndex expected of its control below.
    EXPECT_EQ(problem->wellNames, (std::vector<std::string>{"I1", "P1"}));
    EXPECT_EQ(problem->wellGroups, (std::vector<std::string>{"G", "G"}));
    EXPECT_EQ(problem->wellTypes, (std::vector<int>{1, -1}));
    EXPECT_EQ(problem->scheduleStepCount, 2);
    EXPECT_EQ(problem->controlStepCount, 2);
    EXPECT_EQ(problem->scheduleStepEnds, (std::vector<double>{30.0, 60.0}));

    ASSERT_EQ(problem->controls.size(), 2u);
    const ControlParameter* bhp = control("WBHP:P1");
    ASSERT_NE(bhp, nullptr);
    EXPECT_EQ(bhp->kind, kControlWBHP);
    EXPECT_EQ(bhp->isPropertyControl, 0);
    EXPECT_EQ(bhp->wellIndex, 1);
    EXPECT_EQ(bhp->wellName, "P1");
    // Schedule step 0 takes the target P1 was created with, 150, and step 1 the 120 set in the
    // second region.
    EXPECT_EQ(bhp->values, (std::vector<double>{150.0, 120.0}));
    EXPECT_EQ(bhp->scheduleStepsOfStep, (std::vector<std::vector<int>>{{0}, {1}}));
    EXPECT_EQ(bhp->lowerBounds, (std::vector<double>{50.0, 50.0}));
    EXPECT_EQ(bhp->upperBounds, (std::vector<double>{400.0, 400.0}));
    EXPECT_EQ(bhp->stepFlagsOr, (std::vector<bool>{false, false}));
    EXPECT_EQ(bhp->stepFlagsAnd, (std::vector<bool>{true, true}));

    // The producer has no injection target: only I1 gets an injection control.
    const ControlParameter* rate = control("WWIR:I1");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->values, (std::vector<double>{-200.0, -200.0}));
    EXPECT_EQ(rate->wellIndex, 0);

    // Two controls with two control steps each give 2 * 2 = 4 variables, two of them in each
    // schedule step.
    EXPECT_EQ(problem->variableCount, 4);
    EXPECT_EQ(problem->variablesPerScheduleStep, (std::vector<int>{2, 2}));
    // Region 0 is current again.
    EXPECT_EQ(d.currentRegion, 0);
    // Collecting the targets passes through the second region, where P1 has 120. The options in
    // force must be back at 150 afterwards, or a run would start with the targets of the last
    // region.
    EXPECT_EQ(d.wellOptions.wellSpecs["P1"].targetBhp, 150.0);
}

TEST_F(ControlSetup, EntriesActOnlyWithinTheirScheduleSteps)
{
    twoRegionDeck();
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    // The two -1 leave the perforation range open, and the final 1 is the first schedule step the
    // entry acts on. Step 0 therefore gets no value, and each control holds a single one, for step
    // 1.
    addControlEntry(kControlWBHP, "G", 0.0, 1e20, -1, -1, 1);
    build();
    // A group name selects both wells; the injector's BHP target counts.
    ASSERT_EQ(problem->controls.size(), 2u);
    EXPECT_EQ(control("WBHP:P1")->values, (std::vector<double>{120.0}));
    EXPECT_EQ(control("WBHP:P1")->scheduleStepsOfStep, (std::vector<std::vector<int>>{{1}}));
    EXPECT_EQ(control("WBHP:I1")->values, (std::vector<double>{300.0}));
    EXPECT_EQ(problem->variablesPerScheduleStep, (std::vector<int>{0, 2}));
}

TEST_F(ControlSetup, WellsWithoutAnOpenActivePerforationOrWithAZeroTargetGetNoControl)
{
    twoRegionDeck();
    // The only perforation of I1 is closed in both regions, because a control collects its entries
    // over all schedule steps and one open perforation would be enough to give a value.
    d.regionList[0]->wellOptions.wellSpecs["I1"].completions[0].status = -1;
    d.regionList[1]->wellOptions.wellSpecs["I1"].completions[0].status = -1;
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    addControlEntry(kControlWBHP, "*");
    // P1 has a BHP target but no oil rate target, so this entry adds nothing and only the BHP
    // control of P1 remains.
    addControlEntry(kControlWOPR, "*");
    build();
    ASSERT_EQ(problem->controls.size(), 1u);
    EXPECT_EQ(problem->controls[0].key, "WBHP:P1");
}

TEST_F(ControlSetup, PerforationControlsCoverTheOpenPerforationsInTheRange)
{
    InputRegion* r0 = rowRegion(5, {10.0});
    r0->wellOptions.wellSpecs["P1"] = well("P1", -1, {2, 3, 4});
    r0->wellOptions.wellSpecs["P1"].completions[1].wellIndex = 7.5;
    r0->wellOptions.wellSpecs["P1"].completions[2].status = -1;
    d.regionList = {r0};
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    // The range 1 to 2 leaves out perforation 0, and perforation 2 is closed, so perforation 1 is
    // the only one left. Its index becomes the last part of the key, and its well index of 7.5 the
    // value.
    addControlEntry(kControlCWIN, "P1", 0.0, 100.0, 1, 2);
    build();
    ASSERT_EQ(problem->controls.size(), 1u);
    const ControlParameter& c = problem->controls[0];
    EXPECT_EQ(c.key, "CWIN:P1:1");
    EXPECT_EQ(c.kind, kControlCWIN);
    EXPECT_EQ(c.perforationIndex, 1);
    EXPECT_EQ(c.values, (std::vector<double>{7.5}));
}

TEST_F(ControlSetup, FewerControlStepsAverageTheScheduleSteps)
{
    InputRegion* r0 = rowRegion(5, {10.0});
    r0->wellOptions.wellSpecs["P1"] = well("P1", -1, {4});
    d.regionList = {r0};
    for (double bhp : {140.0, 130.0, 120.0}) {
        // Each region is derived from the one before, so the well is carried along while its
        // target falls from 150 to 120 over four schedule steps.
        InputRegion* next = inheritedRegion(*d.regionList.back(), {10.0});
        next->wellOptions.wellSpecs["P1"].controlsChanged = true;
        next->wellOptions.wellSpecs["P1"].targetBhp = bhp;
        d.regionList.push_back(next);
    }
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    addControlEntry(kControlWBHP, "P1");
    build();
    EXPECT_EQ(control("WBHP:P1")->values, (std::vector<double>{150.0, 140.0, 130.0, 120.0}));

    rebuild(2);
    EXPECT_EQ(problem->controlStepCount, 2);
    EXPECT_EQ(problem->variableCount, 2);
    // The pairs of steps are averaged: (150 + 140) / 2 = 145 and (130 + 120) / 2 = 125.
    EXPECT_EQ(control("WBHP:P1")->values, (std::vector<double>{145.0, 125.0}));
    EXPECT_EQ(control("WBHP:P1")->scheduleStepsOfStep, (std::vector<std::vector<int>>{{0, 1}, {2, 3}}));

    // Loaded variables of the right count replace the values.
    s.loadedControls = {111.0};
    // One control with one control step makes one variable, which matches the single loaded value.
    // Without it the value would be the mean of all four targets, 135.
    rebuild(1);
    EXPECT_EQ(control("WBHP:P1")->values, (std::vector<double>{111.0}));
}

TEST_F(ControlSetup, PermControlsOnePerCellOnAConnectionWithItsNeighbours)
{
    InputRegion* r0 = rowRegion(4, {10.0});
    r0->wellOptions.wellSpecs["P1"] = well("P1", -1, {2});
    // A multiplier that differs in one cell shows that each control starts from the value of its
    // own cell. The second region inherits it, so the average over both schedule steps is still 2.
    r0->arrays.MULTPERM[3] = 2.0;
    d.regionList = {r0, inheritedRegion(*r0, {5.0})};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlPERM;
    addControlEntry(kControlPERM, "", 0.0, 10.0);
    build();

    ASSERT_EQ(problem->controls.size(), 4u);
    // Each list starts with the control's own cell, followed by its neighbours in the row; the end
    // cells 0 and 3 have just one.
    const std::vector<std::vector<int>> cells{{0, 1}, {1, 0, 2}, {2, 1, 3}, {3, 2}};
    for (int g = 0; g < 4; ++g) {
        const ControlParameter& c = problem->controls[static_cast<std::size_t>(g)];
        EXPECT_EQ(c.key, "PERM:" + std::to_string(g));
        EXPECT_EQ(c.isPropertyControl, 1);
        EXPECT_EQ(c.cells, cells[static_cast<std::size_t>(g)]);
        EXPECT_EQ(c.inputCell, g);
        // One control step in history matching: the two entries averaged.
        EXPECT_EQ(c.values, (std::vector<double>{g == 3 ? 2.0 : 1.0}));
        EXPECT_EQ(c.upperBounds, (std::vector<double>{10.0}));
        // The entry gave 0 as the lower bound, which is raised to 1e-8 so that the multiplier
        // stays positive. A bound that is already positive, such as the 0.5 of the next test, is
        // kept.
        EXPECT_EQ(c.lowerBounds, (std::vector<double>{1e-8}));
    }
    // P1 is perforated in cell 2, so the control of that cell carries the indices of the well and
    // the perforation; a cell without a well has -1.
    EXPECT_EQ(problem->controls[2].wellIndex, 0);
    EXPECT_EQ(problem->controls[2].perforationIndex, 0);
    EXPECT_EQ(problem->controls[1].wellIndex, -1);
    // Every cell has a control here, so the list of controlled cells and the list from cell to
    // control are both 0 to 3.
    EXPECT_EQ(problem->permCells, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(problem->cellPermControl, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(problem->controlStepCount, 1);
    EXPECT_EQ(problem->variableCount, 4);
}

TEST_F(ControlSetup, PermRangesSelectCellsAndTwoEntriesStillGiveOneValuePerStep)
{
    d.regionList = {rowRegion(6, {10.0})};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlPERM;
    addControlEntry(kControlPERM, "", 0.5, 5.0, 0, 1);
    addControlEntry(kControlPERM, "", 0.5, 5.0, 4, 5);
    build();
    std::vector<std::string> keys;
    for (const ControlParameter& c : problem->controls) {
        keys.push_back(c.key);
        EXPECT_EQ(c.values.size(), 1u) << c.key;
        EXPECT_EQ(c.lowerBounds, (std::vector<double>{0.5}));
    }
    // The keys carry the cell index and not the position in the list: the third control is PERM:4,
    // because cells 2 and 3 lie in neither range.
    EXPECT_EQ(keys, (std::vector<std::string>{"PERM:0", "PERM:1", "PERM:4", "PERM:5"}));
    EXPECT_EQ(problem->variableCount, 4);
}

// Fixture for controls on connections. In the row of four cells connection m joins the cells m and
// m + 1, so a cell pair and its connection are easy to match by hand.
class TranControls : public ControlSetup {
protected:
    // Four cells in a row joined by three listed connections; fault F1 is
    // the X face of cell (2,1,1), i.e. the pair of cells 1 and 2.
    void faultDeck()
    {
        d.regionList = {connectionRegion(4, {10.0})};
        s.optimizationType = OptimizationSettings::kHistoryMatching;
        s.propertyControlKind = kControlTRAN;
        s.faultNames = {"F1"};
        // The box is given as lower and upper i, j and k, counted from 1, while cells count from
        // 0: i = 2 is cell 1, and its X face leads to cell 2.
        s.faultBoxes = {{2, 2, 1, 1, 1, 1}};
        s.faultFaces = {0};
        s.multiplierFaultNames = {"F1"};
        s.faultMultipliers = {0.5};
        s.faultMultiplierActive = {true};
        // The switch sits in the shared instance and has to be on before build(), since the set-up
        // reads it to decide which connections get controls.
        ControlSpaceReduction::instance().faultsActive = true;
        addControlEntry(kControlTRAN, "", 0.0, 3.0);
    }
    // Reads the stored input of region 0, as opposed to d.grid, which holds the data in force; the
    // fault factors have to reach both.
    double regionZeroMultiplier(std::size_t m) const { return d.regionList[0]->grid.connections[m].multiplier.value; }
};

TEST_F(TranControls, WithoutTheFaultMappingEveryConnectionGetsAControl)
{
    d.regionList = {connectionRegion(4, {10.0})};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlTRAN;
    addControlEntry(kControlTRAN, "", 0.0, 3.0);
    build();
    ASSERT_EQ(problem->controls.size(), 3u);
    for (int m = 0; m < 3; ++m) {
        const ControlParameter& c = problem->controls[static_cast<std::size_t>(m)];
        EXPECT_EQ(c.key, "TRAN:" + std::to_string(m));
        // Without faults the control, the listed connection and the input connection share one
        // numbering, and the value is the connection's own multiplier of 1.
        EXPECT_EQ(c.connectionIndex, m);
        EXPECT_EQ(c.inputConnectionIndex, m);
        EXPECT_EQ(c.cells, (std::vector<int>{m, m + 1}));
        EXPECT_EQ(c.values, (std::vector<double>{1.0}));
        EXPECT_TRUE(c.faultName.empty());
    }
    EXPECT_EQ(problem->permCells, (std::vector<int>{0, 1, 2}));
}

TEST_F(TranControls, FaultMultipliersEnterTheInputOnceWhateverTheNumberOfSetUps)
{
    faultDeck();
    // It covers the same connection again and must lead neither to a second control nor to a
    // second application of the factor.
    addControlEntry(kControlTRAN, "", 0.0, 3.0);  // a second entry
    Logger::instance().setScreenLevel(1);
    testing::internal::CaptureStdout();
    build();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("1 fault multipliers have been updated!\n"), std::string::npos) << out;

    // Only the connection on the fault is controlled; it holds the factor.
    ASSERT_EQ(problem->controls.size(), 1u);
    EXPECT_EQ(problem->controls[0].key, "TRAN:1");
    EXPECT_EQ(problem->controls[0].faultName, "F1");
    EXPECT_EQ(problem->controls[0].values, (std::vector<double>{0.5}));
    EXPECT_EQ(regionZeroMultiplier(1), 0.5);
    EXPECT_EQ(regionZeroMultiplier(0), 1.0);
    EXPECT_EQ(d.grid.connections[1].multiplier.value, 0.5);

    // Every set-up passes the fault factors again. If they were multiplied onto the input each
    // time, the first repeat would already give 0.5 * 0.5 = 0.25.
    for (int again = 0; again < 3; ++again) rebuild(1);
    EXPECT_EQ(regionZeroMultiplier(1), 0.5);
    EXPECT_EQ(d.grid.connections[1].multiplier.value, 0.5);
    EXPECT_EQ(problem->controls[0].values, (std::vector<double>{0.5}));
}

TEST_F(TranControls, AFaultThatIsNotOptimisedKeepsItsFactorButGetsNoControl)
{
    faultDeck();
    // F2 is the X face of cell (1,1,1): the pair of cells 0 and 1.  F1 is
    // listed twice: the repeated pair is reported and kept.
    s.faultNames = {"F1", "F2", "F1"};
    s.faultBoxes = {{2, 2, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1}};
    s.faultFaces = {0, 0, 0};
    s.multiplierFaultNames = {"F1", "F2"};
    s.faultMultipliers = {0.5, 0.25};
    // The flag of F2 only keeps it out of the controls: its 0.25 is still written to connection 0,
    // which is why the message counts two factors.
    s.faultMultiplierActive = {true, false};
    Logger::instance().setScreenLevel(1);
    testing::internal::CaptureStdout();
    build();
    const std::string out = testing::internal::GetCapturedStdout();
    // Entries are numbered from 0, so #2 is the third one, the repeated F1.
    EXPECT_NE(out.find("Error: fault F1 (entry #2) duplicates the cell pair 1:2!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2 fault multipliers have been updated!\n"), std::string::npos) << out;

    ASSERT_EQ(problem->controls.size(), 1u);
    EXPECT_EQ(problem->controls[0].key, "TRAN:1");
    EXPECT_EQ(regionZeroMultiplier(0), 0.25);
    EXPECT_EQ(regionZeroMultiplier(1), 0.5);
    EXPECT_EQ(regionZeroMultiplier(2), 1.0);
}

// Property controls must match the kind of input they scale. Each death test statement runs in a
// child process, so the parent keeps no half-built problem.
TEST_F(ControlSetup, PropertyControlInputConflictsEndTheRun)
{
    // TRAN controls over a permeability field.
    d.regionList = {rowRegion(3, {10.0})};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlTRAN;
    addControlEntry(kControlTRAN, "");
    EXPECT_EXIT(
        {
            toStderr();
            build();
        },
        testing::ExitedWithCode(255), "Error: PERM field cannot be used for as TRAN controls are chosen!");
}

TEST_F(ControlSetup, PermControlsWithoutPermeabilityMultipliersEndTheRun)
{
    // The opposite conflict: the region lists connections, which only TRAN controls can act on,
    // while PERM controls are asked for.
    d.regionList = {connectionRegion(3, {10.0})};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlPERM;
    addControlEntry(kControlPERM, "");
    EXPECT_EXIT(
        {
            toStderr();
            build();
        },
        testing::ExitedWithCode(255), "Error: input data specified for TRAN controls while PERM controls are in use!");
}

TEST_F(ControlSetup, AnUnknownKindOrNoControlAtAllEndsTheRunWithAnErrorCode)
{
    twoRegionDeck();
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    addControlEntry(kControlWLPR, "P1");
    EXPECT_EXIT(
        {
            toStderr();
            build();
        },
        testing::ExitedWithCode(255), "Error: wrong type of control!");

    // Starts from fresh settings; the WLPR entry would otherwise end the run with the first
    // message before the missing controls are noticed.
    s = OptimizationSettings();
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    addControlEntry(kControlWOPR, "P1");  // P1 has no oil target
    EXPECT_EXIT(
        {
            toStderr();
            build();
        },
        testing::ExitedWithCode(255), "Error: no control parameter has been defined.");
}

TEST_F(ControlSetup, MakingAHistoryBuildsNoControlsButPreparesTheRuns)
{
    twoRegionDeck();
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.makeHistory = true;
    addControlEntry(kControlWBHP, "*");
    build();
    EXPECT_TRUE(problem->controls.empty());
    EXPECT_EQ(problem->variableCount, 0);
    EXPECT_EQ(problem->scheduleStepEnds, (std::vector<double>{30.0, 60.0}));
    EXPECT_EQ(problem->wellNames.size(), 2u);
    // Each region is switched to output at every time step, so that the history run records its
    // results throughout.
    for (const InputRegion* r : d.regionList) EXPECT_EQ(r->controls.output.outputFrequency, kTimeStepOutput);
}

TEST_F(ControlSetup, TheSetUpIsSilentAndRestoresTheLogLevels)
{
    twoRegionDeck();
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    addControlEntry(kControlWBHP, "*");
    simulation_test::prepareSimulation();
    controller = simulation_test::makeController(script, store);
    // The steps of build() are written out here so that the levels can be set and the capture
    // started directly before the constructor. Unusual levels, 3 and 2, show that the earlier ones
    // are restored and not some fixed default.
    Logger::instance().setScreenLevel(3);
    Logger::instance().setFileLevel(2);
    testing::internal::CaptureStdout();
    problem = std::make_unique<OptimizationProblem>(*controller, memory.access());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(Logger::instance().getScreenLevel(), 3);
    EXPECT_EQ(Logger::instance().getFileLevel(), 2);
}

} // namespace
