// The per-region model's active window: the full-solution store, the move
// of the window with the saturation front and the state of newly active
// cells taken from the store (the window's rule is in ActiveWindow.h).
//
// Store layout: level 0 holds one row per cell of the full grid followed by
// the well blocks; every dump after the first refreshes the rows of the
// active cells and the well blocks, so a change of the active cells always
// starts from the state of the last report.
//
// Lumped cells: the cells of a row beyond the window's right column lie in
// one active cell (their pore volumes summed).  When the window shrinks, the
// cells it now lumps may hold different states; the lumped cell started
// from the state of the one at the window's edge, and the run lost or
// gained the difference (4 % of the mass in place of a water flood).  It
// now takes the amounts of every cell it stands for: each stored row's
// component amounts times its share (fullSolutionShare), summed, and the
// lumped cell's unknowns solved by Newton's method so that its component
// amounts (and energy) are those sums, with its local equations held.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Common/DenseBlock.h"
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

// Reference pore volumes: of full-grid cell u, and of active cell a (a
// lumped cell's is the sum of its cells').
double fullPoreVolume(const SimulatorData& data, std::size_t u)
{
    return data.fullGrid.VOLUME.at(u) * data.fullGrid.PORO.at(u);
}

double activePoreVolume(const SimulatorData& data, std::size_t a)
{
    return data.grid.VOLUME.at(a) * data.grid.PORO.at(a);
}

// Newton's method on the lumped cell's amounts: at most this many steps,
// stopped when every amount is within this of its target.
constexpr int kLumpNewtonSteps = 30;
constexpr double kLumpTolerance = 1e-13;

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
    fullSolutionShare.assign(static_cast<std::size_t>(fullGridCells(data)), 1.0);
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
    // Its share of the amounts in the row is its part of the lumped cell's
    // pore volume.
    const std::size_t mapped = std::min(data.grid.cellIndex.size(), full);
    std::vector<int> cellsIn(cells, 0);
    for (std::size_t u = 0; u < mapped; ++u)
        if (const int a = activeIndexOf(data, static_cast<int>(u)); a >= 0) ++cellsIn[static_cast<std::size_t>(a)];
    fullSolutionShare.resize(full, 1.0);
    for (std::size_t u = 0; u < mapped; ++u) {
        const int a = activeIndexOf(data, static_cast<int>(u));
        if (a < 0) continue;
        const std::size_t b = static_cast<std::size_t>(a);
        store.status[u] = record.status[b];
        for (std::size_t j = 0; j < W; ++j) store.values[u * W + j] = record.variables[b * W + j].value;
        fullSolutionShare[u] = cellsIn[b] > 1 ? fullPoreVolume(data, u) / activePoreVolume(data, b) : 1.0;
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
    conserveLumpedCells(store);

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

void ReservoirWellsControlSEQ_block::conserveLumpedCells(const LevelBackup& store)
{
    const SimulatorData& data = SimulatorData::instance();
    LevelRecord& record = levels.levels.at(0);
    const std::size_t W = record.width();
    const std::size_t cells = static_cast<std::size_t>(GlobalCounts::nb);
    const std::size_t full = std::min({static_cast<std::size_t>(fullGridCells(data)), data.grid.cellIndex.size(),
                                       fullSolutionShare.size(), static_cast<std::size_t>(store.blockCount)});
    const int e = GlobalCounts::equationsPerCell;
    const int V = GlobalCounts::unknownsPerCell;
    // The amounts every active cell stands for: the component amounts, then
    // the energy with the energy equation.
    const auto amountColumn = [](int k) {
        return k < GlobalCounts::nc ? CellPropertyLayout::COMP_MOLES + k : CellPropertyLayout::ENERGY_TOT;
    };
    std::vector<double> target(cells * static_cast<std::size_t>(e), 0.0);
    std::vector<int> cellsIn(cells, 0);
    for (std::size_t u = 0; u < full; ++u) {
        const int a = activeIndexOf(data, static_cast<int>(u));
        if (a < 0) continue;
        const std::size_t b = static_cast<std::size_t>(a);
        ++cellsIn[b];
        for (int k = 0; k < e; ++k)
            target[b * static_cast<std::size_t>(e) + static_cast<std::size_t>(k)] +=
                store.values[u * W + static_cast<std::size_t>(amountColumn(k))] * fullSolutionShare[u];
    }

    ovrix::ADvector_T residual(static_cast<std::size_t>(V));
    std::vector<double> scale(static_cast<std::size_t>(V), 0.0);
    std::vector<double> jacobian(static_cast<std::size_t>(V * V), 0.0);
    std::vector<double> step(static_cast<std::size_t>(V), 0.0);
    std::vector<int> pivots(static_cast<std::size_t>(2 * V), 0);
    for (std::size_t b = 0; b < cells; ++b) {
        if (cellsIn[b] < 2) continue;
        ovrix::ADscalar* row = &record.variables[b * W];
        const int status = record.status[b];
        const std::int32_t* columns = record.layout.m_indicator_tbl[static_cast<std::size_t>(status)];
        const std::uint64_t first = record.offset[b];
        const double* goal = &target[b * static_cast<std::size_t>(e)];
        for (int iteration = 0; iteration < kLumpNewtonSteps; ++iteration) {
            for (ovrix::ADscalar& r : residual) r = 0.0;
            bool met = true;
            for (int k = 0; k < e; ++k) {
                const ovrix::ADscalar& amount = row[amountColumn(k)];
                residual[static_cast<std::size_t>(formulation_->equationMap[k])] = amount - goal[k];
                met = met && std::fabs(amount.value - goal[k]) <= kLumpTolerance * std::fabs(goal[k]);
            }
            formulation_->computeLocalTerms(residual.data(), row, status, scale.data());
            if (met && iteration > 0) break;
            for (int r = 0; r < V; ++r)
                for (int k = 0; k < V; ++k)
                    jacobian[static_cast<std::size_t>(r * V + k)] =
                        residual[static_cast<std::size_t>(r)].derivative(first + static_cast<std::uint64_t>(k));
            if (met) break;
            if (invertWithFullPivoting(V, jacobian.data(), V, pivots.data()) == 0) break;
            for (int r = 0; r < V; ++r) {
                double d = 0.0;
                for (int k = 0; k < V; ++k)
                    d += jacobian[static_cast<std::size_t>(r * V + k)] * residual[static_cast<std::size_t>(k)].value;
                step[static_cast<std::size_t>(r)] = d;
            }
            for (std::size_t v = 0; v < W; ++v)
                if (columns[v] >= 0) row[v].value -= step[static_cast<std::size_t>(columns[v])];
            formulation_->checkVariables(row);
            reservoir_->computeCellProperties(row, static_cast<int>(b));
        }
    }
}

