#include "Simulation/SimulationController.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/SimulationClock.h"
#include "Common/Statistics.h"
#include "Input/ControlSettings.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Layout/OutputSettings.h"

namespace {

// A time counts as reached when it is at least the target minus this.
constexpr double kTimeTolerance = 1e-10;
// A step below this ends the run (also when TUNING's smallest step is
// smaller).
constexpr double kSmallestStep = 1e-10;
// A failed step within this relative margin of the smallest step counts as
// one at the smallest step.
constexpr double kSmallestStepTolerance = 1e-12;
// After a cut, unless the deck's TUNING states the cut factor (the growth
// of a step): for this many accepted steps no step is longer than this
// fraction of the step that failed.  Doubling the cut step straight back to
// the size that just failed made it fail again, report step after report
// step, on water floods whose report steps are as long as the largest step.
// Chosen from a table of fractions and memories on the floods with 50-day
// reports and TUNING 0.01 50 (the Newton iterations of failed steps, of all
// iterations: 144,000 cells 51 % with no limit, 21 % with 3/4 for 10 steps,
// 10 % with 3/4 for 20, 7 % with 2/3 for 20; 36,000 cells 7 %, 12 %, 6 %,
// 6 %), the 36,000-cell flood with 30-day reports and twice the injection
// (6 % each) and SPE9 (3 %, 2 % with 2/3 for 20): a longer memory costs
// little where a cut is a one-off and avoids the next failure where the
// size that fails stays the same for a while.  A TUNING record of the
// smallest and largest step only keeps the rule.
constexpr int kStepsRememberingCut = 20;
constexpr double kFailedStepFraction = 2.0 / 3.0;

ControlSettings& currentControls()
{
    return SimulatorData::instance().controls;
}

const std::string& regionSeparator()
{
    static const std::string line(28, '-');
    return line;
}

} // namespace

SimulationController::SimulationController(ModelBuilder buildModel, const RestartOutputBuilder& buildRestartOutput)
    : buildModel_(std::move(buildModel))
{
    const SimulatorData& data = SimulatorData::instance();
    setCellPropertyLayout(data.fluid.nc, data.fluid.np, data.grid.nb);
    buildOutputVariableNames();
    restartWriter_ = buildRestartOutput(*this);
    if (!restartWriter_) fatalError("SimulationController: no restart writer was made\n", kExitInternalError);
}

SimulationController::~SimulationController()
{
    deleteModels();
    models_.clear();
    restartWriter_.reset();
}

void SimulationController::deleteModels()
{
    Logger::instance().channel(kAllLevel) << "-- delete Nonlinear Eqns\n";
    for (std::unique_ptr<SimulationModel>& model : models_) model.reset();
}

void SimulationController::rebuildModels(const char* linearSolverName)
{
    models_.resize(1);
    models_[0] = buildModel_(linearSolverName);
    recordReportIndex = 0;
    recordRegionTime = 0.0;
}

void SimulationController::resetForNewRun()
{
    Statistics& statistics = Statistics::instance();
    // A test of the gradient reports between simulations; the reset would
    // forget its error.
    completedRuns_.consistencyError = std::max(completedRuns_.consistencyError, statistics.consistencyError);
    statistics.resetAll();
    deleteModels();
    Logger::instance().closeAll(false);

    statistics.registerTotalTimer(totalTimer);
    statistics.registerTimer(initializationTimer, "Initialization");
    // Registered before the model is built: its Newton solver looks it up.
    statistics.registerTimer(stepTimer, "CFL calc/TS init/IO");
    totalTimer.start();
    initializationTimer.start();

    const std::vector<std::string>& names = currentControls().linearSolverNames;
    const std::string linearSolverName = names.empty() ? std::string() : names.front();
    rebuildModels(linearSolverName.c_str());
    startStepping();
}

// ---- Step state -------------------------------------------------------------

void SimulationController::startRegionReportSteps()
{
    const std::vector<double>& steps = currentControls().reportSteps;
    currentReportStep_ = 0;
    reportStepLength = steps.empty() ? 0.0 : steps.front();
    reportIndex = 0;
    reportTime = 0.0;
    regionTime = 0.0;
}

void SimulationController::advanceReachedReportSteps()
{
    // A report step of no length (within the tolerance) is passed over at
    // once: no step could land on it.
    const std::vector<double>& steps = currentControls().reportSteps;
    while (reportTime >= reportStepLength - kTimeTolerance && currentReportStep_ + 1 < steps.size()) {
        ++currentReportStep_;
        ++reportIndex;
        reportStepLength = steps[currentReportStep_];
        reportTime = 0.0;
    }
}

double SimulationController::smallestStep() const
{
    return std::max(currentControls().tuning.minTimeStep, kSmallestStep);
}

void SimulationController::landOnReportTime()
{
    double& dt = SimulationClock::dt;
    const double remaining = reportStepLength - reportTime;
    const double smallest = smallestStep();
    const double proposed = dt;
    if (reportTime + dt > reportStepLength) {
        dt = remaining;
    } else if (dt < remaining && remaining - dt < smallest) {
        // A step that would leave less than the smallest step of the report
        // step grows to land on the report time (as far as the largest step
        // allows; otherwise it leaves exactly the smallest step), so that no
        // step shorter than the smallest follows it.
        dt = remaining <= currentControls().tuning.maxTimeStep ? remaining : remaining - smallest;
    } else {
        return;
    }
    stepMultiplier = std::max(proposed / dt, currentControls().tuning.cutFactor);
}

void SimulationController::startStepping()
{
    const ControlSettings& c = currentControls();
    startRegionReportSteps();
    previousDt_ = 0.0;
    failedDt_ = 0.0;
    stepsSinceCut_ = 0;
    double& dt = SimulationClock::dt;
    dt = std::max(dt, c.tuning.minTimeStep);
    dt = std::min(dt, c.tuning.maxTimeStep);
    advanceReachedReportSteps();
    stepMultiplier = c.tuning.cutFactor;
    landOnReportTime();
}

// ---- Initialisation and restart ----------------------------------------------

void SimulationController::openOutputFiles(bool continuingRun)
{
    outputContinuesRun_ = continuingRun;
    Logger& logger = Logger::instance();
    const std::string fileName = logger.name() + ".SIM";
    OutputSettings::instance().setFormat(currentControls().output.outputFormat);
    logger.openJacobianDebugFile();
    restartWriter_->dump(fileName);
    restartWriter_->createRestartFile();
}

bool SimulationController::readRestart()
{
    SimulatorData& data = SimulatorData::instance();
    ControlSettings& c = data.controls;
    // The input names a restart file: every simulation starts from its
    // record, not only the first one after the deck was read.
    if (!c.restartFile.empty()) c.restartMode = kRestartPending;
    if (c.restartMode != kRestartPending) {
        data.restartRegion = 0;
        return false;
    }
    c.restartIndex = restartWriter_->readRestartTimes(c.restartTime);
    Logger& logger = Logger::instance();
    logger.channel(kBriefLevel) << "Restart from t_n = " << c.restartTime << std::endl;
    logger.channel(kAllLevel) << "Restart index = " << c.restartIndex << std::endl;
    restartWriter_->readRestartRecord(c.restartFile, c.restartIndex);
    return true;
}

void SimulationController::continueFromRestart()
{
    const SimulatorData& data = SimulatorData::instance();
    ControlSettings& c = currentControls();
    stepMultiplier = std::max(stepMultiplier, c.tuning.cutFactor);

    const std::vector<double>& steps = c.reportSteps;
    if (recordReportIndex < 0 || static_cast<std::size_t>(recordReportIndex) >= steps.size())
        fatalError("Restart record " + std::to_string(c.restartIndex) + " of file " + c.restartFile +
                       " holds report index " + std::to_string(recordReportIndex) + ", but input region " +
                       std::to_string(data.currentRegion) + " has " + std::to_string(steps.size()) +
                       " report steps. Exit...\n",
                   kExitInputError);
    reportIndex = recordReportIndex;
    currentReportStep_ = static_cast<std::size_t>(reportIndex);
    reportStepLength = steps[currentReportStep_];
    regionTime = recordRegionTime;
    c.tuning.initialTimeStep = 0.0;
    double before = 0.0;
    for (std::size_t i = 0; i < currentReportStep_; ++i) before += steps[i];
    reportTime = regionTime - before;
    // The record stores the step last taken before it was written.
    previousDt_ = SimulationClock::dt;
}

void SimulationController::initializeRun()
{
    SimulatorData& data = SimulatorData::instance();
    ControlSettings& c = data.controls;
    if (!c.activeWindowGiven) {
        data.updateActiveGrid();
        data.computeWellIndices();
    } else {
        Logger& logger = Logger::instance();
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
            << "Active Window mode is active. " << "Apply initial condition to full solution\n";
        // The initial conditions go to every cell of the full grid, whatever
        // active grid the set-up before the run left.
        data.activateWholeGrid();
        data.computeWellIndices();
    }

    resetForNewRun();
    const bool restarted = readRestart();
    for (std::unique_ptr<SimulationModel>& model : models_) model->applyInitialConditions();
    if (restarted && c.restartTime > kZeroTime) continueFromRestart();

    openOutputFiles(false);
    c.restartMode = kNormalStart;

    if (c.activeWindowGiven) models_.front()->initializeActiveWindow();
    models_.front()->reportWells(SimulationClock::time);
}

void SimulationController::restoreFromRestart()
{
    const bool restarted = readRestart();
    for (std::unique_ptr<SimulationModel>& model : models_) model->applyInitialConditions();
    if (restarted) currentControls().restartMode = kNormalStart;
}

// ---- Regions ------------------------------------------------------------------

bool SimulationController::nextInputRegion()
{
    SimulatorData& data = SimulatorData::instance();
    if (data.currentRegion + 1 >= static_cast<int>(data.regionList.size())) return false;

    Logger& logger = Logger::instance();
    logger.channel(kAllLevel) << "\nNew Input Region Encountered\n" << regionSeparator() << std::endl;
    // A region with its own output format or prefix writes new files.
    if (data.advanceRegion()) openOutputFiles(true);

    const ControlSettings& c = data.controls;
    stepMultiplier = std::max(stepMultiplier, c.tuning.cutFactor);
    startRegionReportSteps();
    // The next proposal multiplies dt by exactly this factor: the region's
    // first step is its initial step (before clamping and landing).
    if (c.tuning.initialTimeStep > kZeroTime && SimulationClock::time > kZeroTime)
        stepMultiplier = c.tuning.initialTimeStep / SimulationClock::dt;

    data.prepareGridAndWells();
    for (std::unique_ptr<SimulationModel>& model : models_) model->newRegion();
    logger.channel(kAllLevel) << regionSeparator() << std::endl;
    return true;
}

// ---- Stepping -------------------------------------------------------------------

StepRecord SimulationController::currentStep() const
{
    StepRecord step;
    step.time = SimulationClock::time;
    step.dt = SimulationClock::dt;
    step.previousDt = previousDt_;
    step.reportIndex = reportIndex;
    return step;
}

void SimulationController::run()
{
    initializeRun();
    lastStepConverged = true;
    initializationTimer.stop();
    stepTimer.start();

    // The initial state.  The records of the steps finish writing while the
    // next steps run; the run ends with all of them in the file.
    restartWriter_->setWriteBehind(true);
    restartWriter_->writeReportStep(SimulatorData::instance().currentRegion);

    for (;;) {
        while (regionTime < currentControls().regionDuration - kTimeTolerance) step();
        if (!nextInputRegion()) break;
    }
    restartWriter_->setWriteBehind(false);

    stepTimer.stop();
    totalTimer.stop();
    StatisticsTotals finished = Statistics::instance().totals();
    // The error of a test belongs to the time between simulations.
    finished.consistencyError = -1.0;
    completedRuns_ += finished;
    Statistics::instance().print();
    printSimulationTime();
    for (std::unique_ptr<SimulationModel>& model : models_) model->finish();
}

void SimulationController::step()
{
    // What the last steps added to the heap (derivative storage grown on
    // first use) goes into huge pages before the next walks it again.
    heapPages_.collapseGrowth();
    chooseTimeStep();
    if (solveStep()) acceptStep();
    else rejectStep();
}

void SimulationController::chooseTimeStep()
{
    const Statistics& statistics = Statistics::instance();
    const ControlSettings& c = currentControls();
    double& dt = SimulationClock::dt;
    bool cut = false;
    if (statistics.steps == 0 && statistics.wastedSteps == 0) {
        // First attempt of the simulation: the step set up by
        // resetForNewRun, unproposed and unclamped.  It needs landing only
        // when input regions ended before the first step.
        landOnReportTime();
    } else if (lastStepConverged) {
        const double multiplier = stepMultiplier;
        for (std::unique_ptr<SimulationModel>& model : models_) model->proposeTimeStep(dt, multiplier);
        limitGrowthAfterCut(dt);
        dt = std::max(dt, c.tuning.minTimeStep);
        dt = std::min(dt, c.tuning.maxTimeStep);
        advanceReachedReportSteps();
        if (reportTime < kZeroTime) stepMultiplier = c.tuning.cutFactor;
        landOnReportTime();
    } else {
        // A cut step is not landed: it is shorter than the step it replaces.
        // It is never shorter than the smallest step; a step that failed at
        // the smallest step (or a landed one below it) ends the run.
        const double failed = dt;
        stepMultiplier = c.tuning.cutFactor;
        dt = dt / c.tuning.cutFactor;
        cut = true;
        failedDt_ = failed;
        stepsSinceCut_ = 0;
        // A cut that does not shorten the step would retry the same failing
        // step for ever.
        if (!(dt < failed)) {
            std::ostringstream text;
            text << "ERROR! The failed time step " << failed << " cut by the factor " << c.tuning.cutFactor << " gives "
                 << dt << ", which is not shorter; the step would be retried for ever. Exit...\n";
            fatalError(text.str(), kExitInputError);
        }
        const double smallest = smallestStep();
        if (!(failed > smallest * (1.0 + kSmallestStepTolerance)))
            fatalError("Time step is too small\n", kExitInputError);
        dt = std::max(dt, smallest);
    }
    if (!std::isfinite(dt)) {
        std::ostringstream text;
        text << "ERROR! The chosen time step " << dt << " is not a finite length. Exit...\n";
        fatalError(text.str(), kExitInputError);
    }
    // Also a chosen step of no length (smallest step 0 on a fresh clock)
    // ends here instead of stepping forever.
    if (!(dt >= kSmallestStep)) fatalError("Time step is too small\n", kExitInputError);
    if (cut) Logger::instance().channel(kErrorLevel) << std::endl << "Not converged! Cut time step = " << dt << std::endl;
}

void SimulationController::limitGrowthAfterCut(double& dt)
{
    if (failedDt_ <= 0.0) return;
    if (currentControls().tuning.growthGiven || stepsSinceCut_ >= kStepsRememberingCut) {
        failedDt_ = 0.0;
        return;
    }
    dt = std::min(dt, kFailedStepFraction * failedDt_);
}

bool SimulationController::solveStep()
{
    bool converged = true;
    for (std::unique_ptr<SimulationModel>& model : models_) {
        if (!model->solveStep(currentStep())) {
            converged = false;
            break;
        }
    }
    lastStepConverged = converged;
    return converged;
}

void SimulationController::rejectStep()
{
    Statistics& statistics = Statistics::instance();
    ++statistics.wastedSteps;
    statistics.wastedNewtonIterations += statistics.stepNewtonIterations;
    statistics.wastedLinearIterations += statistics.stepLinearIterations;
}

void SimulationController::acceptStep()
{
    ControlSettings& c = currentControls();
    const double dt = SimulationClock::dt;
    regionTime += dt;
    reportTime += dt;
    SimulationClock::time += dt;
    previousDt_ = dt;
    if (failedDt_ > 0.0) ++stepsSinceCut_;
    models_.front()->reportWells(SimulationClock::time);

    Statistics& statistics = Statistics::instance();
    ++statistics.steps;
    statistics.newtonIterations += statistics.stepNewtonIterations;
    statistics.linearIterations += statistics.stepLinearIterations;

    if (c.output.outputFrequency == kTimeStepOutput || reportTime >= reportStepLength - kTimeTolerance)
        restartWriter_->writeReportStep(statistics.steps);
    // Countdown of the active window (ACTIVEWINDOW word 4).
    c.activeWindowLimit1 -= dt;
}
