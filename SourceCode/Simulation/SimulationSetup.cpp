#include "Simulation/SimulationSetup.h"

#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Simulation/RestartWriterOutput.h"

std::unique_ptr<SimulationController> makeSimulationController()
{
    return std::make_unique<SimulationController>(
        [](const char* linearSolverName) -> std::unique_ptr<SimulationModel> {
            return std::make_unique<ReservoirWellsControlSEQ_block>(linearSolverName);
        },
        makeRestartWriterOutput);
}
