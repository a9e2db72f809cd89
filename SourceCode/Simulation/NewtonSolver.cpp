/*
 * Carries out the Newton iterations of a time step on reservoir and well unknowns together.
 * Assembly fills the residual with values and derivatives, the linear system turns it into one
 * solution array, and that array updates first the cells and then the wells. Updates can change
 * block statuses, so the unknowns are renumbered before properties are evaluated and derivatives
 * built again. The backup set ties the steps together: it is written when a step starts after a
 * converged one and read back when a step is retried. A stationary residual changes later
 * iterations through the formulation's frozen statuses and shrinking relaxation limit, both reset
 * at the next initial guess.
 */
#include "Simulation/NewtonSolver.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <span>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/ParallelLoop.h"
#include "Common/Statistics.h"
#include "Formulations/ConnectionGraph.h"
#include "Formulations/NonlinearFormulation.h"
#include "Input/ControlSettings.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Simulation/AimController.h"
#include "Simulation/Reservoir.h"
#include "Simulation/SimulationModel.h"
#include "Wells/Well.h"
#include "Wells/WellManager.h"

namespace {

// Update damping after a stationary residual: each further update of the
// step is shortened by this factor, down to the floor.
constexpr double kRelaxationStep = 0.95;
// Starting from 1.0, the limit goes 0.95, 0.9025 and so on to about 0.630 after nine damped
// updates; the tenth would give about 0.599, so it stays at 0.6 from there.
constexpr double kRelaxationFloor = 0.6;

const ControlSettings& controls()
{
    return SimulatorData::instance().controls;
}

// The channel of the logger's auxiliary level pair.
LogChannel& auxiliaryChannel()
{
    Logger& logger = Logger::instance();
    return logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel());
}

// Runs `timer` for the lifetime of the guard.
class TimerScope {
public:
    // Stopping in the destructor keeps start and stop paired when a block is left early, as
    // nonlinearStep does on a rejected update.
    explicit TimerScope(Timer& timer) : timer_(timer) { timer_.start(); }
    ~TimerScope() { timer_.stop(); }
    TimerScope(const TimerScope&) = delete;
    TimerScope& operator=(const TimerScope&) = delete;

private:
    Timer& timer_;
};

} // namespace

// The body calls a virtual method, which during construction resolves to this class's version.
// That version uses the reservoir and the well manager, so both references have to be bound in the
// initializer list first.
NewtonSolver::NewtonSolver(SimulationModel& owner, const char* solverName,
                           std::vector<std::vector<std::int32_t>>& statuses, LevelRecordSet& levelRecords,
                           std::vector<LevelBackup>& backups, NonlinearFormulation& modelFormulation,
                           Reservoir& modelReservoir, WellManager& modelWells, AimController& aim)
    : NonlinearSolver(owner, solverName, statuses, levelRecords, backups),
      formulation(modelFormulation),
      reservoir(modelReservoir),
      wellManager(modelWells),
      aimController(aim)
{
    // The change limits of the first input region take part in its
    // convergence tests like those of every later region.
    setChoppingParameters();
}

NewtonSolver::~NewtonSolver() = default;

// ---- Assembly and tests ----------------------------------------------------------

void NewtonSolver::assembleSystem(double dt, FluxRoute route)
{
    {
        TimerScope t(discretizationTimer);
        wellManager.controlSwitch(levels);
        reservoir.makeAllLocalTerms(residual, residualScale.data(), route);
    }
    {
        // The treatments may only begin once the local terms are done, because accumulation has to
        // see the untreated rows.
        TimerScope t(implicitLevelsTimer);
        aimController.performNonlinearTreatments();
    }
    {
        TimerScope t(discretizationTimer);
        reservoir.makeAllFluxTerms(residual, dt, route);
        wellManager.computeAllWells(residual, residualScale.data(), levels, dt, aimController.cflFlux.data());
    }
    {
        // Restoring here gives the later cell updates the real compositions and densities;
        // otherwise they would start from frozen step-start values.
        TimerScope t(implicitLevelsTimer);
        aimController.restoreNonlinearTreatments();
    }
}

bool NewtonSolver::checkConvergence(double dt)
{
    // A failed inner solve does not fail the step; it only makes the next inner solve wait for a
    // smaller residual. The new threshold is at most 0.1: from 5 it drops to 0.1, since 0.5 is
    // capped, and after another failure to 0.01.
    if (!facilitySolver(dt)) facilityThreshold = std::min(0.1 * facilityThreshold, 0.1);
    // The Newton step's own linear system may take the flux derivatives from
    // the reservoir's connection flux blocks, and so may a replay that adds
    // them to the residual afterwards; every other assembly (the Jacobian
    // dump, a replay whose controls enter the fluxes) keeps them in the
    // residual.
    assembleSystem(dt, denseFluxAssemblyAllowed() ? FluxRoute::kDenseWhereAllowed : FluxRoute::kAutomaticDifferentiation);

    bool result = false;
    {
        TimerScope t(newtonCheckTimer);
        // A small residual alone is not enough: the last changes of the cells must pass too, and
        // the facilities are asked only if they do. A stationary residual is never accepted; it
        // freezes the statuses and so switches on damping in nonlinearStep. Any other code just
        // means another iteration.
        const ResidualTestResult code = residualCheck.checkRhsFull(levels, std::span<const ovrix::ADscalar>(residual.data(), residual.size()),
                                                    residualScale, wellRows_);
        if (code == kResidualStationary) {
            ++stationaryCount;
            Logger::instance().channel(kAllLevel) << "[S: " << stationaryCount << "] ";
            formulation.statusFrozen = true;
        } else if (code == kResidualConverged) {
            result = reservoir.changeStats.checkChanges() && wellManager.checkFacilitiesConverged() == kFacilitiesConverged;
        }
    }
    // Explicit properties move on only after acceptance, so during the iterations they hold still
    // for partially implicit cells.
    if (result) {
        TimerScope t(propertiesTimer);
        reservoir.updateExplicitProperties(&aimController);
    }
    return result;
}

bool NewtonSolver::systemGathered(LentStorage& lent)
{
    return reservoir.lendGatheredDenseStorage(lent);
}

bool NewtonSolver::denseFluxAssemblyAllowed() const
{
    // Comparing the pointers makes sure the system reads this reservoir's blocks and not another
    // set. The link is made in setupLinearSystem, so before that call this part of the test does
    // not pass.
    const bool systemReadsBlocks = linearSystem && linearSystem->readsConnectionFluxBlocks() &&
                                   linearSystem->connectionFluxBlocks == &reservoir.fluxBlocks;
    if (!systemReadsBlocks && !fluxBlocksAddedByCaller) return false;
    if (controls().debugJacobianIndex >= 0) return false;
    // Every cell fully implicit: the adaptive-implicit treatments change the
    // rows between the cell properties and the fluxes.
    return everyCellFullyImplicit();
}

bool NewtonSolver::everyCellFullyImplicit() const
{
    const int fullyImplicit = GlobalCounts::equationsPerCell;
    const std::vector<int>& levelsOfCells = aimController.implicitLevel;
    const std::size_t cells = static_cast<std::size_t>(reservoir.numCells());
    // An incomplete level list counts as not fully implicit, which selects the general route. A
    // single cell below the full level is enough to do the same for the whole reservoir.
    if (levelsOfCells.size() < cells) return false;
    for (std::size_t i = 0; i < cells; ++i)
        if (levelsOfCells[i] != fullyImplicit) return false;
    return true;
}

bool NewtonSolver::facilitySolver(double dt)
{
    const int maxIterations = controls().facility.maxFacilitySolverIterations;
    // Skipping returns true, so the caller leaves the threshold alone. The negated comparison also
    // skips the solve when the norm is not a number, since any comparison with such a value is
    // false.
    if (maxIterations <= 0 || !(facilityThreshold > Statistics::instance().normTR)) return true;

    TimerScope t(newtonCheckTimer);
    // Remembered so that a well change pending on entry is still pending on exit, whatever the
    // inner solves do to the flag.
    const bool wellsChanged = linearSystem->wellsChanged;
    aimController.applyWellCellTreatments();
    bool failed = false;
    int k = 0;
    // Each pass assembles the well equations and tests them before solving, so k counts completed
    // updates, and wells that pass at once leave k at 0 and log nothing. Reaching the iteration
    // limit is not a failure: the method still returns true and the full Newton step carries on
    // from the wells as they are.
    while (k < maxIterations) {
        wellManager.computeAllWells(residual, residualScale.data(), levels, dt, aimController.cflFlux.data());
        if (residualCheck.checkFacilityResidual(std::span<const ovrix::ADscalar>(residual.data(), residual.size()),
                                                residualScale, numEquations) &&
            wellManager.checkVariableChanges() != 0)
            break;
        if (linearSystem->solveForFacilitySolution(residual) != kLinearSolveSuccess) {
            auxiliaryChannel() << "Linear solver error in facilitySolver()!" << std::endl;
            failed = true;
            break;
        }
        const VariableUpdate rc = wellManager.updateAllWells(linearSystem->solution.data());
        // Changed well statuses have to reach blockStatus before the renumbering that follows
        // them. This is done for a failed update too, before the loop is left, so the numbering
        // agrees with the wells' actual state.
        if (rc != VariableUpdate::Unchanged) {
            wellManager.gatherWellVariables(blockStatus);
            renumberChangedBlocks();
            if (rc == VariableUpdate::Failed) {
                auxiliaryChannel() << "Facility update error in facilitySolver()!" << std::endl;
                failed = true;
                break;
            }
        }
        ++k;
    }
    // All exits from the loop are breaks, so this runs after errors as well and the treated well
    // cells never stay treated.
    aimController.restoreWellCellTreatments();
    if (wellsChanged) linearSystem->wellsChanged = true;
    if (!failed && k > 0) Logger::instance().channel(kAllLevel) << "[F: " << k << "] ";
    return !failed;
}

// ---- Newton update ---------------------------------------------------------------

bool NewtonSolver::nonlinearStep()
{
    // The norm comes from the latest convergence test. Rejecting infinity and not-a-number here
    // avoids solving with a residual that could only give a meaningless update.
    if (!std::isfinite(Statistics::instance().normTR)) {
        auxiliaryChannel() << "Infinite (abnormal) residual norm!\n";
        return false;
    }
    if (!solveLinearSystem(1, nullptr, nullptr)) {
        auxiliaryChannel() << "Linear system failed!\n";
        return false;
    }

    {
        TimerScope t(newtonCheckTimer);
        // The limit shrinks before the update uses it, so the first update after the statuses are
        // frozen is already damped.
        if (formulation.statusFrozen)
            formulation.relaxationLimit = std::max(kRelaxationStep * formulation.relaxationLimit, kRelaxationFloor);
        const double* solution = linearSystem->solution.data();
        // Cells go first; if one is rejected, the wells are not touched by this solution at all.
        if (reservoir.updateAllVariables(solution) == VariableUpdate::Failed) return false;
        const VariableUpdate rc = wellManager.updateAllWells(solution);
        // Statuses are gathered even after a failure, so that blockStatus also reflects a well
        // that returned to its saved state.
        if (rc != VariableUpdate::Unchanged) wellManager.gatherWellVariables(blockStatus);
        if (rc == VariableUpdate::Failed) {
            // The failed well went back to its saved state; the update as a
            // whole is rejected and the step retried from its start.
            Logger::instance().channel(kBriefLevel) << "Facility update error!" << std::endl;
            return false;
        }
        // Runs even when no well changed, because the cell update may have changed phase statuses.
        // It must precede the property evaluation, whose derivatives are keyed by the numbers of
        // the unknowns.
        renumberChangedBlocks();
    }
    {
        TimerScope t(propertiesTimer);
        // The assembly that follows takes the flux and accumulation
        // derivatives from the dense packs: the rows need them only where a
        // well reads them.
        const bool packsServe = denseFluxAssemblyAllowed() && !fluxBlocksAddedByCaller;
        // A null mask asks for no reduction of the rows. It is also passed when the caller adds
        // the flux blocks itself, even though the dense route is allowed then.
        reservoir.computeAllProperties(&aimController, packsServe ? wellCellMask() : nullptr);
    }
    return true;
}

const std::uint8_t* NewtonSolver::wellCellMask()
{
    const int cells = reservoir.numCells();
    // The mask is rebuilt on each call, so wells opened or perforated since the last one are
    // included. The returned pointer refers to this member buffer and its contents hold only until
    // the next call.
    wellCells_.assign(static_cast<std::size_t>(cells), 0);
    const auto mark = [&](int cell) {
        // Cell numbers outside the reservoir's range, negative ones included, are ignored instead
        // of being written past the buffer.
        if (cell >= 0 && cell < cells) wellCells_[static_cast<std::size_t>(cell)] = 1;
    };
    if (wellManager.wells != nullptr)
        for (const Well* well : *wellManager.wells) {
            for (int cell : well->perforationCells) mark(cell);
            for (int cell : well->couplingCells) mark(cell);
        }
    return wellCells_.data();
}

void NewtonSolver::renumberChangedBlocks()
{
    model.renumberUnknowns();
}

// ---- Start of a step -------------------------------------------------------------

namespace {

// The backup record of `level` must describe the same blocks as the record.
void checkBackupShape(const LevelRecord& record, const LevelBackup& backup, std::size_t level)
{
    // The copy loops run over raw pointers without bounds checks, so a mismatch must stop the
    // program here. Block count and width have to match exactly, while the arrays may be larger:
    // 100 blocks of width 20 need at least 2000 values.
    if (backup.blockCount != record.blockCount() || backup.width != record.width() ||
        backup.status.size() < backup.blockCount || backup.values.size() < backup.blockCount * backup.width)
        fatalError("Newton solver: the backup of level " + std::to_string(level) + " holds " +
                       std::to_string(backup.blockCount) + " blocks of " + std::to_string(backup.width) +
                       " variables, the level " + std::to_string(record.blockCount()) + " blocks of " +
                       std::to_string(record.width()) + "\n",
                   kExitInternalError);
}

} // namespace

void NewtonSolver::saveStepStart()
{
    // More backups than levels are accepted, and the surplus ones are left untouched.
    if (backupSet.size() < levels.levels.size())
        fatalError("Newton solver: no backup record for every level\n", kExitInternalError);
    for (std::size_t L = 0; L < levels.levels.size(); ++L) {
        LevelRecord& record = levels.levels[L];
        LevelBackup& backup = backupSet[L];
        checkBackupShape(record, backup, L);
        const std::int64_t blocks = static_cast<std::int64_t>(record.blockCount());
        // Statuses are one per block but values are blocks times width, for example 30000 for 1000
        // blocks of 30 columns, so the two loops decide on threads separately.
        const std::int64_t values = blocks * static_cast<std::int64_t>(record.width());
        std::int32_t* statusOut = backup.status.data();
        const std::int32_t* statusIn = record.status.data();
#pragma omp parallel for schedule(static) if (blocks >= kParallelLoopThreshold)
        for (std::int64_t b = 0; b < blocks; ++b) statusOut[b] = statusIn[b];
        // Every column of every row: the accumulation terms read the
        // step-start amounts and the treatments the step-start properties.
        double* valueOut = backup.values.data();
        const ovrix::ADscalar* valueIn = record.variables.data();
#pragma omp parallel for schedule(static) num_threads(loopThreads(values, omp_get_max_threads()))
        // Only values are stored. Derivatives are not needed in the backup because a retry
        // evaluates the properties again.
        for (std::int64_t i = 0; i < values; ++i) valueOut[i] = valueIn[i].value;
    }
}

void NewtonSolver::restoreStepStart()
{
    if (backupSet.size() < levels.levels.size())
        fatalError("Newton solver: no backup record for every level\n", kExitInternalError);
    for (std::size_t L = 0; L < levels.levels.size(); ++L) {
        LevelRecord& record = levels.levels[L];
        const LevelBackup& backup = backupSet[L];
        checkBackupShape(record, backup, L);
        const std::int64_t blocks = static_cast<std::int64_t>(record.blockCount());
        const std::int64_t values = blocks * static_cast<std::int64_t>(record.width());
        std::int32_t* statusOut = record.status.data();
        const std::int32_t* statusIn = backup.status.data();
#pragma omp parallel for schedule(static) if (blocks >= kParallelLoopThreshold)
        for (std::int64_t b = 0; b < blocks; ++b) statusOut[b] = statusIn[b];
        ovrix::ADscalar* valueOut = record.variables.data();
        const double* valueIn = backup.values.data();
#pragma omp parallel for schedule(static) num_threads(loopThreads(values, omp_get_max_threads()))
        // The derivatives still belong to the rejected attempt after this loop. The caller must
        // renumber the unknowns and recompute the properties before anything reads them.
        for (std::int64_t i = 0; i < values; ++i) valueOut[i].value = valueIn[i];
    }
}

void NewtonSolver::makeInitialGuess(double dt)
{
    // The outcome of the previous attempt decides the direction of the copy. Saving after a
    // rejected attempt would overwrite the only good start state with the rejected one.
    if (converged) {
        saveStepStart();
        // A true result means the set of implicit variables has changed, which the linear system
        // has to be told before the next solve.
        if (aimController.setImplicitVariablesForNewTimeStep(dt)) setLinearSystemOption(true);
    } else {
        // A retried step starts from the saved values, statuses and a fresh
        // numbering of every unknown.
        restoreStepStart();
        levels.numberUnknowns();
        restoreState();
    }
    // A well the schedule has just opened or perforated reads rows that the
    // last properties left without some derivatives.
    reservoir.restoreRowDerivatives(wellCellMask());
    wellManager.startTimeStep();
    // Each attempt, retries included, starts undamped, with statuses free to change and the
    // facility threshold back at its input value, whatever the previous attempt lowered it to.
    formulation.statusFrozen = false;
    formulation.relaxationLimit = 1.0;
    stationaryCount = 0;
    facilityThreshold = controls().facility.epsToUseFacilitySolver;
}

void NewtonSolver::restoreState()
{
    const std::size_t levelCount = std::min(static_cast<std::size_t>(GlobalCounts::levelCount), levels.levels.size());
    for (std::size_t L = 0; L < levelCount; ++L) {
        const LevelRecord& record = levels.levels[L];
        std::vector<std::int32_t>& statuses = blockStatus[L];
        // The shorter of the two lengths bounds the copy, so neither array is overrun if they
        // differ in size.
        const std::size_t blocks = std::min<std::size_t>(record.blockCount(), statuses.size());
        for (std::size_t b = 0; b < blocks; ++b) statuses[b] = record.status[b];
    }
    // No controller is passed, so the evaluation is not told of any partially implicit cells and
    // does not spare them. Their mobilities and capillary pressures from the rejected attempt must
    // not survive into the retry.
    reservoir.computeAllProperties(nullptr);
    // Goes the opposite way to gatherWellVariables: the wells take their statuses from
    // blockStatus. The loop above must therefore have refreshed it, or they would get those of the
    // rejected attempt.
    wellManager.scatterWellVariables(blockStatus);
    wellManager.applyStoredWellStates(0);
}

// ---- After a converged step --------------------------------------------------------

void NewtonSolver::computeCfl(double dt)
{
    // The step converged on the test after an assembly.  With every cell
    // fully implicit nothing since that assembly changed a cell row, status
    // or numbering (no treatment was restored, no explicit property
    // updated): the packs it refreshed are current, and checking their
    // stamps again (a pass over the cells and the connections) finds
    // nothing to do.
    const bool packsUnchanged = everyCellFullyImplicit();
    // The fluxes must be written into cflFlux before the controller computes the CFL numbers from
    // them. The same array is handed to the well equations during assembly.
    reservoir.computeFluxesForCFL(aimController.cflFlux.data(), aimController.cflRowWidth, dt, packsUnchanged);
    aimController.computeAndReportCFL(reservoir.packedMobilities(packsUnchanged));
    reservoir.computeAndReportMaxChanges();
}

double NewtonSolver::maxCfl()
{
    return aimController.maxCfl;
}

// ---- Settings and set-up -------------------------------------------------------------

void NewtonSolver::setChoppingParameters()
{
    NonlinearSolver::setChoppingParameters();
    const ControlSettings& c = controls();
    // Cells and wells have separate limits, each taken from its own section of the controls, and
    // checkConvergence requires both checks to pass.
    reservoir.setChangeLimits(c.nonlinear.dp_max, c.nonlinear.ds_max, c.nonlinear.dx_max);
    wellManager.setVarCheckerParameters(c.facility.facilityDpMax, c.facility.facilityDsMax, c.facility.facilityDxMax);
}

void NewtonSolver::collectWellRows()
{
    wellRows_.clear();
    if (wellManager.wells == nullptr) return;
    for (const Well* well : *wellManager.wells) {
        // A missing or unnumbered well still gets a default entry, so position i in wellRows_
        // always belongs to well i.
        WellRowRange rows;
        if (well != nullptr && well->firstUnknown >= 0) {
            rows.offset = well->firstUnknown;
            rows.count = well->unknownCount;
        }
        wellRows_.push_back(rows);
    }
}

void NewtonSolver::setupLinearSystem()
{
    if (!linearSystem) fatalError("Newton solver: no linear system to set up\n", kExitInternalError);
    if (reservoir.connectionGraph == nullptr)
        fatalError("Newton solver: the reservoir has no connection graph\n", kExitInternalError);
    // The totals computed here size both the linear system and the residual, so this has to come
    // before initialize and the sum for numEquations.
    wellManager.computeUnknownCounts();
    linearSystem->connectionFluxBlocks = &reservoir.fluxBlocks;
    // An empty component list is passed as null, so the system can tell that no component flags
    // exist.
    linearSystem->initialize(*reservoir.connectionGraph, aimController.implicitLevel.data(),
                             aimController.implicitComponents.empty() ? nullptr
                                                                      : aimController.implicitComponents.data(),
                             wellManager.totalUnknowns, wellManager.totalEquations, levels.levels);
    linearSystem->createMLSBHandlers(*wellManager.facilities, levels);
    linearSystem->attachFacilities(*wellManager.facilities);

    // With 1000 blocks, 3 unknowns per cell and 12 well unknowns this gives 3012 rows, the wells'
    // share being added to that of the cells.
    numEquations = GlobalCounts::nb * GlobalCounts::unknownsPerCell + wellManager.totalUnknowns;
    const std::size_t n = static_cast<std::size_t>(numEquations);
    residual.resize(n);
    // Resizing keeps old entries when the system is set up again, so all of them are cleared to
    // stop derivatives in the previous numbering from leaking into the new one.
    for (std::size_t i = 0; i < n; ++i) {
        residual[i].value = 0.0;
        residual[i].clearDerivatives();
    }
    residualScale.resize(n, 0.0);
    collectWellRows();
}

void NewtonSolver::initializeLinearSystemAndVariables()
{
    setupLinearSystem();
    // Well statuses are gathered before renumbering because the numbering has to follow the block
    // statuses.
    wellManager.gatherWellVariables(blockStatus);
    renumberChangedBlocks();
}
