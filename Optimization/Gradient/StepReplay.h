#pragma once
// Replay of a stored step of the last simulation for the adjoint sweep and
// the derivative checks, and the transmissibility update from the PERM
// multipliers.
//
// loadEquationsForTimestep(problem, n) asks model 0 of the problem's
// controller to replay stored step n (StepReplayModel::replayStoredStep):
// the converged state at the end of the step (results-file record n + 1),
// the step's input region (walked to from the first region when it differs
// from the one the replay holds, OptimizationSettings::adjointRegionIndex),
// the step's well states, every control that acts at the step made an extra
// independent AD variable (seedControlUnknowns) and the step re-assembled:
// afterwards the model's residual holds the step's residual with its
// derivatives with respect to every unknown and every tracked control.
// With OPTCHCK the state at the start of the step is loaded into the backup
// set as well, so that the residual values (not only the Jacobian) are
// those of the converged step.  Then the step's report lines.
//
// `route` is the replay's flux route (StoredStepRequest::fluxRoute): the
// dense route gives the same residual and derivatives at a fraction of the
// cost, but only where no control enters the connection fluxes
// (replayFluxRoute).
//
// Main thread; the property evaluation and assembly parallelise inside the
// model.

#include "Simulation/FluxRoute.h"

class OptimizationProblem;

void loadEquationsForTimestep(OptimizationProblem& problem, int n,
                              FluxRoute route = FluxRoute::kAutomaticDifferentiation);
// The cheapest flux route that keeps every control's derivatives: the dense
// route when no control of the problem enters the connection fluxes (well
// controls act on the well rows only), the AD route for a PERM or TRAN
// multiplier or any other property control.
FluxRoute replayFluxRoute(const OptimizationProblem& problem);
// The controls acting at step n made AD variables firstFreeVariable,
// firstFreeVariable + 1, ... in record order (called by the replay).
void seedControlUnknowns(OptimizationProblem& problem, int n, int firstFreeVariable);

// Recomputes the two transmissibility coefficients of every X, Y and Z
// connection of the current input data from DX, DY, DZ, PERMX, PERMY,
// PERMZ and the AD permeability multipliers (MULTPERM), so that the
// coefficients carry the multipliers' derivatives.  Missing arrays end the
// run (exit code 1).
void updateTransmissibilityFromControls(OptimizationProblem& problem);
