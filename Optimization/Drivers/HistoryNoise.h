#pragma once
// Measurement noise of the history run mode: the standard deviations of the
// noise models, the saturation smoothing filter, the noise report, and noise
// templates (text files of standard normal deviates, one number per line,
// that several history runs can share).
//
// Saturations are held per phase: one vector of active-cell values for each
// process-wide phase index (gas, oil, water; an absent phase has no index).
// Main thread only.

#include <string>
#include <vector>

class Regularization;
struct GridData;

// Standard deviation of the noise of a datum of `kind` with value x:
//   "pres"     the BHP deviation, whatever x;
//   "rate"     the rate factor times |x|, clamped to [min, max] unless 0;
//   "sat_gas"  the gas parameter ("SIMPLE") or the gas parameter times |x|
//              ("REALISTIC"); "sat_oil" likewise with the liquid parameter.
// Any other kind or model ends the run (exit code -1).
double get_noise_std(const Regularization& reg, const std::string& kind, double x);

// Volume-weighted average of every active cell's saturations over its
// neighbourhood on the logically Cartesian grid: the 27 cells around it (9
// on a single-layer grid) that lie inside the grid and are active, averaged
// from the unfiltered values.  Gas is averaged; oil is averaged and cut to
// 1 - Sg; water takes 1 - Sg - So.  `saturations` is indexed by phase
// index, each vector one value per active cell.  Reads the current grid.
void kernel_sat_filter(const Regularization& reg, std::vector<std::vector<double>>& saturations);
// The same over an explicit grid: nx, ny, nz, the full-grid-to-active map
// (cellIndex), the active cells' full-grid numbers and their volumes.
void filterSaturations(const GridData& grid, const std::vector<int>& activeToFull,
                       std::vector<std::vector<double>>& saturations);

// The noise settings at level 0.
void reportNoiseSettings(const Regularization& reg);

// Draws `count` deviates and writes them to `fileName`, one per line with 12
// significant digits; false when the file cannot be written.
bool writeNoiseTemplate(const std::string& fileName, long long count);

// Reads the numbers of a template in order, up to its end or up to the first
// entry that is not a number.  Ends the run (exit code 1) when the file
// cannot be opened or holds fewer than `required` numbers; otherwise reports
// "\n<announcement><file> file.\n" at level 0 and returns the numbers.
std::vector<double> loadNoiseTemplate(const std::string& fileName, long long required,
                                      const std::string& announcement);
