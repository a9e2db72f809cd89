// Removal of inactive cells: the full grid becomes the grid of active cells.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/Logger.h"
#include "Input/GridData.h"

namespace {

// Smaller loops run on the calling thread: starting the thread team costs
// more than the work.
constexpr int kMinParallelCount = 4096;

// Compacts a per-cell array to the active cells.  Only the entries the array
// holds are read: an array shorter than the grid keeps its values for the
// active cells among its first cells (they are the first active cells, since
// the numbering follows the grid order); entries beyond the grid are dropped.
void compactCellArray(std::vector<double>& values, const std::vector<double>& source, int fullCount,
                      const std::vector<std::int32_t>& cellIndex,
                      const std::vector<std::int32_t>& originalCellIndex)
{
    const int held = std::min(static_cast<int>(source.size()), fullCount);
    // Active cells with an entry: those whose full-grid index is below `held`.
    const auto kept = static_cast<std::size_t>(
        std::lower_bound(originalCellIndex.begin(), originalCellIndex.end(), held) -
        originalCellIndex.begin());
    values.resize(kept);
#pragma omp parallel for schedule(static) if (held >= kMinParallelCount)
    for (int i = 0; i < held; ++i) {
        const std::int32_t to = cellIndex[static_cast<std::size_t>(i)];
        if (to >= 0) values[static_cast<std::size_t>(to)] = source[static_cast<std::size_t>(i)];
    }
}

void compactCellArray(std::vector<double>& values, int fullCount,
                      const std::vector<std::int32_t>& cellIndex,
                      const std::vector<std::int32_t>& originalCellIndex)
{
    if (values.empty()) return;
    const std::vector<double> source(values);
    compactCellArray(values, source, fullCount, cellIndex, originalCellIndex);
}

}  // namespace

void GridData::removeInactiveCells(int nc, int lumpColumn,
                                   std::vector<std::int32_t>& originalCellIndex)
{
    const int fullCount = nb > 0 ? nb : 0;
    const int connectionCount = nconns;
    const auto cells = static_cast<std::size_t>(fullCount);
    cellIndex.assign(cells, 0);
    originalCellIndex.clear();

    // Pore volume is known where both VOLUME and PORO hold a value; a cell
    // without one is classified by ACTNUM alone.  A cell beyond ACTNUM keeps
    // the default flag 1.
    const int withPoreVolume =
        static_cast<int>(std::min({VOLUME.size(), PORO.size(), cells}));
    const int withFlag = static_cast<int>(std::min(ACTNUM.size(), cells));
#pragma omp parallel for schedule(static) if (fullCount >= kMinParallelCount)
    for (int i = 0; i < fullCount; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        const bool flagged = i >= withFlag || ACTNUM[ui] == 1;
        bool largeEnough = true;
        if (i < withPoreVolume) {
            if (fixMinPoreVolume) {
                if (minPoreVolume > VOLUME[ui] * PORO[ui]) {
                    PORO[ui] = 1.0;
                    VOLUME[ui] = minPoreVolume + 1e-10;
                }
            } else {
                largeEnough = minPoreVolume <= VOLUME[ui] * PORO[ui];
            }
        }
        cellIndex[ui] = flagged && largeEnough ? 0 : -1;
    }

    int active = 0;
    for (int i = 0; i < fullCount; ++i) {
        if (cellIndex[static_cast<std::size_t>(i)] < 0) continue;
        cellIndex[static_cast<std::size_t>(i)] = active++;
        originalCellIndex.push_back(i);
    }
    nb = active;

    if (active != fullCount) {
        // Working copies of VOLUME and PORO, lumped along every row of the
        // active window: the cell at the window's last column takes the bulk
        // volume of the row's cells from that column on, and their
        // pore-volume weighted porosity, so the row keeps its pore volume.
        std::vector<double> volume(VOLUME);
        std::vector<double> poro(PORO);
        if (lumpColumn >= 0 && lumpColumn < nx && volume.size() >= cells && poro.size() >= cells) {
            const int rows = ny * nz;
#pragma omp parallel for schedule(static) if (fullCount >= kMinParallelCount)
            for (int row = 0; row < rows; ++row) {
                const auto start = static_cast<std::size_t>(row) * static_cast<std::size_t>(nx);
                double bulk = 0.0;
                double pore = 0.0;
                for (int i = lumpColumn; i < nx; ++i) {
                    const std::size_t m = start + static_cast<std::size_t>(i);
                    bulk += VOLUME[m];
                    pore += VOLUME[m] * PORO[m];
                }
                const std::size_t target = start + static_cast<std::size_t>(lumpColumn);
                volume[target] = bulk;
                poro[target] = bulk > 0.0 ? pore / bulk : PORO[target];
            }
        }

        compactCellArray(VOLUME, volume, fullCount, cellIndex, originalCellIndex);
        compactCellArray(PORO, poro, fullCount, cellIndex, originalCellIndex);
        compactCellArray(DEPTH, fullCount, cellIndex, originalCellIndex);
        compactCellArray(PRESSURE, fullCount, cellIndex, originalCellIndex);
        compactCellArray(TEMP, fullCount, cellIndex, originalCellIndex);
        compactCellArray(SWAT, fullCount, cellIndex, originalCellIndex);
        compactCellArray(SGAS, fullCount, cellIndex, originalCellIndex);
        compactCellArray(PBUB, fullCount, cellIndex, originalCellIndex);
        compactCellArray(RS, fullCount, cellIndex, originalCellIndex);
        if (!ZMF.empty() && nc > 0 && fullCount > 0) {
            // Component-major: only the components the array holds whole.
            const std::vector<double> source(ZMF);
            const int components = std::min(nc, static_cast<int>(source.size() / cells));
            ZMF.resize(static_cast<std::size_t>(components) * static_cast<std::size_t>(active));
#pragma omp parallel for schedule(static) if (fullCount >= kMinParallelCount)
            for (int i = 0; i < fullCount; ++i) {
                const std::int32_t to = cellIndex[static_cast<std::size_t>(i)];
                if (to < 0) continue;
                for (int c = 0; c < components; ++c)
                    ZMF[static_cast<std::size_t>(c) * static_cast<std::size_t>(active) +
                        static_cast<std::size_t>(to)] =
                        source[static_cast<std::size_t>(c) * cells + static_cast<std::size_t>(i)];
            }
        }

        // A stencil cell outside the grid counts as inactive.
        auto activeIndex = [&](int cell) -> std::int32_t {
            return cell >= 0 && cell < fullCount ? cellIndex[static_cast<std::size_t>(cell)] : -1;
        };

        // A connection stays when its first two cells are active.
        const int listed = std::min(connectionCount, static_cast<int>(connections.size()));
        std::vector<int> newIndex(static_cast<std::size_t>(std::max(listed, 0)), -1);
#pragma omp parallel for schedule(static) if (listed >= kMinParallelCount)
        for (int k = 0; k < listed; ++k) {
            const Connection& c = connections[static_cast<std::size_t>(k)];
            newIndex[static_cast<std::size_t>(k)] =
                c.size >= 2 && activeIndex(c.cells[0]) >= 0 && activeIndex(c.cells[1]) >= 0 ? 0 : -1;
        }
        int keptConnections = 0;
        for (int k = 0; k < listed; ++k)
            if (newIndex[static_cast<std::size_t>(k)] >= 0)
                newIndex[static_cast<std::size_t>(k)] = keptConnections++;

        std::vector<Connection> old(std::move(connections));
        connections = std::vector<Connection>(static_cast<std::size_t>(keptConnections));
#pragma omp parallel for schedule(static) if (listed >= kMinParallelCount)
        for (int k = 0; k < listed; ++k) {
            const int m = newIndex[static_cast<std::size_t>(k)];
            if (m < 0) continue;
            const Connection& from = old[static_cast<std::size_t>(k)];
            Connection& to = connections[static_cast<std::size_t>(m)];
            int size = 2;
            for (int s = 2; s < from.size; ++s)
                if (activeIndex(from.cells[s]) >= 0) ++size;
            to.resize(size);
            to.direction = from.direction;
            to.multiplier = from.multiplier;
            int next = 0;
            for (int s = 0; s < from.size; ++s) {
                const std::int32_t cell = activeIndex(from.cells[s]);
                if (cell >= 0) {
                    to.cells[next] = cell;
                    to.transCoefficients[next] = from.transCoefficients[s];
                    to.diffCoefficients[next] = from.diffCoefficients[s];
                    ++next;
                } else {
                    // Only cells after the first two can be inactive here;
                    // the first cell is already in place.
                    to.transCoefficients[0] += from.transCoefficients[s];
                    to.diffCoefficients[0] += from.diffCoefficients[s];
                }
            }
        }
        nconns = keptConnections;
    }

    Logger& log = Logger::instance();
    log.channel(log.getMessageFileLevel(), log.getMessageScreenLevel())
        << "\nGrid Dimension: " << nx << "  " << ny << "  " << nz << "\n"
        << "Number of Cells: " << fullCount << "\n"
        << "Number of Active Cells: " << nb << "\n"
        << "Number of Connections: " << connectionCount << "\n"
        << "Number of Active Connections: " << nconns << "\n"
        << std::endl;
}
