/*
 * Assembles an optimization run inside the calling process: it reads both inputs, then builds the
 * controller, the problem and the objectives on top of each other. The settings, deck data,
 * regularization and control reduction are process-wide objects that the constructor fills or
 * connects, so the order of its steps matters. The destructor takes down the three owned objects
 * in reverse.
 */
#include "Optimization/Drivers/InProcessRun.h"

#include "Input/DeckKeywords.h"
#include "Input/OptimizationInputReader.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Drivers/OptimizationDriver.h"
#include "Optimization/Keywords/OptimizationKeywords.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"
#include "Simulation/SimulationController.h"
#include "Simulation/SimulationSetup.h"
#include "Wells/WellObjects.h"
#include "ovrix/ADworkspace.h"

InProcessRun::InProcessRun(const std::string& optimizationFile, const std::string& programDirectory,
                           const std::string& outputPrefix, const std::string& runName)
{
    ovrix::ADworkspace::initialize();
    // The keyword tables outlive this object, so a later run in the same process must not register
    // into them again.
    static bool registered = false;
    if (!registered) {
        registerOptimizationKeywords(optimizationKeywordTable());
        registerDeckKeywords(simulatorKeywordTable());
        registered = true;
    }
    installWellObjects();
    SimulatorData& data = SimulatorData::instance();
    OptimizationSettings& s = OptimizationSettings::instance();
    {
        // Read first, since the settings it fills name the simulator input opened next.
        OptimizationInputReader reader;
        reader.open(optimizationFile);
        reader.readAll();
    }
    {
        SimulatorInputReader reader(s.simulatorInputPath, data.regions());
        reader.readAll();
    }
    // A prefix set by the deck wins; the caller's fills only empty ones.
    for (InputRegion* region : data.regions())
        if (region != nullptr && region->controls.output.outputPrefix.empty())
            region->controls.output.outputPrefix = outputPrefix;
    data.programDirectory = programDirectory;
    data.loadFirstRegion();
    ModelResultsAccess results;
    results.readWellStates = readModelWellStates;
    results.loadCellState = loadModelCellState;
    results.storedRecordCount = resultsRecordCount;
    // Must precede the problem, whose constructor receives the dereferenced controller.
    controller = makeSimulationController();
    problem = std::make_unique<OptimizationProblem>(*controller, results);
    // A plain pointer, set before setupDamping; ownership stays with this object.
    Regularization::instance().problem = problem.get();
    Regularization::instance().setupDamping();
    ControlSpaceReduction::instance().problem = problem.get();
    ControlSpaceReduction::instance().setup();
    setOutputFileNames(runName);
    objectives = std::make_unique<Objectives>(problem.get(), controller.get());
    objectives->setup();
}

InProcessRun::~InProcessRun()
{
    // The objectives were given pointers to the other two, so they go first.
    objectives.reset();
    problem.reset();
    controller.reset();
}
