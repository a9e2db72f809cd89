/*
 * Gathers the writers' run-wide inputs from the simulator input and the global counts into one
 * value. Settings and counts are copied, so a later change of the input shows only in a new call.
 */
#include "Output/RunOutputData.h"

#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"

RunOutputData RunOutputData::current()
{
    const SimulatorData& data = SimulatorData::instance();
    const ControlSettings& c = data.controls;
    RunOutputData run;
    run.nx = data.grid.nx;
    run.ny = data.grid.ny;
    run.nz = data.grid.nz;
    run.activeCells = data.grid.nb;
    run.components = GlobalCounts::nc;
    run.phases = GlobalCounts::np;
    run.equationsPerCell = GlobalCounts::equationsPerCell;
    // Unlike the copied counts, the map's entries are seen live through this pointer.
    run.activeCellMap = &data.grid.cellIndex;
    run.activeWindow = c.activeWindowGiven;
    run.thermal = c.thermal;
    run.streamlineSeeds = c.streamlineSeeds;
    run.outputFrequency = c.output.outputFrequency;
    run.outputFormat = c.output.outputFormat;
    run.restartMode = c.restartMode;
    run.restartFileName = c.restartFile;
    run.restartIndex = c.restartIndex;
    run.restartTime = c.restartTime;
    return run;
}
