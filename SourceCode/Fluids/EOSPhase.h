#pragma once
// Phase-property object of the equation-of-state fluids: Lohrenz-Bray-Clark
// viscosity (LBCViscosity.h) and the molar density of a cubic equation of
// state with volume translation.
//
// Compositions are mole fractions (the phase's XCP entries), densities molar
// densities in kmol/m3 (mol/l) with pressures in bar and temperatures in K:
//   V   = 0.083143 Z T / P              (m3/kmol)
//   rho = 1 / (V - sum_i x_i c_i)       c_i = the component data's cshift
//   mass density = (sum_i M_i x_i) rho
// With derivatives, rho carries those of Z, T, P and of the composition
// through both Z and the volume shift.
// Z is the compressibility factor of the cubic solve (CubicEOS.h): the
// largest root for phase 0, the smallest for every other phase.  The
// fluid computes the EOS coefficients at the current pressure and
// temperature before any density or fugacity evaluation.
//
// Failures: the density operations return -1 when no positive root is
// available; the density entries written are then NaN, so that a caller
// that does not test the result cannot go on with a stale density.  The
// value forms fall back on the root of the last successful solve of this
// phase (its last accepted Z, A and B) when the cubic gives no positive
// root; the AD form takes no stale root (its derivatives would belong to
// another state) and fails.
//
// The EOS state (Z, A, B, the root choice) is the EOSPhaseState base, which
// the cubic solves read and write.  Owned by its fluid, one thread at a
// time; intermediate AD values live in per-thread scratch.

#include <vector>

#include "FluidTables/CubicEOS.h"
#include "FluidTables/PhaseProperties.h"

class ComponentData;

class EOSPhase : public PhaseProperties, public EOSPhaseState {
public:
    // `componentData` belongs to the owning fluid and outlives this object.
    EOSPhase(ComponentData* componentData, int phaseIndex);
    ~EOSPhase() override = default;

    // LBC viscosity from T, the composition row of this phase and its
    // density in `densities`; the pressure is not used.
    void computeViscosityFromState(double pressure, double temperature, const double* compositions,
                                   const double* densities, double& viscosity) override;
    // LBC viscosity from the values of TEMP, the phase's XCP and DENSITY.
    void computeViscosity(const ovrix::ADscalar* row, double& viscosity) override;
    // The same with derivatives (compute_viscosity).
    void computeViscosityAD(const ovrix::ADscalar* row, ovrix::ADscalar& viscosity) override;
    void compute_viscosity(const ovrix::ADscalar* row, ovrix::ADscalar& viscosity);
    // Molar density value at P and T for the composition row of this phase
    // (compositions: nc values per phase, phase after phase).
    int computeDensity(double pressure, double temperature, const double* compositions,
                       double& density) override;
    // Cubic solve with derivatives (fugacities into `fugacities` when given),
    // then DENSITY and MASS_DENSITY of the phase with derivatives.
    int computeCellDensity(ovrix::ADscalar* row, ovrix::ADscalar* fugacities) override;
    // Molar density value from the row's PRES, TEMP and XCP values into the
    // value of `density` (its derivatives are not touched).
    int computeDensitySimple(const ovrix::ADscalar* row, ovrix::ADscalar& density) override;
    // The phase's fugacities into its FUG entries; 0, or -1 when the cubic
    // solve fails.
    int computeFugacities(ovrix::ADscalar* row) override;

    // The phase this object serves.
    int phaseIndex;
    // Composition given to computeDensity (nc entries, values only).
    std::vector<ovrix::ADscalar> scratchComposition;

private:
    // Density from the value solve's Z (or the last accepted one) at P, T.
    int densityValue(const ovrix::ADscalar* x, double pressure, double temperature, double& density);
};
