#pragma once
// Process-wide problem sizes and the column layout of the per-cell property row.
//
// Every reservoir cell and every well block carries one row of ADscalar
// properties.  The first column of each property group follows from the
// phase count np and the component count nc of the run; setCellPropertyLayout
// computes them once (from the simulation controller's constructor) and the
// whole simulator reads them afterwards without synchronisation.  They are
// written only on the main thread, outside parallel regions.

#include <string>
#include <vector>

struct GlobalCounts {
    // Number of active cells; updated when inactive cells are removed.
    static inline int nb = 0;
    // Number of components and phases.
    static inline int nc = 0;
    static inline int np = 0;
    // Number of block levels (0: cells and well blocks, 1: facility unknowns).
    static inline int levelCount = 0;
    // Width of the property row.
    static inline int propertyCount = 0;
    // Primary unknowns per cell; each variable formulation recounts it.
    static inline int unknownsPerCell = 0;
    // Balance equations per cell: nc, or nc + 1 with the energy equation.
    static inline int equationsPerCell = 0;
    // Number of phase-presence statuses; set by the formulations.
    static inline int phaseStatusCount = 0;
    // Status of a well block: the last level-0 status (phaseStatusCount - 1),
    // stored when a model builds its level layouts.
    static inline int wellBlockStatus = 0;
    // Width of a well-segment link row: one QM and np QP entries.
    static inline int linkVariableCount = 0;
};

// First column of each property group in the property row.  Groups follow
// each other without gaps.  Per-phase groups hold phase p at first column + p,
// per-component groups component k at first column + k; XCP and FUG are
// phase-major: phase p, component k at first column + p*nc + k.
struct CellPropertyLayout {
    static inline int PRES = 0;          // 1 column
    static inline int TEMP = 1;          // 1
    static inline int DENSITY = 2;       // np
    static inline int MASS_DENSITY = 0;  // np
    static inline int MOBILITY = 0;      // np
    static inline int COMP_MOLES = 0;    // nc
    static inline int XCP = 0;           // np*nc
    static inline int SAT = 0;           // np
    static inline int FUG = 0;           // np*nc
    static inline int ZC = 0;            // nc
    static inline int NU = 0;            // np
    static inline int GAMMA = 0;         // nc*(np-1)
    static inline int PV = 0;            // 1
    static inline int PC_COEF = 0;       // np
    static inline int PC = 0;            // np
    static inline int DENSITY_TOT = 0;   // 1
    static inline int ENTHALPY = 0;      // np
    static inline int ENERGY_TOT = 0;    // 1

    // Columns of a well-segment link row: QM, then np QP entries.
    static inline int QM = 0;
    static inline int QP = 1;
};

// Printable name of every column of the property row, for messages and
// reports; empty until buildOutputVariableNames runs.
inline std::vector<std::string> outputVariableNames;

// Stores nb, nc and np in GlobalCounts and computes every CellPropertyLayout
// column, the row width and the derived counts, overwriting earlier values.
void setCellPropertyLayout(int nc, int np, int nb);

// Resizes outputVariableNames to the row width and names every column.
void buildOutputVariableNames();
