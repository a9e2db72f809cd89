// The per-region model's active window over a whole run through the
// controller: the window follows the water front and the run ends where the
// run over the full grid ends, its well blocks stored from the wells.

#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "Common/SimulationClock.h"
#include "Output/H5Helpers.h"
#include "Layout/OutputSettings.h"
#include "Simulation/ActiveWindow.h"

namespace {

using namespace model_test;

class ModelActiveWindowTest : public ModelTest {};

// A dead-oil waterflood along a row of 20 cells without initial water, over
// ten report steps; with `window` the active window in AUTO mode (trigger
// ratio 1.3, growth factor 1.5, no countdown).
InputRegion* frontRegion(bool window)
{
    InputRegion* region = waterfloodRegion(2, 20, 1, 1, 4.0, std::vector<double>(10, 4.0));
    region->grid.SWAT.assign(20, 0.0);
    region->controls.output.outputFormat = kHdf5Output;
    if (window) {
        ControlSettings& c = region->controls;
        c.activeWindowGiven = true;
        c.activeWindowMode = kActiveWindowAuto;
        c.activeWindowFactor1 = 1.3;
        c.activeWindowFactor2 = 1.5;
        c.activeWindowLimit1 = 0.0;
        c.activeWindowLimit2 = 0.0;
        c.boxFirstColumn = 0;
        c.boxLastColumn = 19;
        c.boxFirstLayer = 0;
        c.boxLastLayer = 1;
    }
    return region;
}

TEST_F(ModelActiveWindowTest, ActiveWindowFollowsTheFrontAndMatchesTheFullGridRun)
{
    using L = CellPropertyLayout;
    // The run over the full grid.
    loadRegion(frontRegion(false), "FULL");
    std::vector<double> full;
    {
        std::unique_ptr<SimulationController> controller = makeDenseController();
        controller->resetForNewRun();
        controller->run();
        ASSERT_NEAR(SimulationClock::time, 40.0, 1e-9);
        full = levelZeroValues(*controller->models()[0]);
    }
    Statistics::instance().resetAll();

    loadRegion(frontRegion(true), "WINDOW");
    std::unique_ptr<SimulationController> controller = makeDenseController();
    controller->resetForNewRun();
    controller->run();
    ASSERT_NEAR(SimulationClock::time, 40.0, 1e-9);
    auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(*controller->models()[0]);
    const ControlSettings& c = SimulatorData::instance().controls;
    // The window moved with the front.
    EXPECT_GT(c.boxLastColumn, initialWindowColumn(20, 1.5));
    EXPECT_GT(model.activeWindowFront, 1);

    ASSERT_FALSE(model.fullSolution.empty());
    const LevelBackup& store = model.fullSolution[0];
    const std::size_t W = store.width;
    ASSERT_GE(store.blockCount, 20u);
    double worstSat = 0.0, worstPres = 0.0;
    for (std::size_t u = 0; u < 20; ++u) {
        worstSat = std::max(worstSat, std::fabs(store.values[u * W + L::SAT] - full[u * W + L::SAT]));
        worstPres = std::max(worstPres, std::fabs(store.values[u * W + L::PRES] - full[u * W + L::PRES]) /
                                            full[u * W + L::PRES]);
    }
    // The front and the water behind it as over the full grid; the
    // pressures within the lumping of the cells beyond the window, which
    // brings the producer's drawdown closer to the injector.
    EXPECT_LT(worstSat, 0.01);
    EXPECT_LT(worstPres, 0.1);

    // The WELLS slice of the last record holds the wells' blocks as they
    // are (rows after the full grid's in the store), not cell rows.
    hid_t file = H5Fopen(OutputSettings::instance().hdf5FileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const std::vector<hsize_t> dims = H5Helpers::requiredDims(file, "/FLOW_TRANSPORT/WELLS", 3);
    const std::vector<hsize_t> grid = H5Helpers::requiredDims(file, "/FLOW_TRANSPORT/GRIDPROPTIME", 3);
    EXPECT_EQ(grid[0], 20u);
    ASSERT_EQ(dims[0], 2u);
    std::vector<double> wells(dims[0] * dims[1] * dims[2]);
    hid_t set = H5Dopen2(file, "/FLOW_TRANSPORT/WELLS", H5P_DEFAULT);
    ASSERT_GE(H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, wells.data()), 0);
    H5Dclose(set);
    std::vector<int> index;
    H5Helpers::readIntDataset(file, "/FLOW_TRANSPORT/INDEX_TABLE", index);
    H5Fclose(file);
    const LevelRecord& record = model.levels.levels[0];
    const std::size_t cells = static_cast<std::size_t>(GlobalCounts::nb);
    const std::size_t column = static_cast<std::size_t>(index.at(static_cast<std::size_t>(L::PRES)));
    for (std::size_t w = 0; w < 2; ++w) {
        const double stored = wells[(w * dims[1] + column) * dims[2] + dims[2] - 1];
        EXPECT_EQ(stored, record.variables[(cells + w) * W + L::PRES].value) << "well block " << w;
        EXPECT_EQ(wells[(w * dims[1]) * dims[2] + dims[2] - 1], GlobalCounts::wellBlockStatus);
    }
}

} // namespace
