#pragma once
// Helpers of the transposed-system library tests: level records of cells in
// given statuses.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Formulations/LevelRecord.h"

namespace trux_test {

// Level records of `statusOfCell.size()` cells; a cell in status s has
// activePerStatus[s] active variables.  Each cell's first unknown follows the
// last one of the cell before it (offset[m] = sum of the active counts of
// cells < m), as in the model's global numbering.
inline std::vector<LevelRecord> cellLevels(const std::vector<int>& statusOfCell, const std::vector<int>& activePerStatus)
{
    const int statuses = static_cast<int>(activePerStatus.size());
    const int width = *std::max_element(activePerStatus.begin(), activePerStatus.end());
    std::vector<std::int32_t> table(static_cast<std::size_t>(statuses) * width, -1);
    for (int s = 0; s < statuses; ++s)
        for (int v = 0; v < activePerStatus[s]; ++v) table[s * width + v] = v;
    LevelLayout layout;
    layout.setIndicatorTable(statusOfCell.size(), statuses, width, table.data());
    std::vector<LevelRecord> levels;
    levels.push_back(LevelRecord(layout));
    std::uint64_t next = 0;
    for (std::size_t m = 0; m < statusOfCell.size(); ++m) {
        levels[0].status[m] = statusOfCell[m];
        levels[0].offset[m] = next;
        next += static_cast<std::uint64_t>(activePerStatus[statusOfCell[m]]);
    }
    return levels;
}

}  // namespace trux_test
