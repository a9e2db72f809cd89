// Active window rule: the first column, the front search, the trigger, the
// alternation of moves and full activations, the cap and the countdown; and
// a window that follows a front advancing through a row of cells.

#include <gtest/gtest.h>

#include <vector>

#include "Input/ControlSettings.h"
#include "Layout/GlobalCounts.h"
#include "Simulation/ActiveWindow.h"
#include "ovrix/ADscalar.h"

namespace {

using ovrix::ADscalar;

// Level-0 rows of `cells` blocks with the first-phase saturation in column
// 0 of a row of `width` scalars: 0.5 behind the front (blocks below
// `front`), 0 ahead of it.
std::vector<ADscalar> rowsWithFront(int cells, int width, int front)
{
    std::vector<ADscalar> rows(static_cast<std::size_t>(cells * width), ADscalar(0.0));
    for (int n = 0; n < front && n < cells; ++n) rows[static_cast<std::size_t>(n * width)].value = 0.5;
    return rows;
}

ControlSettings windowSettings(double ratio, double growth, int right)
{
    ControlSettings c;
    c.activeWindowGiven = true;
    c.activeWindowMode = kActiveWindowAuto;
    c.activeWindowFactor1 = ratio;
    c.activeWindowFactor2 = growth;
    c.activeWindowLimit1 = -1.0;
    c.activeWindowLimit2 = 50.0;
    c.boxFirstColumn = 0;
    c.boxLastColumn = right;
    c.boxFirstLayer = 0;
    c.boxLastLayer = 1;
    c.activeWindowState = kWindowFullGrid;
    return c;
}

TEST(ActiveWindowTest, FirstColumnAndFrontSearch)
{
    EXPECT_EQ(initialWindowColumn(100, 1.5), 20);
    EXPECT_EQ(initialWindowColumn(10, 1.3), 2);

    const int width = 3;
    const std::vector<ADscalar> rows = rowsWithFront(40, width, 27);
    // Highest block below the column with saturation: 26, position 27.
    EXPECT_EQ(findWindowFront(30, 5, rows.data(), width, 40, 0), 27);
    // None below the column: the last position advances by one.
    const std::vector<ADscalar> dry = rowsWithFront(40, width, 0);
    EXPECT_EQ(findWindowFront(30, 5, dry.data(), width, 40, 0), 6);
    // Block 0 is never looked at; a column beyond the blocks reads none of them.
    const std::vector<ADscalar> first = rowsWithFront(40, width, 1);
    EXPECT_EQ(findWindowFront(30, 0, first.data(), width, 40, 0), 1);
    EXPECT_EQ(findWindowFront(80, 0, rows.data(), width, 40, 0), 27);
}

TEST(ActiveWindowTest, TriggerMovesThenActivatesTheFullGrid)
{
    const int nx = 100;
    const int width = 2;
    std::vector<std::int32_t> actnum(static_cast<std::size_t>(nx), 1);
    int lastFront = 0;

    // R = 1.2, right column 30, front at block 20 (position 21): 30 / 21 =
    // 1.43 >= 1.2, no change.
    ControlSettings c = windowSettings(1.2, 1.5, 30);
    std::vector<ADscalar> rows = rowsWithFront(nx, width, 21);
    EXPECT_EQ(updateWindow(c, actnum, nx, 1, 1, lastFront, rows.data(), width, nx, 0), ActiveWindowChange::kNone);
    EXPECT_EQ(lastFront, 21);
    EXPECT_EQ(c.boxLastColumn, 30);

    // Front at block 26 (position 27): 30 / 27 = 1.11 < 1.2, the window
    // moves to (int)(30 * 1.5) = 45: columns 0 .. 45 active.
    rows = rowsWithFront(nx, width, 27);
    EXPECT_EQ(updateWindow(c, actnum, nx, 1, 1, lastFront, rows.data(), width, nx, 0), ActiveWindowChange::kMoved);
    EXPECT_EQ(c.boxLastColumn, 45);
    EXPECT_EQ(c.activeWindowState, kWindowMoved);
    for (int i = 0; i < nx; ++i) EXPECT_EQ(actnum[static_cast<std::size_t>(i)], i <= 45 ? 1 : 0) << i;

    // The next trigger activates the full grid and resets the countdown.
    rows = rowsWithFront(nx, width, 44);
    EXPECT_EQ(updateWindow(c, actnum, nx, 1, 1, lastFront, rows.data(), width, nx, 0),
              ActiveWindowChange::kFullGrid);
    EXPECT_EQ(c.activeWindowState, kWindowFullGrid);
    EXPECT_EQ(c.activeWindowLimit1, 50.0);
    for (std::int32_t flag : actnum) EXPECT_EQ(flag, 1);

    // The countdown gates every trigger: 0 blocks, any negative value allows.
    EXPECT_EQ(updateWindow(c, actnum, nx, 1, 1, lastFront, rows.data(), width, nx, 0), ActiveWindowChange::kNone);
    c.activeWindowLimit1 = 0.0;
    EXPECT_EQ(updateWindow(c, actnum, nx, 1, 1, lastFront, rows.data(), width, nx, 0), ActiveWindowChange::kNone);
    c.activeWindowLimit1 = -1e-9;
    EXPECT_EQ(updateWindow(c, actnum, nx, 1, 1, lastFront, rows.data(), width, nx, 0), ActiveWindowChange::kMoved);
    EXPECT_EQ(c.boxLastColumn, 67);
}

TEST(ActiveWindowTest, CapAndEndOfChanges)
{
    const int width = 2;
    int lastFront = 0;
    // nx = 100: a move from 80 gives (int)95.0 = 95, since 120 is not below
    // 95.0; a right column of 95 ends all changes.
    std::vector<std::int32_t> actnum(100, 1);
    ControlSettings c = windowSettings(1.2, 1.5, 80);
    std::vector<ADscalar> rows = rowsWithFront(100, width, 79);
    EXPECT_EQ(updateWindow(c, actnum, 100, 1, 1, lastFront, rows.data(), width, 100, 0), ActiveWindowChange::kMoved);
    EXPECT_EQ(c.boxLastColumn, 95);
    rows = rowsWithFront(100, width, 95);
    EXPECT_EQ(updateWindow(c, actnum, 100, 1, 1, lastFront, rows.data(), width, 100, 0), ActiveWindowChange::kNone);

    // nx = 101: the cap 95 lies below 0.95 x 101, so triggers go on.
    std::vector<std::int32_t> wide(101, 1);
    ControlSettings d = windowSettings(1.2, 1.5, 80);
    rows = rowsWithFront(101, width, 79);
    EXPECT_EQ(updateWindow(d, wide, 101, 1, 1, lastFront, rows.data(), width, 101, 0), ActiveWindowChange::kMoved);
    EXPECT_EQ(d.boxLastColumn, 95);
    rows = rowsWithFront(101, width, 95);
    EXPECT_EQ(updateWindow(d, wide, 101, 1, 1, lastFront, rows.data(), width, 101, 0),
              ActiveWindowChange::kFullGrid);
}

TEST(ActiveWindowTest, MovedWindowCoversTheBoxLayersOfEveryRow)
{
    // 6 x 2 x 3 grid, box layers 1 .. 2: the moved window holds columns 1 ..
    // right of both rows of layers 1 and 2; layer 0 is inactive.
    const int nx = 6, ny = 2, nz = 3;
    std::vector<std::int32_t> actnum(static_cast<std::size_t>(nx * ny * nz), 1);
    ControlSettings c = windowSettings(1.5, 1.5, 2);
    c.boxFirstColumn = 1;
    c.boxFirstLayer = 1;
    c.boxLastLayer = 3;
    int lastFront = 0;
    const std::vector<ADscalar> rows = rowsWithFront(nx * ny * nz, 1, 2);
    EXPECT_EQ(updateWindow(c, actnum, nx, ny, nz, lastFront, rows.data(), 1, nx * ny * nz, 0),
              ActiveWindowChange::kMoved);
    EXPECT_EQ(c.boxLastColumn, 3);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                EXPECT_EQ(actnum[static_cast<std::size_t>(i + nx * (j + ny * k))], k >= 1 && i >= 1 && i <= 3 ? 1 : 0)
                    << i << " " << j << " " << k;
}

TEST(ActiveWindowTest, WindowFollowsAnAdvancingFront)
{
    // A front advancing one column per report through 60 columns: the right
    // column never falls behind the front, and every move keeps the front
    // inside the window.
    const int nx = 60;
    const int width = 1;
    std::vector<std::int32_t> actnum(static_cast<std::size_t>(nx), 1);
    ControlSettings c = windowSettings(1.3, 1.5, initialWindowColumn(nx, 1.5));
    int lastFront = 0;
    int moves = 0;
    int activations = 0;
    for (int front = 1; front < nx; ++front) {
        const std::vector<ADscalar> rows = rowsWithFront(nx, width, front);
        const ActiveWindowChange change = updateWindow(c, actnum, nx, 1, 1, lastFront, rows.data(), width, nx, 0);
        if (change == ActiveWindowChange::kMoved) {
            ++moves;
            EXPECT_GT(c.boxLastColumn, front - 1);
            EXPECT_EQ(actnum[static_cast<std::size_t>(front - 1)], 1);
        }
        if (change == ActiveWindowChange::kFullGrid) {
            ++activations;
            c.activeWindowLimit1 = -1.0;
        }
    }
    EXPECT_GE(moves, 2);
    EXPECT_GE(activations, 1);
    EXPECT_GE(c.boxLastColumn, 0.95 * nx - 1);
}

} // namespace
