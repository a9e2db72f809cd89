#pragma once
// The formulation of a simulation model, chosen by the nonlinear-formulation
// code of the MODEL keyword (FormulationCode): NATURAL 0
// NaturalVariableFormulation, MOLAR 1 MolarVariableFormulation, GAMMA 2
// GammaVariableFormulation, DEAD_OIL 3 DeadOilFormulation.  A wrong code
// writes "Wrong nonlinear formulation selected! TRUX
// exit..." at the error level and ends the run with exit code -1.
//
// Called by the model's constructor on the main thread; the caller owns the
// result.  The formulation's constructor sets the process-wide counts
// (equations, unknowns and statuses per cell).

#include <memory>

#include "Formulations/NonlinearFormulation.h"

std::unique_ptr<NonlinearFormulation> createFormulation(int code);
