#pragma once
// The interface through which the simulation controller drives the model of
// one input region, with the base behaviour that every model runs first.
//
// A model keeps its unknowns in one LevelRecord per level (level 0: the
// reservoir cells followed by the well blocks; level 1: the facility
// unknowns of the wells).  The LevelRecordSet orders the blocks of all
// levels into the global numbering of unknowns.
//
// Base behaviour:
//   applyInitialConditions  builds the level layouts (the formulation fills
//                           the level-0 indicator table), prints the level-0
//                           table at level 2 and appends one zeroed record
//                           per level;
//   reInitialize            after the active cells changed: rebuilds the
//                           system, adapts the records to the new block
//                           counts and numbers the unknowns again;
//   finish                  prints the run's equilibrium-iteration total;
//   loadSolution            loads a stored solution into the level-0
//                           variables.
// The per-region model overrides the slots and supplies the hooks at the end
// (the variable table of its formulation and the re-initialisation of its
// Newton solver).
//
// Ownership: the controller owns its models and deletes them through the
// virtual destructor.  Threading: every operation runs on the main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "Common/StepRecord.h"
#include "Formulations/LevelLayout.h"
#include "Formulations/LevelRecord.h"

class ResultsWriter;

class SimulationModel {
public:
    SimulationModel() = default;
    virtual ~SimulationModel() = default;
    SimulationModel(const SimulationModel&) = delete;
    SimulationModel& operator=(const SimulationModel&) = delete;

    // ---- Operations of the interface, in slot order ----------------------

    // Initial state of every block, its unknowns numbered.  On a pending
    // restart (restartMode 2) the model loads the stored state of record
    // restartIndex, advances the input data region by region to the restart
    // region (newRegion after each SimulatorData::advanceRegion) and sets the
    // converged-step counter of Statistics to 1.  Base: the level layouts and
    // one zeroed record per level.
    virtual void applyInitialConditions();
    // End-of-run reports.  Base: the equilibrium-iteration total.
    virtual void finish();
    // The input data moved to the next input region.
    virtual void newRegion() = 0;
    // The set of active cells changed.  Base: see the header comment.
    virtual void reInitialize();
    // Stored solution `recordIndex` of `fileName` into the level-0 variables.
    virtual void loadSolution(const std::string& fileName, int recordIndex);
    virtual void loadSolutionInto(const std::string& fileName, int recordIndex, ADvariableVector& variables) = 0;
    // The results file was created under `fileName`: open the model's
    // results in it.  Base: the results writer's open.
    virtual void openResults(const std::string& fileName);
    // Writes the model state (report step, converged-step or Newton
    // iteration number) at the time of `step`; its dt scales the CFL
    // numbers written.
    virtual void dump(const StepRecord& step, int reportIndex) = 0;
    // After a converged step: dt leaves multiplied by the accepted factor
    // (at most `factor`).
    virtual void proposeTimeStep(double& dt, double factor) = 0;
    // Rebuilds the backup set, appends and compacts the ranges and numbers
    // the unknowns.
    virtual void initGlobalVariableAndBackupSet() = 0;
    // Brings levelBlockCount and the system up to date with the active cells.
    virtual void rebuildSystem() = 0;

    // ---- Operations of the per-region model the controller calls ---------

    // Solves the time step `step` (from step.time, of size step.dt); false
    // when it did not converge.
    virtual bool solveStep(const StepRecord& step) = 0;
    // Saves the well states and writes the per-well reports at `time`.
    virtual void reportWells(double time) = 0;
    // Sets up the active window after the initial conditions were applied
    // to the full grid.
    virtual void initializeActiveWindow() = 0;

    // ---- Base helpers ----------------------------------------------------

    // Fills `layouts` with one layout per level and prints the level-0 table
    // at level 2.  Stores the well-block status (the last level-0 status)
    // in GlobalCounts and makes pressure its first unknown.
    void buildLevelLayouts(std::vector<LevelLayout>& layouts);

    // Brings the numbering of the unknowns in step with blockStatus: blocks
    // whose status changed get new unknowns, the others keep theirs at
    // shifted indices (incremental; see UnknownNumbering.h).
    void renumberUnknowns();

    // ---- Members ----------------------------------------------------------

    LevelRecordSet levels;
    // Per level: the statuses and values at the start of the current step.
    std::vector<LevelBackup> backupSet;
    // Per level and block: the current status as the latest update set it.
    std::vector<std::vector<std::int32_t>> blockStatus;
    // Per level: its block count (level 0: active cells + well blocks;
    // level 1: facility unknowns).
    std::vector<std::int32_t> levelBlockCount;
    // View of the level-0 statuses and their count (refreshLevel0View).
    std::int32_t* level0Status = nullptr;
    std::int32_t level0BlockCount = 0;
    std::string name = "FLOW_TRANSPORT";
    // The model's results writer (owned by the derived model); null until
    // the model has one.
    ResultsWriter* resultsWriter = nullptr;

protected:
    // Fills the level-0 indicator table (statusCount rows of variableCount
    // entries, row-major, every entry -1 on entry) for the model's
    // formulation.
    virtual void buildVariableTable(std::int32_t* table, int statusCount, int variableCount) = 0;
    // Sizes the Newton solver's linear system and work arrays to the current
    // unknown counts (last step of reInitialize).
    virtual void reinitializeNewtonSolver() = 0;

    // Points level0Status and level0BlockCount at the level-0 statuses;
    // called whenever blockStatus or levelBlockCount are resized.
    void refreshLevel0View();

private:
    // Scratch of renumberUnknowns, reused between Newton iterations.
    std::vector<std::int64_t> renumberShift_;
};
