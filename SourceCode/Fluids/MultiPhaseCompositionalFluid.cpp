/*
 * Finds which of three phases are present in a cell or well stream of an equation-of-state fluid.
 * Cells get their state from the tie-simplex tables, whose vertex tolerance is set again before
 * each look-up; well streams are split by negative flashes of their own, which need no tables and
 * so also serve copies. A state is the bit mask of present phases less 1: 0 is phase 0 alone, 6
 * all three. Construction runs in a fixed order, cell storage, then negative-flash solver, then
 * tables, because each uses the one before. The scratch rows belong to the object, so two threads
 * must not share one.
 */
#include "Fluids/MultiPhaseCompositionalFluid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "CSAT/CSAT_MultiPhase.h"
#include "Common/FatalError.h"
#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/EOSPhase.h"
#include "Fluids/LiPseudoCritical.h"
#include "Fluids/NegativeFlashSolver.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// The phase count the tie-simplex tables serve.
constexpr int kTablePhases = 3;
// Vertex tolerances of the look-ups: the settings' value, then a wider one
// that confirms a change of state; a split uses 1.0.
constexpr double kSettingsTolerance = -1.0;
constexpr double kConfirmingTolerance = 0.1;
constexpr double kSplitTolerance = 1.0;
// The look-ups never defer a precision flash.
constexpr int kNoDeferral = 0;
// Look-up code that stateOfLookupCode passes through unchanged; detectPhaseChange turns it into a
// mark on the cell.
constexpr int kUnresolved = 7;
// A state that differs from every answer: the first detection copies the
// whole looked-up row.
constexpr int kNoState = -999;
// A stream phase whose fraction falls below this counts as absent (it holds
// no more than the traces below).
constexpr double kAbsentFraction = 1e-10;
// Stream states: the present-phase mask less 1; phases of each pair.
constexpr int kThreePhaseState = 6;
constexpr int kWaterPhase = 2;
constexpr int kAllPhases[kTablePhases] = {0, 1, 2};
// Tolerances of the stream's two-phase flashes (those of the tie-simplex
// starts).
constexpr double kPairSsiTolerance = 1e-4;
constexpr double kPairNewtonTolerance = 1e-8;
// A stream of at least this water fraction is water when it is one phase.
constexpr double kAqueousFraction = 0.5;
// The least mole fraction of a component in the stream flash.
constexpr double kTraceFraction = 1e-12;
// Two phases closer than this (Euclidean distance of their compositions)
// are one: the flash fell onto the trivial solution.
constexpr double kSamePhaseDistance = 1e-6;

// Compares phases a and b by the values of their compositions alone; derivatives play no part.
bool samePhase(const ADscalar* row, int a, int b, int nc)
{
    double d = 0.0;
    for (int i = 0; i < nc; ++i) {
        const double e = row[L::XCP + a * nc + i].value - row[L::XCP + b * nc + i].value;
        d += e * e;
    }
    return std::sqrt(d) < kSamePhaseDistance;
}

// Decks this model cannot run, refused before anything is built.
void refuseInput(const FluidData& input, int np)
{
    // The checks run in this order, so a deck without CSAT settings is told so even when its phase
    // count is wrong too. The phase masks and pair tables below rely on np being 3.
    if (!input.isCSAT)
        fatalError(kExitInputError, "The COMPOSITIONAL fluid model with ", np,
                   " phases (MultiPhaseCompositionalFluid) takes its phase states only from the tie-simplex tables, "
                   "but the deck gives no CSAT settings (CSAT keyword missing). Exit...\n");
    if (np != kTablePhases)
        fatalError(kExitInputError, "The COMPOSITIONAL fluid model with ", np,
                   " phases (MultiPhaseCompositionalFluid) serves three phases (gas, oil, water). Exit...\n");
    if (input.water_flag)
        fatalError(kExitInputError,
                   "The COMPOSITIONAL fluid model with ", np,
                   " phases (MultiPhaseCompositionalFluid) does not take a water component: the fluid input's "
                   "water flag is set. Exit...\n");
}

}  // namespace

// The look-up numbers two states the other way round. Code 2 becomes state 3 (mask 4, phase 2
// alone) and code 3 becomes state 2 (mask 3, phases 0 and 1). Other codes, negative failures
// included, pass unchanged.
int MultiPhaseCompositionalFluid::stateOfLookupCode(int code)
{
    if (code == 2) return 3;
    if (code == 3) return 2;
    return code;
}

MultiPhaseCompositionalFluid::MultiPhaseCompositionalFluid()
{
    typeTag = FluidTypeTag::MultiPhaseCompositional;
    const SimulatorData& data = SimulatorData::instance();
    const FluidData& input = data.fluid;
    refuseInput(input, GlobalCounts::np);
    cellCount = GlobalCounts::nb;
    // Must be set before buildCellStorage, which fills the last flash pressures with its negative.
    pressureChangeThreshold = 50.0;
    componentData = std::make_unique<ComponentData>(hydrocarbonCount);
    // Library values come first and the deck's components go over them; the equation-of-state
    // constants are set last, once the data and eosType are final.
    componentData->loadComponentLibrary(input.componentNames);
    componentData->overrideFrom(input.components);
    componentData->eosType = kPengRobinsonEos;
    componentData->setEosConstants();
    buildCellStorage();
    csatEnabled = input.isCSAT;
    negativeFlashSolver =
        std::make_unique<NegativeFlashSolver>(*this, hydrocarbonCount, GlobalCounts::np, input.eosMaxIterations);
    // Both solvers start from the same components, which buildCellStorage has already worked out
    // for streamSolver_.
    negativeFlashSolver->setStartComponents(streamSolver_->startComponents());
    if (csatEnabled)
        csatMultiPhase = std::make_unique<CSAT_MultiPhase>(hydrocarbonCount, input.csatSettings,
                                                           negativeFlashSolver.get());
}

// Takes its own copy of the component data and fresh storage for `cells` cells; the source's
// K-values and cell marks are not carried over. Cell look-ups are off, while wellFlash still works
// through the copy's own streamSolver_.
MultiPhaseCompositionalFluid::MultiPhaseCompositionalFluid(const MultiPhaseCompositionalFluid& source, int cells)
    : Fluid(source),
      componentData(std::make_unique<ComponentData>(*source.componentData)),
      cellCount(cells),
      pressureChangeThreshold(source.pressureChangeThreshold)
{
    buildCellStorage();
    csatEnabled = false;
}

// Picks the component each phase starts from: the lowest critical temperature for phase 0, the
// highest for phase 1, water for phase 2. With CO2 (304 K), H2O, C1 (191 K) and C10 (618 K) the
// result is {2, 3, 1}. Without H2O, with fewer than three components, or when no two others differ
// in critical temperature, it falls back to {0, 1, 2}. On a tie the first component wins.
std::vector<int> MultiPhaseCompositionalFluid::phaseStartComponents(const std::vector<std::string>& names,
                                                                    const std::vector<double>& criticalTemperatures)
{
    const int n = static_cast<int>(std::min(names.size(), criticalTemperatures.size()));
    std::vector<int> start;
    for (int p = 0; p < kTablePhases; ++p) start.push_back(p);
    int water = -1;
    for (int i = 0; i < n; ++i)
        if (names[sz(i)] == "H2O") water = i;
    if (water < 0 || n < kTablePhases) return start;
    int light = -1, heavy = -1;
    for (int i = 0; i < n; ++i) {
        if (i == water) continue;
        if (light < 0 || criticalTemperatures[sz(i)] < criticalTemperatures[sz(light)]) light = i;
        if (heavy < 0 || criticalTemperatures[sz(i)] > criticalTemperatures[sz(heavy)]) heavy = i;
    }
    if (light == heavy) return start;
    return {light, heavy, water};
}

MultiPhaseCompositionalFluid::~MultiPhaseCompositionalFluid() = default;

std::unique_ptr<Fluid> MultiPhaseCompositionalFluid::clone() const { return copyForCells(cellCount); }

std::unique_ptr<Fluid> MultiPhaseCompositionalFluid::copyForCells(int cells) const
{
    return std::make_unique<MultiPhaseCompositionalFluid>(*this, cells);
}

void MultiPhaseCompositionalFluid::buildCellStorage()
{
    const std::size_t cells = sz(std::max(cellCount, 0));
    kValueStore.assign(cells * sz(hydrocarbonCount), 0.0);
    // With the start at minus the threshold, any positive pressure lies more than the threshold
    // away, so resetKValues fills the K-values at first use: at 200 the difference is 250 against
    // 50.
    lastFlashPressure.assign(cells, -pressureChangeThreshold);
    csatMarkedCells.assign(cells, 0);
    phaseProperties.clear();
    for (int p = 0; p < GlobalCounts::np; ++p)
        phaseProperties.push_back(std::make_unique<EOSPhase>(componentData.get(), p));
    privateRow_.assign(sz(GlobalCounts::propertyCount), ADscalar());
    streamRow_.assign(sz(GlobalCounts::propertyCount), ADscalar());
    presentPhases_.reserve(sz(kTablePhases));
    // Room for two sets of K-values, as three phases need.
    streamK_.assign(sz(2 * hydrocarbonCount), 0.0);
    streamSolver_ = std::make_unique<NegativeFlashSolver>(*this, hydrocarbonCount, GlobalCounts::np,
                                                          SimulatorData::instance().fluid.eosMaxIterations);
    const std::vector<std::string>& names = componentData->componentNames;
    streamSolver_->setStartComponents(phaseStartComponents(names, componentData->tcrit));
    // Stays -1 without an H2O component, which switches off the water test in splitStream.
    waterComponent_ = -1;
    for (int i = 0; i < static_cast<int>(names.size()) && i < hydrocarbonCount; ++i)
        if (names[sz(i)] == "H2O") waterComponent_ = i;
}

// ---------------------------------------------------------------------------
// Cell operations

void MultiPhaseCompositionalFluid::wellFlash(ADscalar* row, int, int& state)
{
    const int nc = hydrocarbonCount;
    const std::size_t width = streamRow_.size();
    ADscalar* w = streamRow_.data();
    for (std::size_t c = 0; c < width; ++c) w[c] = row[c].value;
    // An absent component (a stream of pure CO2) would make the fugacity
    // ratios of the substitution 0/0: it is split as a trace.
    for (int i = 0; i < nc; ++i) w[L::ZC + i].value = std::max(w[L::ZC + i].value, kTraceFraction);
    const int s = splitStream(w);
    // The overall composition is left out of the copy, so the caller keeps its true feed and not
    // the one raised to traces.
    for (std::size_t c = 0; c < width; ++c)
        if (c < sz(L::ZC) || c >= sz(L::ZC + nc)) row[c].value = w[c].value;

    // Bit p of the mask stands for phase p: state 4 gives mask 5, phases 0 and 2.
    const int mask = s + 1;
    std::vector<int>& phases = presentPhases_;
    phases.clear();
    for (int p = 0; p < kTablePhases; ++p)
        if (mask & (1 << p)) phases.push_back(p);
    completeWellStream(row, phases);
    state = s;
}

// A negative flash can converge with a fraction outside 0 to 1, so convergence alone is not
// enough: both fractions must reach kAbsentFraction and the two compositions must differ.
bool MultiPhaseCompositionalFluid::splitIntoPair(ADscalar* row, int a, int b)
{
    const int pair[2] = {a, b};
    if (streamSolver_->solveThreePhaseTieSimplex(row, streamK_.data(), 2, pair) != kNegativeFlashConverged)
        return false;
    return row[L::NU + a].value >= kAbsentFraction && row[L::NU + b].value >= kAbsentFraction &&
           !samePhase(row, a, b, hydrocarbonCount);
}

int MultiPhaseCompositionalFluid::splitStream(ADscalar* row)
{
    // Three phases when the negative flash puts every fraction in (0, 1].
    int drop = -1;
    if (streamSolver_->solveThreePhaseTieSimplex(row, streamK_.data(), kTablePhases, kAllPhases) ==
        kNegativeFlashConverged) {
        // Finds the phase with the smallest fraction, which may be negative; on a tie the lower
        // index is kept. If the three-phase flash fails, drop stays -1 and the pairs keep their
        // listed order.
        drop = 0;
        for (int p = 1; p < kTablePhases; ++p)
            if (row[L::NU + p].value < row[L::NU + drop].value) drop = p;
        const int nc = hydrocarbonCount;
        if (row[L::NU + drop].value >= kAbsentFraction && !samePhase(row, 0, 1, nc) && !samePhase(row, 0, 2, nc) &&
            !samePhase(row, 1, 2, nc))
            return kThreePhaseState;
    }
    // Two phases: the pair without the phase of the smallest fraction first
    // (pair 2 - p is the one without phase p).
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    int order[3] = {0, 1, 2};
    // For drop = 0 this swaps entries 0 and 2, so pair {1, 2} is tried first; for drop = 2 it
    // changes nothing, as {0, 1} already leads.
    if (drop >= 0) std::swap(order[0], order[2 - drop]);
    for (const int j : order) {
        const int a = pairs[j][0], b = pairs[j][1];
        // Pair {1, 2} gives 2 + 4 - 1 = 5.
        if (splitIntoPair(row, a, b)) return (1 << a) + (1 << b) - 1;
    }
    // One phase.
    if (waterComponent_ >= 0 && row[L::ZC + waterComponent_].value >= kAqueousFraction) return (1 << kWaterPhase) - 1;
    const double Tpc = liPseudoCriticalTemperature(*componentData, hydrocarbonCount,
                                                   [row](int i) { return row[L::ZC + i].value; });
    // State 1 is phase 1 alone (liquid-like), state 0 phase 0 alone.
    return row[L::TEMP].value < Tpc ? 1 : 0;
}

// The tolerance stays set in the tables after a call, so it is given anew each time; a negative
// one selects the settings' value.
int MultiPhaseCompositionalFluid::lookupState(ADscalar* row, double vertexTolerance)
{
    csatMultiPhase->setValueOrDefault(vertexTolerance);
    return stateOfLookupCode(csatMultiPhase->lookup(row, &kNoDeferral));
}

// Looks up on a private copy, so the caller's row changes only once the answer is settled. An
// unchanged state updates just the phase fractions; a new one copies the values of the whole row.
void MultiPhaseCompositionalFluid::detectPhaseChange(ADscalar* row, int cell, int& state, double& iterations)
{
    iterations = 0.0;
    if (!csatMultiPhase) {  // a copy has no tables: no answer
        state = -1;
        return;
    }
    const std::size_t width = privateRow_.size();
    for (std::size_t c = 0; c < width; ++c) privateRow_[c] = row[c].value;
    int s = lookupState(privateRow_.data(), kSettingsTolerance);
    // A change counts only if the wider tolerance also finds it. This second look-up continues on
    // the private row the first one has worked on.
    if (s != state) s = lookupState(privateRow_.data(), kConfirmingTolerance);
    if (s == state) {
        for (int p = 0; p < GlobalCounts::np; ++p) row[L::NU + p].value = privateRow_[sz(L::NU + p)].value;
    } else {
        for (std::size_t c = 0; c < width; ++c) row[c].value = privateRow_[c].value;
    }
    if (s == kUnresolved) csatMarkedCells[sz(cell)] = 1;
    // The mark outlasts this call: a marked cell reports state 0 whatever later look-ups find,
    // until allocateCellData clears the marks.
    state = csatMarkedCells[sz(cell)] != 0 ? 0 : s;
}

// Works directly on the caller's row and reports failure for a negative look-up code or when there
// are no tables.
bool MultiPhaseCompositionalFluid::flash(ADscalar* row, int, double&)
{
    if (!csatMultiPhase) return false;
    csatMultiPhase->setValueOrDefault(kSplitTolerance);
    return csatMultiPhase->lookup(row, &kNoDeferral) >= 0;
}

// Gives each phase the overall composition, derivatives included, as a start before the first
// detection and split.
int MultiPhaseCompositionalFluid::initializePhaseState(ADscalar* row, int cell, int& state)
{
    const int nc = hydrocarbonCount;
    for (int p = 0; p < GlobalCounts::np; ++p)
        for (int i = 0; i < nc; ++i) row[L::XCP + p * nc + i] = row[L::ZC + i];
    resetKValues(row[L::PRES].value, row[L::TEMP].value, cell);
    state = kNoState;
    double iterations = 0.0;
    detectPhaseChange(row, cell, state, iterations);
    return flash(row, cell, iterations) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Coefficients and the K-value store

int MultiPhaseCompositionalFluid::computeCoefficients(double pressure, double temperature)
{
    return ::computeEOSCoefficients(*componentData, pressure, temperature);
}

int MultiPhaseCompositionalFluid::computeEOSCoefficients(const ADscalar* pressure, const ADscalar* temperature)
{
    // The leading :: is needed: without it the member of the same name would hide the free
    // function.
    return ::computeEOSCoefficients(*componentData, *pressure, *temperature);
}

// Refills the cell's K-values from Wilson's correlation only when the pressure is more than the
// threshold from the stored one; a temperature change alone does not trigger it.
void MultiPhaseCompositionalFluid::resetKValues(double pressure, double temperature, int cell)
{
    if (std::fabs(pressure - lastFlashPressure[sz(cell)]) > pressureChangeThreshold)
        wilsonKValues(*componentData, hydrocarbonCount, pressure, temperature, kRow(cell));
}

void MultiPhaseCompositionalFluid::getKValues(double* destination, int cell)
{
    const double* k = kRow(cell);
    std::copy(k, k + hydrocarbonCount, destination);
}

void MultiPhaseCompositionalFluid::setKValues(const double* source, int cell)
{
    // The store holds one set of hydrocarbonCount values per cell, so `source` must supply that
    // many.
    std::copy(source, source + hydrocarbonCount, kRow(cell));
}

void MultiPhaseCompositionalFluid::allocateCellData() { csatMarkedCells.assign(sz(std::max(cellCount, 0)), 0); }

// ---------------------------------------------------------------------------
// Negative flash

int MultiPhaseCompositionalFluid::negativeFlash(int n, const int* phases, ADscalar* record, double* K,
                                                int* ssiIterations, int* newtonIterations, int initialSplit,
                                                double ssiTolerance, double newtonTolerance)
{
    return negativeFlashSolver->negativeFlash(n, phases, record, K, ssiIterations, newtonIterations, initialSplit,
                                              ssiTolerance, newtonTolerance);
}

int MultiPhaseCompositionalFluid::solveThreePhaseTieSimplex(ADscalar* record, double* K, int n, const int* phases)
{
    return negativeFlashSolver->solveThreePhaseTieSimplex(record, K, n, phases);
}

// Returns a reference, so the fallback is a member that lives as long as the object and not a
// temporary.
const std::vector<int>& MultiPhaseCompositionalFluid::componentMask() const
{
    return negativeFlashSolver ? negativeFlashSolver->componentMask : noComponents_;
}
