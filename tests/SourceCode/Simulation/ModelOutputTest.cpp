// The per-region model's state dumps over whole runs through the
// controller: streamlines traced at the report outputs and stored with them,
// and the plain-text state table of the ASCII format.

#include <gtest/gtest.h>

#include <hdf5.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "Common/SimulationClock.h"
#include "Output/H5Helpers.h"
#include "Layout/OutputSettings.h"
#include "Simulation/StreamlineTracer.h"

namespace {

using namespace model_test;

class ModelOutputTest : public ModelTest {};

TEST_F(ModelOutputTest, StreamlinesOfAWaterfloodRunFromInjectorToProducer)
{
    InputRegion* region = waterfloodRegion(2, 6, 6, 1, 5.0, {5.0, 5.0});
    region->controls.output.outputFormat = kHdf5Output;
    region->controls.streamlineSeeds = 2;
    loadRegion(region, "SL");
    std::unique_ptr<SimulationController> controller = makeDenseController();
    controller->resetForNewRun();
    controller->run();
    ASSERT_NEAR(SimulationClock::time, 10.0, 1e-9);

    auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(*controller->models()[0]);
    const std::vector<StreamlinePolyline>& lines = model.streamlines();
    ASSERT_GE(lines.size(), 8u);
    for (std::size_t s = 0; s < 8; ++s) {
        EXPECT_EQ(lines[s].cells.front(), 0);
        EXPECT_EQ(lines[s].cells.back(), 35) << "seed " << s;
    }
    for (bool v : model.streamlineTracer().visited) EXPECT_TRUE(v);

    // One STREAMLINES entry per polyline of every trace went to the file.
    hid_t file = H5Fopen(OutputSettings::instance().hdf5FileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    EXPECT_GT(H5Helpers::datasetLength(file, "/FLOW_TRANSPORT/STREAMLINES"), 0);
    H5Fclose(file);
}

TEST_F(ModelOutputTest, AsciiRunAppendsOneTableOfTheCellsPerReport)
{
    InputRegion* region = waterfloodRegion(2, 5, 1, 1, 5.0, {5.0, 5.0});
    region->controls.output.outputFormat = kAsciiOutput;
    loadRegion(region, "TXT");
    std::unique_ptr<SimulationController> controller = makeDenseController();
    controller->resetForNewRun();
    controller->run();
    ASSERT_NEAR(SimulationClock::time, 10.0, 1e-9);

    const std::string& name = OutputSettings::instance().variablesFileName;
    EXPECT_NE(name.find(".reportsteps.vars.txt"), std::string::npos) << name;
    std::ifstream in(name);
    ASSERT_TRUE(in.is_open()) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Per report (the start and the two report times): time, header, the
    // five cells (no well blocks) and an empty line.
    ASSERT_EQ(lines.size(), 3u * 8u);
    EXPECT_EQ(lines[0], "Time = 0");
    EXPECT_EQ(lines[8], "Time = 5");
    EXPECT_EQ(lines[16], "Time = 10");
    EXPECT_EQ(lines[1], "      NB             p             T          S1          S2          Z1          Z2"
                        "         X11         X21         X12         X22");
    EXPECT_EQ(lines[16 + 6].substr(0, 8), "       4");
    EXPECT_EQ(lines[16 + 7], "");
    // The first cell's pressure as the model holds it, to six digits.
    const LevelRecord& record = controller->models()[0]->levels.levels[0];
    std::ostringstream pressure;
    pressure.precision(6);
    pressure << record.variables[CellPropertyLayout::PRES].value;
    EXPECT_NE(lines[16 + 2].find(" " + pressure.str() + " "), std::string::npos) << lines[18];
}

} // namespace
