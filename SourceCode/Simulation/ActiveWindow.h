#pragma once
// The active window's rule: which box of grid columns is simulated while a
// saturation front moves through the grid.
//
// The window runs from the left column of the ACTNUMBOX box to a right
// column that starts at (int)(0.3 nx / M) (M the growth factor, ACTIVEWINDOW
// word 3).  Once the countdown (ACTIVEWINDOW word 4, lowered by the
// controller by every converged step) is negative, every report output
// looks for the front: the highest level-0 block below the right column
// whose first-phase saturation exceeds 1e-6, read as a column position.
// When right column / (front + 1) falls below the trigger ratio R
// (ACTIVEWINDOW word 2) the window changes, alternately:
//   - a move: right column = (int)(right column x M), capped at
//     (int)(0.95 nx); the cell activity mask becomes the box of columns
//     left .. right in the layers of the box (state kWindowMoved);
//   - a full activation: every cell active, the countdown reset to its
//     period (ACTIVEWINDOW word 5) (state kWindowFullGrid).
// Nothing changes once the right column reaches 0.95 nx.
//
// Pure functions of their arguments (the settings record and the mask are
// passed in); the model applies a change to the grid and to its state.

#include <cstdint>
#include <vector>

#include "ovrix/ADscalar.h"

struct ControlSettings;

// ACTIVEWINDOW word 1.
enum ActiveWindowMode : int {
    kActiveWindowManual = 1,
    kActiveWindowAuto = 2,
};

// ControlSettings::activeWindowState.
enum ActiveWindowState : int {
    kWindowFullGrid = 1,
    kWindowMoved = -1,
};

enum class ActiveWindowChange {
    kNone,
    kMoved,
    kFullGrid,
};

// The first right column of a grid of nx columns.
int initialWindowColumn(int nx, double growthFactor);

// Front position (front block + 1) below `rightColumn`: the highest block
// n in [1, rightColumn) with a first-phase saturation above 1e-6 (`rows`:
// `blockCount` level-0 rows of `width` scalars, saturation in column
// `saturationColumn`), or `lastFront` when there is none.
int findWindowFront(int rightColumn, int lastFront, const ovrix::ADscalar* rows, int width, int blockCount,
                    int saturationColumn);

// Decides and applies a change of the window to the settings and the cell
// activity mask `actnum` (nx * ny * nz entries, column fastest); `lastFront`
// takes the new front position when the countdown has run out.
ActiveWindowChange updateWindow(ControlSettings& c, std::vector<std::int32_t>& actnum, int nx, int ny, int nz,
                                int& lastFront, const ovrix::ADscalar* rows, int width, int blockCount,
                                int saturationColumn);
