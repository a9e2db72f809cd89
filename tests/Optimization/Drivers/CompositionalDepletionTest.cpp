// The built program on a two-phase compositional deck: a 3 x 1 x 1 box of
// methane, propane and n-decane split into gas and oil (Peng-Robinson) at
// 100 bar and 360 K, depleted by one producer held at 70 bar, with the
// natural-variable and the molar formulation.
//
//   - every step of the natural-variable run conserves every component: the
//     moles a step takes out of the box are the producer's component flows
//     of that step (its phase flows with the densities and compositions of
//     the cell it drains, read back from the results file), to 1e-10 of the
//     moles in place (about 1e-14 measured, with the Newton residual
//     tolerance at 1e-13).  The balance takes the stored unknowns as they
//     are: the restart route flashes a two-phase cell again from its overall
//     composition, which moves its phase compositions by the flash's own
//     tolerance (about 3e-7 of a step's production here);
//   - both runs give the same stored states, bit for bit, on one thread and
//     on three (a direct linear solver, whose result does not depend on the
//     thread count).  The molar formulation flashes every cell in every
//     iteration from the cell's stored K-values, which the thread fluids
//     hold in common: with a store per thread the states differed by 5e-11;
//   - the cells stay two-phase while the pressure falls to the well's 70 bar.
//
// The same box from 300 bar, where the cells start liquid and turn
// two-phase as the pressure falls, with the K-value fluid (COMPOSITIONAL_KVALUE,
// method 1 over two composition nodes): the same states at the same steps
// as the plain compositional fluid, every stored value within 1e-11 of its
// (1.2e-13 measured), bit for bit the same on one thread and on three, its
// tie-line files written, and a small part of the plain fluid's
// phase-equilibrium work (6.5 against 717.9 measured: the tables replace
// the stability tests).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Problem/ModelResults.h"
#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "InputState.h"
#include "TruxRunSupport.h"

namespace {

using L = CellPropertyLayout;

// The 3 x 1 x 1 box drained by one producer held at `bhp`: the MODEL
// record, the temperature, and the fluid's keywords from COMPS on.
std::string boxDeck(const std::string& model, double temperature, const std::string& fluid, double bhp)
{
    const auto number = [](double v) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(1) << v;
        return text.str();
    };
    return "MODEL\n  " + model + R"( /
DIMENS
  3 1 1 /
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
  100.0 /
PORO
  0.2 /
DEPTH
  2000.0 /
ROCK
  100.0 4.0e-5 /
PRESSURE
  100.0 /
TEMP
  )" + number(temperature) + " /\n" + fluid + R"(SGOF
  0.00 0.00 1.00 0.0
  0.20 0.08 0.45 0.0
  0.40 0.30 0.12 0.0
  0.60 0.60 0.00 0.0
  1.00 1.00 0.00 0.0 /
WELSPECS
  PROD G 3 1 2000.0 /
/
COMPDAT
  PROD 3 1 1 1 OPEN /
/
WCONPROD
  PROD OPEN BHP * * * * * )" + number(bhp) + R"( /
/
LINEAR
  SUPERLU /
NONLINEAR
  STD 1e-13 30 /
OUTPUT
  HDF5 TIME COMP /
TSTEP
  10*5.0 /
)";
}

std::string depletionDeck(const std::string& formulation)
{
    return boxDeck("COMPOSITIONAL " + formulation + " 3 2", 360.0,
                   "COMPS\n  C1 C3 NC10 /\nEOS\n  PR /\nZMF\n  3*0.5 3*0.2 3*0.3 /\n", 70.0);
}

// The numbers of an h5dump listing, one entry "(i,j,k): value" each.
std::vector<double> storedValues(const std::string& dump)
{
    std::vector<double> values;
    for (std::size_t at = dump.find("): "); at != std::string::npos; at = dump.find("): ", at + 3))
        values.push_back(std::strtod(dump.c_str() + at + 3, nullptr));
    return values;
}

// The cell state of a stored record exactly as the run ended its step: the
// restart route (loadModelCellState) flashes two-phase cells again, so the
// stored unknowns are put back over it and the properties evaluated from
// them.
void loadStoredUnknowns(SimulationModel& model, const std::string& fileName, int record)
{
    loadModelCellState(model, fileName, record);
    model.loadSolution(fileName, record);
    dynamic_cast<ReservoirWellsControlSEQ_block&>(model).reservoir().computeAllProperties(nullptr);
}

const std::string kOptFile = "SIMULATOR\nTRUX.txt\n/\n\nMAKEHIST\n  HISTORY.TXT /\n/\n";
const std::string kResults = "COMP_making_history.SIM.H5";

class CompositionalDepletion : public simulation_test::SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
    }

    // Runs the deck on `threads` threads; the bytes of the results file's
    // cell states.
    std::string run(const std::string& deck, int threads)
    {
        std::remove(kResults.c_str());
        trux_test::writeFile("OPT.txt", kOptFile);
        trux_test::writeFile("TRUX.txt", deck);
        const trux_run::Outcome outcome = trux_run::runTruxBinary("OPT.txt " + std::to_string(threads));
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        lastOutput = outcome.output;
        const trux_test::ProgramOutcome dump =
            trux_test::runCommand("h5dump -d /FLOW_TRANSPORT/GRIDPROPTIME -m %.17g " + kResults);
        EXPECT_EQ(dump.exitCode, 0) << dump.output;
        return dump.output;
    }

    // What the last run printed.
    std::string lastOutput;
};

TEST_F(CompositionalDepletion, ConservesEveryComponentAndDoesNotDependOnTheThreadCount)
{
    for (const std::string formulation : {"NATURAL", "MOLAR"}) {
        SCOPED_TRACE(formulation);
        const std::string deck = depletionDeck(formulation);
        const std::string threeThreads = run(deck, 3);
        const std::string oneThread = run(deck, 1);
        EXPECT_EQ(oneThread, threeThreads);
        EXPECT_GT(storedValues(oneThread).size(), 200u);

        // The model that reads the results back solves nothing: it goes
        // without the direct solver, whose parameter file lies beside the
        // program.
        const std::string readDeck = trux_run::withoutDirectSolver(deck);
        trux_test::writeFile("TRUX.txt", readDeck);
        trux_run::DeckModel read("TRUX.txt");
        SimulationModel& model = read.model();
        const int records = resultsRecordCount(kResults);
        ASSERT_GE(records, 11);
        const int nc = GlobalCounts::nc;
        const int np = GlobalCounts::np;
        ASSERT_EQ(nc, 3);
        std::vector<WellStateRecord> states;
        loadStoredUnknowns(model, kResults, 0);
        std::vector<double> before = simulation_test::massInPlace(model);
        double previous = readModelWellStates(model, kResults, 0, states);
        double worst = 0.0;
        for (int k = 1; k < records; ++k) {
            const double time = readModelWellStates(model, kResults, k, states);
            ASSERT_EQ(states.size(), 1u);
            const double dt = time - previous;
            loadStoredUnknowns(model, kResults, k);
            for (int i = 0; i < GlobalCounts::nb; ++i)
                EXPECT_EQ(model.levels.levels[0].status[static_cast<std::size_t>(i)], 2) << "cell " << i;
            previous = time;
            // The molar formulation's stored records hold the overall
            // compositions; the read-back does not flash them again, so its
            // component amounts are not those of the run.
            if (formulation != "NATURAL") continue;
            const std::vector<double> after = simulation_test::massInPlace(model);
            const LevelRecord& r = model.levels.levels[0];
            // The producer drains cell 3 (index 2).
            const ovrix::ADscalar* cell = &r.variables[2 * r.width()];
            std::vector<double> produced(static_cast<std::size_t>(nc), 0.0);
            for (int c = 0; c < nc; ++c) {
                for (int p = 0; p < np; ++p)
                    produced[c] += states[0].vPhaseRates.at(static_cast<std::size_t>(p)) *
                                   cell[L::DENSITY + p].value * cell[L::XCP + p * nc + c].value * dt;
                EXPECT_GT(produced[c], 0.0);
            }
            double inPlace = 0.0;
            for (double m : before) inPlace += m;
            for (int c = 0; c < nc; ++c) {
                const double imbalance = std::fabs(before[c] - after[c] - produced[c]) / inPlace;
                worst = std::max(worst, imbalance);
                EXPECT_LT(imbalance, 1e-10) << "component " << c << ", step to day " << time;
            }
            before = after;
        }
        if (formulation == "NATURAL")
            std::cout << "compositional depletion: largest component imbalance of a step " << worst
                      << " of the moles in place\n";
        EXPECT_NEAR(previous, 50.0, 1e-9);
        EXPECT_NEAR(model.levels.levels[0].variables[L::PRES].value, 70.0, 0.5);
    }
}

// The same deck with CSAT: the tie-line tables answer the phase state of
// every cell (one table for the box's single feed, which the statistics
// count), and the stored states agree with the run that flashes every cell
// within the error of the tie-lines blended linearly between pressure nodes
// 10 bar apart (5.1e-7 of a value measured).
TEST_F(CompositionalDepletion, TieLineTablesAgreeWithTheStabilityTestAndFlash)
{
    const std::string deck = depletionDeck("NATURAL");
    const std::string withTables = "CSAT\n  21 20.0 220.0 1 360.0 360.0 1e-3 1e-2 1.0 10.0 6 /\n";
    std::string csatDeck = deck;
    csatDeck.insert(csatDeck.find("ZMF"), withTables);
    const std::string conventional = run(deck, 1);
    trux_test::writeFile("OPT.txt", kOptFile);
    trux_test::writeFile("TRUX.txt", csatDeck);
    std::remove(kResults.c_str());
    const trux_run::Outcome outcome = trux_run::runTruxBinary("OPT.txt 2");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Number of CSAT Tie-Lines: "), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("Number of CSAT Tie-Lines: 0"), std::string::npos);
    EXPECT_NE(outcome.output.find("CSAT SubCrit Search"), std::string::npos);
    EXPECT_EQ(outcome.output.find("PROBLEM IN CSAT"), std::string::npos);
    const trux_test::ProgramOutcome dump =
        trux_test::runCommand("h5dump -d /FLOW_TRANSPORT/GRIDPROPTIME -m %.17g " + kResults);
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    const std::vector<double> a = storedValues(conventional);
    const std::vector<double> b = storedValues(dump.output);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 200u);
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double difference = std::fabs(a[i] - b[i]) / std::max(std::fabs(a[i]), 1e-12);
        worst = std::max(worst, difference);
        EXPECT_LT(difference, 5e-6) << "value " << i;
    }
    std::cout << "compositional depletion with CSAT: largest relative difference " << worst << "\n";
}

// The depletion from 300 bar with the fluid model `model` and the KVALMETH
// record `kvalmeth` (none when empty).
std::string liquidStartDeck(const std::string& model, const std::string& kvalmeth)
{
    std::string deck = depletionDeck("NATURAL");
    const std::string plainModel = "MODEL\n  COMPOSITIONAL NATURAL 3 2 /\n";
    deck.replace(deck.find(plainModel), plainModel.size(),
                 "MODEL\n  " + model + " NATURAL 3 2 /\n" + (kvalmeth.empty() ? "" : "KVALMETH\n  " + kvalmeth + " /\n"));
    const std::string pressure = "PRESSURE\n  100.0 /";
    deck.replace(deck.find(pressure), pressure.size(), "PRESSURE\n  300.0 /");
    return deck;
}

// The phase-equilibrium iterations of a run's totals line.
double phaseEquilibriumWork(const std::string& output)
{
    const std::size_t end = output.find(" phase-equilibrium iterations");
    const std::size_t start = output.rfind(' ', end - 1);
    return std::strtod(output.c_str() + start + 1, nullptr);
}

TEST_F(CompositionalDepletion, KValueFluidAgreesWithThePlainFluid)
{
    // The tie-line files go to ../OUT/Tie_Lines, the density files to
    // ../OUT/Densities, folders of the user's.
    std::filesystem::create_directories("OUT/Tie_Lines");
    std::filesystem::create_directories("OUT/Densities");
    std::filesystem::create_directories("work");
    std::filesystem::current_path("work");
    const std::string kvalmeth = "1 2 50 350 31 350 370 3 0 0\n  0.5 0.2 0.3  0.6 0.15 0.25";
    const std::string plain = run(liquidStartDeck("COMPOSITIONAL", ""), 1);
    const double plainWork = phaseEquilibriumWork(lastOutput);
    const std::string one = run(liquidStartDeck("COMPOSITIONAL_KVALUE", kvalmeth), 1);
    const double kvalueWork = phaseEquilibriumWork(lastOutput);
    std::cout << "K-value depletion: phase-equilibrium iterations " << kvalueWork << " against " << plainWork
              << " of the plain fluid\n";
    EXPECT_LT(kvalueWork, 0.1 * plainWork);
    const std::string three = run(liquidStartDeck("COMPOSITIONAL_KVALUE", kvalmeth), 3);
    EXPECT_EQ(one, three);
    const std::vector<double> a = storedValues(plain);
    const std::vector<double> b = storedValues(one);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), 3u * 7u * 20u);
    int liquid = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(b[i], a[i], 1e-11 * std::fabs(a[i])) << "value " << i;
        // The first property of each cell is its state.
        if ((i / 20) % 7 == 0 && a[i] == 1.0) ++liquid;
    }
    EXPECT_GT(liquid, 5);
    std::ifstream file("../OUT/Tie_Lines/X_TL_z01.txt");
    std::string header;
    std::getline(file, header);
    EXPECT_EQ(header, "p = 50  T = 350");
    // The run fills the density tables of both nodes (31 x 3 grid points):
    // two densities per point, six gradients.
    for (const char* name : {"../OUT/Densities/RHO_z01.txt", "../OUT/Densities/Grad_RHO_z01.txt"}) {
        std::ifstream densities(name);
        std::string line;
        int points = 0;
        std::size_t tabs = 0;
        while (std::getline(densities, line)) {
            if (line.rfind("p = ", 0) == 0) ++points;
            else tabs = std::max(tabs, static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')));
        }
        EXPECT_EQ(points, 31 * 3) << name;
        EXPECT_EQ(tabs, std::string(name).find("Grad") == std::string::npos ? 2u : 6u) << name;
    }

    // Table data of another count is refused, naming KVALMETH.
    trux_test::writeFile("TRUX.txt", liquidStartDeck("COMPOSITIONAL_KVALUE", "1 2 50 350 31 350 370 3 0 0\n  0.5 0.2"));
    const trux_run::Outcome refused = trux_run::runTruxBinary("OPT.txt 1");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("KVALMETH keyword: 2 table values given; method 1 with 2 composition nodes of 3 "
                                  "components takes 6 node fractions or the "),
              std::string::npos)
        << refused.output;
    std::filesystem::current_path("..");
}


// ---------------------------------------------------------------------------
// The gamma formulation: a four-component box (carbon dioxide, methane,
// propane, n-decane) at 350 K from 100 bar, depleted to 60 bar, with the
// gamma fluid and formulation (tie-lines tabulated over 29 pressure nodes,
// octree leaves of edge 1/16 cut by the Kuhn simplices of the square) and,
// as the
// independent check, with the compositional fluid and the natural-variable
// formulation, which flashes every cell.
//   - cell pressures agree within 1 % at every stored step (0.08 % measured)
//     and well phase rates within 1 % of their largest value (0.56 %; the
//     gamma run blends tie-lines linearly between pressure nodes 10 bar
//     apart and over the corners of its simplex: with leaves of edge 1/8
//     and nodes 20 bar apart the rates differed by 1.2 %);
//   - every step of the gamma run conserves every component to 1e-10 of the
//     moles in place (the producer's component flows against the change of
//     the moles in the box; 4e-15 measured);
//   - one and three threads give the same stored states, bit for bit (the
//     cells' corner points are tabulated in whichever order the threads meet
//     them; a corner's table depends on its coordinates only).

std::string gammaBoxDeck(const std::string& model, const std::string& tables)
{
    return boxDeck(model + " 4 2", 350.0,
                   "COMPS\n  CO2 C1 C3 NC10 /\nEOS\n  PR /\nZMF\n  3*0.1 3*0.45 3*0.15 3*0.3 /\n" + tables, 60.0);
}

const std::string kGammaTables =
    "CSAT\n  29 20.0 300.0 1 350.0 350.0 1e-3 1e-3 1.0 10.0 6 0 0.05 /\nACSP_SIMPLEXES\n  0 1 3  0 2 3 /\n";

// The producer's phase rates of every stored record and the cells'
// pressures, read back through a model of `deck` (without its linear
// solver).
struct StoredRun {
    std::vector<std::vector<double>> rates;
    std::vector<std::vector<double>> pressures;
};

// A model of `deck` that reads results back: without the direct solver,
// whose parameter file lies beside the program, and with the deck's regions
// in place of those of a deck read before.
std::unique_ptr<trux_run::DeckModel> readingModel(const std::string& deck)
{
    trux_test::resetSimulatorData();
    const std::string readDeck = trux_run::withoutDirectSolver(deck);
    trux_test::writeFile("TRUX.txt", readDeck);
    return std::make_unique<trux_run::DeckModel>("TRUX.txt");
}

StoredRun readRun(const std::string& deck, const std::string& fileName)
{
    const std::unique_ptr<trux_run::DeckModel> read = readingModel(deck);
    SimulationModel& model = read->model();
    StoredRun run;
    std::vector<WellStateRecord> states;
    for (int k = 0; k < resultsRecordCount(fileName); ++k) {
        readModelWellStates(model, fileName, k, states);
        run.rates.push_back(states.at(0).vPhaseRates);
        loadStoredUnknowns(model, fileName, k);
        const LevelRecord& r = model.levels.levels[0];
        std::vector<double> p;
        for (int i = 0; i < GlobalCounts::nb; ++i) p.push_back(r.variables[i * r.width() + L::PRES].value);
        run.pressures.push_back(p);
    }
    return run;
}

TEST_F(CompositionalDepletion, GammaFormulationAgreesWithTheNaturalFormulation)
{
    const std::string natural = gammaBoxDeck("COMPOSITIONAL NATURAL", "");
    const std::string gamma = gammaBoxDeck("GAMMA GAMMA", kGammaTables);
    // A model reads back only the results file its own layout wrote.
    run(natural, 1);
    const StoredRun reference = readRun(natural, kResults);
    const std::string three = run(gamma, 3);
    const std::string one = run(gamma, 1);
    EXPECT_EQ(one, three);
    EXPECT_NE(lastOutput.find("Number of POINTS = "), std::string::npos) << lastOutput;
    EXPECT_EQ(lastOutput.find("Problems in CSP interpolation"), std::string::npos) << lastOutput;
    const StoredRun tested = readRun(gamma, kResults);
    ASSERT_EQ(tested.pressures.size(), reference.pressures.size());
    ASSERT_GE(tested.pressures.size(), 11u);
    const std::size_t phases = reference.rates[0].size();
    std::vector<double> largest(phases, 0.0);
    for (const auto& r : reference.rates)
        for (std::size_t p = 0; p < phases; ++p) largest[p] = std::max(largest[p], std::fabs(r[p]));
    double worstPressure = 0.0, worstRate = 0.0;
    for (std::size_t k = 0; k < tested.pressures.size(); ++k) {
        for (std::size_t i = 0; i < tested.pressures[k].size(); ++i) {
            const double d = std::fabs(tested.pressures[k][i] - reference.pressures[k][i]) / reference.pressures[k][i];
            worstPressure = std::max(worstPressure, d);
            EXPECT_LT(d, 0.01) << "record " << k << ", cell " << i;
        }
        for (std::size_t p = 0; p < phases; ++p) {
            ASSERT_GT(largest[p], 0.0);
            const double d = std::fabs(tested.rates[k][p] - reference.rates[k][p]) / largest[p];
            worstRate = std::max(worstRate, d);
            EXPECT_LT(d, 0.01) << "record " << k << ", phase " << p;
        }
    }
    std::cout << "gamma depletion: largest pressure difference " << worstPressure
              << ", largest rate difference " << worstRate << " of the largest rate\n";

    // Conservation of the gamma run, step by step.
    const std::unique_ptr<trux_run::DeckModel> read = readingModel(gamma);
    SimulationModel& model = read->model();
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    std::vector<WellStateRecord> states;
    loadStoredUnknowns(model, kResults, 0);
    std::vector<double> before = simulation_test::massInPlace(model);
    double previous = readModelWellStates(model, kResults, 0, states);
    double worst = 0.0;
    for (int k = 1; k < resultsRecordCount(kResults); ++k) {
        const double time = readModelWellStates(model, kResults, k, states);
        const double dt = time - previous;
        previous = time;
        loadStoredUnknowns(model, kResults, k);
        const std::vector<double> after = simulation_test::massInPlace(model);
        const LevelRecord& r = model.levels.levels[0];
        const ovrix::ADscalar* cell = &r.variables[2 * r.width()];
        double inPlace = 0.0;
        for (double m : before) inPlace += m;
        for (int c = 0; c < nc; ++c) {
            double produced = 0.0;
            for (int p = 0; p < np; ++p)
                produced += states[0].vPhaseRates.at(static_cast<std::size_t>(p)) * cell[L::DENSITY + p].value *
                            cell[L::XCP + p * nc + c].value * dt;
            const double imbalance = std::fabs(before[c] - after[c] - produced) / inPlace;
            worst = std::max(worst, imbalance);
            EXPECT_LT(imbalance, 1e-10) << "component " << c << ", step to day " << time;
        }
        before = after;
    }
    std::cout << "gamma depletion: largest component imbalance of a step " << worst << " of the moles in place\n";
}

}  // namespace

namespace {

// A gamma deck without its simplex table: the run ends with exit code 1 and
// the message on the screen and in the run's log.  Before, the message went
// to a channel below both levels while the model was built, and the run
// ended with exit code 1 and no word.
TEST_F(CompositionalDepletion, AGammaDeckWithoutItsSimplexTableEndsWithTheMessageOnScreenAndInTheLog)
{
    const std::string message = "Simplex Table have not been specified. Please use ACSP_SIMPLEXES keyword.\n";
    const std::string csat = "CSAT\n  29 20.0 300.0 1 350.0 350.0 1e-3 1e-3 1.0 10.0 6 0 0.05 /\n";
    trux_test::writeFile("OPT.txt", kOptFile);
    trux_test::writeFile("TRUX.txt", gammaBoxDeck("GAMMA GAMMA", csat));
    const trux_run::Outcome outcome = trux_run::runTruxBinary("OPT.txt 1");
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    EXPECT_EQ(trux_test::occurrences(outcome.output, message), 1) << outcome.output;
    EXPECT_EQ(trux_test::occurrences(trux_test::readFile("COMP_making_history.sim.log"), message), 1);
}

}  // namespace

namespace {

// Changes one stored value of the results file `file`: layout column
// `column` of cell `cell` in record `record` of GRIDPROPTIME (the stored
// position from the file's index table).
void changeStoredCellValue(const std::string& file, int cell, int column, int record, double value)
{
    H5File h5 = openFileReadWrite(file);
    std::vector<int> index;
    H5Helpers::readIntDataset(h5, "/FLOW_TRANSPORT/INDEX_TABLE", index);
    ASSERT_LT(static_cast<std::size_t>(column), index.size());
    ASSERT_GT(index[static_cast<std::size_t>(column)], 0) << "column " << column << " is not stored";
    H5Dataset dataset = openDataset(h5, "/FLOW_TRANSPORT/GRIDPROPTIME");
    H5Space fileSpace(H5Dget_space(dataset));
    const hsize_t start[3] = {static_cast<hsize_t>(cell), static_cast<hsize_t>(index[static_cast<std::size_t>(column)]),
                              static_cast<hsize_t>(record)};
    const hsize_t count[3] = {1, 1, 1};
    H5Space memSpace(H5Screate_simple(3, count, nullptr));
    ASSERT_GE(H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr), 0);
    ASSERT_GE(H5Dwrite(dataset, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, &value), 0);
}

// A compositional restart state outside the ranges its equations hold for
// is refused before the first step, naming the file, the record, the cell,
// the value and what it is: before, a stored mole fraction of 1.5 or a
// saturation of 1.2 was flashed and flowed as it came.  The stored file as
// written restarts and runs to its end.
TEST_F(CompositionalDepletion, ACompositionalRestartStateOutOfRangeIsRefusedNamingCellAndValue)
{
    const std::string restart = "RESTART\n  restart.h5 25.0 /\n";

    for (const std::string formulation : {"NATURAL", "MOLAR"}) {
        SCOPED_TRACE(formulation);
        const std::string deck = depletionDeck(formulation);
        run(deck, 1);
        std::filesystem::rename(kResults, "stored.h5");
        // The layout of the run's cell rows, from a model of the deck
        // (without the direct solver, whose parameter file lies beside the
        // program).
        const std::string readDeck = trux_run::withoutDirectSolver(deck);
        trux_test::writeFile("TRUX.txt", readDeck);
        { trux_run::DeckModel layout("TRUX.txt"); }
        // The record of day 25 (the run's first steps are shorter than 5 days).
        std::vector<double> times;
        {
            H5File h5 = openFileReadWrite("stored.h5");
            H5Helpers::readDoubleDataset(h5, "/RESTART/TIMES", times);
        }
        const int record =
            static_cast<int>(std::find(times.begin(), times.end(), 25.0) - times.begin());
        ASSERT_LT(static_cast<std::size_t>(record), times.size());
        struct Case {
            int column;
            double value;
            std::string message;
        };
        std::vector<Case> cases = {{L::PRES, -5.0, "pressure -5, not above 0 bar. Exit...\n"}};
        if (formulation == "MOLAR") {
            cases.push_back({L::ZC, 1.5, "overall mole fraction of component 1 1.5, outside [0, 1]. Exit...\n"});
            // Fractions in range whose closure is not: z_3 = 1 - 0.7 - 0.6.
            cases.push_back({L::ZC + 1, 0.6, "overall mole fraction of component 3 -0.3, outside [0, 1]. Exit...\n"});
        } else {
            cases.push_back({L::SAT, 1.2, "saturation of phase 1 1.2, outside [0, 1]. Exit...\n"});
            cases.push_back({L::XCP + 1, -0.25,
                             "mole fraction of component 2 in phase 1 -0.25, outside [0, 1]. Exit...\n"});
        }
        const std::string cellTwo = "Restart file 'restart.h5', dataset GRIDPROPTIME, record " +
                                    std::to_string(record) + ": cell 2 has the ";
        const std::string restarted = deck.substr(0, deck.find("TSTEP")) + restart + deck.substr(deck.find("TSTEP"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            std::filesystem::copy_file("stored.h5", "restart.h5", std::filesystem::copy_options::overwrite_existing);
            changeStoredCellValue("restart.h5", 1, c.column, record, c.value);
            if (c.column == L::ZC + 1) changeStoredCellValue("restart.h5", 1, L::ZC, record, 0.7);
            trux_test::writeFile("TRUX.txt", restarted);
            const trux_run::Outcome r = trux_run::runTruxBinary("OPT.txt 1");
            EXPECT_EQ(r.exitCode, 1) << r.output;
            EXPECT_EQ(trux_test::occurrences(r.output, cellTwo + c.message), 1) << r.output;
        }
        std::filesystem::copy_file("stored.h5", "restart.h5", std::filesystem::copy_options::overwrite_existing);
        trux_test::writeFile("TRUX.txt", restarted);
        const trux_run::Outcome intact = trux_run::runTruxBinary("OPT.txt 1");
        EXPECT_EQ(intact.exitCode, 0) << intact.output;
    }
}

}  // namespace

