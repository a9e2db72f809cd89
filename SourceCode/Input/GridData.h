#pragma once
// Grid part of an input region and of the current simulator data: the grid
// dimensions, the connection list, the per-cell arrays of the grid section
// (bulk volume, porosity, depth, initial state), the active-cell flags, the
// rock record and the settings that decide which cells take part.
//
// Per-cell arrays hold one value per cell of the full grid, cell index
// i + nx*(j + ny*k), until the removal of inactive cells compacts them.  An
// empty array means that its keyword was not given.  A plain value record:
// copying copies every member (connections with fresh arrays).

#include <cstdint>
#include <string>
#include <vector>

#include "Input/Connection.h"
#include "FluidTables/RockCompressibility.h"

struct GridData {
    int nx = 1;
    int ny = 1;
    int nz = 1;
    // Number of cells; the number of active cells after inactive cells are
    // removed.
    int nb = 1;
    int nconns = 0;
    // Subtracted from every cell number read by the connection-list keywords.
    int connsBase = 0;
    std::vector<Connection> connections;
    // Bulk volume per cell, sm3.
    std::vector<double> VOLUME;
    std::vector<double> PORO;
    std::vector<double> DEPTH;
    // Initial pressure, temperature (373.15 per cell after DIMENS), water and
    // gas saturation, bubble-point pressure and solution gas-oil ratio.
    std::vector<double> PRESSURE;
    std::vector<double> TEMP;
    std::vector<double> SWAT;
    std::vector<double> SGAS;
    std::vector<double> PBUB;
    std::vector<double> RS;
    // Initial overall composition, component-major: entry c*nb + cell.
    std::vector<double> ZMF;
    // 1 marks an active cell (1 per cell after DIMENS).
    std::vector<std::int32_t> ACTNUM;
    // ROCK values 1.0132, 0, 1, 0, 1 in keyword order (incompressible rock)
    // unless ROCK is given, and whether it was.
    RockCompressibility rock;
    bool rockGiven = false;
    // PARTITION: file of the reservoir's thread partition, and a second file
    // kept with the grid.
    std::string reservoirPartitionFile;
    std::string secondPartitionFile;
    // EQUIL given, and its datum depth.
    bool equilGiven = false;
    double depth_in = 0.0;
    // MINPV: pore-volume threshold of the removal of inactive cells, the FIX
    // option (cells below it are raised to it) and whether MINPV was given.
    double minPoreVolume = 1e-10;
    bool fixMinPoreVolume = false;
    bool minPoreVolumeGiven = false;
    // Per full-grid cell: its index among the active cells, or -1.
    std::vector<std::int32_t> cellIndex;
    // The pseudo-wells have been written into VOLUME, PRESSURE, TEMP and
    // ZMF.  Travels with those arrays (copies keep it), so that a volume is
    // never enlarged twice; a grid loaded afresh from its region, or whose
    // arrays are restored from the full grid, starts without it.
    bool pseudoWellsApplied = false;

    GridData();

    // Sizing after DIMENS has set nx, ny, nz and nb: a negative nb is an input
    // error (exit code 1); an empty TEMP gets nb values 373.15 and an empty
    // ACTNUM nb ones; arrays that hold values are left as they are.
    void setDimensions();

    // cellIndex becomes 0, 1, ..., nb - 1: every cell active in its own place.
    void resetCellIndex();

    // Turns the full grid into the grid of active cells: classifies the cells
    // (ACTNUM and the minimal pore volume), numbers the active ones in grid
    // order (cellIndex, and their full-grid indices into originalCellIndex),
    // compacts the per-cell arrays (ZMF with nc values per cell), drops the
    // connections that touch inactive cells, renumbers the stencils of the
    // others and reports the counts.  lumpColumn >= 0 first lumps, in every
    // row, the cells from that column to the row's end into that column.
    void removeInactiveCells(int nc, int lumpColumn, std::vector<std::int32_t>& originalCellIndex);

    // The grid lines of the input echo.
    void print() const;
};

// The arrays with one value per cell: the removal of inactive cells
// compacts them (VOLUME and PORO after the active-window lumping) and
// restoring the full grid copies them back.  ZMF, one block of cells per
// component, is handled beside them.
inline constexpr std::vector<double> GridData::* kPerCellArrays[] = {
    &GridData::VOLUME, &GridData::PORO, &GridData::DEPTH, &GridData::PRESSURE, &GridData::TEMP,
    &GridData::SWAT,   &GridData::SGAS, &GridData::PBUB,  &GridData::RS,
};
