#pragma once
// Per-phase property objects of a fluid.
//
// A fluid keeps one PhaseProperties object per phase (indexed by phase
// index) and evaluates viscosities, densities, fugacities and, for
// black-oil tables, saturated compositions through it.  The `row` argument
// of the operations is the cell's property row: an array of ADscalar laid
// out by the cell-property layout (PRES, SAT, XCP, DENSITY, MASS_DENSITY,
// FUG, ENTHALPY entries are the ones read or written here).
//
// Implementations: PVTPhase (black-oil pressure tables) and EOSPhase
// (equation-of-state phases).

#include "ovrix/AD.h"

class PhaseProperties {
public:
    virtual ~PhaseProperties() = default;

    // Viscosity from an explicit state: compositions holds nc values per
    // phase, phase after phase; densities one value per phase.
    virtual void computeViscosityFromState(double pressure, double temperature,
                                           const double* compositions,
                                           const double* densities,
                                           double& viscosity) = 0;
    // Viscosity value from the values of the cell row.
    virtual void computeViscosity(const ovrix::ADscalar* row, double& viscosity) = 0;
    // Viscosity with derivatives from the cell row.
    virtual void computeViscosityAD(const ovrix::ADscalar* row, ovrix::ADscalar& viscosity) = 0;
    // The three density operations return 0, or -1 when the phase has no
    // density at that state (an equation of state without a positive root).
    // Molar density value from an explicit state (equation-of-state phases).
    virtual int computeDensity(double pressure, double temperature,
                               const double* compositions, double& density) = 0;
    // Density (and mass density) of the phase written into the cell row,
    // with derivatives; `fractions` may be null.
    virtual int computeCellDensity(ovrix::ADscalar* row, ovrix::ADscalar* fractions) = 0;
    // Density value from the cell row; only the value of `density` is written.
    virtual int computeDensitySimple(const ovrix::ADscalar* row, ovrix::ADscalar& density) = 0;
    // Fugacities of the phase into the FUG entries of the row; 0 or -1.
    virtual int computeFugacities(ovrix::ADscalar* row) = 0;
    // Mass fraction of component c in the saturated phase at a pressure.
    virtual void saturatedFraction(double pressure, int component, double& fraction) {}
    virtual void saturatedFractionAD(const ovrix::ADscalar& pressure, int component,
                                     ovrix::ADscalar& fraction) {}
};
