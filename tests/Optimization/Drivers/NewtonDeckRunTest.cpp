// The Newton iterations of the built `trux` on small decks, run as a user
// runs them (history making) and read back through a model of the deck:
//
//   - black-oil decks that start at their bubble point (the tables of
//     examples/history_blackoil at 150 bar and Rs 70, the same with an oil
//     table that has no undersaturated rows, SPE1 at its bubble point) run
//     their 100 days with at most a few cut steps;
//   - gas comes out of solution as a deck is depleted below its bubble
//     point and goes back into solution when water injection raises the
//     pressure again, without cut steps piling up;
//   - one cell produced at a small oil rate loses the mass its well reports
//     in every step (a step is never accepted without a Newton update), and
//     its pressure falls as the closed-form balance of the cell says.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Problem/ModelResults.h"
#include "BlackOilDeckTables.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "TruxRunSupport.h"

namespace {

using L = CellPropertyLayout;

// Cut steps a deck may take in its whole run.
constexpr int kMostCuts = 2;
const trux_run::LineWatch kCutWatch{"Not converged!", kMostCuts};
constexpr const char* kStationaryWarning = "Maximum number of stationary iterations exceeded";

// The history-making run of the example's OPT.txt over TRUX.txt.
constexpr const char* kOptFile = "examples/history_blackoil/OPT.txt";

std::string sourceFile(const std::string& relative)
{
    return trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/" + relative);
}

// `deck` with each (from, to) replaced once; a `from` the deck does not hold
// fails the test.
std::string edited(std::string deck, const std::vector<std::pair<std::string, std::string>>& edits)
{
    for (const auto& [from, to] : edits) {
        const std::size_t at = deck.find(from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "the deck holds no \"" << from << "\"";
            continue;
        }
        deck.replace(at, from.size(), to);
    }
    return deck;
}

// The example deck at its bubble point (150 bar for Rs 70), its two report
// periods made 50 days each.
std::string historyDeckAtBubblePoint()
{
    return edited(sourceFile("examples/history_blackoil/TRUX.txt"), {{"PRESSURE\n  200.0 /", "PRESSURE\n  150.0 /"},
                                                                      {"TSTEP\n  10.0 20.0 /", "TSTEP\n  5*10.0 /"},
                                                                      {"TSTEP\n  30.0 30.0 /", "TSTEP\n  5*10.0 /"}});
}

class NewtonDeckRun : public simulation_test::SimulationTest {
protected:
    // Each test reads its deck as a fresh process would.
    void SetUp() override
    {
        SimulationTest::SetUp();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
    }

    // Writes the run's files and runs the program, stopped after more than
    // kMostCuts cut steps; the run must end normally.
    trux_run::Outcome run(const std::string& deck)
    {
        trux_test::writeFile("OPT.txt", sourceFile(kOptFile));
        trux_test::writeFile("TRUX.txt", deck);
        trux_run::Outcome outcome = trux_run::runTruxBinary("OPT.txt 2", &kCutWatch);
        EXPECT_FALSE(outcome.stopped) << "more than " << kMostCuts << " cut steps:\n" << outcome.output;
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_EQ(outcome.output.find(kStationaryWarning), std::string::npos) << outcome.output;
        return outcome;
    }
};

// ---- Saturated starts --------------------------------------------------------

struct SaturatedStart {
    const char* name;
    std::string deck;
};

TEST_F(NewtonDeckRun, DecksThatStartAtTheirBubblePointRunWithoutCuttingTheirSteps)
{
    const std::string oilRows = "  145.0 300.0 1.50 0.68\n  145.0 400.0 1.48 0.72 /";
    const std::string spe1 = sourceFile("examples/spe1/TRUX.txt");
    const SaturatedStart cases[] = {
        {"history_blackoil tables at 150 bar, Rs 70", historyDeckAtBubblePoint()},
        // Oil above its bubble point keeps the volume factor and viscosity
        // of its bubble point; gas still forms below it.
        {"oil table without undersaturated rows",
         edited(historyDeckAtBubblePoint(), {{oilRows, "  145.0 300.0 1.50 0.68 /"}})},
        // The deepest layer at the bubble point of Rs 226.2, the two above
        // it hydrostatically below it.
        {"SPE1 at its bubble point",
         edited(spe1, {{"PRESSURE\n  100*329.7829889 100*330.2311724 100*330.9483499 /",
                        "PRESSURE\n  100*275.6418 100*276.0900 100*276.8072 /"},
                       {"TSTEP\n  120*1 3*10 140*25 /", "TSTEP\n  10*10 /"}})},
    };
    for (const SaturatedStart& c : cases) {
        SCOPED_TRACE(c.name);
        const trux_run::Outcome outcome = run(c.deck);
        EXPECT_NE(outcome.output.find("finished\n"), std::string::npos) << outcome.output;
    }
}

// ---- A producer whose upper layer takes cross-flow --------------------------------

// tests/data/crossflow: three layers produced at 5 sm3/day of oil, the upper
// one (6 bar below the others, immobile free gas) taking cross-flow, the
// BHP reference depth 150 m above the perforations.  The upper perforation
// once changed its upstream side at every Newton iteration, with the
// column above it hanging on its own density of the iteration before: the
// residual went round between two states and the first step was cut down
// to nothing.  Now the 100 days run in their natural steps.
TEST_F(NewtonDeckRun, AProducerWhoseUpperLayerTakesCrossFlowRunsWithoutCuts)
{
    const trux_run::Outcome outcome = run(sourceFile("tests/data/crossflow/TRUX.txt"));
    EXPECT_NE(outcome.output.find("finished\n"), std::string::npos) << outcome.output;
    EXPECT_EQ(trux_test::occurrences(outcome.output, "Not converged!"), 0) << outcome.output;
    const int steps = trux_test::totalsCount(outcome.output, "steps");
    const int newton = trux_test::totalsCount(outcome.output, "Newton iterations");
    EXPECT_GT(steps, 0) << outcome.output;
    EXPECT_LE(newton, 3 * steps) << outcome.output;
}

// One step of a one-well run as its results file holds it: its end, its
// length, the well's rates at standard conditions (by phase index) and, per
// component, the mass the reservoir lost in the step and the mass the
// well's rates carry over it.
struct OneWellStep {
    double time = 0.0;
    double dt = 0.0;
    std::vector<double> rates;
    std::vector<double> lost;
    std::vector<double> reported;
};

// The steps stored in `results` by a run of the deck that `read` models,
// which has one well; `read`'s model is left in the state of the last
// record.
std::vector<OneWellStep> oneWellSteps(trux_run::DeckModel& read, const std::string& results)
{
    SimulationModel& model = read.model();
    const int records = resultsRecordCount(results);
    const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
    std::vector<WellStateRecord> states;
    std::vector<OneWellStep> steps;
    loadModelCellState(model, results, 0);
    std::vector<double> before = simulation_test::massInPlace(model);
    double previous = readModelWellStates(model, results, 0, states);
    for (int k = 1; k < records; ++k) {
        OneWellStep step;
        step.time = readModelWellStates(model, results, k, states);
        if (states.size() != 1u || states[0].vPhaseRatesAtSC.size() != np) {
            ADD_FAILURE() << "record " << k << " holds " << states.size() << " wells";
            return steps;
        }
        step.dt = step.time - previous;
        step.rates = states[0].vPhaseRatesAtSC;
        loadModelCellState(model, results, k);
        const std::vector<double> after = simulation_test::massInPlace(model);
        step.lost.resize(np);
        step.reported.resize(np);
        for (std::size_t c = 0; c < np; ++c) {
            step.lost[c] = before[c] - after[c];
            step.reported[c] = step.rates[c] * read.surfaceDensity[c] * step.dt;
        }
        steps.push_back(step);
        before = after;
        previous = step.time;
    }
    return steps;
}

// tests/data/crossflow_gas: three layers, the upper one rich in mobile free
// gas; 30 days at 60 sm3/day of oil, then 30 days at 2 sm3/day, when the
// upper layer (the lowest pressure) takes cross-flow from the wellbore.  The
// turned flow once carried the gas-rich stream the well took in before the
// cut, more gas than the lower layers gave: the well reported -4,498
// sm3/day of gas at day 40.  Now every rate the producer reports is at
// least 0, and the reservoir loses, step by step, what the well reports.
TEST_F(NewtonDeckRun, AProducerWhoseUpperLayerTurnsAfterARateCutPutsOutNoGasItNeverTookIn)
{
    const std::string results = "XFLOW_making_history.SIM.H5";
    std::remove(results.c_str());
    const trux_run::Outcome outcome = run(sourceFile("tests/data/crossflow_gas/TRUX.txt"));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;

    trux_run::DeckModel read("TRUX.txt");
    const std::vector<OneWellStep> steps = oneWellSteps(read, results);
    ASSERT_GE(steps.size(), 6u);
    bool cut = false;
    for (const OneWellStep& step : steps) {
        for (std::size_t p = 0; p < step.rates.size(); ++p)
            EXPECT_GE(step.rates[p], 0.0) << "phase " << p << " at day " << step.time;
        if (step.time > 30.0 + 1e-9 && step.rates[static_cast<std::size_t>(oilPhaseIndex)] < 3.0) cut = true;
        double moved = 0.0;
        for (double m : step.reported) moved += std::fabs(m);
        for (std::size_t p = 0; p < step.rates.size(); ++p)
            EXPECT_NEAR(step.lost[p], step.reported[p], 2e-3 * moved) << "component " << p << ", step to day " << step.time;
    }
    EXPECT_TRUE(cut);
    EXPECT_NEAR(steps.back().time, 60.0, 1e-9);
}

// ---- Initial pressures beyond the PVT tables ------------------------------------

using trux_test::occurrences;
using trux_test::totalsCount;

// The example started at 5 bar, under its PVT tables (from 50 bar): the run
// once accepted 35,846 steps with no Newton update while its injector
// reported its rate.  It now takes an update in every step, advances in
// normal steps, and names each table the start leaves; the example's own
// start (200 bar) is inside both and gets no such warning.
TEST_F(NewtonDeckRun, AStartBelowThePvtTablesAdvancesAndIsNamed)
{
    const std::string example = sourceFile("examples/history_blackoil/TRUX.txt");
    const std::string low = edited(example, {{"PRESSURE\n  200.0 /", "PRESSURE\n  5.0 /"}});
    const trux_run::Outcome outcome = run(low);
    EXPECT_EQ(occurrences(outcome.output, "Warning: the initial pressures (5 bar) leave the pressures of the PVTO "
                                          "table (50 to 400 bar)"),
              1)
        << outcome.output;
    EXPECT_EQ(occurrences(outcome.output, "of the PVDG table (50 to 300 bar)"), 1) << outcome.output;
    const int steps = totalsCount(outcome.output, "steps");
    const int newton = totalsCount(outcome.output, "Newton iterations");
    EXPECT_GT(steps, 0) << outcome.output;
    EXPECT_LE(steps, 100) << outcome.output;
    EXPECT_GE(newton, steps) << outcome.output;

    const trux_run::Outcome inside = run(example);
    EXPECT_EQ(inside.output.find("leave the pressures of the"), std::string::npos) << inside.output;
}

// ---- Gas appearing and disappearing --------------------------------------------

// Cells of the model's current state with free gas (a phase state that
// holds the gas phase: the state is the bit mask of the present phases less
// one), and their largest gas saturation.
struct GasState {
    double largest = 0.0;
    int cells = 0;
};

GasState gasState(const SimulationModel& model)
{
    const LevelRecord& r = model.levels.levels[0];
    GasState g;
    for (int i = 0; i < GlobalCounts::nb; ++i) {
        const int state = model.blockStatus[0][static_cast<std::size_t>(i)];
        if ((((state + 1) >> gasPhaseIndex) & 1) == 0) continue;
        ++g.cells;
        const double sg = r.variables[static_cast<std::size_t>(i) * r.width() + L::SAT + gasPhaseIndex].value;
        g.largest = std::max(g.largest, sg);
    }
    return g;
}

// Undersaturated oil (160 bar, bubble point 150 bar) is produced down to
// 100 bar for 60 days, so gas comes out of solution; then water injected at
// up to 400 bar while the producer takes 1 sm3/day raises the pressure far
// above the bubble point, and the gas goes back into solution.
TEST_F(NewtonDeckRun, GasFormsOnDepletionAndDissolvesAgainOnRepressurisation)
{
    const std::string schedule = R"(WCONINJE
  INJ WATER OPEN RATE 10.0 * 300.0 /
/

WCONPROD
  PROD OPEN BHP * * * * * 100.0 /
/

OUTPUT
  HDF5 TIME HIST /

TSTEP
  6*10.0 /

WCONINJE
  INJ WATER OPEN RATE 800.0 * 400.0 /
/

WCONPROD
  PROD OPEN ORAT 1.0 4* 50.0 /
/

TSTEP
  10*10.0 /
)";
    std::string deck =
        edited(sourceFile("examples/history_blackoil/TRUX.txt"), {{"PRESSURE\n  200.0 /", "PRESSURE\n  160.0 /"}});
    deck = deck.substr(0, deck.find("WCONINJE")) + schedule;
    run(deck);
    ASSERT_FALSE(HasFailure());

    trux_run::DeckModel read("TRUX.txt");
    SimulationModel& model = read.model();
    const std::string results = "HIST_making_history.SIM.H5";
    const int records = resultsRecordCount(results);
    ASSERT_GE(records, 3);
    GasState mostGas;
    std::vector<WellStateRecord> states;
    double time = 0.0;
    for (int k = 0; k < records; ++k) {
        time = readModelWellStates(model, results, k, states);
        loadModelCellState(model, results, k);
        const GasState g = gasState(model);
        if (k == 0) {
            EXPECT_EQ(g.cells, 0) << "undersaturated at the start";
        }
        if (time <= 60.0 + 1e-9 && g.largest > mostGas.largest) mostGas = g;
    }
    EXPECT_NEAR(time, 160.0, 1e-9);
    // Free gas in a good part of the reservoir by the end of the depletion.
    EXPECT_GT(mostGas.largest, 0.05);
    EXPECT_GE(mostGas.cells, 5);
    // None left at the end, every cell above its bubble point.
    EXPECT_EQ(gasState(model).cells, 0);
    const LevelRecord& r = model.levels.levels[0];
    for (int i = 0; i < GlobalCounts::nb; ++i)
        EXPECT_GT(r.variables[static_cast<std::size_t>(i) * r.width() + L::PRES].value, 150.0) << "cell " << i;
}

// ---- One cell, a small rate ----------------------------------------------------

// One cell of 20,000 m3 pore volume at 250 bar (the reference pressure of
// its rock), water of constant volume factor at saturation 0.2 (immobile up
// to 0.3; the shrinking pores raise it a little), oil with Rs 70 (bubble point 150 bar).  The oil above its bubble
// point follows the table's undersaturated rows (300 bar, 1.50; 400 bar,
// 1.48) shifted so that 300 bar lands on 150 bar and scaled by the bubble
// point's volume factor 1.26: Bo(P) = (1.48 + 0.0002 (250 - P)) 1.26 / 1.50.
constexpr double kPoreVolume = 20000.0;       // m3 at 250 bar
constexpr double kRockCompressibility = 4e-5;  // 1/bar
constexpr double kInitialPressure = 250.0;     // bar
constexpr double kWaterSaturation = 0.2;
constexpr double kOilRate = 5.0;  // sm3/day

const std::string kOneCellDeck = R"(MODEL
  BLACK_OIL NATURAL /

DIMENS
  1 1 1 /
DX
  100.0 /
DY
  100.0 /
DZ
  10.0 /
PERMX
  150.0 /
PERMY
  150.0 /
PERMZ
  15.0 /
PORO
  0.2 /
DEPTH
  2000.0 /
ROCK
  250.0 4.0e-5 /

PRESSURE
  250.0 /
SWAT
  0.2 /
SGAS
  0.0 /
RS
  70.0 /
TEMP
  350.0 /

SWOF
  0.20 0.00 1.00 0.0
  0.30 0.00 0.70 0.0
  0.50 0.10 0.25 0.0
  0.80 0.45 0.00 0.0
  1.00 1.00 0.00 0.0 /
SGOF
  0.00 0.00 1.00 0.0
  0.20 0.08 0.45 0.0
  0.60 0.60 0.00 0.0
  0.80 1.00 0.00 0.0 /
)" + trux_test::kBlackOilPvtTables + R"(PVTW
  250.0 1.01 0.0 0.5 0.0 /

WELSPECS
  PROD G 1 1 2000.0 /
/
COMPDAT
  PROD 1 1 1 1 OPEN /
/
WCONPROD
  PROD OPEN ORAT 5.0 4* 50.0 /
/

OUTPUT
  HDF5 TIME ONE /
)";

double oilVolumeFactor(double p)
{
    return (1.48 + 0.0002 * (kInitialPressure - p)) * 1.26 / 1.50;
}

// Stock-tank oil in place at pressure p: the pore volume less the water's
// constant volume, over the oil's volume factor.
double oilInPlace(double p)
{
    const double pores = kPoreVolume * (1.0 + kRockCompressibility * (p - kInitialPressure));
    return (pores - kWaterSaturation * kPoreVolume) / oilVolumeFactor(p);
}

// Pressure at which `produced` sm3 of oil have left the cell (bisection;
// oil in place grows with pressure).
double pressureAfter(double produced)
{
    const double target = oilInPlace(kInitialPressure) - produced;
    double low = 150.0, high = kInitialPressure;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (low + high);
        (oilInPlace(mid) < target ? low : high) = mid;
    }
    return 0.5 * (low + high);
}

struct StepChoice {
    const char* name;
    const char* schedule;
    // One Newton update leaves a second-order remainder in the mass of a
    // step (the convergence test accepts up to 1e-4 of the cell's mass): a
    // few parts in 1e5 of what a 0.2-day step moves, more in longer steps.
    double balance;   // of the whole run, relative to all that flowed
    double pressure;  // bar
};

TEST_F(NewtonDeckRun, OneCellLosesWhatItsWellProducesInEveryStep)
{
    const StepChoice choices[] = {
        // 50 steps of 0.2 days: 1 sm3 a step, 8e-5 of the oil in place.
        {"fixed 0.2-day steps", "TUNING\n  0.2 0.2 /\n\nTSTEP\n  50*0.2 /\n", 2e-4, 2e-3},
        {"the program's own steps", "TSTEP\n  10*1.0 /\n", 1e-3, 1e-2},
    };
    for (const StepChoice& choice : choices) {
        SCOPED_TRACE(choice.name);
        simulation_test::resetSimulatorData();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
        const std::string results = "ONE_making_history.SIM.H5";
        std::remove(results.c_str());
        const trux_run::Outcome outcome = run(kOneCellDeck + "\n" + choice.schedule);
        if (outcome.exitCode != 0) continue;

        trux_run::DeckModel read("TRUX.txt");
        const std::vector<OneWellStep> steps = oneWellSteps(read, results);
        ASSERT_GE(steps.size(), 2u);
        const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
        double totalFlow = 0.0;  // all components
        std::vector<double> flowed(np, 0.0);
        std::vector<double> lost(np, 0.0);
        double producedOil = 0.0;
        for (const OneWellStep& step : steps) {
            ASSERT_GT(step.dt, 0.0);
            producedOil += step.rates.at(static_cast<std::size_t>(oilPhaseIndex)) * step.dt;
            // Every step: the mass the cell lost is what its well reports, to
            // the Newton remainder (measured against all the step moved:
            // water does not flow, its mass moves by the remainder alone).
            double stepFlow = 0.0;
            for (double m : step.reported) stepFlow += std::fabs(m);
            for (std::size_t c = 0; c < np; ++c) {
                EXPECT_NEAR(step.lost[c], step.reported[c], 2e-3 * stepFlow)
                    << "component " << c << ", step to day " << step.time;
                flowed[c] += step.reported[c];
                lost[c] += step.lost[c];
            }
            totalFlow += stepFlow;
        }
        EXPECT_NEAR(steps.back().time, 10.0, 1e-9);
        // The well holds its rate to the tolerance of its equation.
        EXPECT_NEAR(producedOil, kOilRate * 10.0, 1e-4 * kOilRate * 10.0);
        // The whole run: what the well reports has left the cell.
        for (std::size_t c = 0; c < np; ++c)
            EXPECT_NEAR(lost[c], flowed[c], choice.balance * totalFlow)
                << "component " << c;
        // The pressure of the closed-form balance after 50 sm3 (about 21 bar
        // below the start).
        const double pressure = read.model().levels.levels[0].variables[L::PRES].value;
        EXPECT_NEAR(pressure, pressureAfter(kOilRate * 10.0), choice.pressure);
        EXPECT_LT(pressure, kInitialPressure - 15.0);
    }
}

}  // namespace
