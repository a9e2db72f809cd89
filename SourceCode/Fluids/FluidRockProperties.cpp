// Saturations from phase fractions and densities, and the rock-fluid
// properties of a cell or well block: mobilities and capillary pressures.

#include <ostream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Fluids/Fluid.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;

// Each saturation is (nu_p / rho_p) over the sum of nu / rho, multiplied through by the densities
// so that it takes a single division. The entries of phases index nu, rho and s alike.
bool Fluid::computeSaturations(const ADscalar* nu, const ADscalar* rho, ADscalar* s,
                               const std::vector<int>& phases)
{
    const int np = GlobalCounts::np;
    // Clears the values only; a phase not listed keeps the derivative parts it came with.
    for (int p = 0; p < np; ++p) s[p].value = 0.0;

    switch (phases.size()) {
    case 1:
        s[phases[0]] = 1.0;
        return true;
    case 2: {
        const int i = phases[0];
        const int j = phases[1];
        // The denominator uses nu_i only; S_j reads nu_j from its own entry.
        denominatorWork = rho[i] - rho[i] * nu[i] + rho[j] * nu[i];
        // With nu = 0.25 and 0.75 and rho = 100 and 600, the denominator is 100 - 25 + 150 = 225,
        // giving S_i = 150 / 225 = 0.667 and S_j = 75 / 225 = 0.333. They sum to 1 only if nu_i +
        // nu_j = 1.
        s[i] = rho[j] * nu[i] / denominatorWork;
        s[j] = rho[i] * nu[j] / denominatorWork;
        return true;
    }
    case 3: {
        const int i = phases[0];
        const int j = phases[1];
        const int k = phases[2];
        denominatorWork = rho[i] * rho[j] * nu[k] + rho[i] * rho[k] * nu[j] + rho[j] * rho[k] * nu[i];
        s[i] = rho[j] * rho[k] * nu[i] / denominatorWork;
        s[j] = rho[i] * rho[k] * nu[j] / denominatorWork;
        s[k] = rho[i] * rho[j] * nu[k] / denominatorWork;
        return true;
    }
    // Reached with an empty list or more than three phases; the saturation values are then already
    // zero.
    default:
        Logger::instance().channel(kBriefLevel) << "PROBLEM in saturation computation!!!\n";
        return false;
    }
}

void Fluid::computeRockFluidProperties(ADscalar* row, const std::vector<int>& phases)
{
    using L = CellPropertyLayout;
    // The mobility slots first receive relative permeabilities, which the loop divides by
    // viscosity for the listed phases only.
    saturationFunctions->computeRelPerms(row + L::SAT, row + L::MOBILITY);
    for (int p : phases) {
        ADscalar& mu = viscosityWork[static_cast<std::size_t>(p)];
        phaseProperties[static_cast<std::size_t>(p)]->computeViscosityAD(row, mu);
        ADscalar& mobility = row[L::MOBILITY + p];
        mobility = mobility / mu;
    }
    saturationFunctions->computeCapillaryPressures(row + L::SAT, row + L::PC);
    if (jFunctionEnabled) {
        // Taking .value makes the coefficient a constant, so it adds no derivatives of its own to
        // the capillary pressure.
        for (int p = 0; p < GlobalCounts::np; ++p) row[L::PC + p] *= row[L::PC_COEF + p].value;
    }
}

void Fluid::computeWellRockFluidProperties(ADscalar* row, const std::vector<int>& phases, ADscalar& mixture)
{
    using L = CellPropertyLayout;
    saturationFunctions->computeRelPerms(row + L::SAT, row + L::MOBILITY);
    mixture = 0.0;
    for (int p : phases) {
        ADscalar& mu = viscosityWork[static_cast<std::size_t>(p)];
        phaseProperties[static_cast<std::size_t>(p)]->computeViscosityAD(row, mu);
        ADscalar& mobility = row[L::MOBILITY + p];
        mobility = mobility / mu;
        // Builds the saturation-weighted viscosity: S = 0.25 and 0.75 with mu = 0.02 and 0.4 give
        // 0.005 + 0.3 = 0.305.
        mixture += row[L::SAT + p] * mu;
    }
    saturationFunctions->computeCapillaryPressures(row + L::SAT, row + L::PC);
    if (jFunctionEnabled) {
        for (int p = 0; p < GlobalCounts::np; ++p) row[L::PC + p] *= row[L::PC_COEF + p].value;
    }
}

void Fluid::computeRelPerms(const ADscalar* saturations, ADscalar* relPerms)
{
    saturationFunctions->computeRelPerms(saturations, relPerms);
}

void Fluid::relPermValues(const std::vector<double>& saturations, std::vector<double>& relPerms) const
{
    saturationFunctions->relPermValues(saturations, relPerms);
}

void Fluid::applyJFunction(ADscalar* row, int cell) const { saturationFunctions->applyJFunction(row, cell); }
