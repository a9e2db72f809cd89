/*
 * Drives the Newton iteration of one time step and wraps the linear system that each iteration
 * solves. The loop sets a starting state, tests it, then alternates updates and convergence tests
 * until the test passes or the attempt is given up; assembly, update and CFL work come from a
 * derived class through virtual calls. Residual and linear system are members shared by the loop,
 * the debug dump and the linear services, so a linear solve uses whatever the last assembly left
 * in the residual. Failures come back as false, and iteration counts and timings go to the
 * Statistics singleton.
 */
#include "Simulation/NonlinearSolver.h"

#include <algorithm>
#include <fstream>
#include <ostream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/Statistics.h"
#include "Input/ControlSettings.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Simulation/ResidualRowDump.h"
#include "Simulation/SimulationModel.h"

// A null solver name becomes an empty string, because building a std::string from a null pointer
// is undefined. Level records, backups and statuses are bound by reference and must outlive the
// solver.
NonlinearSolver::NonlinearSolver(SimulationModel& owner, const char* solverName,
                                 std::vector<std::vector<std::int32_t>>& statuses, LevelRecordSet& levelRecords,
                                 std::vector<LevelBackup>& backups)
    : model(owner),
      linearSolverName(solverName != nullptr ? solverName : ""),
      levels(levelRecords),
      backupSet(backups),
      blockStatus(statuses)
{
    Statistics& statistics = Statistics::instance();
    // Looked up rather than registered, so the pointer may be null; the two step-timer helpers
    // test for that.
    stepTimer = statistics.getTimer("CFL calc/TS init/IO");
    statistics.registerTimer(discretizationTimer, "Discretization");
    statistics.registerTimer(implicitLevelsTimer, "Implicit levels");
    statistics.registerTimer(propertiesTimer, "Properties");
    statistics.registerTimer(newtonCheckTimer, "Newton check/update");
    statistics.registerTimer(factorizationTimer, "Linear factorization");
    statistics.registerTimer(solutionTimer, "Linear solution");
    const ControlSettings& c = SimulatorData::instance().controls;
    // Taken here alone: setChoppingParameters does not refresh this threshold when the control
    // settings change later.
    facilityThreshold = c.facility.epsToUseFacilitySolver;
    // The qualified name spells out that the base version runs: during base construction a derived
    // override cannot be reached, so a derived solver has to set its own limits itself.
    NonlinearSolver::setChoppingParameters();
}

NonlinearSolver::~NonlinearSolver() = default;

void NonlinearSolver::setChoppingParameters()
{
    const ControlSettings& c = SimulatorData::instance().controls;
    maxNewtonIterations = c.nonlinear.maxNewtonIterations;
    maxStationaryIterations = c.nonlinear.maxStationaryIterations;
    dumpEveryNewtonIteration = c.output.outputFrequency == kNewtonStepOutput;
    residualCheck.setup(maxNewtonIterations, c.nonlinear.eps_RHS, c.nonlinear.eps_RHS, c.facility.eps_well);
}

void NonlinearSolver::startStepTimer()
{
    if (stepTimer != nullptr) stepTimer->start();
}

void NonlinearSolver::stopStepTimer()
{
    if (stepTimer != nullptr) stepTimer->stop();
}

template <class T>
void NonlinearSolver::dumpJacobian(const char* header, const T& value)
{
    // The run's initialisation stores the dump file's index after the solver
    // was built: read where it stands.
    const int index = SimulatorData::instance().controls.debugJacobianIndex;
    // A negative index means that no dump was asked for, so the logger is not consulted.
    if (index < 0) return;
    // The run's initialisation opened the dump file and stored its index;
    // an index that names no open file writes nothing.
    std::ofstream* stream = Logger::instance().extraStream(index);
    if (stream == nullptr) return;
    *stream << header << value << "\n";
    writeResidualRows(*stream, residual);
    *stream << std::endl;
}

bool NonlinearSolver::solve(const StepRecord& step)
{
    Statistics& statistics = Statistics::instance();
    const double dt = step.dt;

    // Must come before the convergence test, since it reads `converged` as the outcome of the
    // previous attempt and the test overwrites that member.
    makeInitialGuess(dt);
    statistics.beginStep();
    stopStepTimer();
    converged = checkConvergence(dt);
    dumpJacobian("Time = ", step.time);
    statistics.reportNewtonIteration();
    // The counter starts at 1 and names the update about to be made, so inside the loop it equals
    // the number of updates applied once nonlinearStep returns.
    statistics.stepNewtonIterations = 1;

    // Every step takes at least one Newton update.  The test before it
    // measures each cell's residual against the cell's own mass, so a step
    // whose well flows are small beside the mass of every cell would pass it
    // with nothing changed while the wells report their rates: that mass
    // would be lost.  After the first update the test may accept.
    bool updated = false;
    while (!converged || !updated) {
        // With a limit of 10, the tenth update runs while the counter is 10; if it does not
        // converge, the counter becomes 11 and the attempt fails here. A tenth update that
        // converges leaves through the loop condition and is accepted.
        if (statistics.stepNewtonIterations > maxNewtonIterations) {
            converged = false;
            break;
        }
        if (!nonlinearStep()) {
            converged = false;
            break;
        }
        updated = true;
        converged = checkConvergence(dt);

        // Reports and dumps are charged to the step timer, which is stopped again before the next
        // update so that it does not overlap the solver's own work.
        startStepTimer();
        statistics.reportNewtonIteration();
        if (dumpEveryNewtonIteration) model.dump(step, statistics.stepNewtonIterations);
        dumpJacobian("Newton iteration = ", statistics.stepNewtonIterations);
        stopStepTimer();

        if (stationaryCount > maxStationaryIterations) {
            Logger::instance().channel(kBriefLevel) << "WARNING: Maximum number of stationary iterations exceeded!"
                                                    << std::endl;
            break;
        }
        ++statistics.stepNewtonIterations;
    }

    // The loop body is entered at least once and each way out leaves the step timer stopped, so it
    // is restarted here for the caller whatever the outcome.
    startStepTimer();
    if (converged) {
        // Now the number of Newton updates of the step.
        --statistics.stepNewtonIterations;
        // computeCfl must run first, because maxCfl returns the result of the last CFL
        // computation. Failed attempts add nothing to the CFL sum.
        computeCfl(dt);
        statistics.lastCfl = maxCfl();
        statistics.cflSum += statistics.lastCfl;
        statistics.reportTimeStep(step);
    }
    return converged;
}

void NonlinearSolver::createLinearSystem()
{
    // The old system is freed before the new one is built, so the two never occupy memory
    // together. If building throws, the pointer stays null and solveLinearSystem returns false.
    linearSystem.reset();
    linearSystem = makeLinearSystem();
}

std::unique_ptr<LinearSystem> NonlinearSolver::makeLinearSystem()
{
    SimulatorData& data = SimulatorData::instance();
    const ControlSettings& c = data.controls;
    // The leading :: is required: the member function of the same name would otherwise hide the
    // library's factory.
    return std::unique_ptr<LinearSystem>(::createLinearSystem(
        linearSolverName, GlobalCounts::nb, GlobalCounts::equationsPerCell, GlobalCounts::unknownsPerCell,
        c.toleranceForLinearSolver, c.maxIterationsForLinearSolver, c.restartIterationsForLinearSolver,
        data.programDirectory, data));
}

void NonlinearSolver::setLinearSystemOption(bool structureChanged)
{
    if (linearSystem) linearSystem->cellsChanged = structureChanged;
}

bool NonlinearSolver::solveLinearSystem(int rhsCount, const double* extraRhs, double* solutionOut)
{
    if (!linearSystem) return false;
    factorizationTimer.start();
    // Factorising also gathers the assembled rows, so the assembly's arrays may be lent out only
    // after this call has succeeded; a failure returns before systemGathered is asked.
    const int factorized = linearSystem->factorize(rhsCount, residual, extraRhs);
    factorizationTimer.stop();
    if (factorized != kLinearSolveSuccess) return false;
    lentStorage_.clear();
    const bool memoryTakenInTurn = systemGathered(lentStorage_);
    if (memoryTakenInTurn) linearSystem->borrowSolveScratch(lentStorage_);

    Statistics& statistics = Statistics::instance();
    int iterations = 0;
    solutionTimer.start();
    const int solved = linearSystem->solve(iterations);
    // The borrowed scratch is handed back before the result is examined, so a failed solve
    // releases it too.
    if (memoryTakenInTurn) linearSystem->releaseSolveScratch();
    solutionTimer.stop();
    statistics.lastLinearIterations = iterations;
    statistics.stepLinearIterations += iterations;
    if (solved != kLinearSolveSuccess) return false;

    if (solutionOut != nullptr) {
        // For 2 right-hand sides and 300 equations this is 600 values. The copy stops at the
        // solution's own length if that is shorter, leaving the rest of the caller's buffer as it
        // was.
        const std::size_t count = static_cast<std::size_t>(rhsCount) * static_cast<std::size_t>(numEquations);
        const std::vector<double>& solution = linearSystem->solution;
        std::copy(solution.begin(), solution.begin() + static_cast<std::ptrdiff_t>(std::min(count, solution.size())),
                  solutionOut);
    }
    return true;
}

void NonlinearSolver::writeLinearSystem(const std::string& name)
{
    if (linearSystem) linearSystem->writeMatrix(name);
}

void NonlinearSolver::copyCellResiduals(std::vector<double>& maxima)
{
    // The span views the residual in place, so no ADscalar with its derivative list is copied.
    residualCheck.computeCellResidualMaxima(levels, std::span<const ovrix::ADscalar>(residual.data(), residual.size()),
                                            residualScale, maxima);
}
