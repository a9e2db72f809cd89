// The simulation side of the NLP problem object in a run.

#include "Optimization/NlpSimulationEvaluator.h"

#include "Common/FatalError.h"
#include "Optimization/Objectives.h"
#include "Optimization/OptimizationProblem.h"

// Implements the NLP evaluator interface by forwarding: a simulation goes to the problem object,
// objective and constraint values to the objectives object, and gradient requests end the run with
// an input error. The three pointers are borrowed, so their objects must outlive the evaluator.
NlpSimulationEvaluator::NlpSimulationEvaluator(SimulationController* controller, Objectives* objectives,
                                               OptimizationProblem* problem)
    : controller_(controller), objectives_(objectives), problem_(problem)
{
}

NlpSimulationEvaluator::~NlpSimulationEvaluator() = default;

void NlpSimulationEvaluator::simulate() { problem_->simulate(); }

void NlpSimulationEvaluator::evaluateObjectives(std::vector<double>& values)
{
    objectives_->evaluateObjectives(values);
}

void NlpSimulationEvaluator::evaluateConstraints(std::vector<double>& values)
{
    // The same objectives object serves both evaluations; here the list of constraints is passed
    // explicitly, so `values` receives constraint results instead of objective results.
    objectives_->evaluate(objectives_->constraints, values);
}

void NlpSimulationEvaluator::computeGradient(std::vector<double>&)
{
    fatalError("Error: gradients of the optimisation are not available in this build.\n", kExitInputError);
}

void NlpSimulationEvaluator::checkDerivatives()
{
    fatalError("Error: the derivative tests of OPTCHCK are not available in this build.\n", kExitInputError);
}

void NlpSimulationEvaluator::checkGradient(std::vector<double>&)
{
    fatalError("Error: the gradient check of OPTCHCK is not available in this build.\n", kExitInputError);
}
