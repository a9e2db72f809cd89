// The model's replay of a stored step (StepReplayModel.h): the stored states
// reloaded, the input region walked to, the wells restored, the caller's
// controls seeded and the step re-assembled; and what the replayed step
// hands back to the adjoint.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Common/ParallelLoop.h"
#include "Formulations/NonlinearFormulation.h"
#include "Input/SimulatorData.h"
#include "Layout/ControlCodes.h"
#include "Layout/GlobalCounts.h"
#include "LinearSolvers/UnknownRowMap.h"
#include "Fluids/Fluid.h"
#include "Simulation/AimController.h"
#include "Simulation/FluxBlocksIntoResidual.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Wells/Well.h"
#include "Wells/WellManager.h"

#include <omp.h>

using ovrix::ADscalar;

namespace {

// The saturations of every phase but the last and the overall fractions of
// every component but the last are recomputed from the loaded unknowns:
// cleared (value 0, no derivatives) before a state is loaded.
void clearFreeColumns(LevelRecord& cells)
{
    const std::size_t width = cells.width();
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const std::int64_t blocks = static_cast<std::int64_t>(cells.blockCount());
    // Every block clears its own row.
#pragma omp parallel for schedule(static) if (blocks >= kParallelLoopThreshold)
    for (std::int64_t b = 0; b < blocks; ++b) {
        ADscalar* row = &cells.variables[static_cast<std::size_t>(b) * width];
        for (int p = 0; p + 1 < np; ++p) row[CellPropertyLayout::SAT + p] = 0.0;
        for (int c = 0; c + 1 < nc; ++c) row[CellPropertyLayout::ZC + c] = 0.0;
    }
}

// The values of every level record copied into the backup set: the state at
// the start of the step for the accumulation term.
void copyIntoBackupSet(const LevelRecordSet& levels, std::vector<LevelBackup>& backupSet)
{
    for (std::size_t L = 0; L < backupSet.size() && L < levels.levels.size(); ++L) {
        const LevelRecord& record = levels.levels[L];
        LevelBackup& backup = backupSet[L];
        const std::int64_t blocks = static_cast<std::int64_t>(std::min<std::uint64_t>(backup.blockCount, record.blockCount()));
        const std::size_t width = std::min<std::size_t>(backup.width, record.width());
#pragma omp parallel for schedule(static)
        for (std::int64_t b = 0; b < blocks; ++b) {
            backup.status[static_cast<std::size_t>(b)] = record.status[static_cast<std::size_t>(b)];
            for (std::size_t k = 0; k < width; ++k)
                backup.values[static_cast<std::size_t>(b) * backup.width + k] =
                    record.variables[static_cast<std::size_t>(b) * record.width() + k].value;
        }
    }
}

// The number of AD variables of the system: past the last block of every
// level.
int variableCount(const LevelRecordSet& levels)
{
    std::int64_t next = 0;
    for (const LevelRecord& r : levels.levels) {
        const std::uint64_t blocks = r.blockCount();
        if (blocks == 0) continue;
        const std::size_t last = static_cast<std::size_t>(blocks - 1);
        const std::int32_t* map = r.layout.m_indicator_tbl[static_cast<std::size_t>(r.status[last])];
        std::int64_t count = 0;
        for (std::size_t k = 0; k < r.width(); ++k)
            if (map[k] >= 0) ++count;
        next = std::max(next, static_cast<std::int64_t>(r.offset[last]) + count);
    }
    return static_cast<int>(next);
}

} // namespace

void ReservoirWellsControlSEQ_block::replayStoredStep(const StoredStepRequest& request, StepReplayHooks& hooks)
{
    LevelRecord& cells = levels.levels.at(0);
    if (request.reloadStartState) {
        clearFreeColumns(cells);
        loadSolution(request.resultsFile, request.step);
        reservoir_->computeAllProperties(aim_.get());
        copyIntoBackupSet(levels, backupSet);
    }
    clearFreeColumns(cells);
    loadSolution(request.resultsFile, request.step + 1);
    reservoir_->initializeRestartProperties(cells.variables.data());
    levels.initialize(blockStatus);
    reservoir_->computeAllProperties(aim_.get());

    if (request.walkRegions) walkInputToRegion(request.region, request.newRegionAtEachRegion);
    hooks.regionReady();

    wellManager_->scatterWellVariables(blockStatus);
    wellManager_->restoreWellStates(*request.wellStates);

    newton_->initializeLinearSystemAndVariables();
    for (Well* w : *wellManager_->wells)
        if (w->perforationCount != 0) w->findBhpUnknownIndex();
    hooks.seedControls(variableCount(levels));
    // The stored state is a converged one, to be assembled as it is: no
    // facility iteration may move its wells (the adjoint's linear system
    // has no facility solve; an iteration would apply whatever its solution
    // vector holds).  The count stays 0 until the input's first region is
    // read again.
    SimulatorData::instance().controls.facility.maxFacilitySolverIterations = 0;
    replayedFluxRoute_ = FluxRoute::kAutomaticDifferentiation;
    const bool dense = request.fluxRoute == FluxRoute::kDenseWhereAllowed;
    newton_->fluxBlocksAddedByCaller = dense;
    newton_->checkConvergence(request.dt);
    newton_->fluxBlocksAddedByCaller = false;
    // The readers of the replayed step take the whole Jacobian from the
    // residual: the fluxes' derivatives join it, and the blocks are no
    // longer to be added by anyone.
    if (dense && reservoir_->fluxBlocks.active) {
        addFluxBlocksToResidual(reservoir_->fluxBlocks, *reservoir_->connectionGraph, cells,
                                GlobalCounts::unknownsPerCell, newton_->residual);
        reservoir_->fluxBlocks.active = false;
        reservoir_->fluxBlocks.accumulationApart = false;
        replayedFluxRoute_ = FluxRoute::kDenseWhereAllowed;
    }
}

void ReservoirWellsControlSEQ_block::walkInputToRegion(int region, bool newRegionAtEachRegion)
{
    SimulatorData& d = SimulatorData::instance();
    Logger& logger = Logger::instance();
    const int fileLevel = logger.getFileLevel();
    const int screenLevel = logger.getScreenLevel();
    d.currentRegion = 0;
    logger.pushLevelPair(3, 3);
    d.loadFirstRegion();
    d.updateActiveGrid();
    d.computeWellIndices();
    // Loading the first region rebuilds the grid's arrays (the same grid):
    // the reservoir's pointers into them are taken again.
    reservoir_->rebindGridData();
    // Loading the first region makes its wells anew: the model gives them
    // their places as at a region switch that changes the wells.
    d.wellsChanged = true;
    newRegion();
    logger.popLevelPair();
    while (d.currentRegion < region) {
        if (d.currentRegion == 0) {
            logger.setFileLevel(0);
            logger.setScreenLevel(0);
        }
        d.advanceRegion();
        d.prepareGridAndWells();
        reservoir_->rebindGridData();
        if (d.currentRegion == region) {
            logger.setFileLevel(fileLevel);
            logger.setScreenLevel(screenLevel);
            logger.channel(2) << "\nNew Input Region Encountered\n----------------------------\n";
        }
        if (newRegionAtEachRegion) newRegion();
    }
    logger.setFileLevel(fileLevel);
    logger.setScreenLevel(screenLevel);
}

ovrix::ADvector_T& ReservoirWellsControlSEQ_block::residual() { return newton_->residual; }

int ReservoirWellsControlSEQ_block::equationCount() const { return newton_->numEquations; }

LinearSystem& ReservoirWellsControlSEQ_block::linearSystem() { return *newton_->linearSystem; }

std::vector<Well*>& ReservoirWellsControlSEQ_block::wells() { return *wellManager_->wells; }

const ConnectionGraph& ReservoirWellsControlSEQ_block::cellConnectionGraph() const
{
    return *reservoir_->connectionGraph;
}

void ReservoirWellsControlSEQ_block::accumulationDerivatives(AccumulationBlocks& blocks) const
{
    const LevelRecord& cells = levels.levels.at(0);
    const std::size_t width = cells.width();
    const std::size_t nb = static_cast<std::size_t>(GlobalCounts::nb);
    const int nc = GlobalCounts::nc;
    const int nv = GlobalCounts::unknownsPerCell;
    blocks.components = nc;
    blocks.unknownsPerCell = nv;
    blocks.equationOfComponent.assign(formulation_->equationMap, formulation_->equationMap + nc);
    blocks.unknownCounts.resize(nb);
    blocks.values.resize(nb * static_cast<std::size_t>(nc) * static_cast<std::size_t>(nv));
    // Each cell writes its own rows and reads its own amounts.
#pragma omp parallel for schedule(static) num_threads(loopThreads(static_cast<long long>(nb), omp_get_max_threads(), kCellLoopWeight))
    for (std::size_t i = 0; i < nb; ++i) {
        const int count = std::min(blockUnknownCount(cells, i), nv);
        blocks.unknownCounts[i] = count;
        const std::uint64_t first = cells.offset[i];
        for (int k = 0; k < nc; ++k) {
            const ADscalar& amount = cells.variables[i * width + static_cast<std::size_t>(CellPropertyLayout::COMP_MOLES + k)];
            double* row = &blocks.values[(i * static_cast<std::size_t>(nc) + static_cast<std::size_t>(k)) * static_cast<std::size_t>(nv)];
            for (int l = 0; l < count; ++l) row[l] = amount.derivative(first + static_cast<std::uint64_t>(l));
        }
    }
}

void ReservoirWellsControlSEQ_block::restoreStoredWellStates() { wellManager_->applyStoredWellStates(0); }

void ReservoirWellsControlSEQ_block::assembleStep(double dt) { newton_->assembleSystem(dt); }

void ReservoirWellsControlSEQ_block::recomputeCellProperties(int cell)
{
    LevelRecord& cells = levels.levels.at(0);
    ADscalar* row = cells.variables.p_bob + static_cast<std::size_t>(cell) * cells.width();
    const int status = cells.status[static_cast<std::size_t>(cell)];
    Fluid* fluid = reservoir_->threadFluid(omp_get_thread_num());
    if (SimulatorData::instance().controls.formulation == kMolarVariableFormulation)
        formulation_->applyStatus(row, cell, status, fluid);
    reservoir_->computeCellProperties(row, cell);
    fluid->computeRockFluidProperties(row, formulation_->phasesOf(status));
}
