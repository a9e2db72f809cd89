// Run-mode choice, output naming and the consistency check without
// functionals.

#include "Optimization/Drivers/OptimizationDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/Optimization/Problem/ProblemTestSupport.h"

namespace {

using namespace problem_test;

// The mode is settled by order of precedence: the history flag first, then the samples flag, and
// the iteration budget only when both are off. Of the budgets tried, 0 alone gives the consistency
// check; -1 still counts as an optimisation, so a negative budget is left for the optimisation
// itself to refuse.
TEST(RunMode, HistoryWinsOverSamplesWhichWinOverOptimisation)
{
    const struct {
        bool history;
        bool samples;
        int iterations;
        RunMode mode;
    } cases[] = {
        {true, true, 5, RunMode::kHistory},
        {true, false, 0, RunMode::kHistory},
        {false, true, 5, RunMode::kSamples},
        {false, false, 5, RunMode::kOptimization},
        {false, false, -1, RunMode::kOptimization},
        {false, false, 0, RunMode::kConsistencyCheck},
    };
    for (const auto& c : cases) {
        // Fresh settings for every row, so no flag carries over from the row before.
        OptimizationSettings s;
        s.makeHistory = c.history;
        s.makeSamples = c.samples;
        s.maxIterations = c.iterations;
        EXPECT_EQ(selectRunMode(s), c.mode);
    }
}

// Puts each test in the state that the input phase leaves: a prefix is set and a log file is open
// with one line in it, so that setOutputFileNames has a log to move or close.
class Driver : public ProblemTest {
protected:
    void SetUp() override
    {
        ProblemTest::SetUp();
        d.controls.output.outputPrefix = "OPT.log";
        Logger::instance().setLogName();
        Logger::instance().openLogFile("input_errors.log", false);
        // A marker line, looked for later at the start of the run's log.
        Logger::instance().channel(kErrorLevel) << "input phase\n";
    }
};

TEST_F(Driver, OutputNamesAreThePrefixWithTheRunNameAndTheLogMovesThere)
{
    // Both flags must be set before setOutputFileNames, because that call creates the history
    // files checked below.
    s.outputObjectiveHistory = true;
    s.outputPhaseObjectiveHistory = true;
    // Old content under the name about to be used: reading back an empty file shows that the call
    // truncates it and does not append.
    trux_test::writeFile("OPT.log_run.obj_hist.dat", "old");
    testing::internal::CaptureStdout();
    setOutputFileNames("_run");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.controls.output.outputPrefix, "OPT.log_run");
    EXPECT_EQ(Logger::instance().name(), "OPT.log_run");
    EXPECT_EQ(s.parametersFileName, "OPT.log_run.opt.pars");
    EXPECT_EQ(s.resultsFileName, "OPT.log_run.SIM.H5");
    EXPECT_EQ(s.printFileName, "OPT.log_run.opt.prnt");
    EXPECT_EQ(s.outputPrefix, "OPT.log_run");
    EXPECT_EQ(trux_test::readFile("OPT.log_run.obj_hist.dat"), "");
    EXPECT_TRUE(trux_test::fileExists("OPT.log_run.obj_hist_ph.dat"));
    // The input phase's log continues as the run's log.
    Logger::instance().closeAll(true);
    // The old file is gone and its marker line opens the new one, so the log was carried over and
    // not started afresh. A result of 0 from rfind with position 0 means that the text begins with
    // the marker.
    EXPECT_FALSE(trux_test::fileExists("input_errors.log"));
    EXPECT_EQ(trux_test::readFile("OPT.log_run.sim.log").rfind("input phase\n", 0), 0u);
}

TEST_F(Driver, WithoutTheRunLogTheLogFileIsClosed)
{
    // Only the log depends on this flag: the file level drops to 0 and no log appears, yet the
    // results file still gets its name.
    s.simulationLog = false;
    setOutputFileNames("_making_history");
    EXPECT_EQ(Logger::instance().getFileLevel(), 0);
    EXPECT_FALSE(trux_test::fileExists("OPT.log_making_history.sim.log"));
    EXPECT_EQ(s.resultsFileName, "OPT.log_making_history.SIM.H5");
}

// The consistency check without objectives or constraints: the banner, the
// settings report and the output names, no simulation; a gradient check
// without a simulation budget becomes the derivative tests.
TEST_F(Driver, AConsistencyCheckWithoutFunctionalsOnlyNamesTheOutputs)
{
    d.regionList = {rowRegion(3, {10.0})};
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    simulation_test::prepareSimulation();
    s.makeHistory = true;  // no controls are needed for the problem
    auto controller = simulation_test::makeController(script, store);
    OptimizationProblem problem(*controller, memory.access());
    // Switched off again before the run, since the history flag would otherwise win over the
    // consistency check.
    s.makeHistory = false;
    OptimizationDriver driver(*controller, problem);
    s.checkDerivatives = true;
    s.checkKind = 3;
    s.maxSimulations = 0;
    // Raised for this run only and put back to 0 below, because the logger is one shared instance
    // that outlasts the test.
    Logger::instance().setScreenLevel(1);
    testing::internal::CaptureStdout();
    driver.run();
    const std::string text = testing::internal::GetCapturedStdout();
    Logger::instance().setScreenLevel(0);
    EXPECT_EQ(text.find("\nConsistency check started...\n" + std::string(41, '-') + "\n"), 0u) << text;
    EXPECT_NE(text.find("Optimizer                   = IPOPT"), std::string::npos);
    EXPECT_TRUE(s.outputPrefix.ends_with("_gradient_with_DISCRETE")) << s.outputPrefix;
    EXPECT_EQ(s.simulationCount, 0);
    // It was 3 before the run, so the run itself has changed the kind of check.
    EXPECT_EQ(s.checkKind, 0);
}

TEST_F(Driver, AnOptimisationRefusesWhatItCannotRun)
{
    d.regionList = {rowRegion(3, {10.0})};
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    simulation_test::prepareSimulation();
    auto controller = simulation_test::makeController(script, store);
    s.multilevel = true;  // with a budget: no controls are built
    s.maxIterations = 10;
    OptimizationProblem problem(*controller, memory.access());
    // Needed only while the problem was constructed; cleared so that the run takes the ordinary
    // path and reaches the checks below.
    s.multilevel = false;
    OptimizationDriver driver(*controller, problem);

    // Each row breaks one condition and keeps the others valid. The messages are regular
    // expressions, hence the escaped full stops. The names ipopt and IPOPT_X show that an
    // optimizer must match in case and in full.
    const struct {
        const char* optimizer;
        int iterations;
        std::vector<std::string> objectives;
        int code;
        const char* message;
    } cases[] = {
        {"IPOPT", 10, {}, 255, "Error: an optimisation needs an objective: OPTFUNC is not given\\.\n"},
        {"IPOPT", -1, {"FNPV"}, 255, "Error: OPTDIMS budgets must not be negative: -1 iterations, 0 simulations\\.\n"},
        {"ipopt", 10, {"FNPV"}, 255, "Error: Unknown optimizer ipopt\\. Use SNOPT, IPOPT or STEEPEST_DESCENT\\.\n"},
        {"IPOPT_X", 10, {"FNPV"}, 255, "Error: Unknown optimizer IPOPT_X\\."},
        {"NLOPT_LBFGS", 10, {"FNPV"}, 255, "Error: Unknown NLOPT algorithm NLOPT_LBFGS\n See https://"},
        {"NLOPT_LD_LBFGS_NOCEDAL", 10, {"FNPV"}, 255,
         "Error:  Algorithm NLOPT_LD_LBFGS_NOCEDAL is not supported\\.  Recompile NLOPT package\\.\n"},
    };
    for (const auto& c : cases) {
        s.optimizer = c.optimizer;
        s.maxIterations = c.iterations;
        s.objectiveTypes = c.objectives;
        // The statement runs in a child process, so one driver serves all rows although each run
        // exits. The death test matches only the error stream, so standard output is joined to it;
        // flushing first keeps text buffered earlier out of the match.
        EXPECT_EXIT(
            {
                std::cout.flush();
                dup2(STDERR_FILENO, STDOUT_FILENO);
                driver.run();
            },
            testing::ExitedWithCode(c.code), c.message)
            << c.optimizer;
    }
}

} // namespace
