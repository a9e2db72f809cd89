#include "Wells/FacilityManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <omp.h>

#include "Common/ParallelLoop.h"
#include "Layout/GlobalCounts.h"
#include "Layout/LinearSolverNames.h"
#include "Formulations/LinearSystem.h"
#include "Wells/Well.h"

FacilityManager::FacilityManager(std::vector<Well*>* wellList) : facilities(wellList)
{
    computeUnknownCounts();
}

void FacilityManager::computeUnknownCounts()
{
    totalUnknowns = 0;
    totalEquations = 0;
    totalBlocks = 0;
    totalConnections = 0;
    int next = GlobalCounts::nb * GlobalCounts::unknownsPerCell;
    for (Well* w : *facilities) {
        w->computeUnknownOffsets(next);
        totalUnknowns += w->unknownCount;
        totalEquations += w->equationCount;
        totalBlocks += w->blockCount;
        totalConnections += w->connectionCount;
    }
}

int FacilityManager::wellLoopThreads(const std::vector<Well*>& wells)
{
    long long perforations = 0;
    for (const Well* w : wells) perforations += w->perforationCount;
    const int available = std::min(omp_get_max_threads(), static_cast<int>(wells.size()));
    return loopThreads(perforations, available, kCellLoopWeight);
}

void FacilityManager::preconditionMatricies()
{
    std::vector<Well*>& wells = *facilities;
    const int n = static_cast<int>(wells.size());
    std::vector<int>& recordStart = recordStart_;
    recordStart.assign(static_cast<std::size_t>(n) + 1, 0);

#pragma omp parallel for schedule(static) num_threads(wellLoopThreads(wells))
    for (int i = 0; i < n; ++i) {
        Well& w = *wells[static_cast<std::size_t>(i)];
        if (w.perforationCount == 0) continue;
        w.setupFacilityMatrix();
        recordStart[static_cast<std::size_t>(i) + 1] = 1;
    }
    for (int i = 0; i < n; ++i) recordStart[static_cast<std::size_t>(i) + 1] += recordStart[static_cast<std::size_t>(i)];
    matrixRecords.resize(static_cast<std::size_t>(recordStart[static_cast<std::size_t>(n)]));

#pragma omp parallel for schedule(static) num_threads(wellLoopThreads(wells))
    for (int i = 0; i < n; ++i) {
        const Well& w = *wells[static_cast<std::size_t>(i)];
        if (w.perforationCount == 0) continue;
        matrixRecords[static_cast<std::size_t>(recordStart[static_cast<std::size_t>(i)])] = w.facilityMatrix;
    }
}

void FacilityManager::createMLSBHandlers(LinearSystem& system, LevelRecordSet& variables)
{
    if (system.kind != kBlockLinearSystem) return;
    // The linear system's cells own nEquations rows each (the unknowns per
    // cell) of which the first nPrimary are balance equations.
    WellRowPlacement cursor;
    cursor.firstBlock = system.nCells;
    cursor.firstConnection = 0;
    cursor.unknownOffset = static_cast<std::int64_t>(system.nCells) * system.nEquations;
    cursor.equationOffset = static_cast<std::int64_t>(system.nCells) * system.nPrimary;
    cursor.variables = &variables;
    for (Well* w : *facilities) {
        if (w->perforationCount != 0) {
            delete w->mlsbHandler;
            w->mlsbHandler = nullptr;
            createMLSBHandler(*w, system, cursor);
        }
        cursor.firstBlock += w->blockCount;
        cursor.firstConnection += w->connectionCount;
        cursor.unknownOffset += w->unknownCount;
        cursor.equationOffset += w->equationCount;
    }
}

MLSBHandler* FacilityManager::createMLSBHandler(Well&, LinearSystem&, const WellRowPlacement&)
{
    return nullptr;
}
