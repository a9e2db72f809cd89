#pragma once
// Helpers of the fluid tests: the process-wide phase indices of a
// three-phase black-oil run (gas 0, oil 1, water 2) and of the two-phase runs
// used by the tests (the output capture of death tests is the shared one).

#include <iostream>

#include "Layout/PhaseIndices.h"
#include "OutputCapture.h"

inline void setBlackOilPhaseIndices() { setPhaseIndices(0, 1, 2); }

// The phase indices setBlackOilPhaseIndices sets.
constexpr int kGas = 0;
constexpr int kOil = 1;
constexpr int kWater = 2;
