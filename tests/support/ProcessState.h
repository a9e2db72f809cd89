#pragma once
// One reset of all process-wide state, so that the tests of a binary pass
// in any order (ctest runs each case in its own process; `--gtest_shuffle`
// runs a whole binary in one process and sees every leak).
//
// Each layer's state file registers the reset of what that layer keeps for
// the whole process, at static initialisation:
//   CommonState.cpp        logger channels, levels, files and name; the
//                          formats of std::cout and std::cerr
//   LayoutState.cpp        GlobalCounts, CellPropertyLayout, output variable
//                          names, phase indices
//   InputState.cpp         SimulatorData (regions, wells, every record),
//                          OutputSettings, the thread count
//   WellsState.cpp         (installs the wells library's well objects)
//   SchurSolversState.cpp  the transposed-system library's Allocator,
//                          solver timers and clock, verbosity
//   OptimizationState.cpp  OptimizationSettings, Regularization,
//                          ControlSpaceReduction
// A test binary gets the files of the libraries it links (trux_add_test),
// and the shared main (TestMain.cpp) runs resetProcessState() before every
// test, before its fixture's SetUp.  Tests may call it themselves too.
// Main thread only.

namespace trux_test {

using StateReset = void (*)();

// Layers in reset order (lower layers first).
enum StateLayer : int {
    kCommonLayer = 0,
    kLayoutLayer = 1,
    kInputLayer = 2,
    kOptimizationLayer = 3,
};

// Adds `reset` to the resets of the process; returns true (for use in a
// static initialiser).
bool registerStateReset(StateReset reset, StateLayer layer);

// Runs every registered reset, lower layers first.
void resetProcessState();

}  // namespace trux_test
