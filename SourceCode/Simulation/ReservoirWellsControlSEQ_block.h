#pragma once
// The model of one input region: reservoir, wells, variable formulation,
// Newton solver, adaptive-implicit controller and results writer, built in
// a fixed order from the codes of the current input data, behind the
// SimulationModel interface that the simulation controller drives.
//
// Construction order: formulation and adaptive-implicit controller (by the
// formulation code: NATURAL 0 with NaturalAimController, MOLAR 1, GAMMA 2,
// DEAD_OIL 3 with AimController; any other code ends the run), reservoir,
// the controller's per-thread fluids, well manager, Newton solver, then the
// block counts and status lists, the linear system, the reservoir set-up and
// the controller's initialisation (rebuildSystem), last the results writer.
// Destruction runs the other way: Newton solver, well manager, controller,
// reservoir, formulation, results writer.
//
// Level-0 blocks are the active cells followed by the wells' blocks; level 1
// holds the wells' facility unknowns.  The global numbering of the unknowns
// follows the level ranges: (0, 0, cells), then every well's block range and
// facility range; every unknown is an independent AD variable of its global
// index.
//
// The model is also the ResultsSource of its results writer.  Main thread;
// the reservoir, the wells, the Newton solver and the controller open their
// own parallel regions.

#include <memory>
#include <string>
#include <vector>

#include "Output/BlockStateView.h"
#include "Output/ResultsSource.h"
#include "Simulation/StepReplayModel.h"

class AimController;
class Fluid;
class NewtonSolver;
class NonlinearFormulation;
class Reservoir;
class ResultsWriter;
class StreamlineTracer;
class WellManager;
struct WellStateRecord;

class ReservoirWellsControlSEQ_block : public StepReplayModel, public ResultsSource {
public:
    // `linearSolverName`: the LINEAR name the Newton solver builds its
    // linear system from.
    explicit ReservoirWellsControlSEQ_block(const char* linearSolverName);
    ~ReservoirWellsControlSEQ_block() override;

    // ---- SimulationModel ---------------------------------------------------

    // Initial state from the input or, on a pending restart, from the
    // stored record (statuses, values, well states, adaptive-implicit
    // state), the numbering of all unknowns and the wells' initialisation;
    // a restart continues in the input region where it was written.
    void applyInitialConditions() override;
    void finish() override;
    void newRegion() override;
    void reInitialize() override;
    // Stored record `recordIndex` of `fileName` into `variables` (the
    // level-0 scalars) and the level-0 statuses; a record that does not fit
    // the model ends the run naming the file.
    void loadSolutionInto(const std::string& fileName, int recordIndex, ADvariableVector& variables) override;
    // The state at an output point (HDF5 block states, AIM statistics, well
    // states).
    void dump(const StepRecord& step, int reportIndex) override;
    // f = factor lowered by the controller's CFL limit and, when it is the
    // TUNING step factor, by the relative-change rule; dt *= f.
    void proposeTimeStep(double& dt, double factor) override;
    void initGlobalVariableAndBackupSet() override;
    // Block counts, status lists, linear system, reservoir set-up and the
    // controller's initialisation for the current active cells and wells.
    void rebuildSystem() override;
    bool solveStep(const StepRecord& step) override;
    // Saves the well states and writes the per-well reports at `time`.
    void reportWells(double time) override;
    void initializeActiveWindow() override;

    // ---- StepReplayModel (ModelStepReplay.cpp) ---------------------------------

    void replayStoredStep(const StoredStepRequest& request, StepReplayHooks& hooks) override;
    FluxRoute replayedFluxRoute() const override { return replayedFluxRoute_; }
    ovrix::ADvector_T& residual() override;
    int equationCount() const override;
    LinearSystem& linearSystem() override;
    std::vector<Well*>& wells() override;
    const ConnectionGraph& cellConnectionGraph() const override;
    void accumulationDerivatives(AccumulationBlocks& blocks) const override;
    void restoreStoredWellStates() override;
    void assembleStep(double dt) override;
    void recomputeCellProperties(int cell) override;

    // ---- Operations of the per-region model ----------------------------------

    // The well states of stored record `recordIndex`; returns its time.
    double readWellStates(const std::string& fileName, int recordIndex, std::vector<WellStateRecord>& records);
    // Number of blocks of a level's LevelRecord.
    int levelRecordCounts(int level) const;

    // ---- ResultsSource ---------------------------------------------------------

    StatusVariableTable statusVariableTable() const override;
    int levelZeroBlockCount() const override;
    ChangeMaxima largestChanges() const override;
    void setLargestChanges(const ChangeMaxima& changes) override;
    const std::vector<StreamlinePolyline>& streamlines() const override;
    void residualMaxima(std::vector<double>& maxima) override;
    const std::vector<WellStateRecord>& wellStates() const override;
    int wellCount() const override;
    const std::string& wellName(int well) const override;
    ReportCounters reportCounters() const override;

    // ---- Owned components ---------------------------------------------------------

    NonlinearFormulation& formulation() override { return *formulation_; }
    Reservoir& reservoir() { return *reservoir_; }
    WellManager& wellManager() { return *wellManager_; }
    AimController& aimController() { return *aim_; }
    NewtonSolver& newtonSolver() { return *newton_; }
    ResultsWriter& results() { return *results_; }
    StreamlineTracer& streamlineTracer() { return *tracer_; }

    // ---- Active window ------------------------------------------------------------

    // Moves the window's right column with the saturation front (AUTO
    // mode), or activates the full grid on every second change; true when
    // the active cells were recomputed.
    bool updateActiveWindowBoundary();
    // The level-0 state of every active cell of `cellMap` (full-grid cell
    // -> active index or -1) from the full-solution store, the unknowns
    // renumbered for the restored statuses, the wells' variables gathered
    // and every cell's properties recomputed; the wells take their blocks'
    // new places with `wellStates`, saved before the blocks moved.
    void recoverActiveWindowSolutionFromFullSolution(const std::vector<std::int32_t>& cellMap,
                                                     const std::vector<WellStateRecord>& wellStates);

    // Full-solution store of the active window, one record per level
    // (empty unless the active window is on).
    std::vector<LevelBackup> fullSolution;
    // Per full-grid cell of the store: the share of the amounts in its row
    // that the cell holds, its pore volume over that of the cell whose state
    // the row holds (1, or its part of the lumped cell it lay in).
    std::vector<double> fullSolutionShare;
    // Last position of the saturation front of the active window.
    int activeWindowFront = 0;

protected:
    void buildVariableTable(std::int32_t* table, int statusCount, int variableCount) override;
    void reinitializeNewtonSolver() override;

private:
    // The reservoir's per-thread fluids handed to the controller.
    void shareThreadFluids();
    // The fluid of the calling thread (the reservoir's).
    Fluid& callingThreadFluid() const;
    // AIM statistics of the output point for the results writer; the CFL
    // numbers are written per unit time of the step `dt`.
    void writeAimStatistics(double dt);
    // Adaptive-implicit state of a stored record.
    void readAimState(const std::string& fileName, int recordIndex);
    // The block states of an output point in the output format.
    void writeBlockStates(int reportIndex, const BlockStateView& blocks);
    // The replay's region walk: the input data from the first region to
    // `region` (StepReplayModel.h, step 3).
    void walkInputToRegion(int region, bool newRegionAtEachRegion);
    FluxRoute replayedFluxRoute_ = FluxRoute::kAutomaticDifferentiation;
    // The active window's dump: the store refreshed from the active cells
    // and the wells, written, then the window moved in AUTO mode.
    void dumpActiveWindow(int reportIndex);
    // The active cells' rows and the current well blocks into the store.
    void refreshFullSolution();
    // After the active cells changed: every lumped cell takes the amounts of
    // the cells it now stands for (see ModelActiveWindow.cpp).
    void conserveLumpedCells(const LevelBackup& store);

    // Members in reverse order of destruction.
    std::unique_ptr<ResultsWriter> results_;
    std::unique_ptr<StreamlineTracer> tracer_;
    std::unique_ptr<NonlinearFormulation> formulation_;
    std::unique_ptr<Reservoir> reservoir_;
    std::unique_ptr<AimController> aim_;
    std::unique_ptr<WellManager> wellManager_;
    std::unique_ptr<NewtonSolver> newton_;

    // Staging copies of the results output: the CFL arrays zero-padded to
    // the cells while the controller's are not yet computed, and the AIM
    // state a restart reads.  Each is given back after its use (on the
    // 144,000-cell flood they held 12 MB through the whole run).
    std::vector<int> aimLevels_;
    std::vector<double> aimCfl_;
    std::vector<double> aimFlux_;
    mutable std::vector<WellStateRecord> wellStateView_;
    // The step of the output point being written (dump): its time is the
    // time of the state tables and of reportCounters.
    StepRecord outputStep_;
};
