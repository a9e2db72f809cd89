#pragma once
// The optimiser back-ends and the table that chooses one by the settings'
// optimizer name (OptimizerNames.h): IPOPT, the SQP kit behind the SNOPT
// interface, an NLopt algorithm, steepest descent.  Each back-end announces
// itself, optimises over one problem object (NLPsolver) and ends with one
// result line; it returns nothing.
//
// A back-end is given what it optimises over as a BackendContext: the
// program's controller and problem (not owned) and, for tests, a maker of
// stand-in problem objects.  Main thread only.

#include <functional>
#include <string>
#include <vector>

class NLPsolver;
class Objectives;
class OptimizationProblem;
class SimulationController;

struct BackendContext {
    SimulationController* controller = nullptr;
    OptimizationProblem* problem = nullptr;
    // When set, the problem object of SNOPT, NLopt and steepest descent
    // (tests put analytic stand-ins there).
    std::function<NLPsolver*(Objectives&)> makeProblemObject;

    // A fresh NLPsolver over the controller, `objectives` and the problem,
    // or what makeProblemObject gives.
    NLPsolver* newProblemObject(Objectives& objectives) const;
    // Production optimisation: the optimiser's variables into the controls
    // (through the mapping when one is active), the controls into the
    // simulator, and the optimal schedule when OPTFOUT SCHED asks.
    void writeBackOptimum(const std::vector<double>& variables) const;
};

using OptimizerBackend = void (*)(const BackendContext& context, Objectives& objectives);

// The back-end of `optimizerName`.  A name that matches none ends the run
// ("Error: Unknown optimizer <name>. Use SNOPT, IPOPT or STEEPEST_DESCENT.",
// exit code -1), and so does an NLopt name whose algorithm NLopt does not
// know or was built without, before any simulation is spent.
OptimizerBackend chooseOptimizerBackend(const std::string& optimizerName);

// IPOPT on a fresh NLPsolver over the objectives.
void optimizeWithIpopt(const BackendContext& context, Objectives& objectives);
// The SQP kit (SNOPT interface) on a fresh problem object installed as the
// active one: a dense problem, options from the OPTTUNE specs file or the
// defaults, the optimum written back for production optimisation.
void optimizeWithSnopt(const BackendContext& context, Objectives& objectives);
// The NLopt algorithm named after "NLOPT_" in the optimizer name.
void optimizeWithNlopt(const BackendContext& context, Objectives& objectives);
// Steepest descent with bracketing and Brent line search, ended only by the
// iteration and simulation budgets; its report table goes to the print
// file.  With OPTMAP MPEPERM it reduces the control space itself.
void optimizeWithSteepestDescent(const BackendContext& context, Objectives& objectives);

// One multiscale reduction: a simulation and the adjoint gradient at the
// current controls, then applyMultiscaleReduction.
void reduceControlSpace(SimulationController& controller, OptimizationProblem& problem);
