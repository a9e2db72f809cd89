#pragma once
// The simulation side of the NLP problem object in a run: the problem's
// forward simulation, the Objectives' evaluation and the gradient
// evaluator's gradients.  Main thread only.

#include <memory>
#include <vector>

#include "Optimization/Optimizers/NLPsolver.h"

class GradientEvaluator;

class NlpSimulationEvaluator : public NlpEvaluator {
public:
    NlpSimulationEvaluator(SimulationController* controller, Objectives* objectives, OptimizationProblem* problem);
    ~NlpSimulationEvaluator() override;

    void simulate() override;
    void evaluateObjectives(std::vector<double>& values) override;
    void evaluateConstraints(std::vector<double>& values) override;
    void computeGradient(std::vector<double>& gradients) override;
    void checkDerivatives() override;
    void checkGradient(std::vector<double>& gradients) override;

private:
    SimulationController* controller_;
    Objectives* objectives_;
    OptimizationProblem* problem_;
    std::unique_ptr<GradientEvaluator> gradientEvaluator_;
    // The evaluator's rows over all control values.
    std::vector<double> work_;
};
