#pragma once
// Process-wide problem sizes and the column layout of the per-cell property row.
//
// Every reservoir cell and every well block carries one row of ADscalar
// properties.  The first column of each property group follows from the
// phase count np and the component count nc of the run; setCellPropertyLayout
// computes them once (from the simulation controller's constructor) and the
// whole simulator reads them afterwards without synchronisation.
//
// Everyone reads GlobalCounts and CellPropertyLayout through read-only
// views (`GlobalCounts::nb` is a const int&); the one writer is
// GlobalCountsSetup, called by the set-up code only: the controller's
// constructor (setCellPropertyLayout), the loading of the active cells, the
// formulations (their per-cell counts) and the model's level layouts (the
// well-block status).  All writes happen on the main thread, outside
// parallel regions.

#include <string>
#include <vector>

class GlobalCountsSetup;

// Storage of GlobalCounts (written only through GlobalCountsSetup).
struct GlobalCountValues {
    int nb = 0;
    int nc = 0;
    int np = 0;
    int levelCount = 0;
    int propertyCount = 0;
    int unknownsPerCell = 0;
    int equationsPerCell = 0;
    int phaseStatusCount = 0;
    int wellBlockStatus = 0;
    int linkVariableCount = 0;
};

class GlobalCounts {
    using Values = GlobalCountValues;
    static inline Values values_;
    friend class GlobalCountsSetup;

public:
    // Number of active cells; updated when inactive cells are removed.
    static inline const int& nb = values_.nb;
    // Number of components and phases.
    static inline const int& nc = values_.nc;
    static inline const int& np = values_.np;
    // Number of block levels (0: cells and well blocks, 1: facility unknowns).
    static inline const int& levelCount = values_.levelCount;
    // Width of the property row.
    static inline const int& propertyCount = values_.propertyCount;
    // Primary unknowns per cell; each variable formulation recounts it.
    static inline const int& unknownsPerCell = values_.unknownsPerCell;
    // Balance equations per cell: nc, or nc + 1 with the energy equation.
    static inline const int& equationsPerCell = values_.equationsPerCell;
    // Number of phase-presence statuses; set by the formulations.
    static inline const int& phaseStatusCount = values_.phaseStatusCount;
    // Status of a well block: the last level-0 status (phaseStatusCount - 1),
    // stored when a model builds its level layouts.
    static inline const int& wellBlockStatus = values_.wellBlockStatus;
    // Width of a well-segment link row: one QM and np QP entries.
    static inline const int& linkVariableCount = values_.linkVariableCount;
};

// First column of each property group in the property row.  Groups follow
// each other without gaps.  Per-phase groups hold phase p at first column + p,
// per-component groups component k at first column + k; XCP and FUG are
// phase-major: phase p, component k at first column + p*nc + k.
// Storage of CellPropertyLayout (written only through GlobalCountsSetup).
struct CellPropertyColumns {
    int PRES = 0;
    int TEMP = 1;
    int DENSITY = 2;
    int MASS_DENSITY = 0;
    int MOBILITY = 0;
    int COMP_MOLES = 0;
    int XCP = 0;
    int SAT = 0;
    int FUG = 0;
    int ZC = 0;
    int NU = 0;
    int GAMMA = 0;
    int PV = 0;
    int PC_COEF = 0;
    int PC = 0;
    int DENSITY_TOT = 0;
    int ENTHALPY = 0;
    int ENERGY_TOT = 0;
    int QM = 0;
    int QP = 1;
};

class CellPropertyLayout {
    using Columns = CellPropertyColumns;
    static inline Columns columns_;
    friend class GlobalCountsSetup;

public:
    static inline const int& PRES = columns_.PRES;                  // 1 column
    static inline const int& TEMP = columns_.TEMP;                  // 1
    static inline const int& DENSITY = columns_.DENSITY;            // np
    static inline const int& MASS_DENSITY = columns_.MASS_DENSITY;  // np
    static inline const int& MOBILITY = columns_.MOBILITY;          // np
    static inline const int& COMP_MOLES = columns_.COMP_MOLES;      // nc
    static inline const int& XCP = columns_.XCP;                    // np*nc
    static inline const int& SAT = columns_.SAT;                    // np
    static inline const int& FUG = columns_.FUG;                    // np*nc
    static inline const int& ZC = columns_.ZC;                      // nc
    static inline const int& NU = columns_.NU;                      // np
    static inline const int& GAMMA = columns_.GAMMA;                // nc*(np-1)
    static inline const int& PV = columns_.PV;                      // 1
    static inline const int& PC_COEF = columns_.PC_COEF;            // np
    static inline const int& PC = columns_.PC;                      // np
    static inline const int& DENSITY_TOT = columns_.DENSITY_TOT;    // 1
    static inline const int& ENTHALPY = columns_.ENTHALPY;          // np
    static inline const int& ENERGY_TOT = columns_.ENERGY_TOT;      // 1

    // Columns of a well-segment link row: QM, then np QP entries.
    static inline const int& QM = columns_.QM;
    static inline const int& QP = columns_.QP;
};

// The one writer of GlobalCounts and CellPropertyLayout, for the set-up
// code (see the header comment).  Main thread, outside parallel regions.
class GlobalCountsSetup {
public:
    // The active cells after the grid's inactive cells were removed.
    static void setActiveCellCount(int nb);
    // Single counts, for set-ups that do not lay out a whole row.
    static void setComponentCount(int nc);
    static void setPhaseCount(int np);
    static void setLevelCount(int levels);
    static void setLinkVariableCount(int count);
    // The per-cell counts of a formulation.
    static void setUnknownsPerCell(int unknowns);
    static void setEquationsPerCell(int equations);
    static void setPhaseStatusCount(int statuses);
    static void setWellBlockStatus(int status);
    // Every count and column back to its value before any set-up.
    static void reset();

private:
    friend void setCellPropertyLayout(int nc, int np, int nb);
    static GlobalCountValues& counts() { return GlobalCounts::values_; }
    static CellPropertyColumns& columns() { return CellPropertyLayout::columns_; }
};

// Printable name of every column of the property row, for messages and
// reports; empty until buildOutputVariableNames runs.
inline std::vector<std::string> outputVariableNames;

// Stores nb, nc and np in GlobalCounts and computes every CellPropertyLayout
// column, the row width and the derived counts, overwriting earlier values.
void setCellPropertyLayout(int nc, int np, int nb);

// Resizes outputVariableNames to the row width and names every column.
void buildOutputVariableNames();
