// The problem object: construction, simulations and the results they leave.

#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Problem/DeckReferences.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/SimulationClock.h"
#include "Common/Statistics.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/OptimalSchedule.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Simulation/SimulationController.h"

namespace {

// A report record counts towards schedule step s when it lies before T_s
// within this tolerance.
constexpr double kScheduleTolerance = 1e-10;
// A record time matches a cumulative time step within this tolerance.
constexpr double kTimeStepMatch = 1e-8;

// Both log levels to 0 until the object goes; then file level, then screen
// level, back to what they were.
class SilentLogger {
public:
    // The current levels are read in the initialiser list, before the body overwrites them with 0.
    SilentLogger()
        : fileLevel_(Logger::instance().getFileLevel()), screenLevel_(Logger::instance().getScreenLevel())
    {
        Logger::instance().setFileLevel(0);
        Logger::instance().setScreenLevel(0);
    }
    // As a destructor this also restores the levels when the scope is left by an exception.
    ~SilentLogger()
    {
        Logger::instance().setFileLevel(fileLevel_);
        Logger::instance().setScreenLevel(screenLevel_);
    }
    // A copy would write the saved levels back a second time, possibly after they had been changed
    // again.
    SilentLogger(const SilentLogger&) = delete;
    SilentLogger& operator=(const SilentLogger&) = delete;

private:
    int fileLevel_;
    int screenLevel_;
};

} // namespace

OptimizationProblem::OptimizationProblem(SimulationController& simulationController, ModelResultsAccess access)
    : controller(&simulationController), results(std::move(access))
{
    // A caller may leave this function out of the access object; collectResults calls it without a
    // test, so it has to be filled here.
    if (!results.storedRecordCount) results.storedRecordCount = resultsRecordCount;
    const OptimizationSettings& s = OptimizationSettings::instance();
    // Set before the settings check and the control set-up, which both take it as their argument.
    scheduleStepCount = static_cast<int>(SimulatorData::instance().regions().size());
    refuseSettingsTheDeckCannotHonour(s, SimulatorData::instance(), scheduleStepCount);
    if (s.maxIterations != 0 && s.multilevel) return;
    setupControls(s.optimizationType == OptimizationSettings::kHistoryMatching ? 1 : scheduleStepCount);
}

OptimizationProblem::~OptimizationProblem()
{
    // This also zeroes the simulation and gradient counters in the settings singleton, which
    // outlives this object.
    resetControls();
}

// ---- Variables -----------------------------------------------------------------

void OptimizationProblem::setControlsFromVariables(const std::vector<double>& variables)
{
    // Before the set-up has built a chain (OPTLOAD values while the controls
    // are made) the variables are the control values themselves.
    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    if (reduction.mappingActive && !reduction.mappingChain.empty()) {
        // The mapping receives a bare pointer without a length, so the size has to be checked
        // here.
        if (static_cast<int>(variables.size()) < reduction.numberOfVariables())
            failedCheck("setControlsFromVariables: fewer variables than the mapping takes");
        reduction.variablesToControls(variables.data());
        return;
    }
    // Values are dealt out record by record through one running index. A vector that is too short
    // leaves the remaining control values as they were, and surplus entries are ignored.
    std::size_t next = 0;
    for (ControlParameter& c : controls)
        for (double& v : c.values) {
            if (next >= variables.size()) return;
            v = variables[next++];
        }
}

// Variables are numbered record after record, and a record owns as many as it has entries in
// scheduleStepsOfStep. With counts 2 and 3, variable 3 belongs to record 1, which covers variables
// 2 to 4.
int OptimizationProblem::controlOfVariable(int j) const
{
    if (j < 0) return -1;
    int first = 0;
    for (std::size_t r = 0; r < controls.size(); ++r) {
        const int count = static_cast<int>(controls[r].scheduleStepsOfStep.size());
        if (j < first + count) return static_cast<int>(r);
        first += count;
    }
    return -1;
}

// Finds the record, subtracts the variables of the records before it and takes the first schedule
// step of the entry that remains. With counts 2 and 3, variable 3 is entry 1 of record 1. An entry
// without steps also gives -1.
int OptimizationProblem::variableKey(int j) const
{
    const int r = controlOfVariable(j);
    if (r < 0) return -1;
    int first = 0;
    for (int i = 0; i < r; ++i)
        first += static_cast<int>(controls[static_cast<std::size_t>(i)].scheduleStepsOfStep.size());
    const std::vector<std::vector<int>>& steps = controls[static_cast<std::size_t>(r)].scheduleStepsOfStep;
    const std::vector<int>& entry = steps[static_cast<std::size_t>(j - first)];
    return entry.empty() ? -1 : entry.front();
}

void OptimizationProblem::resetControls()
{
    scheduleStepEnds.clear();
    variablesPerScheduleStep.clear();
    wellNames.clear();
    wellGroups.clear();
    wellTypes.clear();
    wellStates.clear();
    scheduleIntervals.clear();
    recordTimes.clear();
    intervalLengths.clear();
    timeWeights.clear();
    intervalScheduleStep.clear();
    for (ControlParameter& c : controls) c.clearVariables();
    OptimizationSettings& s = OptimizationSettings::instance();
    s.simulationCount = 0;
    s.gradientCount = 0;
}

// ---- Simulations -------------------------------------------------------------------

void OptimizationProblem::clearResults()
{
    // scheduleStepEnds is deliberately not among the lists emptied here: it comes from the control
    // set-up, and collectResults needs it after the run.
    resetSimulationClock();
    wellStates.clear();
    recordTimes.clear();
    intervalLengths.clear();
    timeWeights.clear();
    scheduleIntervals.clear();
    intervalScheduleStep.clear();
    reportStepCount = 0;
}

// The order matters: control values must be in the input data before the controller is reset for
// the new run and before the schedule is written from that data, and the results can only be read
// once the run has finished.
void OptimizationProblem::simulate()
{
    OptimizationSettings& s = OptimizationSettings::instance();
    applyControls();
    clearResults();
    {
        // The inner scope ends right after the reset, so the schedule output and the run itself
        // log at the user's levels.
        const SilentLogger silent;
        controller->resetForNewRun();
    }
    // Written before the counter goes up, so the first simulation after resetControls carries
    // number 0.
    if (s.outputSchedule) writeOptimalSchedule(*this, s.simulationCount);
    controller->run();
    ++s.simulationCount;
    collectResults();
}

void OptimizationProblem::collectResults()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const SimulatorData& d = SimulatorData::instance();
    const std::string& fileName = s.resultsFileName;
    SimulationModel& model = *controller->models().at(0);

    // Only the records the run stored are read: at every converged step
    // (output frequency TIME, as prepareSimulatorSchedule sets) that is one
    // per step after the initial record; a deck that asks for another
    // frequency stores fewer, and its records are integrated as they are.
    const int stored = results.storedRecordCount(fileName);
    // An empty file and a file with only the initial record both give zero intervals.
    const int n = std::max(stored - 1, 0);
    // A differing count is only logged; the integration goes on with the records that exist.
    if (stored > 0 && n != Statistics::instance().steps)
        Logger::instance().channel(kAllLevel) << "-- results file " << fileName << " holds " << stored
                                              << " records for " << Statistics::instance().steps
                                              << " time steps\n";
    reportStepCount = n;
    wellStates.assign(static_cast<std::size_t>(n + 1), std::vector<WellStateRecord>());
    recordTimes.assign(static_cast<std::size_t>(n + 1), 0.0);
    intervalLengths.assign(static_cast<std::size_t>(n), 0.0);
    timeWeights.assign(static_cast<std::size_t>(n + 1), 0.0);
    // The lists were sized n + 1, which is 1 even for an empty file, so the entry for a record
    // that does not exist is removed again.
    if (stored == 0) {
        wellStates.clear();
        recordTimes.clear();
        timeWeights.clear();
    }

    const std::string& method = s.gradientMethod;
    // Record 0 is read ahead of the loop because each interval length needs the time of the record
    // before it.
    if (stored > 0) recordTimes[0] = results.readWellStates(model, fileName, 0, wellStates[0]);
    for (int k = 1; k <= n; ++k) {
        const auto K = static_cast<std::size_t>(k);
        recordTimes[K] = results.readWellStates(model, fileName, k, wellStates[K]);
        const double length = recordTimes[K] - recordTimes[K - 1];
        intervalLengths[K - 1] = length;
        // The method decides which end of an interval carries its length. For times 0, 2, 5 the
        // weights are 2, 3, 0 under CONTINUOUS, 1, 2.5, 1.5 under DISCRETE_TRAPZ and 0, 2, 3
        // otherwise.
        if (method == "CONTINUOUS") {
            timeWeights[K - 1] = length;
        } else if (method == "DISCRETE_TRAPZ") {
            timeWeights[K] += 0.5 * length;
            timeWeights[K - 1] += 0.5 * length;
        } else {
            timeWeights[K] = length;
        }
    }

    const int S = scheduleStepCount;
    scheduleIntervals.assign(static_cast<std::size_t>(std::max(S, 0)), std::vector<int>());
    intervalScheduleStep.assign(static_cast<std::size_t>(n), 0);
    // w is carried over from step to step and never goes back, so an interval is listed under one
    // step at most. With step ends 5 and 10 and record times 0, 2, 5, 10, intervals 0 and 1 go to
    // step 0 and interval 2 to step 1.
    int w = 0;
    for (int step = 0; step < S; ++step) {
        const double end = step < static_cast<int>(scheduleStepEnds.size())
                               ? scheduleStepEnds[static_cast<std::size_t>(step)]
                               : 0.0;
        std::vector<int>& intervals = scheduleIntervals[static_cast<std::size_t>(step)];
        while (w < n && recordTimes[static_cast<std::size_t>(w + 1)] < end + kScheduleTolerance)
            intervals.push_back(w++);
        for (int k : intervals) intervalScheduleStep[static_cast<std::size_t>(k)] = step;
    }

    const bool tsteps = method == "DISCRETE_TSTEPS";
    const bool gauss = method == "DISCRETE_GAUSS";
    // The other methods keep the weights from the loop above; these two have theirs replaced
    // below, except for record 0, which stays at 0.
    if (!tsteps && !gauss) return;
    const std::vector<InputRegion*>& regions = d.regionList;
    for (int k = 0; k < n; ++k) {
        const int step = intervalScheduleStep[static_cast<std::size_t>(k)];
        if (step < 0 || step >= static_cast<int>(regions.size())) continue;
        const ControlSettings& region = regions[static_cast<std::size_t>(step)]->controls;
        const std::vector<double>& timeSteps = region.reportSteps;
        const auto m = timeSteps.size();
        // Report steps are relative to their region, so the sum starts at the end of the region
        // before.
        double accumulated = step == 0 ? 0.0 : scheduleStepEnds[static_cast<std::size_t>(step - 1)];
        std::size_t j = 0;
        // Looks for the report step that ends at the time of record k + 1. If none matches, j
        // reaches m and the weight becomes 0.
        for (; j < m; ++j) {
            accumulated += timeSteps[j];
            if (std::fabs(accumulated - recordTimes[static_cast<std::size_t>(k + 1)]) < kTimeStepMatch) break;
        }
        double weight = 0.0;
        if (tsteps) {
            // The weight is the full report step, not the interval length. In a region that starts
            // at 10 with steps 2 and 3, a record at 15 matches j = 1 and gets 3.
            weight = j < m ? timeSteps[j] : 0.0;
        } else if (j + 1 < m && j < s.gaussNodes.size()) {
            // The closing step to the region's end carries no weight.
            weight = s.gaussNodes[j] * region.regionDuration * 0.5;
        }
        timeWeights[static_cast<std::size_t>(k + 1)] = weight;
    }
}
