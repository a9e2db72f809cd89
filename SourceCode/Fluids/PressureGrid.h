#pragma once
// The uniform pressure grid on which the dead-oil and black-oil fluids
// resample their PVT tables once, when they are built.
//
// The grid runs from the first to the last pressure of the tables with a
// step no smaller than the smallest positive spacing of consecutive table
// pressures, and never smaller than that spacing when it is below 10:
//   spacing = min(10, every positive p[i+1] - p[i] of the tables)
//   n       = trunc((last - first) / spacing)
//   step    = (last - first) / n,  points first, first + step, ... (n + 1)
// (accumulated, so the last point is `last` up to rounding).  A range
// shorter than the spacing (n = 0) gives the one point `first`.
//
// The tables must ascend: equal neighbours are allowed (the look-ups never
// land in a zero-width interval), a pressure below its predecessor is an
// input error, as is a table without rows.

#include <memory>
#include <vector>

class PhaseProperties;
class PVTPhase;

// Initial spacing of the grid, in the pressure unit of the deck.
constexpr double kLargestPressureSpacing = 10.0;

// Ends the run (exit code 1) when the keyword table of `table` has no rows
// or a pressure below the one before it; the message names the table by its
// keyword (PVDO or PVTO for oil, PVDG or PVTG for gas) and `runKind`.
void checkTablePressures(const PVTPhase& table, bool oil, const char* runKind);

// Ends the run (exit code 1) when the water table has no row (PVTW was
// never given).
void checkWaterTable(const PVTPhase& table, const char* runKind);

// The smaller of `spacing` and every positive difference of consecutive
// entries of `pressures`.
double smallestPressureSpacing(const std::vector<double>& pressures, double spacing);

// The grid points from `first` to `last` for the given spacing.
std::vector<double> uniformPressureGrid(double first, double last, double spacing);

// Deep copies of a table fluid's phase objects (every one a PVTPhase), for
// the copy constructors of the dead-oil and black-oil fluids.  A table copy
// starts with saturatedOnly false; each copy keeps what its source derived
// from the tables, so that the copied fluid detects phase changes as its
// source does.
std::vector<std::unique_ptr<PhaseProperties>> copyPhaseTables(
    const std::vector<std::unique_ptr<PhaseProperties>>& tables);
