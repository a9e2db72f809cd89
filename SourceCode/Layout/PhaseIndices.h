#pragma once
// Process-wide phase indices of the run: the position of the gas, oil and
// water phase in every per-phase array, -1 while the phase is absent (and
// before the MODEL keyword sets them).  BLACK_OIL: gas 0, oil 1, water 2;
// DEAD_OIL: water 0, oil 1, no gas; other models gas 0, oil 1 and water 2
// with three phases.
//
// Read everywhere through read-only views (gasPhaseIndex is a const int&);
// the one writer is setPhaseIndices, called on the main thread while the
// deck is read (the MODEL keyword).

class PhaseIndices {
    static inline int gas_ = -1;
    static inline int oil_ = -1;
    static inline int water_ = -1;
    friend void setPhaseIndices(int gas, int oil, int water);

public:
    static inline const int& gas = gas_;
    static inline const int& oil = oil_;
    static inline const int& water = water_;
};

inline const int& gasPhaseIndex = PhaseIndices::gas;
inline const int& oilPhaseIndex = PhaseIndices::oil;
inline const int& waterPhaseIndex = PhaseIndices::water;

// The phase indices of the run (-1: the phase is absent).
inline void setPhaseIndices(int gas, int oil, int water)
{
    PhaseIndices::gas_ = gas;
    PhaseIndices::oil_ = oil;
    PhaseIndices::water_ = water;
}
