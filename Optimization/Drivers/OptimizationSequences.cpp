// Sequences of optimisations that share one budget of iterations and
// simulations: the multilevel levels, the damped sequence, DATA weighing
// and the multiscale loop.
// Each run is one runOneOptimization with the budgets written into the
// settings just before it; the problem and the NLP problem object count the
// simulations and gradients of the run in the settings.

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Drivers/OptimizationDriver.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"
#include "Optimization/Drivers/WellRecordRates.h"
#include "Simulation/SimulationController.h"

namespace {

// The damping log: every write opens the file, appends and closes it, so
// that the log is complete whenever the run ends.  A log that cannot be
// opened is not written.
class DampingLog {
public:
    explicit DampingLog(std::string name) : name_(std::move(name)) {}
    void truncate() const { std::ofstream(name_, std::ios_base::trunc); }
    void write(const std::string& text) const
    {
        std::ofstream out(name_, std::ios_base::app);
        if (out) out << text;
    }
    void banner(const std::string& title) const
    {
        // Parentheses matter here: they ask for 25 copies of '=', while braces would build a
        // string of two characters.
        const std::string rule(25, '=');
        write(rule + " " + title + " " + rule + "\n");
    }

private:
    std::string name_;
};

const char* const kMpeFinished = "-- MPE finished:";

// The closing lines of DATA weighing and of the multiscale loop when a
// budget ended them.
void reportBudgetEnd(bool gradients, int G, int A, int M, int D)
{
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    log << kMpeFinished << "\n";
    if (gradients)
        log << "Total number of gradient evaluations " << G << " reached the maximum number (" << A << ")\n";
    else
        log << "Total number of objective function evaluations " << M << " reached the maximum number (" << D
            << ")\n";
    log << std::flush;
}

}  // namespace

void OptimizationDriver::runOneOptimization()
{
    if (optimizeStandIn) optimizeStandIn();
    else optimize();
}

// Refines the controls level by level, doubling the control steps from 1 until they match the
// schedule steps. Each level sets its controls up, runs one optimisation and resets them. The
// divided budgets stay in the settings on return.
void OptimizationDriver::runMultilevelLevels()
{
    OptimizationSettings& s = OptimizationSettings::instance();
    // The channel is taken at every message: the simulations of a level
    // reopen the log files.
    const auto log = [] () -> LogChannel& { return Logger::instance().channel(kErrorLevel); };
    const int S = problem->scheduleStepCount;
    // One schedule step leaves nothing to refine: one level of one control
    // step with the budgets as given (log2 1 = 0 levels would divide them by 0).
    if (S < 2) {
        log() << "Warning: the multilevel optimisation needs at least two schedule steps (TSTEP keywords); the deck "
               "has "
            << S << ": one level of one control step with the whole budget.\n";
        problem->setupControls(1);
        runOneOptimization();
        problem->resetControls();
        return;
    }
    // d is log2 of S rounded up, the number of doublings that take one control step to at least S.
    // For S = 10, ln 10 / ln 2 = 3.32 gives d = 4.
    const int d = static_cast<int>(std::ceil(std::log(static_cast<double>(S)) / 0.6931471805599453));
    const int iterations = s.maxIterations / d;
    const int simulations = s.maxSimulations / d;
    // A level with no iteration would not optimise; a simulation budget of
    // 0 would mean no limit at all.
    if (iterations < 1 || (s.maxSimulations > 0 && simulations < 1))
        fatalError(kExitInternalError, "Error: the multilevel optimisation divides the OPTDIMS budgets (",
                   s.maxIterations, " iterations, ", s.maxSimulations, " simulations) among ", d,
                   " levels of refinement over ", S, " schedule steps: give at least ", d,
                   " of each, so that every level has one.\n");
    s.maxIterations = iterations;
    s.maxSimulations = simulations;
    const int levels = d + 1;
    int level = 1;
    // e doubles from 1 to 2^d, which makes d + 1 passes. With S = 10 it takes 1, 2, 4, 8 and 16,
    // and the minimum below turns 16 into 10, so the last level has one control step per schedule
    // step.
    for (long e = 1; e <= (1L << d); e *= 2, ++level) {
        const int steps = static_cast<int>(std::min<long>(S, e));
        LogChannel& line = log();
        line << "\n-- Multilevel optimisation: level " << level << " of " << levels << ", " << steps
             << (steps == 1 ? " control step" : " control steps") << ", at most " << iterations << " iterations";
        if (simulations > 0) line << " and " << simulations << " simulations";
        line << "\n";
        problem->setupControls(steps);
        runOneOptimization();
        problem->resetControls();
    }
}

void OptimizationDriver::runOneReduction()
{
    if (reduceStandIn) reduceStandIn();
    else reduceControlSpace();
}

// Repeats short optimisations until the estimated evaluations exceed B, the damping factor is 1,
// or the normalised objective falls to the bound h. The tests are made in that order after each
// run, and only a damping factor of 1 leads to one more, long run.
void OptimizationDriver::runDampedSequence(int sampleIndex)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    const Regularization& reg = Regularization::instance();
    const int N = reg.measurementCount;
    const int F = reg.dampingFrequency;
    const int B = reg.maxSimulations;
    // The bound nears 1 as the measurements grow: N = 50 gives 5 * 0.2 + 1 = 2, N = 200 gives 1.5.
    // With N = 0 the floating-point division yields infinity, which any objective that is a number
    // meets.
    const double h = 5.0 * std::sqrt(2.0 / N) + 1.0;
    s.maxIterations = F + 1;
    // Zeroed here once: the loop below clears gradientCount between runs but leaves
    // simulationCount alone, as the estimate e adds it as a total over the runs.
    s.simulationCount = 0;
    s.gradientCount = 0;

    const DampingLog log(s.outputPrefix + ".damp.dat");
    if (sampleIndex == 0) log.truncate();
    log.banner("Sample #" + std::to_string(sampleIndex + 1));
    log.banner("OPT run #1");
    int i = 1;

    enum class End { kBudget, kBound, kFinalRun } end = End::kBound;
    int e = 0;
    for (;;) {
        runOneOptimization();
        // Gradient work is estimated, not counted: each of the i runs is charged F / 4
        // evaluations, and the sum is rounded up. With i = 3, F = 5 and 40 simulations, e = 4 + 40
        // = 44.
        e = static_cast<int>(std::ceil(i * F * 0.25)) + s.simulationCount;
        if (e > B) {
            end = End::kBudget;
            break;
        }
        if (reg.dampingFactor == 1.0) {
            end = End::kFinalRun;
            break;
        }
        // A comparison with NaN is false, so without the isnan tests a NaN objective would keep
        // the loop going until another test ended it.
        if (reg.normalizedObjective <= h || std::isnan(reg.normalizedObjective) || std::isnan(h)) {
            end = End::kBound;
            break;
        }
        s.gradientCount = 0;
        log.banner("OPT run #" + std::to_string(i + 1));
        ++i;
    }
    if (end == End::kFinalRun) {
        log.write("========================= damp_F = 1.0 =========================\n");
        s.gradientCount = 0;
        s.maxIterations = 100000;
        s.maxSimulations = B;
        runOneOptimization();
    }

    log.write("========================= OPT finished =========================\n");
    std::ostringstream reason;
    // e dates from before the final run, so that case is judged and reported by simulationCount
    // instead.
    if (end == End::kBudget)
        reason << "Total number of functional & gradient evaluations " << e << " exceeded the maximum number (" << B
               << ")\n\n";
    else if (end == End::kFinalRun && s.simulationCount > B)
        reason << "Total number of functional evaluations " << s.simulationCount << " exceeded the maximum number ("
               << B << ")\n\n";
    else
        reason << "Normalized objective is smaller than the specified bound " << h << "\n\n";
    log.write(reason.str());
}

// Optimises against a blend of the observed history and one simulated beforehand, moving the
// weight alpha by a fixed step between runs. G and M keep the totals because the settings'
// counters are cleared before each run.
void OptimizationDriver::runDataWeighing()
{
    OptimizationSettings& s = OptimizationSettings::instance();
    const Regularization& reg = Regularization::instance();
    const int A = s.maxIterations;
    const int D = s.maxSimulations;
    double alpha = reg.dataWeighingAlpha;

    // The loop overwrites observedHistory, so each blend has to start from this copy; otherwise
    // the previous blend would be blended again.
    problem->savedHistory = problem->observedHistory;
    problem->initialHistory.assign(static_cast<std::size_t>(std::max(problem->scheduleStepCount, 0)), {});
    storeInitialHistory();
    // The blend pairs the two histories value by value: they must describe
    // the same wells.
    for (std::size_t step = 0; step < problem->savedHistory.size(); ++step) {
        const std::size_t initial = step < problem->initialHistory.size() ? problem->initialHistory[step].size() : 0;
        if (initial != problem->savedHistory[step].size())
            fatalError(kExitInternalError, "Error: DATA weighing: the observed history of schedule step ", step,
                       " holds ", problem->savedHistory[step].size(), " values, the initial history ", initial,
                       "!\n\n");
    }

    int G = 0, M = 0;
    for (int j = 0;; ++j) {
        s.gradientCount = 0;
        s.simulationCount = 0;
        s.maxIterations = std::min(A - G, reg.dataWeighingIterations);
        if (j > 0) alpha += reg.dataWeighingStep;
        s.maxSimulations = D - M;
        Logger::instance().channel(kErrorLevel) << "DATA weighing: alpha = " << alpha << std::endl;
        for (std::size_t step = 0; step < problem->observedHistory.size(); ++step) {
            std::vector<double>& observed = problem->observedHistory[step];
            const std::vector<double>& saved = problem->savedHistory[step];
            const std::vector<double>& initial = problem->initialHistory[step];
            // Alpha is the share of the observed value: alpha 0.25, observed 100 and initial 60
            // give 25 + 45 = 70.
            for (std::size_t m = 0; m < observed.size(); ++m)
                observed[m] = alpha * saved[m] + (1.0 - alpha) * initial[m];
        }
        runOneOptimization();
        // One evaluation of each run is not charged: 21 gradients add 20 to G.
        G += s.gradientCount - 1;
        M += s.simulationCount - 1;
        if (G >= A || M >= D) {
            reportBudgetEnd(G >= A, G, A, M, D);
            return;
        }
    }
}

// Runs one simulation from the first region and lays its well values out as wellDataCount numbers
// per well, so that runDataWeighing can pair them with the observed history by index. Call it
// after initialHistory has been sized.
void OptimizationDriver::storeInitialHistory()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    Logger& logger = Logger::instance();
    logger.channel(kErrorLevel) << "\nObtaining initial history ... " << std::flush;
    problem->clearResults();
    d.currentRegion = 0;
    d.loadFirstRegion();
    controller->resetForNewRun();
    controller->run();
    problem->collectResults();

    const auto K = static_cast<std::size_t>(s.wellDataCount);
    const std::array<int, 3> phases{gasPhaseIndex, oilPhaseIndex, waterPhaseIndex};
    const int n = problem->reportStepCount;
    int walked = -1;
    for (int r = 0; r < n; ++r) {
        const int step = problem->intervalScheduleStep[static_cast<std::size_t>(r)];
        // Only the last report step of a schedule step is stored: with schedule steps 0, 0, 1 the
        // first report step is passed over and the second and third are kept.
        if (r + 1 < n && problem->intervalScheduleStep[static_cast<std::size_t>(r + 1)] == step) continue;
        walkToScheduleStep(step, walked);
        const std::vector<WellStateRecord>& states = problem->stepWellStates(r + 1);
        if (static_cast<std::size_t>(step) >= problem->initialHistory.size())
            problem->initialHistory.resize(static_cast<std::size_t>(step) + 1);
        std::vector<double>& history = problem->initialHistory[static_cast<std::size_t>(step)];
        history.resize(K * states.size(), 0.0);
        for (std::size_t w = 0; w < states.size(); ++w) {
            const WellStateRecord& state = states[w];
            // A well without pressures keeps its K zeros, so the wells after it stay at their
            // offsets.
            if (state.vPressures.empty()) continue;
            for (int p : phases)
                if (p >= 0) history[w * K + static_cast<std::size_t>(p)] = rateFittingWell(state, p);
            // The last of the K slots holds the pressure: with K = 4, the well at w = 2 owns slots
            // 8 to 11 and its pressure goes to 11.
            history[w * K + K - 1] = state.vPressures.front();
        }
    }
    logger.channel(kErrorLevel) << "Initial history for DATA weighing has been stored.\n" << std::endl;
}

// Alternates a control space reduction with an optimisation until the final objective repeats or a
// budget is used up, charging the runs to G and M as runDataWeighing does.
void OptimizationDriver::runMultiscaleLoop()
{
    OptimizationSettings& s = OptimizationSettings::instance();
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    const int A = s.maxIterations;
    const int D = s.maxSimulations;
    int G = 0, M = 0;
    double previous = 0.0;
    for (int i = 1;; ++i) {
        s.gradientCount = 0;
        s.simulationCount = 0;
        s.maxIterations = std::min(A - G, csr.mpeFrequency);
        s.maxSimulations = D - M;
        problem->transferMultipliers("control");
        runOneReduction();
        runOneOptimization();
        G += s.gradientCount - 1;
        M += s.simulationCount - 1;
        // The comparison is exact, so the smallest change keeps the loop going. The first pass is
        // left out because previous then holds only its starting 0.0. A repeat that also uses up a
        // budget is reported as a repeat.
        if (i > 1 && previous == csr.finalObjective) {
            LogChannel& log = Logger::instance().channel(kErrorLevel);
            log << kMpeFinished << "\n"
                << "Finished with inability to reduce objective function beyond " << previous << " value\n"
                << std::flush;
            return;
        }
        if (G >= A || M >= D) {
            reportBudgetEnd(G >= A, G, A, M, D);
            return;
        }
        previous = csr.finalObjective;
    }
}
