// The sequences of optimisations over a stand-in optimisation that sets the
// counters, the damping state and the final objective as a back-end would:
// their budgets, their ends and reason lines, the damping log, the DATA
// weighing blend, and the initial history of one injector and one producer.

#include "Optimization/Drivers/OptimizationDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/Optimization/Problem/ProblemTestSupport.h"

namespace {

using namespace problem_test;

// What the stand-in optimisation leaves after one run.
struct RunOutcome {
    int simulations = 0;
    int gradients = 0;
    double dampingFactor = 0.5;
    double normalizedObjective = 10.0;
    double finalObjective = 0.0;
};

// What a run was started with.
struct RunStart {
    int maxIterations = 0;
    int maxSimulations = 0;
};

class Sequences : public ProblemTest {
protected:
    // Two schedule steps on a 3-cell row with injector I1 (cell 0) and
    // producer P1 (cell 2).  The stored records: I1 injects 200 of water
    // and gives out 7 of oil, P1 produces 100 of oil and takes in 4 of water.
    void SetUp() override
    {
        ProblemTest::SetUp();
        injectorProducerRow(d, "HM");
        s.optimizationType = OptimizationSettings::kHistoryMatching;
        results = memory.access();
        results.readWellStates = [this](SimulationModel&, const std::string&, int record,
                                        std::vector<WellStateRecord>& states) {
            const double t = store.written.at(static_cast<std::size_t>(record)).time;
            injectorProducerStates(states, t, {-200.0, 7.0}, {-4.0, 100.0});
            return t;
        };
        // No HISTORY data is read: the constructor builds no history.
        s.makeHistory = true;
        simulation_test::prepareSimulation();
        controller = simulation_test::makeController(script, store);
        problem = std::make_unique<OptimizationProblem>(*controller, results);
        s.makeHistory = false;
        // The multiscale loop folds PERM multipliers (here of no control).
        s.propertyControlKind = kControlPERM;
        driver = std::make_unique<OptimizationDriver>(*controller, *problem);
        s.outputPrefix = "HM_run";
        driver->optimizeStandIn = [this] {
            starts.push_back({s.maxIterations, s.maxSimulations});
            const RunOutcome& o = outcomes.at(std::min(starts.size(), outcomes.size()) - 1);
            s.simulationCount += o.simulations;
            s.gradientCount += o.gradients;
            Regularization& reg = Regularization::instance();
            reg.dampingFactor = o.dampingFactor;
            reg.normalizedObjective = o.normalizedObjective;
            ControlSpaceReduction::instance().finalObjective = o.finalObjective;
            if (onRun) onRun();
        };
        driver->reduceStandIn = [this] { ++reductions; };
    }
    void TearDown() override
    {
        driver.reset();
        problem.reset();
        controller.reset();
        ProblemTest::TearDown();
    }
    std::string run(const std::function<void()>& sequence)
    {
        testing::internal::CaptureStdout();
        sequence();
        return testing::internal::GetCapturedStdout();
    }

    ModelResultsAccess results;
    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
    std::unique_ptr<OptimizationDriver> driver;
    std::vector<RunOutcome> outcomes;
    std::vector<RunStart> starts;
    std::function<void()> onRun;
    int reductions = 0;
};

const std::string kRule(25, '=');
std::string banner(const std::string& title) { return kRule + " " + title + " " + kRule + "\n"; }

TEST_F(Sequences, TheDampedSequenceEndsOnItsBoundItsBudgetOrAfterItsFinalRun)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        int N, F, B;
        std::vector<RunOutcome> outcomes;
        std::size_t runs;
        std::string ending;  // the log after the run banners
    } cases[] = {
        {"N = 200: h = 1.5, O_N = 1.4 is below it", 200, 0, 200, {{5, 1, 0.5, 1.4}}, 1,
         banner("OPT finished") + "Normalized objective is smaller than the specified bound 1.5\n\n"},
        {"F = 10, B = 200, 198 simulations: e = 3 + 198", 200, 10, 200, {{198, 11, 0.5, 10.0}}, 1,
         banner("OPT finished") + "Total number of functional & gradient evaluations 201 exceeded the maximum "
                                  "number (200)\n\n"},
        {"damp_F exactly 1 after run 2: the final run, within the budget", 200, 2, 200,
         {{5, 3, 0.5, 10.0}, {5, 3, 1.0, 10.0}, {5, 3, 1.0, 1.0}}, 3,
         banner("OPT run #2") + "========================= damp_F = 1.0 =========================\n" +
             banner("OPT finished") + "Normalized objective is smaller than the specified bound 1.5\n\n"},
        {"the final run passes the simulation budget", 200, 0, 20, {{5, 1, 1.0, 10.0}, {30, 1, 1.0, 10.0}}, 2,
         "========================= damp_F = 1.0 =========================\n" + banner("OPT finished") +
             "Total number of functional evaluations 35 exceeded the maximum number (20)\n\n"},
        {"a normalised objective that is not a number", 200, 0, 200, {{5, 1, 0.5, nan}}, 1,
         banner("OPT finished") + "Normalized objective is smaller than the specified bound 1.5\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Regularization& reg = Regularization::instance();
        reg.measurementCount = c.N;
        reg.dampingFrequency = c.F;
        reg.maxSimulations = c.B;
        s.maxSimulations = 77;
        outcomes = c.outcomes;
        starts.clear();
        run([&] { driver->runDampedSequence(0); });
        ASSERT_EQ(starts.size(), c.runs);
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const bool finalRun = reg.dampingFactor == 1.0 && k + 1 == starts.size();
            EXPECT_EQ(starts[k].maxIterations, finalRun ? 100000 : c.F + 1) << k;
            EXPECT_EQ(starts[k].maxSimulations, finalRun ? c.B : 77) << k;
        }
        const std::string log = trux_test::readFile("HM_run.damp.dat");
        EXPECT_EQ(log.rfind(banner("Sample #1") + banner("OPT run #1"), 0), 0u) << log;
        EXPECT_TRUE(log.ends_with(c.ending)) << log;
    }

    // A later sample appends to the log, and its runs count from 1 again.
    outcomes = {{5, 1, 0.5, 10.0}, {5, 1, 0.5, 1.0}};
    starts.clear();
    run([&] { driver->runDampedSequence(2); });
    const std::string log = trux_test::readFile("HM_run.damp.dat");
    EXPECT_EQ(log.rfind(banner("Sample #1"), 0), 0u);
    EXPECT_NE(log.find(banner("Sample #3") + banner("OPT run #1") + banner("OPT run #2") + banner("OPT finished")),
              std::string::npos)
        << log;
}

TEST_F(Sequences, TheInitialHistoryKeepsTheRatesThatFitEachWell)
{
    problem->initialHistory.assign(2, {});
    run([&] { driver->storeInitialHistory(); });
    // K = 4 per well, water phase 0, oil 1, BHP 3: the injector keeps its
    // negative water rate and not its positive oil rate; the producer keeps
    // its positive oil rate and not its negative water rate.  The last
    // records of the two steps: times 30 and 60.
    EXPECT_EQ(problem->initialHistory[0], (std::vector<double>{-200.0, 0.0, 0.0, 330.0, 0.0, 100.0, 0.0, 150.0}));
    EXPECT_EQ(problem->initialHistory[1], (std::vector<double>{-200.0, 0.0, 0.0, 360.0, 0.0, 100.0, 0.0, 150.0}));
}

TEST_F(Sequences, DataWeighingBlendsTowardsTheObservedHistoryUntilABudgetIsSpent)
{
    const std::vector<double> observed{-210.0, 1.0, 0.0, 330.0, 0.0, 90.0, 0.0, 160.0};
    const struct {
        const char* name;
        int A, D;
        RunOutcome outcome;
        std::vector<int> iterations;
        std::string reason;
    } cases[] = {
        {"A = 50 at 25 per run", 50, 1000, {30, 26}, {25, 25},
         "-- MPE finished:\nTotal number of gradient evaluations 50 reached the maximum number (50)\n"},
        {"no simulations: one run", 50, 0, {1, 3}, {25},
         "-- MPE finished:\nTotal number of objective function evaluations 0 reached the maximum number (0)\n"},
        {"simulations end it", 500, 40, {21, 3}, {25, 25},
         "-- MPE finished:\nTotal number of objective function evaluations 40 reached the maximum number (40)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        problem->observedHistory.assign(2, observed);
        s.maxIterations = c.A;
        s.maxSimulations = c.D;
        outcomes = {c.outcome};
        starts.clear();
        std::vector<double> alphas;
        onRun = [&] {
            // The blend of this run, value by value.
            const double alpha = 0.01 * static_cast<double>(starts.size());
            alphas.push_back(alpha);
            for (std::size_t step = 0; step < 2; ++step)
                for (std::size_t m = 0; m < observed.size(); ++m)
                    EXPECT_EQ(problem->observedHistory[step][m],
                              alpha * observed[m] + (1.0 - alpha) * problem->initialHistory[step][m]);
        };
        const std::string output = run([&] { driver->runDataWeighing(); });
        ASSERT_EQ(starts.size(), c.iterations.size());
        for (std::size_t k = 0; k < starts.size(); ++k) EXPECT_EQ(starts[k].maxIterations, c.iterations[k]);
        EXPECT_NE(output.find("DATA weighing: alpha = 0.01\n"), std::string::npos) << output;
        if (starts.size() > 1) {
            EXPECT_NE(output.find("DATA weighing: alpha = 0.02\n"), std::string::npos);
        }
        EXPECT_TRUE(output.ends_with(c.reason)) << output;
        EXPECT_EQ(problem->savedHistory, (std::vector<std::vector<double>>(2, observed)));
        EXPECT_NE(output.find("\nObtaining initial history ... Initial history for DATA weighing has been stored.\n"),
                  std::string::npos);
    }
    onRun = nullptr;
}

TEST_F(Sequences, DataWeighingRefusesHistoriesOfDifferentLengths)
{
    problem->observedHistory = {std::vector<double>(8, 1.0), std::vector<double>(5, 1.0)};
    s.maxIterations = 10;
    s.maxSimulations = 10;
    outcomes = {{1, 1}};
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            driver->runDataWeighing();
        },
        testing::ExitedWithCode(255),
        "Error: DATA weighing: the observed history of schedule step 1 holds 5 values, the initial history 8!");
}

TEST_F(Sequences, TheMultiscaleLoopEndsOnStagnationOrOnABudget)
{
    ControlSpaceReduction::instance().mpeFrequency = 3;
    const struct {
        const char* name;
        int A, D;
        std::vector<RunOutcome> outcomes;
        std::vector<int> iterations;
        std::string reason;
    } cases[] = {
        {"the same final objective twice", 100, 100, {{2, 2, 0, 0, 5.0}, {2, 2, 0, 0, 5.0}}, {3, 3},
         "-- MPE finished:\nFinished with inability to reduce objective function beyond 5 value\n"},
        {"gradients", 10, 100, {{2, 4, 0, 0, 4.0}, {2, 4, 0, 0, 3.0}, {2, 4, 0, 0, 2.0}, {2, 4, 0, 0, 1.0}},
         {3, 3, 3, 1}, "-- MPE finished:\nTotal number of gradient evaluations 12 reached the maximum number (10)\n"},
        {"simulations", 100, 10, {{6, 2, 0, 0, 4.0}, {6, 2, 0, 0, 3.0}}, {3, 3},
         "-- MPE finished:\nTotal number of objective function evaluations 10 reached the maximum number (10)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.maxIterations = c.A;
        s.maxSimulations = c.D;
        outcomes = c.outcomes;
        starts.clear();
        reductions = 0;
        // Each run's counters start from 0.
        onRun = [&] { EXPECT_EQ(s.simulationCount, outcomes.at(starts.size() - 1).simulations); };
        const std::string output = run([&] { driver->runMultiscaleLoop(); });
        ASSERT_EQ(starts.size(), c.iterations.size());
        EXPECT_EQ(reductions, static_cast<int>(starts.size()));
        for (std::size_t k = 0; k < starts.size(); ++k) EXPECT_EQ(starts[k].maxIterations, c.iterations[k]) << k;
        EXPECT_TRUE(output.ends_with(c.reason)) << output;
    }
    onRun = nullptr;
}

TEST_F(Sequences, TheRunModeChoosesDampingThenMultiscaleThenDataWeighing)
{
    s.objectiveTypes = {"HMOP"};
    s.maxIterations = 4;
    s.maxSimulations = 50;
    Regularization& reg = Regularization::instance();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    const struct {
        bool damping, multiscale, weighing;
        const char* optimizer;
        const char* expected;  // a line only the chosen path writes
    } cases[] = {
        {true, true, true, "IPOPT", "damp"},
        {false, true, true, "IPOPT", "Finished with inability"},
        {false, true, true, "STEEPEST_DESCENT", "DATA weighing: alpha"},
        {false, false, true, "IPOPT", "DATA weighing: alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        d.controls.output.outputPrefix = "HM";
        reg.dampingActive = c.damping;
        reg.measurementCount = 200;
        csr.mpeActive = c.multiscale;
        reg.dataWeighingActive = c.weighing;
        s.optimizer = c.optimizer;
        s.maxIterations = 4;
        s.maxSimulations = 50;
        problem->observedHistory.assign(2, std::vector<double>(8, 1.0));
        outcomes = {{2, 2, 0.5, 1.0, 1.0}};
        starts.clear();
        const std::string output = run([&] { driver->runOptimization(); });
        if (std::string(c.expected) == "damp") {
            EXPECT_TRUE(trux_test::fileExists("HM_HMOP_with_IPOPT_DISCRETE.damp.dat"));
        } else {
            EXPECT_NE(output.find(c.expected), std::string::npos) << output;
        }
    }
}


// The multilevel levels of a production optimisation over a row of wells:
// the budgets divided once by d = ceil(log2 S), levels of 1, 2, 4, ...
// control steps up to S, each with its controls built anew and cleared
// after it.
class Multilevel : public ProblemTest {
protected:
    // S schedule steps of 10 days on the injector-producer row, the
    // producer's BHP as the control.
    void build(int S)
    {
        injectorProducerRow(d, "ML");
        // Only the row's first region is kept: the schedule steps follow it.
        for (std::size_t k = 1; k < d.regionList.size(); ++k) delete d.regionList[k];
        d.regionList.resize(1);
        for (int k = 1; k < S; ++k) d.regionList.push_back(inheritedRegion(*d.regionList.front(), {10.0}));
        for (InputRegion* r : d.regionList) r->fluid = d.regionList.front()->fluid;
        s.optimizationType = OptimizationSettings::kProductionOptimization;
        addControlEntry(kControlWBHP, "P1", 50.0, 400.0);
        s.multilevel = true;
        s.maxIterations = 30;
        s.maxSimulations = 100;
        simulation_test::prepareSimulation();
        controller = simulation_test::makeController(script, store);
        problem = std::make_unique<OptimizationProblem>(*controller, memory.access());
        driver = std::make_unique<OptimizationDriver>(*controller, *problem);
        driver->optimizeStandIn = [this] {
            levels.push_back({s.maxIterations, s.maxSimulations, problem->controlStepCount, problem->variableCount});
            s.simulationCount += 7;
        };
    }
    void TearDown() override
    {
        driver.reset();
        problem.reset();
        controller.reset();
        ProblemTest::TearDown();
    }
    struct Level {
        int iterations, simulations, controlSteps, variables;
        bool operator==(const Level&) const = default;
    };
    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
    std::unique_ptr<OptimizationDriver> driver;
    std::vector<Level> levels;
};

TEST_F(Multilevel, LevelsOfOneTwoFourControlStepsShareTheDividedBudgets)
{
    const struct {
        int S;
        std::vector<Level> levels;
    } cases[] = {
        // d = 3: 30 / 3 iterations and 100 / 3 simulations for each level.
        {8, {{10, 33, 1, 1}, {10, 33, 2, 2}, {10, 33, 4, 4}, {10, 33, 8, 8}}},
        // d = 3 as well; e = 8 is cut to the 5 schedule steps.
        {5, {{10, 33, 1, 1}, {10, 33, 2, 2}, {10, 33, 4, 4}, {10, 33, 5, 5}}},
        // d = 1: the budgets stay whole.
        {2, {{30, 100, 1, 1}, {30, 100, 2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.S);
        build(c.S);
        // No controls until the levels build them.
        EXPECT_EQ(problem->variableCount, 0);
        testing::internal::CaptureStdout();
        driver->runMultilevelLevels();
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(levels, c.levels);
        EXPECT_NE(output.find("-- Multilevel optimisation: level 2 of " + std::to_string(c.levels.size()) +
                              ", 2 control steps"),
                  std::string::npos)
            << output;
        // Cleared after the last level, with the counters of its run.
        ASSERT_FALSE(problem->controls.empty());
        EXPECT_TRUE(problem->controls.front().values.empty());
        EXPECT_EQ(s.simulationCount, 0);
        TearDown();
        SetUp();
        levels.clear();
    }
}

// One schedule step: one level with the whole budget, after a warning; a
// budget that the division leaves a level without ends the run.
TEST_F(Multilevel, OneScheduleStepRunsOneLevelAndATooSmallBudgetIsRefused)
{
    build(1);
    testing::internal::CaptureStdout();
    driver->runMultilevelLevels();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(levels, (std::vector<Level>{{30, 100, 1, 1}}));
    EXPECT_NE(output.find("Warning: the multilevel optimisation needs at least two schedule steps"), std::string::npos)
        << output;

    TearDown();
    SetUp();
    build(8);
    s.maxIterations = 2;
    // The message goes to standard output, joined here to the error stream
    // that the death test reads.
    const auto levelsOnStderr = [this] {
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        driver->runMultilevelLevels();
    };
    EXPECT_EXIT(levelsOnStderr(), testing::ExitedWithCode(255),
                "Error: the multilevel optimisation divides the OPTDIMS budgets \\(2 iterations, 100 simulations\\) "
                "among 3 levels of refinement over 8 schedule steps: give at least 3 of each");
    s.maxIterations = 30;
    s.maxSimulations = 2;
    EXPECT_EXIT(levelsOnStderr(), testing::ExitedWithCode(255), "give at least 3 of each");
}

} // namespace
