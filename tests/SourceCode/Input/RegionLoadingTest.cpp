// Loading the first input region into the current data and restoring the
// full grid.

#include "GridTestSupport.h"

namespace {

using namespace grid_test;

// Loading and switching regions
TEST_F(GridGeometry, LoadFirstRegionCopiesRegionZeroAndComputesGeometry)
{
    InputRegion* r = geometricRegion(3, 1, 1);
    r->controls.output.outputPrefix = "CASE";
    r->fluid.nc = 2;
    d.regionList.push_back(r);
    d.controls.output.outputPrefix = "startup";
    d.gridChanged = true;
    d.loadFirstRegion();
    EXPECT_EQ(d.controls.output.outputPrefix, "CASE");
    EXPECT_EQ(d.fluid.nc, 2);
    EXPECT_EQ(d.grid.cellIndex, std::vector<std::int32_t>({0, 1, 2}));
    EXPECT_FALSE(d.gridChanged);
    EXPECT_EQ(d.grid.nconns, 2);
    EXPECT_EQ(d.grid.VOLUME.size(), 3u);
    // Region 0 itself is not changed.
    EXPECT_TRUE(r->grid.connections.empty());
    EXPECT_TRUE(r->grid.VOLUME.empty());
    EXPECT_TRUE(r->arrays.MULTX.empty());
}

// A second forward simulation loads region 0 again while the wells of the
// first still exist: no well object may be left pointing into the replaced
// well records.
TEST_F(GridGeometry, ReloadingTheFirstRegionLeavesNoWellOnReplacedSpecifications)
{
    auto segmented = [](const std::string& name, int nodes) {
        WellSpecRecord s;
        s.name = name;
        s.segments.hasSegments = true;
        s.segments.nodes.resize(static_cast<std::size_t>(nodes));
        CompletionRecord p;
        p.cell = 0;
        p.ijk = {1, 1, 1};
        p.wellIndex = 5.0;
        s.completions = {p};
        return s;
    };
    InputRegion* r = geometricRegion(2, 1, 1);
    r->wellOptions.wellSpecs["A"] = segmented("A", 1);
    r->wellOptions.wellSpecs["B"] = segmented("B", 2);
    d.regionList.push_back(r);
    // The current data of an earlier run, with other multisegment wells.
    d.wellOptions.wellSpecs["C"] = segmented("C", 3);
    d.wellOptions.wellSpecs["D"] = segmented("D", 4);
    d.grid.resetCellIndex();
    d.computeWellIndices();
    ASSERT_EQ(d.wells.size(), 2u);

    auto wellsPointIntoTheCurrentSpecifications = [&] {
        for (const Well* w : d.wells) {
            const auto* g = dynamic_cast<const GenWell*>(w);
            if (g == nullptr) continue;
            const auto found = d.wellOptions.wellSpecs.find(g->name);
            if (found == d.wellOptions.wellSpecs.end() ||
                g->segmentData != &found->second.segments)
                return false;
        }
        return true;
    };
    for (int run = 0; run < 2; ++run) {
        d.currentRegion = 0;
        captureStdout(0, [&] { d.loadFirstRegion(); });
        EXPECT_TRUE(wellsPointIntoTheCurrentSpecifications());
        captureStdout(0, [&] {
            d.updateActiveGrid();
            d.computeWellIndices();
        });
        ASSERT_EQ(d.wells.size(), 2u);
        EXPECT_TRUE(wellsPointIntoTheCurrentSpecifications());
        EXPECT_EQ(static_cast<GenWell*>(d.wells[0])->nodeCount(), 1);
        EXPECT_EQ(static_cast<GenWell*>(d.wells[1])->nodeCount(), 2);
    }
}

// Without a later region that states ACTNUM the active cells never change
// after the load: no copy of the full grid is kept.
TEST_F(GridGeometry, FullGridIsKeptOnlyForALaterActnum)
{
    d.regionList = {geometricRegion(3, 2, 1)};
    d.loadFirstRegion();
    EXPECT_EQ(d.grid.nconns, 7);
    EXPECT_TRUE(d.fullGrid.connections.empty());
    EXPECT_TRUE(d.fullGrid.VOLUME.empty());
    InputRegion* later = new InputRegion;
    later->grid.ACTNUM.assign(6, 1);
    d.regionList.push_back(later);
    d.loadFirstRegion();
    EXPECT_EQ(d.fullGrid.connections.size(), 7u);
    EXPECT_EQ(d.fullGrid.VOLUME, d.grid.VOLUME);
}

// The full grid comes back whole, with the computed connections and volumes
// and every array the removal compacts, however often it is rebuilt.
TEST_F(GridGeometry, RestoringTheFullGridUndoesEveryCompaction)
{
    InputRegion* first = geometricRegion(3, 2, 1);
    first->grid.SWAT.assign(6, 0.25);
    first->grid.SGAS.assign(6, 0.05);
    first->grid.ZMF.assign(18, 1.0 / 3.0);
    // A later region that states ACTNUM: the full grid is kept.
    InputRegion* second = new InputRegion;
    second->grid.ACTNUM.assign(6, 1);
    d.regionList = {first, second};
    d.loadFirstRegion();
    const GridData full = d.grid;
    EXPECT_EQ(d.fullGrid.connections.size(), full.connections.size());
    for (int round = 0; round < 3; ++round) {
        d.grid.ACTNUM.assign(6, 1);
        d.grid.ACTNUM[static_cast<std::size_t>(round)] = 0;
        d.prepareGridAndWellsForModel();
        captureStdout(0, [&] { d.updateActiveGrid(); });
        EXPECT_EQ(d.grid.nb, 5);
        for (const std::vector<double>* v : {&d.grid.VOLUME, &d.grid.PORO, &d.grid.DEPTH, &d.grid.PRESSURE,
                                             &d.grid.TEMP, &d.grid.SWAT, &d.grid.SGAS, &d.grid.PBUB,
                                             &d.grid.RS})
            EXPECT_EQ(v->size(), 5u);
        EXPECT_EQ(d.grid.ZMF.size(), 15u);
        EXPECT_LT(d.grid.nconns, full.nconns);
    }
    d.prepareGridAndWellsForModel();
    EXPECT_EQ(d.grid.nb, 6);
    EXPECT_EQ(d.grid.nconns, full.nconns);
    ASSERT_EQ(d.grid.connections.size(), full.connections.size());
    EXPECT_EQ(d.grid.VOLUME, full.VOLUME);
    EXPECT_EQ(d.grid.PORO, full.PORO);
    EXPECT_EQ(d.grid.PBUB, full.PBUB);
    EXPECT_EQ(d.grid.RS, full.RS);
    EXPECT_EQ(d.grid.ZMF, full.ZMF);
    EXPECT_EQ(d.grid.SWAT, full.SWAT);
}

TEST(GridGeometryDeath, LoadingWithoutRegionsExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::resetSimulatorData();
            std::cout.rdbuf(std::cerr.rdbuf());
            Logger::instance().setScreenLevel(1);
            SimulatorData::instance().loadFirstRegion();
        },
        testing::ExitedWithCode(1), "ERROR! The simulator deck holds no input region. Exit...");
}

}  // namespace
