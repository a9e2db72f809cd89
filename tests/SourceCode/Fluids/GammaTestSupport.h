#pragma once
// Gamma-fluid fixtures: a fluid of library components built from a fresh
// current input, cell rows of a state, the fugacities of a split evaluated
// afresh, and Wilson's K-values written out from their formula.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "FlashReference.h"
#include "FluidTestSetup.h"
#include "Fluids/GammaFluid.h"

namespace fluid_test {

// A gamma fluid of the mixture's components for a run of `cells` cells.
inline std::unique_ptr<GammaFluid> gammaFluid(const std::vector<std::string>& names, int cells = 1)
{
    SimulatorData& data = freshInput(static_cast<int>(names.size()), 2, cells);
    data.fluid.componentNames = names;
    return std::make_unique<GammaFluid>();
}

// A zero row with PRES, TEMP and ZC of the state (constants).
inline std::vector<ADscalar> stateRow(double p, double t, const std::vector<double>& z)
{
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = p;
    row[L::TEMP] = t;
    for (std::size_t i = 0; i < z.size(); ++i) row[static_cast<std::size_t>(L::ZC) + i] = z[i];
    return row;
}

// Largest |1 - f1_i / f0_i| of the vapour-like composition y and the
// liquid-like x at P and T, from fresh cubic solves.
inline double fugacityMismatch(GammaFluid& fluid, double p, double t, const std::vector<double>& y,
                               const std::vector<double>& x)
{
    const std::size_t nc = y.size();
    std::vector<ADscalar> ya(nc), xa(nc), f0(nc), f1(nc);
    for (std::size_t i = 0; i < nc; ++i) {
        ya[i] = y[i];
        xa[i] = x[i];
    }
    fluid.computeCoefficients(p, t);
    if (solveEOS(fluid.phase(0), ya.data(), p, f0.data()) != 0) return INFINITY;
    if (solveEOS(fluid.phase(1), xa.data(), p, f1.data()) != 0) return INFINITY;
    double worst = 0.0;
    for (std::size_t i = 0; i < nc; ++i) worst = std::fmax(worst, std::fabs(1.0 - f1[i].value / f0[i].value));
    return worst;
}

// Wilson's K-values from the critical data of the fluid's components.
inline std::vector<double> wilsonByFormula(const GammaFluid& fluid, double p, double t)
{
    const ComponentData& d = fluid.componentData;
    std::vector<double> K(static_cast<std::size_t>(fluid.nc));
    for (std::size_t i = 0; i < K.size(); ++i)
        K[i] = d.pcrit[i] / p * std::exp(5.37 * (1.0 + d.acf[i]) * (1.0 - d.tcrit[i] / t));
    return K;
}

inline std::vector<double> storedK(GammaFluid& fluid, int cell)
{
    const double* k = fluid.storedKValues(cell);
    return std::vector<double>(k, k + fluid.nc);
}

} // namespace fluid_test
