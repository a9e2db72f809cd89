// The simulator on small decks written as a new user writes them.  In this
// process: a closed row and a closed column of black-oil cells whose
// gas-oil table has the usual positive capillary pressure (Pcgo = Pg - Po),
// and a single dead-oil cell without ROCK depleted at a constant oil rate;
// their final cell states are read from the model.  By the built program:
// the black-oil example's producer under an oil-rate control, once as a
// standard well and once as a multisegment well, its control switches and
// step cuts counted; and the iteration counts of the default two-stage
// (CPR) linear solver with the multisegment producer.  The reservoir's
// dense flux route against the AD route on decks run in this process: the
// same residual bits, the same reservoir blocks of the linear system to
// 1e-12 per entry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "BlackOilDeckTables.h"
#include "OutputCapture.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "Common/SimulationClock.h"
#include "Common/Statistics.h"
#include "Layout/PhaseIndices.h"
#include "Input/DeckKeywords.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorInputReader.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysMatwrapper.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Simulation/SimulationSetup.h"
#include "ovrix/ADworkspace.h"

namespace {

using L = CellPropertyLayout;

class SmallDeckRuns : public simulation_test::SimulationTest {
protected:
    void TearDown() override
    {
        controller.reset();
        OptimizationSettings::instance() = OptimizationSettings();
        SimulationTest::TearDown();
    }

    // Reads `deck` as the simulator deck, as a fresh process would: no
    // input, fluid tables, phase positions or model of an earlier deck.
    // Returns what the reading printed.
    std::string readDeck(const std::string& deck)
    {
        controller.reset();
        simulation_test::resetSimulatorData();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
        OptimizationSettings::instance() = OptimizationSettings();
        Statistics::instance().resetAll();
        resetSimulationClock();
        trux_test::writeFile("TRUX.txt", deck);
        ovrix::ADworkspace::initialize();
        registerDeckKeywords(simulatorKeywordTable());
        return trux_test::captureStdout(kErrorLevel, [] {
            SimulatorInputReader reader("TRUX.txt", SimulatorData::instance().regions());
            reader.readAll();
        });
    }

    // Runs the deck read to its end, as a forward simulation of the program.
    void run()
    {
        SimulatorData& data = SimulatorData::instance();
        data.loadFirstRegion();
        data.updateActiveGrid();
        data.computeWellIndices();
        controller = makeSimulationController();
        controller->resetForNewRun();
        controller->run();
    }

    // Column `column` of every cell's row in the final state.
    std::vector<double> cellValues(int column) const
    {
        const LevelRecord& r = controller->models()[0]->levels.levels[0];
        std::vector<double> values;
        for (int i = 0; i < GlobalCounts::nb; ++i)
            values.push_back(r.variables[static_cast<std::size_t>(i) * r.width() + static_cast<std::size_t>(column)].value);
        return values;
    }

    std::unique_ptr<SimulationController> controller;
};

// ---- gas-oil capillary pressure ----------------------------------------------------

// The tables of the black-oil example; the gas-oil table with a capillary
// pressure of 2 bar per unit gas saturation.
const std::string kBlackOilFluid = R"(
SWOF
  0.20 0.00 1.00 0.0
  0.35 0.02 0.55 0.0
  0.50 0.10 0.25 0.0
  0.65 0.25 0.08 0.0
  0.80 0.45 0.00 0.0
  1.00 1.00 0.00 0.0 /
SGOF
  0.00 0.00 1.00 0.0
  0.10 0.02 0.70 0.2
  0.20 0.08 0.45 0.4
  0.40 0.30 0.12 0.8
  0.60 0.60 0.00 1.2
  0.80 1.00 0.00 1.6 /
)" + trux_test::kBlackOilPvtTables + R"(PVTW
  200.0 1.01 4.0e-5 0.5 0.0 /
)";

// Ten cells of 100 mD at 200 bar holding gas in every cell (saturated oil)
// and immobile water, no wells, report steps `steps` (TSTEP record).
std::string closedTenCells(const std::string& dimensions, const std::string& cellHeight, const std::string& depths,
                           const std::string& gasSaturations, const std::string& steps)
{
    return "MODEL\n  BLACK_OIL NATURAL /\nDIMENS\n  " + dimensions +
           " /\nDX\n  10.0 /\nDY\n  10.0 /\nDZ\n  " + cellHeight +
           " /\nPERMX\n  100.0 /\nPERMY\n  100.0 /\nPERMZ\n  100.0 /\nPORO\n  0.2 /\nDEPTH\n  " + depths +
           " /\nROCK\n  200.0 4.0e-5 /\nPRESSURE\n  200.0 /\nSWAT\n  0.2 /\nSGAS\n  " + gasSaturations +
           " /\nTEMP\n  350.0 /\n" + kBlackOilFluid + "TSTEP\n  " + steps + " /\n";
}

// Centre depths of a column of ten 2 m cells.
const std::string kColumnDepths = "2001 2003 2005 2007 2009 2011 2013 2015 2017 2019";

// The gas pressure is the oil pressure plus Pcgo: capillary pressure drives
// gas from high to low gas saturation, and a column comes to rest with the
// gas on top.  With Po - Pcgo instead, both profiles break into saw teeth
// (Sg 0.47 0.001 0.57 0 0.51 ... in the row).
TEST_F(SmallDeckRuns, GasOilCapillaryPressureSmoothsTheGasAndKeepsItOnTop)
{
    struct Case {
        const char* what;
        std::string deck;
        double smallestDrop;  // Sg of the first cell minus Sg of the last
        double largestDrop;
    };
    const Case cases[] = {
        {"horizontal row, Sg 0.3 beside 0.05",
         closedTenCells("10 1 1", "10.0", "2000.0", "5*0.3 5*0.05", "2*10.0"), 0.0, 0.25},
        {"vertical column of 2 m cells, Sg 0.2 throughout",
         closedTenCells("1 1 10", "2.0", kColumnDepths, "10*0.2", "2*10.0"), 0.3, 0.45},
    };
    for (const Case& c : cases) {
        readDeck(c.deck);
        run();
        EXPECT_NEAR(SimulationClock::time, 20.0, 1e-9) << c.what;
        const std::vector<double> sg = cellValues(L::SAT + gasPhaseIndex);
        ASSERT_EQ(sg.size(), 10u) << c.what;
        // One smooth profile falling from the first cell to the last.
        for (std::size_t i = 1; i < sg.size(); ++i)
            EXPECT_LE(sg[i], sg[i - 1] + 1e-9) << c.what << ", cell " << i;
        EXPECT_GT(sg.front() - sg.back(), c.smallestDrop) << c.what;
        EXPECT_LT(sg.front() - sg.back(), c.largestDrop) << c.what;
    }
}

// At rest (400 days) both phases are in hydrostatic balance, so between two
// cells holding mobile gas and mobile oil
//     Pcgo(upper) - Pcgo(lower) = (rho_o - rho_g) g dz:
// capillary pressure falls with depth by the density difference.  The oil
// of the top cells drains slowly (krog is 0.12 at Sg 0.4 and the gas there
// reaches about 0.44), so the column needs the 400 days to come to rest;
// cells above Sg 0.38 are left out.
TEST_F(SmallDeckRuns, AColumnAtRestHasTheCapillaryPressureOfItsDensityDifference)
{
    readDeck(closedTenCells("1 1 10", "2.0", kColumnDepths, "10*0.2", "40*10.0"));
    run();
    const std::vector<double> sg = cellValues(L::SAT + gasPhaseIndex);
    const std::vector<double> pc = cellValues(L::PC + gasPhaseIndex);
    const std::vector<double> oil = cellValues(L::MASS_DENSITY + oilPhaseIndex);
    const std::vector<double> gas = cellValues(L::MASS_DENSITY + gasPhaseIndex);
    const double g = SimulatorData::instance().fluid.grav;
    int pairs = 0;
    for (std::size_t k = 0; k + 1 < sg.size(); ++k) {
        if (sg[k + 1] < 0.05 || sg[k] > 0.38) continue;
        const double densityDifference = 0.5 * (oil[k] + oil[k + 1]) - 0.5 * (gas[k] + gas[k + 1]);
        EXPECT_NEAR(pc[k] - pc[k + 1], densityDifference * g * 2.0, 1e-3 * densityDifference * g * 2.0)
            << "cells " << k << " and " << k + 1;
        ++pairs;
    }
    EXPECT_GE(pairs, 4);
}

// ---- rock without ROCK ----------------------------------------------------------

// One dead-oil cell of 20,000 m3 pore volume at 250 bar, immobile water of
// constant volume factor, an oil whose volume factor falls linearly from
// 1.10 at 100 bar to 1.00 at 300 bar, produced at 5 sm3/day for 100 days.
const std::string kDepletionWithoutRock = R"(MODEL
  DEAD_OIL DEAD_OIL /
DIMENS
  1 1 1 /
DX
  100.0 /
DY
  100.0 /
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
PRESSURE
  250.0 /
SWAT
  0.2 /
TEMP
  350.0 /
SWOF
  0.20 0.00 1.00 0.0
  0.50 0.10 0.25 0.0
  0.80 0.45 0.00 0.0
  1.00 1.00 0.00 0.0 /
DENSITY
  850.0 1020.0 1.0 /
PVDO
  100.0 1.10 1.0
  300.0 1.00 1.0 /
PVTW
  200.0 1.01 0.0 0.5 0.0 /
WELSPECS
  PROD G 1 1 2000.0 /
/
COMPDAT
  PROD 1 1 1 1 OPEN /
/
WCONPROD
  PROD OPEN ORAT 5.0 4* 20.0 /
/
TSTEP
  10*10.0 /
)";

// Without ROCK the pores keep their volume: the oil left fills the 16,000 m3
// it filled at the start, so Bo(p) = 16000 / (16000 / Bo(250) - 500) and
// p = 300 - (Bo(p) - 1) / 0.0005 = 182.16 bar.  A default compressibility of
// 1 per bar held the cell at 250 bar.  The run names the default.
TEST_F(SmallDeckRuns, WithoutRockTheRockIsIncompressibleAndTheRunSaysSo)
{
    const std::string printed = readDeck(kDepletionWithoutRock);
    EXPECT_NE(printed.find("Warning: no ROCK keyword before the first TSTEP of the simulator deck TRUX.txt: rock "
                           "compressibility 0 (incompressible rock, every pore volume stays at PORO times bulk "
                           "volume).\n"),
              std::string::npos)
        << printed;
    run();
    EXPECT_NEAR(SimulationClock::time, 100.0, 1e-9);
    const double oilInPlace = 16000.0 / (1.10 - 0.0005 * (250.0 - 100.0));
    const double volumeFactor = 16000.0 / (oilInPlace - 5.0 * 100.0);
    const double expected = 300.0 - (volumeFactor - 1.0) / 0.0005;
    // The pressure falls by 68 bar; every step may leave up to 1e-4 of the
    // cell's mass unbalanced (the Newton tolerance), about 0.2 bar of
    // pressure, so the balance is checked to 1 bar.
    EXPECT_NEAR(cellValues(L::PRES)[0], expected, 1.0);
    EXPECT_NEAR(cellValues(L::PV)[0], 20000.0, 1e-9);
}

TEST_F(SmallDeckRuns, ADeckWithRockIsNotWarned)
{
    const std::string printed = readDeck("ROCK\n  200.0 4.0e-5 /\n" + kDepletionWithoutRock);
    EXPECT_EQ(printed.find("ROCK"), std::string::npos) << printed;
}

// ---- multisegment producer under an oil rate --------------------------------------

// The black-oil example with its producer under ORAT `rate` (BHP limits 120
// and 100 bar as before), as a standard well or with one segment of 10 m
// and 0.1 m diameter, every switch message printed.
std::string exampleUnderOilRate(int rate, bool segmented)
{
    std::string deck = trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/TRUX.txt");
    const auto replace = [&deck](const std::string& from, const std::string& to) {
        const std::size_t at = deck.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) deck.replace(at, from.size(), to);
    };
    const std::string oilRate = "PROD OPEN ORAT " + std::to_string(rate) + ".0 4* ";
    replace("PROD OPEN BHP * * * * * 120.0 /", oilRate + "120.0 /");
    replace("PROD OPEN BHP * * * * * 100.0 /", oilRate + "100.0 /");
    if (segmented) replace("\nOUTPUT\n", "\nWELSEGS\n  PROD /\n  1 1 10.0 2000.0 0.0 0.1 1e-4 /\n/\n/\n\nOUTPUT\n");
    replace("\nOUTPUT\n", "\nVERBOSE\n  ALL ALL /\n\nOUTPUT\n");
    return deck;
}

// The black-oil example with its producer as one segment of 10 m and 0.1 m
// diameter, under its BHP controls.
std::string exampleSegmented()
{
    std::string deck = trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/TRUX.txt");
    const std::size_t at = deck.find("\nOUTPUT\n");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) deck.insert(at, "\nWELSEGS\n  PROD /\n  1 1 10.0 2000.0 0.0 0.1 1e-4 /\n/\n/\n");
    return deck;
}

// The counts of the program's "Totals" line: "<n> steps (<n> wasted), <n>
// Newton iterations (<n> wasted), <n> linear iterations (<n> wasted)".
std::string totalCounts(const std::string& output)
{
    const std::size_t totals = output.rfind("Totals: ");
    if (totals == std::string::npos) return "";
    const std::size_t first = output.find(" s, ", totals);
    const std::size_t last = output.find(", ", output.find("linear iterations", totals));
    if (first == std::string::npos || last == std::string::npos) return "";
    return output.substr(first + 4, last - first - 4);
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The rates a multisegment well expects at another BHP come from its head
// stream of the same iteration: with the rates of the iteration before, it
// flipped between ORAT and BHP within a step (6 switches where the standard
// well makes 4 or 5, and step cuts).
TEST_F(SmallDeckRuns, AMultisegmentProducerUnderAnOilRateSwitchesNoMoreThanAStandardOne)
{
    trux_test::writeFile("OPT.txt", trux_test::readFile(std::string(TRUX_SOURCE_DIR) +
                                                        "/examples/history_blackoil/OPT.txt"));
    for (int rate : {250, 300}) {
        int switches[2] = {0, 0};
        int cuts[2] = {0, 0};
        for (bool segmented : {false, true}) {
            trux_test::writeFile("TRUX.txt", exampleUnderOilRate(rate, segmented));
            const trux_test::ProgramOutcome run = trux_test::runTruxBinary("OPT.txt 1");
            ASSERT_EQ(run.exitCode, 0) << run.output;
            switches[segmented] = count(run.output, "Well PROD switched to ");
            cuts[segmented] = count(run.output, "Not converged! Cut time step");
        }
        // ORAT at the start, then BHP and back at least once.
        EXPECT_GE(switches[0], 3) << "ORAT " << rate;
        EXPECT_LE(switches[1], switches[0]) << "ORAT " << rate;
        EXPECT_LE(cuts[1], cuts[0]) << "ORAT " << rate;
    }
}

// The pressure stage of the linear solver takes a multisegment well's record
// from the well's blocks in the linear system and the weight the well gives
// its control row: under a flowing oil-rate control the row in moles of the
// stream, under BHP control the control row alone.  The counts are those of
// the pressure stage's default hierarchy reuse (AMGReuseRule), with the
// well eliminated into the cells' pressure rows.  Counted on one thread,
// where the Krylov iterations do not depend on a thread split; a wrong
// weight or coupling changes the linear counts.  (The Newton counts are
// those with the nodes' balance rows scaled by their throughput; measured
// against the nodes' contents alone the well's rows failed on round-off
// and took 43, 48 and 50 iterations, at the same linear iterations per
// Newton iteration.)
TEST_F(SmallDeckRuns, TheCprRunsOfAMultisegmentProducerKeepTheirIterationCounts)
{
    trux_test::writeFile("OPT.txt", trux_test::readFile(std::string(TRUX_SOURCE_DIR) +
                                                        "/examples/history_blackoil/OPT.txt"));
    struct Case {
        const char* what;
        std::string deck;
        const char* counts;
    };
    const Case cases[] = {
        {"ORAT 250", exampleUnderOilRate(250, true),
         "15 steps (0 wasted), 40 Newton iterations (0 wasted), 138 linear iterations (0 wasted)"},
        {"ORAT 300", exampleUnderOilRate(300, true),
         "15 steps (0 wasted), 42 Newton iterations (0 wasted), 153 linear iterations (0 wasted)"},
        {"BHP", exampleSegmented(),
         "15 steps (0 wasted), 39 Newton iterations (0 wasted), 120 linear iterations (0 wasted)"},
    };
    for (const Case& c : cases) {
        trux_test::writeFile("TRUX.txt", c.deck);
        const trux_test::ProgramOutcome run = trux_test::runTruxBinary("OPT.txt 1");
        ASSERT_EQ(run.exitCode, 0) << c.what << "\n" << run.output;
        EXPECT_EQ(totalCounts(run.output), c.counts) << c.what;
    }
}

// ---- the dense flux route ----------------------------------------------------------

// What the linear system takes from one assembly: the residual's values and
// the reservoir part of the block matrix (cell, secondary and connection
// blocks, the cells' right-hand sides).
struct ReservoirRows {
    std::vector<double> residual;
    std::vector<double> diagonal;
    std::vector<double> secondary;
    std::vector<double> connections;
    std::vector<double> rightHandSide;
    bool dense = false;
};

ReservoirRows assembleAndExtract(ReservoirWellsControlSEQ_block& model, double dt, bool dense)
{
    NewtonSolver& newton = model.newtonSolver();
    Reservoir& reservoir = model.reservoir();
    newton.assembleSystem(dt, dense ? FluxRoute::kDenseWhereAllowed : FluxRoute::kAutomaticDifferentiation);
    ReservoirRows rows;
    rows.dense = reservoir.fluxBlocks.active;
    for (const ovrix::ADscalar& r : newton.residual) rows.residual.push_back(r.value);
    auto& system = dynamic_cast<BlockLinearSystem&>(*newton.linearSystem);
    EXPECT_EQ(system.factorize(1, newton.residual, nullptr), kLinearSolveSuccess);
    const auto& rr = dynamic_cast<const SubRRBlk&>(*system.systemMatrix->partRR);
    rows.diagonal.assign(rr.diagBlocks.begin(), rr.diagBlocks.end());
    rows.secondary.assign(rr.secondaryBlocks.begin(), rr.secondaryBlocks.end());
    rows.connections.assign(rr.offDiagBlocks.begin(), rr.offDiagBlocks.end());
    rows.rightHandSide.assign(system.solution.begin(),
                              system.solution.begin() + static_cast<std::ptrdiff_t>(rr.nCells) * rr.nEquations);
    return rows;
}

// Entries equal to 1e-12 relative (a zero only to a zero).
void expectSameEntries(const std::vector<double>& dense, const std::vector<double>& ad, const char* what)
{
    ASSERT_EQ(dense.size(), ad.size()) << what;
    int reported = 0;
    for (std::size_t k = 0; k < ad.size(); ++k) {
        const double scale = std::max(std::fabs(dense[k]), std::fabs(ad[k]));
        if (std::fabs(dense[k] - ad[k]) <= 1e-12 * scale) continue;
        ADD_FAILURE() << what << " entry " << k << ": dense " << dense[k] << ", AD " << ad[k];
        if (++reported == 5) return;
    }
}

// Decks with gravity and wells (a shut producer in the water flood, a
// multisegment producer in the black-oil example) run a few steps with the
// dense route; then, at the end state and at a state with every pressure
// moved (so that the residual is far from zero and every cell is packed
// again by the property evaluation), one assembly on each route: the
// residual values are the same bits, the reservoir blocks the linear
// system takes are the same to 1e-12 per entry, zero where the other is
// zero, and the CFL fluxes read from the packs are those read from the
// rows.  The AD route's Jacobian is checked against finite differences in
// ReservoirFluxTest.
TEST_F(SmallDeckRuns, TheDenseFluxRouteGivesTheResidualAndBlocksOfTheAdRoute)
{
    const auto edited = [](std::string deck, const std::vector<std::pair<std::string, std::string>>& edits) {
        for (const auto& [from, to] : edits) {
            const std::size_t at = deck.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) deck.replace(at, from.size(), to);
        }
        return deck;
    };
    const std::string source = std::string(TRUX_SOURCE_DIR) + "/examples/";
    struct Case {
        const char* what;
        std::string deck;
        int phases;
    };
    const Case cases[] = {
        {"two-phase water flood, P2 shut",
         edited(trux_test::readFile(source + "waterflood/small/TRUX.txt"),
                {{"P2 OPEN BHP", "P2 SHUT BHP"}, {"TSTEP\n  120*5 /", "TSTEP\n  3*5 /"}}),
         2},
        {"three-phase SPE1",
         edited(trux_test::readFile(source + "spe1/TRUX.txt"), {{"120*1 3*10 140*25 /", "4*1 /"}}), 3},
        {"three-phase black oil, multisegment producer", exampleSegmented(), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        readDeck(c.deck);
        run();
        ASSERT_EQ(GlobalCounts::np, c.phases);
        auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(*controller->models()[0]);
        ASSERT_TRUE(model.reservoir().denseFluxRoute);
        const double dt = 2.0;
        for (int state = 0; state < 2; ++state) {
            SCOPED_TRACE(state == 0 ? "end state" : "pressures moved");
            if (state == 1) {
                for (int i = 0; i < GlobalCounts::nb; ++i)
                    model.reservoir().cellRow(i)[L::PRES].value *= 1.0 + 2e-3 * std::sin(0.7 * i);
                model.reservoir().computeAllProperties(nullptr);
            }
            const ReservoirRows dense = assembleAndExtract(model, dt, true);
            // After a dense assembly the CFL fluxes read the packs; they
            // must be the bits of the fluxes read from the rows.
            const std::size_t stride = 2 * static_cast<std::size_t>(GlobalCounts::nc + GlobalCounts::np);
            std::vector<double> fromPacks(stride * static_cast<std::size_t>(GlobalCounts::nb), -1.0);
            std::vector<double> fromRows = fromPacks;
            ASSERT_TRUE(model.reservoir().fluxBlocks.active);
            model.reservoir().computeFluxesForCFL(fromPacks.data(), static_cast<int>(stride), dt);
            model.reservoir().fluxBlocks.active = false;
            model.reservoir().computeFluxesForCFL(fromRows.data(), static_cast<int>(stride), dt);
            EXPECT_EQ(fromPacks, fromRows);
            const ReservoirRows ad = assembleAndExtract(model, dt, false);
            ASSERT_TRUE(dense.dense);
            ASSERT_FALSE(ad.dense);
            EXPECT_EQ(dense.residual, ad.residual);
            expectSameEntries(dense.diagonal, ad.diagonal, "cell block");
            expectSameEntries(dense.secondary, ad.secondary, "secondary block");
            expectSameEntries(dense.connections, ad.connections, "connection block");
            expectSameEntries(dense.rightHandSide, ad.rightHandSide, "right-hand side");
            double largest = 0.0;
            for (double v : ad.connections) largest = std::max(largest, std::fabs(v));
            EXPECT_GT(largest, 0.0);
        }
        // The switch forces the AD route.
        model.reservoir().denseFluxRoute = false;
        EXPECT_FALSE(assembleAndExtract(model, dt, true).dense);
    }
}

}  // namespace
