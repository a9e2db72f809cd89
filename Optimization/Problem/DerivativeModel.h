#pragma once
// The model that the derivatives of the functionals read and perturb: model
// 0 of the controller, holding the re-assembled report step.  Shared by
// FunctionalDerivatives.cpp and RatePerturbation.cpp.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Formulations/LevelRecord.h"
#include "LinearSolvers/UnknownRowMap.h"

#include "ovrix/ADscalar.h"

class SimulationController;
class StepReplayModel;
class Well;

// Model 0 of the controller, as the replay serves it (exit code -1 when it
// is of another kind).
StepReplayModel& derivativeModel(SimulationController& controller);
// Its well list, in the model's well order.
std::vector<Well*>& derivativeWells(SimulationController& controller);
// Length of the global unknown vector: the cells' unknowns, then the wells'.
std::int64_t globalUnknownCount(SimulationController& controller);
// Compact AD unknown of variable `column` of block `block` of a level
// record; -1 when the variable is not an unknown in the block's status.
std::int64_t compactUnknown(const LevelRecord& record, std::size_t block, int column);
// Derivative of `x` with respect to AD variable `variable`, by binary
// search in its sorted derivative blocks (0 when absent).
inline double sortedDerivative(const ovrix::ADscalar& x, std::uint64_t variable)
{
    constexpr std::uint64_t width = 4;
    const std::uint64_t block = variable / width;
    const ovrix::ADentry* first = x.derivatives.p_bob;
    const ovrix::ADentry* last = first + x.derivatives.size();
    const ovrix::ADentry* at =
        std::lower_bound(first, last, block, [](const ovrix::ADentry& e, std::uint64_t b) { return e.block < b; });
    return at != last && at->block == block ? at->v[variable % width] : 0.0;
}
