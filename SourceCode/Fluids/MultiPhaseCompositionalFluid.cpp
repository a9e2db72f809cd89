#include "Fluids/MultiPhaseCompositionalFluid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "CSAT/CSAT_MultiPhase.h"
#include "Common/FatalError.h"
#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/EOSPhase.h"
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
constexpr int kUnresolved = 7;
// A state that differs from every answer: the first detection copies the
// whole looked-up row.
constexpr int kNoState = -999;

// Decks this model cannot run, refused before anything is built.
void refuseInput(const FluidData& input, int np)
{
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
    pressureChangeThreshold = 50.0;
    componentData = std::make_unique<ComponentData>(hydrocarbonCount);
    componentData->loadComponentLibrary(input.componentNames);
    componentData->overrideFrom(input.components);
    componentData->eosType = kPengRobinsonEos;
    componentData->setEosConstants();
    buildCellStorage();
    csatEnabled = input.isCSAT;
    negativeFlashSolver =
        std::make_unique<NegativeFlashSolver>(*this, hydrocarbonCount, GlobalCounts::np, input.eosMaxIterations);
    if (csatEnabled)
        csatMultiPhase = std::make_unique<CSAT_MultiPhase>(hydrocarbonCount, input.csatSettings,
                                                           negativeFlashSolver.get());
}

MultiPhaseCompositionalFluid::MultiPhaseCompositionalFluid(const MultiPhaseCompositionalFluid& source, int cells)
    : Fluid(source),
      componentData(std::make_unique<ComponentData>(*source.componentData)),
      cellCount(cells),
      pressureChangeThreshold(source.pressureChangeThreshold)
{
    buildCellStorage();
    csatEnabled = false;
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
    lastFlashPressure.assign(cells, -pressureChangeThreshold);
    csatMarkedCells.assign(cells, 0);
    phaseProperties.clear();
    for (int p = 0; p < GlobalCounts::np; ++p)
        phaseProperties.push_back(std::make_unique<EOSPhase>(componentData.get(), p));
    privateRow_.assign(sz(GlobalCounts::propertyCount), ADscalar());
}

// ---------------------------------------------------------------------------
// Cell operations

void MultiPhaseCompositionalFluid::wellFlash(ADscalar*, int, int&) {}

int MultiPhaseCompositionalFluid::lookupState(ADscalar* row, double vertexTolerance)
{
    csatMultiPhase->setValueOrDefault(vertexTolerance);
    return stateOfLookupCode(csatMultiPhase->lookup(row, &kNoDeferral));
}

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
    if (s != state) s = lookupState(privateRow_.data(), kConfirmingTolerance);
    if (s == state) {
        for (int p = 0; p < GlobalCounts::np; ++p) row[L::NU + p].value = privateRow_[sz(L::NU + p)].value;
    } else {
        for (std::size_t c = 0; c < width; ++c) row[c].value = privateRow_[c].value;
    }
    if (s == kUnresolved) csatMarkedCells[sz(cell)] = 1;
    state = csatMarkedCells[sz(cell)] != 0 ? 0 : s;
}

bool MultiPhaseCompositionalFluid::flash(ADscalar* row, int, double&)
{
    if (!csatMultiPhase) return false;
    csatMultiPhase->setValueOrDefault(kSplitTolerance);
    return csatMultiPhase->lookup(row, &kNoDeferral) >= 0;
}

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
    return ::computeEOSCoefficients(*componentData, *pressure, *temperature);
}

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

const std::vector<int>& MultiPhaseCompositionalFluid::componentMask() const
{
    return negativeFlashSolver ? negativeFlashSolver->componentMask : noComponents_;
}
