/*
 * Runs a ResultsWriter over a fake model and reads the HDF5 datasets back to check their values
 * and extents. The order is the same throughout: make the file, open the writer on it, add a
 * restart record, then dump. Records lie along the last axis of a dataset, so a dump after a new
 * record fills a new column, while a repeated dump into the same record replaces it. The writer
 * sees later changes to the model, so tests alter its fields between dumps.
 */
#include "Output/ResultsWriter.h"

#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "OutputTestSupport.h"

using namespace output_test;

namespace {

class ResultsRecordsTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        // The file starts without a restart record; DumpWithoutRestartRecordIsRefused relies on
        // that.
        makeOutputFile("r.H5", 0);
    }
    // Opens the group for the model as it is now and adds the first record.
    void openWithRecord()
    {
        writer_.open("r.H5");
        addRecord("r.H5", 0.0);
    }
    // writeTimeStep with the output file and group open.
    void writeTimeStep()
    {
        // The group is declared after the file and so is destroyed before it; both are gone when
        // the caller opens the file again to read.
        H5File file = openFileReadWrite("r.H5");
        H5Group group = openGroup(file, "/FLOW_TRANSPORT");
        writer_.writeTimeStep(file, group);
    }

    // Must stay ahead of writer_: members are constructed in declaration order, and the writer is
    // built from this model.
    FakeModel model_;
    ResultsWriter writer_{model_, "FLOW_TRANSPORT"};
};

} // namespace

TEST_F(ResultsRecordsTest, StepDatasetsOfOneRecord)
{
    // 2 x 2 x 3 grid; layers with 4, 0 and 3 active cells.
    setGrid(2, 2, 3, {0, 1, 2, 3, -1, -1, -1, -1, 4, -1, 5, 6});
    GlobalCountsSetup::setEquationsPerCell(3);
    SimulatorData::instance().controls.streamlineSeeds = 1;
    OutputSettings::instance().withMaxRhs = true;
    // Seven blocks match the active cells numbered 0 to 6, and rhs below has one entry for each of
    // them.
    model_.blocks = 7;
    model_.changes = {12.5, 0.25, 0.125};
    model_.rhs = {1, 2, 3, 4, 5, 6, 7};
    StreamlinePolyline line;
    line.cells = {0, 1};
    line.points = {{0.5, 0.01, 0.5}, {0.0, 0.5, 0.5}};
    model_.lines = {line, line};
    openWithRecord();
    writeTimeStep();
    EXPECT_EQ(readAll<double>("r.H5", path("MAX_DP")), std::vector<double>{12.5});
    EXPECT_EQ(readAll<double>("r.H5", path("MAX_DS")), std::vector<double>{0.25});
    EXPECT_EQ(readAll<double>("r.H5", path("MAX_DX")), std::vector<double>{0.125});
    EXPECT_EQ(readAll<int>("r.H5", path("AIM/AIM_NA")), std::vector<int>{3});
    EXPECT_EQ(readAll<int>("r.H5", path("ACTIVE_CELLS")), (std::vector<int>{0, 1, 2, 3, -1, -1, -1, -1, 4, -1, 5, 6}));
    // Running totals of active cells at the end of each layer: 4, then 4 + 0 = 4, then 4 + 3 = 7.
    EXPECT_EQ(readAll<int>("r.H5", path("LAYER_ACTCELL_OFFSET")), (std::vector<int>{4, 4, 7}));
    EXPECT_EQ(readAll<double>("r.H5", path("MAX_RHS")), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(extentOf("r.H5", path("STREAMLINES")), (std::vector<hsize_t>{2, 1}));
    // A report without streamlines adds no STREAMLINES column.
    model_.lines.clear();
    addRecord("r.H5", 10.0);
    writeTimeStep();
    EXPECT_EQ(extentOf("r.H5", path("STREAMLINES")), (std::vector<hsize_t>{2, 1}));
    // Twelve cells by two records: the second step was written, so STREAMLINES kept its single
    // column because there were no lines.
    EXPECT_EQ(extentOf("r.H5", path("ACTIVE_CELLS")), (std::vector<hsize_t>{12, 2}));
}

TEST_F(ResultsRecordsTest, StateSlicesFollowTheRowRuleInOneRecord)
{
    // Four cells and two well blocks; statuses 1, 0, 1, 0 | 1, 0.
    model_.blocks = 6;
    model_.names = {"W"};
    openWithRecord();
    addRecord("r.H5", 10.0);  // the state goes to record 1
    const std::vector<std::int32_t> status{1, 0, 1, 0, 1, 0};
    std::vector<double> values;
    // The value 10 * b + v + 0.5 is different for each block and variable, so a misplaced entry
    // shows: block 2, variable 3 holds 23.5.
    for (int b = 0; b < 6; ++b)
        for (int v = 0; v < 4; ++v) values.push_back(10.0 * b + v + 0.5);
    // The view points at the arrays above, which must outlive the dump. Values come either as
    // plain doubles or as AD scalars, with the other pointer null.
    BlockStateView view{6, 4, status.data(), values.data(), nullptr};
    writer_.dumpStateHdf5(view);
    // The axes are rows, columns and records. The four columns are the status and variables 0, 1
    // and 2; neither status uses variable 3, so it has no column.
    EXPECT_EQ(extentOf("r.H5", path("GRIDPROPTIME")), (std::vector<hsize_t>{4, 4, 2}));
    EXPECT_EQ(extentOf("r.H5", path("WELLS")), (std::vector<hsize_t>{2, 4, 2}));
    // Status 1 stores variables 0 and 2 in columns 1 and 3; status 0 stores
    // 0 and 1 in columns 1 and 2.  Record 0 stays at the fill value.
    auto row = [&](int b) {
        const double base = 10.0 * b + 0.5;
        // Block 2 has status 1 and base 20.5, which gives {1, 20.5, 0, 22.5}; block 1 has status 0
        // and base 10.5, which gives {0, 10.5, 11.5, 0}. A column the status does not use holds 0.
        return status[b] == 1 ? std::vector<double>{1, base, 0, base + 2} : std::vector<double>{0, base, base + 1, 0};
    };
    const std::vector<double> grid = readAll<double>("r.H5", path("GRIDPROPTIME"));
    const std::vector<double> wells = readAll<double>("r.H5", path("WELLS"));
    for (int b = 0; b < 6; ++b)
        for (int c = 0; c < 4; ++c) {
            const std::vector<double>& data = b < 4 ? grid : wells;
            // Well blocks follow the cells in the view but have rows of their own, so block 5 is
            // row 1 of WELLS.
            const int r = b < 4 ? b : b - 4;
            // The record index runs fastest: row 1, column 2 of record 1 is at (1 * 4 + 2) * 2 + 1
            // = 13.
            EXPECT_EQ(data[(r * 4 + c) * 2 + 0], 0.0);
            EXPECT_EQ(data[(r * 4 + c) * 2 + 1], row(b)[c]) << "block " << b << " column " << c;
        }
    // The same view through AD scalars gives the same slice.
    std::vector<ovrix::ADscalar> scalars(values.begin(), values.end());
    BlockStateView adView{6, 4, status.data(), nullptr, scalars.data()};
    writer_.dumpStateHdf5(adView);
    EXPECT_EQ(readAll<double>("r.H5", path("GRIDPROPTIME")), grid);
    // One entry per record: the second dump went into record 1 again and added no third entry.
    EXPECT_EQ(readAll<double>("r.H5", path("MAX_DP")), (std::vector<double>{0, 0}));
}

TEST_F(ResultsRecordsTest, RepeatedDumpsOfOneRecordReplaceIt)
{
    openWithRecord();
    const std::vector<std::int32_t> status{0, 0, 0, 0};
    std::vector<double> values(16, 1.0);
    // No record is added inside the loop, so the three dumps share record 0 and the last one must
    // win.
    for (double dp : {1.0, 2.0, 3.0}) {
        model_.changes.pressure = dp;
        values[0] = dp;
        writer_.dumpStateHdf5(BlockStateView{4, 4, status.data(), values.data(), nullptr});
    }
    EXPECT_EQ(readAll<double>("r.H5", path("MAX_DP")), std::vector<double>{3.0});
    EXPECT_EQ(extentOf("r.H5", path("GRIDPROPTIME")), (std::vector<hsize_t>{4, 4, 1}));
    // With one record, index 1 is cell 0, column 1. Column 0 holds the status, so this is variable
    // 0, set from values[0].
    EXPECT_EQ(readAll<double>("r.H5", path("GRIDPROPTIME"))[1], 3.0);
    EXPECT_EQ(extentOf("r.H5", path("ACTIVE_CELLS")), (std::vector<hsize_t>{4, 1}));
}

TEST_F(ResultsRecordsTest, AimStatisticsAreScaledByTheRatio)
{
    // nc = 1, np = 1: nCfl = 4.
    GlobalCountsSetup::setComponentCount(1);
    GlobalCountsSetup::setPhaseCount(1);
    openWithRecord();
    // The sixteen values are four for each of the four cells, which agrees with the count of 4
    // passed after them.
    writer_.writeAimStatistics(0.5, {2, 1, 1, 1}, {3.0, 0, 0, 0}, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               4, 0.7, 3.0);
    EXPECT_EQ(readAll<double>("r.H5", path("AIM/AIM_RATIO")), std::vector<double>{0.5});
    EXPECT_EQ(readAll<int>("r.H5", path("AIM/AIM_CFL_PER_NODE")), std::vector<int>{4});
    EXPECT_EQ(readAll<double>("r.H5", path("AIM/AIM_CFL_LIMIT")), std::vector<double>{0.7});
    EXPECT_EQ(readAll<double>("r.H5", path("AIM/AIM_MAX_CFL")), std::vector<double>{3.0});
    const std::vector<double> aim = readAll<double>("r.H5", path("AIM/AIM"));
    // Six columns for each of four cells: one entry from the first list, one from the second and
    // four CFL values.
    ASSERT_EQ(aim.size(), 24u);
    // The first entry is stored as given, the rest times the ratio: 3.0 * 0.5 = 1.5, and 1, 2, 3,
    // 4 become 0.5, 1.0, 1.5, 2.0. The limit and the maximum above are not scaled.
    EXPECT_EQ(std::vector<double>(aim.begin(), aim.begin() + 6), (std::vector<double>{2, 1.5, 0.5, 1.0, 1.5, 2.0}));
    EXPECT_EQ(std::vector<double>(aim.begin() + 6, aim.begin() + 12), (std::vector<double>{1, 0, 0, 0, 0, 0}));
}

TEST_F(ResultsRecordsTest, WellStatesColumnPerRecordAndNothingWithoutWells)
{
    openWithRecord();
    writer_.writeWellStates();
    EXPECT_FALSE(objectExists("r.H5", path("WELL_STATES")));

    makeOutputFile("w.H5", 0);
    FakeModel withWells;
    withWells.blocks = 5;
    withWells.names = {"P1"};
    withWells.states.resize(1);
    withWells.states[0].vPressures = {250.0};
    // A second writer is needed because the fixture's model has no wells.
    ResultsWriter writer(withWells, "FLOW_TRANSPORT");
    writer.open("w.H5");
    addRecord("w.H5", 0.0);
    writer.writeWellStates();
    // The new record sends the next write to column 1 instead of column 0.
    addRecord("w.H5", 10.0);
    withWells.states[0].vPressures = {240.0};
    writer.writeWellStates();
    EXPECT_EQ(extentOf("w.H5", path("WELL_STATES")), (std::vector<hsize_t>{1, 2}));
    std::vector<WellStateRecord> back;
    // The return value is the time of the record read, here 10.0 for column 1.
    EXPECT_EQ(writer.readWellStates("w.H5", 1, back), 10.0);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].vPressures, std::vector<double>{240.0});
}

TEST_F(ResultsRecordsTest, FormatNoneWritesNothingAndOtherFormatsAreReported)
{
    openWithRecord();
    OutputSettings::instance().setFormat(kNoOutput);
    writer_.writeAimStatistics(1.0, {1, 1, 1, 1}, {0, 0, 0, 0}, std::vector<double>(32, 0.0), 8, 1, 1);
    writer_.writeWellStates();
    // The dataset exists from the opening of the group; its zero length shows that nothing was
    // appended.
    EXPECT_EQ(extentOf("r.H5", path("AIM/AIM_RATIO")), std::vector<hsize_t>{0});
    OutputSettings::instance().setFormat(9);
    testing::internal::CaptureStdout();
    writer_.writeAimStatistics(1.0, {1, 1, 1, 1}, {0, 0, 0, 0}, std::vector<double>(32, 0.0), 8, 1, 1);
    writer_.writeWellStates();
    // The first line comes from writeAimStatistics and the second from writeWellStates. The texts
    // differ in their first letter, and the comparison is exact. The second appears even though
    // this model has no wells.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dumping in others format than ASCII and HDF5 formats is not yet supported\n"
              "Dumping in others format than ASCII and HDF5 formats is not yet supported\n");
    EXPECT_EQ(extentOf("r.H5", path("AIM/AIM_RATIO")), std::vector<hsize_t>{0});
}

TEST_F(ResultsRecordsTest, DumpWithoutRestartRecordIsRefused)
{
    writer_.open("r.H5");
    const std::vector<std::int32_t> status{0, 0, 0, 0};
    const std::vector<double> values(16, 1.0);
    // EXPECT_EXIT runs the block in a child process and matches its stderr, so stdout is sent
    // there first. The anchors ^ and $ require the message to be the whole output.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            writer_.dumpStateHdf5(BlockStateView{4, 4, status.data(), values.data(), nullptr});
        },
        testing::ExitedWithCode(kExitInputError),
        "^" + quoted("HDF5 error: cannot attach results to '/RESTART/TIMES' in file 'r.H5' (it holds no restart "
                     "record)\n") +
            "$");
}

TEST_F(ResultsRecordsTest, BlockStatusOutsideTheTableIsAnInternalError)
{
    openWithRecord();
    // The valid statuses are 0 and 1, so block 1 is the first to fail.
    const std::vector<std::int32_t> status{0, 2, 0, 0};
    const std::vector<double> values(16, 1.0);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            writer_.dumpStateHdf5(BlockStateView{4, 4, status.data(), values.data(), nullptr});
        },
        testing::ExitedWithCode(255),
        "^" + quoted("Results writer: block 1 has status 2 outside the 2 statuses of its model\n") + "$");
}
