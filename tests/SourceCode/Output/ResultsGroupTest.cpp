/*
 * Checks the HDF5 group that ResultsWriter keeps in a results file: which datasets it makes, their
 * extents and chunks, and when it refuses a file. A test makes the output file first, sets grid,
 * settings and model, and only then calls open, which derives the shapes from them. Opening a file
 * whose group exists keeps the stored records and adds what is lacking, provided the variable
 * layout matches. Refusals end the process, so they run as death tests, with stdout sent to stderr
 * because gtest matches only stderr.
 */
#include "Output/ResultsWriter.h"

#include <cmath>

#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Output/RestartWriter.h"
#include "OutputTestSupport.h"

using namespace output_test;


using ResultsGroupTest = OutputTest;

// The last dimension of the record datasets counts records: it starts at 0 and has a chunk length
// of 1, so each record adds its own chunks. The rows of WELLS are the blocks beyond the cells, 6 -
// 4 = 2.
TEST_F(ResultsGroupTest, GroupHoldsEveryDatasetWithItsShape)
{
    // 2 x 2 x 1 grid, 4 active cells, 2 well blocks of 2 wells; nc = np = 2.
    makeOutputFile("r.H5", 0);
    FakeModel model;
    model.blocks = 6;
    model.names = {"P1", "I1"};
    ResultsWriter writer(model, "FLOW_TRANSPORT");
    writer.open("r.H5");
    const std::string f = "r.H5";
    EXPECT_EQ(readAll<int>(f, path("NCONF_NVAR")), (std::vector<int>{2, 4}));
    // Maps a variable to its column in a stored row, where column 0 is the status: variables 0, 1
    // and 2 go to columns 1, 2 and 3, and 0 marks a variable that is not stored.
    EXPECT_EQ(readAll<int>(f, path("INDEX_TABLE")), (std::vector<int>{1, 2, 3, 0, 0}));
    // One row per status: the number of its variables, their indices, then -1 as filler. Status 0
    // uses variables 0 and 1, status 1 uses 0 and 2.
    EXPECT_EQ(readAll<int>(f, path("COMPACT_CONFIG_TABLE")), (std::vector<int>{2, 0, 1, -1, 2, 0, 2, -1}));
    const std::vector<double> minMax = readAll<double>(f, path("GPTMINMAX"));
    ASSERT_EQ(minMax.size(), 10u);
    // An empty range: minima start at plus infinity and maxima at minus infinity, so the first
    // real value replaces both.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(minMax[i], (i < 5 ? 1.0 : -1.0) * INFINITY);
    struct Shape {
        const char* name;
        std::vector<hsize_t> extent;
        std::vector<hsize_t> chunk;
    };
    const std::vector<Shape> shapes{
        {"GRIDPROPTIME", {4, 4, 0}, {4, 4, 1}},
        {"WELLS", {2, 4, 0}, {2, 4, 1}},
        {"AIM/AIM", {4, 10, 0}, {4, 10, 1}},
        {"AIM/AIM_RATIO", {0}, {1}},
        {"AIM/AIM_CFL_PER_NODE", {0}, {1}},
        {"AIM/AIM_NA", {0}, {1}},
        {"AIM/AIM_CFL_LIMIT", {0}, {1}},
        {"AIM/AIM_MAX_CFL", {0}, {1}},
        {"MAX_DP", {0}, {1}},
        {"MAX_DS", {0}, {1}},
        {"MAX_DX", {0}, {1}},
        {"ACTIVE_CELLS", {0, 0}, {4, 1}},
        {"LAYER_ACTCELL_OFFSET", {0, 0}, {1, 1}},
        {"WELL_STATES", {0, 0}, {2, 1}},
    };
    for (const Shape& s : shapes) {
        EXPECT_EQ(extentOf(f, path(s.name)), s.extent) << s.name;
        EXPECT_EQ(chunkOf(f, path(s.name)), s.chunk) << s.name;
    }
    // Both datasets are optional and off by default, and the writer's flags must agree with what
    // is in the file.
    EXPECT_FALSE(objectExists(f, path("MAX_RHS")));
    EXPECT_FALSE(objectExists(f, path("STREAMLINES")));
    EXPECT_FALSE(writer.writeMaxRhs);
    EXPECT_FALSE(writer.writeStreamlines);
}

TEST_F(ResultsGroupTest, ModelWithoutWellsHasNoWellDatasets)
{
    makeOutputFile("r.H5", 0);
    FakeModel model;
    ResultsWriter writer(model, "FLOW_TRANSPORT");
    writer.open("r.H5");
    EXPECT_TRUE(objectExists("r.H5", path("GRIDPROPTIME")));
    EXPECT_FALSE(objectExists("r.H5", path("WELLS")));
    EXPECT_FALSE(objectExists("r.H5", path("WELL_STATES")));
}

TEST_F(ResultsGroupTest, OptionalDatasetsFollowTheSettings)
{
    makeOutputFile("r.H5", 0);
    // Both settings have to be in place before open, which decides there which optional datasets
    // to make. Three seeds give 4 + 4 * 3 = 16 rows.
    SimulatorData::instance().controls.streamlineSeeds = 3;
    OutputSettings::instance().withMaxRhs = true;
    FakeModel model;
    ResultsWriter writer(model, "FLOW_TRANSPORT");
    writer.open("r.H5");
    EXPECT_TRUE(writer.writeStreamlines);
    EXPECT_TRUE(writer.writeMaxRhs);
    EXPECT_EQ(chunkOf("r.H5", path("MAX_RHS")), (std::vector<hsize_t>{4, 1}));
    // nb + 4 * seeds.
    EXPECT_EQ(chunkOf("r.H5", path("STREAMLINES")), (std::vector<hsize_t>{16, 1}));
}

TEST_F(ResultsGroupTest, ActiveWindowRowsCoverTheFullGrid)
{
    // 10 x 10 x 10 cells of which 600 are active; two well blocks.
    std::vector<std::int32_t> map(1000, -1);
    for (int i = 0; i < 600; ++i) map[i] = i;
    // With the window, rows are counted on the full grid of 1000 cells but well blocks on the
    // active ones: 602 - 600 = 2, where 602 - 1000 would be negative.
    setGrid(10, 10, 10, map);
    SimulatorData::instance().controls.activeWindowGiven = true;
    makeOutputFile("r.H5", 0);
    FakeModel model;
    model.blocks = 602;
    model.names = {"P1"};
    ResultsWriter writer(model, "FLOW_TRANSPORT");
    writer.open("r.H5");
    EXPECT_EQ(extentOf("r.H5", path("GRIDPROPTIME")), (std::vector<hsize_t>{1000, 4, 0}));
    EXPECT_EQ(extentOf("r.H5", path("AIM/AIM")), (std::vector<hsize_t>{1000, 10, 0}));
    EXPECT_EQ(chunkOf("r.H5", path("ACTIVE_CELLS")), (std::vector<hsize_t>{1000, 1}));
    // The well blocks are those beyond the active cells, not beyond the grid.
    EXPECT_EQ(extentOf("r.H5", path("WELLS")), (std::vector<hsize_t>{2, 4, 0}));
    // One row per grid layer: 10 here, 1 in the single-layer grid of the first test.
    EXPECT_EQ(chunkOf("r.H5", path("LAYER_ACTCELL_OFFSET")), (std::vector<hsize_t>{10, 1}));
}

TEST_F(ResultsGroupTest, ExistingGroupIsKeptAndCompletedInStepWithTheRecords)
{
    makeOutputFile("r.H5", 0);
    FakeModel model;
    ResultsWriter writer(model, "FLOW_TRANSPORT");
    writer.open("r.H5");
    {
        // The handle lives in its own scope, so the file is closed again before the writer reopens
        // it.
        H5File f = openFileReadWrite("r.H5");
        for (int k = 0; k < 3; ++k) H5Helpers::appendElement(f, "RESTART/TIMES", 1.0 * k);
        for (int k = 0; k < 3; ++k) H5Helpers::appendElement(f, path("MAX_DP"), 0.5 * k);
    }
    // The model gained wells in a later region of the same run.
    model.names = {"P1"};
    model.blocks = 5;
    // The well datasets are made only now, yet start with three records, so that a record index
    // means the same report in all datasets. The three earlier records have no well rows, hence
    // extent 0 by 3 for WELL_STATES.
    writer.open("r.H5");
    EXPECT_EQ(readAll<double>("r.H5", path("MAX_DP")), (std::vector<double>{0, 0.5, 1.0}));
    EXPECT_EQ(extentOf("r.H5", path("WELL_STATES")), (std::vector<hsize_t>{0, 3}));
    EXPECT_EQ(extentOf("r.H5", path("WELLS")), (std::vector<hsize_t>{1, 4, 3}));
}

TEST_F(ResultsGroupTest, ExistingGroupOfAnotherLayoutIsRefused)
{
    makeOutputFile("r.H5", 0);
    FakeModel model;
    ResultsWriter writer(model, "FLOW_TRANSPORT");
    writer.open("r.H5");
    // Status 0 now uses variables 0 and 3 instead of 0 and 1. The counts, 2 statuses and 4
    // variables, are unchanged, so comparing them alone would not notice the difference.
    model.table.table = {0, -1, -1, 1, 0, -1, 1, -1};
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            writer.open("r.H5");
        },
        testing::ExitedWithCode(kExitInputError),
        "^" + quoted("Results group '/FLOW_TRANSPORT' in file 'r.H5' holds another variable layout than the model\n") +
            "$");
}

// The exit code is -1, of which the system keeps the low eight bits: 255.
TEST_F(ResultsGroupTest, MissingResultsFileEndsTheRunWithCodeMinusOne)
{
    FakeModel model;
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            ResultsWriter writer(model, "FLOW_TRANSPORT");
            writer.open("absent.H5");
        },
        testing::ExitedWithCode(255), "^" + quoted("Filename 'absent.H5' does not exist\n") + "$");
}

TEST_F(ResultsGroupTest, RestartCopyOfZeroRecordsLeavesTheGroupEmpty)
{
    makeOutputFile("old.H5", 0);
    FakeModel model;
    ResultsWriter writer(model, "FLOW_TRANSPORT");
    writer.open("old.H5");
    makeOutputFile("new.H5", 0);
    // The same writer moves on to the new file; the copy goes into the file opened last.
    writer.open("new.H5");
    writer.copyRecordsFrom("old.H5", 0);
    EXPECT_EQ(extentOf("new.H5", path("MAX_DP")), std::vector<hsize_t>{0});
    EXPECT_EQ(extentOf("new.H5", path("GRIDPROPTIME")), (std::vector<hsize_t>{4, 4, 0}));
}

TEST_F(ResultsGroupTest, RestartSourceOfAnotherModelIsRefused)
{
    makeOutputFile("old.H5", 2);
    FakeModel other;
    // One status that uses all four variables, against two statuses with two variables each in the
    // default model.
    other.table = {1, 4, {0, 1, 2, 3}};
    ResultsWriter otherWriter(other, "FLOW_TRANSPORT");
    otherWriter.open("old.H5");
    makeOutputFile("new.H5", 0);
    FakeModel model;
    ResultsWriter writer(model, "FLOW_TRANSPORT");
    writer.open("new.H5");
    // The same layout check as in open, but the message starts with the restart file, so the user
    // can tell which of the two files does not fit.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            writer.copyRecordsFrom("old.H5", 1);
        },
        testing::ExitedWithCode(kExitInputError),
        "^" + quoted("Restart file 'old.H5': results group '/FLOW_TRANSPORT' holds another variable layout than the "
                     "model\n") +
            "$");
}
