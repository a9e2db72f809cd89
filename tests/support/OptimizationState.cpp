// Reset of the optimisation layer's process-wide records (see
// ProcessState.h).
#include "Optimization/ControlSpaceReduction.h"
#include "Optimization/OptimizationSettings.h"
#include "Optimization/Regularization.h"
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
