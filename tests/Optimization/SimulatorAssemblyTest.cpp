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

#include <hdf5.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../SourceCode/Simulation/SimulationTestSupport.h"
#include "Fluids/PhaseIndices.h"
#include "Input/GlobalCounts.h"
#include "Input/DeckKeywords.h"
#include "Input/SimulatorInputReader.h"
#include "Optimization/ModelResults.h"
#include "Optimization/OptimizationProblem.h"
#include "Optimization/OptimizationSettings.h"
#include "Output/H5Helpers.h"
#include "Simulation/ActiveWindow.h"
#include "Simulation/SimulationSetup.h"
#include "Wells/Well.h"
#include "ovrix/ADworkspace.h"

namespace {

struct Outcome {
    std::string output;  // standard output and standard error
    int exitCode = -1;
};

Outcome runTruxBinary(const std::string& arguments)
{
    Outcome result;
    const std::string command = std::string("'") + TRUX_BINARY + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// How often `part` occurs in `text`.
int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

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
void readDeckAsTheProgram(const std::string& deckText)
{
    simulation_test::resetSimulatorData();
    SimulatorData::instance().fluid = FluidData();
    gasPhaseIndex = oilPhaseIndex = waterPhaseIndex = -1;
    Statistics::instance().resetAll();
    resetSimulationClock();

    trux_test::writeFile("TRUX.txt", deckText);
    ovrix::ADworkspace::initialize();
    registerDeckKeywords(simulatorKeywordTable());
    SimulatorData& data = SimulatorData::instance();
    {
        SimulatorInputReader reader("TRUX.txt", data.regions());
        reader.readAll();
    }
    data.loadFirstRegion();
    data.startActiveGrid();
    data.computeWellIndices();
    Logger::instance().setLogName();
}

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
    // As a run starts: its active cells, well indices computed.
    data.startActiveGrid();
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
        readDeckAsTheProgram(deckText);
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
        const Outcome run = runTruxBinary("OPT.txt 8");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(occurrences(run.output, c.message), 1) << run.output;
        EXPECT_TRUE(endsWith(run.output, c.message)) << run.output;
    }
}

// An active-window deck runs through the program to its end: the run
// starts on the full grid although the set-up before it published the
// window's cell count, the window moves and the full grid comes back, and
// the pseudo-well cell holds its pressure in every stored record, also
// after the full grid's arrays were restored.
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
TEST_F(SimulatorAssembly, ActiveWindowRunsInOneProcessRepeatThemselves)
{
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
    readDeckAsTheProgram(kActiveWindowDeck);
    s.resultsFileName = Logger::instance().name() + ".SIM.H5";

    std::unique_ptr<SimulationController> controller = makeSimulationController();
    ModelResultsAccess access;
    access.readWellStates = readModelWellStates;
    access.loadCellState = loadModelCellState;
    access.storedRecordCount = resultsRecordCount;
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
