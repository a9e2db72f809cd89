// Derivatives of the functionals at a stored step of the black-oil water
// flood (a producer under BHP or oil-rate control, standard or
// multisegment, and a water injector under rate control): the AD
// derivatives against the finite differences of the same routines, the
// state derivatives of the net-present-value and misfit term against
// finite differences of the term itself, the fold of two objectives, and
// the edge cases of the perturbations, each leaving the model as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "DeckModelSupport.h"
#include "Formulations/NonlinearFormulation.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Wells/Well.h"
#include "Wells/WellManager.h"
#include "ProgramRunSupport.h"

namespace {

using ovrix::ADscalar;

// The black-oil flood (three phases, gas out of solution near the
// producer) or, with `waterFlood`, the two-phase dead-oil water flood; the
// producer under an oil rate or its BHP, optionally as one segment of 10 m.
// The example's oil holds RS 70, a row of its PVTO table, so the bubble
// point of every undersaturated cell sits on a corner of the saturated
// curves, where a central difference averages two slopes; `rs` moves it.
std::string floodDeck(bool segmented, bool producerOnRate, bool waterFlood, const char* rs = nullptr)
{
    std::string deck = trux_test::readFile(std::string(TRUX_SOURCE_DIR) + (waterFlood ? "/examples/deadoil_2d/TRUX.txt"
                                                                                       : "/examples/history_blackoil/TRUX.txt"));
    const auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = deck.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) deck.replace(at, from.size(), to);
    };
    const std::string segments = "\nWELSEGS\n  PROD /\n  1 1 10.0 2000.0 0.0 0.1 1e-4 /\n/\n/\n";
    if (waterFlood) {
        if (producerOnRate) replace("PROD OPEN BHP * * * * * 150.0 /", "PROD OPEN ORAT 60.0 4* 150.0 /");
        if (segmented) replace("\nWCONINJE\n", segments + "\nWCONINJE\n");
        return deck;
    }
    if (rs != nullptr) replace("RS\n  70.0 /", std::string("RS\n  ") + rs + " /");
    if (producerOnRate) replace("PROD OPEN BHP * * * * * 120.0 /", "PROD OPEN ORAT 150.0 4* 120.0 /");
    if (segmented) replace("\nOUTPUT\n", segments + "\nOUTPUT\n");
    return deck;
}

// Every value and derivative entry of the model's level records and of the
// wells' phase rates, for bit-for-bit comparisons.
std::vector<double> modelBits(ReservoirWellsControlSEQ_block& model)
{
    std::vector<double> bits;
    const auto add = [&](const ADscalar& x) {
        bits.push_back(x.value);
        for (std::size_t k = 0; k < x.derivatives.size(); ++k) {
            bits.push_back(static_cast<double>(x.derivatives.p_bob[k].block));
            for (double v : x.derivatives.p_bob[k].v) bits.push_back(v);
        }
    };
    for (const LevelRecord& r : model.levels.levels)
        for (std::size_t k = 0; k < r.blockCount() * r.width(); ++k) add(r.variables[k]);
    for (Well* w : *model.wellManager().wells)
        for (std::size_t p = 0; p < static_cast<std::size_t>(GlobalCounts::np); ++p) add(w->phaseRatesAtSC[p]);
    return bits;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    return true;
}

class FunctionalDerivatives : public simulation_test::SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
        OptimizationSettings::instance() = OptimizationSettings();
    }
    void TearDown() override
    {
        objectives.reset();
        problem.reset();
        controller.reset();
        OptimizationSettings::instance() = OptimizationSettings();
        SimulationTest::TearDown();
    }

    // One converged step of 5 days, re-assembled with AD at its end state;
    // the problem holds the step's well states as report record 1 and one
    // control per well bound to its active target.
    // A fresh model of the step each time, as a fresh process would build it.
    void buildStep(bool segmented, bool producerOnRate, bool waterFlood = false, const char* rs = nullptr)
    {
        objectives.reset();
        problem.reset();
        controller.reset();
        simulation_test::resetSimulatorData();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
        trux_test::writeFile("TRUX.txt", floodDeck(segmented, producerOnRate, waterFlood, rs));
        controller = trux_test::controllerOfDeck("TRUX.txt");
        model = dynamic_cast<ReservoirWellsControlSEQ_block*>(controller->models()[0].get());
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(model->solveStep({.dt = 5.0}));
        model->newtonSolver().assembleSystem(5.0);
        const std::vector<WellStateRecord>& states = model->wellManager().saveWellStates();

        OptimizationSettings& s = OptimizationSettings::instance();
        s.multilevel = true;
        s.maxIterations = 1;
        ModelResultsAccess access;
        access.readWellStates = [](SimulationModel&, const std::string&, int, std::vector<WellStateRecord>&) {
            return 0.0;
        };
        access.loadCellState = [](SimulationModel&, const std::string&, int) {};
        access.storedRecordCount = [](const std::string&) { return 2; };
        problem = std::make_unique<OptimizationProblem>(*controller, access);
        s.multilevel = false;
        s.maxIterations = 0;
        s.wellDataCount = GlobalCounts::np + 1;

        std::vector<Well*>& wells = *model->wellManager().wells;
        problem->wellNames.clear();
        problem->wellGroups.clear();
        problem->wellTypes.clear();
        problem->controls.clear();
        for (std::size_t w = 0; w < wells.size(); ++w) {
            problem->wellNames.push_back(wells[w]->name);
            problem->wellGroups.push_back("G");
            problem->wellTypes.push_back(wells[w]->wellSign);
            ControlParameter c;
            c.key = "C" + std::to_string(w);
            c.wellIndex = static_cast<int>(w);
            c.actsAtStep = true;
            WellControl& active = *wells[w]->activeControl;
            c.targetValue = active.type == 0 ? &active.bhp.value : &active.rate.value;
            c.adIndex = 1000000 + static_cast<int>(w);
            problem->controls.push_back(c);
        }
        problem->wellStates = {states, states};
        problem->intervalScheduleStep = {0};
        problem->timeWeights = {0.0, 5.0};
        problem->recordTimes = {0.0, 5.0};
        problem->reportStepCount = 1;
        const std::size_t m = static_cast<std::size_t>(s.wellDataCount);
        problem->observedHistory = {std::vector<double>(wells.size() * m, 0.0)};
        for (std::size_t w = 0; w < wells.size(); ++w)
            for (std::size_t q = 0; q < m; ++q)
                problem->observedHistory[0][w * m + q] =
                    q + 1 < m ? 0.8 * states[w].vPhaseRatesAtSC[q] + 3.0 : states[w].vPressures[0] - 7.0;
        problem->historyDeviations = {std::vector<double>(wells.size() * m, 2.0)};
        problem->historyWellStates = {std::vector<std::string>(wells.size(), "ACTIVE")};

        objectives = std::make_unique<Objectives>(problem.get(), controller.get());
        const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
        std::vector<double> prices(np * wells.size(), 0.0), rates(np * wells.size(), 0.1);
        const auto price = [&](int phase, double value) {
            if (phase < 0) return;  // not a phase of this deck
            for (std::size_t w = 0; w < wells.size(); ++w)
                prices[static_cast<std::size_t>(phase) * wells.size() + w] = value;
        };
        price(oilPhaseIndex, 60.0);
        price(waterPhaseIndex, -5.0);
        price(gasPhaseIndex, 0.2);
        std::vector<double> weights(np * wells.size() + wells.size(), 1.0);
        objectives->wellPhaseWeights = {prices, weights};
        objectives->discountRates = {rates, rates};
        objectives->saturationWeights = {std::vector<double>(np, 0.0), std::vector<double>(np, 3.0)};
    }

    // Functional `kind` over `domain` as the only objective, evaluated over
    // the step.
    void useFunctional(int kind, const std::string& domain)
    {
        Functional f("F", objectives.get());
        f.kind = kind;
        f.domain = domain;
        f.bound = 1.0;
        f.activeAt = {0};
        f.tableIndex = kind == Fn_LSM ? 1 : 0;
        objectives->objectives = {f};
        objectives->constraints.clear();
        objectives->numObjectives = 1;
        objectives->numConstraints = 0;
        objectives->numFunctions = 1;
        std::vector<double> values(1, 0.0);
        objectives->evaluateStep(0, objectives->objectives, values);
    }

    std::unique_ptr<SimulationController> controller;
    ReservoirWellsControlSEQ_block* model = nullptr;
    std::unique_ptr<OptimizationProblem> problem;
    std::unique_ptr<Objectives> objectives;
};

// Largest |ad - fd| over the entries, relative to the largest |ad| (at
// least `floor`).
double relativeDifference(const std::vector<double>& ad, const std::vector<double>& fd, double floor,
                          const std::vector<bool>& skip = {})
{
    double scale = floor, worst = 0.0;
    for (double x : ad) scale = std::max(scale, std::fabs(x));
    for (std::size_t k = 0; k < ad.size() && k < fd.size(); ++k)
        if (k >= skip.size() || !skip[k]) worst = std::max(worst, std::fabs(ad[k] - fd[k]));
    return worst / scale;
}

// The unknowns that are phase compositions of a cell in which not every
// phase is present (undersaturated oil), whose agreement is also reported
// on its own.
std::vector<bool> undersaturatedCompositionUnknowns(ReservoirWellsControlSEQ_block& model, std::size_t length)
{
    std::vector<bool> marked(length, false);
    const LevelRecord& cells = model.levels.levels[0];
    const auto V = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    const int first = CellPropertyLayout::XCP, last = first + GlobalCounts::np * GlobalCounts::nc;
    for (std::size_t e = 0; e < static_cast<std::size_t>(GlobalCounts::nb); ++e) {
        const int status = cells.status[e];
        if (model.formulation().phasesOf(status).size() == static_cast<std::size_t>(GlobalCounts::np)) continue;
        const std::int32_t* map = cells.layout.m_indicator_tbl[static_cast<std::size_t>(status)];
        for (int col = first; col < last; ++col)
            if (map[col] >= 0 && e * V + static_cast<std::size_t>(map[col]) < length)
                marked[e * V + static_cast<std::size_t>(map[col])] = true;
    }
    return marked;
}

struct ModeCase {
    const char* name;
    bool segmented;
    bool producerOnRate;
    int kind;
    const char* domain;
    // The two-phase dead-oil water flood instead of the black-oil flood.
    bool waterFlood = false;
};

// Kinds 0-17 over standard and multisegment producers under BHP and rate
// control, per-well ("*", the group, a list) and per-step ("FIELD", a well
// name) layouts; the injector holds its water rate throughout.
const ModeCase kModeCases[] = {
    {"WIR_star", false, false, Fn_WIR, "*"},
    {"GIR_field", false, false, Fn_GIR, "FIELD"},
    {"OIR_group", false, false, Fn_OIR, "G"},
    {"WPR_star", false, false, Fn_WPR, "*"},
    {"GPR_prod", false, false, Fn_GPR, "PROD"},
    {"OPR_field", false, false, Fn_OPR, "FIELD"},
    {"GOR_list", false, false, Fn_GOR, "PROD INJ"},
    {"WCT_star", false, false, Fn_WCT, "*"},
    {"LPR_prod", false, false, Fn_LPR, "PROD"},
    {"NPV_field", false, false, Fn_NPV, "FIELD"},
    {"BHP_star", false, false, Fn_BHP, "*"},
    {"LSM_field", false, false, Fn_LSM, "FIELD"},
    {"ZERO", false, false, Fn_ZERO, "FIELD"},
    {"WIT", false, false, Fn_WIT, "FIELD"},
    {"WPT", false, false, Fn_WPT, "FIELD"},
    {"OPT", false, false, Fn_OPT, "FIELD"},
    {"GPT", false, false, Fn_GPT, "FIELD"},
    {"GIT", false, false, Fn_GIT, "FIELD"},
    {"rate_OPR_star", false, true, Fn_OPR, "*"},
    {"rate_NPV", false, true, Fn_NPV, "FIELD"},
    {"rate_BHP_prod", false, true, Fn_BHP, "PROD"},
    {"msw_OPR_star", true, false, Fn_OPR, "*"},
    {"msw_WCT_field", true, false, Fn_WCT, "FIELD"},
    {"msw_NPV", true, false, Fn_NPV, "FIELD"},
    {"msw_LSM", true, false, Fn_LSM, "FIELD"},
    {"msw_BHP_star", true, false, Fn_BHP, "*"},
    {"msw_rate_GPR_prod", true, true, Fn_GPR, "PROD"},
    {"msw_rate_WPT", true, true, Fn_WPT, "FIELD"},
    {"water_WIR_star", false, false, Fn_WIR, "*", true},
    {"water_WPR_prod", false, false, Fn_WPR, "PROD", true},
    {"water_OPR_field", false, false, Fn_OPR, "FIELD", true},
    {"water_WCT_star", false, false, Fn_WCT, "*", true},
    {"water_LPR_group", false, false, Fn_LPR, "G", true},
    {"water_NPV_field", false, false, Fn_NPV, "FIELD", true},
    {"water_LSM_field", false, false, Fn_LSM, "FIELD", true},
    {"water_BHP_star", false, false, Fn_BHP, "*", true},
    {"water_rate_OPR_prod", false, true, Fn_OPR, "PROD", true},
    {"water_rate_BHP_prod", false, true, Fn_BHP, "PROD", true},
    {"water_msw_WCT_field", true, false, Fn_WCT, "FIELD", true},
    {"water_msw_LSM", true, false, Fn_LSM, "FIELD", true},
    {"water_msw_rate_OPT", true, true, Fn_OPT, "FIELD", true},
};

TEST_F(FunctionalDerivatives, ADAndCentralDifferencesGiveTheSameBlocks)
{
    OptimizationSettings::instance().finiteDifferenceScheme = 2;
    OptimizationSettings::instance().perturbationMin = 1e-6;
    double worstOverall = 0.0, worstComposition = 0.0;
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.name);
        // The bubble point between the PVTO rows (see floodDeck).
        buildStep(c.segmented, c.producerOnRate, c.waterFlood, "67.3");
        if (HasFatalFailure()) return;
        useFunctional(c.kind, c.domain);
        const std::vector<double> before = modelBits(*model);

        std::vector<double> adState, fdState, adControls, fdControls;
        objectives->derivativesByState(0, kDerivativesByAD, adState);
        objectives->derivativesByState(0, kDerivativesByFiniteDifferences, fdState);
        objectives->derivativesByControls(0, kDerivativesByAD, adControls);
        objectives->derivativesByControls(0, kDerivativesByFiniteDifferences, fdControls);
        EXPECT_TRUE(sameBits(before, modelBits(*model))) << "the finite differences changed the model";

        const std::size_t unknowns = static_cast<std::size_t>(model->newtonSolver().numEquations);
        ASSERT_EQ(adState.size(), unknowns);
        ASSERT_EQ(fdState.size(), unknowns);
        ASSERT_EQ(adControls.size(), problem->controls.size());
        ASSERT_EQ(fdControls.size(), problem->controls.size());
        double norm = 0.0;
        for (double x : adState) norm = std::max(norm, std::fabs(x));
        // Nothing injects gas or oil.
        if (c.kind == Fn_ZERO || c.kind == Fn_GIR || c.kind == Fn_OIR || c.kind == Fn_GIT) EXPECT_EQ(norm, 0.0);
        else EXPECT_GT(norm, 0.0) << "a case whose derivatives vanish tests nothing";
        const std::vector<bool> compositions = undersaturatedCompositionUnknowns(*model, unknowns);
        const double state = relativeDifference(adState, fdState, 1e-12);
        std::vector<bool> others(compositions.size());
        for (std::size_t k = 0; k < compositions.size(); ++k) others[k] = !compositions[k];
        const double composition = relativeDifference(adState, fdState, 1e-12, others);
        worstComposition = std::max(worstComposition, composition);
        const double controls = relativeDifference(adControls, fdControls, 1e-12);
        EXPECT_LT(state, 1e-5);
        EXPECT_LT(controls, 1e-5);
        worstOverall = std::max({worstOverall, state, controls});
        std::printf("[ agreement ] %-20s state %.2e controls %.2e (largest |dF/dx| %.3e), undersaturated "
                    "compositions %.2e\n",
                    c.name, state, controls, norm, composition);
    }
    std::printf("[ agreement ] worst relative difference AD vs central FD: %.2e; at undersaturated compositions "
                "%.2e\n",
                worstOverall, worstComposition);
}

// At the default step (forward, h = 1e-8) the differences of the wells' own
// unknowns agree with AD: their step is relative to the value, as the cell
// variables' is.  An absolute step of 1e-8 on a pressure of a hundred bar
// or more leaves the rates' difference a few hundred roundings deep.
TEST_F(FunctionalDerivatives, AtTheDefaultStepTheWellUnknownsDifferencesAgreeWithAD)
{
    OptimizationSettings::instance().finiteDifferenceScheme = 1;
    OptimizationSettings::instance().perturbationMin = 1e-8;
    const ModeCase cases[] = {
        {"NPV", false, false, Fn_NPV, "FIELD"},
        {"msw_NPV", true, false, Fn_NPV, "FIELD"},
        {"water_NPV_field", false, false, Fn_NPV, "FIELD", true},
        {"water_OPR_field", false, false, Fn_OPR, "FIELD", true},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        buildStep(c.segmented, c.producerOnRate, c.waterFlood, "67.3");
        if (HasFatalFailure()) return;
        useFunctional(c.kind, c.domain);
        std::vector<double> ad, fd;
        objectives->derivativesByState(0, kDerivativesByAD, ad);
        objectives->derivativesByState(0, kDerivativesByFiniteDifferences, fd);
        ASSERT_EQ(ad.size(), fd.size());
        for (std::size_t w = 0; w < model->wellManager().wells->size(); ++w) {
            const auto k = static_cast<std::size_t>(objectives->bhpStatePosition(static_cast<int>(w)));
            ASSERT_LT(k, ad.size());
            if (ad[k] == 0.0) continue;
            EXPECT_LT(std::fabs(fd[k] - ad[k]), 1e-6 * std::fabs(ad[k])) << "well " << w << ": AD " << ad[k]
                                                                         << ", FD " << fd[k];
        }
    }
}

// With the example's RS 70, a row of its PVTO table, the injector's cell
// (oil and water; the injected water leaves the oil's composition as it
// was) has its bubble point exactly on a corner of the saturated curves.
// There the oil properties have two slopes with respect to the oil's own
// fraction: the AD derivative is the slope of the segment the look-up takes,
// a one-sided difference, while a central difference averages the two.
TEST_F(FunctionalDerivatives, AtABubblePointOnATableRowTheADDerivativeIsOneSided)
{
    using L = CellPropertyLayout;
    buildStep(false, false);
    if (HasFatalFailure()) return;
    LevelRecord& cells = model->levels.levels[0];
    const std::size_t width = cells.width();
    const int o = oilPhaseIndex;
    const int column = L::XCP + o * GlobalCounts::nc + o;
    std::size_t cell = 0;
    while (model->formulation().phasesOf(cells.status[cell]).size() == static_cast<std::size_t>(GlobalCounts::np))
        ++cell;
    ASSERT_LT(cell, static_cast<std::size_t>(GlobalCounts::nb));
    const int unknown = cells.layout.m_indicator_tbl[static_cast<std::size_t>(cells.status[cell])][column];
    ASSERT_GE(unknown, 0) << "the oil fraction of undersaturated oil is an unknown";
    ADscalar* row = cells.variables.p_bob + cell * width;
    const std::vector<double> before = modelBits(*model);
    const std::vector<ADscalar> saved(row, row + width);

    const int properties[] = {L::DENSITY + o, L::MOBILITY + o};
    const double x = row[column].value;
    const double h = 1e-6 * x;
    std::vector<double> low, high;
    for (double step : {-h, h}) {
        row[column].value = x + step;
        problem->recomputeCellProperties(static_cast<int>(cell));
        for (int p : properties) (step < 0 ? low : high).push_back(row[p].value);
        std::copy(saved.begin(), saved.end(), row);
    }
    for (std::size_t k = 0; k < 2; ++k) {
        const ADscalar& y = saved[static_cast<std::size_t>(properties[k])];
        double ad = 0.0;
        for (std::size_t b = 0; b < y.derivatives.size(); ++b)
            if (static_cast<std::size_t>(y.derivatives.p_bob[b].block) == cell)
                ad = y.derivatives.p_bob[b].v[static_cast<std::size_t>(unknown)];
        const double backward = (y.value - low[k]) / h;
        const double forward = (high[k] - y.value) / h;
        const double central = (high[k] - low[k]) / (2.0 * h);
        SCOPED_TRACE(k == 0 ? "oil density" : "oil mobility");
        EXPECT_LT(std::min(std::fabs(ad - backward), std::fabs(ad - forward)), 1e-5 * std::fabs(ad));
        EXPECT_GT(std::fabs(forward - backward), 1e-3 * std::fabs(ad)) << "no corner at this bubble point";
        EXPECT_GT(std::fabs(central - ad), 1e-4 * std::fabs(ad));
    }
    EXPECT_TRUE(sameBits(before, modelBits(*model)));
}

// The variable behind a position of the global unknown vector: a cell's
// primary variable or a well's bottom-hole pressure; null for the other
// well unknowns.
ADscalar* variableAt(ReservoirWellsControlSEQ_block& model, Objectives& o, std::int64_t position)
{
    LevelRecord& cells = model.levels.levels[0];
    const auto V = static_cast<std::int64_t>(GlobalCounts::unknownsPerCell);
    if (position < GlobalCounts::nb * V) {
        const std::size_t e = static_cast<std::size_t>(position / V);
        const std::int32_t* map = cells.layout.m_indicator_tbl[static_cast<std::size_t>(cells.status[e])];
        for (std::size_t col = 0; col < cells.width(); ++col)
            if (map[col] == position % V) return &cells.variables[e * cells.width() + col];
        return nullptr;
    }
    std::vector<Well*>& wells = *model.wellManager().wells;
    for (std::size_t w = 0; w < wells.size(); ++w)
        if (o.bhpStatePosition(static_cast<int>(w)) == position) return &wells[w]->bhpVariable();
    return nullptr;
}

struct TermCase {
    const char* name;
    bool segmented;
    int kind;
    // Saturation observations: 0 none, 1 every phase, 2 only the phase
    // whose saturation closes the sum.
    int saturations;
    // The misfit through the PCA of data: 0 none, 1 on the data, 2 on their
    // logarithms.
    int dataPca = 0;
};

const TermCase kTermCases[] = {
    {"npv_standard", false, Fn_NPV, 0},
    {"npv_multisegment", true, Fn_NPV, 0},
    {"misfit_standard", false, Fn_LSM, 1},
    {"misfit_multisegment", true, Fn_LSM, 1},
    {"misfit_closing_saturation", false, Fn_LSM, 2},
    {"data_pca_standard", false, Fn_LSM, 1, 1},
    {"data_pca_multisegment_log", true, Fn_LSM, 1, 2},
    {"data_pca_closing_saturation_log", false, Fn_LSM, 2, 2},
};

// The PCA of data over this step's well data and saturations (and one
// earlier step's well data, which the state does not move): a fixed
// three-row projection, observations off the simulated values.  The
// coefficients r are made by the misfit itself at the first evaluation.
void setUpDataPca(const TermCase& c, std::size_t k, std::size_t nW, std::size_t m, std::size_t saturationCount,
                  const std::vector<double>& saturationObserved)
{
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    csr = ControlSpaceReduction();
    csr.dataPcaActive = true;
    csr.dataPcaLogScale = c.dataPca == 2;
    const std::size_t wellData = (k + 1) * nW * m;
    const std::size_t D = wellData + saturationCount;
    csr.dataCount = static_cast<int>(D);
    csr.observedDataOffsets.assign(k + 1, static_cast<int>(wellData));
    constexpr std::size_t K = 3;
    csr.dataPcaDimension = static_cast<int>(K);
    csr.dataPcaSingularValues = {2.0, 1.0, 0.5};
    csr.dataPcaProjection.resize(K * D);
    for (std::size_t j = 0; j < K; ++j)
        for (std::size_t i = 0; i < D; ++i)
            csr.dataPcaProjection[i * K + j] = std::sin(1.0 + 0.37 * static_cast<double>(j * D + i));
    csr.observedData.assign(D, 0.3);
    for (std::size_t i = 0; i < saturationCount; ++i)
        csr.observedData[wellData + i] = saturationObserved[i] > ControlSpaceReduction::kUnmeasuredSaturation
                                             ? saturationObserved[i] - 0.02
                                             : ControlSpaceReduction::kUnmeasuredSaturation;
    csr.simulatedData.assign(D, 0.0);
}

// The state derivatives of npvAndMisfitTerm against central differences of
// the term itself: each variable moved, its cell and the wells recomputed,
// the well states saved as the step's record, the term evaluated again.
TEST_F(FunctionalDerivatives, TheTermsStateDerivativesAreTheDifferencesOfTheTerm)
{
    for (const TermCase& c : kTermCases) {
        SCOPED_TRACE(c.name);
        buildStep(c.segmented, false);
        if (HasFatalFailure()) return;
        const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
        const std::size_t nb = static_cast<std::size_t>(GlobalCounts::nb);
        LevelRecord& cells = model->levels.levels[0];
        // The saturation whose value closes the sum in a cell: a present
        // phase without an unknown of its own.
        const auto closingPhase = [&](std::size_t e) {
            const int status = cells.status[e];
            const std::int32_t* map = cells.layout.m_indicator_tbl[static_cast<std::size_t>(status)];
            for (int p : model->formulation().phasesOf(status))
                if (map[CellPropertyLayout::SAT + p] < 0) return p;
            return -1;
        };
        if (c.saturations != 0) {
            OptimizationSettings::instance().saturationHistory = true;
            problem->saturationHistory = {std::vector<double>(np * nb, -1.0)};
            for (std::size_t e = 0; e < nb; e += 3)
                for (std::size_t p = 0; p < np; ++p)
                    if (c.saturations == 1 || static_cast<int>(p) == closingPhase(e))
                        problem->saturationHistory[0][p * nb + e] =
                            cells.variables[e * cells.width() + CellPropertyLayout::SAT + p].value + 0.05;
        }
        const std::vector<double>& cf = objectives->wellPhaseWeights[c.kind == Fn_LSM ? 1 : 0];
        const std::vector<double>& second =
            c.kind == Fn_LSM ? objectives->saturationWeights[1] : objectives->discountRates[0];
        std::vector<Well*>& wells = *model->wellManager().wells;
        const auto evaluate = [&] {
            const double term = objectives->npvAndMisfitTerm(0, c.kind, cf, second);
            if (c.dataPca == 0) return term;
            std::vector<double> values{term};
            Objectives::dataPcaMisfit(values);
            return values[0];
        };
        if (c.dataPca != 0) {
            const auto k = static_cast<std::size_t>(problem->intervalScheduleStep.at(0));
            const std::vector<double> noSaturations;
            const std::vector<double>& observedSaturations =
                c.saturations != 0 ? problem->saturationHistory[0] : noSaturations;
            setUpDataPca(c, k, wells.size(), static_cast<std::size_t>(OptimizationSettings::instance().wellDataCount),
                         observedSaturations.size(), observedSaturations);
            evaluate();
        }
        std::vector<double> derivative;
        objectives->npvAndMisfitDerivativesByState(0, c.kind, kDerivativesByAD, cf, second, derivative);

        const auto termAt = [&](ADscalar& x, double value, int cell) {
            x.value = value;
            if (cell >= 0) problem->recomputeCellProperties(cell);
            for (Well* w : wells) w->computeProperties();
            problem->wellStates[1] = model->wellManager().saveWellStates();
            return evaluate();
        };
        int checked = 0, closingChecked = 0;
        double worst = 0.0, scale = 1e-12;
        for (double d : derivative) scale = std::max(scale, std::fabs(d));
        const auto V = static_cast<std::int64_t>(GlobalCounts::unknownsPerCell);
        const std::vector<bool> apart = undersaturatedCompositionUnknowns(*model, derivative.size());
        for (std::int64_t position = 0; position < static_cast<std::int64_t>(derivative.size()); ++position) {
            if (apart[static_cast<std::size_t>(position)]) continue;
            ADscalar* x = variableAt(*model, *objectives, position);
            if (x == nullptr) continue;
            const int cell = position < GlobalCounts::nb * V ? static_cast<int>(position / V) : -1;
            const std::vector<ADscalar> row =
                cell >= 0 ? std::vector<ADscalar>(&cells.variables[static_cast<std::size_t>(cell) * cells.width()],
                                                  &cells.variables[(static_cast<std::size_t>(cell) + 1) * cells.width()])
                          : std::vector<ADscalar>();
            const double v = x->value;
            const double h = std::max(1e-6, std::fabs(v) * 1e-6);
            const double up = termAt(*x, v + h, cell);
            const double down = termAt(*x, v - h, cell);
            if (cell >= 0)
                std::copy(row.begin(), row.end(), &cells.variables[static_cast<std::size_t>(cell) * cells.width()]);
            termAt(*x, v, -1);
            const double fd = (up - down) / (2.0 * h);
            worst = std::max(worst, std::fabs(fd - derivative[static_cast<std::size_t>(position)]));
            if (std::fabs(fd) > 0.0) ++checked;
            if (c.saturations == 2 && cell >= 0 && cell % 3 == 0 && closingPhase(static_cast<std::size_t>(cell)) >= 0 &&
                std::fabs(derivative[static_cast<std::size_t>(position)]) > 0.0)
                ++closingChecked;
        }
        EXPECT_GT(checked, 0);
        if (c.saturations == 2) {
            EXPECT_GT(closingChecked, 0) << "no closing saturation was observed";
        }
        EXPECT_LT(worst / scale, 1e-5);
        std::printf("[ term ] %-26s %d variables, largest |dT/dx| %.3e, relative difference %.2e\n", c.name, checked,
                    scale, worst / scale);
    }
}

// With only the closing saturation observed in a cell, its residual enters
// every primary saturation of the cell with a minus sign.
TEST_F(FunctionalDerivatives, TheClosingSaturationEntersTheOtherSaturationsWithAMinusSign)
{
    buildStep(false, false);
    if (HasFatalFailure()) return;
    const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
    const std::size_t nb = static_cast<std::size_t>(GlobalCounts::nb);
    LevelRecord& cells = model->levels.levels[0];
    const std::size_t e = 0;
    const int status = cells.status[e];
    const std::int32_t* map = cells.layout.m_indicator_tbl[static_cast<std::size_t>(status)];
    int closing = -1;
    for (int p : model->formulation().phasesOf(status))
        if (map[CellPropertyLayout::SAT + p] < 0) closing = p;
    ASSERT_GE(closing, 0);
    OptimizationSettings::instance().saturationHistory = true;
    problem->saturationHistory = {std::vector<double>(np * nb, -1.0)};
    const double S = cells.variables[e * cells.width() + CellPropertyLayout::SAT + closing].value;
    problem->saturationHistory[0][static_cast<std::size_t>(closing) * nb + e] = S - 0.1;
    std::vector<double> weights(np, 0.0);
    weights[static_cast<std::size_t>(closing)] = 2.0;
    std::vector<double> cf(np * 2 + 2, 0.0);
    std::vector<double> derivative;
    objectives->npvAndMisfitDerivativesByState(0, Fn_LSM, kDerivativesByAD, cf, weights, derivative);
    const double g = 2.0 * 2.0 * 0.1;  // weight x 2 x (S - obs), deviation 1
    const auto V = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    int primary = 0;
    for (std::size_t p = 0; p < np; ++p) {
        const std::int32_t own = map[CellPropertyLayout::SAT + p];
        if (own < 0) continue;
        EXPECT_NEAR(derivative[e * V + static_cast<std::size_t>(own)], -g, 1e-12) << "phase " << p;
        ++primary;
    }
    EXPECT_GT(primary, 0);
}

// Two net-present-value objectives under WEIGHTSUM: the first block is
// l0 dF0 + l1 dF1 with the aggregate's weights, and l0 dF0 alone when the
// second objective is not active at the step.
TEST_F(FunctionalDerivatives, TwoObjectivesFoldIntoTheFirstBlockWithTheAggregatesWeights)
{
    buildStep(false, false);
    if (HasFatalFailure()) return;
    OptimizationSettings& s = OptimizationSettings::instance();
    s.decisionMaker = "WEIGHTSUM";
    s.decisionMakerParameters = {0.3, 0.7};
    std::vector<double> single[2];
    objectives->wellPhaseWeights[1] = objectives->wellPhaseWeights[0];
    for (double& p : objectives->wellPhaseWeights[1]) p *= -0.5;
    for (int h = 0; h < 2; ++h) {
        useFunctional(Fn_NPV, "FIELD");
        objectives->objectives[0].tableIndex = h;
        objectives->derivativesByState(0, kDerivativesByAD, single[h]);
    }
    for (bool secondActive : {true, false}) {
        SCOPED_TRACE(secondActive);
        Functional f0("F0", objectives.get()), f1("F1", objectives.get());
        f0.kind = f1.kind = Fn_NPV;
        f0.domain = f1.domain = "FIELD";
        f0.activeAt = {0};
        f1.activeAt = secondActive ? std::vector<int>{0} : std::vector<int>{5};
        f0.tableIndex = 0;
        f1.tableIndex = 1;
        objectives->objectives = {f0, f1};
        objectives->numObjectives = 2;
        objectives->numConstraints = 0;
        std::vector<double> values;
        objectives->evaluate(objectives->objectives, values);
        objectives->aggregateObjectives(values);
        std::vector<double> folded;
        objectives->derivativesByState(0, kDerivativesByAD, folded);
        ASSERT_EQ(folded.size(), single[0].size());
        double scale = 0.0;
        for (std::size_t k = 0; k < folded.size(); ++k) {
            const double expected = 0.3 * single[0][k] + (secondActive ? 0.7 * single[1][k] : 0.0);
            scale = std::max(scale, std::fabs(expected));
            EXPECT_NEAR(folded[k], expected, 1e-12 * std::max(1.0, std::fabs(expected))) << "entry " << k;
        }
        EXPECT_GT(scale, 0.0);
    }
}

// A mode other than 0 and 1 ends the run with exit code 1 once a well asks
// for a derivative.
TEST_F(FunctionalDerivatives, AnUnknownDerivativeModeEndsTheRun)
{
    buildStep(false, false);
    if (HasFatalFailure()) return;
    // No well of the domain asks: nothing fails.
    useFunctional(Fn_OPR, "NOWELL");
    std::vector<double> out;
    objectives->derivativesByState(0, 2, out);
    EXPECT_EQ(out, std::vector<double>(static_cast<std::size_t>(model->newtonSolver().numEquations), 0.0));
    useFunctional(Fn_OPR, "*");
    // The lines go to standard output, here sent to the error stream that
    // the death test reads.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            objectives->derivativesByState(0, 2, out);
        },
        ::testing::ExitedWithCode(1),
        "Inside Objectives::gradientOfPhaseRatesAtSCWithRespectTo:\n"
        "DerivativesEvaluation can be either:\n"
        "WITH_OVRIX or WITH_FINITE_DIFFERENCES\n");
}

struct EdgeCase {
    const char* name;
    int scheme;
    // The producer's BHP set before perturbing it as a control target; a
    // negative value leaves it as the step left it.
    double target;
    // Water saturation of the producer's cell set before its variables are
    // perturbed; a negative value perturbs the control instead.
    double saturation;
    // Expected points and divisor of the difference quotient (control
    // cases).
    double low;
    double high;
    double divisor;
    // Text the log must hold (empty: no check).
    const char* message;
};

const EdgeCase kEdgeCases[] = {
    // The step is relative to the value: 1e-8 x 100.
    {"forward_at_100", 1, 100.0, -1.0, 100.0, 100.0 + 1e-6, 1e-6, ""},
    {"central_at_100", 2, 100.0, -1.0, 100.0 - 1e-6, 100.0 + 1e-6, 2e-6, ""},
    {"central_at_5e-9", 2, 5e-9, -1.0, 5e-9 - 2.5e-9, 5e-9 + 2.5e-9, 5e-9, ""},
    {"backward_at_0", -1, 0.0, -1.0, 0.0, 1e-8, 1e-8,
     "Warning: cannot perform the backward or central perturbation here.Switched to the forward scheme.\n"},
    {"forward_saturation_1", 1, -1.0, 1.0, 0.0, 0.0, 0.0, "Warning: cannot perform forward perturbation"},
};

// The edge cases of the perturbations, each leaving the model as it was.
TEST_F(FunctionalDerivatives, PerturbationEdgeCasesLeaveTheModelAsItWas)
{
    buildStep(false, false);
    if (HasFatalFailure()) return;
    std::vector<Well*>& wells = *model->wellManager().wells;
    std::size_t producer = 0;
    while (wells[producer]->wellSign != kProducerSign) ++producer;
    Well& well = *wells[producer];
    // The injector's cell holds two phases, one saturation of its own.
    const std::size_t injector = producer == 0 ? 1 : 0;
    Well& injectorWell = *wells[injector];
    const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
    const auto ratesAt = [&](double bhp) {
        std::vector<double> r(np);
        well.bhpVariable().value = bhp;
        well.computeProperties();
        for (std::size_t p = 0; p < np; ++p) r[p] = well.phaseRatesAtSC[p].value;
        return r;
    };
    Logger::instance().setScreenLevel(3);
    for (const EdgeCase& c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        OptimizationSettings::instance().finiteDifferenceScheme = c.scheme;
        OptimizationSettings::instance().perturbationMin = 1e-8;
        LevelRecord& cells = model->levels.levels[0];
        const std::size_t width = cells.width();
        const double original = well.bhpVariable().value;
        if (c.target >= 0.0) {
            well.bhpVariable().value = c.target;
            well.computeProperties();
        }
        const std::size_t e = static_cast<std::size_t>(
            (c.saturation >= 0.0 ? injectorWell : well).perforationCells[0]);
        const std::int32_t* map = cells.layout.m_indicator_tbl[static_cast<std::size_t>(cells.status[e])];
        int primarySaturation = CellPropertyLayout::SAT;
        while (map[primarySaturation] < 0) ++primarySaturation;
        if (c.saturation >= 0.0) {
            cells.variables[e * width + static_cast<std::size_t>(primarySaturation)].value = c.saturation;
            problem->recomputeCellProperties(static_cast<int>(e));
            injectorWell.computeProperties();
            // The cell update keeps it 1e-10 below 1.
            ASSERT_NEAR(cells.variables[e * width + static_cast<std::size_t>(primarySaturation)].value, 1.0, 1e-9);
        }
        const std::vector<double> before = modelBits(*model);
        std::vector<double> dq;
        std::vector<std::int64_t> positions;
        ::testing::internal::CaptureStdout();
        if (c.saturation < 0.0) {
            problem->controls.emplace_back();
            problem->controls.back().targetValue = &well.bhpVariable().value;
            objectives->perturbControl(static_cast<int>(producer), static_cast<int>(problem->controls.size() - 1), dq,
                                       -2);
            problem->controls.pop_back();
        } else {
            objectives->perturbCellVariables(static_cast<int>(injector), dq, positions, -2);
        }
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(sameBits(before, modelBits(*model))) << "the perturbation changed the model";
        if (*c.message != '\0') {
            // The saturation case names the column and its value.
            char value[40];
            std::snprintf(value, sizeof value, "%.16e",
                          cells.variables[e * width + static_cast<std::size_t>(primarySaturation)].value);
            const std::string expected =
                c.saturation < 0.0 ? std::string(c.message)
                                   : std::string(c.message) + " of " +
                                         outputVariableNames[static_cast<std::size_t>(primarySaturation)] + " = " +
                                         value + ".\n";
            EXPECT_EQ(trux_test::occurrences(log, expected), 1) << log;
        }
        if (c.saturation < 0.0) {
            const std::vector<double> low = ratesAt(c.low), high = ratesAt(c.high);
            ratesAt(c.target);
            ASSERT_EQ(dq.size(), np);
            for (std::size_t p = 0; p < np; ++p)
                EXPECT_EQ(dq[p], (high[p] - low[p]) / c.divisor) << "phase " << p;
            EXPECT_TRUE(sameBits(before, modelBits(*model)));
        } else {
            // The saturation was differenced downward instead.
            const auto at = std::find(positions.begin(), positions.end(),
                                      static_cast<std::int64_t>(e) * GlobalCounts::unknownsPerCell +
                                          map[primarySaturation]);
            EXPECT_NE(at, positions.end()) << "the saturation got no entry";
        }
        well.bhpVariable().value = original;
        well.computeProperties();
    }
    Logger::instance().setScreenLevel(0);
}

} // namespace
