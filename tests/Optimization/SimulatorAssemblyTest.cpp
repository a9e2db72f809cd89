// The executable end to end: the built `trux` runs the black-oil history
// example (reservoir, standard wells, Newton, the block linear system with
// GMRES, HDF5 results) to its closing word; the results it stored are then
// read back through a model of the same deck and checked for mass balance:
// what the wells injected and produced at standard conditions equals the
// change of mass in place, component by component.  A producer pressure set
// through an optimisation control gives the run of a deck edited by hand to
// that pressure, and the well states the problem collects are those stored.

#include "Optimization/SimulatorAssembly.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../SourceCode/Simulation/SimulationTestSupport.h"
#include "TruxRunSupport.h"
#include "Fluids/PhaseIndices.h"
#include "Input/GlobalCounts.h"
#include "Input/DeckKeywords.h"
#include "Input/SimulatorInputReader.h"
#include "Optimization/ModelResults.h"
#include "Optimization/OptimizationProblem.h"
#include "Optimization/OptimizationSettings.h"
#include "Simulation/SimulationSetup.h"
#include "ovrix/ADworkspace.h"

namespace {

using trux_run::Outcome;
using trux_run::runTruxBinary;

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One example run by the program, with what its checks need to know.
struct ExampleCase {
    std::string folder;       // under examples/
    std::string deckPrefix;   // keywords put in front of the example's deck
    std::string resultsFile;  // written by the run
    double injectionRate;     // water, sm3/day
    bool blackOil;
};

class SimulatorAssembly : public simulation_test::SimulationTest {
protected:
    // Each test reads a deck of its own, as a fresh process would: no fluid
    // tables or phase positions of another deck.
    void SetUp() override
    {
        SimulationTest::SetUp();
        SimulatorData::instance().fluid = FluidData();
        gasPhaseIndex = oilPhaseIndex = waterPhaseIndex = -1;
        OptimizationSettings::instance() = OptimizationSettings();
    }
    void TearDown() override
    {
        OptimizationSettings::instance() = OptimizationSettings();
        SimulationTest::TearDown();
    }
    void runAndCheck(const ExampleCase& example);
};

void SimulatorAssembly::runAndCheck(const ExampleCase& example)
{
    const std::string folder = std::string(TRUX_SOURCE_DIR) + "/examples/" + example.folder + "/";
    trux_test::writeFile("OPT.txt", trux_test::readFile(std::string(TRUX_SOURCE_DIR) +
                                                        "/examples/history_blackoil/OPT.txt"));
    trux_test::writeFile("TRUX.txt", example.deckPrefix + trux_test::readFile(folder + "TRUX.txt"));

    // ---- The program run.
    const Outcome run = runTruxBinary("OPT.txt 2");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(endsWith(run.output, "finished\n\n")) << run.output;
    EXPECT_NE(run.output.find("Block Linear System is selected!\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Not converged!"), std::string::npos) << run.output;
    const std::string results = example.resultsFile;
    ASSERT_TRUE(trux_test::fileExists(results)) << run.output;
    const std::string history = trux_test::readFile("HISTORY.TXT");
    EXPECT_NE(history.find("-- PROD data for control step #1\n"), std::string::npos) << history;

    // ---- The stored records, read back through a model of the same deck.
    ovrix::ADworkspace::initialize();
    registerDeckKeywords(simulatorKeywordTable());
    SimulatorData& data = SimulatorData::instance();
    {
        SimulatorInputReader reader("TRUX.txt", data.regions());
        reader.readAll();
    }
    data.loadFirstRegion();
    // As a run starts: inactive cells removed, well indices computed.
    data.updateActiveGrid();
    data.computeWellIndices();
    std::unique_ptr<SimulationController> controller = makeSimulationController();
    controller->resetForNewRun();
    controller->restoreFromRestart();
    SimulationModel& model = *controller->models()[0];

    const int records = resultsRecordCount(results);
    ASSERT_GE(records, 3);
    const int np = GlobalCounts::np;
    // Black oil and dead oil: component c is the phase c at the surface.
    ASSERT_EQ(GlobalCounts::nc, np);
    std::vector<double> surfaceDensity(static_cast<std::size_t>(np), 0.0);
    if (gasPhaseIndex >= 0) surfaceDensity[static_cast<std::size_t>(gasPhaseIndex)] = data.fluid.gasPvt.surfaceDensity;
    surfaceDensity[static_cast<std::size_t>(oilPhaseIndex)] = data.fluid.oilPvt.surfaceDensity;
    surfaceDensity[static_cast<std::size_t>(waterPhaseIndex)] = data.fluid.waterPvt.surfaceDensity;

    // Mass that left the reservoir through the wells (injection negative):
    // the rates of a record hold over the step that ends at it.
    std::vector<double> netProduced(static_cast<std::size_t>(np), 0.0);
    std::vector<double> throughput(static_cast<std::size_t>(np), 0.0);
    std::vector<WellStateRecord> states;
    double previousTime = readModelWellStates(model, results, 0, states);
    EXPECT_EQ(previousTime, 0.0);
    for (int k = 1; k < records; ++k) {
        const double time = readModelWellStates(model, results, k, states);
        ASSERT_GT(time, previousTime);
        ASSERT_EQ(states.size(), 2u);
        for (const WellStateRecord& w : states) {
            ASSERT_EQ(w.vPhaseRatesAtSC.size(), static_cast<std::size_t>(np));
            const bool producer = w.vIntData.at(0) == -1;
            for (int p = 0; p < np; ++p) {
                const double rate = w.vPhaseRatesAtSC[static_cast<std::size_t>(p)];
                // Producers only produce, injectors only inject.
                if (producer)
                    EXPECT_GE(rate, 0.0) << "record " << k;
                else
                    EXPECT_LE(rate, 0.0) << "record " << k;
                const double mass = rate * surfaceDensity[static_cast<std::size_t>(p)] * (time - previousTime);
                netProduced[static_cast<std::size_t>(p)] += mass;
                throughput[static_cast<std::size_t>(p)] += std::fabs(mass);
            }
            const double oil = w.vPhaseRatesAtSC[static_cast<std::size_t>(oilPhaseIndex)];
            if (!producer) {
                // The injector holds its water rate.
                EXPECT_NEAR(w.vPhaseRatesAtSC[static_cast<std::size_t>(waterPhaseIndex)], -example.injectionRate,
                            1e-5 * example.injectionRate);
            } else {
                EXPECT_GT(oil, 0.0) << "record " << k;
            }
            if (producer && example.blackOil) {
                // Below the bubble point free gas adds to the dissolved gas:
                // the producing gas-oil ratio is at least that of the oil.
                const double gas = w.vPhaseRatesAtSC[static_cast<std::size_t>(gasPhaseIndex)];
                EXPECT_GT(gas / oil, 69.0) << "record " << k;
            }
        }
        previousTime = time;
    }
    EXPECT_NEAR(previousTime, 90.0, 1e-9);

    loadModelCellState(model, results, 0);
    const std::vector<double> initial = simulation_test::massInPlace(model);
    loadModelCellState(model, results, records - 1);
    const std::vector<double> final = simulation_test::massInPlace(model);
    for (int c = 0; c < np; ++c) {
        const std::size_t i = static_cast<std::size_t>(c);
        const double loss = initial[i] - final[i];
        // The balance closes to the Newton tolerance of the steps (the runs
        // give a few parts in a million).
        EXPECT_NEAR(loss, netProduced[i], 5e-5 * throughput[i])
            << "component " << c << ": in place " << initial[i] << " -> " << final[i] << ", produced "
            << netProduced[i];
    }
    // Water came in, oil went out.
    EXPECT_GT(final[static_cast<std::size_t>(waterPhaseIndex)], initial[static_cast<std::size_t>(waterPhaseIndex)]);
    EXPECT_LT(final[static_cast<std::size_t>(oilPhaseIndex)], initial[static_cast<std::size_t>(oilPhaseIndex)]);
}

TEST_F(SimulatorAssembly, TheBlackOilHistoryExampleRunsToItsEndAndKeepsItsMass)
{
    runAndCheck({"history_blackoil", "", "HIST_making_history.SIM.H5", 150.0, true});
}

// The dead-oil example, its results stored after every step.
TEST_F(SimulatorAssembly, TheDeadOilExampleRunsToItsEndAndKeepsItsMass)
{
    runAndCheck({"deadoil_2d", "OUTPUT\n  HDF5 TIME DEAD /\n\n", "DEAD_making_history.SIM.H5", 200.0, false});
}

// The producer's first-period pressure raised from 120 to 130 bar once
// through its WBHP control (controls -> applyControls -> run ->
// collectResults) on the example deck, once by editing the deck and running
// it through the same path with the controls it gives: the two runs take
// the same steps and give the same well states.  In both runs the states the
// problem collected are the records of its results file.
TEST_F(SimulatorAssembly, APressureControlGivesTheRunOfADeckEditedToThatPressure)
{
    const std::string deck = trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/TRUX.txt");
    const std::string original = "PROD OPEN BHP * * * * * 120.0 /";
    const std::size_t at = deck.find(original);
    ASSERT_NE(at, std::string::npos);
    std::string edited = deck;
    edited.replace(at, original.size(), "PROD OPEN BHP * * * * * 130.0 /");

    struct Run {
        std::vector<double> times;
        std::vector<std::vector<WellStateRecord>> states;
    };
    // One forward simulation of `deckText` by an optimisation problem with a
    // WBHP control on the producer; `firstPressure` > 0 replaces the
    // control's first value.
    const auto runThroughProblem = [this](const std::string& deckText, double firstPressure, Run& out) {
        // A fresh process's state for each deck.
        simulation_test::resetSimulatorData();
        SimulatorData::instance().fluid = FluidData();
        gasPhaseIndex = oilPhaseIndex = waterPhaseIndex = -1;
        Statistics::instance().resetAll();
        resetSimulationClock();
        OptimizationSettings::instance() = OptimizationSettings();

        OptimizationSettings& s = OptimizationSettings::instance();
        s.optimizationType = OptimizationSettings::kProductionOptimization;
        s.controlKinds = {OptimizationSettings::kControlWBHP};
        s.controlNames = {"PROD"};
        s.controlRangeStart = {-1};
        s.controlRangeEnd = {-1};
        s.controlLowerBounds = {0.0};
        s.controlUpperBounds = {1e20};
        s.controlFirstSteps = {0};
        s.controlLastSteps = {OptimizationSettings::kLastStep};

        trux_test::writeFile("TRUX.txt", deckText);
        ovrix::ADworkspace::initialize();
        registerDeckKeywords(simulatorKeywordTable());
        SimulatorData& data = SimulatorData::instance();
        {
            SimulatorInputReader reader("TRUX.txt", data.regions());
            reader.readAll();
        }
        data.loadFirstRegion();
        data.updateActiveGrid();
        data.computeWellIndices();
        Logger::instance().setLogName();
        s.resultsFileName = Logger::instance().name() + ".SIM.H5";

        // The program's simulator: the real controller and the model's
        // read-back of stored results.
        std::unique_ptr<SimulationController> controller = makeSimulationController();
        ModelResultsAccess access;
        access.readWellStates = readModelWellStates;
        access.loadCellState = loadModelCellState;
        access.storedRecordCount = resultsRecordCount;
        OptimizationProblem problem(*controller, access);
        ASSERT_EQ(problem.controls.size(), 1u);
        ControlParameter& bhp = problem.controls[0];
        EXPECT_EQ(bhp.wellName, "PROD");
        // One value per schedule step, as the deck gives them.
        ASSERT_EQ(bhp.values.size(), 2u);
        EXPECT_EQ(bhp.values[1], 100.0);
        if (firstPressure > 0.0) bhp.values[0] = firstPressure;
        problem.simulate();

        // What the problem collected is what its results file holds.
        SimulationModel& model = *controller->models()[0];
        const int records = resultsRecordCount(s.resultsFileName);
        ASSERT_GE(records, 3);
        ASSERT_EQ(problem.reportStepCount + 1, records);
        ASSERT_EQ(problem.wellStates.size(), static_cast<std::size_t>(records));
        std::vector<WellStateRecord> stored;
        for (int k = 0; k < records; ++k) {
            const double time = readModelWellStates(model, s.resultsFileName, k, stored);
            EXPECT_EQ(problem.recordTimes[static_cast<std::size_t>(k)], time) << "record " << k;
            const std::vector<WellStateRecord>& collected = problem.stepWellStates(k);
            ASSERT_EQ(collected.size(), 2u) << "record " << k;
            ASSERT_EQ(stored.size(), 2u) << "record " << k;
            for (std::size_t w = 0; w < collected.size(); ++w) {
                EXPECT_EQ(collected[w].vIntData, stored[w].vIntData) << "record " << k << " well " << w;
                EXPECT_EQ(collected[w].vPhaseRatesAtSC, stored[w].vPhaseRatesAtSC) << "record " << k << " well " << w;
                EXPECT_EQ(collected[w].vPhaseRates, stored[w].vPhaseRates) << "record " << k << " well " << w;
                EXPECT_EQ(collected[w].vPressures, stored[w].vPressures) << "record " << k << " well " << w;
                EXPECT_EQ(collected[w].vDoubleData, stored[w].vDoubleData) << "record " << k << " well " << w;
            }
        }
        out.times = problem.recordTimes;
        out.states = problem.wellStates;
        controller.reset();
        std::remove(s.resultsFileName.c_str());
    };

    Run controlled;
    runThroughProblem(deck, 130.0, controlled);
    ASSERT_FALSE(HasFatalFailure());
    Run handEdited;
    runThroughProblem(edited, 0.0, handEdited);
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(controlled.times.size(), handEdited.times.size());
    const auto same = [](const std::vector<double>& a, const std::vector<double>& b, const std::string& what) {
        ASSERT_EQ(a.size(), b.size()) << what;
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-8 * std::max(1.0, std::fabs(b[i]))) << what << " [" << i << "]";
    };
    same(controlled.times, handEdited.times, "record times");
    bool firstPeriodSeen = false;
    for (std::size_t k = 0; k < controlled.states.size(); ++k) {
        ASSERT_EQ(controlled.states[k].size(), handEdited.states[k].size());
        for (std::size_t w = 0; w < controlled.states[k].size(); ++w) {
            const WellStateRecord& a = controlled.states[k][w];
            const WellStateRecord& b = handEdited.states[k][w];
            const std::string well = "record " + std::to_string(k) + " well " + std::to_string(w);
            EXPECT_EQ(a.vIntData, b.vIntData) << well;
            same(a.vPhaseRatesAtSC, b.vPhaseRatesAtSC, well + " surface rates");
            same(a.vPhaseRates, b.vPhaseRates, well + " rates");
            same(a.vPressures, b.vPressures, well + " pressures");
            // The producer ran at the new pressure in the first period.
            if (k > 0 && controlled.times[k] <= 30.0 && a.vIntData.at(0) == -1) {
                ASSERT_FALSE(a.vPressures.empty());
                EXPECT_NEAR(a.vPressures.front(), 130.0, 1e-6) << well;
                firstPeriodSeen = true;
            }
        }
    }
    EXPECT_TRUE(firstPeriodSeen);
    EXPECT_NEAR(controlled.times.back(), 90.0, 1e-9);
}

} // namespace
