#pragma once
// The run-wide inputs of the output writers, read from the simulator input
// data (SimulatorData) and the process-wide counts (GlobalCounts) at the time
// of the call.  One place lists everything the writers take from there.
// The active-cell map is referenced, not copied: it stays valid until the
// input data changes its grid.

#include <cstdint>
#include <string>
#include <vector>

#include "Input/ControlSettings.h"

struct RunOutputData {
    // Grid dimensions and the number of active cells.
    int nx = 1;
    int ny = 1;
    int nz = 1;
    int activeCells = 0;
    // Components, phases and balance equations per cell.
    int components = 0;
    int phases = 0;
    int equationsPerCell = 0;
    // Per full-grid cell (nx*ny*nz entries) its active index or -1.
    const std::vector<std::int32_t>* activeCellMap = nullptr;
    // Active-window mode: per-cell output covers the full grid.
    bool activeWindow = false;
    bool thermal = false;
    // STREAMLINES seed count (0: no streamline output).
    int streamlineSeeds = 0;
    // OutputFrequency and OutputFormat codes of the current input.
    int outputFrequency = 0;
    int outputFormat = 0;
    // 2 while a restart requested by the RESTART keyword is pending.
    int restartMode = 1;
    std::string restartFileName;
    int restartIndex = 0;
    double restartTime = 0.0;

    static RunOutputData current();

    // Rows of the per-cell datasets: nx*ny*nz in active-window mode,
    // otherwise the active cells.
    int cellRows() const { return activeWindow ? nx * ny * nz : activeCells; }
    // CFL components per cell: 2 (nc + np).
    int cflComponents() const { return 2 * (components + phases); }
};

