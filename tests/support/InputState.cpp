#include "InputState.h"

#include "Input/SimulatorData.h"
#include "Layout/OutputSettings.h"
#include "ProcessState.h"

namespace trux_test {

namespace {

void resetInput()
{
    resetSimulatorData();
    OutputSettings::instance() = OutputSettings();
    setThreadCount(1);
}

// The simulator data exists from the start, so the logger's data access that
// the logger reset restores is the one the simulator data installs.
const bool registered = (SimulatorData::instance(), registerStateReset(&resetInput, kInputLayer));

}  // namespace

void resetSimulatorData()
{
    SimulatorData& d = SimulatorData::instance();
    d.destroyWells();
    for (InputRegion* r : d.regionList) delete r;
    d.regionList.clear();
    d.grid = GridData();
    d.fullGrid = GridData();
    d.fluid = FluidData();
    d.arrays = RegionArrays();
    d.wellOptions = WellOptions();
    d.controls = ControlSettings();
    d.gridChanged = false;
    d.wellsChanged = false;
    d.originalCellIndex.clear();
    d.programDirectory.clear();
    d.logDirectory.clear();
    d.currentRegion = 0;
    d.restartRegion = 0;
}

}  // namespace trux_test
