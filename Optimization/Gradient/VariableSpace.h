#pragma once
// The space a finite difference perturbs: the optimiser's variables (through
// the mapping chain when one is in force) or the control values themselves,
// which variables act, and the step of a relative perturbation.  Shared by
// the finite-difference gradient and the gradient checks.  Main thread.

#include <cmath>
#include <vector>

#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

// Walks the optimiser's variables (`mapped`, through the mapping chain when
// it is active) or the control values themselves.
struct VariableSpace {
    OptimizationProblem& problem;
    bool mapped;

    bool mappingInForce() const
    {
        const ControlSpaceReduction& r = ControlSpaceReduction::instance();
        return mapped && r.mappingActive && !r.mappingChain.empty();
    }
    int count() const
    {
        return mappingInForce() ? ControlSpaceReduction::instance().numberOfVariables() : problem.variableCount;
    }
    void get(std::vector<double>& x) const { problem.getControlValues(x, mappingInForce()); }
    void set(const std::vector<double>& x) const
    {
        if (mappingInForce()) {
            problem.setControlsFromVariables(x);
            return;
        }
        std::size_t next = 0;
        for (ControlParameter& c : problem.controls)
            for (double& v : c.values)
                if (next < x.size()) v = x[next++];
    }
};

// True when a perturbation of variable v needs a simulation: always in
// history matching; in production optimisation when the control step of the
// variable acts (its flag at the schedule step that the variable keys).
inline bool variableActs(const OptimizationProblem& problem, int v)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    if (s.optimizationType == OptimizationSettings::kHistoryMatching) return true;
    if (s.optimizationType != OptimizationSettings::kProductionOptimization) return false;
    const int r = problem.controlOfVariable(v);
    const int step = problem.variableKey(v);
    if (r < 0 || step < 0) return false;
    const std::vector<bool>& flags = problem.controls[static_cast<std::size_t>(r)].stepFlagsOr;
    return static_cast<std::size_t>(step) >= flags.size() || flags[static_cast<std::size_t>(step)];
}

// The step of a relative perturbation h of x0: h |x0|, or h itself for a
// zero value.
inline double stepOf(double h, double x0) { return x0 == 0.0 ? h : h * std::fabs(x0); }
