// What the optimiser back-ends share: the table that chooses one by name,
// the problem object they optimise over, the write-back of the optimum into
// the controls, and the multiscale reduction of the control space (steepest
// descent reduces the control space itself, the driver's sequences through
// runOneReduction).

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Common/FatalError.h"
#include "Optimization/Optimizers/NloptAlgorithms.h"
#include "Optimization/Optimizers/OptimizerBackends.h"

#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Optimizers/NLPsolver.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimalSchedule.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

// NLopt names are checked before the objectives cost a simulation.
void checkNloptName(const std::string& name) { nlopt_backend::checkedAlgorithmCode(name); }

const struct {
    OptimizerKind kind;
    OptimizerBackend run;
    void (*checkName)(const std::string&);
} kBackends[] = {
    {OptimizerKind::kIpopt, optimizeWithIpopt, nullptr},
    {OptimizerKind::kSnopt, optimizeWithSnopt, nullptr},
    {OptimizerKind::kNlopt, optimizeWithNlopt, checkNloptName},
    {OptimizerKind::kSteepestDescent, optimizeWithSteepestDescent, nullptr},
};

} // namespace

OptimizerBackend chooseOptimizerBackend(const std::string& optimizerName)
{
    const OptimizerKind kind = optimizerKind(optimizerName);
    for (const auto& backend : kBackends) {
        if (backend.kind != kind) continue;
        if (backend.checkName != nullptr) backend.checkName(optimizerName);
        return backend.run;
    }
    fatalError(kExitInternalError, "Error: Unknown optimizer ", optimizerName, ". Use ", kSnoptName, ", ", kIpoptName,
               " or ", kSteepestDescentName, ".\n\n");
}

NLPsolver* BackendContext::newProblemObject(Objectives& objectives) const
{
    if (makeProblemObject) return makeProblemObject(objectives);
    return new NLPsolver(controller, &objectives, problem);
}

void BackendContext::writeBackOptimum(const std::vector<double>& variables) const
{
    problem->setControlsFromVariables(variables);
    problem->applyControls();
    if (OptimizationSettings::instance().outputSchedule) writeOptimalSchedule(*problem, -1);
}

void reduceControlSpace(SimulationController& controller, OptimizationProblem& problem)
{
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    Objectives objectives(&problem, &controller);
    objectives.setup();
    // One component per control value, as the gradient rows hold them.
    std::size_t n = 0;
    for (const ControlParameter& record : problem.controls) n += record.values.size();
    std::vector<double> g(n, 0.0);
    problem.simulate();
    if (csr.dataPcaActive) {
        std::vector<double> values(1, 0.0);
        objectives.evaluateObjectives(values);
    }
    {
        GradientEvaluator evaluator(&controller, &problem, &objectives);
        // The grouping needs the gradient itself, by the adjoint sweep.
        evaluator.finiteDifferences = 0;
        // Room for every gradient row; row 0 is the objective's.
        std::vector<double> rows(g.size() * static_cast<std::size_t>(objectives.numConstraints + 1), 0.0);
        evaluator.computeGradient(rows.data(), false);
        std::copy(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(g.size()), g.begin());
    }
    applyMultiscaleReduction(g);
}
