#pragma once
// The Newton solver of one per-region model: the operations that the Newton
// loop of NonlinearSolver calls.
//
// Within one time step: makeInitialGuess; checkConvergence (which runs the
// facility inner solve, assembles and tests); then, while not converged and
// below the iteration limit, nonlinearStep followed by checkConvergence;
// after convergence computeCfl.  setChoppingParameters runs when the solver
// is built, at every new input region and when the active window moves;
// initializeLinearSystemAndVariables when the model applies its initial
// conditions and when the wells of a new input region change.
//
// Assembly order (the treatments of partially implicit cells are in force
// only while the flux and well terms are evaluated):
//   well control switching, accumulation and local terms    "Discretization"
//   nonlinear treatments                                    "Implicit levels"
//   flux terms, well equations                              "Discretization"
//   restoration of the treatments                           "Implicit levels"
//
// A Newton update is rejected (false, the controller cuts the step) when the
// last residual norm is not finite, the linear solve fails, a cell update is
// rejected or a well update fails; the step is then retried from the backup
// set, which holds every level's statuses and all variable values at the
// start of the step.
//
// The formulation, reservoir, well manager and adaptive-implicit controller
// are the model's; the solver holds references and owns none of them.
// Threading: main thread; the operations it calls open their own parallel
// regions, and the copies to and from the backup set run as OpenMP loops.

#include <cstdint>
#include <vector>

#include "Simulation/NonlinearSolver.h"

class AimController;
class NonlinearFormulation;
class Reservoir;
class WellManager;

class NewtonSolver : public NonlinearSolver {
public:
    // Base construction, then the four references; the change limits of the
    // current input data are applied at once (setChoppingParameters).
    NewtonSolver(SimulationModel& owner, const char* solverName, std::vector<std::vector<std::int32_t>>& statuses,
                 LevelRecordSet& levelRecords, std::vector<LevelBackup>& backups, NonlinearFormulation& formulation,
                 Reservoir& reservoir, WellManager& wellManager, AimController& aimController);
    ~NewtonSolver() override;

    bool checkConvergence(double dt) override;
    void setChoppingParameters() override;
    // The reservoir's dense flux route may serve the Newton step's assembly:
    // a block linear system that reads the reservoir's flux blocks (or a
    // caller that adds them to the residual itself, fluxBlocksAddedByCaller),
    // no Jacobian dump, every cell fully implicit.
    bool denseFluxAssemblyAllowed() const;
    // Every cell of the reservoir is at the fully implicit level.
    bool everyCellFullyImplicit() const;
    // Set by a caller that adds the reservoir's flux blocks into the
    // residual's derivatives itself after checkConvergence (the replay of a
    // stored step): its assembly may then take the dense route whatever the
    // linear system reads.
    bool fluxBlocksAddedByCaller = false;
    void assembleSystem(double dt, FluxRoute route = FluxRoute::kAutomaticDifferentiation) override;
    void setupLinearSystem() override;
    void initializeLinearSystemAndVariables() override;
    double maxCfl() override;
    bool nonlinearStep() override;
    void makeInitialGuess(double dt) override;
    void computeCfl(double dt) override;
    // Back to the state at the start of the step: statuses, all cell
    // properties, well statuses and stored well states.
    virtual void restoreState();
    // Inner Newton iteration on the well unknowns alone (reservoir unknowns
    // fixed), once the reservoir residual is below facilityThreshold; false
    // after a failure.
    virtual bool facilitySolver(double dt);

    NonlinearFormulation& formulation;
    Reservoir& reservoir;
    WellManager& wellManager;
    AimController& aimController;

protected:
    // The reservoir's dense-route storage of the assembly is dead once the
    // linear system has gathered it.
    bool systemGathered(LentStorage& lent) override;

private:
    // Numbering and seeds brought in step with the block statuses.
    void renumberChangedBlocks();
    // The level records' statuses and values into the backup set, or back.
    void saveStepStart();
    void restoreStepStart();
    // The rows of every well for the residual tests.
    void collectWellRows();

    // One byte per cell, 1 where a well reads the cell's row (its
    // perforated and coupled cells): the cells whose rows keep every
    // derivative when the properties leave the flux quantities' derivatives
    // to the dense packs.
    const std::uint8_t* wellCellMask();

    std::vector<WellRowRange> wellRows_;
    std::vector<std::uint8_t> wellCells_;
};
