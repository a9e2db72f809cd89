// The restart output of the controller over the results library's restart
// writer, with the per-region model: the HDF5 records of a run, the state
// of a stored record loaded into a fresh model, and a run restarted from a
// middle record ending where the whole run ends.

#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "Common/SimulationClock.h"
#include "Common/Statistics.h"
#include "Output/H5Helpers.h"
#include "Layout/OutputSettings.h"

namespace {

using namespace model_test;

// A three-phase waterflood with HDF5 output over three report steps of 5
// days; `prefix` names its output, `restartFile` / `restartTime` a record to
// start from.
InputRegion* outputRegion(const std::string& restartFile = std::string(), double restartTime = 0.0)
{
    InputRegion* region = waterfloodRegion(3, 6, 1, 1, 5.0, {5.0, 5.0, 5.0});
    region->controls.output.outputFormat = kHdf5Output;
    region->controls.restartFile = restartFile;
    region->controls.restartTime = restartTime;
    return region;
}

// Largest difference relative to the size of the values, over every
// column but the phase mole fractions NU: the black-oil cells carry them
// from their initial phase state on, and a restarted state holds them as
// its fluid initialises them (no equation reads them).
double largestRelativeDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return 1.0;
    const std::size_t W = static_cast<std::size_t>(GlobalCounts::propertyCount);
    const std::size_t nu = static_cast<std::size_t>(L::NU);
    const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % W >= nu && i % W < nu + np) continue;
        worst = std::max(worst, std::fabs(a[i] - b[i]) / std::max(1.0, std::fabs(a[i])));
    }
    return worst;
}

std::vector<double> restartTimes(const std::string& file)
{
    std::vector<double> times;
    hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(f, 0) << file;
    H5Helpers::readDoubleDataset(f, "/RESTART/TIMES", times);
    H5Fclose(f);
    return times;
}

class RestartWriterOutputTest : public ModelTest {};

TEST_F(RestartWriterOutputTest, RecordsOfARunAndTheStateOfItsLastRecord)
{
    loadRegion(outputRegion(), "FULL");
    std::unique_ptr<SimulationController> controller = makeDenseController();
    controller->resetForNewRun();
    controller->run();
    const std::vector<double> final = levelZeroValues(*controller->models()[0]);
    // The initial state and one record per report step.
    EXPECT_EQ(restartTimes("FULL.SIM.H5"), (std::vector<double>{0.0, 5.0, 10.0, 15.0}));

    // A fresh model on the same input, started from the last record.
    loadRegion(outputRegion("FULL.SIM.H5", 15.0), "CHECK");
    SimulatorData::instance().updateActiveGrid();
    SimulatorData::instance().computeWellIndices();
    std::unique_ptr<SimulationController> reader = makeDenseController();
    reader->resetForNewRun();
    reader->restoreFromRestart();
    EXPECT_NEAR(SimulationClock::time, 15.0, 1e-12);
    EXPECT_EQ(SimulatorData::instance().controls.restartIndex, 3);
    EXPECT_LT(largestRelativeDifference(levelZeroValues(*reader->models()[0]), final), 1e-10);
}

TEST_F(RestartWriterOutputTest, ARunRestartedFromAMiddleRecordEndsLikeTheWholeRun)
{
    loadRegion(outputRegion(), "WHOLE");
    std::unique_ptr<SimulationController> whole = makeDenseController();
    whole->resetForNewRun();
    whole->run();
    const std::vector<double> expected = levelZeroValues(*whole->models()[0]);
    const int wholeSteps = Statistics::instance().steps;

    loadRegion(outputRegion("WHOLE.SIM.H5", 5.0), "PART");
    std::unique_ptr<SimulationController> part = makeDenseController();
    part->resetForNewRun();
    part->run();
    EXPECT_NEAR(SimulationClock::time, 15.0, 1e-9);
    EXPECT_LT(largestRelativeDifference(levelZeroValues(*part->models()[0]), expected), 1e-8);
    // The restarted file continues the numbering of the records it copied.
    EXPECT_EQ(restartTimes("PART.SIM.H5"), (std::vector<double>{0.0, 5.0, 10.0, 15.0}));
    EXPECT_LE(Statistics::instance().steps, wholeSteps);
}

} // namespace
