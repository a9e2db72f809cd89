// The compositional examples (examples/compositional: the depletion of a
// six-component oil and the same column with a CO2 injector) through the
// built program, with every formulation and fluid the decks document and
// with the components listed in two orders:
//   - every run reaches the end of its schedule;
//   - every step conserves every component: the moles a step takes out of
//     the column (or puts in) are the wells' component flows of that step,
//     read back from the results file (the producer's phase flows with the
//     densities and compositions of the cell it drains, the injector's with
//     those of its stream flashed at the perforation's pressure); the
//     imbalance summed over the run stays below 1e-6 of the moles of that
//     component in place at the start;
//   - the cumulative surface productions of gas and oil and the injected gas
//     agree with those of the natural-variable run within 1 %;
//   - the natural-variable run does not depend on the order of the
//     components (1e-9).
// The runs take a Newton tolerance of 1e-8 (the decks leave the default
// 1e-4, which admits imbalances of up to 1e-3 of a component's moles over
// a run, see examples/compositional/README.md).  Each run's figures
// (cumulatives, steps, Newton iterations, wall time, largest imbalances)
// are printed as a table.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "Fluids/Fluid.h"
#include "InputState.h"
#include "Layout/GlobalCounts.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/ModelResults.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "TruxRunSupport.h"
#include "Wells/Well.h"
#include "Wells/WellManager.h"

namespace {

namespace fs = std::filesystem;
using L = CellPropertyLayout;

const fs::path kExamples = fs::path(TRUX_SOURCE_DIR) / "examples" / "compositional";
const std::string kOptFile = "SIMULATOR\nTRUX.txt\n/\n\nMAKEHIST\n  HISTORY.TXT /\n/\n";
constexpr int kComponents = 6;

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- Deck variants -----------------------------------------------------------

// The position of the line that starts with `keyword` (a whole line).
std::size_t keywordLine(const std::string& deck, const std::string& keyword)
{
    const std::string line = "\n" + keyword + "\n";
    const std::size_t at = deck.find(line);
    EXPECT_NE(at, std::string::npos) << keyword;
    return at == std::string::npos ? at : at + 1;
}

// The record after the keyword line at `at`: from the next line to its '/'.
struct Record {
    std::size_t begin = 0;
    std::size_t end = 0;  // the '/'
};

Record recordAfter(const std::string& deck, std::size_t at)
{
    Record r;
    r.begin = deck.find('\n', at) + 1;
    r.end = deck.find('/', r.begin);
    return r;
}

std::vector<std::string> tokens(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out = "  ";
    for (std::size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "" : " ") + words[i];
    return out + " ";
}

// `values` in the new order: entry i is old entry order[i].
std::vector<std::string> permuted(const std::vector<std::string>& values, const std::vector<int>& order)
{
    std::vector<std::string> out;
    for (int k : order) out.push_back(values.at(static_cast<std::size_t>(k)));
    return out;
}

// The record of `keyword` rewritten by `edit` (its words in, words out).
template <class Edit>
void editRecord(std::string& deck, const std::string& keyword, Edit edit)
{
    const Record r = recordAfter(deck, keywordLine(deck, keyword));
    const std::vector<std::string> words = edit(tokens(deck.substr(r.begin, r.end - r.begin)));
    deck.replace(r.begin, r.end - r.begin, joined(words));
}

// The deck with its components listed in `order` (entry i: the old index of
// the component now at position i): COMPS, ZMF, WELLSTRE and, when active,
// KVALMETH (its node compositions and key component).
std::string withComponentOrder(std::string deck, const std::vector<int>& order)
{
    editRecord(deck, "COMPS", [&](const std::vector<std::string>& w) { return permuted(w, order); });
    editRecord(deck, "ZMF", [&](const std::vector<std::string>& w) { return permuted(w, order); });
    if (deck.find("\nWELLSTRE\n") != std::string::npos) {
        editRecord(deck, "WELLSTRE", [&](const std::vector<std::string>& w) {
            std::vector<std::string> values(w.begin() + 1, w.end());
            std::vector<std::string> out{w.front()};
            for (const std::string& v : permuted(values, order)) out.push_back(v);
            return out;
        });
    }
    if (deck.find("\nKVALMETH\n") != std::string::npos) {
        editRecord(deck, "KVALMETH", [&](std::vector<std::string> w) {
            const int oldKey = std::stoi(w.at(8));
            w[8] = std::to_string(std::find(order.begin(), order.end(), oldKey) - order.begin());
            for (std::size_t node = 10; node + kComponents <= w.size(); node += kComponents) {
                const std::vector<std::string> values(w.begin() + static_cast<std::ptrdiff_t>(node),
                                                      w.begin() + static_cast<std::ptrdiff_t>(node + kComponents));
                const std::vector<std::string> moved = permuted(values, order);
                std::copy(moved.begin(), moved.end(), w.begin() + static_cast<std::ptrdiff_t>(node));
            }
            return w;
        });
    }
    return deck;
}

// The deck with the MODEL record `model` ("COMPOSITIONAL MOLAR 6 2").
std::string withModel(std::string deck, const std::string& model)
{
    const Record r = recordAfter(deck, keywordLine(deck, "MODEL"));
    deck.replace(r.begin, r.end - r.begin, "  " + model + " ");
    return deck;
}

// The deck with the commented block that starts with "--<keyword>" active.
std::string withBlockActive(std::string deck, const std::string& keyword)
{
    std::size_t at = deck.find("\n--" + keyword + "\n");
    EXPECT_NE(at, std::string::npos) << keyword;
    if (at == std::string::npos) return deck;
    for (++at;;) {
        const std::size_t end = deck.find('\n', at);
        const bool last = deck.substr(at, end - at).find('/') != std::string::npos;
        deck.erase(at, 2);
        if (last) break;
        at = deck.find('\n', at) + 1;
    }
    return deck;
}

// The deck with a Newton tolerance of 1e-8.  At the default 1e-4 of each
// component's moles in a cell, the Newton test itself admits imbalances of
// up to about 1e-3 of a component's moles over a run (measured: 9e-4 of the
// n-decane in the molar variables' depletion; up to 1.4e-5 of the moles in
// place in a step), which would hide a conservation fault of that size.
std::string withTightNewtonTolerance(std::string deck)
{
    deck.replace(keywordLine(deck, "TUNING"), 0, "NONLINEAR\n  STD 1e-8 30 /\n");
    return deck;
}

// The deck with the KVALMETH record `record` in place of the documented one.
std::string withKValueRecord(std::string deck, const std::string& record)
{
    deck = withBlockActive(deck, "KVALMETH");
    const Record r = recordAfter(deck, keywordLine(deck, "KVALMETH"));
    deck.replace(r.begin, r.end - r.begin, "  " + record + " ");
    return deck;
}

// The cell state of a stored record exactly as the run ended its step: the
// restart route (loadModelCellState) flashes two-phase cells again, which
// moves a natural-variable cell's phase compositions by the flash's
// tolerance, so the stored unknowns are put back over it and the
// properties evaluated from them.
void loadStoredUnknowns(SimulationModel& model, const std::string& fileName, int record)
{
    loadModelCellState(model, fileName, record);
    model.loadSolution(fileName, record);
    dynamic_cast<ReservoirWellsControlSEQ_block&>(model).reservoir().computeAllProperties(nullptr);
}

// The moles of every component held in the phases of the cells:
// sum over cells and phases of S_p rho_p x_pc PV, what the reported
// saturations, densities and compositions hold (the molar formulation's
// balances count z_c times the total moles, which the phases must agree
// with).
std::vector<double> molesInPhases(const SimulationModel& model)
{
    const LevelRecord& r = model.levels.levels[0];
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    std::vector<double> total(static_cast<std::size_t>(nc), 0.0);
    for (int i = 0; i < GlobalCounts::nb; ++i) {
        const ovrix::ADscalar* row = &r.variables[static_cast<std::size_t>(i) * r.width()];
        for (int p = 0; p < np; ++p)
            for (int c = 0; c < nc; ++c)
                total[static_cast<std::size_t>(c)] += row[L::SAT + p].value * row[L::DENSITY + p].value *
                                                       row[L::XCP + p * nc + c].value * row[L::PV].value;
    }
    return total;
}

// ---- One run -------------------------------------------------------------------

struct RunFigures {
    bool finished = false;
    double endTime = 0.0;
    double gasProduced = 0.0;  // sm3
    double oilProduced = 0.0;  // sm3
    double gasInjected = 0.0;  // sm3
    int steps = 0;
    int newtonIterations = 0;
    double wallSeconds = 0.0;
    // Largest |imbalance summed over the run| / initial moles in place, over
    // the components, and the component.
    double imbalance = 0.0;
    int imbalanceComponent = -1;
    // Largest |imbalance of a step| / moles in place (all components).
    double stepImbalance = 0.0;
};

// The number after `label` in the line "Totals: ..." of the output.
int totalsCount(const std::string& output, const std::string& label)
{
    const std::size_t line = output.rfind("Totals: ");
    if (line == std::string::npos) return -1;
    const std::size_t at = output.find(label, line);
    if (at == std::string::npos) return -1;
    std::size_t begin = output.rfind(", ", at);
    return std::atoi(output.c_str() + begin + 2);
}

// ---- The table -------------------------------------------------------------------

struct Variant {
    std::string name;
    std::string model;     // MODEL record
    std::string kvalmeth;  // KVALMETH record; empty: none
    // The deck's CSAT and ACSP_SIMPLEXES records (the gamma variables).
    bool gammaTables = false;
    // Largest relative difference of the oil produced from the natural
    // variables' accepted for this variant.
    double oilAgreement = 0.01;
};

struct DeckCase {
    std::string directory;
    std::vector<Variant> variants;
};

// The K-value grid of both decks: 36 pressures from 50 to 400 bar, the one
// reservoir temperature.
const std::string kGrid = " 50 400 36 360 360 1 ";
// The oil in place, the same oil with two fifths of its methane gone, an
// equal mix of the oil with CO2, and CO2 (C1 C3 C6 NC10 CO2 N2).
const std::string kOil = " 0.50 0.10 0.08 0.22 0.05 0.05";
const std::string kLeanOil = " 0.375 0.125 0.10 0.275 0.0625 0.0625";
const std::string kMixture = " 0.25 0.05 0.04 0.11 0.525 0.025";
const std::string kCarbonDioxide = " 0.0 0.0 0.0 0.0 1.0 0.0";

const DeckCase kDepletion{
    "depletion",
    {{"NATURAL", "COMPOSITIONAL NATURAL 6 2", ""},
     {"MOLAR", "COMPOSITIONAL MOLAR 6 2", ""},
     {"KVALUE 1", "COMPOSITIONAL_KVALUE NATURAL 6 2", "1 2" + kGrid + "0 0" + kOil + kLeanOil},
     {"KVALUE 2", "COMPOSITIONAL_KVALUE NATURAL 6 2", "2 2" + kGrid + "0 0" + kOil + kLeanOil},
     {"GAMMA", "GAMMA GAMMA 6 2", "", true}}};

const DeckCase kInjection{
    "co2_injection",
    {{"NATURAL", "COMPOSITIONAL NATURAL 6 2", ""},
     {"MOLAR", "COMPOSITIONAL MOLAR 6 2", ""},
     {"KVALUE 1", "COMPOSITIONAL_KVALUE NATURAL 6 2", "1 3" + kGrid + "4 0" + kOil + kMixture + kCarbonDioxide},
     {"KVALUE 2", "COMPOSITIONAL_KVALUE NATURAL 6 2", "2 6" + kGrid + "4 0"},
     {"KVALUE 3", "COMPOSITIONAL_KVALUE NATURAL 6 2", "3 1" + kGrid + "4 0"},
     // The gamma variables agree within 0.2 % here.  Their oil was 9.3 %
     // off with the tie-lines closed by nitrogen, which the CO2 strips to a
     // trace ahead of its front, and 4.2 % off while cells within 15 bar of
     // their tie-line's estimated critical pressure were single phase.
     {"GAMMA", "GAMMA GAMMA 6 2", "", true}}};

// The components as the decks list them, and reversed (N2 first).
const std::vector<std::pair<std::string, std::vector<int>>> kOrders = {
    {"C1..N2", {0, 1, 2, 3, 4, 5}}, {"N2..C1", {5, 4, 3, 2, 1, 0}}};

// Relative difference of a cumulative from the reference's (absolute below
// 1 sm3, for a cumulative that is zero).
double relativeDifference(double value, double reference)
{
    return std::fabs(value - reference) / std::max(std::fabs(reference), 1.0);
}

class CompositionalExamples : public simulation_test::SimulationTest {
protected:
    // Runs `deck` through the built program and reads its results back.
    RunFigures run(const std::string& deck, const std::string& label)
    {
        SCOPED_TRACE(label);
        RunFigures f;
        trux_test::writeFile("OPT.txt", kOptFile);
        trux_test::writeFile("TRUX.txt", deck);
        const std::string results = resultsFile(deck);
        std::remove(results.c_str());
        const auto start = std::chrono::steady_clock::now();
        const trux_run::Outcome outcome = trux_run::runTruxBinary("OPT.txt 1");
        f.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        if (outcome.exitCode != 0) return f;
        f.steps = totalsCount(outcome.output, " steps");
        f.newtonIterations = totalsCount(outcome.output, " Newton iterations");
        readBack(results, f);
        return f;
    }

    // Every variant of the deck in every component order, against the
    // natural-variable run in the deck's own order.
    void runDeckCase(const DeckCase& deckCase)
    {
        const std::string deck = readText(kExamples / deckCase.directory / "TRUX.txt");
        ASSERT_FALSE(deck.empty()) << kExamples / deckCase.directory;
        std::map<std::string, RunFigures> natural;
        std::ostringstream table;
        table << std::fixed;
        table << "\n" << deckCase.directory << ": formulation, component order, gas produced (sm3), oil produced (sm3), "
              << "gas injected (sm3), relative differences from NATURAL (gas, oil), steps, Newton iterations, "
              << "wall time (s), largest component imbalance of the run (of that component's moles), largest "
              << "imbalance of a step (of all moles in place)\n";
        for (const auto& [orderName, order] : kOrders) {
            for (const Variant& v : deckCase.variants) {
                const std::string label = deckCase.directory + ", " + v.name + ", " + orderName;
                SCOPED_TRACE(label);
                std::string variant = withModel(deck, v.model);
                if (!v.kvalmeth.empty()) variant = withKValueRecord(variant, v.kvalmeth);
                if (v.gammaTables) variant = withBlockActive(withBlockActive(variant, "CSAT"), "ACSP_SIMPLEXES");
                variant = withComponentOrder(variant, order);
                variant = withTightNewtonTolerance(variant);
                const RunFigures f = run(variant, label);
                EXPECT_TRUE(f.finished) << "the run ended at day " << f.endTime;
                EXPECT_LT(f.imbalance, 1e-6) << "component " << f.imbalanceComponent;
                if (v.name == "NATURAL") natural[orderName] = f;
                const RunFigures& reference = natural.at("C1..N2");
                if (v.name == "NATURAL" && orderName != "C1..N2") {
                    EXPECT_LT(relativeDifference(f.gasProduced, reference.gasProduced), 1e-9);
                    EXPECT_LT(relativeDifference(f.oilProduced, reference.oilProduced), 1e-9);
                }
                const double gas = relativeDifference(f.gasProduced, reference.gasProduced);
                const double oil = relativeDifference(f.oilProduced, reference.oilProduced);
                EXPECT_LT(gas, 0.01);
                EXPECT_LT(oil, v.oilAgreement);
                EXPECT_LT(relativeDifference(f.gasInjected, reference.gasInjected), 0.01);
                table << "  " << std::left << std::setw(9) << v.name << std::setw(8) << orderName << std::right
                      << std::setprecision(0) << std::setw(11) << f.gasProduced << std::setw(9) << f.oilProduced
                      << std::setw(11) << f.gasInjected << std::scientific << std::setprecision(2) << std::setw(10)
                      << gas << std::setw(10) << oil << std::fixed << std::setw(6) << f.steps << std::setw(6)
                      << f.newtonIterations << std::setprecision(2) << std::setw(7) << f.wallSeconds
                      << std::scientific << std::setw(10) << f.imbalance << std::setw(10) << f.stepImbalance
                      << std::fixed << "\n";
            }
        }
        std::cout << table.str();
    }

private:
    static std::string resultsFile(const std::string& deck)
    {
        const Record r = recordAfter(deck, keywordLine(deck, "OUTPUT"));
        return tokens(deck.substr(r.begin, r.end - r.begin)).at(2) + "_making_history.SIM.H5";
    }

    // Cumulatives and the component balance of every stored step.
    void readBack(const std::string& results, RunFigures& f)
    {
        trux_test::resetSimulatorData();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
        trux_run::DeckModel read("TRUX.txt");
        SimulationModel& model = read.model();
        auto& block = dynamic_cast<ReservoirWellsControlSEQ_block&>(model);
        const std::vector<Well*>& wells = *block.wellManager().wells;
        const int nc = GlobalCounts::nc;
        const int np = GlobalCounts::np;
        const int records = resultsRecordCount(results);
        EXPECT_GE(records, 31);
        std::unique_ptr<Fluid> streamFluid = block.reservoir().threadFluid(0)->copyForCells(2);
        ovrix::ADvector_T stream(static_cast<std::size_t>(GlobalCounts::propertyCount), ovrix::ADscalar());

        std::vector<WellStateRecord> states;
        loadStoredUnknowns(model, results, 0);
        std::vector<double> before = molesInPhases(model);
        const std::vector<double> initial = before;
        std::vector<double> imbalance(static_cast<std::size_t>(nc), 0.0);
        double previous = readModelWellStates(model, results, 0, states);
        for (int k = 1; k < records; ++k) {
            const double time = readModelWellStates(model, results, k, states);
            const double dt = time - previous;
            previous = time;
            loadStoredUnknowns(model, results, k);
            const LevelRecord& r = model.levels.levels[0];
            std::vector<double> outflow(static_cast<std::size_t>(nc), 0.0);
            ASSERT_EQ(states.size(), wells.size());
            for (std::size_t w = 0; w < wells.size(); ++w) {
                const Well& well = *wells[w];
                const WellStateRecord& s = states[w];
                for (int j = 0; j < well.perforationCount; ++j) {
                    const ovrix::ADscalar* row;
                    if (well.wellSign == kProducerSign) {
                        const int cell = well.perforationCells[static_cast<std::size_t>(j)];
                        row = &r.variables[static_cast<std::size_t>(cell) * r.width()];
                    } else {
                        const WellControl& control = *well.activeControl;
                        for (ovrix::ADscalar& v : stream) v = 0.0;
                        stream[static_cast<std::size_t>(L::PRES)] = s.vPressures.at(static_cast<std::size_t>(j) + 1);
                        stream[static_cast<std::size_t>(L::TEMP)] = control.injectionTemperature;
                        for (int c = 0; c < nc; ++c)
                            stream[static_cast<std::size_t>(L::ZC + c)] =
                                control.injectionComposition.at(static_cast<std::size_t>(c));
                        int status = 0;
                        streamFluid->wellFlash(&stream[0], 0, status);
                        row = &stream[0];
                    }
                    for (int p = 0; p < np; ++p) {
                        const double q = s.vPhaseRates.at(static_cast<std::size_t>(j * np + p));
                        if (q == 0.0) continue;
                        for (int c = 0; c < nc; ++c)
                            outflow[static_cast<std::size_t>(c)] +=
                                q * row[L::DENSITY + p].value * row[L::XCP + p * nc + c].value;
                    }
                }
                const double gas = s.vPhaseRatesAtSC.at(static_cast<std::size_t>(gasPhaseIndex)) * dt;
                const double oil = s.vPhaseRatesAtSC.at(static_cast<std::size_t>(oilPhaseIndex)) * dt;
                if (well.wellSign == kInjectorSign) {
                    f.gasInjected -= gas;
                } else {
                    f.gasProduced += gas;
                    f.oilProduced += oil;
                }
            }
            const std::vector<double> after = molesInPhases(model);
            double inPlace = 0.0;
            for (double m : before) inPlace += m;
            for (int c = 0; c < nc; ++c) {
                const double step = before[static_cast<std::size_t>(c)] - after[static_cast<std::size_t>(c)] -
                                    outflow[static_cast<std::size_t>(c)] * dt;
                imbalance[static_cast<std::size_t>(c)] += step;
                f.stepImbalance = std::max(f.stepImbalance, std::fabs(step) / inPlace);
            }
            before = after;
        }
        for (int c = 0; c < nc; ++c) {
            const double relative =
                std::fabs(imbalance[static_cast<std::size_t>(c)]) / initial[static_cast<std::size_t>(c)];
            if (relative >= f.imbalance) {
                f.imbalance = relative;
                f.imbalanceComponent = c;
            }
        }
        f.endTime = previous;
        f.finished = std::fabs(previous - 300.0) < 1e-9;
    }
};

TEST_F(CompositionalExamples, DepletionClosesItsBalancesAndAgreesWithTheNaturalVariables)
{
    runDeckCase(kDepletion);
}

TEST_F(CompositionalExamples, CarbonDioxideInjectionClosesItsBalancesAndAgreesWithTheNaturalVariables)
{
    runDeckCase(kInjection);
}

}  // namespace
