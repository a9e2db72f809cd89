// Reset of the optimisation layer's process-wide records (see
// ProcessState.h).
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"
#include "ProcessState.h"

namespace trux_test {

namespace {

void resetOptimization()
{
    OptimizationSettings::instance() = OptimizationSettings();
    Regularization::instance() = Regularization();
    ControlSpaceReduction::instance() = ControlSpaceReduction();
}

const bool registered = registerStateReset(&resetOptimization, kOptimizationLayer);

}  // namespace

}  // namespace trux_test
