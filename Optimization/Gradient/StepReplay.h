#pragma once
// Replay of a stored step of the last simulation for the adjoint sweep and
// the derivative checks, and the transmissibility update from the PERM
// multipliers.
//
// loadEquationsForTimestep(problem, n) reloads the converged state at the
// end of stored step n (results-file record n + 1) into model 0 of the
// problem's controller, brings the input data to the step's input region
// (walking the regions from the first when the region differs from the one
// the replay holds, OptimizationSettings::adjointRegionIndex), restores the
// step's well states, makes every control that acts at the step an extra
// independent AD variable (seedControlUnknowns) and re-assembles the step:
// afterwards the Newton solver's residual holds the step's residual with its
// derivatives with respect to every unknown and every tracked control.
// With OPTCHCK the state at the start of the step is loaded into the backup
// set as well, so that the residual values (not only the Jacobian) are
// those of the converged step.
//
// Main thread; the property evaluation and assembly parallelise inside the
// model.

class OptimizationProblem;

void loadEquationsForTimestep(OptimizationProblem& problem, int n);
void seedControlUnknowns(OptimizationProblem& problem, int n);

// Recomputes the two transmissibility coefficients of every X, Y and Z
// connection of the current input data from DX, DY, DZ, PERMX, PERMY,
// PERMZ and the AD permeability multipliers (MULTPERM), so that the
// coefficients carry the multipliers' derivatives.  Missing arrays end the
// run (exit code 1).
void updateTransmissibilityFromControls(OptimizationProblem& problem);
