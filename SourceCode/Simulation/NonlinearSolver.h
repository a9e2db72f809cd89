#pragma once
// Base of the nonlinear solver of one per-region model: the Newton loop of a
// time step and the linear-system services.
//
// The solver owns the model's linear system, the residual vector (one
// ADscalar per equation; its derivatives are the Jacobian rows) with its
// scale vector, six named timers and the residual-check block.  The loop
// `solve` calls the virtual operations that the derived Newton solver
// supplies (assembly and convergence test, Newton update, initial guess, CFL
// computation); the linear-system services build the system from the
// linear-solver name, factorise and solve it with timing and iteration
// counting, write the matrix and give the per-cell residual maxima.
//
// The model's level records, backup set and block statuses are held by
// reference, not owned.  The solver ends no process: a failed update or
// linear solve is a false result and the controller cuts the step.
// Threading: main thread, between the parallel loops of the model.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/StepRecord.h"
#include "Common/Timer.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/LinearSystem.h"
#include "Simulation/FluxRoute.h"
#include "Simulation/ResidualCheck.h"
#include "ovrix/AD.h"

class SimulationModel;

class NonlinearSolver {
public:
    // Registers the six timers (after the controller's, whose "CFL calc/TS
    // init/IO" timer it looks up) and takes the iteration limit and the
    // residual tolerances from the current control settings.
    NonlinearSolver(SimulationModel& owner, const char* solverName, std::vector<std::vector<std::int32_t>>& statuses,
                    LevelRecordSet& levelRecords, std::vector<LevelBackup>& backups);
    virtual ~NonlinearSolver();
    NonlinearSolver(const NonlinearSolver&) = delete;
    NonlinearSolver& operator=(const NonlinearSolver&) = delete;

    // ---- Operations of the Newton solver, in declaration order ----------

    // Assembles the residual and Jacobian at the current unknowns and tests
    // them; true when the step has converged.  May raise stationaryCount.
    virtual bool checkConvergence(double dt) = 0;
    // Iteration limit and residual tolerances from the current control
    // settings (new input region, moved active window); the derived solver
    // adds its change limits.
    virtual void setChoppingParameters();
    // Residual and Jacobian; `route` as FluxRoute.h says.
    virtual void assembleSystem(double dt, FluxRoute route = FluxRoute::kAutomaticDifferentiation) = 0;
    // Sizes the linear system, numEquations, residual and residualScale.
    virtual void setupLinearSystem() = 0;
    // Set-up plus numbering of the unknowns.
    virtual void initializeLinearSystemAndVariables() = 0;
    // Largest CFL number of the last CFL computation.
    virtual double maxCfl() = 0;
    // One Newton update from the last linear system; false when none could
    // be applied.
    virtual bool nonlinearStep() = 0;
    // Start of every solve of a step of size dt, while `converged` still
    // holds the previous attempt's outcome: after a converged attempt the
    // current state is the new starting point, after a failed one the saved
    // one is restored.
    virtual void makeInitialGuess(double dt) = 0;
    // CFL numbers after a converged step.
    virtual void computeCfl(double dt) = 0;

    // ---- Newton loop -------------------------------------------------------

    // One attempt of the time step `step` (size step.dt, from step.time);
    // true when it converged.  Fails when the iteration limit is exceeded,
    // when an update cannot be applied or when the stationary limit is
    // exceeded.
    bool solve(const StepRecord& step);

    // ---- Linear-system services -------------------------------------------

    // Replaces the linear system by one built from linearSolverName and the
    // current input data (createLinearSystem of the linear-solver library).
    void createLinearSystem();
    // Stores the flag in the linear system's cellsChanged: while set, the
    // next factorisation recomputes the system's sizes and the solver
    // reconfigures.
    void setLinearSystemOption(bool structureChanged);
    // Factorises (timer "Linear factorization") and solves (timer "Linear
    // solution") for `rhsCount` right-hand sides: the residual and the extra
    // ones (may be null).  Counts the linear iterations in Statistics, also
    // of a failed solve.  With `solutionOut` the rhsCount x numEquations
    // solution values are copied there.  False when either fails.
    bool solveLinearSystem(int rhsCount, const double* extraRhs, double* solutionOut);
    // Writes the matrix and right-hand sides to files named from `name`.
    void writeLinearSystem(const std::string& name);
    // One value per active cell: the largest scaled residual of its rows.
    void copyCellResiduals(std::vector<double>& maxima);

    // ---- Members -----------------------------------------------------------

    SimulationModel& model;
    std::string linearSolverName;
    ovrix::ADvector_T residual;
    std::vector<double> residualScale;
    // Active cells x unknowns per cell + the well unknowns.
    int numEquations = 0;
    int maxNewtonIterations = 0;
    // What the Newton loop reads of the current control settings, taken with
    // the iteration limit (setChoppingParameters: at construction, at a new
    // input region and when the active window moved).
    int maxStationaryIterations = 0;
    bool dumpEveryNewtonIteration = false;
    // Result of the last convergence check.
    bool converged = true;
    // Residual level below which the facility inner solve runs.
    double facilityThreshold = 0.0;
    // Stationary-residual detections in the current step.
    int stationaryCount = 0;
    std::unique_ptr<LinearSystem> linearSystem;
    LevelRecordSet& levels;
    std::vector<LevelBackup>& backupSet;
    std::vector<std::vector<std::int32_t>>& blockStatus;
    Timer discretizationTimer;
    Timer implicitLevelsTimer;
    Timer propertiesTimer;
    Timer newtonCheckTimer;
    Timer factorizationTimer;
    Timer solutionTimer;
    // The controller's "CFL calc/TS init/IO" timer (null when none is
    // registered): it runs outside the solves.
    Timer* stepTimer = nullptr;
    ResidualCheck residualCheck;

protected:
    // Builds the linear system of linearSolverName for the current input
    // data; a test may put another system in its place.
    virtual std::unique_ptr<LinearSystem> makeLinearSystem();
    // Called once the linear system has gathered the assembled system and
    // before it solves: what only the gathering read may be given up.  True
    // when the assembly's large arrays are dead until the next assembly;
    // they are then in `lent`, and the solve keeps its scratch there and
    // gives its own back when it ends, so that the assembly and the solve
    // take the same memory in turn instead of adding up in the run's peak
    // (and neither faults its pages in again every Newton iteration).
    virtual bool systemGathered(LentStorage&) { return false; }

private:
    // What systemGathered lends for one solve.
    LentStorage lentStorage_;
    // The Jacobian debug rows after `header` and `value`, when a dump file
    // is open.
    template <class T>
    void dumpJacobian(const char* header, const T& value);
    void startStepTimer();
    void stopStepTimer();
};
