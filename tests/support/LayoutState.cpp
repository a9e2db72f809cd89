// Reset of the process-wide problem sizes, property-row layout and phase
// indices (see ProcessState.h).
#include "Layout/PhaseIndices.h"
#include "Layout/GlobalCounts.h"
#include "ProcessState.h"

namespace trux_test {

namespace {

void resetLayout()
{
    GlobalCountsSetup::reset();
    outputVariableNames.clear();
    setPhaseIndices(-1, -1, -1);
}

const bool registered = registerStateReset(&resetLayout, kLayoutLayer);

}  // namespace

}  // namespace trux_test
