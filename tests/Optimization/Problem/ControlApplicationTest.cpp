// Writing control values into the simulator input, and moving multipliers
// between the controls and the property data.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "ProblemTestSupport.h"
#include "Wells/Well.h"

namespace {

using namespace problem_test;

class ControlApplication : public ProblemTest {
protected:
    // Call this once the regions, settings and control entries are in place, since the controller
    // and the problem are constructed from them. Regions edited afterwards are seen only when the
    // controls are applied.
    void build()
    {
        simulation_test::prepareSimulation();
        controller = simulation_test::makeController(script, store);
        problem = std::make_unique<OptimizationProblem>(*controller, memory.access());
    }
    // A missing key fails the test but still has to return a reference, so the first control
    // stands in; the list must not be empty.
    ControlParameter& control(const std::string& key)
    {
        for (ControlParameter& c : problem->controls)
            if (c.key == key) return c;
        ADD_FAILURE() << "no control " << key;
        return problem->controls.front();
    }
    // The look-up by [] inserts a default record when the well is absent, so a test for presence
    // has to use count() or at() instead.
    WellSpecRecord& regionWell(int region, const std::string& name)
    {
        return d.regionList[static_cast<std::size_t>(region)]->wellOptions.wellSpecs[name];
    }

    // Producer P1 (cell 4) and injector I1 (cell 0) over three regions; only
    // the first states anything.
    void productionDeck()
    {
        // P1 is completed in two cells, which gives it two perforation controls, CWIN:P1:0 and
        // CWIN:P1:1.
        InputRegion* r0 = rowRegion(5, {10.0});
        r0->wellOptions.wellSpecs["P1"] = well("P1", -1, {3, 4});
        r0->wellOptions.wellSpecs["I1"] = well("I1", 1, {0});
        // Inherits the wells of r0 as they stand now, so they must be entered before this call.
        InputRegion* r1 = inheritedRegion(*r0, {10.0});
        InputRegion* r2 = inheritedRegion(*r1, {10.0});
        d.regionList = {r0, r1, r2};
        s.optimizationType = OptimizationSettings::kProductionOptimization;
    }

    // Declared before the problem, which is built on the controller, so that the problem is
    // destroyed first.
    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
};

TEST_F(ControlApplication, BhpAndRateValuesBecomeTheTargetsOfTheirSchedulesSteps)
{
    productionDeck();
    addControlEntry(kControlWBHP, "P1");
    addControlEntry(kControlWWIR, "I1");
    build();
    // One value for each of the three schedule steps: value i is meant for region i.
    control("WBHP:P1").values = {170.0, 160.0, 130.0};
    // Injection rates are negative, and the sign reaches the well record unchanged.
    control("WWIR:I1").values = {-250.0, -260.0, -270.0};
    problem->applyControls();

    const double bhp[] = {170.0, 160.0, 130.0};
    const double rate[] = {-250.0, -260.0, -270.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(regionWell(i, "P1").targetBhp, bhp[i]) << i;
        EXPECT_TRUE(regionWell(i, "P1").controlsChanged) << i;
        EXPECT_EQ(regionWell(i, "I1").injectionRate, rate[i]) << i;
        EXPECT_TRUE(regionWell(i, "I1").controlsChanged) << i;
    }
    // Region 0 is loaded with the new targets, and its well objects with it.
    EXPECT_EQ(d.currentRegion, 0);
    EXPECT_EQ(d.wellOptions.wellSpecs["P1"].targetBhp, 170.0);
    ASSERT_EQ(d.wells.size(), 2u);
    // The wells follow the name order of the well table, so I1 comes first and P1 is at index 1.
    EXPECT_EQ(d.wells[1]->name, "P1");
    EXPECT_EQ(d.wells[1]->controls.front().bhp.value, 170.0);
}

TEST_F(ControlApplication, TheInputEqualsADeckEditedByHandToTheSameTargets)
{
    productionDeck();
    addControlEntry(kControlWBHP, "P1");
    build();
    // The second value repeats the first on purpose: region 1 must still be marked as having its
    // controls given, just as a deck section that states the same target again.
    control("WBHP:P1").values = {175.0, 175.0, 140.0};
    problem->applyControls();

    // The same deck with the targets written into WCONPROD of each section.
    InputRegion* h0 = rowRegion(5, {10.0});
    h0->wellOptions.wellSpecs["P1"] = well("P1", -1, {3, 4});
    h0->wellOptions.wellSpecs["I1"] = well("I1", 1, {0});
    h0->wellOptions.wellSpecs["P1"].targetBhp = 175.0;
    // Takes over the target of 175 from h0, so only the flag has to be set by hand; h2 then states
    // its own target of 140.
    InputRegion* h1 = inheritedRegion(*h0, {10.0});
    h1->wellOptions.wellSpecs["P1"].controlsChanged = true;
    InputRegion* h2 = inheritedRegion(*h1, {10.0});
    h2->wellOptions.wellSpecs["P1"].controlsChanged = true;
    h2->wellOptions.wellSpecs["P1"].targetBhp = 140.0;
    const InputRegion* hand[] = {h0, h1, h2};
    for (int i = 0; i < 3; ++i) {
        const WellSpecRecord& a = regionWell(i, "P1");
        const WellSpecRecord& b = hand[i]->wellOptions.wellSpecs.at("P1");
        EXPECT_EQ(a.targetBhp, b.targetBhp) << i;
        EXPECT_EQ(a.controlsChanged, b.controlsChanged) << i;
        EXPECT_EQ(a.controlMode, b.controlMode) << i;
        EXPECT_EQ(a.completions, b.completions) << i;
        // The wells the model builds at every step get the same controls.
        const std::vector<WellControl> ca = d.buildWellControls(a);
        const std::vector<WellControl> cb = d.buildWellControls(b);
        ASSERT_EQ(ca.size(), cb.size());
        for (std::size_t k = 0; k < ca.size(); ++k) {
            EXPECT_EQ(ca[k].type, cb[k].type);
            EXPECT_EQ(ca[k].bhp.value, cb[k].bhp.value);
            EXPECT_EQ(ca[k].rate.value, cb[k].rate.value);
        }
    }
    // These regions were never put into d.regionList, so the test itself has to free them.
    for (const InputRegion* r : hand) delete r;
}

TEST_F(ControlApplication, UnchangedValuesAppliedAgainLeaveTheInputAsItIs)
{
    productionDeck();
    addControlEntry(kControlWBHP, "*");
    addControlEntry(kControlCWIN, "*");
    build();
    problem->applyControls();
    // Taken by value after the first application, which may itself set flags. Only the second
    // application has to leave everything alone.
    std::vector<WellOptions> first;
    for (const InputRegion* r : d.regionList) first.push_back(r->wellOptions);
    problem->applyControls();
    for (std::size_t i = 0; i < d.regionList.size(); ++i)
        for (const auto& [name, spec] : first[i].wellSpecs) {
            const WellSpecRecord& now = d.regionList[i]->wellOptions.wellSpecs.at(name);
            EXPECT_EQ(now.targetBhp, spec.targetBhp);
            EXPECT_EQ(now.completions, spec.completions);
            EXPECT_EQ(now.controlsChanged, spec.controlsChanged);
        }
}

TEST_F(ControlApplication, PerforationValuesChangeOnlyWhatDiffersAndZeroIsShifted)
{
    productionDeck();
    addControlEntry(kControlCWIN, "P1");
    build();
    // One value per schedule step for the first perforation, and on the next line for the second.
    // A zero is written as 0 + 1e-8, so a closed perforation keeps a tiny well index instead of
    // vanishing.
    control("CWIN:P1:0").values = {10.0, 10.0, 0.0};
    control("CWIN:P1:1").values = {0.0, 12.0, 12.0};
    problem->applyControls();
    EXPECT_EQ(regionWell(0, "P1").completions[0].wellIndex, 10.0);
    EXPECT_EQ(regionWell(2, "P1").completions[0].wellIndex, 0.0 + 1e-8);
    EXPECT_EQ(regionWell(0, "P1").completions[1].wellIndex, 1e-8);
    EXPECT_EQ(regionWell(1, "P1").completions[1].wellIndex, 12.0);
    // The flag belongs to the well and not to a single perforation, so one changed index is enough
    // to set it in a region.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(regionWell(i, "P1").completionsChanged);
    // A BHP control value of zero is written as it is.
}

TEST_F(ControlApplication, RegionsListingOtherWellsStillReceiveEachControlAtItsWell)
{
    // Region 1 lists a well A0 before P1 and a well P2 after it: positions in
    // its well table differ from region 0's.
    InputRegion* r0 = rowRegion(5, {10.0});
    r0->wellOptions.wellSpecs["P1"] = well("P1", -1, {4});
    InputRegion* r1 = inheritedRegion(*r0, {10.0});
    r1->wellOptions.wellSpecs["A0"] = well("A0", -1, {1});
    r1->wellOptions.wellSpecs["P2"] = well("P2", -1, {2});
    InputRegion* r2 = inheritedRegion(*r1, {10.0});
    d.regionList = {r0, r1, r2};
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    addControlEntry(kControlWBHP, "P1");
    build();
    // The entry names P1 alone, so A0 and P2 get no control although later regions list them.
    ASSERT_EQ(problem->controls.size(), 1u);
    control("WBHP:P1").values = {111.0, 122.0, 133.0};
    problem->applyControls();
    // Wells are matched by name. P1 is first in region 0 but second in region 1, so matching by
    // position would give its 122 to A0, whose target has to stay at 150.
    EXPECT_EQ(regionWell(1, "P1").targetBhp, 122.0);
    EXPECT_EQ(regionWell(2, "P1").targetBhp, 133.0);
    EXPECT_EQ(regionWell(1, "A0").targetBhp, 150.0);
    EXPECT_EQ(regionWell(2, "P2").targetBhp, 150.0);
}

TEST_F(ControlApplication, ANextRegionWithoutTheWellReceivesADefaultRecordMarkedAsGiven)
{
    InputRegion* r0 = rowRegion(5, {10.0});
    r0->wellOptions.wellSpecs["P1"] = well("P1", -1, {4});
    InputRegion* r1 = inheritedRegion(*r0, {10.0});
    d.regionList = {r0, r1};
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    addControlEntry(kControlWBHP, "P1", 0.0, 1e20, -1, -1, 0, 0);
    build();
    // Removed only after build(), so the control is set up while both regions know the well and
    // the gap shows first when the values are applied.
    r1->wellOptions.wellSpecs.erase("P1");
    control("WBHP:P1").values = {180.0};
    problem->applyControls();
    // count() has to be asked before the [] below, which would insert the missing record itself
    // and hide a failure.
    ASSERT_EQ(r1->wellOptions.wellSpecs.count("P1"), 1u);
    EXPECT_TRUE(r1->wellOptions.wellSpecs["P1"].controlsChanged);
    EXPECT_EQ(r1->wellOptions.wellSpecs["P1"].name, "P1");
    EXPECT_EQ(r0->wellOptions.wellSpecs["P1"].targetBhp, 180.0);
}

TEST_F(ControlApplication, PermValuesBecomeTheCellMultipliersAndScaleTheTransmissibilities)
{
    d.regionList = {rowRegion(3, {10.0})};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlPERM;
    addControlEntry(kControlPERM, "");
    build();
    // Read before any multiplier is applied, and required to be positive, since doubling a zero
    // would prove nothing.
    const double before = d.grid.connections[0].transCoefficients[1].value;
    ASSERT_GT(before, 0.0);
    control("PERM:0").values = {2.0};
    control("PERM:1").values = {2.0};
    // A zero multiplier is raised to 1e-8, as with the perforations, so cell 2 does not become
    // wholly impermeable.
    control("PERM:2").values = {0.0};
    problem->applyControls();
    const RegionArrays& zero = d.regionList[0]->arrays;
    EXPECT_EQ(zero.MULTPERM[0].value, 2.0);
    EXPECT_EQ(zero.MULTPERM[2].value, 1e-8);
    EXPECT_TRUE(zero.MULTPERM[0].isConstant());
    // The arrays of the loaded region must follow the stored region's, because the model computes
    // from the loaded ones.
    EXPECT_EQ(d.arrays.MULTPERM[1].value, 2.0);
    // Both cells of connection 0 doubled: the transmissibility doubles.
    EXPECT_NEAR(d.grid.connections[0].transCoefficients[1].value, 2.0 * before, 1e-12 * before);
}

TEST_F(ControlApplication, TranValuesBecomeTheConnectionMultipliers)
{
    d.regionList = {connectionRegion(3, {10.0})};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlTRAN;
    addControlEntry(kControlTRAN, "");
    build();
    // TRAN controls are numbered by connection: three cells in a row have two, and the zero on the
    // second is again shifted to 1e-8.
    control("TRAN:0").values = {0.3};
    control("TRAN:1").values = {0.0};
    problem->applyControls();
    EXPECT_EQ(d.regionList[0]->grid.connections[0].multiplier.value, 0.3);
    EXPECT_EQ(d.regionList[0]->grid.connections[1].multiplier.value, 1e-8);
    // The value has to arrive both in the stored region and in the loaded grid.
    EXPECT_EQ(d.grid.connections[0].multiplier.value, 0.3);
}

TEST_F(ControlApplication, PermTransferToPropertyKeepsTheThreeDirections)
{
    InputRegion* r0 = rowRegion(3, {10.0});
    // The three arrays differ on purpose, so that treating the y or z direction like x would show.
    r0->arrays.PERMX = {100.0, 200.0, 300.0};
    r0->arrays.PERMY = {50.0, 400.0, 300.0};
    r0->arrays.PERMZ = {10.0, 20.0, 30.0};
    d.regionList = {r0};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlPERM;
    addControlEntry(kControlPERM, "");
    build();
    // Worked for cell 1: the control becomes 1.5 * 200 = 300. The arrays are divided by the x
    // permeability, to 1, 400/200 = 2 and 20/200 = 0.1, and MULTPERM takes the 200. The control's
    // factor of 1.5 is not in MULTPERM yet; it comes in only when the controls are applied.
    control("PERM:1").values = {1.5};
    problem->transferMultipliers("property");

    // The control holds the x permeability times its multiplier; the
    // multiplier times each array gives back that direction.
    EXPECT_EQ(control("PERM:1").values.front(), 300.0);
    // Both the loaded arrays and the stored region have to change. Otherwise loading region 0
    // again would bring back the old permeabilities beside controls that now hold absolute values.
    for (const RegionArrays* a : {&d.arrays, &r0->arrays}) {
        EXPECT_EQ(a->PERMX[1], 1.0);
        EXPECT_EQ(a->MULTPERM[1].value * a->PERMX[1], 200.0);
        EXPECT_EQ(a->MULTPERM[1].value * a->PERMY[1], 400.0);
        EXPECT_EQ(a->MULTPERM[1].value * a->PERMZ[1], 20.0);
        EXPECT_EQ(a->MULTPERM[0].value * a->PERMY[0], 50.0);
        EXPECT_EQ(a->MULTPERM[0].value * a->PERMZ[0], 10.0);
    }
    // With control values written back, the model sees the same field.
    for (ControlParameter& c : problem->controls)
        c.values.front() = d.arrays.MULTPERM[static_cast<std::size_t>(c.inputCell)].value;
    // The controls now equal MULTPERM, so applying them must change nothing: in cell 2, 300 * 1 is
    // still the y permeability of 300.
    problem->applyControls();
    EXPECT_EQ(d.arrays.MULTPERM[2].value * d.arrays.PERMY[2], 300.0);
}

TEST_F(ControlApplication, PermTransferToControlFoldsTheValueIntoThePermeabilities)
{
    d.regionList = {rowRegion(3, {10.0})};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlPERM;
    addControlEntry(kControlPERM, "");
    build();
    control("PERM:2").values = {3.0};
    // The opposite direction: the factor of 3 goes into each permeability, 3 * 100 = 300, and both
    // the control and MULTPERM return to 1, so the product the model sees is not counted twice.
    problem->transferMultipliers("control");
    EXPECT_EQ(control("PERM:2").values.front(), 1.0);
    for (const RegionArrays* a : {&d.arrays, &d.regionList[0]->arrays}) {
        EXPECT_EQ(a->PERMX[2], 300.0);
        EXPECT_EQ(a->PERMY[2], 300.0);
        EXPECT_EQ(a->PERMZ[2], 300.0);
        EXPECT_EQ(a->MULTPERM[2].value, 1.0);
        // Cell 1 had a control of 1, so its permeability stays as it was.
        EXPECT_EQ(a->PERMX[1], 100.0);
    }
}

TEST_F(ControlApplication, TranTransfersMoveTheTransmissibilityBetweenStencilAndControl)
{
    d.regionList = {connectionRegion(3, {10.0}, 4.0)};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlTRAN;
    addControlEntry(kControlTRAN, "");
    build();
    control("TRAN:0").values = {0.5};
    problem->transferMultipliers("property");
    // The transmissibility of 4 times the control's 0.5. The connection multiplier below takes the
    // plain 4, and the two stencil coefficients shrink to -1 and 1, keeping their opposite signs.
    EXPECT_EQ(control("TRAN:0").values.front(), 2.0);
    for (const GridData* g : {&d.grid, &d.regionList[0]->grid}) {
        EXPECT_EQ(g->connections[0].multiplier.value, 4.0);
        EXPECT_EQ(g->connections[0].transCoefficients[0].value, -1.0);
        EXPECT_EQ(g->connections[0].transCoefficients[1].value, 1.0);
    }
    // Back to multipliers: the unit stencil takes the control's value.
    EXPECT_EQ(control("TRAN:1").values.front(), 4.0);
    control("TRAN:1").values = {0.5};
    // Starts from the unit stencil left by the first transfer. Connection 1 becomes 0.5 * 1 = 0.5
    // and connection 0, whose control still holds 2, becomes 2; controls and multipliers all
    // return to 1.
    problem->transferMultipliers("control");
    EXPECT_EQ(control("TRAN:1").values.front(), 1.0);
    EXPECT_EQ(control("TRAN:0").values.front(), 1.0);
    for (const GridData* g : {&d.grid, &d.regionList[0]->grid}) {
        EXPECT_EQ(g->connections[1].transCoefficients[1].value, 0.5);
        EXPECT_EQ(g->connections[1].transCoefficients[0].value, -0.5);
        EXPECT_EQ(g->connections[1].multiplier.value, 1.0);
        EXPECT_EQ(g->connections[0].transCoefficients[1].value, 2.0);
    }
}

TEST_F(ControlApplication, TheSetUpChoosesTheMultiplierTargetFromTheMappingsAndRegularisation)
{
    // Regularised permeabilities: the controls hold the permeability.
    InputRegion* r0 = rowRegion(3, {10.0});
    // A multiplier already in the input must be taken into account: the control has to start at
    // 0.5 * 100 = 50, with the permeability array reduced to 1.
    r0->arrays.MULTPERM[1] = 0.5;
    d.regionList = {r0};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlPERM;
    s.useRegularization = true;
    addControlEntry(kControlPERM, "");
    build();
    EXPECT_EQ(control("PERM:1").values, (std::vector<double>{50.0}));
    EXPECT_EQ(d.arrays.PERMX[1], 1.0);

    // Upscaling: the controls are multipliers of 1 around the permeability.
    problem.reset();
    // The problem and then the controller go before the regions are deleted, so neither outlives
    // the data it was built from.
    controller.reset();
    for (InputRegion* r : d.regionList) delete r;
    d.regionList = {rowRegion(3, {10.0})};
    d.regionList[0]->arrays.MULTPERM[1] = 0.5;
    s.useRegularization = false;
    // With this set, and regularisation off, the set-up folds the input multiplier into the
    // arrays: 0.5 * 100 = 50 in each direction, with controls of 1.
    ControlSpaceReduction::instance().ordupActive = true;
    build();
    EXPECT_EQ(control("PERM:1").values, (std::vector<double>{1.0}));
    EXPECT_EQ(d.arrays.PERMX[1], 50.0);
    EXPECT_EQ(d.regionList[0]->arrays.PERMZ[1], 50.0);
}

TEST_F(ControlApplication, UnknownTargetsAndTypesEndTheRun)
{
    d.regionList = {rowRegion(3, {10.0})};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.propertyControlKind = kControlPERM;
    addControlEntry(kControlPERM, "");
    build();
    // A death test reads only standard error, so the child points standard output there, after
    // flushing what was buffered before. The parent's streams are not touched.
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            problem->transferMultipliers("values");
        },
        testing::ExitedWithCode(255), "Error: no existing type of target is defined.");
    // The type is cleared inside the child only, after the problem was built with a valid one, so
    // applyControls() is what meets the unknown type.
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            s.optimizationType = 0;
            problem->applyControls();
        },
        testing::ExitedWithCode(255), "Error: no existing type of optimization is defined.");
}

} // namespace
