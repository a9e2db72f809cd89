// The per-region model's active window: the full-solution store, the move
// of the window with the saturation front and the state of newly active
// cells taken from the store (the window's rule is in ActiveWindow.h).
//
// Store layout: level 0 holds one row per cell of the full grid followed by
// the well blocks; every dump after the first refreshes the rows of the
// active cells and the well blocks, so a change of the active cells always
// starts from the state of the last report.

#include <omp.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/ParallelLoop.h"
#include "Formulations/NonlinearFormulation.h"
#include "Input/ControlSettings.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Simulation/ActiveWindow.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Wells/Well.h"
#include "Wells/WellManager.h"

namespace {

// Rows of the full grid in the store: the cells of the grid's dimensions.
int fullGridCells(const SimulatorData& data)
{
    return data.grid.nx * data.grid.ny * data.grid.nz;
}

// Active index of full-grid cell `full` under the current cell map; a cell
// beyond the window's right column lies in the lumped cell at the end of
// its row.
int activeIndexOf(const SimulatorData& data, int full)
{
    const std::vector<std::int32_t>& map = data.grid.cellIndex;
    int index = map.at(static_cast<std::size_t>(full));
    const int nx = data.grid.nx;
    const int column = full % nx;
    if (index < 0 && data.controls.activeWindowGiven && column > data.controls.boxLastColumn)
        index = map.at(static_cast<std::size_t>(full - column + data.controls.boxLastColumn));
    return index;
}

} // namespace

void ReservoirWellsControlSEQ_block::initializeActiveWindow()
{
    fullSolution.clear();
    fullSolution.resize(levels.levels.size());
    for (std::size_t L = 0; L < levels.levels.size(); ++L) {
        const LevelRecord& record = levels.levels[L];
        LevelBackup& store = fullSolution[L];
        store.blockCount = record.blockCount();
        store.width = record.width();
        store.status.allocate(store.blockCount);
        store.values.allocate(store.blockCount * store.width);
        const std::int64_t blocks = static_cast<std::int64_t>(store.blockCount);
        const std::int64_t values = static_cast<std::int64_t>(store.blockCount * store.width);
#pragma omp parallel for schedule(static) if (blocks >= kParallelLoopThreshold)
        for (std::int64_t b = 0; b < blocks; ++b)
            store.status[static_cast<std::size_t>(b)] = record.status[static_cast<std::size_t>(b)];
#pragma omp parallel for schedule(static) num_threads(loopThreads(values, omp_get_max_threads()))
        for (std::int64_t i = 0; i < values; ++i)
            store.values[static_cast<std::size_t>(i)] = record.variables[static_cast<std::size_t>(i)].value;
    }

    SimulatorData& data = SimulatorData::instance();
    ControlSettings& c = data.controls;
    c.boxLastColumn = initialWindowColumn(data.grid.nx, c.activeWindowFactor2);
    if (c.boxLastLayer == 0) c.boxLastLayer = data.grid.nz;
    c.activeWindowState = kWindowFullGrid;
}

void ReservoirWellsControlSEQ_block::refreshFullSolution()
{
    if (fullSolution.empty() || levels.levels.empty()) return;
    const SimulatorData& data = SimulatorData::instance();
    const LevelRecord& record = levels.levels[0];
    LevelBackup& store = fullSolution[0];
    const std::size_t W = record.width();
    const std::size_t full = static_cast<std::size_t>(fullGridCells(data));
    const std::size_t cells = static_cast<std::size_t>(GlobalCounts::nb);
    const std::size_t wellBlocks = record.blockCount() - cells;

    // The store's well rows follow the full grid; their number follows the
    // wells in force.
    if (store.blockCount != full + wellBlocks || store.width != W) {
        LevelBackup grown;
        grown.blockCount = full + wellBlocks;
        grown.width = W;
        grown.status.allocate(grown.blockCount);
        grown.values.allocate(grown.blockCount * W);
        const std::size_t kept = std::min<std::size_t>(full, store.blockCount);
        for (std::size_t u = 0; u < kept; ++u) {
            grown.status[u] = store.status[u];
            for (std::size_t j = 0; j < W && j < store.width; ++j)
                grown.values[u * W + j] = store.values[u * store.width + j];
        }
        store = std::move(grown);
    }

    // A cell beyond the window takes the state of the lumped cell that
    // stands for it, so that the cells come back with the state of their
    // row's flow rather than with the one they had when they left.
    const std::size_t mapped = std::min(data.grid.cellIndex.size(), full);
    for (std::size_t u = 0; u < mapped; ++u) {
        const int a = activeIndexOf(data, static_cast<int>(u));
        if (a < 0) continue;
        const std::size_t b = static_cast<std::size_t>(a);
        store.status[u] = record.status[b];
        for (std::size_t j = 0; j < W; ++j) store.values[u * W + j] = record.variables[b * W + j].value;
    }
    for (std::size_t w = 0; w < wellBlocks; ++w) {
        store.status[full + w] = record.status[cells + w];
        for (std::size_t j = 0; j < W; ++j)
            store.values[(full + w) * W + j] = record.variables[(cells + w) * W + j].value;
    }
}

bool ReservoirWellsControlSEQ_block::updateActiveWindowBoundary()
{
    SimulatorData& data = SimulatorData::instance();
    ControlSettings& c = data.controls;
    const LevelRecord& record = levels.levels.at(0);
    const ActiveWindowChange change =
        updateWindow(c, data.grid.ACTNUM, data.grid.nx, data.grid.ny, data.grid.nz, activeWindowFront,
                     record.variables.data(), static_cast<int>(record.width()), GlobalCounts::nb,
                     CellPropertyLayout::SAT);
    if (change == ActiveWindowChange::kNone) return false;

    Logger& logger = Logger::instance();
    if (change == ActiveWindowChange::kFullGrid)
        logger.channel(kBriefLevel) << "Full part of AW_MODE is activated " << std::endl;
    else
        logger.channel(kBriefLevel) << "Right boundary updated " << c.boxLastColumn << std::endl;

    // The perforated cells of the wells follow their cells to the new
    // active numbering (a cell beyond the window into its row's lumped cell).
    // A well knows the full-grid cell of each perforation: the active cell
    // it lies in now may be a lumped one that stands for several.
    std::vector<std::vector<int>> perforatedFullCells;
    perforatedFullCells.reserve(data.wells.size());
    for (const Well* w : data.wells) {
        std::vector<int> full;
        if (w != nullptr && w->perforationGridCells.size() == w->perforationCells.size())
            full = w->perforationGridCells;
        else if (w != nullptr)
            for (int cell : w->perforationCells)
                full.push_back(data.originalCellIndex.empty()
                                   ? cell
                                   : data.originalCellIndex.at(static_cast<std::size_t>(cell)));
        perforatedFullCells.push_back(std::move(full));
    }

    data.prepareGridAndWellsForModel();
    data.updateActiveGrid();

    for (std::size_t n = 0; n < data.wells.size(); ++n) {
        Well* w = data.wells[n];
        if (w == nullptr) continue;
        for (std::size_t p = 0; p < w->perforationCells.size(); ++p) {
            const int index = activeIndexOf(data, perforatedFullCells[n][p]);
            if (index < 0)
                fatalError("ACTIVEWINDOW: well " + w->name + " perforates cell " +
                               std::to_string(perforatedFullCells[n][p] + 1) +
                               ", which lies outside the active window. Exit...\n",
                           kExitInputError);
            w->perforationCells[p] = index;
        }
    }
    newton_->setChoppingParameters();
    return true;
}

void ReservoirWellsControlSEQ_block::recoverActiveWindowSolutionFromFullSolution(
    const std::vector<std::int32_t>& cellMap, const std::vector<WellStateRecord>& wellStates)
{
    if (fullSolution.empty())
        fatalError("Active window: the active cells changed before the full solution was stored\n",
                   kExitInternalError);
    const SimulatorData& data = SimulatorData::instance();
    const LevelBackup& store = fullSolution[0];
    LevelRecord& record = levels.levels.at(0);
    const std::size_t W = record.width();
    if (store.width != W)
        fatalError("Active window: the stored rows have " + std::to_string(store.width) + " columns for " +
                   std::to_string(W) + "\n",
                   kExitInternalError);
    std::vector<std::int32_t>& status = blockStatus.at(0);
    const std::size_t full = static_cast<std::size_t>(fullGridCells(data));
    for (std::size_t u = 0; u < cellMap.size() && u < store.blockCount; ++u) {
        const std::int32_t m = cellMap[u];
        if (m < 0) continue;
        const std::size_t b = static_cast<std::size_t>(m);
        status.at(b) = store.status[u];
        for (std::size_t j = 0; j < W; ++j) record.variables[b * W + j].value = store.values[u * W + j];
    }
    // The well blocks follow the active cells: their stored rows go to
    // their new places.
    const std::size_t cells = static_cast<std::size_t>(GlobalCounts::nb);
    for (std::size_t w = 0; full + w < store.blockCount && cells + w < record.blockCount(); ++w) {
        status.at(cells + w) = store.status[full + w];
        for (std::size_t j = 0; j < W; ++j)
            record.variables[(cells + w) * W + j].value = store.values[(full + w) * W + j];
    }

    renumberUnknowns();
    wellManager_->gatherWellVariables(blockStatus);
    reservoir_->computeAllProperties(nullptr);

    // The wells take their blocks' new places and keep their states.
    int block = GlobalCounts::nb;
    int connection = 0;
    for (Well* w : *wellManager_->wells) {
        if (w->perforationCount != 0)
            w->initialize(block, connection, &levels.levels, &backupSet, formulation_.get(), callingThreadFluid(),
                          true);
        block += w->blockCount;
        connection += w->connectionCount;
    }
    wellManager_->restoreWellStates(wellStates);
}
