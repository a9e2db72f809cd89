// The simulator data's well objects: creation from the well records and
// their update at a region switch.

#include "GridTestSupport.h"

namespace {

using namespace grid_test;

TEST_F(WellGeometry, CreatesStandardWellFromActivePerforations)
{
    WellSpecRecord s;
    s.name = "P1";
    s.wellType = -1;
    s.controlMode = 0;
    s.oilRate = 100.0;
    s.completions = {completion(0), completion(4), completion(5)};
    s.completions[2].status = -1;  // SHUT: dropped silently
    // Cell 4 inactive, cell 0 active as index 0; cell 5 becomes index 4.
    d.grid.cellIndex = {0, 1, 2, 3, -1, 4, 5, 6};
    d.grid.DEPTH = {2000, 2001, 2002, 2003, 2011, 2012, 2013};

    std::unique_ptr<Well> w;
    const std::string out = captureStdout(2, [&] { w.reset(d.createWell(s)); });
    ASSERT_NE(dynamic_cast<StdWell*>(w.get()), nullptr);
    EXPECT_EQ(w->name, "P1");
    EXPECT_EQ(w->wellSign, -1);
    EXPECT_EQ(w->facilityModel, 0);
    EXPECT_EQ(w->perforationCells, std::vector<int>({0}));
    EXPECT_EQ(w->perforationCount, 1);
    EXPECT_EQ(w->perforationBlocks, std::vector<int>({0}));
    EXPECT_EQ(w->perforationDepths, std::vector<double>({2000.0}));
    ASSERT_EQ(w->wellIndices.size(), 1u);
    EXPECT_NEAR(w->wellIndices[0].value, 10.1310, 5e-5);
    EXPECT_TRUE(w->wellIndices[0].isConstant());
    ASSERT_EQ(w->controls.size(), 3u);
    EXPECT_EQ(w->activeControl, nullptr);
    // refDepth -1: the first accepted perforation's depth.
    EXPECT_EQ(w->referenceDepth, 2000.0);
    EXPECT_NE(out.find("Warning: Well       P1, Perforation [   1   1   2 ] ignored because of "
                       "inactive cells \n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("[   2   1   2 ]"), std::string::npos) << out;

    // A SHUT perforation in an inactive cell writes nothing.
    s.completions = {completion(4)};
    s.completions[0].status = -1;
    const std::string quiet = captureStdout(2, [&] { w.reset(d.createWell(s)); });
    EXPECT_TRUE(quiet.empty()) << quiet;
    EXPECT_EQ(w->perforationCount, 0);
    EXPECT_EQ(w->referenceDepth, -1.0);

    // A given reference depth is kept.
    s.refDepth = 1500.0;
    w.reset(d.createWell(s));
    EXPECT_EQ(w->referenceDepth, 1500.0);
}

TEST_F(WellGeometry, PerforationWithoutWellIndexIsDroppedWithWarning)
{
    d.arrays.PERMY[1] = 0.0;
    WellSpecRecord s;
    s.name = "INJ";
    s.wellType = 1;
    s.completions = {completion(1), completion(2)};
    std::unique_ptr<Well> w;
    const std::string out = captureStdout(1, [&] { w.reset(d.createWell(s)); });
    EXPECT_NE(out.find("Warning: Cannot compute Well Index for Well      INJ at Perforation [   2   1 "
                       "  1 ]; \n"),
              std::string::npos)
        << out;
    EXPECT_EQ(w->perforationCells, std::vector<int>({2}));
    EXPECT_EQ(w->wellSign, 1);
}

TEST_F(WellGeometry, SegmentedSpecificationMakesGenWell)
{
    WellSpecRecord s;
    s.name = "MS";
    s.segments.hasSegments = true;
    s.segments.nodes.resize(3);
    s.segments.nodePairs = {{-1, 0}, {0, 1}, {1, 2}};
    s.completions = {completion(0), completion(4), completion(6)};
    s.completions[0].segment = 2;
    s.completions[1].segment = 1;
    s.completions[2].segment = 0;
    d.wellOptions.wellSpecs["MS"] = s;
    d.computeWellIndices();
    ASSERT_EQ(d.wells.size(), 1u);
    auto* g = dynamic_cast<GenWell*>(d.wells[0]);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->facilityModel, 1);
    EXPECT_EQ(g->perforationCells, std::vector<int>({0, 4, 6}));
    EXPECT_EQ(g->perforationBlocks, std::vector<int>({2, 1, 0}));
    EXPECT_EQ(g->segmentData, &d.wellOptions.wellSpecs["MS"].segments);
    EXPECT_EQ(g->nodeCount(), 3);
    EXPECT_EQ(g->linkCount(), 3);
    EXPECT_EQ(g->oilSpecificGravity(), 0.7);
    g->oilReferenceDensity = 850.0;
    EXPECT_DOUBLE_EQ(g->oilSpecificGravity(), 0.85);
}

TEST_F(WellGeometry, ComputeWellIndicesMakesOneWellPerSpecificationInNameOrder)
{
    for (const char* name : {"W2", "A1", "B"}) {
        WellSpecRecord s;
        s.name = name;
        s.completions = {completion(0)};
        d.wellOptions.wellSpecs[name] = s;
    }
    d.computeWellIndices();
    ASSERT_EQ(d.wells.size(), 3u);
    EXPECT_EQ(d.wells[0]->name, "A1");
    EXPECT_EQ(d.wells[1]->name, "B");
    EXPECT_EQ(d.wells[2]->name, "W2");
    d.computeWellIndices();
    EXPECT_EQ(d.wells.size(), 3u);
}

TEST_F(WellUpdate, NewTargetKeepsTheWellObject)
{
    Well* before = d.wells[0];
    InputRegion r;
    WellSpecRecord s = d.wellOptions.wellSpecs["P1"];
    s.controlsChanged = true;
    s.targetBhp = 120.0;
    s.completions.clear();
    r.wellOptions.wellSpecs["P1"] = s;
    captureStdout(2, [&] { d.updateWellsFromRegion(r); });
    EXPECT_FALSE(d.wellsChanged);
    ASSERT_EQ(d.wells.size(), 1u);
    EXPECT_EQ(d.wells[0], before);
    EXPECT_EQ(d.wellOptions.wellSpecs["P1"].targetBhp, 120.0);
    EXPECT_EQ(before->controls.front().bhp.value, 120.0);
    EXPECT_EQ(before->activeControl, &before->controls.front());
    EXPECT_EQ(before->bhp().value, 120.0);
}

// A well first specified in a later region (WELSPECS, COMPDAT, WCONPROD
// there) is created at that region, after the wells already there whatever
// its name: those keep their places (and with them their blocks in the model
// and their entries in the stored well states).  Making the objects again
// keeps that order.
TEST_F(WellUpdate, WellFirstSpecifiedInALaterRegionIsCreated)
{
    Well* before = d.wells[0];
    InputRegion r;
    r.wellOptions.wellSpecs["P1"] = d.wellOptions.wellSpecs["P1"];
    for (const char* name : {"A0", "Z9"}) {
        WellSpecRecord s;
        s.name = name;
        s.wellType = -1;
        s.controlMode = 0;
        s.oilRate = 50.0;
        s.targetBhp = 100.0;
        s.controlsChanged = true;
        s.completionsChanged = true;
        s.completions = {completion(name[0] == 'A' ? 3 : 6)};
        r.wellOptions.wellSpecs[name] = s;
    }
    d.currentRegion = 1;
    const std::string out = captureStdout(2, [&] { d.updateWellsFromRegion(r); });
    EXPECT_TRUE(d.wellsChanged);
    ASSERT_EQ(d.wells.size(), 3u);
    EXPECT_EQ(d.wells[0], before);
    EXPECT_EQ(d.wells[1]->name, "A0");
    EXPECT_EQ(d.wells[2]->name, "Z9");
    EXPECT_EQ(d.wells[1]->perforationCells, std::vector<int>({3}));
    EXPECT_EQ(d.wells[2]->perforationCells, std::vector<int>({6}));
    EXPECT_EQ(d.wellOptions.wellSpecs.count("A0"), 1u);
    EXPECT_EQ(d.wellOptions.wellSpecs["Z9"].oilRate, 50.0);
    EXPECT_NE(out.find("Well A0 is added in input region 1\n"), std::string::npos) << out;
    // The next region repeats them (TSTEP copies the specifications): nothing new.
    d.updateWellsFromRegion(r);
    EXPECT_EQ(d.wells.size(), 3u);
    // The objects made again (as after a change of the active cells) keep
    // their places.
    d.computeWellIndices();
    ASSERT_EQ(d.wells.size(), 3u);
    EXPECT_EQ(d.wells[0]->name, "P1");
    EXPECT_EQ(d.wells[1]->name, "A0");
    EXPECT_EQ(d.wells[2]->name, "Z9");
    // A new run starts from the first region's records, in name order.
    d.destroyWells();
    d.computeWellIndices();
    ASSERT_EQ(d.wells.size(), 3u);
    EXPECT_EQ(d.wells[0]->name, "A0");
    EXPECT_EQ(d.wells[1]->name, "P1");
    EXPECT_EQ(d.wells[2]->name, "Z9");
}

TEST_F(WellUpdate, NewCompletionsReplaceTheWellObject)
{
    InputRegion r;
    WellSpecRecord s = d.wellOptions.wellSpecs["P1"];
    s.completionsChanged = true;
    CompletionRecord changed = completion(0);
    changed.skin = 2.0;
    s.completions = {changed, completion(5)};
    r.wellOptions.wellSpecs["P1"] = s;
    d.updateWellsFromRegion(r);
    EXPECT_TRUE(d.wellsChanged);
    ASSERT_EQ(d.wells.size(), 1u);
    const WellSpecRecord& current = d.wellOptions.wellSpecs["P1"];
    ASSERT_EQ(current.completions.size(), 2u);
    EXPECT_EQ(current.completions[0].skin, 2.0);
    EXPECT_TRUE(current.completionsChanged);
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({0, 5}));
    EXPECT_EQ(d.wells[0]->activeControl, nullptr);
}

TEST_F(WellUpdate, ProducerTurnedInjectorIsReplaced)
{
    InputRegion r;
    WellSpecRecord s = d.wellOptions.wellSpecs["P1"];
    s.controlsChanged = true;
    s.wellType = 1;
    s.injectionRate = -50.0;
    s.injectedFluid = 0;
    r.wellOptions.wellSpecs["P1"] = s;
    d.updateWellsFromRegion(r);
    EXPECT_TRUE(d.wellsChanged);
    // A fresh object: the old one had its row and active control set.
    ASSERT_EQ(d.wells.size(), 1u);
    EXPECT_EQ(static_cast<StdWell*>(d.wells[0])->wellRow, nullptr);
    EXPECT_EQ(d.wells[0]->activeControl, nullptr);
    EXPECT_EQ(d.wells[0]->wellSign, 1);
    EXPECT_EQ(d.wells[0]->controls.front().limitType, 3);
    EXPECT_EQ(d.wellOptions.wellSpecs["P1"].wellType, 1);
}

}  // namespace
