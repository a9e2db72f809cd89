// The two-phase compositional fluid: construction, copies, the EOS
// coefficient slots, the per-cell K-value store and the two helpers
// (Wilson's K-values, Li's pseudo-critical rule).

#include "Fluids/CompositionalFluid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "CSAT/CSAT_Interpolation.h"
#include "Common/FatalError.h"
#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/EOSPhase.h"
#include "Fluids/LiPseudoCritical.h"
#include "Fluids/MultiPhaseFlash.h"
#include "Fluids/QKSolverInterface.h"
#include "Fluids/TieLineFlashEngines.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;

namespace {

// Builds the compositional fluid from the simulator input and keeps the state its cell operations
// share: component data, phase objects, a flash engine, work arrays and a per-cell K-value store.
// Both constructors end their common setup in buildWorkStorage, which needs the component data,
// the cell count and the pressure threshold in place. The stored K-values carry over from one call
// on a cell to the next, and resetKValues decides whether they still serve as a start or give way
// to Wilson's estimate.
std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// The fluid has no water component: the cell operations work on the
// layout's nc components, which the water flag would make one more than
// the fluid's own count.
void refuseWaterFlag(const FluidData& input)
{
    if (input.water_flag)
        fatalError(kExitInputError,
                   "The COMPOSITIONAL fluid does not take a water component: the fluid input's water flag is set. "
                   "Exit...\n");
}

} // namespace

CompositionalFluid::CompositionalFluid()
{
    typeTag = FluidTypeTag::Compositional;
    const SimulatorData& data = SimulatorData::instance();
    const FluidData& input = data.fluid;
    refuseWaterFlag(input);
    cellCount = data.grid.nb;
    pressureChangeThreshold = 50.0;
    ssiTolerance = input.eosSsiTolerance;
    newtonTolerance = input.eosTolerance;
    flashIterationLimit = input.eosMaxIterations;

    componentData = std::make_unique<ComponentData>(nc());
    componentData->eosType = kPengRobinsonEos;
    componentData->loadComponentLibrary(input.componentNames);
    componentData->overrideFrom(input.components);
    // Runs after the library values and the input's overrides are in, so the constants are set
    // from the final component data.
    componentData->setEosConstants();

    buildWorkStorage();

    // The tabulation is built last: it flashes with everything above.
    csatEnabled = input.isCSAT;
    if (csatEnabled) {
        tieLineEngine = std::make_unique<CompositionalTieLineFlash>(*this);
        csatInterpolation = std::make_unique<CSAT_Interpolation>(input.csatSettings, tieLineEngine.get());
    }
}

// A copy takes the settings and its own component data, but starts with an empty K-value store
// sized for its own cell count. It has no tabulation, so phase detection on it goes through the
// stability test.
CompositionalFluid::CompositionalFluid(const CompositionalFluid& source, int cells)
    : Fluid(source),
      componentData(std::make_unique<ComponentData>(*source.componentData)),
      cellCount(cells),
      pressureChangeThreshold(source.pressureChangeThreshold),
      ssiTolerance(source.ssiTolerance),
      newtonTolerance(source.newtonTolerance),
      flashIterationLimit(source.flashIterationLimit)
{
    buildWorkStorage();
    csatEnabled = false;
}

// Defaulted here, where the headers included above make the owned types complete, as deleting
// through unique_ptr requires.
CompositionalFluid::~CompositionalFluid() = default;

std::unique_ptr<Fluid> CompositionalFluid::clone() const { return copyForCells(cellCount); }

std::unique_ptr<Fluid> CompositionalFluid::copyForCells(int cells) const
{
    return std::make_unique<CompositionalFluid>(*this, cells);
}

void CompositionalFluid::buildWorkStorage()
{
    const int n = nc();
    const int np = GlobalCounts::np;
    fugacityWork.resize(sz(2 * n));
    feedNormalized.resize(sz(n));
    trialComposition.resize(sz(n));
    // Component i becomes independent variable i, so derivatives with respect to the trial
    // composition are indexed by component.
    for (int i = 0; i < n; ++i) trialComposition[sz(i)].makeIndependent(static_cast<std::uint64_t>(i));
    wellWorkRow.resize(sz(GlobalCounts::propertyCount));
    const std::size_t cells = sz(std::max(cellCount, 0));
    kValueStore.assign(cells * sz(n), 0.0);
    // Any positive pressure is then further than the threshold from the stored one: at 200 the
    // change is 250 against 50, so the first resetKValues fills the zeroed row.
    lastFlashPressure.assign(cells, -pressureChangeThreshold);
    phaseProperties.clear();
    for (int p = 0; p < np; ++p) phaseProperties.push_back(std::make_unique<EOSPhase>(componentData.get(), p));
    multiPhaseFlash = std::make_unique<MultiPhaseFlash>(n, np);
    // The flash holds a raw pointer to this object, which is why each copy builds its own.
    multiPhaseFlash->owner = this;
    flashPhaseFractions.assign(sz(np), 0.0);
    flashKValues.assign(sz(n), 0.0);
    flashFeed.assign(sz(n), 0.0);
    flashCompositions.assign(sz(n * np), 0.0);
    phaseOrder.resize(sz(np));
    flashPhaseOrder.resize(sz(np));
    for (int p = 0; p < np; ++p) {
        phaseOrder[sz(p)] = p;
        // With two phases phaseOrder is 0, 1 and the order handed to the flash is 1, 0.
        flashPhaseOrder[sz(p)] = np - 1 - p;
    }
}

// ---------------------------------------------------------------------------
// Coefficients and the K-value store

int CompositionalFluid::computeCoefficients(double pressure, double temperature)
{
    return ::computeEOSCoefficients(*componentData, pressure, temperature);
}

int CompositionalFluid::computeEOSCoefficients(const ADscalar* pressure, const ADscalar* temperature)
{
    // The leading :: is needed: inside the class the member of the same name hides the free
    // function.
    return ::computeEOSCoefficients(*componentData, *pressure, *temperature);
}

void CompositionalFluid::resetKValues(double pressure, double temperature, int cell)
{
    const double change = std::fabs(pressure - lastFlashPressure[sz(cell)]);
    // With 200 stored and a threshold of 50, a pressure of 230 keeps the row and 260 replaces it;
    // a change of exactly 50 keeps it. The stored pressure is not updated here.
    if (change > pressureChangeThreshold) wilsonKValues(pressure, temperature, kRow(cell));
}

void CompositionalFluid::getKValues(double* destination, int cell)
{
    const double* k = kRow(cell);
    std::copy(k, k + nc(), destination);
}

void CompositionalFluid::setKValues(const double* source, int cell) { std::copy(source, source + nc(), kRow(cell)); }

// Nothing to do, because the constructors already size the per-cell arrays.
void CompositionalFluid::allocateCellData() {}

void CompositionalFluid::shareCellStore(Fluid& owner)
{
    auto* source = dynamic_cast<CompositionalFluid*>(&owner);
    // The null test comes first, so a fluid of another type is never dereferenced. Both counts
    // must match because together they fix the size of the store.
    if (source == nullptr || source->cellCount != cellCount || source->nc() != nc())
        failedCheck("CompositionalFluid::shareCellStore: the owner is not a fluid of this model for the same cells");
    // K-values and pressures are shared as a pair, since resetKValues judges the one by the other.
    kValueStore.shareWith(source->kValueStore);
    lastFlashPressure.shareWith(source->lastFlashPressure);
}

// ---------------------------------------------------------------------------
// Helpers

void CompositionalFluid::wilsonKValues(double pressure, double temperature, double* out) const
{
    ::wilsonKValues(*componentData, nc(), pressure, temperature, out);
}

bool CompositionalFluid::isLiquidLike(double, double temperature, const std::vector<double>& composition) const
{
    // Pressure plays no part. With a pseudo-critical temperature of 350, a mixture at 320 counts
    // as liquid, while one at exactly 350 counts as vapour.
    return temperature <
           liPseudoCriticalTemperature(*componentData, nc(), [&](int i) { return composition[sz(i)]; });
}

bool CompositionalFluid::isLiquidLike(double, double temperature, const ADscalar* composition) const
{
    return temperature < liPseudoCriticalTemperature(*componentData, nc(), [&](int i) { return composition[i].value; });
}
