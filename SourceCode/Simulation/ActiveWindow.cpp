/*
 * Tracks a saturation front along the grid columns and switches cells on or off around it. The
 * column search feeds the update, which keeps the right column at or beyond the front and then
 * either scales the box or reactivates the whole grid. The settings record carries the state
 * between calls, so triggered changes alternate between those two outcomes.
 */
#include "Simulation/ActiveWindow.h"

#include <algorithm>

#include "Input/ControlSettings.h"

namespace {

// Share of the columns covered by the first window (before the growth
// factor) and the largest share a moved window covers.
constexpr double kInitialShare = 0.3;
constexpr double kLargestShare = 0.95;
// A first-phase saturation above this marks the front.
constexpr double kFrontSaturation = 1e-6;

} // namespace

int initialWindowColumn(int nx, double growthFactor)
{
    // Truncates toward zero: 50 columns with a growth factor of 2 give 7.5, hence column 7.
    return static_cast<int>(kInitialShare * nx / growthFactor);
}

int findWindowFront(int rightColumn, int lastFront, const ovrix::ADscalar* rows, int width, int blockCount,
                    int saturationColumn)
{
    const int top = std::min(rightColumn, blockCount) - 1;
    // Scanning downward makes the first hit the highest block, so a hit at block 24 returns 25;
    // block 0 is not tested.
    for (int n = top; n >= 1; --n)
        if (rows[static_cast<std::size_t>(n) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(saturationColumn)]
                .value > kFrontSaturation)
            return n + 1;
    return lastFront + 1;
}

ActiveWindowChange updateWindow(ControlSettings& c, std::vector<std::int32_t>& actnum, int nx, int ny, int nz,
                                int& lastFront, const ovrix::ADscalar* rows, int width, int blockCount,
                                int saturationColumn)
{
    if (static_cast<double>(c.boxLastColumn) >= kLargestShare * nx || c.activeWindowLimit1 >= 0.0)
        return ActiveWindowChange::kNone;
    const int front = findWindowFront(c.boxLastColumn, lastFront, rows, width, blockCount, saturationColumn);
    lastFront = front;
    c.boxLastColumn = std::max(c.boxLastColumn, front);
    // For a positive front the ratio is at least 1. Column 30 with front 25 gives 1.2: a factor of
    // 1.5 goes on, 1.1 stops here.
    if (c.activeWindowFactor1 <= static_cast<double>(c.boxLastColumn) / front) return ActiveWindowChange::kNone;

    if (c.activeWindowState == kWindowMoved) {
        std::fill(actnum.begin(), actnum.end(), 1);
        // Restarts the countdown; a move leaves it negative, so the next call may change the
        // window at once.
        c.activeWindowLimit1 = c.activeWindowLimit2;
        c.activeWindowState = kWindowFullGrid;
        return ActiveWindowChange::kFullGrid;
    }

    c.boxLastColumn = static_cast<int>(c.boxLastColumn * c.activeWindowFactor2);
    if (!(c.boxLastColumn < kLargestShare * nx)) c.boxLastColumn = static_cast<int>(kLargestShare * nx);
    const std::size_t layer = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    actnum.assign(layer * static_cast<std::size_t>(nz), 0);
    const int firstColumn = std::max(c.boxFirstColumn, 0);
    const int lastColumn = std::min(c.boxLastColumn, nx - 1);
    const int lastLayer = std::min(c.boxLastLayer, nz);
    for (int k = std::max(c.boxFirstLayer, 0); k < lastLayer; ++k)
        for (int j = 0; j < ny; ++j) {
            const std::size_t row = static_cast<std::size_t>(k) * layer + static_cast<std::size_t>(j) * nx;
            for (int i = firstColumn; i <= lastColumn; ++i) actnum[row + static_cast<std::size_t>(i)] = 1;
        }
    c.activeWindowState = kWindowMoved;
    return ActiveWindowChange::kMoved;
}
