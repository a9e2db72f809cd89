// Removal of inactive cells: the full grid becomes the grid of active cells,
// in named steps (classify, number, lump, compact the cell arrays and the
// composition, compact the connections, report).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/ParallelLoop.h"
#include "Input/GridData.h"

namespace {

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
#pragma omp parallel for schedule(static) if (held >= kParallelLoopThreshold)
    for (int i = 0; i < held; ++i) {
        const std::int32_t to = cellIndex[static_cast<std::size_t>(i)];
        if (to >= 0) values[static_cast<std::size_t>(to)] = source[static_cast<std::size_t>(i)];
    }
}

// Step 1: cellIndex 0 for an active cell, -1 for an inactive one.  Pore
// volume is known where both VOLUME and PORO hold a value; a cell without one
// is classified by ACTNUM alone.  A cell beyond ACTNUM keeps the default
// flag 1.  With fixMinPoreVolume a small cell is raised instead of removed.
void classifyCells(GridData& g, int fullCount)
{
    const auto cells = static_cast<std::size_t>(fullCount);
    g.cellIndex.assign(cells, 0);
    const int withPoreVolume = static_cast<int>(std::min({g.VOLUME.size(), g.PORO.size(), cells}));
    const int withFlag = static_cast<int>(std::min(g.ACTNUM.size(), cells));
#pragma omp parallel for schedule(static) if (fullCount >= kParallelLoopThreshold)
    for (int i = 0; i < fullCount; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        const bool flagged = i >= withFlag || g.ACTNUM[ui] == 1;
        bool largeEnough = true;
        if (i < withPoreVolume) {
            if (g.fixMinPoreVolume) {
                if (g.minPoreVolume > g.VOLUME[ui] * g.PORO[ui]) {
                    g.PORO[ui] = 1.0;
                    g.VOLUME[ui] = g.minPoreVolume + 1e-10;
                }
            } else {
                largeEnough = g.minPoreVolume <= g.VOLUME[ui] * g.PORO[ui];
            }
        }
        g.cellIndex[ui] = flagged && largeEnough ? 0 : -1;
    }
}

// A grid without an active cell cannot be simulated: the message of the end
// of the run says why the cells are inactive (their ACTNUM flag, their pore
// volume below MINPV).  Counted only here, after the classification, so the
// classification itself stays a plain parallel loop.
std::string noActiveCellMessage(const GridData& g, int fullCount)
{
    const auto cells = static_cast<std::size_t>(fullCount);
    const std::size_t withFlag = std::min(g.ACTNUM.size(), cells);
    int switchedOff = 0;
    for (std::size_t i = 0; i < withFlag; ++i)
        if (g.ACTNUM[i] != 1) ++switchedOff;
    std::ostringstream text;
    text << "ERROR! No cell of the grid is active: of its " << fullCount << " cells, " << switchedOff
         << " are switched off by ACTNUM and " << fullCount - switchedOff
         << " have a pore volume (PORO times the cell volume) below MINPV = " << g.minPoreVolume
         << ". Check PORO, the cell sizes (DX, DY, DZ) and MINPV. Exit...\n";
    return text.str();
}

// Step 2: the active cells numbered in grid order; returns their count.
int numberActiveCells(GridData& g, int fullCount, std::vector<std::int32_t>& originalCellIndex)
{
    originalCellIndex.clear();
    int active = 0;
    for (int i = 0; i < fullCount; ++i) {
        if (g.cellIndex[static_cast<std::size_t>(i)] < 0) continue;
        g.cellIndex[static_cast<std::size_t>(i)] = active++;
        originalCellIndex.push_back(i);
    }
    return active;
}

// Step 3: working copies of VOLUME and PORO, lumped along every row of the
// active window: the cell at the window's last column takes the bulk volume
// of the row's cells from that column on, and their pore-volume weighted
// porosity, so the row keeps its pore volume.
void lumpActiveWindowRows(const GridData& g, int lumpColumn, int fullCount, std::vector<double>& volume,
                          std::vector<double>& poro)
{
    const auto cells = static_cast<std::size_t>(fullCount);
    volume = g.VOLUME;
    poro = g.PORO;
    if (lumpColumn < 0 || lumpColumn >= g.nx || volume.size() < cells || poro.size() < cells) return;
    const int nx = g.nx;
    const int rows = g.ny * g.nz;
#pragma omp parallel for schedule(static) if (fullCount >= kParallelLoopThreshold)
    for (int row = 0; row < rows; ++row) {
        const auto start = static_cast<std::size_t>(row) * static_cast<std::size_t>(nx);
        double bulk = 0.0;
        double pore = 0.0;
        for (int i = lumpColumn; i < nx; ++i) {
            const std::size_t m = start + static_cast<std::size_t>(i);
            bulk += g.VOLUME[m];
            pore += g.VOLUME[m] * g.PORO[m];
        }
        const std::size_t target = start + static_cast<std::size_t>(lumpColumn);
        volume[target] = bulk;
        poro[target] = bulk > 0.0 ? pore / bulk : g.PORO[target];
    }
}

// Step 4: every per-cell array compacted to the active cells (VOLUME and
// PORO from their lumped copies).
void compactCellArrays(GridData& g, int fullCount, const std::vector<double>& lumpedVolume,
                       const std::vector<double>& lumpedPoro, const std::vector<std::int32_t>& originalCellIndex)
{
    for (std::vector<double> GridData::* member : kPerCellArrays) {
        std::vector<double>& values = g.*member;
        if (member == &GridData::VOLUME) {
            compactCellArray(values, lumpedVolume, fullCount, g.cellIndex, originalCellIndex);
        } else if (member == &GridData::PORO) {
            compactCellArray(values, lumpedPoro, fullCount, g.cellIndex, originalCellIndex);
        } else if (!values.empty()) {
            const std::vector<double> source(values);
            compactCellArray(values, source, fullCount, g.cellIndex, originalCellIndex);
        }
    }
}

// Step 5: the composition, component-major: only the components the array
// holds whole.
void compactComposition(GridData& g, int nc, int fullCount, int active)
{
    if (g.ZMF.empty() || nc <= 0 || fullCount <= 0) return;
    const auto cells = static_cast<std::size_t>(fullCount);
    const std::vector<double> source(g.ZMF);
    const int components = std::min(nc, static_cast<int>(source.size() / cells));
    g.ZMF.resize(static_cast<std::size_t>(components) * static_cast<std::size_t>(active));
#pragma omp parallel for schedule(static) if (fullCount >= kParallelLoopThreshold)
    for (int i = 0; i < fullCount; ++i) {
        const std::int32_t to = g.cellIndex[static_cast<std::size_t>(i)];
        if (to < 0) continue;
        for (int c = 0; c < components; ++c)
            g.ZMF[static_cast<std::size_t>(c) * static_cast<std::size_t>(active) + static_cast<std::size_t>(to)] =
                source[static_cast<std::size_t>(c) * cells + static_cast<std::size_t>(i)];
    }
}

// Step 6: a connection stays when its first two cells are active; an
// inactive further stencil cell gives its coefficients to the first cell.
// A stencil cell outside the grid counts as inactive.
void compactConnections(GridData& g, int fullCount, int connectionCount)
{
    auto activeIndex = [&](int cell) -> std::int32_t {
        return cell >= 0 && cell < fullCount ? g.cellIndex[static_cast<std::size_t>(cell)] : -1;
    };

    const int listed = std::min(connectionCount, static_cast<int>(g.connections.size()));
    std::vector<int> newIndex(static_cast<std::size_t>(std::max(listed, 0)), -1);
#pragma omp parallel for schedule(static) if (listed >= kParallelLoopThreshold)
    for (int k = 0; k < listed; ++k) {
        const Connection& c = g.connections[static_cast<std::size_t>(k)];
        newIndex[static_cast<std::size_t>(k)] =
            c.size >= 2 && activeIndex(c.cells[0]) >= 0 && activeIndex(c.cells[1]) >= 0 ? 0 : -1;
    }
    int keptConnections = 0;
    for (int k = 0; k < listed; ++k)
        if (newIndex[static_cast<std::size_t>(k)] >= 0) newIndex[static_cast<std::size_t>(k)] = keptConnections++;

    std::vector<Connection> old(std::move(g.connections));
    g.connections = std::vector<Connection>(static_cast<std::size_t>(keptConnections));
#pragma omp parallel for schedule(static) if (listed >= kParallelLoopThreshold)
    for (int k = 0; k < listed; ++k) {
        const int m = newIndex[static_cast<std::size_t>(k)];
        if (m < 0) continue;
        const Connection& from = old[static_cast<std::size_t>(k)];
        Connection& to = g.connections[static_cast<std::size_t>(m)];
        int size = 2;
        for (int s = 2; s < from.size; ++s)
            if (activeIndex(from.cells[s]) >= 0) ++size;
        to.resize(size);
        to.direction = from.direction;
        to.multiplier = from.multiplier;
        // Diffusion coefficients that were never written are zeros and stay
        // without storage.
        const bool diffusion = from.diffCoefficients.written();
        int next = 0;
        for (int s = 0; s < from.size; ++s) {
            const std::int32_t cell = activeIndex(from.cells[s]);
            if (cell >= 0) {
                to.cells[next] = cell;
                to.transCoefficients[next] = from.transCoefficients[s];
                if (diffusion) to.diffCoefficients[next] = from.diffCoefficients[s];
                ++next;
            } else {
                // Only cells after the first two can be inactive here; the
                // first cell is already in place.
                to.transCoefficients[0] += from.transCoefficients[s];
                if (diffusion) to.diffCoefficients[0] += from.diffCoefficients[s];
            }
        }
    }
    g.nconns = keptConnections;
}

// Step 7: the grid's sizes at the message level pair.
void reportGrid(const GridData& g, int fullCount, int connectionCount)
{
    Logger& log = Logger::instance();
    log.channel(log.getMessageFileLevel(), log.getMessageScreenLevel())
        << "\nGrid Dimension: " << g.nx << "  " << g.ny << "  " << g.nz << "\n"
        << "Number of Cells: " << fullCount << "\n"
        << "Number of Active Cells: " << g.nb << "\n"
        << "Number of Connections: " << connectionCount << "\n"
        << "Number of Active Connections: " << g.nconns << "\n"
        << std::endl;
}

}  // namespace

void GridData::removeInactiveCells(int nc, int lumpColumn, std::vector<std::int32_t>& originalCellIndex)
{
    const int fullCount = nb > 0 ? nb : 0;
    const int connectionCount = nconns;

    classifyCells(*this, fullCount);
    const int active = numberActiveCells(*this, fullCount, originalCellIndex);
    if (fullCount > 0 && active == 0) fatalError(noActiveCellMessage(*this, fullCount), kExitInputError);
    nb = active;
    if (active != fullCount) {
        std::vector<double> lumpedVolume;
        std::vector<double> lumpedPoro;
        lumpActiveWindowRows(*this, lumpColumn, fullCount, lumpedVolume, lumpedPoro);
        compactCellArrays(*this, fullCount, lumpedVolume, lumpedPoro, originalCellIndex);
        compactComposition(*this, nc, fullCount, active);
        compactConnections(*this, fullCount, connectionCount);
    }
    reportGrid(*this, fullCount, connectionCount);
}
