#include "Wells/FacilityManager.h"

#include <algorithm>

#include <omp.h>

#include "Common/ParallelLoop.h"
#include "Layout/GlobalCounts.h"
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
