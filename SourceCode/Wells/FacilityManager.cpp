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

namespace {

// Units of work (ParallelLoop.h) of one perforation in the wells' property,
// equation and update loops: from 32 perforations on, some 0.1 ms of work,
// they take the team.  SPE9 at one thread spends 0.26 ms a call of the first
// on its 26 wells and 80 perforations, 3.2 us a perforation (at 8 threads
// the wells' equations of a run took 0.27 s serial, 0.07 s split, and the
// facility iterations, which compute and update the wells, 0.31 s against
// 0.10 s); the 36,000-cell flood's 5 wells and 50 perforations 0.21 ms, 4.2
// us a perforation.  A well or two of a few perforations stay on the
// calling thread.
constexpr int kWellEquationWeight = 256;

long long perforationsOf(const std::vector<Well*>& wells)
{
    long long perforations = 0;
    for (const Well* w : wells) perforations += w->perforationCount;
    return perforations;
}

}  // namespace

int FacilityManager::wellLoopThreads(const std::vector<Well*>& wells)
{
    const int available = std::min(omp_get_max_threads(), static_cast<int>(wells.size()));
    return loopThreads(perforationsOf(wells), available, kCellLoopWeight);
}

int FacilityManager::wellEquationThreads(const std::vector<Well*>& wells)
{
    if (wells.size() < 2) return 1;
    return loopThreads(perforationsOf(wells), omp_get_max_threads(), kWellEquationWeight);
}
