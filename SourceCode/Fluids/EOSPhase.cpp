/*
 * Evaluates the viscosity, molar and mass density and fugacities of one phase from a cell row or
 * from plain arrays. Density and fugacity calls first run solveEOS, which leaves its root in the
 * inherited Z; the density is then formed from Z, temperature, pressure and the volume shift. The
 * two value-only density calls meet in densityValue, while computeCellDensity repeats the formula
 * in AD arithmetic and writes into the row. Viscosity reads a density that is already there, so
 * the density has to be computed first.
 */
#include "Fluids/EOSPhase.h"

#include <cstddef>
#include <limits>

#include "FluidTables/ComponentData.h"
#include "Fluids/LBCViscosity.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Per-thread scratch of the evaluations (a fluid, and so its phases, is used
// by one thread at a time; several fluids on one thread run one after the
// other).
struct ValueScratch {
    LbcScratch<double> lbc;
    // Composition values stripped of their derivatives, for the double form of the viscosity.
    std::vector<double> x;
};

struct ADScratch {
    LbcScratch<ADscalar> lbc;
    ADscalar shift;
    ADscalar volume;
    ADscalar mixtureWeight;
};

ValueScratch& valueScratch(std::size_t nc)
{
    thread_local ValueScratch s;
    // Grows only, so after a larger fluid has run on this thread x is longer than nc and its tail
    // holds old values.
    if (s.x.size() < nc) s.x.resize(nc);
    return s;
}

ADScratch& adScratch()
{
    thread_local ADScratch s;
    return s;
}

} // namespace

EOSPhase::EOSPhase(ComponentData* componentData, int phase)
    : EOSPhaseState(componentData, phase),
      phaseIndex(phase),
      scratchComposition(static_cast<std::size_t>(componentData->nc))
{
}

// ---------------------------------------------------------------------------
// Viscosity

void EOSPhase::computeViscosityFromState(double, double temperature, const double* compositions,
                                         const double* densities, double& viscosity)
{
    ValueScratch& s = valueScratch(static_cast<std::size_t>(nc));
    // Compositions are stored phase after phase: with nc = 3, phase 1 starts at entry 3. The
    // densities have one entry per phase.
    lbcViscosity<double>(*componentData, temperature, compositions + static_cast<std::ptrdiff_t>(phaseIndex) * nc,
                         densities[phaseIndex], viscosity, s.lbc);
}

void EOSPhase::computeViscosity(const ADscalar* row, double& viscosity)
{
    ValueScratch& s = valueScratch(static_cast<std::size_t>(nc));
    const ADscalar* x = row + L::XCP + phaseIndex * GlobalCounts::nc;
    for (int i = 0; i < nc; ++i) s.x[static_cast<std::size_t>(i)] = x[i].value;
    lbcViscosity<double>(*componentData, row[L::TEMP].value, s.x.data(), row[L::DENSITY + phaseIndex].value,
                         viscosity, s.lbc);
}

void EOSPhase::computeViscosityAD(const ADscalar* row, ADscalar& viscosity) { compute_viscosity(row, viscosity); }

void EOSPhase::compute_viscosity(const ADscalar* row, ADscalar& viscosity)
{
    // Reads the row in place, so the derivatives of temperature, composition and density all enter
    // the result.
    lbcViscosity<ADscalar>(*componentData, row[L::TEMP], row + L::XCP + phaseIndex * GlobalCounts::nc,
                           row[L::DENSITY + phaseIndex], viscosity, adScratch().lbc);
}

// ---------------------------------------------------------------------------
// Density

int EOSPhase::densityValue(const ADscalar* x, double pressure, double temperature, double& density)
{
    // A cubic without a positive root keeps the root of the last successful
    // solve; without one there is no density.
    if (solveEOS(*this, x, pressure, nullptr) != 0 && !(Z.value > 0.0)) {
        density = kNaN;
        return -1;
    }
    double shift = 0.0;
    for (int i = 0; i < nc; ++i) shift += x[i].value * componentData->cshift[static_cast<std::size_t>(i)];
    // With Z = 0.9, T = 300, P = 100 and a shift of 0.02, the volume is 0.22449 - 0.02 = 0.20449
    // and the density 4.890. Z may be the older root here, combined with the current pressure and
    // temperature.
    density = 1.0 / (Z.value * kGasConstantCovolume * temperature / pressure - shift);
    return 0;
}

int EOSPhase::computeDensity(double pressure, double temperature, const double* compositions, double& density)
{
    const double* x = compositions + static_cast<std::ptrdiff_t>(phaseIndex) * nc;
    // solveEOS is given AD compositions, so the plain values are copied into AD entries first.
    for (int i = 0; i < nc; ++i) scratchComposition[static_cast<std::size_t>(i)] = x[i];
    return densityValue(scratchComposition.data(), pressure, temperature, density);
}

int EOSPhase::computeDensitySimple(const ADscalar* row, ADscalar& density)
{
    // Passing the value member by reference means that a failed solve puts its NaN there too.
    return densityValue(row + L::XCP + phaseIndex * GlobalCounts::nc, row[L::PRES].value, row[L::TEMP].value,
                        density.value);
}

int EOSPhase::computeCellDensity(ADscalar* row, ADscalar* fugacities)
{
    const ADscalar* x = row + L::XCP + phaseIndex * GlobalCounts::nc;
    // References into the row: the assignments below, NaN included, are the stored results.
    ADscalar& rho = row[L::DENSITY + phaseIndex];
    ADscalar& mass = row[L::MASS_DENSITY + phaseIndex];
    if (solveEOS(*this, x, row[L::PRES], fugacities) != 0) {
        rho = kNaN;
        mass = kNaN;
        return -1;
    }
    ADScratch& s = adScratch();
    // The volume shift carries the derivatives of the composition, so that
    // the density's derivatives are those of its value.
    s.shift = 0.0;
    for (int i = 0; i < nc; ++i) s.shift += x[i] * componentData->cshift[static_cast<std::size_t>(i)];
    s.volume = kGasConstantCovolume * Z * row[L::TEMP] / row[L::PRES];
    rho = 1.0 / (s.volume - s.shift);
    s.mixtureWeight = 0.0;
    for (int i = 0; i < nc; ++i) s.mixtureWeight += componentData->mw[static_cast<std::size_t>(i)] * x[i];
    // Uses the rho just computed, so the mass density inherits its derivatives as well as those of
    // the mixture weight.
    mass = s.mixtureWeight * rho;
    return 0;
}

int EOSPhase::computeFugacities(ADscalar* row)
{
    const int stride = GlobalCounts::nc;
    const ADscalar* x = row + L::XCP + phaseIndex * stride;
    // Fugacities go to this phase's block of nc entries; the density columns are not touched.
    return solveEOS(*this, x, row[L::PRES], row + L::FUG + phaseIndex * stride) < 0 ? -1 : 0;
}
