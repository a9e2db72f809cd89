#pragma once
// Sets the process-wide phase indices of a three-phase black-oil run
// (gas 0, oil 1, water 2) and of the two-phase runs used by the tests.

#include "Fluids/PhaseIndices.h"

inline void setPhaseIndices(int gas, int oil, int water)
{
    gasPhaseIndex = gas;
    oilPhaseIndex = oil;
    waterPhaseIndex = water;
}

inline void setBlackOilPhaseIndices() { setPhaseIndices(0, 1, 2); }
