// The simulation controller over stand-in models whose Newton solves fail on
// demand: step choice, clamping, landing on report times, cutting, the
// too-small end, region switches, counters, output calls and restarts.

#include <algorithm>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "SimulationTestSupport.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using namespace simulation_test;

AttemptPlan failing()
{
    AttemptPlan plan;
    plan.updatesToConverge = -1;
    return plan;
}

class ControllerTest : public SimulationTest {
protected:
    void TearDown() override
    {
        controller.reset();
        SimulationTest::TearDown();
    }

    // The deck's regions; region 0 loaded; the controller built over it.
    // A test that sets the regions again (one case of a table after
    // another) frees the regions of the case before.
    void setRegions(const std::vector<InputRegion*>& regions)
    {
        controller.reset();
        for (InputRegion* r : SimulatorData::instance().regionList)
            if (std::find(regions.begin(), regions.end(), r) == regions.end()) delete r;
        SimulatorData::instance().regionList = regions;
        prepareSimulation();
        controller = makeController(script, store);
    }
    // One simulation as the run modes do it; returns the screen output.
    std::string simulate()
    {
        prepareSimulation();
        CaptureStdout();
        controller->resetForNewRun();
        controller->run();
        return GetCapturedStdout();
    }
    static void expectSteps(const std::vector<Attempt>& log, const std::vector<double>& dts,
                            const std::vector<bool>& converged)
    {
        ASSERT_EQ(log.size(), dts.size());
        for (std::size_t i = 0; i < dts.size(); ++i) {
            SCOPED_TRACE("attempt " + std::to_string(i + 1));
            EXPECT_NEAR(log[i].dt, dts[i], 1e-12);
            EXPECT_EQ(log[i].converged, converged[i]);
        }
    }
    static void expectSameAttempts(const std::vector<Attempt>& a, const std::vector<Attempt>& b)
    {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE("attempt " + std::to_string(i));
            EXPECT_NEAR(a[i].time, b[i].time, 1e-12);
            EXPECT_NEAR(a[i].dt, b[i].dt, 1e-12);
            EXPECT_EQ(a[i].converged, b[i].converged);
        }
    }
    ControlSettings& controls() { return SimulatorData::instance().controls; }

    ModelScript script;
    RestartStore store;
    std::unique_ptr<SimulationController> controller;
    Statistics& statistics = Statistics::instance();
};

// The region of the worked step sequence: TSTEP 10 20 and a TUNING section
// with the default values (smallest step 0.01, largest 30, cut factor 2),
// so that after a cut the step doubles by the cut factor again.
InputRegion* tunedRegion(int cells, const std::vector<double>& reportSteps)
{
    InputRegion* region = rowRegion(cells, reportSteps);
    region->controls.tuning.given = true;
    return region;
}

// The defaults stated by TUNING, TSTEP 10 20, a fresh clock and the
// eleventh attempt failing.
TEST_F(ControllerTest, StepSequenceLandsOnReportTimesAndCutsAFailedStep)
{
    setRegions({tunedRegion(3, {10.0, 20.0})});
    script.planOf = [](int attempt) { return attempt == 11 ? failing() : AttemptPlan(); };
    const std::string out = simulate();

    expectSteps(script.log,
                {0.01, 0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 1.28, 2.56, 4.89, 9.78, 4.89, 9.78, 5.33},
                {true, true, true, true, true, true, true, true, true, true, false, true, true, true});
    // The tenth step lands on the first report time, the last on the second.
    EXPECT_NEAR(script.log[10].time, 10.0, 1e-12);
    EXPECT_NEAR(script.log[11].time, 10.0, 1e-12);  // the failed step did not advance time
    EXPECT_NEAR(SimulationClock::time, 30.0, 1e-12);
    EXPECT_NEAR(controller->regionTime, 30.0, 1e-12);
    EXPECT_EQ(controller->reportIndex, 1);
    EXPECT_NEAR(controller->stepMultiplier, 19.56 / 5.33, 1e-12);
    EXPECT_EQ(script.proposalFactors, std::vector<double>(12, 2.0));

    // Counters: two updates of five linear iterations per converged step;
    // the failed attempt used the whole limit (12 updates, count 13).
    EXPECT_EQ(statistics.steps, 13);
    EXPECT_EQ(statistics.wastedSteps, 1);
    EXPECT_EQ(statistics.newtonIterations, 26);
    EXPECT_EQ(statistics.linearIterations, 130);
    EXPECT_EQ(statistics.wastedNewtonIterations, 13);
    EXPECT_EQ(statistics.wastedLinearIterations, 60);
    EXPECT_DOUBLE_EQ(statistics.cflSum, 13 * 0.5);

    // Output: the initial record (region 0), then the two report-step ends.
    EXPECT_EQ(store.reportSteps, (std::vector<int>{0, 10, 13}));
    EXPECT_EQ(script.reportWellsTimes.size(), 14u);
    EXPECT_EQ(script.reportWellsTimes.front(), 0.0);
    EXPECT_NE(out.find("\nNot converged! Cut time step = 4.89"), std::string::npos) << out;
    EXPECT_EQ(script.finishes, 1);
    EXPECT_TRUE(script.newRegionTimes.empty());
}

// The models take the step from the record the controller hands down: its
// time, size, the last accepted step and the report index.
TEST_F(ControllerTest, EveryAttemptIsHandedItsStepRecord)
{
    setRegions({tunedRegion(3, {10.0, 20.0})});
    script.planOf = [](int attempt) { return attempt == 11 ? failing() : AttemptPlan(); };
    simulate();
    struct Case {
        std::size_t attempt;  // 1-based
        double time;
        double dt;
        double previousDt;
        int reportIndex;
    };
    const Case cases[] = {
        {1, 0.0, 0.01, 0.0, 0},
        {2, 0.01, 0.02, 0.01, 0},
        {10, 5.11, 4.89, 2.56, 0},
        {11, 10.0, 9.78, 4.89, 1},  // fails
        {12, 10.0, 4.89, 4.89, 1},  // the cut retry: the failed step was not accepted
        {13, 14.89, 9.78, 4.89, 1},
        {14, 24.67, 5.33, 9.78, 1},
    };
    ASSERT_EQ(script.log.size(), 14u);
    for (const Case& c : cases) {
        SCOPED_TRACE("attempt " + std::to_string(c.attempt));
        const Attempt& a = script.log[c.attempt - 1];
        EXPECT_NEAR(a.time, c.time, 1e-12);
        EXPECT_NEAR(a.dt, c.dt, 1e-12);
        EXPECT_NEAR(a.previousDt, c.previousDt, 1e-12);
        EXPECT_EQ(a.reportIndex, c.reportIndex);
    }
    const StepRecord last = controller->currentStep();
    EXPECT_NEAR(last.time, 30.0, 1e-12);
    EXPECT_NEAR(last.dt, 5.33, 1e-12);
    EXPECT_NEAR(last.previousDt, 5.33, 1e-12);
    EXPECT_EQ(last.reportIndex, 1);
}

// Without a TUNING section a cut is remembered: for ten accepted steps no
// step exceeds 3/4 of the step that failed, instead of doubling straight
// back to it.  The same failure as the worked sequence above.
TEST_F(ControllerTest, WithoutTuningTheStepsAfterACutStayBelowTheFailedSize)
{
    setRegions({rowRegion(3, {10.0, 20.0})});
    script.planOf = [](int attempt) { return attempt == 11 ? failing() : AttemptPlan(); };
    simulate();
    const double capped = 0.75 * 9.78;
    expectSteps(script.log,
                {0.01, 0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 1.28, 2.56, 4.89, 9.78, 4.89, capped, capped,
                 30.0 - 14.89 - 2 * capped},
                {true, true, true, true, true, true, true, true, true, true, false, true, true, true, true});
    EXPECT_NEAR(SimulationClock::time, 30.0, 1e-12);
    EXPECT_EQ(statistics.wastedSteps, 1);
}

// The memory lasts ten accepted steps (the cut step itself is the first);
// then the step grows by the cut factor again, up to the largest step.
TEST_F(ControllerTest, WithoutTuningTheMemoryOfACutEndsAfterTenSteps)
{
    setRegions({rowRegion(2, {200.0})});
    script.planOf = [](int attempt) { return attempt == 12 ? failing() : AttemptPlan(); };
    simulate();
    std::vector<double> dts;
    for (int k = 0; k < 12; ++k) dts.push_back(0.01 * std::pow(2.0, k));  // 0.01 ... 20.48, the last fails
    dts.push_back(10.24);                                                    // the cut step
    for (int k = 0; k < 9; ++k) dts.push_back(15.36);                        // 3/4 of 20.48
    dts.push_back(30.0);                                                     // released, clamped
    dts.push_back(200.0 - 20.47 - 10.24 - 9 * 15.36 - 30.0);                // landed
    std::vector<bool> converged(dts.size(), true);
    converged[11] = false;
    expectSteps(script.log, dts, converged);
}

TEST_F(ControllerTest, WithoutTuningASecondFailureReplacesTheRememberedSize)
{
    setRegions({rowRegion(2, {200.0})});
    script.planOf = [](int attempt) { return attempt == 12 || attempt == 15 ? failing() : AttemptPlan(); };
    simulate();
    // Attempt 15 (15.36) fails: 7.68, then 3/4 of 15.36.
    ASSERT_GT(script.log.size(), 17u);
    EXPECT_NEAR(script.log[14].dt, 15.36, 1e-12);
    EXPECT_FALSE(script.log[14].converged);
    EXPECT_NEAR(script.log[15].dt, 7.68, 1e-12);
    EXPECT_NEAR(script.log[16].dt, 11.52, 1e-12);
}

// Every C++ source and header of the program (SourceCode, Optimization):
// its path relative to the source tree and its text.
std::vector<std::pair<std::string, std::string>> programSources()
{
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* folder : {"SourceCode", "Optimization"}) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs::path(TRUX_SOURCE_DIR) / folder)) {
            const std::string extension = e.path().extension().string();
            if (!e.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
            std::ifstream in(e.path());
            files.emplace_back(fs::relative(e.path(), TRUX_SOURCE_DIR).string(),
                               std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        }
    }
    return files;
}

// The process-wide clock has one writer, the controller, and the restart
// code as its only other user; everything else takes the step it is given.
TEST(SourceScan, OnlyTheControllerAndTheRestartCodeUseTheClock)
{
    const std::set<std::string> allowed = {"SimulationClock.h", "SimulationController.cpp",
                                           "RestartWriterOutput.cpp"};
    const auto files = programSources();
    EXPECT_GT(files.size(), 100u);
    std::vector<std::string> others;
    for (const auto& [path, text] : files)
        if (text.find("SimulationClock::") != std::string::npos &&
            allowed.count(std::filesystem::path(path).filename().string()) == 0)
            others.push_back(path);
    EXPECT_EQ(others, std::vector<std::string>());
}

// The tiny thresholds are named: outside comments 1e-12 appears only as the
// value of a named constant.
TEST(SourceScan, EveryTinyThresholdIsANamedConstant)
{
    const std::string tiny = "1e-12";
    std::vector<std::string> bare;
    for (const auto& [path, text] : programSources()) {
        std::istringstream in(text);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const std::size_t at = line.find(tiny);
            if (at == std::string::npos) continue;
            const std::size_t comment = line.find("//");
            if (comment != std::string::npos && comment < at) continue;
            if (line.rfind("constexpr double k", 0) == 0 && line.find(" = " + tiny + ";") != std::string::npos)
                continue;
            bare.push_back(path + ":" + std::to_string(number) + ": " + line);
        }
    }
    EXPECT_EQ(bare, std::vector<std::string>());
}

TEST_F(ControllerTest, StepsAreClampedAndALandedStepMayBeShorterThanTheSmallest)
{
    InputRegion* region = rowRegion(2, {10.0});
    region->controls.tuning.minTimeStep = 0.5;
    region->controls.tuning.maxTimeStep = 3.0;
    setRegions({region});
    simulate();
    expectSteps(script.log, {0.5, 1.0, 2.0, 3.0, 3.0, 0.5}, std::vector<bool>(6, true));
    EXPECT_NEAR(SimulationClock::time, 10.0, 1e-12);
    EXPECT_NEAR(controller->stepMultiplier, 6.0, 1e-12);
}

TEST_F(ControllerTest, AFirstReportStepShorterThanTheSmallestStepIsTheFirstStep)
{
    setRegions({rowRegion(2, {0.005, 1.0})});
    simulate();
    ASSERT_GE(script.log.size(), 2u);
    EXPECT_NEAR(script.log[0].dt, 0.005, 1e-15);
    EXPECT_NEAR(script.log[1].dt, 0.01, 1e-15);
    EXPECT_NEAR(SimulationClock::time, 1.005, 1e-12);
}

// A cut step is never shorter than the smallest step: smallest 0.03,
// largest 0.1; the fourth and fifth attempts fail, and the cut of 0.05 is
// taken at 0.03 (not 0.025).
TEST_F(ControllerTest, ACutStepIsNeverShorterThanTheSmallestStep)
{
    InputRegion* region = tunedRegion(2, {1.0});
    region->controls.tuning.minTimeStep = 0.03;
    region->controls.tuning.maxTimeStep = 0.1;
    setRegions({region});
    script.planOf = [](int attempt) { return attempt == 4 || attempt == 5 ? failing() : AttemptPlan(); };
    simulate();
    ASSERT_GE(script.log.size(), 7u);
    const std::vector<Attempt> first(script.log.begin(), script.log.begin() + 7);
    expectSteps(first, {0.03, 0.06, 0.1, 0.1, 0.05, 0.03, 0.06}, {true, true, true, false, false, true, true});
    EXPECT_EQ(statistics.wastedSteps, 2);
    EXPECT_NEAR(SimulationClock::time, 1.0, 1e-12);
}

// A step that fails at the smallest step ends the run, whether it got there
// by cuts or started there; no step of no length is ever taken.
TEST_F(ControllerTest, TimeStepTooSmallEndsTheRunWithExitCodeOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        double smallest;
        int convergedAttempts;  // attempts 1 .. this converge, every later one fails
        const char* output;
    } cases[] = {
        // The first attempt is the smallest step: nothing is cut.
        {0.01, 0, "^Time step is too small\n$"},
        {1.0, 0, "^Time step is too small\n$"},
        // 0.01, 0.02, 0.04 converge; 0.08 fails, then 0.04, 0.02 and 0.01.
        {0.01, 3, "Cut time step = 0\\.04\n(.|\n)*Cut time step = 0\\.02\n(.|\n)*Cut time step = 0\\.01\n"
                  "Time step is too small\n$"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                alarm(120);
                InputRegion* region = tunedRegion(2, {10.0});
                region->controls.tuning.minTimeStep = c.smallest;
                setRegions({region});
                const int converged = c.convergedAttempts;
                script.planOf = [converged](int attempt) { return attempt <= converged ? AttemptPlan() : failing(); };
                trux_test::stdoutToStderr();
                controller->resetForNewRun();
                controller->run();
            },
            testing::ExitedWithCode(1), c.output)
            << c.smallest << " " << c.convergedAttempts;
    }
}

// Landing never leaves a piece of a report step shorter than the smallest
// step: the step before it grows to land on the report time, or, where that
// would pass the largest step, leaves exactly the smallest step.
TEST_F(ControllerTest, LandingLeavesNoPieceShorterThanTheSmallestStep)
{
    const struct {
        double reportStep;
        double largest;
        std::vector<double> steps;
    } cases[] = {
        {7.7, 30.0, {0.5, 1.0, 2.0, 4.2}},      // 4 would leave 0.2: grown to 4.2
        {6.8, 3.0, {0.5, 1.0, 2.0, 2.8, 0.5}},  // 3 would leave 0.3; 3.3 passes 3: 2.8 leaves 0.5
        {10.0, 3.0, {0.5, 1.0, 2.0, 3.0, 3.0, 0.5}},  // 0.5 left is the smallest step itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reportStep);
        script = ModelScript();
        InputRegion* region = rowRegion(2, {c.reportStep});
        region->controls.tuning.minTimeStep = 0.5;
        region->controls.tuning.maxTimeStep = c.largest;
        setRegions({region});
        simulate();
        expectSteps(script.log, c.steps, std::vector<bool>(c.steps.size(), true));
        EXPECT_NEAR(SimulationClock::time, c.reportStep, 1e-12);
    }
}

// A cut that does not shorten the failed step (factor 1 keeps it, 0.5
// doubles it, 0 makes it infinite) ends the run instead of retrying it for
// ever.
TEST_F(ControllerTest, ACutThatDoesNotShortenTheStepEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        double cutFactor;
        const char* message;
    } cases[] = {
        {1.0, "ERROR! The failed time step 0.01 cut by the factor 1 gives 0.01, which is not shorter; the step would "
              "be retried for ever. Exit...\n"},
        {0.5, "ERROR! The failed time step 0.01 cut by the factor 0.5 gives 0.02, which is not shorter; the step "
              "would be retried for ever. Exit...\n"},
        {0.0, "ERROR! The failed time step 0.01 cut by the factor 0 gives inf, which is not shorter; the step would "
              "be retried for ever. Exit...\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                // A retry loop ends by the alarm's signal instead of hanging
                // the test.
                alarm(120);
                InputRegion* region = rowRegion(2, {10.0});
                region->controls.tuning.cutFactor = c.cutFactor;
                setRegions({region});
                script.planOf = [](int) { return failing(); };
                trux_test::stdoutToStderr();
                controller->resetForNewRun();
                controller->run();
            },
            testing::ExitedWithCode(1), trux_test::literal(c.message))
            << c.cutFactor;
    }
}

// Regions: 10 days with TUNING's initial step 5 (no effect on the first
// region of a fresh run); 5 + 5 days with its own TUNING (initial step 0.25,
// cut factor 3); 4 days without TUNING (the tuning in force stays).
TEST_F(ControllerTest, RegionSwitchesAtTheirTimesWithTheNewTuning)
{
    InputRegion* first = rowRegion(2, {10.0});
    first->controls.tuning.initialTimeStep = 5.0;
    InputRegion* second = rowRegion(2, {5.0, 5.0});
    second->controls.tuning.given = true;
    second->controls.tuning.initialTimeStep = 0.25;
    second->controls.tuning.cutFactor = 3.0;
    InputRegion* third = rowRegion(2, {4.0});
    setRegions({first, second, third});
    script.planOf = [](int attempt) { return attempt == 13 ? failing() : AttemptPlan(); };
    simulate();

    ASSERT_EQ(script.newRegionTimes.size(), 2u);
    EXPECT_NEAR(script.newRegionTimes[0], 10.0, 1e-12);
    EXPECT_NEAR(script.newRegionTimes[1], 20.0, 1e-12);
    EXPECT_EQ(SimulatorData::instance().currentRegion, 2);
    ASSERT_GE(script.log.size(), 14u);
    EXPECT_NEAR(script.log[0].dt, 0.01, 1e-15);
    // Region 2: the initial step, then growth and cutting by 3.
    EXPECT_NEAR(script.log[10].time, 10.0, 1e-12);
    EXPECT_NEAR(script.log[10].dt, 0.25, 1e-14);
    EXPECT_NEAR(script.log[11].dt, 0.75, 1e-14);
    EXPECT_NEAR(script.log[12].dt, 2.25, 1e-14);
    EXPECT_FALSE(script.log[12].converged);
    EXPECT_NEAR(script.log[13].dt, 0.75, 1e-14);
    // Region 3 starts with the initial step in force.
    const std::vector<Attempt> last = script.attemptsAfter(20.0);
    ASSERT_FALSE(last.empty());
    EXPECT_NEAR(last.front().dt, 0.25, 1e-14);
    EXPECT_NEAR(SimulationClock::time, 24.0, 1e-12);
    // Every report-step end wrote: 10, 15, 20, 24 (and the initial record).
    EXPECT_EQ(store.reportSteps.size(), 5u);
    EXPECT_EQ(store.reportSteps.front(), 0);
}

TEST_F(ControllerTest, OutputEveryTimeStepWritesAfterEveryConvergedStep)
{
    InputRegion* region = rowRegion(2, {1.0});
    region->controls.output.outputFrequency = kTimeStepOutput;
    region->controls.output.outputFormat = kHdf5Output;
    setRegions({region});
    script.planOf = [](int attempt) { return attempt == 3 ? failing() : AttemptPlan(); };
    simulate();
    const int steps = statistics.steps;
    std::vector<int> expected = {0};
    for (int s = 1; s <= steps; ++s) expected.push_back(s);
    EXPECT_EQ(store.reportSteps, expected);
    EXPECT_EQ(store.written.size(), static_cast<std::size_t>(steps + 1));
    EXPECT_EQ(script.dumps, expected);
    EXPECT_EQ(script.openedResults, (std::vector<std::string>{"memory"}));
}

TEST_F(ControllerTest, OutputFilesOfTheRunAndOfARegionWithItsOwnPrefix)
{
    InputRegion* first = rowRegion(2, {1.0});
    first->controls.output.outputFormat = kHdf5Output;
    first->controls.output.outputPrefix = "CASE";
    InputRegion* second = rowRegion(2, {1.0});
    second->controls.output.given = true;
    second->controls.output.outputFormat = kHdf5Output;
    second->controls.output.outputPrefix = "NEXT";
    setRegions({first, second});
    Logger::instance().setLogName();
    simulate();
    EXPECT_EQ(store.dumpedNames, (std::vector<std::string>{"CASE.SIM", "NEXT.SIM"}));
    EXPECT_EQ(store.restartFilesCreated, 2);
    EXPECT_EQ(OutputSettings::instance().format, kHdf5Output);
    EXPECT_EQ(controls().restartMode, kNormalStart);
    // The second file holds the records written after the switch.
    ASSERT_EQ(store.written.size(), 1u);
    EXPECT_NEAR(store.written[0].time, 2.0, 1e-12);
    EXPECT_EQ(store.written[0].regionIndex, 1);
}

TEST_F(ControllerTest, ActiveWindowRunAndItsCountdown)
{
    InputRegion* region = rowRegion(2, {10.0});
    region->controls.activeWindowGiven = true;
    setRegions({region});
    Logger::instance().setScreenLevel(1);
    const std::string out = simulate();
    EXPECT_EQ(out.rfind("Active Window mode is active. Apply initial condition to full solution\n", 0), 0u) << out;
    EXPECT_EQ(script.activeWindowSetUps, 1);
    EXPECT_NEAR(controls().activeWindowLimit1, 70000.0 - 10.0, 1e-9);
}

TEST_F(ControllerTest, ModelsAreRebuiltForEverySimulationAndOnRequest)
{
    InputRegion* region = rowRegion(2, {1.0});
    region->controls.linearSolverNames = {"GMRES_BILU0"};
    setRegions({region});
    simulate();
    // The caller's resetForNewRun and the one inside run.
    EXPECT_EQ(script.modelsBuilt, 2);
    EXPECT_EQ(script.linearSolverNames.back(), "GMRES_BILU0");
    ASSERT_EQ(controller->models().size(), 1u);

    CaptureStdout();
    Logger::instance().setScreenLevel(2);
    controller->deleteModels();
    EXPECT_EQ(GetCapturedStdout(), "-- delete Nonlinear Eqns\n");
    ASSERT_EQ(controller->models().size(), 1u);
    EXPECT_EQ(controller->models()[0], nullptr);
    controller->recordReportIndex = 4;
    controller->rebuildModels("SUPERLU_TRANSPOSE");
    EXPECT_EQ(script.linearSolverNames.back(), "SUPERLU_TRANSPOSE");
    EXPECT_EQ(controller->recordReportIndex, 0);
    CaptureStdout();
    controller.reset();
    EXPECT_EQ(GetCapturedStdout(), "-- delete Nonlinear Eqns\n");
}

TEST_F(ControllerTest, StatisticsAndTimerTableAtTheEndOfTheRun)
{
    setRegions({rowRegion(2, {1.0})});
    Logger::instance().setScreenLevel(1);
    const std::string out = simulate();
    EXPECT_NE(out.find("Number of timesteps performed  : "), std::string::npos) << out;
    EXPECT_NE(out.find(" Total simulation time: "), std::string::npos) << out;
    EXPECT_NE(out.find("  Initialization       : "), std::string::npos) << out;
    EXPECT_NE(out.find("  CFL calc/TS init/IO  : "), std::string::npos) << out;
    EXPECT_NE(out.find("  Linear solution      : "), std::string::npos) << out;
    EXPECT_NE(out.find("%% T =     0.010, DT =   0.010, NI =   2, LI =    10, CFL = 0.500\n"), std::string::npos)
        << out;
}

// Every simulation resets the statistics; the controller keeps the sum of
// its completed runs, and the error of a test made between two runs, which
// the next reset clears from the statistics.
TEST_F(ControllerTest, CompletedRunsAddUpOverTheResetsOfEverySimulation)
{
    setRegions({tunedRegion(3, {10.0, 20.0})});
    simulate();
    const StatisticsTotals one = statistics.totals();
    ASSERT_GT(one.steps, 0);
    statistics.consistencyError = 2.5e-6;
    simulate();
    simulate();
    const StatisticsTotals& all = controller->completedRuns();
    EXPECT_EQ(all.steps, 3 * one.steps);
    EXPECT_EQ(all.newtonIterations, 3 * one.newtonIterations);
    EXPECT_EQ(all.linearIterations, 3 * one.linearIterations);
    EXPECT_EQ(all.wastedSteps, 3 * one.wastedSteps);
    EXPECT_GE(all.seconds, one.seconds);
    EXPECT_EQ(all.consistencyError, 2.5e-6);
    EXPECT_EQ(statistics.consistencyError, -1.0);
}

// ---- Restarts ------------------------------------------------------------------

class RestartTest : public ControllerTest {
protected:
    // A full run over 10 + (10 + 10) days writing its records.
    void fullRun()
    {
        InputRegion* first = rowRegion(2, {10.0});
        first->controls.output.outputFormat = kHdf5Output;
        InputRegion* second = rowRegion(2, {10.0, 10.0});
        setRegions({first, second});
        simulate();
        full = script.log;
        ASSERT_EQ(store.written.size(), 4u);  // times 0, 10, 20, 30
        store.source = store.written;
        script.log.clear();
        script.newRegionTimes.clear();
    }
    void requestRestart(double time)
    {
        ControlSettings& c = SimulatorData::instance().regionList[0]->controls;
        c.restartFile = "OLD.SIM.H5";
        c.restartMode = kRestartPending;
        c.restartTime = time;
    }

    std::vector<Attempt> full;
};

TEST_F(RestartTest, RestartWithinARegionContinuesAsTheFullRun)
{
    fullRun();
    requestRestart(25.0);
    simulate();
    EXPECT_EQ(store.recordsRead, 1);
    EXPECT_EQ(controls().restartIndex, 2);
    EXPECT_EQ(controls().restartTime, 20.0);
    EXPECT_EQ(controls().restartMode, kNormalStart);
    EXPECT_EQ(script.restartsApplied, 1);
    expectSameAttempts(script.log, script.attemptsAfter(20.0));
    expectSameAttempts(script.log, [&] {
        std::vector<Attempt> after;
        for (const Attempt& a : full)
            if (a.time > 20.0 - 1e-9) after.push_back(a);
        return after;
    }());
    // The step counter restarts at 1.
    EXPECT_EQ(statistics.steps, 1 + static_cast<int>(script.log.size()));
    // Records before the restart index are carried over, then the restart
    // state and the report-step ends.
    ASSERT_EQ(store.written.size(), 4u);
    EXPECT_EQ(store.written[2].time, 20.0);
    EXPECT_NEAR(store.written[3].time, 30.0, 1e-12);
}

TEST_F(RestartTest, RestartAtTheEndOfARegionSwitchesBeforeTheFirstStep)
{
    fullRun();
    requestRestart(15.0);
    simulate();
    EXPECT_EQ(controls().restartIndex, 1);
    ASSERT_EQ(script.newRegionTimes.size(), 1u);
    EXPECT_EQ(script.newRegionTimes[0], 10.0);
    ASSERT_FALSE(script.log.empty());
    EXPECT_NEAR(script.log.front().time, 10.0, 1e-12);
    std::vector<Attempt> after;
    for (const Attempt& a : full)
        if (a.time > 10.0 - 1e-9) after.push_back(a);
    expectSameAttempts(script.log, after);
}

// Every simulation of a process starts from the restart record, also after
// the first one consumed the request, and so does the adjoint's restore.
TEST_F(RestartTest, EverySimulationStartsFromTheSameState)
{
    fullRun();
    requestRestart(25.0);
    simulate();
    const std::vector<Attempt> first = script.log;
    const int firstSteps = statistics.steps;

    script.log.clear();
    prepareSimulation();
    controls().restartMode = kNormalStart;  // the request as the first run left it
    CaptureStdout();
    controller->resetForNewRun();
    controller->run();
    GetCapturedStdout();
    EXPECT_EQ(store.recordsRead, 2);
    EXPECT_EQ(script.restartsApplied, 2);
    expectSameAttempts(script.log, first);
    EXPECT_EQ(statistics.steps, firstSteps);

    prepareSimulation();
    controls().restartMode = kNormalStart;
    controller->deleteModels();
    controller->rebuildModels("SUPERLU_TRANSPOSE");
    controller->restoreFromRestart();
    EXPECT_EQ(store.recordsRead, 3);
    EXPECT_EQ(script.restartsApplied, 3);
    EXPECT_EQ(SimulationClock::time, 20.0);
    EXPECT_EQ(controller->recordReportIndex, 0);
    EXPECT_EQ(controller->recordRegionTime, 10.0);
    EXPECT_EQ(controls().restartMode, kNormalStart);
}

TEST_F(RestartTest, AReportIndexOutsideTheReportStepsEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int badIndex : {3, -1}) {
        SCOPED_TRACE(badIndex);
        // A record at time 5 of region 0 with the report index under test.
        auto runFromBadRecord = [&] {
            setRegions({rowRegion(2, {10.0})});
            RestartRecordValues record;
            record.time = 5.0;
            record.dt = 1.0;
            record.stepMultiplier = 2.0;
            record.regionTime = 5.0;
            record.reportIndex = badIndex;
            store.source = {record};
            requestRestart(5.0);
            prepareSimulation();
            trux_test::stdoutToStderr();
            controller->resetForNewRun();
            controller->run();
        };
        EXPECT_EXIT(runFromBadRecord(),
            testing::ExitedWithCode(1),
            "Restart record 0 of file OLD\\.SIM\\.H5 holds report index " + std::to_string(badIndex) +
                ", but input region 0 has 1 report steps\\. Exit\\.\\.\\.");
    }
}

// ---- Jacobian dump across simulations --------------------------------------------

// The dump file keeps its own stream in every simulation, although a
// per-well report opened before it takes the first extra-file index.
TEST_F(ControllerTest, JacobianDumpGoesToItsOwnFileInEverySimulation)
{
    InputRegion* region = rowRegion(2, {0.02});
    region->controls.output.outputPrefix = "CASE";
    region->controls.debugJacobianIndex = 0;
    setRegions({region});
    Logger::instance().setLogName();
    script.wellReportFile = "CASE.sim.W1.txt";
    simulate();
    const int index = controls().debugJacobianIndex;
    EXPECT_EQ(index, 1);
    const std::string firstDump = trux_test::readFile("CASE.jacobian_debug.txt");
    EXPECT_EQ(firstDump.rfind("Time = 0\n", 0), 0u) << firstDump;

    // Its first step (two Newton updates) and then the second step.
    const std::size_t secondStep = firstDump.find("Time = 0.01");
    ASSERT_NE(secondStep, std::string::npos) << firstDump;

    // Second simulation, one step long, with the index the first one stored.
    InputRegion& first = *SimulatorData::instance().regionList[0];
    first.controls.reportSteps = {0.01};
    first.controls.regionDuration = 0.01;
    prepareSimulation();
    controls().debugJacobianIndex = index;
    CaptureStdout();
    controller->resetForNewRun();
    controller->run();
    GetCapturedStdout();
    EXPECT_EQ(trux_test::readFile("CASE.jacobian_debug.txt"), firstDump.substr(0, secondStep));
    EXPECT_EQ(trux_test::readFile("CASE.sim.W1.txt"), "");
}

} // namespace
