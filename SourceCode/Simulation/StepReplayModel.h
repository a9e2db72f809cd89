#pragma once
// The model as the adjoint sweep, the derivative checks and the finite
// differences of the functionals see it: a SimulationModel that replays a
// stored step of the last simulation and hands back what was assembled.
//
// replayStoredStep(request, hooks), in this order:
//   1. with request.reloadStartState: the state at the start of the step
//      (results-file record request.step) loaded, its properties computed
//      and the values (not the derivatives) copied into the backup set, so
//      that the residual values are those of the converged step;
//   2. the converged state at its end (record request.step + 1) loaded, its
//      properties computed and every unknown numbered and seeded as an
//      independent AD variable;
//   3. with request.walkRegions: the input data walked from the first
//      region to request.region (file and screen logging off while the
//      regions before it are read; "New Input Region Encountered" at level 2
//      when it is reached; newRegion after every region when
//      request.newRegionAtEachRegion); then hooks.regionReady();
//   4. the wells' variables scattered and their states restored from
//      request.wellStates; the linear system and variables made ready;
//   5. hooks.seedControls(first free AD variable): the caller makes its
//      controls independent variables from there on;
//   6. the step re-assembled with the Newton solver's own convergence check
//      over request.dt, with the current controls' facility-iteration count
//      set to 0 (the stored state is assembled as it is; the count stays 0
//      until the input's first region is read again); with request.fluxRoute kDenseWhereAllowed the
//      connection fluxes take the reservoir's dense route where it applies
//      and their derivatives are then added into the residual rows (the
//      cheaper assembly; only for seeded controls that do not enter the
//      fluxes, whose derivatives the dense route does not carry).
// Afterwards residual() holds the step's residual rows (cells first, cell i
// at rows i * unknownsPerCell ..., then the wells), whose derivatives are
// the Jacobian rows by every unknown and every seeded control, on either
// route (the same numbers up to the order of their sums).
//
// The results file must hold the records (a record that does not fit the
// model ends the run naming the file, as loadSolution does).  Main thread;
// the property evaluation and the assembly parallelise inside the model.

#include <cstdint>
#include <string>
#include <vector>

#include "Simulation/FluxRoute.h"
#include "Simulation/SimulationModel.h"
#include "ovrix/ADvector.h"

class LinearSystem;
class NonlinearFormulation;
class Well;
struct ConnectionGraph;
struct WellStateRecord;

// One stored step to replay.
struct StoredStepRequest {
    std::string resultsFile;
    // Step n: its start is record n, its end record n + 1.
    int step = 0;
    // Load the state at the start of the step into the backup set too.
    bool reloadStartState = false;
    // The step's input region, and whether the input data must be walked to
    // it from the first region (they hold another one).
    int region = 0;
    bool walkRegions = false;
    bool newRegionAtEachRegion = true;
    // Size of the step.
    double dt = 0.0;
    // How the connection fluxes' derivatives are formed (step 6).
    FluxRoute fluxRoute = FluxRoute::kAutomaticDifferentiation;
    // The well states stored at the end of the step (not null).
    const std::vector<WellStateRecord>* wellStates = nullptr;
};

// The caller's part of a replay.
class StepReplayHooks {
public:
    virtual ~StepReplayHooks() = default;
    // The input data hold the step's region; the wells are not restored yet.
    virtual void regionReady() {}
    // Every unknown is an AD variable below `firstFreeVariable`.
    virtual void seedControls(int firstFreeVariable) {}
};

// The derivatives of every cell's component amounts by the cell's own
// unknowns: value (i, k, l) = d(amount of component k in cell i) / d(unknown
// l of cell i) at values[(i * components + k) * unknownsPerCell + l], for l
// below unknownCounts[i]; component k's balance is equation
// equationOfComponent[k] of the cell.  The coupling of a step's adjoint to
// the following step's multipliers.
struct AccumulationBlocks {
    int components = 0;
    int unknownsPerCell = 0;
    std::vector<int> equationOfComponent;
    std::vector<int> unknownCounts;
    std::vector<double> values;
};

class StepReplayModel : public SimulationModel {
public:
    // ---- The replay ---------------------------------------------------------

    // See the header comment.
    virtual void replayStoredStep(const StoredStepRequest& request, StepReplayHooks& hooks) = 0;

    // ---- What the replayed step hands back ------------------------------------

    // The route the last replay's connection fluxes took: kDenseWhereAllowed
    // only when it was asked for and the dense route applied.
    virtual FluxRoute replayedFluxRoute() const = 0;

    // The residual rows with their derivatives.
    virtual ovrix::ADvector_T& residual() = 0;
    // Active cells x unknowns per cell + the well unknowns.
    virtual int equationCount() const = 0;
    // The model's linear system (in the replay the transposed CSR system).
    virtual LinearSystem& linearSystem() = 0;
    // The wells, in the model's order.
    virtual std::vector<Well*>& wells() = 0;
    virtual NonlinearFormulation& formulation() = 0;
    // The cell-to-cell stencil of the reservoir.
    virtual const ConnectionGraph& cellConnectionGraph() const = 0;
    // The accumulation derivatives of the current state into `blocks`
    // (resized to the cell count; no allocation once it is large enough).
    virtual void accumulationDerivatives(AccumulationBlocks& blocks) const = 0;

    // ---- Operations on the replayed state --------------------------------------

    // The wells' variables back from the states stored at the replay.
    virtual void restoreStoredWellStates() = 0;
    // Assembles the residual with its derivatives over `dt` (no facility
    // solve, no convergence test).
    virtual void assembleStep(double dt) = 0;
    // Cell `cell`'s properties and rock-fluid properties recomputed from its
    // level-0 row after a change of its unknowns.
    virtual void recomputeCellProperties(int cell) = 0;
};
