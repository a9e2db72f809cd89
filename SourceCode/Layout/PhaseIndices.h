#pragma once
// Process-wide phase indices of the run: the position of the gas, oil and
// water phase in every per-phase array, -1 while the phase is absent (and
// before the MODEL keyword sets them).  BLACK_OIL: gas 0, oil 1, water 2;
// DEAD_OIL: water 0, oil 1, no gas; other models gas 0, oil 1 and water 2
// with three phases.  Written on the main thread while the deck is read;
// read everywhere afterwards.

inline int gasPhaseIndex = -1;
inline int oilPhaseIndex = -1;
inline int waterPhaseIndex = -1;
