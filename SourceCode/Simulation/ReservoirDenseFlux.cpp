// The reservoir's dense flux route: per-cell packs, the connection fluxes
// with dense derivatives, their values into the residual and their
// derivatives into the connection flux blocks (DenseFlux.h,
// Formulations/ConnectionFluxBlocks.h); two or three phases and as many
// components by the lane kernel of DenseFluxLanes.h.

#include <emmintrin.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Common/LargeArrays.h"
#include "FluidTables/DenseCellRow.h"
#include "Formulations/ConnectionGraph.h"
#include "Input/Connection.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "LinearSolvers/UnknownRowMap.h"
#include "Simulation/DenseFlux.h"
#include "Simulation/DenseFluxLanes.h"
#include "Simulation/Reservoir.h"

using ovrix::ADscalar;

// ---- Pack -------------------------------------------------------------------------

void DenseCellPack::size(int cellCount, int width, int phases, int components)
{
    using L = CellPropertyLayout;
    np = phases;
    nc = components;
    v = width;
    k = 1 + 4 * np + np * nc + nc;
    head = 1 + 4 * np;
    column.assign(static_cast<std::size_t>(k), 0);
    column[static_cast<std::size_t>(pres())] = L::PRES;
    for (int p = 0; p < np; ++p) {
        column[static_cast<std::size_t>(pc(p))] = L::PC + p;
        column[static_cast<std::size_t>(rho(p))] = L::MASS_DENSITY + p;
        column[static_cast<std::size_t>(lambda(p))] = L::MOBILITY + p;
        column[static_cast<std::size_t>(xi(p))] = L::DENSITY + p;
        for (int c = 0; c < nc; ++c) column[static_cast<std::size_t>(x(p, c))] = L::XCP + p * nc + c;
    }
    for (int c = 0; c < nc; ++c) column[static_cast<std::size_t>(moles(c))] = L::COMP_MOLES + c;
    cells = static_cast<std::size_t>(cellCount);
    const std::size_t n = cells;
    // In huge pages where the kernel offers them: release() gives the pages
    // back after every gathered assembly, and the next one touches them all
    // again, a fault per page.
    entries.clear();
    resizeLarge(entries, n * static_cast<std::size_t>(k) * (static_cast<std::size_t>(v) + 1));
    constant.assign(n * static_cast<std::size_t>(k), 0);
    status.assign(n, 0);
    first.assign(n, 0);
    unknowns.assign(n, 0);
    pressure.assign(n, 0.0);
    valid.assign(n, 0);
}

bool DenseCellPack::pack(int i, const ADscalar* row, std::uint64_t firstUnknown, int unknownCount,
                         std::int32_t cellStatus)
{
    switch (v) {
    case 2: return packWidth<2>(i, row, firstUnknown, unknownCount, cellStatus);
    case 3: return packWidth<3>(i, row, firstUnknown, unknownCount, cellStatus);
    case 4: return packWidth<4>(i, row, firstUnknown, unknownCount, cellStatus);
    case 5: return packWidth<5>(i, row, firstUnknown, unknownCount, cellStatus);
    case 6: return packWidth<6>(i, row, firstUnknown, unknownCount, cellStatus);
    default: return packWidth<0>(i, row, firstUnknown, unknownCount, cellStatus);
    }
}

// The pack for width V (0: the run-time width v): compiled for its width,
// the quantities' derivative slots cleared and copied without calls.
template <int V>
bool DenseCellPack::packWidth(int i, const ADscalar* row, std::uint64_t firstUnknown, int unknownCount,
                              std::int32_t cellStatus)
{
    const int width = V > 0 ? V : v;
    const std::size_t cell = static_cast<std::size_t>(i);
    valid[cell] = 0;
    if (unknownCount > width) return false;
    constexpr std::int64_t slots = ovrix::ADderivatives::slots;
    std::uint8_t* con = &constant[cell * static_cast<std::size_t>(k)];
    const int* columns = column.data();
    const std::int64_t g = static_cast<std::int64_t>(firstUnknown);
    for (int q = 0; q < k; ++q) {
        const ADscalar& s = row[columns[q]];
        double* e = entry(i, q);
        e[0] = s.value;
        double* d = e + 1;
        for (int u = 0; u < width; ++u) d[u] = 0.0;
        con[q] = packedConstantCode(s.derivatives.size() == 0, s.value);
        for (const auto& b : s.derivatives) {
            const std::int64_t base = static_cast<std::int64_t>(b.block) * slots - g;
            for (std::int64_t slot = 0; slot < slots; ++slot) {
                const std::int64_t u = base + slot;
                if (u >= 0 && u < unknownCount)
                    d[u] = b.v[slot];
                else if (b.v[slot] != 0.0)
                    return false;  // depends on another block's unknowns
            }
        }
    }
    stamp(i, firstUnknown, unknownCount, cellStatus, row[CellPropertyLayout::PRES].value);
    return true;
}

void DenseCellPack::stamp(int i, std::uint64_t firstUnknown, int unknownCount, std::int32_t cellStatus,
                          double cellPressure)
{
    const std::size_t cell = static_cast<std::size_t>(i);
    status[cell] = cellStatus;
    first[cell] = firstUnknown;
    unknowns[cell] = unknownCount;
    pressure[cell] = cellPressure;
    valid[cell] = 1;
}

bool DenseCellPack::current(int i, const ADscalar* row, std::uint64_t firstUnknown, int unknownCount,
                            std::int32_t cellStatus) const
{
    const std::size_t cell = static_cast<std::size_t>(i);
    return valid[cell] != 0 && status[cell] == cellStatus && first[cell] == firstUnknown &&
           unknowns[cell] == unknownCount && pressure[cell] == row[CellPropertyLayout::PRES].value;
}

DenseCellTarget DenseCellPack::targetOf(int i)
{
    DenseCellTarget target;
    target.entries = entry(i, 0);
    const int starts[DenseCellTarget::kLaterGroups] = {head, moles(0)};
    for (int g = 0; g < DenseCellTarget::kLaterGroups; ++g) {
        target.groupStart[g] = starts[g];
        target.group[g] = starts[g] < k ? entry(i, starts[g]) : nullptr;
    }
    target.constant = constantsOf(i);
    target.columns = column.data();
    target.quantities = k;
    target.width = v;
    return target;
}

bool DenseCellPack::release()
{
    const std::span<double> dead = lend();
    if (dead.empty()) return false;
    releasePages(dead.data(), dead.size_bytes());
    return true;
}

std::span<double> DenseCellPack::lend()
{
    if (entries.size() * sizeof(double) < kLargeArrayBytes) return {};
    std::fill(valid.begin(), valid.end(), std::uint8_t(0));
    return {entries.data(), entries.size()};
}

// ---- Storage ------------------------------------------------------------------------

namespace {

// Largest unknowns per cell (and flux entries per connection) of the route.
constexpr int kMaxDenseWidth = 6;

}  // namespace

bool Reservoir::prepareDenseRoute()
{
    // Packs hold derivatives by every unknown a cell can have; an assembly
    // computes over as many as its cells have at most.
    const int nc = GlobalCounts::nc;
    const int width = GlobalCounts::unknownsPerCell;
    const int np = GlobalCounts::np;
    const int cells = numCells();
    const int rows = GlobalCounts::unknownsPerCell;
    if (GlobalCounts::equationsPerCell != nc || nc < 1 || width < 2 || width > kMaxDenseWidth || rows < nc)
        return false;
    if (connectionGraph == nullptr || connectionGraph->rowCount() != cells || equationMap == nullptr) return false;
    if (densePack && densePack->sizedFor(cells, width, np, nc) && denseConnections == connections &&
        denseConnectionCount == connectionCount && denseEquationWidth == width)
        return !fluxBlocks.slotStart.empty() || connectionCount == 0;

    // A new grid or layout: slots of the connection graph, their
    // connections, and the storage of the packs and the flux derivatives.
    denseConnections = connections;
    denseConnectionCount = connectionCount;
    denseEquationWidth = width;
    if (!densePack) densePack = std::make_unique<DenseCellPack>();
    densePack->size(cells, width, np, nc);
    fluxBlocks.active = false;
    fluxBlocks.width = width;
    fluxBlocks.fluxes = nc;
    fluxBlocks.fluxOfRow.assign(static_cast<std::size_t>(rows), -1);
    for (int e = 0; e < nc; ++e) fluxBlocks.fluxOfRow[static_cast<std::size_t>(equationMap[e])] = e;
    const std::vector<int>& start = connectionGraph->rowStart;
    const std::vector<int>& neighbours = connectionGraph->neighbours;
    const auto slotOf = [&](int row, int column) {
        const auto begin = neighbours.begin() + start[static_cast<std::size_t>(row)];
        const auto end = neighbours.begin() + start[static_cast<std::size_t>(row) + 1];
        const auto at = std::lower_bound(begin, end, column);
        return at != end && *at == column ? static_cast<int>(at - neighbours.begin()) : -1;
    };
    const std::size_t slots = neighbours.size();
    fluxBlocks.slotStart.assign(slots + 1, 0);
    fluxBlocks.halfEdges.assign(2 * static_cast<std::size_t>(connectionCount), -1);
    bool covered = true;
    for (int j = 0; j < connectionCount && covered; ++j) {
        const Connection& c = connections[j];
        if (c.size != 2 || c.cells[0] == c.cells[1]) {
            covered = false;
            break;
        }
        const int s01 = slotOf(c.cells[0], c.cells[1]);
        const int s10 = slotOf(c.cells[1], c.cells[0]);
        if (s01 < 0 || s10 < 0) {
            covered = false;
            break;
        }
        // The slots for now; their half-edge positions below.
        fluxBlocks.halfEdges[2 * static_cast<std::size_t>(j)] = s01;
        fluxBlocks.halfEdges[2 * static_cast<std::size_t>(j) + 1] = s10;
        ++fluxBlocks.slotStart[static_cast<std::size_t>(s01) + 1];
        ++fluxBlocks.slotStart[static_cast<std::size_t>(s10) + 1];
    }
    if (!covered) {
        fluxBlocks.slotStart.clear();
        fluxBlocks.halfEdges.clear();
        fluxBlocks.derivatives.clear();
        return false;
    }
    for (std::size_t s = 0; s < slots; ++s) fluxBlocks.slotStart[s + 1] += fluxBlocks.slotStart[s];
    std::vector<int> fill(fluxBlocks.slotStart.begin(), fluxBlocks.slotStart.end() - 1);
    for (int& edge : fluxBlocks.halfEdges) edge = fill[static_cast<std::size_t>(edge)]++;
    // Huge pages, as the packs' entries (DenseCellPack::size); room for
    // the half-edges of any width an assembly forms, the first on a line.
    int widest = 0;
    for (int w = 1; w <= width; ++w) widest = std::max(widest, ConnectionFluxBlocks::halfEdgeStride(nc, w));
    constexpr std::size_t kLineDoubles = 64 / sizeof(double);
    fluxBlocks.derivatives.clear();
    resizeLarge(fluxBlocks.derivatives, 2 * static_cast<std::size_t>(connectionCount) * widest + kLineDoubles - 1);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(fluxBlocks.derivatives.data());
    fluxBlocks.edgeBase = static_cast<int>((64 - address % 64) % 64 / sizeof(double));
    fluxBlocks.edgeStride = ConnectionFluxBlocks::halfEdgeStride(nc, width);
    // The accumulation derivatives the local terms may keep apart.
    fluxBlocks.accumulationApart = false;
    fluxBlocks.cellWidth = width;
    fluxBlocks.accumulation.clear();
    resizeLarge(fluxBlocks.accumulation, static_cast<std::size_t>(cells) * nc * width);
    denseFluxValues.assign(static_cast<std::size_t>(connectionCount) * nc, 0.0);
    denseConnectionCoefficients.assign(static_cast<std::size_t>(connectionCount), {});
    return true;
}

void Reservoir::packDenseCell(int i, bool fullyImplicit)
{
    DenseCellPack& pack = *densePack;
    if (!fullyImplicit) {
        pack.valid[static_cast<std::size_t>(i)] = 0;
        return;
    }
    const LevelRecord& record = levels->levels[0];
    pack.pack(i, cellRow(i), record.offset[static_cast<std::size_t>(i)],
              blockUnknownCount(record, static_cast<std::uint64_t>(i)), cellStatus[i]);
}

// ---- The route ----------------------------------------------------------------------

namespace {

// Brings every cell's pack up to date with its row (in the thread parts of
// the flux assembly) and checks that every connection has constant
// coefficients; with `coefficients`, the cells and coefficients of each
// connection go there, so that the flux pass reads them without the
// connection records.  Returns the largest unknown count of a cell, or -1
// when a cell cannot be packed or a connection does not qualify.  Each
// part is its cells, then its connection list, handed out in chunks
// (`chunks`, PartChunks.h): every cell and connection stands alone, and at
// 8 threads the slowest thread of the pass took 1.3 times the mean.
// Cells ahead whose row the refresh asks the memory for.
constexpr std::size_t kRefreshAhead = 8;

// Cells or connection entries of a part handed out at a time.
constexpr int kRefreshChunk = 256;

int refreshPacks(const Reservoir& r, DenseCellPack& pack, dense_flux::TwoPointConnection* coefficients,
                 PartChunks& chunks)
{
    const int threads = static_cast<int>(r.threadCells.size());
    const LevelRecord& record = r.levels->levels[0];
    int failed = 0;
    int largest = 0;
    const auto partSize = [&r](int t) {
        const std::size_t part = static_cast<std::size_t>(t);
        return static_cast<int>(r.threadCells[part].size() + r.threadConnections[part].size());
    };
    chunks.reset(threads);
#pragma omp parallel num_threads(r.cellLoopThreads(threads)) reduction(max : largest)
    chunks.claim(omp_get_thread_num(), omp_get_num_threads(), kRefreshChunk, partSize, [&](int t, int begin, int end) {
        const std::vector<int>& cells = r.threadCells[static_cast<std::size_t>(t)];
        const std::size_t cellCount = cells.size();
        const std::size_t cellEnd = std::min(cellCount, static_cast<std::size_t>(end));
        for (std::size_t m = static_cast<std::size_t>(begin); m < cellEnd; ++m) {
            const int i = cells[m];
            // The stamp check reads the row's pressure, a cache miss per
            // cell unless asked for some cells ahead.
            if (m + kRefreshAhead < cells.size())
                __builtin_prefetch(r.cellRow(cells[m + kRefreshAhead]) + CellPropertyLayout::PRES, 0, 3);
            const ADscalar* row = r.cellRow(i);
            const std::uint64_t first = record.offset[static_cast<std::size_t>(i)];
            const int n = blockUnknownCount(record, static_cast<std::uint64_t>(i));
            largest = std::max(largest, n);
            // A row that left its flux quantities' derivatives to a pack
            // no longer current cannot be packed again from the row.
            if (!pack.current(i, row, first, n, r.cellStatus[i]) &&
                (r.rowDerivativesInPackOnly(i) || !pack.pack(i, row, first, n, r.cellStatus[i]))) {
#pragma omp atomic write
                failed = 1;
            }
        }
        const std::vector<ThreadConnectionEntry>& list = r.threadConnections[static_cast<std::size_t>(t)];
        const std::size_t listBegin = static_cast<std::size_t>(std::max(begin, static_cast<int>(cellCount))) - cellCount;
        const std::size_t listEnd = static_cast<std::size_t>(std::max(end, static_cast<int>(cellCount))) - cellCount;
        for (std::size_t m = listBegin; m < listEnd; ++m) {
            // The connection records lie apart in the connection order;
            // each read of one waits for the memory unless asked for
            // some connections ahead.
            if (m + kRefreshAhead < list.size()) {
                const Connection& next = r.connections[list[m + kRefreshAhead].connection];
                const char* ahead = reinterpret_cast<const char*>(&next);
                for (std::size_t at = 0; at < sizeof(Connection); at += 64) __builtin_prefetch(ahead + at, 0, 3);
            }
            const ThreadConnectionEntry& entry = list[m];
            if (entry.side > 0) continue;
            const Connection& c = r.connections[entry.connection];
            const ADscalar& gravity = r.gravityCoefficients[static_cast<std::size_t>(entry.connection)];
            if (!(c.multiplier.isConstant() && c.transCoefficients[0].isConstant() &&
                  c.transCoefficients[1].isConstant() && gravity.isConstant())) {
#pragma omp atomic write
                failed = 1;
            }
            if (coefficients)
                coefficients[entry.connection] = {c.cells[0], c.cells[1],
                                                  {c.multiplier.value, c.transCoefficients[0].value,
                                                   c.transCoefficients[1].value, gravity.value}};
        }
    });
    return failed != 0 ? -1 : largest;
}

// The derivatives d (2 V: by the first cell's unknowns, then by the
// second's) of one flux entry into its two half-edges: d itself for the
// first cell, negated with its halves swapped for the second.  The half-
// edges of a connection lie far apart in the many megabytes of the blocks,
// and nothing reads them before the linear system gathers the whole
// assembly: they are streamed past the caches (2 V doubles, 16 V bytes from
// a 16-byte aligned array, so every pair is aligned), which spares reading
// each line in before it is overwritten.
template <int V>
[[gnu::always_inline]] inline void storeHalfEdges(double* d0, double* d1, const double* d)
{
    const __m128d minus = _mm_set1_pd(-0.0);
    double swapped[2 * V];
    for (int u = 0; u < V; ++u) {
        swapped[u] = d[V + u];
        swapped[V + u] = d[u];
    }
    for (int k = 0; k < 2 * V; k += 2) {
        _mm_stream_pd(d0 + k, _mm_loadu_pd(d + k));
        _mm_stream_pd(d1 + k, _mm_xor_pd(_mm_loadu_pd(swapped + k), minus));
    }
}

// Connection entries of a thread part's list handed out at a time in the
// flux pass (some 10 us of work at 8 threads on the 36,000-cell flood).
constexpr int kFluxChunk = 128;

// Flux values and derivatives (by V unknowns per cell) of every
// connection: each connection once, listed with its first cell; the
// threads take the chunks of their own parts' lists first, then help with
// the chunks left in the others (`chunks`, PartChunks.h: a connection's
// numbers do not depend on the thread, and at 8 threads the team waited at
// the barrier a third as long as the pass took for its slowest member);
// then the values into the rows of every part's cells in the AD route's
// order, each part by its own thread.
// With NP phases and NC components (both above 0) by the lane kernel, else
// by twoPointPhaseFluxes over the pack's counts.
template <int V, int NP = 0, int NC = 0>
void denseFluxes(const Reservoir& r, const DenseCellPack& pack, const dense_flux::TwoPointConnection* coefficients,
                 ConnectionFluxBlocks& blocks, double* values, ADscalar* res, double dt, PartChunks& chunks)
{
    using Pair = ovrix::ADdense<2 * V>;
    const int threads = static_cast<int>(r.threadCells.size());
    const int nc = pack.nc;
    const std::size_t stride = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    const int* map = r.equationMap;
    const auto present = [&r](int status, int phase) { return r.isPhasePresent(status, phase); };
    blocks.width = V;
    blocks.edgeStride = ConnectionFluxBlocks::halfEdgeStride(nc, V);
    chunks.reset(threads);
    const auto listSize = [&r](int t) { return static_cast<int>(r.threadConnections[static_cast<std::size_t>(t)].size()); };

#pragma omp parallel num_threads(r.cellLoopThreads(threads))
    {
        const int team = omp_get_num_threads();
        const int self = omp_get_thread_num();
        Pair flux[kMaxDenseWidth];
        dense_flux::BothLanes<V> laneFlux[NC > 0 ? NC : 1];
        chunks.claim(self, team, kFluxChunk, listSize, [&](int t, int begin, int end) {
            const std::vector<ThreadConnectionEntry>& list = r.threadConnections[static_cast<std::size_t>(t)];
            for (std::size_t m = static_cast<std::size_t>(begin); m < static_cast<std::size_t>(end); ++m) {
                const ThreadConnectionEntry& entry = list[m];
                if (entry.side > 0) continue;
                const int j = entry.connection;
                const dense_flux::TwoPointConnection& c = coefficients[j];
                const int a = c.first;
                const int b = c.second;
                double* value = values + static_cast<std::size_t>(j) * nc;
                const int firstEdge = blocks.halfEdges[2 * static_cast<std::size_t>(j)];
                const int secondEdge = blocks.halfEdges[2 * static_cast<std::size_t>(j) + 1];
                if constexpr (NP > 0) {
                    dense_flux::laneFluxes<V, NP, NC>(pack, present, a, b, r.cellStatus[a], r.cellStatus[b], c.k,
                                                      dt, laneFlux);
                    OVRIX_DENSE_LOOP for (int e = 0; e < NC; ++e) value[e] = laneFlux[e].value;
                    dense_flux::storeLaneConnection<V, NC>(blocks.of(firstEdge, 0), blocks.of(secondEdge, 0),
                                                           laneFlux);
                } else {
                    dense_flux::twoPointPhaseFluxes<dense_flux::DenseNumbers<V>>(
                        pack, present, a, b, r.cellStatus[a], r.cellStatus[b], c.k, dt, flux);
                    for (int e = 0; e < nc; ++e) {
                        value[e] = flux[e].value;
                        // + flux into the first cell's rows, - into the
                        // second's; each by its own unknowns first.
                        storeHalfEdges<V>(blocks.of(firstEdge, e), blocks.of(secondEdge, e), flux[e].d);
                    }
                    dense_flux::streamPad(blocks.of(firstEdge, 0), 2 * nc * V, blocks.edgeStride);
                    dense_flux::streamPad(blocks.of(secondEdge, 0), 2 * nc * V, blocks.edgeStride);
                }
            }
        });
        // The streamed derivatives are seen by every thread past the barrier.
        _mm_sfence();
#pragma omp barrier
        // The component count known when compiled where the lane kernel ran.
        const int fluxes = NC > 0 ? NC : nc;
        for (int t = self; t < threads; t += team)
            for (const ThreadConnectionEntry& entry : r.threadConnections[static_cast<std::size_t>(t)]) {
                const int j = entry.connection;
                const dense_flux::TwoPointConnection& c = coefficients[j];
                const double* value = values + static_cast<std::size_t>(j) * fluxes;
                if (entry.side <= 0) {
                    ADscalar* row = res + static_cast<std::size_t>(c.first) * stride;
                    OVRIX_DENSE_LOOP for (int e = 0; e < fluxes; ++e) row[map[e]].value += value[e];
                }
                if (entry.side >= 0) {
                    ADscalar* row = res + static_cast<std::size_t>(c.second) * stride;
                    OVRIX_DENSE_LOOP for (int e = 0; e < fluxes; ++e) row[map[e]].value -= value[e];
                }
            }
    }
}

}  // namespace

bool Reservoir::lendGatheredDenseStorage(LentStorage& lent)
{
    if (!fluxBlocks.active) return false;
    const std::size_t packBytes = densePack ? densePack->entries.size() * sizeof(double) : 0;
    const std::size_t total =
        (fluxBlocks.derivatives.size() + fluxBlocks.accumulation.size() + denseFluxValues.size()) * sizeof(double) +
        packBytes;
    // Arrays of a small grid stay: their memory does not matter, and the
    // next assembly would pay a page fault per 4 KB page (0.4 million in
    // the run of the 4,840-cell flood, some 10 % of its time).
    if (total < denseReleaseBytes) return false;
    const int before = lent.count;
    const auto lend = [&](auto& values) {
        if (values.size() * sizeof(double) >= kLargeArrayBytes) lent.add({values.data(), values.size()});
    };
    lend(fluxBlocks.derivatives);
    lend(fluxBlocks.accumulation);
    lend(denseFluxValues);
    if (densePack) lent.add(densePack->lend());
    return lent.count > before;
}

bool Reservoir::releaseGatheredDenseStorage()
{
    LentStorage dead;
    if (!lendGatheredDenseStorage(dead)) return false;
    for (int k = 0; k < dead.count; ++k) {
        const std::span<double> region = dead.regions[static_cast<std::size_t>(k)];
        releasePages(region.data(), region.size_bytes());
    }
    return true;
}

bool Reservoir::denseRouteMayApply() const
{
    return denseFluxRoute && !trustRegion && !SimulatorData::instance().controls.diffusion;
}

bool Reservoir::denseCellsCurrent()
{
    return prepareDenseRoute() && refreshPacks(*this, *densePack, nullptr, cellChunks_) >= 0;
}

bool Reservoir::makeDenseFluxTerms(ADvariableVector& residual, double dt)
{
    fluxBlocks.active = false;
    if (!denseRouteMayApply() || !prepareDenseRoute()) return false;
    const dense_flux::TwoPointConnection* coefficients = denseConnectionCoefficients.data();
    const int largest = refreshPacks(*this, *densePack, denseConnectionCoefficients.data(), cellChunks_);
    if (largest < 0) return false;
    double* values = denseFluxValues.data();
    ADscalar* res = residual.p_bob;
    // The derivatives are formed over the smallest width that holds every
    // cell's unknowns.
    // Two phases and components (dead oil, two-phase immiscible) and three
    // (black oil, three-phase immiscible) by the lane kernel.
    const int counts = densePack->np == densePack->nc ? densePack->np : 0;
    switch (10 * std::max(largest, 2) + (counts == 2 || counts == 3 ? counts : 0)) {
    case 20: denseFluxes<2>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 22: denseFluxes<2, 2, 2>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 23: denseFluxes<2, 3, 3>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 30: denseFluxes<3>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 32: denseFluxes<3, 2, 2>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 33: denseFluxes<3, 3, 3>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 40: denseFluxes<4>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 42: denseFluxes<4, 2, 2>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 43: denseFluxes<4, 3, 3>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 50: denseFluxes<5>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 52: denseFluxes<5, 2, 2>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 53: denseFluxes<5, 3, 3>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 60: denseFluxes<6>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 62: denseFluxes<6, 2, 2>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    case 63: denseFluxes<6, 3, 3>(*this, *densePack, coefficients, fluxBlocks, values, res, dt, cellChunks_); break;
    default: return false;
    }
    fluxBlocks.active = true;
    return true;
}
