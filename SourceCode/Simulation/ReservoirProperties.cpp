// Cell properties, accumulation and local terms of the reservoir cells, and
// the pore volume of the rock record.

#include <omp.h>

#include <string>

#include "Common/FatalError.h"
#include "Fluids/Fluid.h"
#include "FluidTables/DenseCellRow.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NonlinearFormulation.h"
#include "LinearSolvers/UnknownRowMap.h"
#include "Layout/GlobalCounts.h"
#include "Simulation/AimController.h"
#include "Simulation/DenseFlux.h"
#include "Simulation/Reservoir.h"

using ovrix::ADscalar;

void computePoreVolume(const RockCompressibility& rock, const ADscalar& pressure, double referenceVolume,
                       ADscalar& poreVolume)
{
    // A single-term expression: the pressure's derivative blocks scaled by
    // m * V0 * c; a constant pressure leaves the result without derivatives.
    rock.poreVolumeInto(pressure, referenceVolume, poreVolume);
}

namespace {

// The first cell (lowest index) whose status is negative, or -1.
int firstUndefinedStatus(const std::int32_t* status, int cells)
{
    for (int i = 0; i < cells; ++i)
        if (status[i] < 0) return i;
    return -1;
}

// The message of a cell whose phase status names no state.
std::string undefinedStatus(int cell)
{
    return "Reservoir: cell " + std::to_string(cell) +
           " has no valid phase status; its properties cannot be evaluated!\n";
}

}  // namespace

namespace {

// Cells ahead of the one in hand whose data the local-term pass asks the
// memory for: a cell's row, residual rows and pack lie kilobytes from the
// previous cell's, and each read of them otherwise waits for the memory.
constexpr std::size_t kLocalTermsAhead = 4;
// Cells a thread claims at a time in the property and local-term passes
// (PartChunks.h).
constexpr int kPropertiesChunk = 32;
constexpr int kLocalTermsChunk = 32;

void prefetchRead(const void* p) { __builtin_prefetch(p, 0, 3); }
void prefetchWrite(const void* p) { __builtin_prefetch(p, 1, 3); }

// Cells ahead of the one in hand whose row the property pass asks the
// memory for, to be written: the evaluation stores into most of a row's
// quantities (some 2 KB of ADscalar for black oil), scattered over its
// lines, and every store into a line not in the cache waited for it.  At
// one thread on SPE9 the pass took a fifth less; two cells ahead did no
// better than one.
constexpr int kPropertiesAhead = 1;

// Every line of the property row `row`, to be written.  Always inlined: a
// function whose only effect is prefetches counts as free of effects to
// GCC, which may drop a call to it.
[[gnu::always_inline]] inline void prefetchRow(const ADscalar* row)
{
    const char* first = reinterpret_cast<const char*>(row);
    const char* end = reinterpret_cast<const char*>(row + GlobalCounts::propertyCount);
    for (const char* at = first; at < end; at += 64) prefetchWrite(at);
}

// Cells ahead of the one in hand whose entries of the per-cell arrays the
// property pass asks the memory for (a line holds those of eight cells or
// more): between two cells the evaluation walks some kilobytes of rows,
// packs and tables, and the next cell's status, numbering, volume and
// porosity came late.
constexpr int kCellArraysAhead = 8;

// Cell i's entries of those arrays.  Always inlined, as prefetchRow.
[[gnu::always_inline]] inline void prefetchCellArrays(std::size_t i, const std::int32_t* cellStatus,
                                                     const LevelRecord& record, const double* bulkVolume,
                                                     const double* porosity)
{
    prefetchRead(cellStatus + i);
    prefetchRead(record.status.data() + i);
    prefetchRead(record.offset.data() + i);
    prefetchRead(bulkVolume + i);
    prefetchRead(porosity + i);
}

// The formulation has local equations (phase equilibrium), which read the
// fugacities' derivatives.
bool localEquations() { return GlobalCounts::equationsPerCell < GlobalCounts::unknownsPerCell; }

}  // namespace

void Reservoir::computeCellProperties(ADscalar* row, int cell)
{
    using L = CellPropertyLayout;
    markPackOnlyRow(row, cell, false);
    Fluid* fluid = threadFluid(omp_get_thread_num());
    computePoreVolume(rock, row[L::PRES], bulkVolume[cell] * porosity[cell], row[L::PV]);
    formulation->computeCellProperties(row, cell, cellStatus[cell], fluid);
    for (int p = 0; p < GlobalCounts::np; ++p) row[L::PC_COEF + p] = 1.0;
    if (jFunctionEnabled) fluid->applyJFunction(row, cell);
}

bool Reservoir::computeCellPropertiesDense(ADscalar* row, int cell, const LevelRecord& record, bool rockFluid,
                                           bool pack, bool packOnly)
{
    DenseCellInput in;
    in.cell = cell;
    in.status = cellStatus[cell];
    in.first = record.offset[static_cast<std::size_t>(cell)];
    in.count = blockUnknownCount(record, static_cast<std::uint64_t>(cell));
    // The unknowns as numbered (the status the cell holds may have changed
    // since the numbering, which then seeds the row anew).
    if (record.status[static_cast<std::size_t>(cell)] == in.status &&
        record.width() >= static_cast<std::uint64_t>(GlobalCounts::propertyCount))
        in.unknownPlace = record.layout.m_indicator_tbl[static_cast<std::size_t>(in.status)];
    in.rock = &rock;
    in.referenceVolume = bulkVolume[cell] * porosity[cell];
    in.rockFluid = rockFluid;
    // A fully implicit cell's flux quantities go into its pack at once.
    // The target is made where it stays (not copied from a temporary,
    // whose fields, just stored one at a time, a wider copy would read back
    // at a stall).
    const bool packed = pack && rockFluid && in.count <= densePack->v;
    const DenseCellTarget target = packed ? densePack->targetOf(cell) : DenseCellTarget{};
    if (packed) {
        in.target = &target;
        in.targetOnlyDerivatives = packOnly;
        if (packOnly && fugacitiesApart()) {
            in.fugacities = denseFugacitiesOf(cell);
            in.fugacityWidth = densePack->v;
        }
    }
    if (!formulation->computeCellPropertiesDense(row, in, threadFluid(omp_get_thread_num()))) return false;
    for (int p = 0; p < GlobalCounts::np; ++p) row[CellPropertyLayout::PC_COEF + p] = 1.0;
    if (packed) densePack->stamp(cell, in.first, in.count, in.status, row[CellPropertyLayout::PRES].value);
    else if (pack) packDenseCell(cell, rockFluid);
    markPackOnlyRow(row, cell, packed && packOnly);
    return true;
}

std::size_t Reservoir::fugacityStride() const
{
    return static_cast<std::size_t>(GlobalCounts::np) * GlobalCounts::nc * static_cast<std::size_t>(densePack->v);
}

bool Reservoir::fugacitiesApart() const
{
    return densePack && !denseFugacities_.empty() &&
           denseFugacities_.size() == static_cast<std::size_t>(numCells()) * fugacityStride();
}

double* Reservoir::denseFugacitiesOf(int cell)
{
    return denseFugacities_.data() + static_cast<std::size_t>(cell) * fugacityStride();
}

const double* Reservoir::denseFugacitiesOf(int cell) const
{
    return denseFugacities_.data() + static_cast<std::size_t>(cell) * fugacityStride();
}

void Reservoir::markPackOnlyRow(const ADscalar* row, int cell, bool packOnly)
{
    const std::size_t i = static_cast<std::size_t>(cell);
    if (i < packOnlyRowOf_.size() && row == cellRow(cell)) packOnlyRowOf_[i] = packOnly ? 1 : 0;
}

void Reservoir::evaluateCell(int i, bool implicit, bool dense, bool pack, bool packOnly)
{
    ADscalar* row = cellRow(i);
    if (dense && computeCellPropertiesDense(row, i, levels->levels[0], implicit, pack, packOnly)) return;
    computeCellProperties(row, i);
    if (implicit)
        threadFluid(omp_get_thread_num())
            ->computeRockFluidProperties(row, formulation->statusPhases[static_cast<std::size_t>(cellStatus[i])]);
    if (pack) packDenseCell(i, implicit);
}

void Reservoir::restoreRowDerivatives(const std::uint8_t* cells)
{
    if (!packOnlyRows_) return;
    const int count = numCells();
    const bool pack = densePacksInUse();
    const bool dense = densePropertiesAllowed && !jFunctionEnabled;
    // Only fully implicit cells were packed, so every such row is one.
#pragma omp parallel for schedule(static) num_threads(cellLoopThreads(threadFluidCount()))
    for (int i = 0; i < count; ++i)
        if (packOnlyRowOf_[static_cast<std::size_t>(i)] != 0 && (cells == nullptr || cells[i] != 0))
            evaluateCell(i, true, dense, pack, false);
    if (cells == nullptr) packOnlyRows_ = false;
}

void Reservoir::computeAllProperties(const AimController* aim, const std::uint8_t* fullRowCells)
{
    const int cells = numCells();
    const int fullyImplicit = GlobalCounts::equationsPerCell;
    const int undefined = firstUndefinedStatus(cellStatus, cells);
    if (undefined >= 0) fatalError(kExitInternalError, undefinedStatus(undefined));
    // The dense flux route's packs are written while the row is at hand
    // (once the route has storage for this grid).
    const bool pack = densePacksInUse();
    const bool dense = densePropertiesAllowed && !jFunctionEnabled;
    // Rows that leave their flux quantities' derivatives to the packs are
    // marked per cell; every cell's mark is written below.
    const bool packOnly = pack && dense && fullRowCells != nullptr;
    if (packOnly && packOnlyRowOf_.size() != static_cast<std::size_t>(cells))
        packOnlyRowOf_.assign(static_cast<std::size_t>(cells), 0);
    // Such rows keep their fugacities' derivatives apart too.
    if (packOnly && localEquations() && !fugacitiesApart())
        denseFugacities_.assign(static_cast<std::size_t>(cells) * fugacityStride(), 0.0);
    const auto packOnlyCell = [&](int i) { return packOnly && fullRowCells[i] == 0; };
    const LevelRecord& record = levels->levels[0];
    const auto evaluate = [&](int i) {
        const bool implicit = aim == nullptr || aim->implicitLevel[static_cast<std::size_t>(i)] == fullyImplicit;
        evaluateCell(i, implicit, dense, pack, packOnlyCell(i));
    };
    // Each thread evaluates the cells of its own part, whose local and flux
    // terms it assembles next, so that their rows and packs stay in its
    // cache (a cell's values do not depend on the thread that evaluates
    // it), then helps with the chunks of the other parts still left: the
    // cells of some parts cost more than those of others (more phases
    // present).  The parts are used only while they hold every cell once.
    const int parts = static_cast<int>(threadCells.size());
    std::size_t listed = 0;
    for (const std::vector<int>& part : threadCells) listed += part.size();
    if (parts > 0 && parts <= threadFluidCount() && listed == static_cast<std::size_t>(cells)) {
        cellChunks_.reset(parts);
        const auto partSize = [this](int p) { return static_cast<int>(threadCells[static_cast<std::size_t>(p)].size()); };
#pragma omp parallel num_threads(cellLoopThreads(parts))
        cellChunks_.claim(omp_get_thread_num(), omp_get_num_threads(), kPropertiesChunk, partSize,
                          [&](int p, int begin, int end) {
                              const std::vector<int>& part = threadCells[static_cast<std::size_t>(p)];
                              const int size = static_cast<int>(part.size());
                              for (int n = begin; n < end; ++n) {
                                  if (n + kPropertiesAhead < size)
                                      prefetchRow(cellRow(part[static_cast<std::size_t>(n + kPropertiesAhead)]));
                                  if (n + kCellArraysAhead < size)
                                      prefetchCellArrays(
                                          static_cast<std::size_t>(part[static_cast<std::size_t>(n + kCellArraysAhead)]),
                                          cellStatus, record, bulkVolume, porosity);
                                  evaluate(part[static_cast<std::size_t>(n)]);
                              }
                          });
    } else {
#pragma omp parallel for schedule(static) num_threads(cellLoopThreads(threadFluidCount()))
        for (int i = 0; i < cells; ++i) evaluate(i);
    }
    // Every cell's mark was written.
    packOnlyRows_ = packOnly;
}

PackedMobilities Reservoir::packedMobilities(bool packsUnchanged)
{
    if (!packOnlyRows_) return {};
    if (!packsUnchanged && !denseCellsCurrent()) {
        restoreRowDerivatives();
        return {};
    }
    return {densePack.get(), packOnlyRowOf_.data(), static_cast<int>(packOnlyRowOf_.size())};
}

void Reservoir::updateExplicitProperties(const AimController* aim)
{
    const int cells = numCells();
    const int fullyImplicit = GlobalCounts::equationsPerCell;
    const int undefined = firstUndefinedStatus(cellStatus, cells);
    if (undefined >= 0) fatalError(kExitInternalError, undefinedStatus(undefined));
#pragma omp parallel for schedule(static) num_threads(cellLoopThreads(threadFluidCount()))
    for (int i = 0; i < cells; ++i) {
        if (aim->implicitLevel[static_cast<std::size_t>(i)] >= fullyImplicit) continue;
        threadFluid(omp_get_thread_num())
            ->computeRockFluidProperties(cellRow(i), formulation->statusPhases[static_cast<std::size_t>(cellStatus[i])]);
    }
}

bool Reservoir::densePacksInUse() const
{
    return densePack && denseFluxRoute &&
           densePack->sizedFor(numCells(), denseEquationWidth, GlobalCounts::np, GlobalCounts::nc);
}

bool Reservoir::denseAccumulation(ADscalar* residualRow, double* scaleRow, int i, const LevelRecord& record)
{
    return densePacksInUse() && accumulationFromPack(residualRow, scaleRow, i, record);
}

bool Reservoir::accumulationFromPack(ADscalar* residualRow, double* scaleRow, int i, const LevelRecord& record,
                                     double* apart)
{
    const DenseCellPack& pack = *densePack;
    const ADscalar* row = cellRow(i);
    const std::uint64_t first = record.offset[static_cast<std::size_t>(i)];
    const int count = blockUnknownCount(record, static_cast<std::uint64_t>(i));
    if (!pack.current(i, row, first, count, cellStatus[i])) return false;
    // The stamp compares the pressure only: the moles must be those of the
    // row as well.
    for (int c = 0; c < pack.nc; ++c)
        if (pack.valueOf(i, pack.moles(c)) != row[CellPropertyLayout::COMP_MOLES + c].value) return false;
    DenseCellMoles moles;
    moles.entries = pack.entry(i, pack.moles(0));
    moles.constant = &pack.constant[static_cast<std::size_t>(i) * static_cast<std::size_t>(pack.k) +
                                    static_cast<std::size_t>(pack.moles(0))];
    moles.stride = pack.v + 1;
    moles.first = first;
    moles.count = count;
    moles.apart = apart;
    moles.apartStride = fluxBlocks.cellWidth;
    return formulation->computeAccumulationDense(residualRow, scaleRow, moles, backupRow(i));
}

bool Reservoir::accumulationApartAllowed() const
{
    return densePacksInUse() && fluxBlocks.cellWidth == densePack->v && fluxBlocks.fluxes == GlobalCounts::nc &&
           fluxBlocks.accumulation.size() ==
               static_cast<std::size_t>(numCells()) * GlobalCounts::nc * static_cast<std::size_t>(densePack->v);
}

void Reservoir::restoreAccumulationDerivatives(ADvariableVector& residual)
{
    if (!fluxBlocks.accumulationApart) return;
    fluxBlocks.accumulationApart = false;
    const int cells = numCells();
    const int nc = GlobalCounts::nc;
    const std::size_t unknowns = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    const LevelRecord& record = levels->levels[0];
    ADscalar* res = residual.p_bob;
#pragma omp parallel for schedule(static) num_threads(cellLoopThreads(threadFluidCount()))
    for (int i = 0; i < cells; ++i) {
        if (accumulationApartOf_[static_cast<std::size_t>(i)] == 0) continue;
        const std::uint64_t first = record.offset[static_cast<std::size_t>(i)];
        const int count = blockUnknownCount(record, static_cast<std::uint64_t>(i));
        for (int c = 0; c < nc; ++c) {
            const double* d = fluxBlocks.accumulationTarget(i, c);
            bool constant = true;
            for (int u = 0; u < count; ++u) constant = constant && d[u] == 0.0;
            ADscalar& term = res[static_cast<std::size_t>(i) * unknowns + static_cast<std::size_t>(equationMap[c])];
            ovrix::adStoreScaled(term, term.value, d, 1.0, constant || count <= 0, first, count);
        }
    }
}

void Reservoir::prefetchLocalTermData(int cell, const ADscalar* residualRow, bool packed) const
{
    using L = CellPropertyLayout;
    const int nc = GlobalCounts::nc;
    const ADscalar* row = cellRow(cell);
    prefetchRead(row + L::PRES);
    prefetchRead(row + L::COMP_MOLES);
    prefetchRead(row + L::COMP_MOLES + nc - 1);
    const double* old = backupRow(cell);
    prefetchRead(old + L::COMP_MOLES);
    prefetchRead(old + L::COMP_MOLES + nc - 1);
    // Every line of the residual rows (black oil: five ADscalar, 160
    // bytes over three or four lines; the first and last alone left a
    // middle one to wait for).
    for (int k = 0; k < GlobalCounts::unknownsPerCell; k += 2) prefetchWrite(residualRow + k);
    prefetchWrite(residualRow + GlobalCounts::unknownsPerCell - 1);
    if (GlobalCounts::equationsPerCell < GlobalCounts::unknownsPerCell) {
        // The local equations read the compositions and fugacities.
        for (int k = L::XCP; k < L::ZC; k += 2) prefetchRead(row + k);
        prefetchRead(row + L::ZC - 1);
    }
    if (!packed) return;
    const DenseCellPack& pack = *densePack;
    prefetchRead(pack.entry(cell, pack.moles(0)));
    prefetchRead(pack.entry(cell, pack.moles(nc - 1)) + pack.v);
    if (GlobalCounts::equationsPerCell < GlobalCounts::unknownsPerCell && rowDerivativesInPackOnly(cell) &&
        fugacitiesApart()) {
        // The local equations read the fugacities' derivatives that the
        // property pass left apart, pairs of phases spread over the cell's
        // whole block (black oil: 45 doubles, six lines): asked for one
        // line a cell ahead, the differences waited for the rest.
        const char* first = reinterpret_cast<const char*>(denseFugacitiesOf(cell));
        const std::size_t bytes = fugacityStride() * sizeof(double);
        for (std::size_t at = 0; at < bytes; at += 64) prefetchRead(first + at);
        prefetchRead(first + bytes - 1);
    }
}

void Reservoir::makeAllLocalTerms(ADvariableVector& residual, double* scale, FluxRoute route)
{
    const int threads = static_cast<int>(threadCells.size());
    const std::size_t unknowns = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    ADscalar* res = residual.p_bob;
    // The dense route's storage for this grid and layout is made before any
    // accumulation goes apart: making it later, in the flux terms, would
    // clear what the accumulation put there.
    const bool dense = route == FluxRoute::kDenseWhereAllowed && denseRouteMayApply() && prepareDenseRoute();
    // The accumulation terms come from the dense route's packs where a
    // cell's pack holds its current row (no sparse derivative arithmetic).
    const bool packed = densePacksInUse();
    const LevelRecord& record = levels->levels[0];
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    // The formulation has local equations (phase equilibrium), which read
    // the fugacities' derivatives.
    const bool local = GlobalCounts::equationsPerCell < GlobalCounts::unknownsPerCell;
    // The dense route's linear system reads the accumulation derivatives
    // from one dense block per cell: no derivative lists are written and
    // walked again.
    const bool apart = dense && packed && accumulationApartAllowed();
    if (apart && accumulationApartOf_.size() != static_cast<std::size_t>(numCells()))
        accumulationApartOf_.assign(static_cast<std::size_t>(numCells()), 0);
    fluxBlocks.accumulationApart = false;
    // Each cell's terms are its own rows' alone: as in the property pass,
    // a thread done with its part takes the chunks left in the others.
    cellChunks_.reset(threads);
    const auto partSize = [this](int p) { return static_cast<int>(threadCells[static_cast<std::size_t>(p)].size()); };
#pragma omp parallel num_threads(cellLoopThreads(threads))
    cellChunks_.claim(omp_get_thread_num(), omp_get_num_threads(), kLocalTermsChunk, partSize, [&](int p, int begin, int end) {
        const std::vector<int>& cells = threadCells[static_cast<std::size_t>(p)];
        for (std::size_t n = static_cast<std::size_t>(begin); n < static_cast<std::size_t>(end); ++n) {
            const int i = cells[n];
            if (n + kLocalTermsAhead < cells.size()) {
                const int ahead = cells[n + kLocalTermsAhead];
                prefetchLocalTermData(ahead, res + static_cast<std::size_t>(ahead) * unknowns, packed);
                if (apart) {
                    // The accumulation's dense block, which the terms
                    // write whole (black oil: 15 doubles).
                    const char* block = reinterpret_cast<const char*>(fluxBlocks.accumulationTarget(ahead, 0));
                    const std::size_t bytes = static_cast<std::size_t>(nc) * fluxBlocks.cellWidth * sizeof(double);
                    for (std::size_t at = 0; at < bytes; at += 64) prefetchWrite(block + at);
                    prefetchWrite(block + bytes - 1);
                }
            }
            if (n + 1 < cells.size()) {
                // The next cell's residual rows were asked for above: their
                // derivative storage, which the accumulation writes (unless
                // apart), now.
                const ADscalar* next = res + static_cast<std::size_t>(cells[n + 1]) * unknowns;
                if (!apart)
                    for (int c = 0; c < nc; ++c) prefetchWrite(next[equationMap[c]].derivatives.begin());
                // And that of the local equations' rows, which their
                // differences overwrite.
                if (local)
                    for (std::size_t e = static_cast<std::size_t>(GlobalCounts::equationsPerCell); e < unknowns; ++e)
                        prefetchWrite(next[e].derivatives.begin());
                // (A fugacity block left apart was asked for with the
                // cell's other data.)
                if (local && !(rowDerivativesInPackOnly(cells[n + 1]) && fugacitiesApart())) {
                    const ADscalar* row = cellRow(cells[n + 1]);
                    for (int k = 0; k < np * nc; ++k) prefetchRead(row[CellPropertyLayout::FUG + k].derivatives.begin());
                }
            }
            const std::size_t first = static_cast<std::size_t>(i) * unknowns;
            const ADscalar* row = cellRow(i);
            double* block = apart ? fluxBlocks.accumulationTarget(i, 0) : nullptr;
            const bool fromPack = packed && accumulationFromPack(res + first, scale + first, i, record, block);
            if (!fromPack) {
                // The AD terms read the moles' derivatives from the row.
                if (rowDerivativesInPackOnly(i)) evaluateCell(i, true, true, packed, false);
                formulation->computeAccumulation(res + first, scale + first, row, backupRow(i));
                if (apart)
                    for (int q = 0; q < nc * fluxBlocks.cellWidth; ++q) block[q] = 0.0;
            }
            if (apart) accumulationApartOf_[static_cast<std::size_t>(i)] = fromPack ? 1 : 0;
            if (fromPack && local && rowDerivativesInPackOnly(i) && fugacitiesApart()) {
                // The property pass left the fugacities' derivatives apart
                // (the pack is current: the same evaluation wrote them).
                DenseCellFugacities f;
                f.derivatives = denseFugacitiesOf(i);
                f.width = densePack->v;
                f.first = record.offset[static_cast<std::size_t>(i)];
                f.count = blockUnknownCount(record, static_cast<std::uint64_t>(i));
                formulation->computeLocalTermsDense(res + first, row, cellStatus[i], scale + first, f);
            } else {
                formulation->computeLocalTerms(res + first, row, cellStatus[i], scale + first);
            }
        }
    });
    fluxBlocks.accumulationApart = apart;
}
