// The records of a run written behind, on the results file's writer thread:
// the same file as written at once, visible to every reader of the program,
// a failure there reported by the main thread, and the writes kept on the
// main thread while it holds an object of the library open.

#include "Output/H5WriteBehind.h"

#include <sched.h>

#include <string>
#include <vector>

#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Output/ResultsDatasets.h"
#include "Output/RestartWriter.h"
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

    RecordedRun()
    {
        model.blocks = 5;  // four cells and a well block
        model.names = {"P1"};
        model.states.resize(1);
        controller.addModel(model);
        controller.onDump = [this](int m, int index) {
            ResultsWriter& w = controller.modelResults(m);
            std::vector<std::int32_t> status(5);
            std::vector<double> values;
            for (int b = 0; b < 5; ++b) {
                status[b] = (b + index) % 2;
                for (int v = 0; v < 4; ++v) values.push_back(100.0 * index + 10.0 * b + v);
            }
            model.changes = {1.0 + index, 2.0 * index, 0.5};
            w.dumpStateHdf5(BlockStateView{5, 4, status.data(), values.data(), nullptr});
            std::vector<double> cfl(4), components(32);
            for (int i = 0; i < 4; ++i) cfl[i] = 0.25 * (i + index);
            for (int i = 0; i < 32; ++i) components[i] = i + index;
            w.writeAimStatistics(0.5 + index, {1, 1, 2, 1}, cfl, components, 8, 1.5 * index, 3.0 + index);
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

}  // namespace
