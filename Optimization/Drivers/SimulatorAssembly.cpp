// The executable's simulator: the controller over the per-region model and
// the restart writer of the simulation library, and the model's read-back of
// stored results.

#include "Optimization/Drivers/SimulatorAssembly.h"

#include "Simulation/SimulationController.h"
#include "Simulation/SimulationSetup.h"

SimulatorFactory productionSimulator()
{
    SimulatorFactory factory;
    factory.buildController = makeSimulationController;
    factory.results.readWellStates = readModelWellStates;
    factory.results.loadCellState = loadModelCellState;
    factory.results.storedRecordCount = resultsRecordCount;
    return factory;
}
