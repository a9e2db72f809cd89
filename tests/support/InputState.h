#pragma once
// Reset of the input library's process-wide state (see ProcessState.h).

namespace trux_test {

// SimulatorData as after construction: no region, no well object (they are
// destroyed), every record default-constructed, indices and flags 0.
void resetSimulatorData();

}  // namespace trux_test
