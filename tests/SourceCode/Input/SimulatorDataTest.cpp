// The process-wide simulator data, the thread count, log naming from the
// current data and the input echo.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Wells/Well.h"
#include "OutputCapture.h"

namespace {

// Checks state that the whole process shares: the one SimulatorData instance, the Logger, and the
// thread count held both in threadCount and in the OpenMP runtime. Because tests in one process
// see each other's changes, those that alter the logger set it back, and those that end the
// process run in a death-test child. The echo tests build an InputRegion, pass it to
// printInputData under chosen logger levels, and compare the captured text with golden files or
// literal lines.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `body` with the logger's levels set and returns what reached
// standard output.
template <class F>
std::string captureEcho(int fileLevel, int screenLevel, F body)
{
    // The logger outlives the test, so its file level is saved and put back; the screen level goes
    // to captureStdout along with the body.
    Logger& log = Logger::instance();
    const int savedFile = log.getFileLevel();
    log.setFileLevel(fileLevel);
    std::string out = trux_test::captureStdout(screenLevel, body);
    log.setFileLevel(savedFile);
    return out;
}

// The expected defaults hold only while nothing earlier in the process has changed the instance,
// so a test that modifies these fields must restore them.
TEST(SimulatorData, OneInstanceWithDefaults)
{
    SimulatorData& d = SimulatorData::instance();
    EXPECT_EQ(&d, &SimulatorData::instance());
    EXPECT_EQ(d.restartRegion, 0);
    EXPECT_EQ(d.currentRegion, 0);
    EXPECT_FALSE(d.gridChanged);
    EXPECT_FALSE(d.wellsChanged);
    EXPECT_TRUE(d.wells.empty());
    EXPECT_TRUE(d.logDirectory.empty());
    EXPECT_TRUE(d.originalCellIndex.empty());
    // Equal addresses show that regions() returns the member itself: a push_back through it, as in
    // fillAndExit, changes regionList.
    EXPECT_EQ(&d.regions(), &d.regionList);
    EXPECT_EQ(d.grid.nb, 1);
    EXPECT_EQ(d.fluid.np, 3);
    EXPECT_EQ(d.controls.debugJacobianIndex, -1);
}

TEST(SimulatorData, LoggerNameFollowsTheOutputPrefix)
{
    SimulatorData& d = SimulatorData::instance();
    Logger& log = Logger::instance();
    // The log name does not follow the prefix by itself: setLogName must be called after each
    // change. The second round, with an empty prefix, also leaves the plain reference name for
    // later tests.
    d.controls.output.outputPrefix = "CASE_A";
    log.setLogName();
    EXPECT_EQ(log.name(), log.referenceName() + "CASE_A");
    d.controls.output.outputPrefix.clear();
    log.setLogName();
    EXPECT_EQ(log.name(), log.referenceName());
    // Comparing addresses rather than values proves that the logger reads the live fields and not
    // copies taken earlier.
    EXPECT_EQ(&log.dataAccess().debugJacobianIndex(), &d.controls.debugJacobianIndex);
    EXPECT_EQ(&log.dataAccess().logDirectory(), &d.logDirectory);
}

// Smallest concrete Well, with do-nothing overrides. Its destructor reports on standard error, the
// stream a death test matches, and can still read name because base members are destroyed after
// the derived destructor body.
class CountingWell : public Well {
public:
    explicit CountingWell(const char* n) : Well(n, -1, 0, 1, 0, {}, {}, {}, {}) {}
    ~CountingWell() override { std::fprintf(stderr, "destroyed %s\n", name.c_str()); }
    const ovrix::ADscalar& bhp() const override { return pressure; }
    ovrix::ADscalar& bhpVariable() override { return pressure; }
    VariableUpdate updateVariables(const double*) override { return VariableUpdate::Unchanged; }
    void computeEquations(ADvariableVector&, double*, double, const double*) override {}
    double perforationDrawdown(int) const override { return 0.0; }
    ovrix::ADscalar pressure;
};

// Runs only in the death-test child. std::exit destroys static objects but no locals, so the
// wells' messages must come from the clean-up of the process-wide data, which owns these heap
// objects.
void fillAndExit()
{
    SimulatorData& d = SimulatorData::instance();
    d.wells.push_back(new CountingWell("W1"));
    // The null sits between two real wells, so a clean-up that stopped at it would never report
    // W2.
    d.wells.push_back(nullptr);
    d.wells.push_back(new CountingWell("W2"));
    d.regions().push_back(new InputRegion);
    d.regions().push_back(nullptr);
    std::exit(0);
}

TEST(SimulatorDataDeathTest, ExitDestroysWellsInOrderSkippingNulls)
{
    // The threadsafe style starts the test program afresh for the child, so the wells pushed there
    // never reach the parent's instance.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fillAndExit(), testing::ExitedWithCode(0), "destroyed W1\ndestroyed W2\n");
}

TEST(ThreadCount, SecondArgumentGivesTheCount)
{
    if (omp_get_num_procs() < 4) GTEST_SKIP() << "fewer than 4 processors: the count would be lowered";
    const char* argv[] = {"trux", "input.dat", "4"};
    testing::internal::CaptureStdout();
    setThreadCount(3, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(threadCount, 4);
    EXPECT_EQ(omp_get_max_threads(), 4);
    EXPECT_EQ(out, "OpenMP enabled, number of threads = 4\n");

    // Parsing stops at the first character that is not a digit, so "2x" counts as 2.
    const char* argv2[] = {"trux", "input.dat", "2x"};
    testing::internal::CaptureStdout();
    setThreadCount(3, argv2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(threadCount, 2);
}

TEST(ThreadCount, WithoutSecondArgumentTheRuntimeMaximum)
{
    // Read before the call, since earlier tests may already have changed the runtime's maximum;
    // the processor count would not be a dependable expectation here.
    const int maximum = omp_get_max_threads();
    const char* argv[] = {"trux", "input.dat"};
    testing::internal::CaptureStdout();
    setThreadCount(2, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(threadCount, maximum);
    EXPECT_EQ(out, "OpenMP enabled, number of threads = " + std::to_string(maximum) + "\n");
}

// A count above the processors available is lowered to their number with a
// warning (the OpenMP runtime cannot start 100000 threads).
TEST(ThreadCount, ACountAboveTheProcessorsIsLowered)
{
    const int processors = std::max(omp_get_num_procs(), 1);
    // One more than the processors is the smallest count that must be lowered: with 8 processors,
    // "9" gives 8 threads and the warning.
    const std::string asked = std::to_string(processors + 1);
    for (const char* arg : {asked.c_str(), "100000", "2147483647"}) {
        const char* argv[] = {"trux", "input.dat", arg};
        testing::internal::CaptureStdout();
        setThreadCount(3, argv);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(threadCount, processors) << arg;
        EXPECT_EQ(omp_get_max_threads(), processors) << arg;
        EXPECT_EQ(out, std::string("Warning: ") + arg + " threads were asked for, but only " +
                           std::to_string(processors) + " processors are available: the run uses " +
                           std::to_string(processors) + " threads.\nOpenMP enabled, number of threads = " +
                           std::to_string(processors) + "\n")
            << arg;
    }
}

TEST(ThreadCountDeathTest, CountBelowOneIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Covers zero, a negative number, text without digits, an empty argument and a number too
    // large for a 32-bit int. The empty pattern matches any output, so only the exit code 1 is
    // checked here.
    for (const char* arg : {"0", "-2", "abc", "", "99999999999999"}) {
        const char* argv[] = {"trux", "input.dat", arg};
        EXPECT_EXIT(setThreadCount(3, argv), testing::ExitedWithCode(1), "") << arg;
    }
}

TEST(ThreadCountDeathTest, RefusalNamesTheArgument)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message goes to standard output (level 0 of the logger); send it
    // to standard error in the child so that the death test can read it.
    const char* argv[] = {"trux", "input.dat", "-2"};
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            std::cout.rdbuf(std::cerr.rdbuf());
            setThreadCount(3, argv);
        },
        testing::ExitedWithCode(1),
        "ERROR! Number of threads must be a positive integer, not '-2'. Exit...");
}

// Region shared by the echo tests. The cell count agrees with the dimensions, 10 x 5 x 2 = 100,
// but is set by hand because nothing here derives it. Changing any echoed value means changing the
// golden text too.
InputRegion exampleRegion()
{
    InputRegion r;
    r.grid.nx = 10;
    r.grid.ny = 5;
    r.grid.nz = 2;
    r.grid.nb = 100;
    r.grid.nconns = 235;
    r.grid.depth_in = 2500.5;
    r.fluid.isCSAT = true;
    r.fluid.nc = 4;
    r.fluid.np = 2;
    r.fluid.temp_sc = 293.15;
    r.wellOptions.wellRateUseSTC = false;
    r.controls.nonlinear.dp_max = 50.0;
    r.controls.nonlinear.eps_RHS = 1e-5;
    r.controls.maxIterationsForLinearSolver = 60;
    r.controls.restartIterationsForLinearSolver = 30;
    // One third has no finite decimal form, so the golden text also pins down how many digits are
    // printed.
    r.controls.toleranceForLinearSolver = 1.0 / 3.0;
    r.controls.implicit.IMPVARS = 4;
    r.controls.implicit.CFL_LIMIT_INC = 0.125;
    r.controls.implicit.EXTENDED_IMP = 1;
    return r;
}

TEST(InputEcho, LevelTwoMatchesGoldenText)
{
    const InputRegion r = exampleRegion();
    const std::string out = captureEcho(0, 2, [&] { printInputData(r); });
    EXPECT_EQ(out, readFile(std::string(TRUX_TEST_DATA_DIR) + "/input_data/echo_level2.txt"));
}

// An untouched region pins the defaults as well as the layout: a changed default of an echoed
// field shows up here.
TEST(InputEcho, DefaultRegionAtLevelTwoMatchesGoldenText)
{
    const InputRegion r;
    const std::string out = captureEcho(0, 2, [&] { printInputData(r); });
    EXPECT_EQ(out,
              readFile(std::string(TRUX_TEST_DATA_DIR) + "/input_data/echo_default_level2.txt"));
}

TEST(InputEcho, LevelOneShowsOnlyTheCounts)
{
    const InputRegion r = exampleRegion();
    // At level 1 only these two lines remain of the level 2 text, with nc and np taken from
    // exampleRegion; at level 0 the screen stays empty.
    EXPECT_EQ(captureEcho(1, 1, [&] { printInputData(r); }), "nc = 4 (number of components)\nnp = 2 (number of phases)\n");
    EXPECT_EQ(captureEcho(1, 0, [&] { printInputData(r); }), "");
}

TEST(InputEcho, FileLevelTwoWritesEveryLineToTheLogFile)
{
    const std::string path = testing::TempDir() + "trux_echo_test.log";
    Logger& log = Logger::instance();
    log.setFileLevel(2);
    log.openLogFile(path, false);
    const InputRegion r = exampleRegion();
    // Screen level 0 with file level 2 separates the two outputs: the screen must stay empty while
    // the file gets everything.
    const std::string screen = captureEcho(2, 0, [&] { printInputData(r); });
    // The log is closed before it is read back, so that no text is still waiting in a buffer.
    log.closeAll(true);
    // captureEcho puts back the 2 set above, so the level needs its own reset for later tests.
    log.setFileLevel(1);
    EXPECT_EQ(screen, "");
    // The same golden file serves the screen test, so both outputs must carry identical bytes.
    EXPECT_EQ(readFile(path),
              readFile(std::string(TRUX_TEST_DATA_DIR) + "/input_data/echo_level2.txt"));
    std::remove(path.c_str());
}

}  // namespace
