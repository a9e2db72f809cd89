#pragma once
// The compositional decks of the gamma-formulation runs, written as a
// reservoir engineer would: a 1D row of 50 cells (20 m x 20 m x 10 m, 100 mD,
// porosity 0.2) of methane, propane, hexane, n-decane, carbon dioxide and
// nitrogen (any subset of three or more, in any order) with Peng-Robinson at
// 360 K, from 250 bar; a producer in the last cell at 100 bar and, in the
// injection deck, a CO2 injector in the first cell at 20,000 sm3/d (BHP limit
// 350 bar); 30 steps of 10 days.  GAMMA runs tabulate tie-lines over [20, 300]
// bar (29 nodes) with octree leaves below 0.01 and the Kuhn simplices of the
// gamma cube.
//
// Read back through a model of the deck: cumulative surface volumes of every
// well, and the component balance of each step (the change of the moles in
// place against the producer's component flows, the phase flows with the
// densities and compositions of the cell it drains; components the injector
// injects are left out).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <iomanip>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "Optimization/Problem/ModelResults.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "Simulation/Reservoir.h"
#include "InputState.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "TruxRunSupport.h"

namespace gamma_run {

using L = CellPropertyLayout;

// Feed mole fractions by component (normalised over the components used).
inline const std::map<std::string, double> kFeed = {{"C1", 0.55}, {"C3", 0.10}, {"C6", 0.10},
                                                    {"NC10", 0.15}, {"CO2", 0.05}, {"N2", 0.05}};

struct DeckSpec {
    std::vector<std::string> components;
    // "COMPOSITIONAL NATURAL" or "GAMMA GAMMA".
    std::string model;
    bool injector = false;
    double pressure = 250.0;
    // The CSAT pressure range of a GAMMA run.
    double tableMin = 20.0;
    double tableMax = 300.0;
    int tableNodes = 29;
    // Keywords put before TSTEP.
    std::string extra;
};

// The d! simplices of the Kuhn triangulation of the unit d-cube, one record
// line each.
inline std::string kuhnSimplices(int d)
{
    std::vector<int> axes(static_cast<std::size_t>(d));
    std::iota(axes.begin(), axes.end(), 0);
    std::ostringstream text;
    do {
        int corner = 0;
        text << "  0";
        for (int axis : axes) text << ' ' << (corner |= 1 << axis);
        text << '\n';
    } while (std::next_permutation(axes.begin(), axes.end()));
    return text.str();
}

inline std::string deck(const DeckSpec& spec)
{
    const int nc = static_cast<int>(spec.components.size());
    double total = 0.0;
    for (const std::string& c : spec.components) total += kFeed.at(c);
    std::ostringstream d;
    d << std::setprecision(12);
    d << "MODEL\n  " << spec.model << ' ' << nc << " 2 /\n"
      << "DIMENS\n  50 1 1 /\nDX\n  50*20.0 /\nDY\n  50*20.0 /\nDZ\n  50*10.0 /\n"
      << "PERMX\n  50*100.0 /\nPERMY\n  50*100.0 /\nPERMZ\n  50*100.0 /\nPORO\n  50*0.2 /\n"
      << "DEPTH\n  50*2000.0 /\nROCK\n  " << spec.pressure << " 4.0e-5 /\n"
      << "PRESSURE\n  50*" << spec.pressure << " /\nTEMP\n  50*360.0 /\nCOMPS\n ";
    for (const std::string& c : spec.components) d << ' ' << c;
    d << " /\nEOS\n  PR /\nZMF\n ";
    for (const std::string& c : spec.components) d << " 50*" << kFeed.at(c) / total;
    d << " /\n";
    if (spec.model.rfind("GAMMA", 0) == 0)
        d << "CSAT\n  " << spec.tableNodes << ' ' << spec.tableMin << ' ' << spec.tableMax
          << " 1 360.0 360.0 1e-3 1e-3 1.0 10.0 6 0 0.01 /\nACSP_SIMPLEXES\n"
          << kuhnSimplices(nc - 2) << "/\n";
    d << "SGOF\n  0.00 0.00 1.00 0.0\n  0.20 0.08 0.45 0.0\n  0.40 0.30 0.12 0.0\n  0.60 0.60 0.00 0.0\n"
         "  1.00 1.00 0.00 0.0 /\n"
      << "WELSPECS\n  PROD G 50 1 2000.0 /\n" << (spec.injector ? "  INJ G 1 1 2000.0 /\n" : "") << "/\n"
      << "COMPDAT\n  PROD 50 1 1 1 OPEN /\n" << (spec.injector ? "  INJ 1 1 1 1 OPEN /\n" : "") << "/\n"
      << "WCONPROD\n  PROD OPEN BHP * * * * * 100.0 /\n/\n";
    if (spec.injector) {
        d << "WCONINJE\n  INJ GAS OPEN RATE 20000.0 * 350.0 /\n/\nWELLSTRE\n  INJ";
        for (const std::string& c : spec.components) d << (c == "CO2" ? " 1.0" : " 0.0");
        d << " /\n/\n";
    }
    d << spec.extra << "TSTEP\n  30*10.0 /\n";
    return d.str();
}

inline const std::string kOptFile = "SIMULATOR\nTRUX.txt\n/\n\nMAKEHIST\n  HISTORY.TXT /\n/\n";
inline const std::string kResults = "TRUX_making_history.SIM.H5";

// What a run gave, read back through a model of its deck.
struct RunResult {
    trux_run::Outcome outcome;
    // Per well (in the order of the results file): cumulative surface gas
    // and oil, production positive.
    std::vector<std::array<double, 2>> cumulative;
    // The producer's and the injector's position in that order (-1: none).
    int producer = -1;
    int injector = -1;
    // The first cell's pressure at the end.
    double firstCellPressure = 0.0;
    // The largest imbalance of a step over the balanced components, as a
    // fraction of the moles in place.
    double worstImbalance = 0.0;
    // The largest imbalance of the whole run (the moles in place at the
    // start less those at the end and those produced), as a fraction of the
    // moles in place at the start.
    double runImbalance = 0.0;
    int records = 0;
};

// The cell state of a stored record as the run ended its step: the stored
// unknowns put back over the restart route's state and the properties
// evaluated from them.
inline void loadStoredUnknowns(SimulationModel& model, const std::string& fileName, int record)
{
    loadModelCellState(model, fileName, record);
    model.loadSolution(fileName, record);
    dynamic_cast<ReservoirWellsControlSEQ_block&>(model).reservoir().computeAllProperties(nullptr);
}

// Runs `spec` on `threads` threads in the current directory and reads its
// results back.
inline RunResult run(const DeckSpec& spec, int threads = 1)
{
    RunResult result;
    const std::string text = deck(spec);
    std::remove(kResults.c_str());
    trux_test::writeFile("OPT.txt", kOptFile);
    trux_test::writeFile("TRUX.txt", text);
    // A run that repeats its cuts forever is stopped.
    const trux_run::LineWatch cuts{"Not converged!", 400};
    result.outcome = trux_run::runTruxBinary("OPT.txt " + std::to_string(threads), &cuts);
    if (result.outcome.exitCode != 0) return result;

    trux_test::resetSimulatorData();
    SimulatorData::instance().fluid = FluidData();
    setPhaseIndices(-1, -1, -1);
    trux_run::DeckModel read("TRUX.txt");
    SimulationModel& model = read.model();
    result.records = resultsRecordCount(kResults);
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    std::vector<WellStateRecord> states;
    loadStoredUnknowns(model, kResults, 0);
    std::vector<double> before = simulation_test::massInPlace(model);
    const std::vector<double> initial = before;
    std::vector<double> producedInRun(static_cast<std::size_t>(nc), 0.0);
    double previous = readModelWellStates(model, kResults, 0, states);
    result.cumulative.assign(states.size(), {0.0, 0.0});
    for (std::size_t w = 0; w < states.size(); ++w)
        (states[w].vIntData.at(kWellSignEntry) == kProducerSign ? result.producer : result.injector) =
            static_cast<int>(w);
    const std::size_t producer = static_cast<std::size_t>(result.producer);
    for (int k = 1; k < result.records; ++k) {
        const double time = readModelWellStates(model, kResults, k, states);
        const double dt = time - previous;
        previous = time;
        for (std::size_t w = 0; w < states.size(); ++w)
            for (std::size_t p = 0; p < 2; ++p) result.cumulative[w][p] += states[w].vPhaseRatesAtSC.at(p) * dt;
        loadStoredUnknowns(model, kResults, k);
        const std::vector<double> after = simulation_test::massInPlace(model);
        const LevelRecord& r = model.levels.levels[0];
        // The producer drains the last cell.
        const ovrix::ADscalar* cell = &r.variables[static_cast<std::size_t>(GlobalCounts::nb - 1) * r.width()];
        const double inPlace = std::accumulate(before.begin(), before.end(), 0.0);
        for (int c = 0; c < nc; ++c) {
            if (spec.injector && spec.components[static_cast<std::size_t>(c)] == "CO2") continue;
            double produced = 0.0;
            for (int p = 0; p < np; ++p)
                produced += states[producer].vPhaseRates.at(static_cast<std::size_t>(p)) * cell[L::DENSITY + p].value *
                            cell[L::XCP + p * nc + c].value * dt;
            producedInRun[static_cast<std::size_t>(c)] += produced;
            result.worstImbalance =
                std::max(result.worstImbalance, std::fabs(before[static_cast<std::size_t>(c)] -
                                                          after[static_cast<std::size_t>(c)] - produced) /
                                                    inPlace);
        }
        before = after;
    }
    const double initialInPlace = std::accumulate(initial.begin(), initial.end(), 0.0);
    for (int c = 0; c < nc; ++c) {
        if (spec.injector && spec.components[static_cast<std::size_t>(c)] == "CO2") continue;
        const std::size_t k = static_cast<std::size_t>(c);
        result.runImbalance =
            std::max(result.runImbalance, std::fabs(initial[k] - before[k] - producedInRun[k]) / initialInPlace);
    }
    result.firstCellPressure = model.levels.levels[0].variables[L::PRES].value;
    return result;
}

}  // namespace gamma_run
