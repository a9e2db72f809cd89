// Tie-line table storage and the uniform-grid search.

#include "CSAT/TieLineTable.h"

#include <algorithm>
#include <cmath>

#include "Common/Logger.h"

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

} // namespace

TieLineTable::TieLineTable(int phases, int components, int pressureNodes, int temperatureNodes, int refinedNodes)
    : np(phases),
      nc(components),
      nPres(pressureNodes),
      nTemp(temperatureNodes),
      nRefined(refinedNodes),
      mcp(sz(temperatureNodes), -1.0),
      criticalRow(sz(temperatureNodes), -1),
      bandRow(sz(temperatureNodes), -1),
      refinementFailed(sz(temperatureNodes), false)
{
    // Refined node 0 borrows a regular row, so 10 pressure nodes and 4 refined ones need 13 rows;
    // the max keeps nRefined = 0 from wrapping to a huge size.
    const std::size_t rows = sz(nPres) + sz(std::max(nRefined - 1, 0));
    block = std::make_unique<double[]>(rows * sz(nTemp) * width());  // zero-filled
}

// Temperature varies fastest: with nTemp = 5 and width 6, slot (2, 3) starts at (2 * 5 + 3) * 6 =
// 78. Indices are not checked.
double* TieLineTable::slot(int r, int t) const { return block.get() + (sz(r) * sz(nTemp) + sz(t)) * width(); }

double* TieLineTable::refinedSlot(int k, int t) const
{
    // A criticalRow of -1 would wrap in sz, hence the mcp[t] > 0 precondition.
    if (k == 0) return slot(criticalRow[sz(t)], t);
    return block.get() + ((sz(nPres) + sz(k - 1)) * sz(nTemp) + sz(t)) * width();
}

void TieLineTable::kValues(int r, int t, std::vector<double>& K) const
{
    const double* x = slot(r, t);
    K.resize(sz(nc));
    // A slot never filled holds zeros, so its ratios are NaN.
    for (int i = 0; i < nc; ++i) K[sz(i)] = x[i] / x[nc + i];
}

void TieLineTable::setTieLine(int r, int t, std::span<const double> x)
{
    std::copy_n(x.data(), width(), slot(r, t));
}

// Spacing comes from the first two nodes alone. On 0, 10, 20, 30 (last = 3), x = 30 gives 3,
// clamped to 2.
int regularGridSearch(const double* grid, int last, double x, int& index)
{
    // With a single interval, grid is not read and x is not range-checked.
    if (last <= 1) {
        index = 0;
        return 0;
    }
    if (!(x >= grid[0] && x <= grid[last])) {  // outside, or NaN
        Logger& logger = Logger::instance();
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel()) << "Regular search failure\n";
        return -1;
    }
    // The last node closes the last interval: its row + 1 must exist.
    index = std::min(static_cast<int>(std::floor((x - grid[0]) / (grid[1] - grid[0]))), last - 1);
    return 0;
}
