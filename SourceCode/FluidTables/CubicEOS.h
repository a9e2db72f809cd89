#pragma once
// Cubic equations of state (Redlich-Kwong, Soave-Redlich-Kwong,
// Peng-Robinson): pure-component and mixed coefficients at a pressure and
// temperature, the closed-form cubic for the compressibility factor with its
// root selection, and the fugacities of a phase.
//
// Every kernel comes in a form with derivatives (ADscalar arithmetic, first
// derivatives with respect to whatever unknowns the inputs carry) and a
// value-only form that computes the same numbers and leaves every derivative
// empty. Units: pressure bar, temperature K, co-volume m3/kmol; Z and the
// dimensionless A and B have no unit; fugacities are in bar.
//
// The kernels run per cell and phase inside OpenMP parallel regions. Their
// temporaries are thread_local, allocated on a thread's first call and reused
// afterwards, so the kernels allocate nothing once warmed up; they are not
// re-entrant within one thread.

#include <limits>

#include "ovrix/AD.h"

class ComponentData;

// Gas constant in the co-volume, bar m3 / (kmol K).
constexpr double kGasConstantCovolume = 0.083143;

// State of one phase that the cubic solve reads and writes: the component
// data it evaluates (owned by the fluid; its coefficients must have been
// computed at the current pressure and temperature), the component count,
// the root it takes when the cubic has three real roots (the largest for
// phase 0, the smallest for every other phase), and the results.
// The per-phase property objects of the equation-of-state fluids derive
// from it.
struct EOSPhaseState {
    EOSPhaseState(ComponentData* data, int phaseIndex);

    ComponentData* componentData;
    int nc;
    // Set for every phase but phase 0: take the smallest of three roots.
    bool smallestRoot;
    // Compressibility factor of the last successful solve.
    ovrix::ADscalar Z;
    // Mixture A and B of the last solve made without fugacities.
    double A = 0.0;
    double B = 0.0;
};

// Real cube root: 0 (either sign) and infinities are returned unchanged, a
// NaN gives a NaN; otherwise a power-of-two estimate refined by one Newton
// step, with the sign of x.
double cubeRoot(double x);

// Roots of Z^3 + c2 Z^2 + c1 Z + c0 = 0 in closed form. Returns 3 when three
// real roots were written (roots[0..2]), 1 when one root was written
// (roots[0]). The derivatives follow the closed form by the chain rule.
int cubic_solution(const ovrix::ADscalar& c2, const ovrix::ADscalar& c1,
                   const ovrix::ADscalar& c0, ovrix::ADscalar* roots);
// The same on doubles.
int cubicSolutionValues(double c2, double c1, double c0, double* roots);

// Index of the root to take among `count` roots (1 or 3), considering only
// roots strictly above `lowerBound` (the mixture's B: a root at or below it
// has no physical meaning): the largest such root or, with `smallest`, the
// smallest (a tie between entries 0 and 1 goes to entry 1, entry 2 is taken
// only when strictly better); -1 when no root lies above the bound.
int selectCubicRoot(const double* roots, int count, bool smallest,
                    double lowerBound = -std::numeric_limits<double>::infinity());

// Pure-component terms Ai, Bi, bi, cshift and the mixed terms Aij of `data`
// at pressure P and temperature T. Returns 1, or 0 (nothing written) when the
// EOS type is not 0, 1 or 2.
int computeEOSCoefficients(ComponentData& data, const ovrix::ADscalar& P,
                           const ovrix::ADscalar& T);
int computeEOSCoefficients(ComponentData& data, const double& P, const double& T);

// Mixes the coefficients for the phase composition x (nc scalars), solves
// the cubic and selects the phase's root. Without `fug` (null) Z and the
// values of A and B are stored in the phase; with it Z is stored and the
// fugacities x_i P phi_i (bar) are written to fug[0..nc). Only the value of
// P enters: the factor P is a constant to the derivatives, which come from
// A, B and Z. Returns 0, or -1 when no root lies above B or the selected
// root is not positive (nothing is stored then).
int solveEOS(EOSPhaseState& phase, const ovrix::ADscalar* x, const ovrix::ADscalar& P,
             ovrix::ADscalar* fug);
// Value form: reads the values of x, writes values with empty derivatives.
int solveEOS(EOSPhaseState& phase, const ovrix::ADscalar* x, const double& P,
             ovrix::ADscalar* fug);

// Wilson's estimate of the equilibrium ratios of the first nc components:
// K_i = (pcrit_i / P) exp(5.37 (1 + acf_i) (1 - tcrit_i / T)). Writes
// nothing when nc < 1.
void wilsonKValues(const ComponentData& data, int nc, double P, double T, double* K);

// One fixed-point update of a trial composition x against a second
// composition y: the fugacities of x in `phase0` go to store[0..nc), those of
// y in `phase1` to store[nc..2nc), then out_i = x_i * f1_i / f0_i with
// derivatives. Returns 0, -1 when the solve of x failed, -2 when the solve
// of y failed (out untouched then).
int fugacityRatioUpdate(EOSPhaseState& phase0, EOSPhaseState& phase1, const ovrix::ADscalar* x,
                        const ovrix::ADscalar* y, const ovrix::ADscalar& P,
                        ovrix::ADscalar* store, ovrix::ADscalar* out);
