// The simulation side of the NLP problem object in a run.

#include "Optimization/Optimizers/NlpSimulationEvaluator.h"

#include <algorithm>

#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"

// Connects the NLP problem object to the simulator side: simulation goes to the problem, objective
// and constraint values to Objectives, and gradients to a GradientEvaluator built here over the
// same three objects. That evaluator is owned; the three pointers are not and must outlive this
// object.
NlpSimulationEvaluator::NlpSimulationEvaluator(SimulationController* controller, Objectives* objectives,
                                               OptimizationProblem* problem)
    : controller_(controller),
      objectives_(objectives),
      problem_(problem),
      gradientEvaluator_(std::make_unique<GradientEvaluator>(controller, problem, objectives))
{
}

// Defined here because destroying the unique_ptr needs the complete GradientEvaluator, which the
// header only declares.
NlpSimulationEvaluator::~NlpSimulationEvaluator() = default;

void NlpSimulationEvaluator::simulate() { problem_->simulate(); }

void NlpSimulationEvaluator::evaluateObjectives(std::vector<double>& values)
{
    objectives_->evaluateObjectives(values);
}

void NlpSimulationEvaluator::evaluateConstraints(std::vector<double>& values)
{
    objectives_->evaluate(objectives_->constraints, values);
}

void NlpSimulationEvaluator::computeGradient(std::vector<double>& gradients)
{
    // The evaluator fills nFunc rows of the control values; mapped to the
    // variables, the rows the problem object keeps are the leading ones.
    const std::size_t rows = static_cast<std::size_t>(objectives_->numFunctions);
    // The max keeps a negative count from becoming a huge size_t.
    const std::size_t room = rows * static_cast<std::size_t>(std::max(problem_->variableCount, 0));
    // Sized to the larger of the two so that the copy below stays inside work_. With 3 functions,
    // 100 variables and 200 gradients wanted, 300 entries are cleared and the first 200 copied.
    work_.assign(std::max(room, gradients.size()), 0.0);
    gradientEvaluator_->computeGradient(work_.data(), true);
    std::copy(work_.begin(), work_.begin() + static_cast<std::ptrdiff_t>(gradients.size()), gradients.begin());
}

void NlpSimulationEvaluator::checkDerivatives() { gradientEvaluator_->checkDerivatives(); }

void NlpSimulationEvaluator::checkGradient(std::vector<double>& gradients)
{
    gradientEvaluator_->checkGradientByFiniteDifferences(gradients.data());
}
