// Loading the first input region into the current data and rebuilding the
// active grid.

#include <cstdlib>

#include "Common/Logger.h"
#include "Common/FatalError.h"
#include "Common/LargeArrays.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"

namespace {

// The per-cell arrays of RegionArrays.
constexpr std::vector<double> RegionArrays::* kRegionRealArrays[] = {
    &RegionArrays::DX, &RegionArrays::DY, &RegionArrays::DZ,
    &RegionArrays::PERMX, &RegionArrays::PERMY, &RegionArrays::PERMZ,
};
constexpr std::vector<ovrix::ADscalar> RegionArrays::* kRegionMultiplierArrays[] = {
    &RegionArrays::MULTX, &RegionArrays::MULTY, &RegionArrays::MULTZ, &RegionArrays::MULTPERM,
};

}  // namespace

void SimulatorData::reserveForCopy(const InputRegion& region)
{
    // A copy assignment writes into the storage an array already has: large
    // arrays get theirs from reserveLarge first (huge pages, Common/LargeArrays.h).
    for (std::vector<double> GridData::* member : kPerCellArrays)
        reserveLarge(grid.*member, (region.grid.*member).size());
    reserveLarge(grid.ZMF, region.grid.ZMF.size());
    reserveLarge(grid.ACTNUM, region.grid.ACTNUM.size());
    for (std::vector<double> RegionArrays::* member : kRegionRealArrays)
        reserveLarge(arrays.*member, (region.arrays.*member).size());
    for (std::vector<ovrix::ADscalar> RegionArrays::* member : kRegionMultiplierArrays)
        reserveLarge(arrays.*member, (region.arrays.*member).size());
}

void SimulatorData::loadFirstRegion()
{
    if (regionList.empty() || regionList.front() == nullptr) {
        fatalError("ERROR! The simulator deck holds no input region. Exit...\n", kExitInputError);
    }
    const InputRegion& first = *regionList.front();
    // The well objects of an earlier forward simulation refer to the well
    // well records about to be replaced (a multisegment well keeps a
    // pointer to its segment data there): they go with them, and
    // computeWellIndices makes the new ones.
    destroyWells();
    reserveForCopy(first);
    grid = first.grid;
    fluid = first.fluid;
    arrays = first.arrays;
    wellOptions = first.wellOptions;
    controls = first.controls;
    grid.resetCellIndex();
    gridChanged = false;
    wellsChanged = false;
    calculateTransmissibilitiesAndVolumes();
    // The full grid with its computed connections and volumes: what a later
    // change of the active cells starts again from.  Region 0 itself holds no
    // connections or volumes when they are computed from DX and PERMX.  Only
    // a later region that states ACTNUM or the active window (which moves
    // the active box during the run) can change the active cells, so the
    // copy (as large as the grid itself) is kept only then.
    if (laterRegionStatesActiveCells())
        fullGrid = grid;
    else
        fullGrid = GridData();
}

bool SimulatorData::laterRegionStatesActiveCells() const
{
    for (std::size_t r = 0; r < regionList.size(); ++r) {
        if (regionList[r] == nullptr) continue;
        if (regionList[r]->controls.activeWindowGiven) return true;
        if (r > 0 && !regionList[r]->grid.ACTNUM.empty()) return true;
    }
    return false;
}

void SimulatorData::prepareGridAndWellsForModel()
{
    if (fullGrid.connections.empty() && fullGrid.VOLUME.empty()) {
        fatalError("ERROR! The full grid was not kept: no later input region changes the active cells and no active window is given. Exit...\n",
                   kExitInternalError);
    }
    grid.nb = fullGrid.nb;
    grid.nconns = fullGrid.nconns;
    grid.connections = fullGrid.connections;
    // What the removal of inactive cells compacts, restored.
    for (std::vector<double> GridData::* member : kPerCellArrays) grid.*member = fullGrid.*member;
    grid.ZMF = fullGrid.ZMF;
    // The arrays are the input's again: the pseudo-well cells' volumes and
    // states are to be written into them anew.
    grid.pseudoWellsApplied = false;
}

void SimulatorData::activateWholeGrid()
{
    prepareGridAndWellsForModel();
    grid.resetCellIndex();
    originalCellIndex = grid.cellIndex;
    GlobalCountsSetup::setActiveCellCount(grid.nb);
}

void SimulatorData::startActiveGrid()
{
    if (controls.activeWindowGiven)
        activateWholeGrid();
    else
        updateActiveGrid();
}

void SimulatorData::updateActiveGrid()
{
    grid.removeInactiveCells(fluid.nc, controls.activeWindowGiven ? controls.boxLastColumn : -1,
                             originalCellIndex);
    GlobalCountsSetup::setActiveCellCount(grid.nb);
}
