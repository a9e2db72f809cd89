#pragma once
// One Newton iteration of a well on its own, as the allocation tests count
// it: the scale zeroed, the well's properties and equations, its
// perforations' cell terms into the residual, then the update.
#include <vector>

#include "Wells/Well.h"

namespace well_test {

inline VariableUpdate wellIteration(Well& w, ADvariableVector& residual, std::vector<double>& scale,
                                    const std::vector<double>& update)
{
    for (double& s : scale) s = 0.0;
    w.computeProperties();
    w.computeEquations(residual, scale.data(), 0.5, nullptr);
    w.addPerforationCellTerms(residual);
    return w.updateVariables(update.data());
}

}  // namespace well_test
