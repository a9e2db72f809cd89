/*
 * Validates PVT tables, derives a uniform pressure grid from their pressures and clones phase
 * tables. The spacing is meant to be threaded through the tables, the result of one call being the
 * start value of the next, and then handed to uniformPressureGrid. The table checks end in
 * fatalError with a message that names the run kind.
 */
#include "Fluids/PressureGrid.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "Common/FatalError.h"
#include "FluidTables/PVTPhase.h"

void checkTablePressures(const PVTPhase& table, bool oil, const char* runKind)
{
    // dissolvedIndex picks the keyword shown in the messages, so it has to be set before this
    // check.
    const bool live = table.dissolvedIndex >= 0;
    const char* keyword = oil ? (live ? "PVTO" : "PVDO") : (live ? "PVTG" : "PVDG");
    const char* phase = oil ? "oil" : "gas";
    const std::vector<double>& p = table.columns[0];
    // Taking the smaller count keeps the loop inside the column when rowCount and the column
    // length differ.
    const std::size_t rows = std::min(p.size(), static_cast<std::size_t>(table.rowCount > 0 ? table.rowCount : 0));
    if (rows == 0) {
        std::ostringstream m;
        m << "The " << phase << " PVT table (" << (oil ? "PVDO or PVTO" : "PVDG or PVTG")
          << ") has no rows; a " << runKind << " run needs it. Exit...\n";
        fatalError(m.str(), kExitInputError);
    }
    for (std::size_t i = 1; i < rows; ++i) {
        if (p[i] >= p[i - 1]) continue;  // a NaN pressure is refused as well
        std::ostringstream m;
        m << keyword << ": the pressures of the " << phase << " table must ascend, but row " << i + 1
          << " has pressure " << p[i] << " after " << p[i - 1] << " in row " << i << ". Exit...\n";
        fatalError(m.str(), kExitInputError);
    }
}

void checkWaterTable(const PVTPhase& table, const char* runKind)
{
    if (table.rowCount >= 1) return;
    fatalError(std::string("The water PVT table (PVTW) is not given; a ") + runKind + " run needs it. Exit...\n",
               kExitInputError);
}

double smallestPressureSpacing(const std::vector<double>& p, double spacing)
{
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        const double d = p[i + 1] - p[i];
        // Equal neighbours give d = 0, which must not become the spacing because
        // uniformPressureGrid divides by it.
        if (d < spacing && d > 0.0) spacing = d;
    }
    return spacing;
}

std::vector<double> uniformPressureGrid(double first, double last, double spacing)
{
    // Truncation can only widen the step: 100 to 125 with spacing 10 gives n = 2, step 12.5 and
    // the points 100, 112.5, 125.
    const int n = static_cast<int>((last - first) / spacing);
    std::vector<double> grid(static_cast<std::size_t>(n > 0 ? n + 1 : 1));
    grid[0] = first;
    if (n <= 0) return grid;  // the step is never used
    const double step = (last - first) / n;
    for (int k = 0; k < n; ++k) grid[static_cast<std::size_t>(k + 1)] = grid[static_cast<std::size_t>(k)] + step;
    return grid;
}

std::vector<std::unique_ptr<PhaseProperties>> copyPhaseTables(
    const std::vector<std::unique_ptr<PhaseProperties>>& tables)
{
    std::vector<std::unique_ptr<PhaseProperties>> copies(tables.size());
    for (std::size_t p = 0; p < tables.size(); ++p) {
        // The cast is unchecked, so every entry must be non-null and really a PVTPhase.
        const PVTPhase& source = static_cast<const PVTPhase&>(*tables[p]);
        auto copy = std::make_unique<PVTPhase>(source);
        copy->saturatedOnly = source.saturatedOnly;
        copies[p] = std::move(copy);
    }
    return copies;
}
