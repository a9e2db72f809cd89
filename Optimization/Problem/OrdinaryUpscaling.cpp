// Ordinary upscaling of the history-matching controls: one variable per
// rectangular block of cells, and for transmissibility controls the map
// from the cell blocks to groups of connection controls.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

// Groups the history-matching controls by rectangular blocks of cells, so that one variable stands
// for a whole group. The block walk fills variableGroups; for PERM it also fills variableOfControl
// and the map is complete. For TRAN the groups hold active cell numbers, an intermediate result
// that buildTranControlMap consumes, so the block walk has to come first. That second step sorts
// connections with connectionExists and rebuilds both maps in terms of connection controls.
// Throughout, a variable's number is the position of its group in variableGroups.
void ControlSpaceReduction::ordinaryUpscaling()
{
    if (problem == nullptr) failedCheck("ControlSpaceReduction::ordinaryUpscaling: no problem has been stored");
    const SimulatorData& simulator = SimulatorData::instance();
    const GridData& grid = simulator.grid;
    const int kind = OptimizationSettings::instance().propertyControlKind;
    const bool perm = kind == kControlPERM;
    if (!perm && kind != kControlTRAN)
        fatalError(kExitInternalError, "Error: ORDUP works on PERM or TRAN controls only!\n");
    for (int size : ordupBlockSize)
        if (size < 1) fatalError(kExitInternalError, "Error: ORDUP block size ", size, " is incorrect (below 1)!\n");

    const std::array<int, 3> cells{grid.nx, grid.ny, grid.nz};
    std::array<int, 3> blocks{};
    // Rounding up gives cells left over at the far end a block of their own: 10 cells with block
    // size 4 make 3 blocks, of 4, 4 and 2 cells.
    for (int a = 0; a < 3; ++a)
        blocks[a] = static_cast<int>(std::ceil(static_cast<double>(cells[a]) / ordupBlockSize[a]));
    const int before = perm ? problem->variableCount : static_cast<int>(simulator.originalCellIndex.size());

    variableGroups.clear();
    if (perm) variableOfControl.assign(static_cast<std::size_t>(problem->variableCount), -1);
    // Extent of block b along axis a: the last block takes the remainder.
    auto extent = [&](int a, int b) {
        return b == blocks[a] - 1 ? cells[a] - (blocks[a] - 1) * ordupBlockSize[a] : ordupBlockSize[a];
    };
    for (int r = 0; r < blocks[2]; ++r)
        for (int q = 0; q < blocks[1]; ++q)
            for (int p = 0; p < blocks[0]; ++p) {
                // A group is opened only when the first control of the block turns up. A block
                // without controls therefore takes no number, and the variables stay contiguous.
                bool opened = false;
                const int x0 = p * ordupBlockSize[0];
                const int y0 = q * ordupBlockSize[1];
                const int z0 = r * ordupBlockSize[2];
                for (int z = z0; z < z0 + extent(2, r); ++z)
                    for (int y = y0; y < y0 + extent(1, q); ++y)
                        for (int x = x0; x < x0 + extent(0, p); ++x) {
                            // Cells are numbered with x running fastest, then y, then z;
                            // connectionExists takes the same numbering apart again.
                            const std::size_t global =
                                static_cast<std::size_t>(x) +
                                static_cast<std::size_t>(grid.nx) * (y + static_cast<std::size_t>(grid.ny) * z);
                            const int active = grid.cellIndex[global];
                            if (active < 0) continue;
                            const int control =
                                perm ? problem->cellPermControl[static_cast<std::size_t>(active)] : active;
                            // Only PERM can skip here, for an active cell that has no control; for
                            // TRAN the value is the active cell number, already known to be
                            // non-negative.
                            if (control < 0) continue;
                            if (!opened) {
                                variableGroups.emplace_back();
                                opened = true;
                            }
                            if (perm)
                                variableOfControl[static_cast<std::size_t>(control)] =
                                    static_cast<int>(variableGroups.size()) - 1;
                            variableGroups.back().push_back(control);
                        }
            }
    Logger::instance().channel(kErrorLevel)
        << "After Ordinary Upscaling (ORDUP) number of blocks has been reduced from " << before << " to "
        << static_cast<int>(variableGroups.size()) << ".\n"
        << std::endl;
}

// Classifies a connection by the grid position of its two cells: "X", "Y" or "Z" when they are one
// step apart along exactly that axis, "N" for every other pair. An index outside the connection
// list is a fatal input error, so a caller may use the index on grid.connections once this has
// returned.
std::string ControlSpaceReduction::connectionExists(int index) const
{
    const SimulatorData& simulator = SimulatorData::instance();
    const GridData& grid = simulator.grid;
    if (index < 0 || index >= grid.nconns || static_cast<std::size_t>(index) >= grid.connections.size())
        fatalError(kExitInputError, "Error: connection ", index, " does not exist!\n");
    const Connection& connection = grid.connections[static_cast<std::size_t>(index)];
    const long long layer = static_cast<long long>(grid.nx) * grid.ny;
    long long i[2];
    long long j[2];
    long long k[2];
    for (int c = 0; c < 2; ++c) {
        // Active cell numbers skip inactive cells, so adjacency has to be judged on full-grid
        // positions. With nx = 10 and ny = 5, cell 73 gives k = 73 / 50 = 1, j = 23 / 10 = 2 and i
        // = 3.
        const long long g = simulator.originalCellIndex[static_cast<std::size_t>(connection.cells[c])];
        k[c] = g / layer;
        j[c] = (g - layer * k[c]) / grid.nx;
        i[c] = g - layer * k[c] - grid.nx * j[c];
    }
    // The other two coordinates must agree as well: the last cell of one row and the first of the
    // next have consecutive numbers but are not neighbours.
    if (j[0] == j[1] && k[0] == k[1] && std::llabs(i[0] - i[1]) == 1) return "X";
    if (i[0] == i[1] && k[0] == k[1] && std::llabs(j[0] - j[1]) == 1) return "Y";
    if (i[0] == i[1] && j[0] == j[1] && std::llabs(k[0] - k[1]) == 1) return "Z";
    return "N";
}

// Turns the cell groups left by ordinaryUpscaling into groups of connection controls.
// Non-neighbouring connections get a variable each and are numbered first; the neighbouring ones
// then follow block by block. With the HVTRAN key a block can yield two variables instead of one.
void ControlSpaceReduction::buildTranControlMap()
{
    if (problem == nullptr) failedCheck("ControlSpaceReduction::buildTranControlMap: no problem has been stored");
    SimulatorData& simulator = SimulatorData::instance();
    GridData& grid = simulator.grid;
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    log << "\nPreparing TRAN-control map after ORDUP ..." << std::endl;
    log << "--------------------------------------------------\n" << std::endl;

    const bool split = ordupKey == "HVTRAN";
    const std::size_t n = static_cast<std::size_t>(problem->variableCount);
    std::vector<std::vector<int>> cellControls(simulator.originalCellIndex.size());
    // The cell groups are moved out because variableGroups is refilled below with control numbers;
    // a second call would take those for cells.
    const std::vector<std::vector<int>> cellGroups = std::move(variableGroups);
    variableGroups.clear();
    variableOfControl.assign(n, -1);

    int neighbours = 0;
    int vertical = 0;
    int others = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // For TRAN controls permCells supplies the connection index of control j, and at() throws
        // if the list is shorter than variableCount.
        const int index = problem->permCells.at(j);
        const std::string kind = connectionExists(index);
        if (kind == "N") {
            variableOfControl[j] = static_cast<int>(variableGroups.size());
            variableGroups.push_back({static_cast<int>(j)});
            ++others;
            continue;
        }
        Connection& connection = grid.connections[static_cast<std::size_t>(index)];
        // The control is listed under both of its cells, so whichever block is visited first can
        // claim it.
        for (int c = 0; c < 2; ++c)
            cellControls[static_cast<std::size_t>(connection.cells[c])].push_back(static_cast<int>(j));
        ++neighbours;
        if (split && kind == "Z") {
            ++vertical;
            // This mark is written into the shared grid data and read back when the block's
            // members are split below.
            connection.direction = 2;
        }
    }

    for (const std::vector<int>& group : cellGroups) {
        bool opened = false;
        for (int cell : group)
            for (int j : cellControls[static_cast<std::size_t>(cell)]) {
                // A connection is met twice, once from each cell. The first visit decides: one
                // that crosses from block 0 to block 1 belongs to block 0, and block 1 opens no
                // group if nothing else is left for it.
                if (variableOfControl[static_cast<std::size_t>(j)] != -1) continue;
                if (!opened) {
                    variableGroups.emplace_back();
                    opened = true;
                }
                variableOfControl[static_cast<std::size_t>(j)] = static_cast<int>(variableGroups.size()) - 1;
                variableGroups.back().push_back(j);
            }
        if (!split || !opened) continue;
        // The block's variable becomes its horizontal and its vertical
        // connections, in that order; an empty part opens none.
        const std::vector<int> members = std::move(variableGroups.back());
        // Removing the provisional group frees its number for the first non-empty part. If the
        // block held variable 7, its horizontal part becomes 7 and its vertical part 8; with
        // vertical connections alone, those become 7.
        variableGroups.pop_back();
        for (bool verticalPart : {false, true}) {
            bool partOpened = false;
            for (int j : members) {
                const int index = problem->permCells[static_cast<std::size_t>(j)];
                if ((grid.connections[static_cast<std::size_t>(index)].direction == 2) != verticalPart) continue;
                if (!partOpened) {
                    variableGroups.emplace_back();
                    partOpened = true;
                }
                variableOfControl[static_cast<std::size_t>(j)] = static_cast<int>(variableGroups.size()) - 1;
                variableGroups.back().push_back(j);
            }
        }
    }

    log << "Discovered: " << neighbours << " neighboring ";
    // Vertical connections are counted only under HVTRAN, so without that key the breakdown is
    // left out even if Z connections exist.
    if (vertical != 0) log << "(" << neighbours - vertical << " XY and " << vertical << " Z) ";
    log << "and " << others << " no-neighboring connections." << std::endl;
    log << "After multiscale filtering control space has been reduced from " << static_cast<int>(n) << " to "
        << static_cast<int>(variableGroups.size()) << " dimensions.\n"
        << std::endl;
}
