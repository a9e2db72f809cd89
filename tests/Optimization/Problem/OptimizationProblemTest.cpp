// Report steps of optimisation runs, simulations and the results they
// leave: records read back, time tables and time weights.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>

#include "ProblemTestSupport.h"

namespace {

using namespace problem_test;

// Runs scripted simulations under an OptimizationProblem, with restart records held in memory, and
// checks the schedule it prepares and the tables it collects. A test first fills the regions d and
// settings s, then build() creates the controller and the problem, which rewrites report steps and
// output choices. runOnce() then runs the controller, whose records land in store, and
// collectResults() reads them back through memory to form times, weights and intervals. Since
// build() replaces the output frequency, a test that wants another one sets it between build() and
// the run.
class Problem : public ProblemTest {
protected:
    // Two schedule steps of 30 days: report steps 10 + 20, then 30.
    void historyDeck()
    {
        d.regionList = {rowRegion(3, {10.0, 20.0}), rowRegion(3, {30.0})};
        s.optimizationType = OptimizationSettings::kHistoryMatching;
        s.makeHistory = true;
    }
    // The regions and settings must be complete before this call, because report steps, scheme and
    // output are settled during it. The controller comes before the problem, which is constructed
    // on it.
    void build()
    {
        simulation_test::prepareSimulation();
        controller = simulation_test::makeController(script, store);
        problem = std::make_unique<OptimizationProblem>(*controller, memory.access());
    }
    // What the history mode does for its one simulation.
    void runOnce()
    {
        // Old results are dropped and the first region is loaded again, so a repeated call starts
        // at time 0 instead of where the previous run stopped. Collecting comes last because it
        // needs the records the run has written.
        problem->clearResults();
        d.currentRegion = 0;
        d.loadFirstRegion();
        controller->resetForNewRun();
        controller->run();
        problem->collectResults();
    }
    void setOutputFrequency(int code)
    {
        // Both the regions and the current controls are changed, so the frequency holds whichever
        // of the two the run consults.
        for (InputRegion* r : d.regionList) r->controls.output.outputFrequency = code;
        d.controls.output.outputFrequency = code;
    }
    std::vector<double> writtenTimes() const
    {
        std::vector<double> t;
        for (const auto& r : store.written) t.push_back(r.time);
        return t;
    }

    // Members are destroyed in reverse order of declaration, so the problem goes before the
    // controller it was constructed on.
    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
};

// ---- Report steps --------------------------------------------------------------

TEST_F(Problem, GaussReportStepsLieOnThePointsOfTheRule)
{
    historyDeck();
    s.gradientMethod = "DISCRETE_GAUSS";
    s.gaussPoints = 3;
    build();
    // Three points cut a schedule step into four report steps. On [0, L] the points lie at 0.1127
    // L, 0.5 L and 0.8873 L, so the steps between them are 0.1127, 0.3873, 0.3873 and 0.1127 of L.
    // For L = 30 the first is about 3.38 days and the second about 11.62. The deck's own 10 + 20
    // split is gone; only its total remains.
    for (const InputRegion* r : d.regionList) {
        const double L = r->controls.regionDuration;
        const std::vector<double>& steps = r->controls.reportSteps;
        ASSERT_EQ(steps.size(), 4u);
        EXPECT_NEAR(steps[0], 0.1127016654 * L, 1e-9 * L);
        EXPECT_NEAR(steps[1], 0.3872983346 * L, 1e-9 * L);
        EXPECT_NEAR(steps[2], 0.3872983346 * L, 1e-9 * L);
        EXPECT_NEAR(steps[3], 0.1127016654 * L, 1e-9 * L);
        EXPECT_NEAR(std::accumulate(steps.begin(), steps.end(), 0.0), L, 1e-12 * L);
    }
    // Despite the name, gaussNodes holds the weights of the rule and not its positions. They
    // belong to the interval [-1, 1] and sum to 2, so a schedule step of length L scales them by L
    // / 2.
    ASSERT_EQ(s.gaussNodes.size(), 3u);
    EXPECT_NEAR(s.gaussNodes[0], 5.0 / 9.0, 1e-15);
    EXPECT_NEAR(s.gaussNodes[1], 8.0 / 9.0, 1e-15);
    EXPECT_NEAR(s.gaussNodes[2], 5.0 / 9.0, 1e-15);
}

TEST_F(Problem, GaussPointCountsFallToASupportedRule)
{
    historyDeck();
    s.gradientMethod = "DISCRETE_GAUSS";
    // An unsupported count falls to a smaller supported one, 7 to 6 and 100 to 64, and the setting
    // itself is overwritten with the count used. The zero case has to stay last, because the check
    // after the loop looks at the steps it leaves behind.
    const struct {
        int requested;
        int used;
    } cases[] = {{7, 6}, {100, 64}, {2, 2}, {0, 0}};
    build();
    for (const auto& c : cases) {
        s.gaussPoints = c.requested;
        // Preparing again on the same problem works although the report steps were already
        // replaced by the previous case: n points give n + 1 steps each time, not a further
        // division of the earlier ones.
        problem->prepareSimulatorSchedule();
        EXPECT_EQ(s.gaussPoints, c.used);
        EXPECT_EQ(s.gaussNodes.size(), static_cast<std::size_t>(c.used));
        EXPECT_EQ(d.regionList[1]->controls.reportSteps.size(), static_cast<std::size_t>(c.used + 1));
    }
    // No points: one report step over the whole schedule step.
    EXPECT_EQ(d.regionList[0]->controls.reportSteps, (std::vector<double>{30.0}));
}

TEST_F(Problem, EveryRunIsFullyImplicitWithHdf5RecordsAtEveryStep)
{
    historyDeck();
    // Each region starts with choices that differ from what the runs use, so the checks below can
    // pass only if build() has replaced them.
    for (InputRegion* r : d.regionList) {
        r->controls.implicit.implicitScheme = 0;
        r->controls.output.outputFrequency = kReportStepOutput;
        r->controls.output.outputFormat = kAsciiOutput;
    }
    build();
    // DISCRETE keeps the deck's report steps.
    EXPECT_EQ(d.regionList[0]->controls.reportSteps, (std::vector<double>{10.0, 20.0}));
    // The current controls are checked along with both regions, since a replacement made in the
    // regions alone could leave the run on old values.
    for (const ControlSettings* c : {&d.regionList[0]->controls, &d.regionList[1]->controls, &d.controls}) {
        EXPECT_EQ(c->implicit.implicitScheme, 2);
        EXPECT_EQ(c->output.outputFrequency, kTimeStepOutput);
        EXPECT_EQ(c->output.outputFormat, kHdf5Output);
    }
}

// The runs replace the deck's own IMPLICIT and OUTPUT choices; one warning
// names each replaced choice once, in region order, and a deck that asked
// for nothing else (or stated neither keyword) draws none.
TEST_F(Problem, ReplacedDeckChoicesAreNamedInOneWarning)
{
    // The two given flags record whether the deck stated the keyword. A value that differs from
    // the run's is worth a warning only when its flag is set.
    struct RegionChoice {
        bool implicitGiven;
        int scheme;
        bool outputGiven;
        int format, frequency;
    };
    const RegionChoice none{false, kSchemeFim, false, kNoOutput, kReportStepOutput};
    // States both keywords, but with the values the runs use anyway, so nothing is replaced and no
    // warning is due.
    const RegionChoice runLike{true, kSchemeFim, true, kHdf5Output, kTimeStepOutput};
    const std::string tail = " overridden: every run of this program is fully implicit (IMPLICIT FIM) and writes "
                             "HDF5 results after every time step (OUTPUT HDF5 TIME), which its run modes read "
                             "back.\n";
    // The last case covers the wording for several choices. Both regions ask for OUTPUT ASCII
    // REPORT, yet it appears once, at its place in the first region; the second region adds only
    // IMPLICIT FAIM. Names are joined by commas and a final "and", and the verb changes from "is"
    // to "are". With OUTPUT NO the frequency is not named.
    const struct {
        RegionChoice first, second;
        std::string warning;
    } cases[] = {
        // Defaults only: the deck asked for nothing.
        {none, {false, kSchemeAim, false, kAsciiOutput, kNewtonStepOutput}, ""},
        {runLike, runLike, ""},
        {{true, kSchemeAim, false, 0, 0}, none, "Warning: the deck's IMPLICIT AIM is" + tail},
        {{false, 0, true, kNoOutput, kTimeStepOutput}, none, "Warning: the deck's OUTPUT NO is" + tail},
        {{false, 0, true, kHdf5Output, kReportStepOutput}, runLike,
         "Warning: the deck's OUTPUT HDF5 REPORT is" + tail},
        {{true, kSchemeImpes, true, kAsciiOutput, kReportStepOutput},
         {true, kSchemeFaim, true, kAsciiOutput, kReportStepOutput},
         "Warning: the deck's IMPLICIT IMPES/IMPSAT, OUTPUT ASCII REPORT and IMPLICIT FAIM are" + tail},
    };
    for (const auto& c : cases) {
        // A fresh pair of regions per case (the previous case's are freed).
        for (InputRegion* r : d.regionList) delete r;
        // historyDeck() merely overwrites the pointers in the list, so the old regions are deleted
        // first and the dangling pointers dropped at once.
        d.regionList.clear();
        historyDeck();
        for (int k = 0; k < 2; ++k) {
            const RegionChoice& choice = k == 0 ? c.first : c.second;
            ControlSettings& controls = d.regionList[static_cast<std::size_t>(k)]->controls;
            controls.implicit.given = choice.implicitGiven;
            controls.implicit.implicitScheme = choice.scheme;
            controls.output.given = choice.outputGiven;
            controls.output.outputFormat = choice.format;
            controls.output.outputFrequency = choice.frequency;
        }
        // Capturing starts before build(), because the warning is printed during it.
        testing::internal::CaptureStdout();
        build();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::size_t at = out.find("Warning: the deck's");
        if (c.warning.empty()) {
            EXPECT_EQ(at, std::string::npos) << out;
        } else {
            ASSERT_NE(at, std::string::npos) << c.warning;
            // The expected text ends with its line break, so an extra name anywhere in the
            // sentence makes the comparison fail. The search after it, from at + 1, catches a
            // second warning.
            EXPECT_EQ(out.substr(at, c.warning.size()), c.warning);
            EXPECT_EQ(out.find("Warning: the deck's", at + 1), std::string::npos) << out;
        }
        // Silence does not mean that nothing changed: the first case has an unstated AIM scheme in
        // its second region, which is replaced without a warning.
        for (const InputRegion* r : d.regionList) EXPECT_EQ(r->controls.implicit.implicitScheme, kSchemeFim);
    }
}

// ---- Collecting results -----------------------------------------------------------

TEST_F(Problem, RecordsAfterEveryConvergedStepAreReadOneByOne)
{
    historyDeck();
    build();
    runOnce();
    const int steps = Statistics::instance().steps;
    // The deck has three report steps, so a larger count shows that the run took smaller steps of
    // its own and that the records follow these.
    ASSERT_GT(steps, 3);
    // One record more than steps, because record 0 holds the state at time 0.
    ASSERT_EQ(static_cast<int>(store.written.size()), steps + 1);
    EXPECT_EQ(problem->reportStepCount, steps);
    std::vector<int> all(static_cast<std::size_t>(steps + 1));
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(memory.recordsRead, all);
    EXPECT_EQ(problem->recordTimes, writtenTimes());
    ASSERT_EQ(problem->wellStates.size(), static_cast<std::size_t>(steps + 1));
    for (int k = 0; k <= steps; ++k) {
        ASSERT_EQ(problem->stepWellStates(k).size(), 2u);
        // In the scripted run the first well's pressure equals the time of its record, so a state
        // filed under the wrong record number would show here.
        EXPECT_EQ(problem->stepWellStates(k)[0].vPressures.front(), problem->recordTimes[static_cast<std::size_t>(k)]);
    }

    // Default weights: each record weighs the interval before it.
    EXPECT_EQ(problem->timeWeights.front(), 0.0);
    for (std::size_t k = 1; k <= static_cast<std::size_t>(steps); ++k)
        EXPECT_EQ(problem->timeWeights[k], problem->intervalLengths[k - 1]);
    EXPECT_NEAR(std::accumulate(problem->timeWeights.begin(), problem->timeWeights.end(), 0.0), 60.0, 1e-9);

    // Intervals belong to the schedule step in which they end.
    ASSERT_EQ(problem->scheduleIntervals.size(), 2u);
    for (std::size_t step = 0; step < 2; ++step)
        for (int k : problem->scheduleIntervals[step]) {
            // Interval k ends at record k + 1, and that end decides its schedule step. An interval
            // ending at exactly 30 days belongs to step 0: the tolerance of 1e-10 is added to both
            // bounds, so the lower one excludes it from step 1.
            EXPECT_EQ(problem->intervalScheduleStep[static_cast<std::size_t>(k)], static_cast<int>(step));
            EXPECT_LE(problem->recordTimes[static_cast<std::size_t>(k + 1)], 30.0 * (step + 1) + 1e-10);
            EXPECT_GT(problem->recordTimes[static_cast<std::size_t>(k + 1)], 30.0 * step + 1e-10);
        }
    EXPECT_EQ(problem->scheduleIntervals[0].size() + problem->scheduleIntervals[1].size(),
              static_cast<std::size_t>(steps));
}

TEST_F(Problem, ADeckThatStoresOnlyReportEndsIsReadWithinItsRecords)
{
    historyDeck();
    build();
    // Must follow build(), which would set the frequency back to every time step.
    setOutputFrequency(kReportStepOutput);
    runOnce();
    // Many converged steps, but records only at the start and the report ends.
    EXPECT_GT(Statistics::instance().steps, 3);
    EXPECT_EQ(writtenTimes(), (std::vector<double>{0.0, 10.0, 30.0, 60.0}));
    EXPECT_EQ(memory.recordsRead, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(problem->reportStepCount, 3);
    EXPECT_EQ(problem->recordTimes, (std::vector<double>{0.0, 10.0, 30.0, 60.0}));
    EXPECT_EQ(problem->intervalLengths, (std::vector<double>{10.0, 20.0, 30.0}));
    EXPECT_EQ(problem->timeWeights, (std::vector<double>{0.0, 10.0, 20.0, 30.0}));
    // The intervals ending at 10 and 30 days fall in the first schedule step, the one ending at 60
    // in the second. The next table states the same relation from interval to step.
    EXPECT_EQ(problem->scheduleIntervals, (std::vector<std::vector<int>>{{0, 1}, {2}}));
    EXPECT_EQ(problem->intervalScheduleStep, (std::vector<int>{0, 0, 1}));
}

TEST_F(Problem, TimeWeightsFollowTheGradientMethod)
{
    // The intervals are 10, 20 and 30 days. CONTINUOUS gives each record the interval after it, so
    // the last weighs 0. DISCRETE_TRAPZ gives half of both neighbours: 10/2 = 5, (10 + 20)/2 = 15,
    // (20 + 30)/2 = 25 and 30/2 = 15. The others give the interval before, so the first weighs 0.
    // Each row sums to 60.
    const struct {
        const char* method;
        std::vector<double> weights;
    } cases[] = {
        {"CONTINUOUS", {10.0, 20.0, 30.0, 0.0}},
        {"DISCRETE_TRAPZ", {5.0, 15.0, 25.0, 15.0}},
        {"DISCRETE", {0.0, 10.0, 20.0, 30.0}},
        {"FINITE_DIFFERENCES", {0.0, 10.0, 20.0, 30.0}},
        // Records matching the cumulative TSTEP values weigh that step.
        {"DISCRETE_TSTEPS", {0.0, 10.0, 20.0, 30.0}},
    };
    historyDeck();
    build();
    setOutputFrequency(kReportStepOutput);
    for (const auto& c : cases) {
        // Changing the method after build() leaves the report steps as they are, so the five
        // methods weigh the same four record times.
        s.gradientMethod = c.method;
        // Emptied before each run so that records 0 to 3 are those of the current method.
        store.written.clear();
        runOnce();
        EXPECT_EQ(problem->timeWeights, c.weights) << c.method;
    }
}

TEST_F(Problem, GaussWeightsWeighTheGaussPointsAndNotTheRegionEnds)
{
    historyDeck();
    s.gradientMethod = "DISCRETE_GAUSS";
    s.gaussPoints = 2;
    build();
    setOutputFrequency(kReportStepOutput);
    runOnce();
    // Two points and the closing step make three report steps in each of the two schedule steps.
    ASSERT_EQ(problem->reportStepCount, 6);
    // The two-point rule has its points at -1/sqrt(3) and 1/sqrt(3) on [-1, 1]. Mapped to 30 days
    // they lie at about 6.34 and 23.66, and the second schedule step repeats them 30 days later.
    const double a = 15.0 * (1.0 - 1.0 / std::sqrt(3.0));
    const double b = 15.0 * (1.0 + 1.0 / std::sqrt(3.0));
    const std::vector<double> times{0.0, a, b, 30.0, 30.0 + a, 30.0 + b, 60.0};
    for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(problem->recordTimes[k], times[k], 1e-9);
    // Weight 1 x 30 / 2 at each Gauss point; the closing steps weigh 0.
    const std::vector<double> weights{0.0, 15.0, 15.0, 0.0, 15.0, 15.0, 0.0};
    for (std::size_t k = 0; k < weights.size(); ++k) EXPECT_NEAR(problem->timeWeights[k], weights[k], 1e-12) << k;
}

TEST_F(Problem, RecordsEndingBeforeTheLastScheduleStepLeaveItEmpty)
{
    historyDeck();
    build();
    setOutputFrequency(kReportStepOutput);
    runOnce();
    // A third schedule step that the run never reached.
    problem->scheduleStepEnds.push_back(90.0);
    problem->scheduleStepCount = 3;
    memory.recordsRead.clear();
    // Collects a second time from the same records with no clearResults() between; the intervals
    // must not be entered twice. The unreached step keeps an empty list instead of none, so the
    // table can still be indexed by schedule step.
    problem->collectResults();
    EXPECT_EQ(problem->scheduleIntervals, (std::vector<std::vector<int>>{{0, 1}, {2}, {}}));
}

// ---- Simulating -------------------------------------------------------------------

TEST_F(Problem, SimulateAppliesTheControlsBuildsTheModelSilentlyRunsAndCounts)
{
    InputRegion* r0 = rowRegion(5, {10.0});
    // The well is added before inheritedRegion() is given r0, so that the second region can take
    // it over.
    r0->wellOptions.wellSpecs["P1"] = well("P1", -1, {4});
    d.regionList = {r0, inheritedRegion(*r0, {20.0})};
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    addControlEntry(kControlWBHP, "P1");
    simulation_test::prepareSimulation();
    // A model builder that notes the log levels in force when it runs.
    std::vector<std::pair<int, int>> levels;
    controller = std::make_unique<SimulationController>(
        [&](const char* name) {
            levels.emplace_back(Logger::instance().getFileLevel(), Logger::instance().getScreenLevel());
            return std::make_unique<simulation_test::StandInModel>(script, name);
        },
        [&](SimulationController& c) { return std::make_unique<simulation_test::MemoryRestartOutput>(c, store); });
    problem = std::make_unique<OptimizationProblem>(*controller, memory.access());
    // One value for each schedule step: 165 applies in the first region and 145 in the second.
    problem->controls[0].values = {165.0, 145.0};

    // The levels differ from each other and from 0, so swapped or unrestored levels would be
    // noticed.
    Logger::instance().setFileLevel(2);
    Logger::instance().setScreenLevel(1);
    testing::internal::CaptureStdout();
    problem->simulate();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Logger::instance().getFileLevel(), 2);
    EXPECT_EQ(Logger::instance().getScreenLevel(), 1);
    // Built twice per run: by the silent reset and by the run's own
    // initialisation, which logs at the user's levels.
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0], std::make_pair(0, 0));
    EXPECT_EQ(levels[1], std::make_pair(2, 1));

    EXPECT_EQ(s.simulationCount, 1);
    // The second value must have reached the second region's well table.
    EXPECT_EQ(d.regionList[1]->wellOptions.wellSpecs["P1"].targetBhp, 145.0);
    EXPECT_EQ(problem->reportStepCount, Statistics::instance().steps);
    EXPECT_EQ(problem->recordTimes.back(), 30.0);

    problem->simulate();
    EXPECT_EQ(s.simulationCount, 2);
    // Only the records of the last run.
    EXPECT_EQ(problem->wellStates.size(), static_cast<std::size_t>(problem->reportStepCount + 1));
}

TEST_F(Problem, VariablesMapToRecordsInOrder)
{
    InputRegion* r0 = rowRegion(5, {10.0});
    r0->wellOptions.wellSpecs["P1"] = well("P1", -1, {4});
    r0->wellOptions.wellSpecs["I1"] = well("I1", 1, {0});
    d.regionList = {r0, inheritedRegion(*r0, {20.0})};
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    addControlEntry(kControlWBHP, "P1");
    addControlEntry(kControlWWIR, "I1", 0.0, 1e20, -1, -1, 1);
    build();
    // WBHP:P1 holds variables 0 and 1, WWIR:I1 variable 2 (from step 1).
    EXPECT_EQ(problem->controlOfVariable(0), 0);
    EXPECT_EQ(problem->controlOfVariable(1), 0);
    EXPECT_EQ(problem->controlOfVariable(2), 1);
    EXPECT_EQ(problem->controlOfVariable(3), -1);
    EXPECT_EQ(problem->controlOfVariable(-1), -1);
    // The key is the schedule step, not the position inside the control: variable 2 is the first
    // of its control but has key 1, as that control starts at step 1. A variable outside the range
    // yields -1 from both lookups.
    EXPECT_EQ(problem->variableKey(1), 1);
    EXPECT_EQ(problem->variableKey(2), 1);
    EXPECT_EQ(problem->variableKey(5), -1);

    // The flat vector is cut in the order of the controls, two values for the first and one for
    // the second.
    problem->setControlsFromVariables({1.0, 2.0, 3.0});
    EXPECT_EQ(problem->controls[0].values, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(problem->controls[1].values, (std::vector<double>{3.0}));

    // Non-zero counts, so that the zeros found afterwards must come from resetControls(). It keeps
    // the two control entries but drops their values and the well names.
    s.simulationCount = 4;
    s.gradientCount = 2;
    problem->resetControls();
    EXPECT_EQ(problem->controls.size(), 2u);
    EXPECT_TRUE(problem->controls[0].values.empty());
    EXPECT_TRUE(problem->wellNames.empty());
    EXPECT_EQ(s.simulationCount, 0);
    EXPECT_EQ(s.gradientCount, 0);
}

} // namespace
