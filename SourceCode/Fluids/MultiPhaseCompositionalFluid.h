#pragma once
// The fluid of the COMPOSITIONAL model with three phases: a Peng-Robinson
// equation of state (whatever the input's EOS keyword names) over the
// input's library components, whose cell phase states and splits come from
// the tie-simplex tables (CSAT_MultiPhase), which it builds with its own
// negative flash (NegativeFlashSolver).  There is no stability test and no
// well-stream flash in this model.
//
// Phases: phase 0 vapour-like (largest root of the cubic), phases 1 and 2
// liquid-like (smallest root).  Phase states are the bit mask of the
// present phases minus 1:
//   0 phase 0, 1 phase 1, 2 phases 0 and 1, 3 phase 2, 4 phases 0 and 2,
//   5 phases 1 and 2, 6 all three; 7 a side the tables could not resolve
//   (the cell is marked and reported as 0 from then on); negative: no
//   answer.
// They are the tables' codes with 2 and 3 exchanged.
//
// Input: the deck must give CSAT (the tables are the only phase detection)
// and no water flag (the tables work on the layout's components); the
// model serves three phases.  Other decks are refused when the fluid is
// built, exit code 1.
//
// Per cell: a K row (Wilson's K-values on reset; the reference pressure
// stays -50, so every reset with P > 0 rewrites the row) and the mark of a
// code-7 answer.  Every per-cell array is sized from one cell count: the
// active cells (GlobalCounts::nb) for the fluid the factory builds, the
// caller's count for a copy.
//
// Ownership and threading: one fluid per thread; copies (for wells) own
// neither tables nor a negative flash, and their slots 2, 3 and 11 report
// no answer.  The tables are saved when the fluid is destroyed.

#include <memory>
#include <vector>

#include "Fluids/Fluid.h"
#include "ovrix/AD.h"

class ComponentData;
class CSAT_MultiPhase;
class NegativeFlashSolver;

class MultiPhaseCompositionalFluid : public Fluid {
public:
    // Builds the fluid, its negative flash and its tables from the current
    // input; type tag MultiPhaseCompositional.
    MultiPhaseCompositionalFluid();
    // A copy for `cellCount` cells: the same component data, zero K rows, no
    // tables and no negative flash.
    MultiPhaseCompositionalFluid(const MultiPhaseCompositionalFluid& source, int cellCount);
    ~MultiPhaseCompositionalFluid() override;

    std::unique_ptr<Fluid> clone() const override;
    std::unique_ptr<Fluid> copyForCells(int cellCount) const override;

    // Does nothing: the model has no well-stream flash.
    void wellFlash(ovrix::ADscalar* row, int cell, int& state) override;
    // The tables' answer for the row's values (iterations 0).  The values of
    // the NU entries (same state) or of every entry (another state) are
    // copied into the row; derivatives stay.
    void detectPhaseChange(ovrix::ADscalar* row, int cell, int& state, double& iterations) override;
    // The tables' split written into the row itself; true when they gave an
    // answer.  PRES, TEMP and ZC keep their values and derivatives.
    bool flash(ovrix::ADscalar* row, int cell, double& iterations) override;
    int computeCoefficients(double pressure, double temperature) override;
    int computeEOSCoefficients(const ovrix::ADscalar* pressure, const ovrix::ADscalar* temperature) override;
    void resetKValues(double pressure, double temperature, int cell) override;
    void getKValues(double* destination, int cell) override;
    void setKValues(const double* source, int cell) override;
    // Clears the marks of every cell.
    void allocateCellData() override;
    // Every phase composition becomes the overall composition, the K row is
    // reset, then the tables' state and split; 1 when the split was
    // answered, else 0.
    int initializePhaseState(ovrix::ADscalar* row, int cell, int& state) override;

    // The negative flash the tables call (forwarded to the solver).
    int negativeFlash(int n, const int* phases, ovrix::ADscalar* record, double* K, int* ssiIterations,
                      int* newtonIterations, int initialSplit, double ssiTolerance, double newtonTolerance);
    int solveThreePhaseTieSimplex(ovrix::ADscalar* record, double* K, int n, const int* phases);
    // np nc entries admitting component i of phase p to the negative flash's
    // Newton stage; empty in a copy.
    const std::vector<int>& componentMask() const;
    bool isMarked(int cell) const { return csatMarkedCells[static_cast<std::size_t>(cell)] != 0; }

    // The tables' code with 2 and 3 exchanged.
    static int stateOfLookupCode(int code);

    std::unique_ptr<ComponentData> componentData;
    int cellCount = 0;
    double pressureChangeThreshold = 50.0;
    std::unique_ptr<NegativeFlashSolver> negativeFlashSolver;
    // Declared after the solver: the tables flash through it.
    std::unique_ptr<CSAT_MultiPhase> csatMultiPhase;
    std::vector<double> kValueStore;        // cellCount x nc
    std::vector<double> lastFlashPressure;  // cellCount
    bool csatEnabled = false;
    std::vector<int> csatMarkedCells;       // cellCount

private:
    void buildCellStorage();
    double* kRow(int cell) { return kValueStore.data() + static_cast<std::size_t>(cell) * hydrocarbonCount; }
    // The tables' state of `row` with the vertex tolerance x.
    int lookupState(ovrix::ADscalar* row, double vertexTolerance);

    // The values of a row handed to the tables by detectPhaseChange.
    std::vector<ovrix::ADscalar> privateRow_;
    std::vector<int> noComponents_;
};
