// The adjoint sweep over the stored steps of the last simulation.

#include "Common/FatalError.h"
#include "Optimization/GradientEvaluator.h"

void GradientEvaluator::adjointGradient(std::vector<double>&)
{
    fatalError("Error: the adjoint gradient is not available in this build; use FINITE_DIFFERENCES.\n", kExitInputError);
}
