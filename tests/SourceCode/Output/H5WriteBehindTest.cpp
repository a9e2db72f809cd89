// The records of a run written behind, on the results file's writer thread:
// the same file as written at once, visible to every reader of the program,
// a failure there reported by the main thread, and the writes kept on the
// main thread while it holds an object of the library open.

#include "Output/H5WriteBehind.h"

#include <sched.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/EndRunHandler.h"
#include "Common/FatalError.h"

#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Output/ResultsDatasets.h"
#include "Output/RestartWriter.h"
#include "OutputCapture.h"
#include "OutputTestSupport.h"

using namespace output_test;

namespace {

// A run of one model whose records differ from record to record in every
// dataset a record writes: restart record, block states and well blocks,
// largest changes, AIM statistics, well states.
struct RecordedRun {
    FakeModel model;
    FakeController controller;
    RestartWriter writer{controller, ""};

    // `cells` active cells (the grid set to as many) and a well block.
    explicit RecordedRun(int cells = 4)
    {
        model.blocks = cells + 1;
        model.names = {"P1"};
        model.states.resize(1);
        controller.addModel(model);
        controller.onDump = [this, cells](int m, int index) {
            ResultsWriter& w = controller.modelResults(m);
            const int blocks = cells + 1;
            std::vector<std::int32_t> status(static_cast<std::size_t>(blocks));
            std::vector<double> values;
            for (int b = 0; b < blocks; ++b) {
                status[b] = (b + index) % 2;
                for (int v = 0; v < 4; ++v) values.push_back(100.0 * index + 10.0 * b + v);
            }
            model.changes = {1.0 + index, 2.0 * index, 0.5};
            w.dumpStateHdf5(BlockStateView{blocks, 4, status.data(), values.data(), nullptr});
            std::vector<int> implicit(static_cast<std::size_t>(cells));
            std::vector<double> cfl(static_cast<std::size_t>(cells)), components(static_cast<std::size_t>(cells) * 8);
            for (int i = 0; i < cells; ++i) {
                implicit[i] = i % 4 == 2 ? 2 : 1;
                cfl[i] = 0.25 * (i + index);
            }
            for (int i = 0; i < 8 * cells; ++i) components[i] = i + index;
            w.writeAimStatistics(0.5 + index, implicit, cfl, components, 8, 1.5 * index, 3.0 + index);
            model.states[0].vPressures = {200.0 + index, 150.0};
            model.states[0].vPhaseRatesAtSC = {10.0 * index, 1.0};
            model.states[0].vIntData = {index};
            w.writeWellStates();
        };
    }

    // The run's output file and `reports` reports, written behind or at once.
    void write(const std::string& base, int reports, bool behind)
    {
        OutputSettings::instance().setFormat(kHdf5Output);
        writer.dump(base + ".SIM");
        writer.createRestartFile();
        writer.setWriteBehind(behind);
        for (int k = 0; k < reports; ++k) {
            controller.record = {10.0 * k, 1.0 + k, 2.0, 10.0 * k, 0, k};
            writer.writeReportStep(k);
        }
    }
};

const char* const kRecordDatasets[] = {"/RESTART/TIMES", "/RESTART/DELTA_T", "/RESTART/REPORT_INDEX",
                                       "/FLOW_TRANSPORT/GRIDPROPTIME", "/FLOW_TRANSPORT/WELLS",
                                       "/FLOW_TRANSPORT/MAX_DP", "/FLOW_TRANSPORT/MAX_DS",
                                       "/FLOW_TRANSPORT/ACTIVE_CELLS", "/FLOW_TRANSPORT/AIM/AIM",
                                       "/FLOW_TRANSPORT/AIM/AIM_RATIO", "/FLOW_TRANSPORT/AIM/AIM_MAX_CFL"};

using H5WriteBehindTest = OutputTest;

TEST_F(H5WriteBehindTest, RecordsWrittenBehindAreTheRecordsWrittenAtOnce)
{
    RecordedRun atOnce;
    atOnce.write("once", 4, false);
    RecordedRun behind;
    behind.write("behind", 4, true);
    behind.writer.setWriteBehind(false);  // the end of the run: every record in the file

    for (const char* dataset : kRecordDatasets) {
        SCOPED_TRACE(dataset);
        EXPECT_EQ(extentOf("behind.SIM.H5", dataset), extentOf("once.SIM.H5", dataset));
        EXPECT_EQ(readAll<double>("behind.SIM.H5", dataset), readAll<double>("once.SIM.H5", dataset));
    }
    EXPECT_EQ(extentOf("behind.SIM.H5", "/FLOW_TRANSPORT/GRIDPROPTIME"), (std::vector<hsize_t>{4, 4, 4}));
    for (int k = 0; k < 4; ++k) {
        std::vector<WellStateRecord> once, late;
        EXPECT_EQ(behind.controller.modelResults(0).readWellStates("behind.SIM.H5", k, late), 10.0 * k);
        atOnce.controller.modelResults(0).readWellStates("once.SIM.H5", k, once);
        ASSERT_EQ(late.size(), 1u);
        EXPECT_EQ(late[0].vPressures, once[0].vPressures);
        EXPECT_EQ(late[0].vPhaseRatesAtSC, (std::vector<double>{10.0 * k, 1.0}));
        EXPECT_EQ(late[0].vIntData, std::vector<int>{k});
    }
}

// The stored rows of `records` records of `cells` cells in `file` that
// differ from what RecordedRun dumped (block states by the row rule, AIM
// statistics scaled by the record's ratio); -1 when the extents differ.
int wrongRows(const std::string& file, int cells, int records)
{
    const std::string grid = "/FLOW_TRANSPORT/GRIDPROPTIME";
    const std::string aim = "/FLOW_TRANSPORT/AIM/AIM";
    const hsize_t n = static_cast<hsize_t>(cells), k = static_cast<hsize_t>(records);
    if (extentOf(file, grid) != std::vector<hsize_t>{n, 4, k} || extentOf(file, aim) != std::vector<hsize_t>{n, 10, k})
        return -1;
    const std::vector<double> states = readAll<double>(file, grid);
    const std::vector<double> statistics = readAll<double>(file, aim);
    int wrong = 0;
    for (int r = 0; r < records; ++r) {
        const double ratio = 0.5 + r;
        for (int b = 0; b < cells; ++b) {
            // Status 1 stores variables 0 and 2 in columns 1 and 3, status 0
            // variables 0 and 1 in columns 1 and 2.
            const double base = 100.0 * r + 10.0 * b;
            const std::vector<double> row = (b + r) % 2 == 1 ? std::vector<double>{1, base, 0, base + 2}
                                                             : std::vector<double>{0, base, base + 1, 0};
            for (int c = 0; c < 4; ++c)
                if (states[(static_cast<std::size_t>(b) * 4 + c) * records + r] != row[c]) ++wrong;
            std::vector<double> expected{b % 4 == 2 ? 2.0 : 1.0, 0.25 * (b + r) * ratio};
            for (int j = 0; j < 8; ++j) expected.push_back((8.0 * b + j + r) * ratio);
            for (int c = 0; c < 10; ++c)
                if (statistics[(static_cast<std::size_t>(b) * 10 + c) * records + r] != expected[c]) ++wrong;
        }
    }
    return wrong;
}

// A grid large enough for a team to fill the rows of a record: every record
// written behind holds its own block states and AIM statistics by the row
// rule (the rows of one record are filled again for the next once the
// writer thread has let go of them).
TEST_F(H5WriteBehindTest, EveryRecordOfALargeGridHoldsItsOwnRows)
{
    constexpr int kCells = 4000;
    constexpr int kRecords = 3;
    setGrid(50, 40, 2);
    RecordedRun run(kCells);
    run.write("large", kRecords, true);
    run.writer.setWriteBehind(false);
    EXPECT_EQ(wrongRows("large.SIM.H5", kCells, kRecords), 0);
}

// A record's slice larger than the library's chunk cache (1 MB) is written
// as a raw chunk (here the AIM statistics, 1.1 MB a record; the block
// states, 0.45 MB, through the cache): every record, written behind or at
// once, holds its own rows in its own slice.
TEST_F(H5WriteBehindTest, SlicesLargerThanTheChunkCacheHoldTheirRecords)
{
    constexpr int kCells = 14000;
    constexpr int kRecords = 3;
    setGrid(70, 100, 2);
    for (const bool behind : {true, false}) {
        SCOPED_TRACE(behind ? "behind" : "at once");
        const std::string base = behind ? "rawbehind" : "rawonce";
        RecordedRun run(kCells);
        run.write(base, kRecords, behind);
        run.writer.setWriteBehind(false);
        EXPECT_EQ(wrongRows(base + ".SIM.H5", kCells, kRecords), 0);
    }
}

// Between records the writer thread keeps the file open: a copy of the
// file's bytes taken then (what a run killed there leaves) opens and holds
// every record so far, each in its own slice; the end of the run closes it.
TEST_F(H5WriteBehindTest, BetweenRecordsTheFileOnDiskHoldsEveryRecordSoFar)
{
    RecordedRun run;
    run.write("k", 1, true);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        run.controller.record = {10.0 * k, 1.0 + k, 2.0, 10.0 * k, 0, k};
        run.writer.writeReportStep(k);
        finishHandedWrites();  // the record written, the file left as the writer thread keeps it
        const std::string copy = "killed" + std::to_string(k) + ".H5";
        std::filesystem::copy_file("k.SIM.H5", copy);
        const std::vector<double> times = readAll<double>(copy, "/RESTART/TIMES");
        ASSERT_EQ(times.size(), static_cast<std::size_t>(k + 1));
        EXPECT_EQ(times.back(), 10.0 * k);
        EXPECT_EQ(wrongRows(copy, 4, k + 1), 0);
    }
    run.writer.setWriteBehind(false);
    EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE | H5F_OBJ_DATASET | H5F_OBJ_GROUP | H5F_OBJ_ATTR), 0);
}

// The next simulation of an optimisation creates its results file again
// while the writer thread may still keep the last one open: the new file
// holds the new run's records only.
TEST_F(H5WriteBehindTest, ANewRunRecreatesTheFileTheWriterThreadKeptOpen)
{
    RecordedRun first;
    first.write("again", 3, true);
    RecordedRun second;
    second.write("again", 2, true);
    second.writer.setWriteBehind(false);
    EXPECT_EQ(readAll<double>("again.SIM.H5", "/RESTART/TIMES"), (std::vector<double>{0.0, 10.0}));
    EXPECT_EQ(wrongRows("again.SIM.H5", 4, 2), 0);
}

struct EndOfRun {
    int code;
};

void throwEndOfRun(int code) { throw EndOfRun{code}; }

// A run that ends on a fatal condition of its own while the writer thread
// keeps the file open, the last record handed perhaps still out: the end of
// the run writes that record, closes the file and ends with the condition's
// message and exit code.  (An end-run handler stands in for the end of the
// process, so that the library can be asked afterwards.)
TEST_F(H5WriteBehindTest, AFatalEndOfTheRunWritesTheRecordInHandAndClosesTheFile)
{
    RecordedRun run;
    run.write("f", 3, true);
    setEndRunHandler(&throwEndOfRun);
    int caught = 0;
    const std::string screen = trux_test::captureStdout(kBriefLevel, [&caught] {
        try {
            fatalError("ERROR! The time step cannot be cut further. Exit...\n", kExitInternalError);
        } catch (const EndOfRun& e) {
            caught = e.code;
        }
    });
    setEndRunHandler(nullptr);
    EXPECT_EQ(caught, kExitInternalError);
    EXPECT_EQ(screen, "ERROR! The time step cannot be cut further. Exit...\n");
    EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE | H5F_OBJ_DATASET | H5F_OBJ_GROUP | H5F_OBJ_ATTR), 0);
    EXPECT_EQ(readAll<double>("f.SIM.H5", "/RESTART/TIMES"), (std::vector<double>{0.0, 10.0, 20.0}));
    EXPECT_EQ(wrongRows("f.SIM.H5", 4, 3), 0);
}

// The program's readers wait for the writer thread: a record is there the
// moment after it was handed over, read back through the library.
TEST_F(H5WriteBehindTest, AReaderRightAfterARecordSeesIt)
{
    RecordedRun run;
    run.write("r", 3, true);
    std::vector<WellStateRecord> states;
    EXPECT_EQ(run.controller.modelResults(0).readWellStates("r.SIM.H5", 2, states), 20.0);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].vPressures, (std::vector<double>{202.0, 150.0}));
    std::vector<double> times;
    H5Helpers::readDoubleDataset(openFileReadOnly("r.SIM.H5"), "/RESTART/TIMES", times);
    EXPECT_EQ(times, (std::vector<double>{0.0, 10.0, 20.0}));
    // Another record after the read is written behind again.
    run.controller.record = {30.0, 4.0, 2.0, 30.0, 0, 3};
    run.writer.writeReportStep(3);
    run.writer.setWriteBehind(false);
    EXPECT_EQ(extentOf("r.SIM.H5", "/FLOW_TRANSPORT/GRIDPROPTIME"), (std::vector<hsize_t>{4, 4, 4}));
}

// While the main thread holds an object of the library open (here a file
// kept open for reading), the library is not handed to the writer thread:
// the record's writes run when the session ends, on the main thread.
TEST_F(H5WriteBehindTest, WithAnObjectOpenTheRecordIsWrittenAtOnce)
{
    RecordedRun run;
    run.write("r", 1, true);
    makeOutputFile("other.H5", 2);
    OutputSettings::instance().hdf5FileName = "r.SIM.H5";
    {
        const H5ReadSession kept("other.H5");
        H5File open = openFileReadOnly("other.H5");
        run.controller.record = {10.0, 2.0, 2.0, 10.0, 0, 1};
        run.writer.writeReportStep(1);
        // Read without the library's wait: the record is in the file already.
        EXPECT_EQ(readAll<double>("r.SIM.H5", "/RESTART/TIMES"), (std::vector<double>{0.0, 10.0}));
    }
    run.writer.setWriteBehind(false);
}

// A failure of the writer thread's writes ends the run on the main thread,
// with the message the write would have given there and its exit code, at
// the main thread's next use of the library.
TEST_F(H5WriteBehindTest, AFailureBehindEndsTheRunOnTheMainThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            // A restart record alone (no model), for a file that is gone by
            // the time the writer thread opens it.
            FakeController controller;
            RestartWriter writer(controller, "");
            OutputSettings::instance().setFormat(kHdf5Output);
            OutputSettings::instance().hdf5FileName = "gone.SIM.H5";
            writer.setWriteBehind(true);
            writer.writeReportStep(0);
            writer.setWriteBehind(false);
            std::fputs("not ended\n", stderr);
        },
        testing::ExitedWithCode(1), "^HDF5 error: cannot open file 'gone\\.SIM\\.H5' for writing\n$");
}

}  // namespace

namespace {

// The writer thread yields to the simulation: it runs at the scheduler's
// idle priority, so that on a run with a thread per processor it takes no
// processor from the team (every record written beside the team stalled it
// at its next barrier).  Work handed over still runs and finishes.
TEST(H5WriteBehindThreadTest, TheWriterRunsAtIdlePriorityAndFinishesItsWork)
{
    int policy = -1;
    bool ran = false;
    handToWriterThread([&] {
        policy = sched_getscheduler(0);
        ran = true;
    });
    finishHandedWrites();
    EXPECT_TRUE(ran);
#ifdef SCHED_IDLE
    EXPECT_EQ(policy, SCHED_IDLE);
#endif
}

// A failure of one piece of work ends the run with its message and exit
// code; the work handed after it never runs (no record is written behind a
// record that failed).
TEST(H5WriteBehindThreadTest, AFailureEndsTheRunAndTheWorkAfterItNeverRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            handToWriterThread([] { fatalError("HDF5 error: cannot write dataset 'A' in file 'f'\n", kExitInputError); });
            for (int k = 0; k < 3; ++k) handToWriterThread([] { std::fputs("ran after\n", stderr); });
            finishHandedWrites();
            std::fputs("not ended\n", stderr);
        },
        testing::ExitedWithCode(kExitInputError), "^HDF5 error: cannot write dataset 'A' in file 'f'\n$");
}

}  // namespace
