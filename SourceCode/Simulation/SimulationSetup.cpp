#include "Simulation/SimulationSetup.h"

#include "Common/FatalError.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Simulation/RestartWriterOutput.h"

namespace {

ReservoirWellsControlSEQ_block& reservoirModel(SimulationModel& model)
{
    auto* m = dynamic_cast<ReservoirWellsControlSEQ_block*>(&model);
    if (m == nullptr) fatalError("Stored results: the model is not a reservoir model\n", kExitInternalError);
    return *m;
}

} // namespace

std::unique_ptr<SimulationController> makeSimulationController()
{
    return std::make_unique<SimulationController>(
        [](const char* linearSolverName) -> std::unique_ptr<SimulationModel> {
            return std::make_unique<ReservoirWellsControlSEQ_block>(linearSolverName);
        },
        makeRestartWriterOutput);
}

double readModelWellStates(SimulationModel& model, const std::string& fileName, int record,
                           std::vector<WellStateRecord>& states)
{
    return reservoirModel(model).readWellStates(fileName, record, states);
}

void loadModelCellState(SimulationModel& model, const std::string& fileName, int record)
{
    ReservoirWellsControlSEQ_block& m = reservoirModel(model);
    m.loadSolution(fileName, record);
    // As a restart does: the stored values are only the statuses' own
    // unknowns, so the phases a cell's status lacks are cleared (an earlier
    // record may have left a saturation there) and the dependent values are
    // rebuilt before the properties are evaluated.
    m.reservoir().initializeRestartProperties(m.levels.levels[0].variables.data());
    m.renumberUnknowns();
    m.reservoir().computeAllProperties(nullptr);
}
