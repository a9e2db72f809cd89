/*
 * Runs a RestartWriter against a fake controller and model and reads the files back, mostly
 * through raw HDF5 calls. Output set-up leaves a file with empty RESTART datasets; a report then
 * appends one element to each of them and has the controller dump its models. Other tests go the
 * opposite way: they find a record by time, load it, or copy the leading records of an old run
 * into a new file. Format, restart mode, restart file and region are process-wide state, so a test
 * sets them before the call that reads them, and the fixture resets them around each test.
 */
#include "Output/RestartWriter.h"

#include <filesystem>

#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Output/ResultsDatasets.h"
#include "OutputTestSupport.h"

using namespace output_test;

namespace {

const char* const kRestartNames[] = {"TIMES", "DELTA_T", "DELTA_MULT", "INPUT_TIME", "INPUT_DATA", "REPORT_INDEX"};

// A controller with one model and its restart writer.
struct OutputRun {
    // The order of these members matters: the controller keeps a pointer to the model and the
    // writer is built from the controller, so destruction in reverse order takes the users down
    // first.
    FakeModel model;
    FakeController controller;
    RestartWriter writer{controller, ""};

    // Every dump writes the model's records (a zero state).
    OutputRun()
    {
        controller.addModel(model);
        // The lambda holds this, so it is good only while the object stays where it was built.
        // Tests may replace it to watch a dump instead of writing records.
        controller.onDump = [this](int m, int) {
            ResultsWriter& w = controller.modelResults(m);
            const std::vector<std::int32_t> status(4, 0);
            const std::vector<double> values(16, 0.0);
            // The format is looked up at each dump because startOutput sets it after construction.
            // The two calls below are made whatever the format; the 32 component values are 8 for
            // each of the 4 cells.
            if (OutputSettings::instance().format == kHdf5Output)
                w.dumpStateHdf5(BlockStateView{4, 4, status.data(), values.data(), nullptr});
            w.writeAimStatistics(1.0, {1, 1, 1, 1}, {0, 0, 0, 0}, std::vector<double>(32, 0.0), 8, 1.0, 1.0);
            w.writeWellStates();
        };
    }

    // Output set-up as the controller does it at the start of a run.
    void startOutput(const std::string& base)
    {
        // The format comes first because dump branches on it, and dump comes before
        // createRestartFile because it settles the name of the output file.
        OutputSettings::instance().setFormat(SimulatorData::instance().controls.output.outputFormat);
        writer.dump(base + ".SIM");
        writer.createRestartFile();
    }
    // A report at `time` with records of recognisable values.
    void report(double time, int index = 0)
    {
        // For example, time 12.5 gives a time step of 0.5 * 12.5 + 1 = 7.25 and a region time of
        // 12.5 - 5 = 7.5, so a mix-up of fields shows in the values read back.
        controller.record = {time, 0.5 * time + 1, 2.0, time - 5, 0, index};
        writer.writeReportStep(index);
    }
};

// A restart file with the given stored times.
void writeRestartTimes(const std::string& file, const std::vector<double>& times)
{
    // With an empty list the TIMES dataset exists but holds no element, which is the case that
    // findRestartIndex refuses. No other RESTART dataset is needed for a search by time.
    H5File f = createFileTruncated(file);
    H5Group g(H5Gcreate2(f, "RESTART", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    H5Helpers::createExtendable1D(g, "TIMES", H5T_NATIVE_DOUBLE, 1);
    for (double t : times) H5Helpers::appendElement(g, "TIMES", t);
}

} // namespace

using RestartWriterTest = OutputTest;

TEST_F(RestartWriterTest, NewFileHoldsTheEmptyRestartGroupAndTheModelGroups)
{
    OutputRun run;
    run.startOutput("r");
    EXPECT_EQ(OutputSettings::instance().hdf5FileName, "r.SIM.H5");
    for (const char* name : kRestartNames) {
        const std::string path = std::string("/RESTART/") + name;
        // Extent 0 means no record yet, and a chunk of one element matches growth by one element
        // per report.
        EXPECT_EQ(extentOf("r.SIM.H5", path), std::vector<hsize_t>{0}) << name;
        EXPECT_EQ(chunkOf("r.SIM.H5", path), std::vector<hsize_t>{1}) << name;
    }
    EXPECT_TRUE(objectExists("r.SIM.H5", "/FLOW_TRANSPORT/GRIDPROPTIME"));
    // The skip leaves the test here, so the checks that need no outside tool have already run.
    if (!haveH5dump()) GTEST_SKIP() << "h5dump not installed";
    int status = -1;
    const std::string header = h5dumpHeader("r.SIM.H5", status);
    EXPECT_EQ(status, 0) << header;
    EXPECT_NE(header.find("GROUP \"RESTART\""), std::string::npos) << header;
    EXPECT_NE(header.find("DATASET \"INPUT_DATA\""), std::string::npos) << header;
    EXPECT_NE(header.find("H5T_STD_I32LE"), std::string::npos) << header;
    EXPECT_NE(header.find("DATASPACE  SIMPLE { ( 0 ) / ( H5S_UNLIMITED ) }"), std::string::npos) << header;
}

TEST_F(RestartWriterTest, EveryReportAppendsOneRecordBeforeTheModelsDump)
{
    OutputRun run;
    run.startOutput("r");
    // The report passes 0 as the fifth value of its record, so the 1s expected in INPUT_DATA come
    // from this setting. Writing a report also carries it into restartRegion.
    SimulatorData::instance().currentRegion = 1;
    std::vector<hsize_t> timesAtDump;
    // Replaces the dump set by OutputRun and notes how many times the file holds when the model is
    // dumped. Counts of 1, 2, 3 show that the restart record goes in first; the opposite order
    // would give 0, 1, 2.
    run.controller.onDump = [&](int, int) { timesAtDump.push_back(extentOf("r.SIM.H5", "/RESTART/TIMES")[0]); };
    run.report(0.0, 0);
    run.report(10.0, 1);
    run.report(30.0, 2);
    EXPECT_EQ(readAll<double>("r.SIM.H5", "/RESTART/TIMES"), (std::vector<double>{0, 10, 30}));
    EXPECT_EQ(readAll<double>("r.SIM.H5", "/RESTART/DELTA_T"), (std::vector<double>{1, 6, 16}));
    EXPECT_EQ(readAll<double>("r.SIM.H5", "/RESTART/DELTA_MULT"), (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(readAll<double>("r.SIM.H5", "/RESTART/INPUT_TIME"), (std::vector<double>{-5, 5, 25}));
    EXPECT_EQ(readAll<int>("r.SIM.H5", "/RESTART/INPUT_DATA"), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(readAll<int>("r.SIM.H5", "/RESTART/REPORT_INDEX"), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(SimulatorData::instance().restartRegion, 1);
    EXPECT_EQ(run.controller.dumps, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}}));
    EXPECT_EQ(timesAtDump, (std::vector<hsize_t>{1, 2, 3}));
}

TEST_F(RestartWriterTest, FormatDecidesRecordsAndDumps)
{
    ControlSettings& controls = SimulatorData::instance().controls;
    {
        controls.output.outputFormat = kNoOutput;
        OutputRun run;
        run.startOutput("n");
        run.report(0.0);
        EXPECT_FALSE(trux_test::fileExists("n.SIM.H5"));
        EXPECT_TRUE(run.controller.dumps.empty());
    }
    {
        controls.output.outputFormat = kAsciiOutput;
        OutputRun run;
        run.startOutput("a");
        run.report(0.0);
        EXPECT_FALSE(trux_test::fileExists("a.SIM.H5"));
        // A plain-text report adds no HDF5 record, yet it still dumps the model.
        EXPECT_EQ(run.controller.dumps.size(), 1u);
        // The results writers formed their plain-text files from the request.
        EXPECT_EQ(OutputSettings::instance().ratesFileName, "a.SIM.FLOW_TRANSPORT.rates.txt");
        EXPECT_TRUE(trux_test::fileExists("a.SIM.FLOW_TRANSPORT.rates.txt"));
        EXPECT_TRUE(trux_test::fileExists("a.SIM.FLOW_TRANSPORT.reportsteps.vars.txt"));
    }
    {
        controls.output.outputFormat = kHdf5Output;
        OutputRun run;
        run.startOutput("p");
        // Set only once the file exists, so that the report alone sees it; set earlier, it would
        // make the set-up copy records from a restart file. While a restart is pending, a report
        // writes no record and dumps no model.
        controls.restartMode = kRestartPending;
        run.report(0.0);
        EXPECT_EQ(extentOf("p.SIM.H5", "/RESTART/TIMES")[0], 0u);
        EXPECT_TRUE(run.controller.dumps.empty());
    }
}

TEST_F(RestartWriterTest, RestartIndexIsTheLastRecordAtOrBeforeTheTime)
{
    writeRestartTimes("old.H5", {0, 10, 20, 30});
    writeRestartTimes("late.H5", {5, 10});
    struct Case {
        std::string file;
        double requested;
        int index;
        double time;
    };
    // A request for 15 among 0, 10, 20, 30 gives index 1 and time 10. The two requests 1e-13 away
    // from 20 both give record 2, so the comparison allows for rounding. A time past the end gives
    // the last record, and one before the start gives record 0, whose time (5 for a request of 1)
    // is then later than the request.
    const std::vector<Case> cases{
        {"old.H5", 15, 1, 10},      {"old.H5", 20 + 1e-13, 2, 20}, {"old.H5", 20 - 1e-13, 2, 20},
        {"old.H5", 100, 3, 30},     {"old.H5", 30, 3, 30},         {"late.H5", 1, 0, 5},
        {"missing.H5", 0.0, 0, 0.0}, // time 0: the file is not opened at all
    };
    OutputRun run;
    for (const Case& c : cases) {
        SimulatorData::instance().controls.restartFile = c.file;
        // The search overwrites its argument with the stored time of the record it found, so each
        // case works on a copy.
        double t = c.requested;
        EXPECT_EQ(run.writer.findRestartIndex(t), c.index) << c.file << " " << c.requested;
        EXPECT_EQ(t, c.time);
    }
}

TEST_F(RestartWriterTest, RestartSourceWithoutRecordsIsRefused)
{
    writeRestartTimes("empty.H5", {});
    SimulatorData::instance().controls.restartFile = "empty.H5";
    // The time asked for is not 0, since at time 0 the file is not opened and neither refusal
    // would be reached.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            OutputRun run;
            double t = 10;
            run.writer.findRestartIndex(t);
        },
        testing::ExitedWithCode(kExitInputError),
        "^" + quoted("Restart file 'empty.H5' holds no restart record (RESTART/TIMES is empty)\n") + "$");
    SimulatorData::instance().controls.restartFile = "gone.H5";
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            OutputRun run;
            double t = 10;
            run.writer.findRestartIndex(t);
        },
        testing::ExitedWithCode(kExitInputError), "^" + quoted("HDF5 error: cannot open file 'gone.H5' for reading\n") + "$");
}

TEST_F(RestartWriterTest, RecordIsReadBackFromAReadOnlySource)
{
    {
        OutputRun run;
        run.startOutput("old");
        SimulatorData::instance().currentRegion = 2;
        run.report(0.0, 0);
        // Report index 4 is stored in record 1, so reading it back shows that records are found by
        // position and that the report index is the stored value.
        run.report(12.5, 4);
    }
    {
        // Held open read-only: an open for writing of the same file would
        // now fail.  (Released before the death test, whose child writes the
        // file again.)
        H5File holder = openFileReadOnly("old.SIM.H5");
        OutputRun run;
        run.writer.readRestartRecord("old.SIM.H5", 1);
        EXPECT_EQ(run.controller.applied.time, 12.5);
        EXPECT_EQ(run.controller.applied.timeStep, 7.25);
        EXPECT_EQ(run.controller.applied.stepMultiplier, 2.0);
        EXPECT_EQ(run.controller.applied.regionTime, 7.5);
        EXPECT_EQ(run.controller.applied.reportIndex, 4);
        EXPECT_EQ(SimulatorData::instance().restartRegion, 2);
    }
    // Records count from 0, so index 2 is one past the end of a file with two records.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            OutputRun other;
            other.writer.readRestartRecord("old.SIM.H5", 2);
        },
        testing::ExitedWithCode(kExitInputError),
        "^" + quoted("HDF5 error: cannot read record 2 of '/RESTART/TIMES' in file 'old.SIM.H5' (it holds 2 records)\n") +
            "$");
}

TEST_F(RestartWriterTest, RestartCopiesTheLeadingRecordsAndContinuesTheNumbering)
{
    {
        OutputRun run;
        run.startOutput("old");
        for (int k = 0; k < 5; ++k) run.report(10.0 * k, k);
    }
    ControlSettings& controls = SimulatorData::instance().controls;
    controls.restartMode = kRestartPending;
    controls.restartFile = "old.SIM.H5";
    // The index is also the number of records copied: 0, 1 and 2 (times 0, 10, 20) go into the new
    // file, and record 3, time 30, is left for the new run to write. These settings must be in
    // place before startOutput, which does the copying.
    controls.restartIndex = 3;
    OutputRun run;
    run.startOutput("new");
    for (const char* name : kRestartNames) {
        const std::string path = std::string("/RESTART/") + name;
        ASSERT_EQ(extentOf("new.SIM.H5", path), std::vector<hsize_t>{3}) << name;
    }
    EXPECT_EQ(readAll<double>("new.SIM.H5", "/RESTART/TIMES"), (std::vector<double>{0, 10, 20}));
    EXPECT_EQ(readAll<int>("new.SIM.H5", "/RESTART/REPORT_INDEX"), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(extentOf("new.SIM.H5", path("MAX_DP")), std::vector<hsize_t>{3});
    // The last dimension counts the records, so the model's datasets must reach 3 along with
    // RESTART, or later records of the two would no longer line up.
    EXPECT_EQ(extentOf("new.SIM.H5", path("GRIDPROPTIME")), (std::vector<hsize_t>{4, 4, 3}));
    // A report writes nothing while the restart is pending, so the mode has to move on first.
    controls.restartMode = 1;
    run.report(30.0, 3);
    EXPECT_EQ(readAll<double>("new.SIM.H5", "/RESTART/TIMES"), (std::vector<double>{0, 10, 20, 30}));
    EXPECT_EQ(extentOf("new.SIM.H5", path("MAX_DP")), std::vector<hsize_t>{4});
    EXPECT_EQ(extentOf("new.SIM.H5", path("GRIDPROPTIME")), (std::vector<hsize_t>{4, 4, 4}));
    EXPECT_EQ(extentOf("new.SIM.H5", path("AIM/AIM")), (std::vector<hsize_t>{4, 10, 4}));
}

TEST_F(RestartWriterTest, LaterRegionKeepsTheFileOfTheRun)
{
    OutputRun run;
    run.startOutput("r");
    run.report(0.0, 0);
    run.report(10.0, 1);
    // A later input region asks for output under the same name.
    run.controller.continuing = true;
    // The name is spelled differently but means the same file, so the records at 0 and 10 must
    // survive and the next report is appended to them.
    run.startOutput("./r");
    run.report(20.0, 2);
    EXPECT_EQ(readAll<double>("r.SIM.H5", "/RESTART/TIMES"), (std::vector<double>{0, 10, 20}));
    // Under another name it starts another file and leaves this one alone.
    run.startOutput("s");
    run.report(30.0, 3);
    EXPECT_EQ(readAll<double>("s.SIM.H5", "/RESTART/TIMES"), (std::vector<double>{30}));
    EXPECT_EQ(readAll<double>("r.SIM.H5", "/RESTART/TIMES"), (std::vector<double>{0, 10, 20}));
    // A new run starts afresh, whatever the name.
    run.controller.continuing = false;
    // The name is that of the current file, yet its record at time 30 must go, because the
    // controller no longer says that the run continues.
    run.startOutput("s");
    EXPECT_EQ(extentOf("s.SIM.H5", "/RESTART/TIMES")[0], 0u);
}
