#include "LinearSolvers/TrueIMPESPre.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>

#include <omp.h>

#include "Common/DenseBlock.h"
#include "Common/DenseBlockFixed.h"
#include "Common/DenseMatVec.h"
#include "Common/FatalError.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/AMGPre.h"
#include "LinearSolvers/BILUPre.h"
#include "LinearSolvers/BlockKernels.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/CudaNFPreWrapper.h"
#include "LinearSolvers/MPNFPre.h"
#include "LinearSolvers/PressureMatrixPattern.h"
#include "LinearSolvers/SAMGPre.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysJwrapper.h"
#include "LinearSolvers/SysMatwrapper.h"
#include "LinearSolvers/WellHandlers.h"

namespace {

// A record whose first perforation's pressure derivative is smaller than
// this gets the row weight -1.
constexpr double kSmallCouplingDerivative = 1e-8;
constexpr double kDefaultRecordWeight = -1.0;

// to[0 .. count) := from[0 .. count); a count of N > 0 as one copy of a
// size known when compiled.
template <int N>
inline void copyShort(const double* from, int count, double* to)
{
    if constexpr (N > 0)
        if (count == N) {
            std::memcpy(to, from, N * sizeof(double));
            return;
        }
    std::copy(from, from + count, to);
}

const std::vector<FacilityMatrixRecord>& recordsOf(const WellMatrixRecords* wellRecords)
{
    static const std::vector<FacilityMatrixRecord> none;
    return wellRecords ? wellRecords->matrixRecords : none;
}

}  // namespace

TrueIMPESPre::TrueIMPESPre(int cells, int size, const int* rowStart, const int* columns, const SimulatorData& settings,
                           int stageKind, int level, bool eliminate)
    : nCells(cells),
      nConnectionBlocks(rowStart ? rowStart[cells] : 0),
      blockSize(size),
      blockEntries(size * size),
      firstStageKind(stageKind),
      secondStageLevel(level),
      eliminateWells(eliminate),
      graphRowStart(rowStart),
      graphColumns(columns),
      rangeCount_(std::max(threadCount, 1))
{
    registerSolverTimer(setupTicks, " CPR prec. setup");
    registerSolverTimer(solveTicks, " CPR prec. solve");
    threadBlocks.assign(static_cast<std::size_t>(rangeCount_), std::vector<double>(static_cast<std::size_t>(blockEntries)));
    threadPivots.assign(static_cast<std::size_t>(rangeCount_), std::vector<int>(static_cast<std::size_t>(2 * size)));

    switch (firstStageKind) {
    case kCprFirstStageAMG1R5:
        firstStage = std::make_unique<AMGPre>(nCells, nCells + nConnectionBlocks);
        break;
    case kCprFirstStageSAMG:
        firstStage = std::make_unique<SAMGPre>(nCells, nCells + nConnectionBlocks);
        break;
    case kCprFirstStageNestedCpu: {
        const GridData& grid = settings.grid;
        if (grid.cellIndex.size() != static_cast<std::size_t>(grid.nx) * grid.ny * grid.nz)
            fatalError(kExitInternalError, "TrueIMPESPre: the grid's active-cell index has ", grid.cellIndex.size(),
                       " entries, the grid ", grid.nx, " x ", grid.ny, " x ", grid.nz, " blocks\n");
        auto nested = std::make_unique<MPNFPre>(nCells, grid.nx, grid.ny, grid.nz, grid.cellIndex.data());
        nestedStage_ = nested.get();
        firstStage = std::move(nested);
        break;
    }
    case kCprFirstStageNestedGpu: {
        const GridData& grid = settings.grid;
        if (grid.cellIndex.size() != static_cast<std::size_t>(grid.nx) * grid.ny * grid.nz)
            fatalError(kExitInternalError, "TrueIMPESPre: the grid's active-cell index has ", grid.cellIndex.size(),
                       " entries, the grid ", grid.nx, " x ", grid.ny, " x ", grid.nz, " blocks\n");
        auto nested = std::make_unique<CudaNFPreWrapper>(nCells, grid.nx, grid.ny, grid.nz, grid.cellIndex.data());
        gpuNestedStage_ = nested.get();
        firstStage = std::move(nested);
        break;
    }
    default:
        fatalError("Illegal first-stage preconditioner choice in TrueIMPESPre\n", kExitInternalError);
    }
    if (secondStageLevel != 0 && secondStageLevel != 1)
        fatalError("Illegal second-stage preconditioner choice in TrueIMPESPre\n", kExitInternalError);
    secondStage = std::make_unique<BILUPre>(settings, secondStageLevel, false);

    // Graph entries grouped by the range that owns their column cell.
    columnEntries.resize(static_cast<std::size_t>(rangeCount_));
    const int T = rangeCount_;
#pragma omp parallel for schedule(static) num_threads(T) if (T > 1)
    for (int t = 0; t < T; ++t) {
        std::vector<std::pair<int, int>>& list = columnEntries[t];
        list.reserve(static_cast<std::size_t>(1.1 * nConnectionBlocks / T));
        const int first = rangeBegin(t);
        const int end = rangeBegin(t + 1);
        for (int r = 0; r < nCells && graphRowStart; ++r)
            for (int e = graphRowStart[r]; e < graphRowStart[r + 1]; ++e)
                if (graphColumns[e] >= first && graphColumns[e] < end) list.push_back({r, e});
    }
}

TrueIMPESPre::~TrueIMPESPre() = default;

int TrueIMPESPre::rangeBegin(int t) const
{
    return static_cast<int>(static_cast<long long>(t) * nCells / rangeCount_);
}

double TrueIMPESPre::multiplier(int c, int k) const
{
    return diagonalCopy[static_cast<std::size_t>(diagValueOffsets[c] + k * implicitCount[c])];
}

int TrueIMPESPre::setup(SysMatwrapper_System& A, WellMatrixRecords* records, bool cellsChanged, bool wellsChanged)
{
    setupTicks.start();
    matrix = &A;
    wellRecords = records;
    auto* rr = static_cast<SubRRBlk*>(A.partRR);
    if (rr->nCells != nCells || rr->nPrimary != blockSize)
        fatalError("TrueIMPESPre: built for " + std::to_string(nCells) + " cells of " + std::to_string(blockSize) +
                       " unknowns, given " + std::to_string(rr->nCells) + " of " + std::to_string(rr->nPrimary) +
                       "\n",
                   kExitInternalError);
    if (rr != reservoir_) {
        reservoir_ = rr;
        cellStructureBuilt_ = false;
    }
    if (records) {
        // The loop over the wells' records opens a team of every thread; on
        // a grid too small for parallel work the team is held to one
        // thread, so that no idle worker spins through each Newton iteration
        // (on a busy machine that cost seconds per hundred iterations).
        const int team = omp_get_max_threads();
        const bool serial = team > 1 && !runParallel(nCells);
        if (serial) omp_set_num_threads(1);
        records->preconditionMatricies();
        if (serial) omp_set_num_threads(team);
    }
    // The flags may have been spent by a facility-only solve: the records
    // themselves say whether the pattern still fits.
    const bool wells = wellsChanged || !patternBuilt_ || recordsDiffer();
    if (wells) rebuildPattern();
    const bool cells = cellsChanged || !cellStructureBuilt_;
    if (cells) rebuildCellStructure(*rr);
    rr->setupMatData();
    placeRecordRows();
    int result = setupFirstStage();
    if (result == kCprSetupOk && secondStage->setup(A, cells, wells) != 0) result = kCprSecondStageFailed;
    setupTicks.stop();
    return result;
}

bool TrueIMPESPre::recordsDiffer() const
{
    const std::vector<FacilityMatrixRecord>& records = recordsOf(wellRecords);
    if (static_cast<int>(records.size()) != nWellRecords) return true;
    for (int E = 0; E < nWellRecords; ++E) {
        const FacilityMatrixRecord& r = records[E];
        const int first = recordCellStart_[E];
        if (r.cellCount != recordCellStart_[E + 1] - first) return true;
        for (int i = 0; i < r.cellCount; ++i)
            if (r.cells[i] != recordCellsSnapshot_[first + i]) return true;
    }
    return false;
}

void TrueIMPESPre::rebuildPattern()
{
    const std::vector<FacilityMatrixRecord>& records = recordsOf(wellRecords);
    nWellRecords = static_cast<int>(records.size());
    buildPressureMatrixPattern(pressureMatrix, graphRowStart, graphColumns, nCells, records, eliminateWells);
    // The nested layout is made for one pattern.
    if (nestedStage_) nestedStage_->requestNewStructure();
    if (gpuNestedStage_) gpuNestedStage_->requestNewStructure();
    const int rows = pressureMatrix.rows;
    pressureRhs.newsize(rows);
    pressureSolution.newsize(rows);
    std::fill(pressureRhs.data, pressureRhs.data + rows, 0.0);
    std::fill(pressureSolution.data, pressureSolution.data + rows, 0.0);

    graphEntryPosition_.assign(static_cast<std::size_t>(nConnectionBlocks), -1);
    for (int r = 0; r < nCells && graphRowStart; ++r)
        for (int e = graphRowStart[r]; e < graphRowStart[r + 1]; ++e)
            if (graphColumns[e] != r) graphEntryPosition_[e] = pressureEntryPosition(pressureMatrix, r, graphColumns[e]);

    recordCellStart_.assign(static_cast<std::size_t>(nWellRecords) + 1, 0);
    for (int E = 0; E < nWellRecords; ++E) recordCellStart_[E + 1] = recordCellStart_[E] + records[E].cellCount;
    const std::size_t perforations = static_cast<std::size_t>(recordCellStart_[nWellRecords]);
    recordCellsSnapshot_.resize(perforations);
    cellRecordPosition_.assign(perforations, -1);
    recordRowPosition_.assign(perforations, -1);
    for (int E = 0; E < nWellRecords; ++E) {
        const FacilityMatrixRecord& r = records[E];
        for (int i = 0; i < r.cellCount; ++i) {
            const int at = recordCellStart_[E] + i;
            recordCellsSnapshot_[at] = r.cells[i];
            if (eliminateWells) continue;
            cellRecordPosition_[at] = pressureEntryPosition(pressureMatrix, r.cells[i], nCells + E);
            recordRowPosition_[at] = pressureEntryPosition(pressureMatrix, nCells + E, r.cells[i]);
        }
    }
    reducedCoupling_.assign(perforations, 0.0);
    recordValues.assign(static_cast<std::size_t>(nWellRecords), 0.0);
    recordDiagonal_.assign(static_cast<std::size_t>(nWellRecords), 0.0);
    recordOffset_.assign(static_cast<std::size_t>(nWellRecords), 0);
    recordUnknowns_.assign(static_cast<std::size_t>(nWellRecords), 0);
    patternBuilt_ = true;
}

void TrueIMPESPre::rebuildCellStructure(SubRRBlk& rr)
{
    offDiagBlocks = rr.offDiagBlocks.data();
    implicitCount = rr.implicitCount;
    rowOffsets = rr.rowOffsets.data();
    // Block ILU(0) only reads the blocks (its factors go into storage of
    // their own), so the pointer matrix may share the system's blocks.
    rr.sharePointerBlocks = shareSystemBlocks && secondStageLevel == 0;
    rr.buildMatPtr();
    diagValueOffsets = rr.diagValueOffsets.data();
    diagonalCopy.resize(static_cast<std::size_t>(diagValueOffsets[nCells]));
    diagonalPressureColumns_.resize(static_cast<std::size_t>(nCells) * blockSize);
    connectionPressureColumns_.resize(static_cast<std::size_t>(nConnectionBlocks) * blockSize);
    cellMultipliers_.resize(static_cast<std::size_t>(nCells) * std::max(blockSize - 1, 1));
    cellStructureBuilt_ = true;
}

// Where every record's unknowns are in the system vector.  Records and the
// facility part's sub-matrices are both one per perforated well in well
// order, so the facility part's offsets place them; a record that claims
// more unknowns than its facility has is cut to the facility's rows.
void TrueIMPESPre::placeRecordRows()
{
    const std::vector<FacilityMatrixRecord>& records = recordsOf(wellRecords);
    const int base = rowOffsets[nCells];
    const int total = matrix->nRows;
    const auto* ff = static_cast<const SysJwrapper*>(matrix->partFF);
    const bool alongFacilities = ff && static_cast<int>(ff->subMatrices.size()) == nWellRecords;
    int next = base;
    for (int E = 0; E < nWellRecords; ++E) {
        const FacilityMatrixRecord& r = records[E];
        int count = std::min({r.rowCount, static_cast<int>(r.rowMarkers.size()), static_cast<int>(r.rowWeights.size())});
        int offset = next;
        if (alongFacilities) {
            offset = base + ff->offsets[E];
            count = std::min(count, ff->subMatrices[E]->nRows);
        }
        next = offset + std::max(r.rowCount, 0);
        recordOffset_[E] = offset;
        recordUnknowns_[E] = std::max(0, std::min(count, total - offset));
    }
}

int TrueIMPESPre::setupFirstStage()
{
    int result = kCprSetupOk;
    block_kernels::dispatchWidth(block_kernels::widthOf(blockSize), [&](auto width) {
        reduceCells<decltype(width)::value>(result);
    });
    addRecordRows();
    firstStage->setupFromA(pressureMatrix);
    return result;
}

// The copies of the blocks, the column sums and the reductions of every
// cell range; N > 0: the blocks' width, whose copies of N and N x N numbers
// are inline moves (a library call per short copy cost more than the copy).
template <int N>
void TrueIMPESPre::reduceCells(int& result)
{
    constexpr int kWidth = N;
    constexpr int kWidthSquared = N * N;
    const SubRRBlk& rr = *reservoir_;
    const BlockPtrMatrix& ptr = *rr.ptrMatrix;
    const int n = blockSize;
    const int T = rangeCount_;
    // Small grids walk the ranges on the calling thread: the same ranges and
    // the same sums, without a team.
#pragma omp parallel for schedule(static) num_threads(T) if (T > 1 && runParallel(nCells))
    for (int t = 0; t < T; ++t) {
        const int first = rangeBegin(t);
        const int end = rangeBegin(t + 1);
        // The range's diagonal blocks, and their pressure columns as the
        // system's product reads them.
        for (int c = first; c < end; ++c) {
            const int m = implicitCount[c];
            copyShort<kWidthSquared>(ptr.blocks[rr.blockMap[c]], m * m, diagonalCopy.data() + diagValueOffsets[c]);
            copyShort<kWidth>(rr.diagonalBlock(c), m, diagonalPressureColumns_.data() + static_cast<std::size_t>(c) * n);
        }
        // Column sums of the non-pressure columns of the range's cells.
        for (const auto& [r, e] : columnEntries[t]) {
            const int c = graphColumns[e];
            const int vc = implicitCount[c];
            if (vc < 2) continue;
            const int rows = std::min(implicitCount[r], vc);
            const double* Ae = offDiagBlocks + static_cast<std::size_t>(e) * blockEntries;
            double* Dc = diagonalCopy.data() + diagValueOffsets[c];
            if constexpr (N > 0)
                if (vc == N && rows == N) {
                    // Both blocks N x N: the non-pressure columns are the
                    // entries from N on of either, added entry by entry.
#pragma GCC unroll 16
                    for (int q = N; q < kWidthSquared; ++q) Dc[q] += Ae[q];
                    continue;
                }
            for (int j = 1; j < vc; ++j)
                for (int k = 0; k < rows; ++k) Dc[k + j * vc] += Ae[k + j * n];
        }
        for (int d = first; d < end; ++d)
            if (!reduceCell<N>(d, t)) {
#pragma omp atomic write
                result = kCprSetupBreakdown;
            }
    }
}

// Multipliers and pressure row of cell d.  False when the cell's
// non-pressure block is singular; its multipliers are then 0, so its row
// (and its restriction) is that of its first equation alone.
template <int N>
bool TrueIMPESPre::reduceCell(int d, int t)
{
    const int v = implicitCount[d];
    double* D = diagonalCopy.data() + diagValueOffsets[d];
    bool ok = true;
    if (v >= 2) {
        double* lower = D + 1 + v;
        // A cell of N unknowns takes the inline forms of the inversion and
        // the products, with their sizes fixed: the operations of the calls
        // below, without a call and a size switch per cell.
        constexpr bool kFixed = N >= 2;
        const bool fixed = kFixed && v == N;
        const auto invert = [&]() {
            if constexpr (kFixed)
                if (fixed) {
                    const bool inverted =
                        dense_block::invertFullPivoting<N - 1>(N - 1, lower, N, threadPivots[t].data()) != 0;
                    if (!inverted) reportFailedInversion(N - 1, lower, N);
                    return inverted;
                }
            return invertDenseBlock(v - 1, lower, v, threadPivots[t].data()) != 0;
        };
        if (!invert()) {
#pragma omp critical(trux_console)
            std::cout << "Breakdown in TrueIMPESPre::setupFirstStage() cell : " << d << std::endl;
            ok = false;
            for (int k = 1; k < v; ++k) D[k * v] = 0.0;
        } else if (fixed) {
            constexpr int kLower = kFixed ? N - 1 : 1;
            dense_block::productThroughWork<1, kLower, kLower>(1, kLower, kLower, D + N, N, lower, N,
                                                               threadBlocks[t].data(), D + N, N);
            denseMatVecUpdate<true>(1, kLower, D, D + N, N, D + 1);
        } else {
            denseMatrixProduct(1, v - 1, D + v, v, lower, v, threadBlocks[t].data());
            denseMatVecSubtract(1, v - 1, D, D + v, v, D + 1);
        }
    }
    double* multipliers = cellMultipliers_.data() + static_cast<std::size_t>(d) * std::max(blockSize - 1, 1);
    for (int k = 1; k < v; ++k) multipliers[k - 1] = D[k * v];
    double* values = pressureMatrix.values.data;
    const int rowFirst = pressureMatrix.rowPointers.data[d];
    const int rowEnd = pressureMatrix.rowPointers.data[d + 1];
    values[rowFirst] = -D[0];
    std::fill(values + rowFirst + 1, values + rowEnd, 0.0);
    for (int e = graphRowStart ? graphRowStart[d] : 0; e < (graphRowStart ? graphRowStart[d + 1] : 0); ++e) {
        const double* Ae = offDiagBlocks + static_cast<std::size_t>(e) * blockEntries;
        copyShort<N>(Ae, v, connectionPressureColumns_.data() + static_cast<std::size_t>(e) * blockSize);
        if (graphEntryPosition_[e] < 0) continue;
        double s = Ae[0];
        for (int k = 1; k < v; ++k) s -= D[k * v] * Ae[k];
        values[graphEntryPosition_[e]] = -s;
    }
    return ok;
}

// The well records' columns reduced like the cells' equations, then either
// their own rows (weight w_E) or the Schur complement of their pressure
// unknowns in the cell rows.
void TrueIMPESPre::addRecordRows()
{
    if (nWellRecords == 0) return;
    const std::vector<FacilityMatrixRecord>& records = recordsOf(wellRecords);
    double* values = pressureMatrix.values.data;
    const int R = nWellRecords;
#pragma omp parallel for schedule(static) if (runParallelOverFacilities(R))
    for (int E = 0; E < R; ++E) {
        const FacilityMatrixRecord& rec = records[E];
        const int first = recordCellStart_[E];
        for (int i = 0; i < rec.cellCount; ++i) {
            const int cell = rec.cells[i];
            const int v = implicitCount[cell];
            const double* B = rec.reservoirFacilityBlock.data() + static_cast<std::size_t>(i) * blockSize;
            const double* m = diagonalCopy.data() + diagValueOffsets[cell];
            double b0 = B[0];
            for (int k = 1; k < v; ++k) b0 -= m[k * v] * B[k];
            reducedCoupling_[first + i] = b0;
        }
        const double D = rec.facilityDiagonal;
        if (eliminateWells) {
            // A record without a pressure derivative stays out of P.
            recordDiagonal_[E] = D != 0.0 ? 1.0 / D : 0.0;
            for (int i = 0; i < rec.cellCount; ++i) reducedCoupling_[first + i] *= recordDiagonal_[E];
            continue;
        }
        const int row = nCells + E;
        const int rowFirst = pressureMatrix.rowPointers.data[row];
        std::fill(values + rowFirst + 1, values + pressureMatrix.rowPointers.data[row + 1], 0.0);
        if (D == 0.0) {
            // A decoupled row of its own; its right-hand side is 0.
            recordValues[E] = 0.0;
            values[rowFirst] = 1.0;
            continue;
        }
        const double C0 = rec.cellCount > 0 ? rec.facilityReservoirBlock[0] : 0.0;
        const double w = std::fabs(C0) < kSmallCouplingDerivative ? kDefaultRecordWeight : -reducedCoupling_[first] / C0;
        recordValues[E] = w;
        values[rowFirst] = D * w;
        for (int i = 0; i < rec.cellCount; ++i) {
            const double Ci = rec.facilityReservoirBlock[static_cast<std::size_t>(i) * blockSize];
            values[cellRecordPosition_[first + i]] -= reducedCoupling_[first + i];
            values[recordRowPosition_[first + i]] += Ci * w;
        }
    }
    if (!eliminateWells) return;
    // Records that share cells add into the same entries: one thread, record
    // order.
    for (int E = 0; E < R; ++E) {
        if (recordDiagonal_[E] == 0.0) continue;
        const FacilityMatrixRecord& rec = records[E];
        const int first = recordCellStart_[E];
        for (int i = 0; i < rec.cellCount; ++i) {
            const double bi = reducedCoupling_[first + i];
            if (bi == 0.0) continue;
            for (int k = 0; k < rec.cellCount; ++k) {
                const double ck = rec.facilityReservoirBlock[static_cast<std::size_t>(k) * blockSize];
                values[pressureEntryPosition(pressureMatrix, rec.cells[i], rec.cells[k])] += bi * ck;
            }
        }
    }
}

void TrueIMPESPre::solve(const MV_Vector_double& b, MV_Vector_double& x)
{
    solveTicks.start();
    const std::vector<FacilityMatrixRecord>& records = recordsOf(wellRecords);
    const int n = nCells;
    double* pr = pressureRhs.data;
    double* ps = pressureSolution.data;
    const bool parallelCells = runParallel(n);
    // Restriction; the first stage's solution starts at zero, so a stage
    // that fails, or does nothing after a failure, leaves zeros.
    const double* multipliers = cellMultipliers_.data();
    const std::size_t stride = static_cast<std::size_t>(std::max(blockSize - 1, 1));
    forEachIndex(n, parallelCells, [&](int i) {
        const int v = implicitCount[i];
        const double* bi = b.data + rowOffsets[i];
        const double* m = multipliers + static_cast<std::size_t>(i) * stride;
        double s = bi[0];
        for (int k = 1; k < v; ++k) s -= m[k - 1] * bi[k];
        pr[i] = -s;
        ps[i] = 0.0;
    });
    std::fill(ps + n, ps + pressureSolution.size, 0.0);
    for (int E = 0; E < nWellRecords; ++E) {
        const FacilityMatrixRecord& rec = records[E];
        double r = 0.0;
        for (int k = 0; k < recordUnknowns_[E]; ++k) r += rec.rowWeights[k] * b.data[recordOffset_[E] + k];
        if (!eliminateWells) {
            pr[nCells + E] = r * recordValues[E];
            continue;
        }
        recordValues[E] = r;
        const int first = recordCellStart_[E];
        for (int i = 0; i < rec.cellCount; ++i) pr[rec.cells[i]] += reducedCoupling_[first + i] * r;
    }

    firstStage->solve(pressureRhs, pressureSolution);

    if (!x.isReference) x.newsize(b.size);
    prolongAndMultiply(x);
    const int size = residual.size;
    double* res = residual.data;
    const bool parallelEntries = runParallelOverEntries(size);
    forEachIndex(size, parallelEntries, [&](int k) { res[k] = b.data[k] - res[k]; });
    secondStage->solve(residual, correction);
    const double* cor = correction.data;
    forEachIndex(size, parallelEntries, [&](int k) { x.data[k] += cor[k]; });
    solveTicks.stop();
}

// x := the prolonged pressure correction (cell pressures, the records'
// pressures spread by their weights, every other unknown 0) and residual :=
// A x.  Only the pressure columns of the cells' blocks meet a nonzero of x,
// so the reservoir rows take those alone (the copies made at the set-up),
// in the order of the block product (the same sums: the other columns add
// zeros).
void TrueIMPESPre::prolongAndMultiply(MV_Vector_double& x)
{
    const std::vector<FacilityMatrixRecord>& records = recordsOf(wellRecords);
    const double* ps = pressureSolution.data;
    residual.newsize(x.size);
    double* y = residual.data;
    const double* diagonalColumns = diagonalPressureColumns_.data();
    const double* connectionColumns = connectionPressureColumns_.data();
    const std::size_t stride = static_cast<std::size_t>(blockSize);
    block_kernels::dispatchWidth(block_kernels::widthOf(blockSize), [&](auto width) {
        constexpr int N = decltype(width)::value;
        forEachIndex(nCells, runParallel(nCells), [&](int i) {
            const int v = implicitCount[i];
            double* xi = x.data + rowOffsets[i];
            double* yi = y + rowOffsets[i];
            const double* d = diagonalColumns + static_cast<std::size_t>(i) * stride;
            const double pi = ps[i];
            if constexpr (N > 0) {
                // A cell with every unknown implicit: its row is summed in
                // registers, two entries an instruction (y is written,
                // never read, so the sums are those of the loops below).
                if (v == N) {
                    block_kernels::RowSum<N> sum;
                    sum.setScaled(d, pi);
                    for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
                        const double* a = connectionColumns + static_cast<std::size_t>(j) * stride;
                        sum.template updateScaled<false>(a, ps[graphColumns[j]]);
                    }
                    xi[0] = pi;
#pragma GCC unroll 4
                    for (int k = 1; k < N; ++k) xi[k] = 0.0;
                    sum.store(yi);
                    return;
                }
            }
            xi[0] = pi;
            for (int k = 1; k < v; ++k) xi[k] = 0.0;
            for (int r = 0; r < v; ++r) yi[r] = d[r] * pi;
            for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
                const double* a = connectionColumns + static_cast<std::size_t>(j) * stride;
                const double p = ps[graphColumns[j]];
                for (int r = 0; r < v; ++r) yi[r] += a[r] * p;
            }
        });
    });
    const int wellBase = rowOffsets[nCells];
    if (x.size > wellBase) std::fill(x.data + wellBase, x.data + x.size, 0.0);
    for (int E = 0; E < nWellRecords; ++E) {
        const FacilityMatrixRecord& rec = records[E];
        double p;
        if (eliminateWells) {
            double r = recordValues[E];
            for (int i = 0; i < rec.cellCount; ++i)
                r -= rec.facilityReservoirBlock[static_cast<std::size_t>(i) * blockSize] * ps[rec.cells[i]];
            p = r * recordDiagonal_[E];
            recordValues[E] = p;
        } else {
            p = ps[nCells + E];
        }
        for (int k = 0; k < recordUnknowns_[E]; ++k) x.data[recordOffset_[E] + k] = rec.rowMarkers[k] * p;
    }
    const int nR = matrix->reservoirSize;
    const int nF = matrix->facilitySize;
    if (nF <= 0) return;
    MV_VectorRef xR(x.data, nR), yR(y, nR), xF(x.data + nR, nF), yF(y + nR, nF);
    matrix->partRF->axpy(xF, yR);
    std::fill(yF.data, yF.data + nF, 0.0);
    matrix->partFR->axpy(xR, yF);
    matrix->partFF->axpy(xF, yF);
}
