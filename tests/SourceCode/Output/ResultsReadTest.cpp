/*
 * Writes records through ResultsWriter and reads them back: block states, well states and AIM
 * data, then damaged files, and finally a whole restart. Helper functions give each value from its
 * record, block and variable, so a row taken from the wrong place shows up as a wrong number.
 * Tests set grid, block count and well names before open, since the shapes follow from them, and
 * add a restart record before the model's data of that record. The last test runs a small
 * simulation twice, once without a break and once from a middle record, and compares the end
 * states and the files.
 */
#include "Output/ResultsWriter.h"

#include <cmath>
#include <filesystem>

#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Output/RestartWriter.h"
#include "OutputTestSupport.h"

using namespace output_test;

namespace {

// Block b of record k: status (b + k) % 2, variable v = 100 k + 10 b + v.
double valueOf(int k, int b, int v)
{
    // Record 1, block 3, variable 2 gives 132. Block 13 of record 0 gives 132 too, so values are
    // only telling when compared at a known block.
    return 100.0 * k + 10.0 * b + v;
}

// Writes `records` records of `blocks` blocks (the first `rows` of them
// grid rows) to "r.H5" through the writer.
void writeRecords(ResultsWriter& writer, FakeModel& model, int records, int blocks)
{
    for (int k = 0; k < records; ++k) {
        // The time entry comes first, then the model's data, so both have the same record index k.
        // Times are 0, 10, 20 and so on.
        addRecord("r.H5", 10.0 * k);
        std::vector<std::int32_t> status(blocks);
        std::vector<double> values;
        for (int b = 0; b < blocks; ++b) {
            status[b] = (b + k) % 2;
            for (int v = 0; v < 4; ++v) values.push_back(valueOf(k, b, v));
        }
        // Differs per record, so a reader can prove which one it restored: record 1 holds 2, 3 and
        // 4.
        model.changes = {1.0 + k, 2.0 + k, 3.0 + k};
        writer.dumpStateHdf5(BlockStateView{blocks, 4, status.data(), values.data(), nullptr});
    }
}

// The stored entry of block b of record k in column c (row rule, tables of
// twoStatusTable: status 0 -> columns 1, 2 = variables 0, 1; status 1 ->
// columns 1, 3 = variables 0, 2).
double storedEntry(int k, int b, int c)
{
    // Block 0 of record 1 has status 1 and is stored as 1, 100, 0, 102: column 2 belongs to
    // variable 1, which that status does not use, and is zero.
    const int s = (b + k) % 2;
    if (c == 0) return s;
    if (c == 1) return valueOf(k, b, 0);
    if (c == 2) return s == 0 ? valueOf(k, b, 1) : 0.0;
    return s == 1 ? valueOf(k, b, 2) : 0.0;
}

// Makes the file but leaves open to the tests, because the grid and the model's size must be known
// before the group is laid out.
class ResultsReadTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        makeOutputFile("r.H5", 0);
    }
    FakeModel model_;
    ResultsWriter writer_{model_, "FLOW_TRANSPORT"};
};

} // namespace

TEST_F(ResultsReadTest, StateOfCellsAndWellBlocksInBlockOrder)
{
    // 100 cells and 3 well blocks.
    setGrid(10, 10, 1);
    model_.blocks = 103;
    model_.names = {"P1", "P2", "I1"};
    writer_.open("r.H5");
    writeRecords(writer_, model_, 3, 103);
    // Cleared so that the checks at the end can only pass if readState puts the stored changes
    // back into the model.
    model_.changes = {};
    std::vector<int> statuses;
    std::vector<double> values;
    std::vector<int> config;
    std::vector<int> index;
    int nconf = 0;
    writer_.readState("r.H5", 1, statuses, values, config, index, nconf);
    EXPECT_EQ(nconf, 2);
    EXPECT_EQ(config, (std::vector<int>{2, 0, 1, -1, 2, 0, 2, -1}));
    EXPECT_EQ(index, (std::vector<int>{1, 2, 3, 0, 0}));
    ASSERT_EQ(statuses.size(), 103u);
    ASSERT_EQ(values.size(), 103u * 4u);
    // Blocks 0 to 99 come from the grid rows and 100 to 102 from the well rows, joined in one
    // array with four columns per block.
    for (int b = 0; b < 103; ++b) {
        EXPECT_EQ(statuses[b], (b + 1) % 2);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(values[b * 4 + c], storedEntry(1, b, c)) << b << " " << c;
    }
    EXPECT_EQ(model_.changes.pressure, 2.0);
    EXPECT_EQ(model_.changes.saturation, 3.0);
    EXPECT_EQ(model_.changes.composition, 4.0);
}

TEST_F(ResultsReadTest, ActiveWindowRowsMapToTheirActiveCells)
{
    // A 3 x 2 x 1 grid whose cells 1 and 4 are outside the window; one well
    // block.  Dumps write the full grid from the window's store.
    setGrid(3, 2, 1, {0, -1, 1, 2, -1, 3});
    SimulatorData::instance().controls.activeWindowGiven = true;
    model_.blocks = 5;
    model_.names = {"W"};
    writer_.open("r.H5");
    writeRecords(writer_, model_, 1, 7);  // 6 full-grid rows and the well block
    std::vector<int> statuses;
    std::vector<double> values;
    std::vector<int> config;
    std::vector<int> index;
    int nconf = 0;
    writer_.readState("r.H5", 0, statuses, values, config, index, nconf);
    ASSERT_EQ(statuses.size(), 5u);
    // Rows 1 and 4 lie outside the window and are skipped; row 6, after the six grid rows, is the
    // well block. Block 1 therefore reads row 2, stored as 0, 20, 21, 0.
    const int fullRowOfBlock[5] = {0, 2, 3, 5, 6};
    for (int a = 0; a < 5; ++a)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(values[a * 4 + c], storedEntry(0, fullRowOfBlock[a], c)) << a;
}

TEST_F(ResultsReadTest, WellStatesAndTimeOfARecord)
{
    model_.blocks = 6;
    model_.names = {"P1", "I1"};
    writer_.open("r.H5");
    for (int k = 0; k < 3; ++k) {
        addRecord("r.H5", 10.0 * k);
        // Starts from empty records each time, so nothing from the previous step is left in the
        // fields not set here.
        model_.states.assign(2, WellStateRecord());
        model_.states[0].vPressures = {200.0 - k};
        model_.states[1].vIntData = {1, 0, k};
        writer_.writeWellStates();
    }
    // Deliberately of the wrong size: reading must resize it to the two wells of the model, and
    // further down to none.
    std::vector<WellStateRecord> back(5);
    EXPECT_EQ(writer_.readWellStates("r.H5", 2, back), 20.0);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].vPressures, std::vector<double>{198.0});
    EXPECT_EQ(back[1].vIntData, (std::vector<int>{1, 0, 2}));

    // A model without wells: no records, still the time.
    makeOutputFile("n.H5", 2);
    FakeModel plain;
    ResultsWriter writer(plain, "FLOW_TRANSPORT");
    writer.open("n.H5");
    EXPECT_EQ(writer.readWellStates("n.H5", 1, back), 10.0);
    EXPECT_TRUE(back.empty());
}

TEST_F(ResultsReadTest, AimStateIsDividedByTheStoredRatio)
{
    GlobalCountsSetup::setComponentCount(1);
    GlobalCountsSetup::setPhaseCount(1);
    writer_.open("r.H5");
    addRecord("r.H5", 0.0);
    std::vector<double> components(16, 0.0);
    components[0] = 1;
    components[1] = 2;
    components[2] = 3;
    components[3] = 4;
    // The ratio 0.5 is a power of two, so multiplying by it and dividing again loses no bits and
    // the values can be compared exactly.
    writer_.writeAimStatistics(0.5, {2, 4, 4, 4}, {3.0, 0.5, 0.25, 0}, components, 4, 0.8, 3.0);
    // The value -1 occurs nowhere in the written data, so an entry that the read leaves untouched
    // would be noticed.
    std::vector<int> counts(4, -1);
    std::vector<double> cfl(4, -1);
    std::vector<double> parts(16, -1);
    double limit = 0;
    double maximum = 0;
    double scaled = 0;
    writer_.readAimState("r.H5", 0, AimStateView{&counts, &cfl, &parts, 4, &limit, &maximum, &scaled});
    EXPECT_EQ(counts, (std::vector<int>{2, 4, 4, 4}));
    EXPECT_EQ(cfl, (std::vector<double>{3.0, 0.5, 0.25, 0}));
    EXPECT_EQ(parts, components);
    EXPECT_EQ(limit, 0.8);
    EXPECT_EQ(maximum, 3.0);
    // The limit divided by the stored ratio: 0.8 / 0.5 = 1.6. The limit itself comes back
    // unscaled.
    EXPECT_EQ(scaled, 1.6);

    // The length of the counts vector tells the reader how many cells the model has, here 3
    // against 4 stored.
    std::vector<int> fewer(3);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            writer_.readAimState("r.H5", 0, AimStateView{&fewer, &cfl, &parts, 4, &limit, &maximum, &scaled});
        },
        testing::ExitedWithCode(kExitInputError),
        "^" + quoted("Stored results in file 'r.H5': the AIM state of record 0 holds 4 cells with 4 CFL components, "
                     "the model has 3 cells with 4\n") +
            "$");
}

TEST_F(ResultsReadTest, SizesReadFromTheFileAreChecked)
{
    writer_.open("r.H5");
    writeRecords(writer_, model_, 2, 4);
    std::vector<int> statuses;
    std::vector<double> values;
    std::vector<int> config;
    std::vector<int> index;
    int nconf = 0;
    // Called only inside EXPECT_EXIT, so redirecting stdout affects the child process and not the
    // test itself.
    auto read = [&](const std::string& file, int record) {
        trux_test::stdoutToStderr();
        writer_.readState(file, record, statuses, values, config, index, nconf);
    };
    // Works on a copy, so each case has exactly one defect and r.H5 stays whole for the others.
    // The handles go out of scope on return, before the copy is read.
    auto damaged = [](const std::string& copy, const std::function<void(hid_t group)>& damage) {
        // A death test's child runs this again: copies are replaced.
        std::filesystem::copy_file("r.H5", copy, std::filesystem::copy_options::overwrite_existing);
        H5File file = openFileReadWrite(copy);
        H5Group group = openGroup(file, "/FLOW_TRANSPORT");
        damage(group);
    };
    damaged("index.H5", [](hid_t g) {
        // The old dataset has to go first, since a group cannot hold two links of one name. The
        // new table keeps its length of five, so only the column number 9 is out of range.
        H5Ldelete(g, "INDEX_TABLE", H5P_DEFAULT);
        H5Helpers::writeIntDataset(g, "INDEX_TABLE", {1, 2, 9, 0, 0}, false);
    });
    damaged("config.H5", [](hid_t g) {
        H5Ldelete(g, "COMPACT_CONFIG_TABLE", H5P_DEFAULT);
        // Seven entries, where 2 statuses with rows of 4 need eight.
        H5Helpers::writeIntDataset(g, "COMPACT_CONFIG_TABLE", {2, 0, 1, -1, 2, 0, 2}, false);
    });
    damaged("status.H5", [](hid_t g) {
        H5Dataset grid = openDataset(g, "GRIDPROPTIME");
        H5Space space(H5Dget_space(grid));
        // Selects one number: block 3, column 0, which is the status, of record 1. The matching
        // case must read record 1, as record 0 is unharmed.
        const hsize_t start[3] = {3, 0, 1};
        const hsize_t one[3] = {1, 1, 1};
        H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, one, nullptr);
        H5Space mem(H5Screate_simple(3, one, nullptr));
        const double bad = 7.0;
        H5Dwrite(grid, H5T_NATIVE_DOUBLE, mem, space, H5P_DEFAULT, &bad);
    });
    damaged("layout.H5", [](hid_t g) {
        H5Ldelete(g, "NCONF_NVAR", H5P_DEFAULT);
        H5Helpers::writeIntDataset(g, "NCONF_NVAR", {2, 5}, false);
    });
    damaged("nomaxdp.H5", [](hid_t g) { H5Ldelete(g, "MAX_DP", H5P_DEFAULT); });
    // A file cut short: the HDF5 superblock is there, its objects are not.
    {
        // HDF5 compares the file length with the end address noted in the superblock, so a file
        // cut to a third already fails to open.
        const std::string whole = trux_test::readFile("r.H5");
        trux_test::writeFile("short.H5", whole.substr(0, whole.size() / 3));
    }
    const std::string prefix = "Stored results in file '";
    struct Case {
        std::string file;
        int record;
        std::string message;
    };
    // Each message is matched from start to end, so a failure caught by a later check with other
    // words would not pass. Two records have indices 0 and 1, which makes 2 the first invalid one.
    const std::vector<Case> cases{
        {"r.H5", 2, "HDF5 error: cannot read record 2 of '/FLOW_TRANSPORT/GRIDPROPTIME' in file 'r.H5' (it holds 2 records)\n"},
        {"index.H5", 0, prefix + "index.H5': INDEX_TABLE names column 9 of 4\n"},
        {"config.H5", 0, prefix + "config.H5': COMPACT_CONFIG_TABLE has 7 entries for 2 rows of 4\n"},
        {"status.H5", 1, prefix + "status.H5': block 3 of record 1 has status 7.000000\n"},
        {"layout.H5", 0,
         prefix + "layout.H5': group '/FLOW_TRANSPORT' was written for another variable layout than the model's (2 "
                  "statuses, 4 variables)\n"},
        {"nomaxdp.H5", 0, "HDF5 error: cannot open dataset '/FLOW_TRANSPORT/MAX_DP' in file 'nomaxdp.H5'\n"},
        {"short.H5", 0, "HDF5 error: cannot open file 'short.H5' for reading\n"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(read(c.file, c.record), testing::ExitedWithCode(kExitInputError), "^" + quoted(c.message) + "$")
            << c.file;

    // A model with more cells than the stored rows.
    setGrid(5, 1, 1);
    // Changed after the loop, because the cases above rely on the model with four cells.
    model_.blocks = 5;
    EXPECT_EXIT(read("r.H5", 0), testing::ExitedWithCode(kExitInputError),
                "^" + quoted(prefix + "r.H5': GRIDPROPTIME has 4 rows, the model 5\n") + "$");
}

// A run whose state at record k + 1 follows from the stored state of record
// k alone, restarted from a middle record, ends where the continuous run
// ends, and its file holds the same records.
TEST_F(ResultsReadTest, RestartFromAMiddleRecordEndsInTheContinuousRunsState)
{
    // A small simulation with four blocks and one well. Its report hands the record to the
    // RestartWriter, which calls back through the controller's onDump, and there the model's
    // results are written.
    struct MiniRun {
        FakeModel model;
        FakeController controller;
        // Refers to controller, which therefore has to be declared above it.
        RestartWriter writer{controller, ""};
        std::vector<std::int32_t> status{0, 1, 0, 1};
        std::vector<double> values = std::vector<double>(16, 1.0);
        std::vector<int> counts{1, 2, 1, 2};
        std::vector<double> cfl{0.5, 1.5, 0.25, 2.0};
        // Four cells with eight CFL components each, the number that belongs to two components and
        // two phases here.
        std::vector<double> parts = std::vector<double>(32, 0.125);
        double limit = 1.0;
        double maxCfl = 2.0;
        double scaled = 0.0;
        double time = 0.0;

        MiniRun()
        {
            model.names = {"P1"};
            model.blocks = 4;
            model.states.resize(1);
            controller.addModel(model);
            // The callback keeps the address of this object, so a MiniRun must stay where it was
            // built and not be copied or moved.
            controller.onDump = [this](int, int) {
                ResultsWriter& w = controller.modelResults(0);
                w.dumpStateHdf5(BlockStateView{4, 4, status.data(), values.data(), nullptr});
                w.writeAimStatistics(0.5, counts, cfl, parts, 8, limit, maxCfl);
                w.writeWellStates();
            };
        }
        // One step: everything new is computed from stored values only.
        void step()
        {
            for (int b = 0; b < 4; ++b) {
                double* v = &values[b * 4];
                v[0] = 1.1 * v[0] + b;
                // A step reads only the variable stored for the current status and computes the
                // one needed for the next. Block 0 starts with status 0 and v[1] = 1, gets v[2] =
                // 2 and status 1, then v[1] = 1 and status 0 again. Reading the other variable
                // would make the restarted run differ, as the file does not hold it.
                if (status[b] == 0) {
                    v[2] = v[1] + 1.0;
                    status[b] = 1;
                } else {
                    v[1] = 0.5 * v[2];
                    status[b] = 0;
                }
                // Uses the status after the switch, so counts and status of one record belong
                // together; the initial values follow the same rule.
                counts[b] = 1 + status[b];
                cfl[b] = 0.5 * cfl[b] + v[0] * 1e-3;
            }
            limit += 0.25;
            maxCfl = 2 * limit;
            model.changes = {values[0], values[4], values[8]};
            model.states[0].vPressures = {values[0] + 100.0};
            time += 10.0;
        }
        void report(int index)
        {
            // Has to be set before the call below, which writes this record.
            controller.record = {time, 10.0, 2.0, time, 0, index};
            writer.writeReportStep(index);
        }
        // Stored variables of every block: the state that a restart restores.
        std::vector<double> storedState() const
        {
            // Leaves out the variable that the current status does not use: after a restart it
            // still has its initial value and may differ from the continuous run without any
            // effect.
            std::vector<double> s;
            for (int b = 0; b < 4; ++b) {
                s.push_back(status[b]);
                s.push_back(values[b * 4]);
                s.push_back(values[b * 4 + (status[b] == 0 ? 1 : 2)]);
            }
            return s;
        }
    };
    setGrid(2, 2, 1);
    GlobalCountsSetup::setComponentCount(2);
    GlobalCountsSetup::setPhaseCount(2);

    MiniRun continuous;
    OutputSettings::instance().setFormat(kHdf5Output);
    continuous.writer.dump("a.SIM");
    continuous.writer.createRestartFile();
    // Reports 0 to 4 give five records at times 0, 10, 20, 30 and 40.
    continuous.report(0);
    for (int k = 1; k <= 4; ++k) {
        continuous.step();
        continuous.report(k);
    }

    ControlSettings& controls = SimulatorData::instance().controls;
    controls.restartMode = kRestartPending;
    controls.restartFile = "a.SIM.H5";
    // Between the stored times 20 and 30, to show that the run resumes at record 2 with the time
    // stored there, 20, and not at 21.
    controls.restartTime = 21.0;
    // The restart source is only ever read: held open read-only here, any
    // open of it for writing would fail.
    H5File source = openFileReadOnly("a.SIM.H5");
    // Starts from the initial values again, so agreement at the end can only come from what is
    // read from the file.
    MiniRun restarted;
    double t = controls.restartTime;
    controls.restartIndex = restarted.writer.findRestartIndex(t);
    ASSERT_EQ(controls.restartIndex, 2);
    restarted.writer.readRestartRecord("a.SIM.H5", controls.restartIndex);
    restarted.time = restarted.controller.applied.time;
    EXPECT_EQ(restarted.time, 20.0);
    // The model's initial conditions from the restart record.
    ResultsWriter& results = restarted.controller.modelResults(0);
    std::vector<int> statuses;
    std::vector<double> stored;
    std::vector<int> config;
    std::vector<int> index;
    int nconf = 0;
    results.readState("a.SIM.H5", 2, statuses, stored, config, index, nconf);
    // The flat table has nconf equal rows: 8 entries for 2 statuses give 4 columns.
    const std::size_t ncol = config.size() / nconf;
    for (int b = 0; b < 4; ++b) {
        restarted.status[b] = statuses[b];
        const int* row = &config[statuses[b] * ncol];
        // Undoes the compact storage. The row of the status lists its variables and index gives
        // the column of each: for status 1, row 2, 0, 2, -1 takes variable 0 from column 1 and
        // variable 2 from column 3.
        for (int j = 1; j <= row[0]; ++j) restarted.values[b * 4 + row[j]] = stored[b * ncol + index[row[j]]];
    }
    results.readWellStates("a.SIM.H5", 2, restarted.model.states);
    results.readAimState("a.SIM.H5", 2,
                         AimStateView{&restarted.counts, &restarted.cfl, &restarted.parts, 8, &restarted.limit,
                                      &restarted.maxCfl, &restarted.scaled});
    // The restart is still pending while the new file is made. This run reports only records 2, 3
    // and 4, so 0 and 1 have to come from the source file for the two files to match.
    restarted.writer.dump("b.SIM");
    restarted.writer.createRestartFile();
    // Only after the file exists is the restart marked as done, so that the reports below are
    // written normally.
    controls.restartMode = 1;
    restarted.report(2);
    for (int k = 3; k <= 4; ++k) {
        restarted.step();
        restarted.report(k);
    }

    // Exact equality is intended: both runs do the same arithmetic on the same stored doubles, so
    // even a rounding difference means that a value was not restored.
    EXPECT_EQ(restarted.storedState(), continuous.storedState());
    EXPECT_EQ(restarted.model.states[0].vPressures, continuous.model.states[0].vPressures);
    for (const char* name : {"/RESTART/TIMES", "/RESTART/DELTA_T", "/FLOW_TRANSPORT/GRIDPROPTIME",
                             "/FLOW_TRANSPORT/MAX_DP", "/FLOW_TRANSPORT/AIM/AIM", "/FLOW_TRANSPORT/AIM/AIM_CFL_LIMIT"})
        EXPECT_EQ(readAll<double>("b.SIM.H5", name), readAll<double>("a.SIM.H5", name)) << name;
    for (const char* name : {"/RESTART/REPORT_INDEX", "/FLOW_TRANSPORT/ACTIVE_CELLS"})
        EXPECT_EQ(readAll<int>("b.SIM.H5", name), readAll<int>("a.SIM.H5", name)) << name;
    std::vector<WellStateRecord> a;
    std::vector<WellStateRecord> b;
    // One writer reads both files, and the returned times are compared together with the well
    // pressures.
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(results.readWellStates("b.SIM.H5", k, b), results.readWellStates("a.SIM.H5", k, a));
        EXPECT_EQ(b[0].vPressures, a[0].vPressures) << k;
    }
    // Comes last, so the comparisons above have run even where the tool is not installed.
    if (!haveH5dump()) GTEST_SKIP() << "h5dump not installed";
    int status = -1;
    const std::string header = h5dumpHeader("b.SIM.H5", status);
    EXPECT_EQ(status, 0) << header;
    // The dataspace line stands for 4 cells, 4 columns and 5 records, with all three dimensions
    // unlimited.
    for (const char* name : {"GROUP \"FLOW_TRANSPORT\"", "GROUP \"AIM\"", "DATASET \"GRIDPROPTIME\"",
                             "DATASET \"WELL_STATES\"", "\"vPhaseRatesAtSC\"", "DATASET \"LAYER_ACTCELL_OFFSET\"",
                             "DATASPACE  SIMPLE { ( 4, 4, 5 ) / ( H5S_UNLIMITED, H5S_UNLIMITED, H5S_UNLIMITED ) }"})
        EXPECT_NE(header.find(name), std::string::npos) << name << "\n" << header;
}
