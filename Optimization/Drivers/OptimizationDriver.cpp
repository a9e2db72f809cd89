// Run-mode dispatch and output naming of the optimisation driver.

#include "Optimization/Drivers/OptimizationDriver.h"

#include <algorithm>
#include <fstream>
#include <iomanip>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Input/SimulatorData.h"
#include "Optimization/Optimizers/ActiveNLPsolver.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"
#include "Output/ResultsFileLock.h"

// Keeps the addresses of both arguments without owning them, so the controller and the problem
// must outlive the driver.
OptimizationDriver::OptimizationDriver(SimulationController& c, OptimizationProblem& p) : controller(&c), problem(&p) {}

BackendContext OptimizationDriver::backendContext() const { return BackendContext{controller, problem, makeProblemObject}; }

// The leading :: is needed: inside the class the plain name finds this member, which takes no
// arguments, and hides the free function.
void OptimizationDriver::reduceControlSpace() { ::reduceControlSpace(*controller, *problem); }

// The tests run in order of precedence, so a history request wins over a sample request, and both
// win over the iteration count. A negative count also selects the optimisation: -1 is not 0, and
// runOptimization then ends the run with an error instead of the mode falling back to the
// consistency check.
RunMode selectRunMode(const OptimizationSettings& s)
{
    if (s.makeHistory) return RunMode::kHistory;
    if (s.makeSamples) return RunMode::kSamples;
    if (s.maxIterations != 0) return RunMode::kOptimization;
    return RunMode::kConsistencyCheck;
}

void setOutputFileNames(std::string runName)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    Logger& logger = Logger::instance();

    // Appends in place to the shared input data, so a second call on the same data would stack
    // both run names in the prefix. The logger takes its name after this, and every file name
    // below is built from that name.
    d.controls.output.outputPrefix += runName;
    logger.setLogName();
    // The simulator writes its results under the logger's name.  A run that
    // writes them already keeps them, and its log: this one ends first.
    const std::string name = logger.name();
    claimResultsFile(name + ".SIM.H5");
    if (s.simulationLog) {
        logger.openLogFile(name + ".sim.log", true);
    } else {
        logger.setFileLevel(0);
        logger.openLogFile("", true);
    }
    s.parametersFileName = name + ".opt.pars";
    s.resultsFileName = name + ".SIM.H5";
    s.printFileName = name + ".opt.prnt";
    s.outputPrefix = name;
    // Opening with trunc creates the file or empties an old one, and a file that cannot be opened
    // ends the run here, before the optimisation has cost any simulation.
    for (const auto& [wanted, suffix] : {std::pair{s.outputObjectiveHistory, ".obj_hist.dat"},
                                         std::pair{s.outputPhaseObjectiveHistory, ".obj_hist_ph.dat"}}) {
        if (!wanted) continue;
        const std::string file = name + suffix;
        std::ofstream out(file, std::ios_base::trunc);
        if (!out) fatalError("\nError: file " + file + " could not be created!\n\n", kExitInputError);
        closeWrittenFile(out, file);
    }
}

void OptimizationDriver::run()
{
    switch (selectRunMode(OptimizationSettings::instance())) {
    case RunMode::kHistory: makeHistory(); break;
    case RunMode::kSamples: makeSamples(); break;
    case RunMode::kOptimization: runOptimization(); break;
    case RunMode::kConsistencyCheck: checkConsistency(); break;
    }
    // The problem object of the last optimiser refers to the controller and
    // the problem: it goes now, while they still exist.
    releaseActiveNLPsolver();
}

// Prints from the settings alone and changes none of them. The per-objective lists may be shorter
// than the list of objective types or of wells, so every index is checked first, and a missing
// entry prints as a production component with an empty phase and price 0.
void reportOptimizationSettings(const OptimizationSettings& s)
{
    Logger& logger = Logger::instance();
    logger.channel(1) << std::endl;
    logger.channel(1) << "Optimizer                   = " << s.optimizer << std::endl;
    logger.channel(2) << "Perturbation used in tests  = " << s.perturbationMin << std::endl;
    logger.channel(2) << "Gradient evaluation with    = " << s.gradientMethod << std::endl;
    logger.channel(1) << "Linear solver for adjoints  = " << s.adjointSolver << std::endl;
    logger.channel(1) << std::string(66, '=') << std::endl;
    for (std::size_t i = 0; i < s.objectiveTypes.size(); ++i) {
        logger.channel(1) << std::left << std::setw(38) << "Objective name " << std::right << " = "
                          << s.objectiveTypes[i] << std::endl;
        const std::vector<std::string> none;
        // `none` is const like the settings' element, so both arms are lvalues of one type and the
        // reference binds without a copy; an objective without a well list then skips the loop
        // below.
        const std::vector<std::string>& wells = i < s.objectiveWells.size() ? s.objectiveWells[i] : none;
        for (std::size_t j = 0; j < wells.size(); ++j) {
            const bool injection = i < s.objectiveInjection.size() && j < s.objectiveInjection[i].size() &&
                                   s.objectiveInjection[i][j];
            const std::string key =
                i < s.objectivePhases.size() && j < s.objectivePhases[i].size() ? s.objectivePhases[i][j] : "";
            const double price =
                i < s.objectiveWeights.size() && j < s.objectiveWeights[i].size() ? s.objectiveWeights[i][j] : 0.0;
            // The channel is held by reference so that the optional discount can still join the
            // same line before std::endl closes it.
            LogChannel& line = logger.channel(1);
            line << std::left << std::setw(8) << wells[j] << std::setw(12)
                 << (injection ? " injection " : " production ") << std::setw(18) << " price @ " + key
                 << std::right << std::setw(5) << " = " << std::left << std::setw(10) << price << std::right;
            if (i < s.objectiveDiscounts.size() && j < s.objectiveDiscounts[i].size() &&
                s.objectiveDiscounts[i][j] != 0.0)
                line << " discount " << s.objectiveDiscounts[i][j];
            line << std::endl;
        }
    }
    if (!s.constraintNames.empty()) {
        logger.channel(1) << std::string(66, '-') << std::endl;
        for (const std::string& name : s.constraintNames)
            logger.channel(1) << std::left << std::setw(38) << "Constraint name " << std::right << " = " << name
                              << std::endl;
        // The bounds go out one level above the names, so a log limited to level 1 lists the
        // constraints without their bounds.
        for (double bound : s.constraintBounds)
            logger.channel(2) << std::left << std::setw(38) << "Constraint bounds " << std::right << " = " << bound
                              << std::endl;
    }
    logger.channel(2) << "Objective Scaling Factor    = " << s.objectiveScaling << std::endl;
    logger.channel(1) << std::string(66, '=') << "\n" << std::endl;
}

// Prints the sheet first, so the settings are on record even when one of the checks below ends the
// run. The checks come before the naming, so a refused input leaves no results file claimed and no
// history file emptied.
void OptimizationDriver::runOptimization()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    reportOptimizationSettings(s);
    // Negative budgets are kept as they were read; an optimisation cannot
    // run on them.
    if (s.maxIterations < 0 || s.maxSimulations < 0)
        fatalError(kExitInternalError, "Error: OPTDIMS budgets must not be negative: ", s.maxIterations,
                   " iterations, ", s.maxSimulations, " simulations.\n");
    // The run name below takes objectiveTypes.front(), which is undefined on an empty list, so
    // this check has to stay ahead of it.
    if (s.objectiveTypes.empty())
        fatalError("Error: an optimisation needs an objective: OPTFUNC is not given.\n", kExitInternalError);
    // With objective X, optimiser IPOPT and gradient method Y the run name is "_X_with_IPOPT_Y",
    // or "_X_with_IPOPT_ML_Y" for a multilevel run.
    setOutputFileNames("_" + s.objectiveTypes.front() + "_with_" + s.optimizer + (s.multilevel ? "_ML_" : "_") +
                       s.gradientMethod);
    // The first match wins and the later choices are not combined with it: with damping and the
    // multiscale reduction both active, the damped sequence is what runs. Steepest descent with
    // mpeActive fails the third test and falls through to data weighing if that is active,
    // otherwise to a single optimisation.
    const Regularization& reg = Regularization::instance();
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    if (s.multilevel)
        runMultilevelLevels();
    else if (reg.dampingActive)
        runDampedSequence(0);
    else if (csr.mpeActive && optimizerKind(s.optimizer) != OptimizerKind::kSteepestDescent)
        runMultiscaleLoop();
    else if (reg.dataWeighingActive)
        runDataWeighing();
    else
        optimize();
}

// Refuses bad input first, then builds the objectives, then hands over to the back-end. It reads
// the budgets and the optimiser name from the shared settings, which is how the sequences steer
// each of their runs.
void OptimizationDriver::optimize()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    // The name is checked before the objectives cost a simulation.
    const OptimizerBackend backend = chooseOptimizerBackend(s.optimizer);
    // The field files hold the controlled property of a history match:
    // refused before the first simulation where there is none.
    if (s.outputField && (s.optimizationType != OptimizationSettings::kHistoryMatching ||
                          (s.propertyControlKind != kControlPERM && s.propertyControlKind != kControlTRAN)))
        fatalError("Error: OPTFOUT FIELD writes the permeability (PERM controls) or transmissibility (TRAN controls) "
                   "field of a history match; this optimisation has neither.\n",
                   kExitInternalError);
    Objectives objectives(problem, controller);
    objectives.setup();
    // Setting up constraints needs a finished simulation, so one is run first; without constraints
    // that cost is saved and the back-end starts straight away.
    if (objectives.numConstraints > 0) {
        problem->simulate();
        objectives.setupConstraints();
    }
    backend(backendContext(), objectives);
}

// Lowers checkKind in the shared settings to the simulation budget before anything is printed or
// run. With checkKind 1 and maxSimulations 0 it becomes 0, which sends the check to the derivative
// tests further down; with a budget of 5 it stays 1 and the gradient is compared.
void OptimizationDriver::checkConsistency()
{
    OptimizationSettings& s = OptimizationSettings::instance();
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    Logger& logger = Logger::instance();
    // The gradient check needs simulations from the budget: without one
    // the derivative tests run instead.
    if (s.checkDerivatives) s.checkKind = std::min(s.checkKind, s.maxSimulations);
    logger.channel(0) << "\nConsistency check started...\n" << std::string(41, '-') << std::endl;
    reportOptimizationSettings(s);
    setOutputFileNames("_gradient_with_" + s.gradientMethod);
    // Has to come before the gradient array is sized, because its width depends on the number of
    // variables of the reduction.
    if (csr.mpeActive) reduceControlSpace();
    // With neither an objective nor a constraint there is nothing to differentiate; the sheet, the
    // output names and a requested reduction are already done by then.
    if (s.objectiveTypes.empty() && s.constraintNames.empty()) return;

    Objectives objectives(problem, controller);
    objectives.setup();
    problem->simulate();
    // The values land in a scratch vector and are discarded; the evaluation is made for its effect
    // on the objects, and needs the simulation just above.
    if (csr.logScale) {
        std::vector<double> dropped(1, 0.0);
        objectives.evaluateObjectives(dropped);
    }
    GradientEvaluator evaluator(controller, problem, &objectives);
    objectives.setupConstraints();
    // One row for the objective plus one per constraint. The width is the larger of the two
    // counts, so either layout fits: 2 constraints, 10 variables and 40 controls give 3 rows of
    // 40, that is 120 zeros.
    const std::size_t rows = static_cast<std::size_t>(objectives.numConstraints) + 1;
    // computeGradient fills every row over the control values, or the
    // objective row over the variables when a mapping is in force.
    const std::size_t width = static_cast<std::size_t>(std::max(csr.numberOfVariables(), problem->variableCount));
    std::vector<double> gradient(rows * width, 0.0);
    if (s.checkDerivatives) {
        // A non-zero kind computes the gradient and compares it with finite differences, unless
        // perturbationMin is 0, which leaves nothing to perturb by and skips the comparison. Kind
        // 0 evaluates the objective and constraints first and then tests the derivatives.
        if (s.checkKind != 0) {
            evaluator.computeGradient(gradient.data(), true);
            if (s.perturbationMin != 0.0) evaluator.checkGradientByFiniteDifferences(gradient.data());
        } else {
            objectives.evaluateAll();
            evaluator.checkDerivatives();
        }
    } else if (s.outputGradient) {
        // Reached when no check was asked for; the array itself is dropped on return. With neither
        // flag set, the mode ends after the simulation and the set-up without computing a
        // gradient.
        evaluator.computeGradient(gradient.data(), true);
    }
}
