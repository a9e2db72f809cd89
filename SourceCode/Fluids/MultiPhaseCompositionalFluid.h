#pragma once
// The fluid of the COMPOSITIONAL model with three phases: a Peng-Robinson
// equation of state (whatever the input's EOS keyword names) over the
// input's library components, whose cell phase states and splits come from
// the tie-simplex tables (CSAT_MultiPhase), which it builds with its own
// negative flash (NegativeFlashSolver).  There is no stability test in this
// model; well streams are split by the negative flash (wellFlash).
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
// Phase labels: the tabulation starts phase 0 nearly pure in the lightest
// component (lowest critical temperature), phase 1 in the heaviest and
// phase 2 in water (H2O), so that the gas, oil and water phase indices of
// the run (0, 1, 2) meet the vapour, the oil-like and the water-rich phase
// whatever the order of the deck's components.  Without water in the deck
// phase p starts in component p.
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
// Well streams (wellFlash, on a copy as on the fluid itself): the negative
// flash of the stream into the three phases from their nearly pure starts;
// when a fraction falls below 1e-12 (or the flash fails), the two-phase
// flashes of the phase pairs from their starts, the pair without the phase
// of the smallest three-phase fraction first; without a split into two
// present phases, one phase: water when the stream holds at least half
// water, else vapour or oil by Li's rule.  Then the phase densities (and
// the split's derivatives) as the two-phase fluid's wellFlash does.
//
// Ownership and threading: one fluid per thread; copies (for wells) own
// neither tables nor the tables' negative flash, and their slots 2, 3 and
// 11 report no answer; every fluid owns a negative flash of its own for
// its well streams.  The tables are saved when the fluid is destroyed.

#include <memory>
#include <string>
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

    // The stream's phase state (the codes above, 0 to 6) and split from the
    // negative flash (see the header); the values of the row's phase
    // compositions and fractions, its densities and saturations are set,
    // with the split's derivatives.  `cell` is not used.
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
    // The components the phases start nearly pure in (see the header):
    // {lightest, heaviest, H2O} when `names` holds H2O, else 0, 1, 2.
    static std::vector<int> phaseStartComponents(const std::vector<std::string>& names,
                                                 const std::vector<double>& criticalTemperatures);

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
    // The stream split of wellFlash into `row` (values); its state.
    int splitStream(ovrix::ADscalar* row);
    bool splitIntoPair(ovrix::ADscalar* row, int a, int b);
    double* kRow(int cell) { return kValueStore.data() + static_cast<std::size_t>(cell) * hydrocarbonCount; }
    // The tables' state of `row` with the vertex tolerance x.
    int lookupState(ovrix::ADscalar* row, double vertexTolerance);

    // The values of a row handed to the tables by detectPhaseChange.
    std::vector<ovrix::ADscalar> privateRow_;
    std::vector<int> noComponents_;
    // The well-stream flash: its solver, row and K-values (2 nc).
    std::unique_ptr<NegativeFlashSolver> streamSolver_;
    std::vector<ovrix::ADscalar> streamRow_;
    std::vector<double> streamK_;
    std::vector<int> presentPhases_;
    int waterComponent_ = -1;
};
