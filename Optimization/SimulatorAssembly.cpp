// The executable's simulator.
//
// The per-region model (ReservoirWellsControlSEQ_block) and the restart
// writer's connection to the controller are not part of this build yet:
// until they are, building the controller ends the run with a message
// instead of running without a model.  Once they exist, this file is the one
// place that connects them:
//   buildController: a SimulationController over the model builder and the
//                    restart-writer builder of the simulation library;
//   readWellStates:  the model's readWellStates(fileName, record, states);
//   loadCellState:   the model's loadSolution(fileName, record), then its
//                    reservoir's computeAllProperties.

#include "Optimization/SimulatorAssembly.h"

#include "Common/FatalError.h"
#include "Simulation/SimulationController.h"

namespace {

[[noreturn]] void modelMissing()
{
    fatalError("Error: the simulation model is not available in this build yet.\n", kExitInputError);
}

} // namespace

SimulatorFactory productionSimulator()
{
    SimulatorFactory factory;
    factory.buildController = []() -> std::unique_ptr<SimulationController> { modelMissing(); };
    factory.results.readWellStates = [](SimulationModel&, const std::string&, int,
                                        std::vector<WellStateRecord>&) -> double { modelMissing(); };
    factory.results.loadCellState = [](SimulationModel&, const std::string&, int) { modelMissing(); };
    factory.results.storedRecordCount = resultsRecordCount;
    return factory;
}
