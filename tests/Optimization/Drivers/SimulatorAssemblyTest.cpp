// The executable end to end: the built `trux` runs the black-oil history
// example (reservoir, standard wells, Newton, the block linear system with
// GMRES, HDF5 results) to its closing word; the results it stored are then
// read back through a model of the same deck and checked for mass balance:
// what the wells injected and produced at standard conditions equals the
// change of mass in place, component by component.  A producer pressure set
// through an optimisation control gives the run of a deck edited by hand to
// that pressure, and the well states the problem collects are those stored.
// Wells given SHUT (from the start or in a later region, standard or
// multisegment, producer or injector) have no flow and cut no step.

#include "Optimization/Drivers/SimulatorAssembly.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <hdf5.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "tests/Optimization/Problem/DeckModelSupport.h"
#include "Layout/PhaseIndices.h"
#include "Layout/GlobalCounts.h"
#include "Input/DeckKeywords.h"
#include "Input/SimulatorInputReader.h"
#include "Optimization/Problem/ModelResults.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Output/H5Helpers.h"
#include "Simulation/ActiveWindow.h"
#include "Simulation/SimulationSetup.h"
#include "Wells/Well.h"
#include "ovrix/ADworkspace.h"

namespace {

using Outcome = trux_test::ProgramOutcome;
using trux_test::runTruxBinary;

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using trux_test::occurrences;

// What a results file stores per cell of the full grid, record by record:
// the pressure and the cell's active index at that record (-1: inactive).
struct StoredGrid {
    std::vector<std::vector<double>> pressure;  // [cell][record]
    std::vector<std::vector<int>> activeIndex;  // [cell][record]
};

StoredGrid readStoredGrid(const std::string& fileName)
{
    StoredGrid grid;
    hid_t file = H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return grid;
    const std::vector<hsize_t> dims = H5Helpers::requiredDims(file, "/FLOW_TRANSPORT/GRIDPROPTIME", 3);
    const std::vector<hsize_t> mapDims = H5Helpers::requiredDims(file, "/FLOW_TRANSPORT/ACTIVE_CELLS", 2);
    std::vector<double> values(dims[0] * dims[1] * dims[2]);
    std::vector<int> map(mapDims[0] * mapDims[1]);
    hid_t set = H5Dopen2(file, "/FLOW_TRANSPORT/GRIDPROPTIME", H5P_DEFAULT);
    herr_t read = H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(set);
    set = H5Dopen2(file, "/FLOW_TRANSPORT/ACTIVE_CELLS", H5P_DEFAULT);
    if (read >= 0) read = H5Dread(set, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, map.data());
    H5Dclose(set);
    std::vector<int> index;
    H5Helpers::readIntDataset(file, "/FLOW_TRANSPORT/INDEX_TABLE", index);
    H5Fclose(file);
    if (read < 0 || mapDims[0] != dims[0] || mapDims[1] != dims[2]) return grid;
    const auto column = static_cast<hsize_t>(index.at(static_cast<std::size_t>(CellPropertyLayout::PRES)));
    grid.pressure.assign(dims[0], std::vector<double>(dims[2]));
    grid.activeIndex.assign(dims[0], std::vector<int>(dims[2]));
    for (hsize_t u = 0; u < dims[0]; ++u)
        for (hsize_t t = 0; t < dims[2]; ++t) {
            grid.pressure[u][t] = values[(u * dims[1] + column) * dims[2] + t];
            grid.activeIndex[u][t] = map[u * dims[2] + t];
        }
    return grid;
}

// A fresh process's input state, then `deckText` read as the program reads
// its deck and the first region loaded as a run starts (its active cells,
// well indices computed).

// Dead oil in a row of ten cells under the active window in AUTO mode: the
// window box is the first five columns, the countdown runs out after the
// first day and the window changes at every report output after that.  A
// pseudo-well cell at the left end holds 200 bar; the producer at the right
// end (beyond the box, so first in the lumped cell) holds 150 bar.
const char* const kActiveWindowDeck = R"(MODEL
  DEAD_OIL DEAD_OIL /
DIMENS
  10 1 1 /
DX
  50.0 /
DY
  50.0 /
DZ
  10.0 /
PERMX
  100.0 /
PERMY
  100.0 /
PERMZ
  10.0 /
PORO
  0.2 /
DEPTH
  2000.0 /
ROCK
  200.0 4.0e-5 /
PRESSURE
  200.0 /
SWAT
  0.2 /
TEMP
  350.0 /
ACTNUMBOX
  0 5 /
SWOF
  0.20 0.00 1.00 0.0
  0.35 0.02 0.55 0.0
  0.50 0.10 0.25 0.0
  0.65 0.25 0.08 0.0
  0.80 0.45 0.00 0.0
  1.00 1.00 0.00 0.0 /
DENSITY
  850.0 1020.0 1.0 /
PVDO
  100.0 1.08 1.20
  200.0 1.06 1.25
  300.0 1.04 1.30 /
PVTW
  200.0 1.01 4.0e-5 0.5 0.0 /
ACTIVEWINDOW
  AUTO 1.3 2.0 1.0 5.0 /
PSEUDOWELLS
  1 1 1 1 200.0 350.0 WATER 1.0 0.0 /
/
WELSPECS
  PROD G 10 1 2000.0 /
/
COMPDAT
  PROD 10 1 1 1 OPEN /
/
WCONPROD
  PROD OPEN BHP 5* 150.0 /
/
OUTPUT
  HDF5 TIME AWPW /
TSTEP
  5*2.0 /
TSTEP
  5*2.0 /
)";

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
        setPhaseIndices(-1, -1, -1);
        OptimizationSettings::instance() = OptimizationSettings();
    }
    void TearDown() override
    {
        OptimizationSettings::instance() = OptimizationSettings();
        SimulationTest::TearDown();
    }
    void runAndCheck(const ExampleCase& example);
};

// A fresh process's state before a deck is read: no fluid tables, phase
// positions, settings or clock of another deck.
void resetAsFreshProcess()
{
    simulation_test::resetSimulatorData();
    SimulatorData::instance().fluid = FluidData();
    setPhaseIndices(-1, -1, -1);
    Statistics::instance().resetAll();
    resetSimulationClock();
    OptimizationSettings::instance() = OptimizationSettings();
}

// The optimisation settings of a production optimisation whose one control
// is the WBHP of `well` over the whole schedule.
OptimizationSettings& wbhpControlOn(const std::string& well)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    s.controlKinds = {kControlWBHP};
    s.controlNames = {well};
    s.controlRangeStart = {-1};
    s.controlRangeEnd = {-1};
    s.controlLowerBounds = {0.0};
    s.controlUpperBounds = {1e20};
    s.controlFirstSteps = {0};
    s.controlLastSteps = {OptimizationSettings::kLastStep};
    return s;
}

// The program's read-back of stored results through the model.
ModelResultsAccess modelResultsAccess()
{
    ModelResultsAccess access;
    access.readWellStates = readModelWellStates;
    access.loadCellState = loadModelCellState;
    access.storedRecordCount = resultsRecordCount;
    return access;
}

// A fresh process reading `deckText` as TRUX.txt, up to the start of a run,
// with the log name of that run.
void readDeckAsTheProgram(const std::string& deckText)
{
    resetAsFreshProcess();
    trux_test::writeFile("TRUX.txt", deckText);
    trux_test::readDeckAsARunStarts("TRUX.txt");
    Logger::instance().setLogName();
}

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
    std::unique_ptr<SimulationController> controller = trux_test::controllerOfDeck("TRUX.txt");
    SimulationModel& model = *controller->models()[0];

    const int records = resultsRecordCount(results);
    ASSERT_GE(records, 3);
    const int np = GlobalCounts::np;
    ASSERT_EQ(GlobalCounts::nc, np);
    const std::vector<double> surfaceDensity = trux_test::surfaceDensities();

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

// The dead-oil example with the active window in AUTO mode: the window
// shrinks from the full grid to a box twice (lumping the producer's columns
// into the cells at its edge) and comes back.  Before, each lumped cell took
// the state of the cell at the edge, and the run gained 0.2 % of the oil in
// place (the lead's water flood lost 4 %); it now takes the amounts of the
// cells it stands for.
TEST_F(SimulatorAssembly, TheDeadOilExampleWithAnActiveWindowKeepsItsMass)
{
    runAndCheck({"deadoil_2d", "OUTPUT\n  HDF5 TIME DEADAW /\n\nACTIVEWINDOW\n  AUTO 1.3 2.0 1.0 5.0 /\n\n",
                 "DEADAW_making_history.SIM.H5", 200.0, false});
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
        resetAsFreshProcess();

        OptimizationSettings& s = wbhpControlOn("PROD");

        trux_test::writeFile("TRUX.txt", deckText);
        trux_test::readDeckAsARunStarts("TRUX.txt");
        Logger::instance().setLogName();
        s.resultsFileName = Logger::instance().name() + ".SIM.H5";

        // The program's simulator: the real controller and the model's
        // read-back of stored results.
        std::unique_ptr<SimulationController> controller = makeSimulationController();
        const ModelResultsAccess access = modelResultsAccess();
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

// The net present value of one simulation of the black-oil example (oil sold
// at 50, water produced at -5 and injected at -2, 10% a year) is the sum
// over the records of its results file, read back independently, of price
// x record length x rate / 1.1^(t/365), producers producing and injectors
// injecting.
TEST_F(SimulatorAssembly, TheNetPresentValueOfTheExampleIsTheHandSumOverItsStoredRates)
{
    resetAsFreshProcess();
    OptimizationSettings& s = wbhpControlOn("PROD");
    s.objectiveTypes = {"FNPV"};
    s.objectiveDomains = {"FIELD"};
    s.objectiveFirstSteps = {0};
    s.objectiveLastSteps = {OptimizationSettings::kLastStep};
    s.objectivePhases = {{"OIL", "WATER", "WATER"}};
    s.objectiveInjection = {{false, false, true}};
    s.objectiveWells = {{"FIELD", "FIELD", "FIELD"}};
    s.objectiveWeights = {{50.0, -5.0, -2.0}};
    s.objectiveDiscounts = {{0.1, 0.1, 0.1}};
    trux_test::writeFile("TRUX.txt",
                         trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/TRUX.txt"));
    trux_test::readDeckAsARunStarts("TRUX.txt");
    Logger::instance().setLogName();
    s.resultsFileName = Logger::instance().name() + ".SIM.H5";

    std::unique_ptr<SimulationController> controller = makeSimulationController();
    OptimizationProblem problem(*controller, modelResultsAccess());
    problem.simulate();
    Objectives objectives(&problem, controller.get());
    objectives.setup();
    ASSERT_EQ(objectives.numObjectives, 1);
    std::vector<double> values;
    objectives.evaluateObjectives(values);

    SimulationModel& model = *controller->models()[0];
    const int records = resultsRecordCount(s.resultsFileName);
    ASSERT_GE(records, 3);
    std::vector<WellStateRecord> states;
    double previous = readModelWellStates(model, s.resultsFileName, 0, states);
    double npv = 0.0;
    int injected = 0;
    for (int k = 1; k < records; ++k) {
        const double time = readModelWellStates(model, s.resultsFileName, k, states);
        const double discount = std::pow(1.1, time / 365.0);
        for (const WellStateRecord& w : states) {
            if (w.vPressures.empty()) continue;
            const double oil = w.vPhaseRatesAtSC.at(static_cast<std::size_t>(oilPhaseIndex));
            const double water = w.vPhaseRatesAtSC.at(static_cast<std::size_t>(waterPhaseIndex));
            if (w.vIntData.at(0) == -1) {
                if (oil >= 0.0) npv += 50.0 * (time - previous) * oil / discount;
                if (water >= 0.0) npv += -5.0 * (time - previous) * water / discount;
            } else if (water <= 0.0) {
                npv += -2.0 * (time - previous) * water / discount;
                injected += water < 0.0;
            }
        }
        previous = time;
    }
    EXPECT_GT(injected, 0);
    EXPECT_GT(npv, 0.0);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NEAR(values[0], npv, 1e-10 * std::fabs(npv));
    RecordProperty("netPresentValue", std::to_string(values[0]));
    RecordProperty("handSum", std::to_string(npv));
    controller.reset();
    std::remove(s.resultsFileName.c_str());
}

// A deck of 5 x 5 x 2 cells with the fluid of the black-oil history example
// (without LINEAR):
// a producer from the start, a water injector `injector` added by the second
// TSTEP region (a multisegment well when asked), the results stored after
// every step.  The second region limits its steps to 5 days for a
// multisegment injector, whose well equation converges slowly on a first
// large step under a rate control whenever the well was created.
std::string laterWellDeck(const std::string& injector, bool multisegment)
{
    std::string deck = trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/TRUX.txt");
    const std::string layers = "DIMENS\n  5 5 1 /";
    const std::size_t dimens = deck.find(layers);
    const std::size_t wells = deck.find("---------------------------------------------------------------- wells");
    if (dimens == std::string::npos || wells == std::string::npos) return "";
    deck.replace(dimens, layers.size(), "DIMENS\n  5 5 2 /");
    deck.erase(deck.find("---------------------------------------------------------------- wells"));
    const std::string segments = multisegment ? "WELSEGS\n  " + injector + " /\n/\n/\n" : "";
    const std::string tuning = multisegment ? "TUNING\n  1e-3 5.0 /\n" : "";
    return deck +
           "WELSPECS\n  PROD G 5 5 2000.0 /\n/\n"
           "COMPDAT\n  PROD 5 5 1 2 OPEN /\n/\n"
           "WCONPROD\n  PROD OPEN BHP * * * * * 120.0 /\n/\n"
           "OUTPUT\n  HDF5 TIME LATE /\n"
           "TSTEP\n  10.0 20.0 /\n\n"
           "WELSPECS\n  " + injector + " G 1 1 2000.0 /\n/\n"
           "COMPDAT\n  " + injector + " 1 1 1 2 OPEN /\n/\n" + segments +
           "WELLSTRE\n  " + injector + " 0.0 0.0 1.0 /\n/\n"
           "WCONINJE\n  " + injector + " WATER OPEN RATE 150.0 * 300.0 /\n/\n" + tuning +
           "TSTEP\n  30.0 30.0 /\n";
}

// What a run of laterWellDeck stored: per record its time and well states.
struct LaterWellRun {
    std::vector<double> times;
    std::vector<std::vector<WellStateRecord>> states;
};

// A well added in a later region joins the run whatever its name sorts
// against the wells already there, with every linear solver: the producer
// keeps its place, its blocks and its state, the injector comes after it.
// The switch costs no cut step and no singular block (before, an injector
// sorting first took the producer's block and the run ended with "Time step
// is too small"; one sorting last left the cell properties without
// derivatives, "Matrix D can't be inversed" in every cell, and the step was
// cut).  Per record: the producer first, the injector's entry empty until
// it exists and then at its rate; the producer's oil rate goes on without a
// jump; the mass the wells moved equals the change of mass in place.  The
// two names give the same run.
TEST_F(SimulatorAssembly, AWellAddedInALaterRegionJoinsTheRunWhateverItsName)
{
    struct Case {
        const char* injector;
        const char* linearSolver;
        bool multisegment;
    };
    const Case cases[] = {
        {"AINJ", "GMRES_BILU0", false}, {"ZINJ", "GMRES_BILU0", false}, {"AINJ", "GMRES_CPR0", false},
        {"ZINJ", "GMRES_CPR0", false},  {"AINJ", "SUPERLU", false},     {"ZINJ", "SUPERLU", false},
        {"AINJ", "GMRES_BILU0", true},  {"ZINJ", "GMRES_BILU0", true},
    };
    constexpr double kSwitchTime = 30.0;
    constexpr double kInjectionRate = 150.0;
    std::vector<LaterWellRun> runs(std::size(cases));
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        LaterWellRun& stored = runs[n];
        // One case; a fatal failure ends this case only.
        [&] {
            const std::string what = std::string(c.injector) + " " + c.linearSolver +
                                     (c.multisegment ? " multisegment" : " standard");
            resetAsFreshProcess();
            const std::string deck = laterWellDeck(c.injector, c.multisegment);
            ASSERT_FALSE(deck.empty());
            trux_test::writeFile("TRUX.txt", "LINEAR\n  " + std::string(c.linearSolver) + " /\n\n" + deck);
            trux_test::writeFile("OPT.txt", trux_test::readFile(std::string(TRUX_SOURCE_DIR) +
                                                                "/examples/history_blackoil/OPT.txt"));
            std::remove("LATE_making_history.SIM.H5");

            // ---- The program run.
            const Outcome run = runTruxBinary("OPT.txt 2");
            ASSERT_EQ(run.exitCode, 0) << what << "\n" << run.output;
            EXPECT_TRUE(endsWith(run.output, "finished\n\n")) << what << "\n" << run.output;
            EXPECT_EQ(run.output.find("can't be inversed"), std::string::npos) << what << "\n" << run.output;
            EXPECT_EQ(run.output.find("Not converged!"), std::string::npos) << what << "\n" << run.output;
            // The history file labels each well's rows with its own name.
            const std::string history = trux_test::readFile("HISTORY.TXT");
            EXPECT_NE(history.find("  PROD    1              BHP"), std::string::npos) << what << "\n" << history;
            EXPECT_NE(history.find("  " + std::string(c.injector) + "    1       WATER_RATE"), std::string::npos)
                << what << "\n" << history;

            // ---- The stored records, read back through a model of the deck
            // (with the default linear solver: reading needs none).
            const std::string results = "LATE_making_history.SIM.H5";
            trux_test::writeFile("TRUX.txt", deck);
            std::unique_ptr<SimulationController> controller = trux_test::controllerOfDeck("TRUX.txt");
            SimulationModel& model = *controller->models()[0];
            const int np = GlobalCounts::np;
            ASSERT_EQ(GlobalCounts::nc, np);
            const std::vector<double> surfaceDensity = trux_test::surfaceDensities();
            const int records = resultsRecordCount(results);
            ASSERT_GE(records, 10) << what;

            std::vector<double> netProduced(static_cast<std::size_t>(np), 0.0);
            std::vector<double> throughput(static_cast<std::size_t>(np), 0.0);
            double lastOilBefore = 0.0;
            double firstOilAfter = 0.0;
            for (int k = 0; k < records; ++k) {
                std::vector<WellStateRecord> states;
                const double time = readModelWellStates(model, results, k, states);
                const double dt = k == 0 ? 0.0 : time - stored.times.back();
                const std::string record = what + ", record " + std::to_string(k) + " at " + std::to_string(time);
                ASSERT_EQ(states.size(), 2u) << record;
                const WellStateRecord& producer = states[0];
                const WellStateRecord& injector = states[1];
                if (k > 0) {
                    ASSERT_GT(dt, 0.0) << record;
                    ASSERT_EQ(producer.vIntData.at(0), -1) << record;
                    ASSERT_EQ(producer.vPhaseRatesAtSC.size(), static_cast<std::size_t>(np)) << record;
                    const double oil = producer.vPhaseRatesAtSC[static_cast<std::size_t>(oilPhaseIndex)];
                    EXPECT_GT(oil, 0.0) << record;
                    if (time <= kSwitchTime + 1e-9) lastOilBefore = oil;
                    else if (firstOilAfter == 0.0) firstOilAfter = oil;
                    if (time <= kSwitchTime + 1e-9) {
                        EXPECT_TRUE(injector.vPressures.empty()) << record;
                    } else {
                        ASSERT_EQ(injector.vIntData.at(0), 1) << record;
                        ASSERT_EQ(injector.vPhaseRatesAtSC.size(), static_cast<std::size_t>(np)) << record;
                        EXPECT_NEAR(injector.vPhaseRatesAtSC[static_cast<std::size_t>(waterPhaseIndex)], -kInjectionRate,
                                    1e-5 * kInjectionRate)
                            << record;
                    }
                    // The rates of a record hold over the step that ends at it.
                    for (const WellStateRecord& w : states) {
                        if (w.vPhaseRatesAtSC.empty()) continue;
                        for (int p = 0; p < np; ++p) {
                            const std::size_t i = static_cast<std::size_t>(p);
                            const double mass = w.vPhaseRatesAtSC[i] * surfaceDensity[i] * dt;
                            netProduced[i] += mass;
                            throughput[i] += std::fabs(mass);
                        }
                    }
                }
                stored.times.push_back(time);
                stored.states.push_back(states);
            }
            EXPECT_NEAR(stored.times.back(), 90.0, 1e-9) << what;
            // The producer, held at its pressure, goes on as before the injection
            // starts: over the first step after the switch its oil rate declines
            // as it did before it (15 % over 20 days, 14 % over the 10 days
            // before), without a jump.
            ASSERT_GT(lastOilBefore, 0.0) << what;
            EXPECT_LT(firstOilAfter, lastOilBefore) << what;
            EXPECT_GT(firstOilAfter, 0.8 * lastOilBefore) << what;

            loadModelCellState(model, results, 0);
            const std::vector<double> initial = simulation_test::massInPlace(model);
            loadModelCellState(model, results, records - 1);
            const std::vector<double> final = simulation_test::massInPlace(model);
            for (int p = 0; p < np; ++p) {
                const std::size_t i = static_cast<std::size_t>(p);
                EXPECT_NEAR(initial[i] - final[i], netProduced[i], 5e-5 * throughput[i])
                    << what << ", component " << p << ": in place " << initial[i] << " -> " << final[i] << ", produced "
                    << netProduced[i];
            }
            controller.reset();
        }();
    }

    // The injector's name changes nothing: each pair of cases (same solver
    // and well kind) stored the same steps and well states.
    for (std::size_t n = 0; n + 1 < runs.size(); n += 2) {
        const std::string pair = std::string(cases[n].linearSolver) + (cases[n].multisegment ? " multisegment" : "");
        EXPECT_EQ(runs[n].times, runs[n + 1].times) << pair;
        if (runs[n].times != runs[n + 1].times) continue;
        for (std::size_t k = 0; k < runs[n].states.size(); ++k)
            for (std::size_t w = 0; w < runs[n].states[k].size() && w < runs[n + 1].states[k].size(); ++w) {
                EXPECT_EQ(runs[n].states[k][w].vPhaseRatesAtSC, runs[n + 1].states[k][w].vPhaseRatesAtSC)
                    << pair << ", record " << k << ", well " << w;
                EXPECT_EQ(runs[n].states[k][w].vPressures, runs[n + 1].states[k][w].vPressures)
                    << pair << ", record " << k << ", well " << w;
            }
    }
}

// ---- Shut wells ----------------------------------------------------------------

// The black-oil example's grid, rock, fluid and initial state, two layers
// deep, with five wells: INJ injects water at 100 sm3/day, P1 produces oil at
// 50 sm3/day, P3 at 30 sm3/day until it is shut at day 30 (the second input
// region); INJ2 and P2 are given SHUT from the start.  `completions` gives
// the COMPDAT and, for multisegment wells, WELSEGS records.
std::string shutWellsDeck(const std::string& completions)
{
    const std::string example = trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/TRUX.txt");
    const std::size_t from = example.find("MODEL");
    const std::size_t to = example.find("---------------------------------------------------------------- wells");
    std::string reservoir = example.substr(from, to - from);
    const std::string layer = "DIMENS\n  5 5 1 /";
    reservoir.replace(reservoir.find(layer), layer.size(), "DIMENS\n  5 5 2 /");
    return reservoir +
           "WELSPECS\n"
           "  INJ  G 1 1 2000.0 /\n"
           "  INJ2 G 1 5 2000.0 /\n"
           "  P1   G 5 5 2000.0 /\n"
           "  P2   G 5 1 2000.0 /\n"
           "  P3   G 3 3 2000.0 /\n"
           "/\n" +
           completions +
           "WELLSTRE\n"
           "  INJ  0.0 0.0 1.0 /\n"
           "  INJ2 0.0 0.0 1.0 /\n"
           "/\n"
           "WCONINJE\n"
           "  INJ  WATER OPEN RATE 100.0 * 300.0 /\n"
           "  INJ2 WATER SHUT RATE 100.0 * 300.0 /\n"
           "/\n"
           "WCONPROD\n"
           "  P1 OPEN ORAT 50 4* 120 /\n"
           "  P2 SHUT ORAT 50 4* 120 /\n"
           "  P3 OPEN ORAT 30 4* 120 /\n"
           "/\n"
           "OUTPUT\n"
           "  HDF5 TIME SHUT /\n"
           "TSTEP\n"
           "  10.0 20.0 /\n"
           "WCONPROD\n"
           "  P3 SHUT ORAT 30 4* 120 /\n"
           "/\n"
           "TSTEP\n"
           "  30.0 40.0 /\n";
}

struct ShutWellsCase {
    const char* what;
    std::string completions;
};

// The case's name in test listings.
void PrintTo(const ShutWellsCase& c, std::ostream* out) { *out << c.what; }

class ShutWells : public SimulatorAssembly, public ::testing::WithParamInterface<ShutWellsCase> {};

// A shut well, shut from the start or in a later region, producer or
// injector, has no flow at any perforation: its rates are zero in every
// stored record, its BHP stands near the reservoir pressure (it is not driven
// to zero), no step is cut, and the open wells hold their targets.
TEST_P(ShutWells, HaveNoFlowAndCutNoStep)
{
    const ShutWellsCase& c = GetParam();
    trux_test::writeFile("OPT.txt", trux_test::readFile(std::string(TRUX_SOURCE_DIR) +
                                                        "/examples/history_blackoil/OPT.txt"));
    trux_test::writeFile("TRUX.txt", shutWellsDeck(c.completions));
    const Outcome run = runTruxBinary("OPT.txt 2");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(endsWith(run.output, "finished\n\n")) << run.output;
    EXPECT_EQ(run.output.find("Cut time step"), std::string::npos) << run.output;

    std::unique_ptr<SimulationController> controller = trux_test::controllerOfDeck("TRUX.txt");
    SimulationModel& model = *controller->models()[0];
    const std::string results = "SHUT_making_history.SIM.H5";
    const int records = resultsRecordCount(results);
    ASSERT_GE(records, 5);
    const auto oil = static_cast<std::size_t>(oilPhaseIndex);
    const auto water = static_cast<std::size_t>(waterPhaseIndex);
    const auto gas = static_cast<std::size_t>(gasPhaseIndex);
    // The wells in name order, and the day from which each is shut.
    const std::vector<std::string> names = {"INJ", "INJ2", "P1", "P2", "P3"};
    const std::vector<double> shutFrom = {1e30, 0.0, 1e30, 0.0, 30.0};
    // Volume at standard conditions per well and phase over the run.
    std::vector<std::vector<double>> cumulative(names.size(), std::vector<double>(3, 0.0));

    std::vector<WellStateRecord> states;
    double previousTime = readModelWellStates(model, results, 0, states);
    for (int k = 1; k < records; ++k) {
        const double time = readModelWellStates(model, results, k, states);
        ASSERT_EQ(states.size(), names.size());
        for (std::size_t w = 0; w < names.size(); ++w) {
            const WellStateRecord& s = states[w];
            const std::string where = std::string(c.what) + ", " + names[w] + ", day " + std::to_string(time);
            ASSERT_EQ(s.vPhaseRatesAtSC.size(), 3u) << where;
            for (std::size_t p = 0; p < 3; ++p) cumulative[w][p] += s.vPhaseRatesAtSC[p] * (time - previousTime);
            // The rates of a record hold over the step that ends at it.
            if (previousTime >= shutFrom[w]) {
                for (double q : s.vPhaseRatesAtSC) EXPECT_EQ(q, 0.0) << where;
                for (double q : s.vPhaseRates) EXPECT_EQ(q, 0.0) << where << " (perforation flow)";
                ASSERT_FALSE(s.vPressures.empty()) << where;
                EXPECT_GT(s.vPressures.front(), 150.0) << where << " (BHP)";
            }
        }
        // The open wells hold their targets.
        EXPECT_NEAR(states[0].vPhaseRatesAtSC[water], -100.0, 1e-4) << c.what << ", day " << time;
        EXPECT_NEAR(states[2].vPhaseRatesAtSC[oil], 50.0, 1e-4) << c.what << ", day " << time;
        EXPECT_GT(states[2].vPhaseRatesAtSC[gas], 0.0) << c.what << ", day " << time;
        if (time <= 30.0) {
            EXPECT_NEAR(states[4].vPhaseRatesAtSC[oil], 30.0, 1e-4) << c.what << ", day " << time;
        }
        previousTime = time;
    }
    EXPECT_NEAR(previousTime, 100.0, 1e-9);
    for (std::size_t w : {std::size_t{1}, std::size_t{3}})
        for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(cumulative[w][p], 0.0) << c.what << ", " << names[w];
    EXPECT_NEAR(cumulative[2][oil], 5000.0, 1e-2) << c.what;
    EXPECT_NEAR(cumulative[4][oil], 900.0, 1e-2) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    StandardAndMultisegment, ShutWells,
    ::testing::Values(
        ShutWellsCase{"standard wells", "COMPDAT\n"
                                        "  INJ  1 1 1 2 OPEN /\n"
                                        "  INJ2 1 5 1 2 OPEN /\n"
                                        "  P1   5 5 1 2 OPEN /\n"
                                        "  P2   5 1 1 2 OPEN /\n"
                                        "  P3   3 3 1 2 OPEN /\n"
                                        "/\n"},
        // The shut wells with two segments, one per layer.
        ShutWellsCase{"multisegment wells", "COMPDAT\n"
                                            "  INJ  1 1 1 2 OPEN /\n"
                                            "  INJ2 1 5 1 2 OPEN * * * * * * Z 1 1 /\n"
                                            "  P1   5 5 1 2 OPEN /\n"
                                            "  P2   5 1 1 2 OPEN * * * * * * Z 1 1 /\n"
                                            "  P3   3 3 1 2 OPEN * * * * * * Z 1 1 /\n"
                                            "/\n"
                                            "WELSEGS\n  INJ2 /\n  1 2 10 2000 10 0.1 0.0001 /\n/\n/\n"
                                            "WELSEGS\n  P2 /\n  1 2 10 2000 10 0.1 0.0001 /\n/\n/\n"
                                            "WELSEGS\n  P3 /\n  1 2 10 2000 10 0.1 0.0001 /\n/\n/\n"}),
    [](const ::testing::TestParamInfo<ShutWellsCase>& info) {
        return std::string(info.index == 0 ? "Standard" : "Multisegment");
    });
// Fluid models and formulations that cannot run together end the program
// with one message when the deck is read, however many threads it runs on:
// no crash inside the parallel property loop.
TEST_F(SimulatorAssembly, AModelThatCannotRunIsRefusedWhenTheDeckIsRead)
{
    const struct {
        const char* folder;
        const char* model;
        const char* refused;
        const char* message;
    } cases[] = {
        {"history_blackoil", "BLACK_OIL NATURAL /", "BLACK_OIL MOLAR /",
         "MODEL keyword: the formulation MOLAR needs an equation-of-state fluid and cannot be used with the fluid "
         "model BLACK_OIL. Exit...\n"},
        {"deadoil_2d", "DEAD_OIL DEAD_OIL /", "DEAD_OIL MOLAR /",
         "MODEL keyword: the formulation MOLAR needs an equation-of-state fluid and cannot be used with the fluid "
         "model DEAD_OIL. Exit...\n"},
        {"deadoil_2d", "DEAD_OIL DEAD_OIL /", "DEAD_OIL DEAD_OIL 2 2 THERMAL /",
         "MODEL keyword: the formulation DEAD_OIL has no energy equation and cannot be used with THERMAL. Exit...\n"},
        // Before, the run ended with "Component GAS is not in the component
        // library ..." when the model was built.
        {"history_blackoil", "BLACK_OIL NATURAL /", "BLACK_OIL NATURAL 3 3 THERMAL /",
         "MODEL keyword: THERMAL needs the thermal data of equation-of-state components (critical properties, heat "
         "capacities, vaporization enthalpies), which the components of the fluid model BLACK_OIL do not have; the "
         "energy equation runs with the COMPOSITIONAL fluid models. Exit...\n"},
    };
    trux_test::writeFile("OPT.txt", trux_test::readFile(std::string(TRUX_SOURCE_DIR) +
                                                        "/examples/history_blackoil/OPT.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        std::string deck = trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/" + c.folder + "/TRUX.txt");
        const std::size_t at = deck.find(c.model);
        ASSERT_NE(at, std::string::npos);
        deck.replace(at, std::string(c.model).size(), c.refused);
        trux_test::writeFile("TRUX.txt", deck);
        // The message is followed by the place of the MODEL keyword, on the
        // line before its record.
        const long long line = std::count(deck.begin(), deck.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        const std::string place = "(File TRUX.txt, line " + std::to_string(line) + ", keyword MODEL)\n";
        const Outcome run = runTruxBinary("OPT.txt 8");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(occurrences(run.output, c.message), 1) << run.output;
        EXPECT_TRUE(endsWith(run.output, c.message + place)) << run.output;
    }
}

// An active-window deck runs through the program to its end: the run
// starts on the full grid although the set-up before it published the
// window's cell count, the window moves and the full grid comes back, and
// the pseudo-well cell holds its pressure in every stored record, also
// after the full grid's arrays were restored.
// The window's rebuild recreates the model's linear system and its
// preconditioners; the timer table at the end must not read their dead
// timers (the sanitizer suite checks that).
TEST_F(SimulatorAssembly, AnActiveWindowRunReachesItsEndWithItsPseudoWellHeld)
{
    trux_test::writeFile("OPT.txt", trux_test::readFile(std::string(TRUX_SOURCE_DIR) +
                                                        "/examples/history_blackoil/OPT.txt"));
    trux_test::writeFile("TRUX.txt", kActiveWindowDeck);
    const Outcome run = runTruxBinary("OPT.txt 2");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(endsWith(run.output, "finished\n\n")) << run.output;
    EXPECT_NE(run.output.find("Right boundary updated"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Full part of AW_MODE is activated"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Not converged!"), std::string::npos) << run.output;
    const std::string history = trux_test::readFile("HISTORY.TXT");
    EXPECT_NE(history.find("-- PROD data for control step #1\n"), std::string::npos) << history;

    const StoredGrid stored = readStoredGrid("AWPW_making_history.SIM.H5");
    ASSERT_EQ(stored.pressure.size(), 10u);
    const std::vector<double>& pseudoWell = stored.pressure[0];
    ASSERT_GE(pseudoWell.size(), 10u);
    // Its volume is a million times the grid's: it moves by a few
    // millionths of a bar.
    for (std::size_t k = 0; k < pseudoWell.size(); ++k) EXPECT_NEAR(pseudoWell[k], 200.0, 1e-3) << "record " << k;

    // While the window is narrow, the cells beyond it are stored with the
    // state of the lumped cell at the window's edge that stands for them
    // (not with the state they had when they left): that is the state they
    // come back with.
    int narrowRecords = 0;
    for (std::size_t k = 0; k < pseudoWell.size(); ++k) {
        int edge = -1;
        for (std::size_t u = 0; u < 10; ++u)
            if (stored.activeIndex[u][k] >= 0) edge = static_cast<int>(u);
        ASSERT_GE(edge, 0) << "record " << k;
        if (edge == 9) continue;
        ++narrowRecords;
        for (std::size_t u = static_cast<std::size_t>(edge) + 1; u < 10; ++u)
            EXPECT_EQ(stored.pressure[u][k], stored.pressure[static_cast<std::size_t>(edge)][k])
                << "record " << k << " cell " << u;
    }
    EXPECT_GE(narrowRecords, 3);
}

// The optimisation runs the simulator again and again in one process: two
// runs of the active-window deck, the second after the window's cell count
// was published (as a removal of the inactive cells between runs does),
// start on the full grid, give the same records and both hold the
// pseudo-well cell at its pressure.
// The window's rebuild recreates the model's linear system and its
// preconditioners; the timer table at the end must not read their dead
// timers (the sanitizer suite checks that).
TEST_F(SimulatorAssembly, ActiveWindowRunsInOneProcessRepeatThemselves)
{
    readDeckAsTheProgram(kActiveWindowDeck);
    OptimizationSettings& s = wbhpControlOn("PROD");
    s.resultsFileName = Logger::instance().name() + ".SIM.H5";

    std::unique_ptr<SimulationController> controller = makeSimulationController();
    const ModelResultsAccess access = modelResultsAccess();
    OptimizationProblem problem(*controller, access);
    ASSERT_EQ(problem.controls.size(), 1u);

    struct Run {
        std::vector<double> times;
        std::vector<std::vector<WellStateRecord>> states;
        std::vector<double> pseudoWellPressures;
    };
    Run runs[2];
    for (Run& run : runs) {
        if (&run != &runs[0]) {
            SimulatorData& data = SimulatorData::instance();
            data.loadFirstRegion();
            data.updateActiveGrid();
            ASSERT_EQ(GlobalCounts::nb, 5);
        }
        problem.simulate();
        EXPECT_GT(SimulatorData::instance().controls.boxLastColumn, initialWindowColumn(10, 2.0));
        run.times = problem.recordTimes;
        run.states = problem.wellStates;
        // The run ends on the full grid, the producer back in its own cell.
        EXPECT_EQ(GlobalCounts::nb, 10);
        for (const Well* w : SimulatorData::instance().wells)
            if (w->name == "PROD") {
                EXPECT_EQ(w->perforationCells, std::vector<int>{9});
            }
        run.pseudoWellPressures = readStoredGrid(s.resultsFileName).pressure.at(0);
        ASSERT_GE(run.pseudoWellPressures.size(), 10u);
        for (double p : run.pseudoWellPressures) EXPECT_NEAR(p, 200.0, 1e-3);
    }
    EXPECT_NEAR(runs[0].times.back(), 20.0, 1e-9);
    EXPECT_EQ(runs[0].times, runs[1].times);
    EXPECT_EQ(runs[0].pseudoWellPressures, runs[1].pseudoWellPressures);
    ASSERT_EQ(runs[0].states.size(), runs[1].states.size());
    for (std::size_t k = 0; k < runs[0].states.size(); ++k) {
        ASSERT_EQ(runs[0].states[k].size(), runs[1].states[k].size()) << "record " << k;
        for (std::size_t w = 0; w < runs[0].states[k].size(); ++w) {
            EXPECT_EQ(runs[0].states[k][w].vPhaseRatesAtSC, runs[1].states[k][w].vPhaseRatesAtSC) << "record " << k;
            EXPECT_EQ(runs[0].states[k][w].vPressures, runs[1].states[k][w].vPressures) << "record " << k;
        }
    }
    controller.reset();
    std::remove(s.resultsFileName.c_str());
}

} // namespace

namespace {

// The small water flood's first 30 days run by the program on four threads
// and twice in this process on four threads through the optimisation
// problem (P1's WBHP control left at the deck's values): all three give the
// same bits in every record.  The optimisation compares runs made in one
// process with the history the program wrote, so a drift between them
// shows as a misfit no control can remove.  The runs once drifted apart by
// about 1e-7 relative within days: the linear solver's dot products were
// OpenMP reductions, which add the threads' partial sums in the order they
// finish, so with three or more threads every run rounded differently.
// (On fewer than four processors the program lowers its count, and the
// test runs both sides with that count.)
TEST_F(SimulatorAssembly, OneDeckGivesTheSameBitsByTheProgramAndTwiceInOneProcess)
{
    const std::string folder = std::string(TRUX_SOURCE_DIR) + "/examples/waterflood/small/";
    std::string deck = trux_test::readFile(folder + "TRUX.txt");
    const std::string schedule = "TSTEP\n  120*5 /";
    const std::size_t at = deck.find(schedule);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, schedule.size(), "TSTEP\n  6*5 /");
    trux_test::writeFile("OPT.txt", trux_test::readFile(folder + "OPT.txt"));
    trux_test::writeFile("TRUX.txt", deck);
    const int threads = std::min(4, std::max(omp_get_num_procs(), 1));
    const Outcome program = runTruxBinary("OPT.txt " + std::to_string(threads));
    ASSERT_EQ(program.exitCode, 0) << program.output;
    const std::string kept = "program.SIM.H5";
    ASSERT_EQ(std::rename("WATERFLOOD_making_history.SIM.H5", kept.c_str()), 0);

    struct Run {
        std::vector<double> times;
        std::vector<std::vector<WellStateRecord>> states;
    };
    Run runs[2];
    const int savedThreads = threadCount;
    const int savedMaximum = omp_get_max_threads();
    for (Run& run : runs) {
        readDeckAsTheProgram(deck);
        setThreadCount(threads);
        omp_set_num_threads(threads);
        OptimizationSettings& s = wbhpControlOn("P1");
        s.resultsFileName = Logger::instance().name() + ".SIM.H5";
        std::unique_ptr<SimulationController> controller = makeSimulationController();
        const ModelResultsAccess access = modelResultsAccess();
        OptimizationProblem problem(*controller, access);
        problem.simulate();
        run.times = problem.recordTimes;
        run.states = problem.wellStates;
        controller.reset();
        std::remove(s.resultsFileName.c_str());
    }
    setThreadCount(savedThreads);
    omp_set_num_threads(savedMaximum);

    std::unique_ptr<SimulationController> reader = trux_test::controllerOfDeck("TRUX.txt");
    SimulationModel& model = *reader->models()[0];
    const int records = resultsRecordCount(kept);
    ASSERT_GE(records, 7);
    std::vector<double> programTimes;
    std::vector<std::vector<WellStateRecord>> programStates(static_cast<std::size_t>(records));
    for (int k = 0; k < records; ++k)
        programTimes.push_back(readModelWellStates(model, kept, k, programStates[static_cast<std::size_t>(k)]));

    for (const Run& run : runs) {
        ASSERT_EQ(run.times, programTimes);
        ASSERT_EQ(run.states.size(), programStates.size());
        for (std::size_t k = 0; k < programStates.size(); ++k) {
            ASSERT_EQ(run.states[k].size(), programStates[k].size()) << "record " << k;
            for (std::size_t w = 0; w < programStates[k].size(); ++w) {
                EXPECT_EQ(run.states[k][w].vPhaseRatesAtSC, programStates[k][w].vPhaseRatesAtSC)
                    << "record " << k << " well " << w;
                EXPECT_EQ(run.states[k][w].vPressures, programStates[k][w].vPressures)
                    << "record " << k << " well " << w;
            }
        }
    }
}

} // namespace
