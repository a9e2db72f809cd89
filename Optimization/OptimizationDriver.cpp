// Run-mode dispatch and output naming of the optimisation driver.

#include "Optimization/OptimizationDriver.h"

#include <fstream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Input/SimulatorData.h"
#include "Optimization/OptimizationProblem.h"
#include "Optimization/OptimizationSettings.h"
#include "Optimization/WellElimination.h"

// Chooses one run mode from the settings, dispatches to it, and derives the output names of the
// run from the logger's name. The modes exclude each other and are tested in a fixed order:
// history, samples, optimisation, then the consistency check when no iterations are asked for. The
// names set here are the ones the problem object later appends to, so they have to be set before
// the first evaluation.
RunMode selectRunMode(const OptimizationSettings& s)
{
    if (s.makeHistory) return RunMode::kHistory;
    if (s.makeSamples) return RunMode::kSamples;
    // Tests for non-zero, not for positive: with both flags off, 50 iterations select the
    // optimisation and 0 falls through to the consistency check.
    if (s.maxIterations != 0) return RunMode::kOptimization;
    return RunMode::kConsistencyCheck;
}

void setOutputFileNames(std::string runName)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    Logger& logger = Logger::instance();

    // Appends to the prefix, so a second call in the same process would add its run name behind
    // the first one.
    d.controls.output.outputPrefix += runName;
    logger.setLogName();
    // The simulator writes its results under the logger's name.
    const std::string name = logger.name();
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
    // NLPsolver opens these two files in append mode for each evaluated point. Truncating them
    // here drops the rows of an earlier run with the same name, and a path that cannot be written
    // stops the run before any point is evaluated.
    for (const auto& [wanted, suffix] : {std::pair{s.outputObjectiveHistory, ".obj_hist.dat"},
                                         std::pair{s.outputPhaseObjectiveHistory, ".obj_hist_ph.dat"}}) {
        if (!wanted) continue;
        const std::string file = name + suffix;
        std::ofstream out(file, std::ios_base::trunc);
        if (!out) fatalError("\nError: file " + file + " could not be created!\n\n", kExitInputError);
        closeWrittenFile(out, file);
    }
}

OptimizationDriver::OptimizationDriver(SimulationController& c, OptimizationProblem& p)
    : controller(&c), problem(&p)
{
}

void OptimizationDriver::run()
{
    switch (selectRunMode(OptimizationSettings::instance())) {
    case RunMode::kHistory: makeHistory(); break;
    case RunMode::kSamples: makeSamples(); break;
    case RunMode::kOptimization: runOptimization(); break;
    case RunMode::kConsistencyCheck: checkConsistency(); break;
    }
}

void OptimizationDriver::makeSamples()
{
    fatalError("Error: the sample-making run mode (MAKESMPL) is not available in this build.\n", kExitInputError);
}

void OptimizationDriver::runOptimization()
{
    fatalError("Error: the optimisation run mode (OPTDIMS) is not available in this build.\n", kExitInputError);
}

void OptimizationDriver::checkConsistency()
{
    fatalError("Error: the gradient consistency check is not available in this build.\n", kExitInputError);
}
