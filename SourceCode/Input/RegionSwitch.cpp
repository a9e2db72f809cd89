// The region switch of the simulator data: moving to the next input region
// and rebuilding the active grid and the wells when it changes the active
// cells.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"

bool SimulatorData::advanceRegion()
{
    ++currentRegion;
    if (currentRegion < 0 || static_cast<std::size_t>(currentRegion) >= regionList.size() ||
        regionList[static_cast<std::size_t>(currentRegion)] == nullptr) {
        fatalError("Inconsistency in timestep treatment. Exit...\n", kExitInputError);
    }
    const InputRegion& region = *regionList[static_cast<std::size_t>(currentRegion)];
    const ControlSettings& r = region.controls;
    ControlSettings& c = controls;

    updateWellsFromRegion(region);

    const bool verboseChanged = r.verbose.given;
    const bool outputChanged = c.takeOverRegion(r);
    if (verboseChanged) {
        Logger::instance().setFileLevel(c.verbose.fileLevel);
        Logger::instance().setScreenLevel(c.verbose.screenLevel);
    }
    if (outputChanged) Logger::instance().setLogName();
    return outputChanged;
}

void SimulatorData::prepareGridAndWells()
{
    gridChanged = false;
    if (currentRegion < 0 || static_cast<std::size_t>(currentRegion) >= regionList.size() ||
        regionList[static_cast<std::size_t>(currentRegion)] == nullptr)
        return;
    const InputRegion& region = *regionList[static_cast<std::size_t>(currentRegion)];
    const std::vector<std::int32_t>& next = region.grid.ACTNUM;
    // An empty ACTNUM states nothing; one of another length than the current
    // one differs from it.
    bool equal = true;
    if (!next.empty()) equal = next == grid.ACTNUM;
    if (equal) return;
    if (!controls.activeWindowGiven) return;

    gridChanged = true;
    grid.ACTNUM = next;
    prepareGridAndWellsForModel();
    grid.removeInactiveCells(fluid.nc, controls.activeWindowGiven ? controls.boxLastColumn : -1,
                             originalCellIndex);
    GlobalCountsSetup::setActiveCellCount(grid.nb);

    computeWellIndices();
}
