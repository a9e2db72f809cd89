#pragma once
// The wells' side of every Newton iteration of one simulation model.
//
// For the input data's well list (not owned) the manager runs the per-well
// steps in parallel (control checks, properties and equations, variable
// updates, change limits), copies the wells' block and connection statuses
// to and from the model's per-level status lists, contributes the wells'
// block ranges to the model's variable set, hands every well's control-row
// weight to its linear-system handler, and saves, restores and reports the
// per-well state records.
//
// Parallel steps open one OpenMP loop over the wells (static schedule, one
// well per thread).  After a loop the manager writes the log lines the
// wells kept (well order) and, after computeAllWells, adds the wells' terms
// to the rows of their perforated cells one well after another, so two wells
// that perforate one cell never write its rows at once and the residual does
// not depend on the number of threads.
//
// Created by the model after the reservoir and before the Newton solver;
// destroying it frees the state records, not the wells or their handlers.

#include <cstdint>
#include <vector>

#include "Formulations/EquationSubsystem.h"
#include "Formulations/LevelRecord.h"
#include "Wells/FacilityManager.h"
#include "Wells/WellStateRecord.h"

class Fluid;
class NonlinearFormulation;

class WellManager : public FacilityManager {
public:
    explicit WellManager(std::vector<Well*>* wellList);
    ~WellManager() = default;

    // ----- per Newton iteration -----

    // Every perforated well: checkConstraints (control selection).  The
    // variable set is not read.
    void controlSwitch(LevelRecordSet& variables);
    // Every perforated well: computeProperties, then computeEquations, then
    // its control-row weight (for the step dt) to its handler, if it has
    // one; then the wells' terms of their perforated cells are added to
    // `residual`.  The variable set and the implicit-level data are not
    // read.
    void computeAllWells(ADvariableVector& residual, double* residualScale, LevelRecordSet& variables, double dt,
                         const double* implicitLevelData);
    // Every well: resets its change statistics; every perforated well:
    // updateVariables with the Newton solution (stride numbering).  A well
    // whose update fails is rolled back at once to its last saved state
    // (when it has one).  Returns Failed when a well failed, else Changed
    // when one reported a change, else Unchanged.
    VariableUpdate updateAllWells(const double* solution);
    // Every well's change check; 1 when all pass, else 0.
    int checkVariableChanges();
    // Change limits of every well.
    void setVarCheckerParameters(double pressureLimit, double saturationLimit, double compositionLimit);
    // kFacilitiesNotConverged when a change check fails or a perforated
    // well's control limit does not hold ("[X: name] " at level 2 for the
    // first such well), else kFacilitiesConverged.
    FacilityTestResult checkFacilitiesConverged() override;

    // ----- model set-up, statuses and states -----

    // Initialises every perforated well that has no active control yet,
    // with its first block (from nb) and first connection (from 0).  An
    // initialised well found at another place than its blocks ends the run
    // with an internal error.
    void initializeWells(std::vector<LevelRecord>& levels, std::vector<LevelBackup>& oldValues,
                         NonlinearFormulation& formulation, const Fluid& fluid, bool fromRestart);
    // Wells' block statuses into level 0 (from nb), connection statuses
    // into level 1 (from 0); perforated wells only.
    void gatherWellVariables(std::vector<std::vector<std::int32_t>>& statuses) const;
    // The other direction.
    void scatterWellVariables(const std::vector<std::vector<std::int32_t>>& statuses);
    // Appends (level 0, first block, end) and (level 1, first connection,
    // end) for every well to the variable set's ranges.
    void collectBackupVariables(LevelRecordSet& variables) const;
    // Snapshot of every perforated well into its entry of wellStates.
    const std::vector<WellStateRecord>& saveWellStates();
    // Replaces wellStates by `states` (one per well) and restores every
    // perforated well from it (mode 1).  A perforated well whose record is
    // empty keeps its state; a list of another length than the well list,
    // or a record that does not fit its well, ends the run with an input
    // error.
    void restoreWellStates(const std::vector<WellStateRecord>& states);
    // Restores every perforated well that has a saved state, with `mode`.
    void applyStoredWellStates(int mode);
    // Every perforated well's startTimeStep.
    void startTimeStep();
    // Every perforated well's report lines.
    void writeWellReports(double time);

    // The same list as `facilities` (not owned).
    std::vector<Well*>* wells = nullptr;
    // One per well of the list, in list order; empty records for wells not
    // saved.
    std::vector<WellStateRecord> wellStates;

private:
    // Writes the log lines the wells kept during a parallel loop.
    void flushWellMessages();
    // Whether well i has a saved state to go back to.
    bool hasStoredState(std::size_t i) const;
};
