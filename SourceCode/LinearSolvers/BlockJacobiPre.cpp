/*
 * Splits the rows of a block matrix into groups, factorises the sub-matrix of each group by itself
 * and applies those factors to a vector. A set-up runs in a fixed order: assign cells to blocks,
 * extend the blocks by their overlap, cut the sub-matrices with their size and position tables,
 * then factorise. Later set-ups repeat only the stages whose inputs changed, which partitioned,
 * partitionedRows_ and reachLayers_ record. The application reads those same tables to find a
 * cell's segment in the global vectors or in the per-block copies, so it needs a completed set-up.
 * Threads divide the work by block and write to disjoint entries.
 */
#include "LinearSolvers/BlockJacobiPre.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <metis.h>
#include <omp.h>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "LinearSolvers/BILU0Pre.h"
#include "LinearSolvers/BILUkPre.h"
#include "LinearSolvers/BlockKernels.h"

// Both diagonal blocks supply the scaling, so a row without a stored diagonal block gives strength
// 0. A missing A_ji only leaves the one-sided value of A_ij.
double couplingStrength(const BlockPtrMatrix& A, int i, int e)
{
    const int j = A.columns[e];
    const int bi = A.blockSizes[i];
    const int bj = A.blockSizes[j];
    const double* di = A.findBlock(i, i);
    const double* dj = A.findBlock(j, j);
    if (di == nullptr || dj == nullptr) return 0.0;
    const double* aij = A.blocks[e];
    const double* aji = A.findBlock(j, i);
    double strength = 0.0;
    for (int c = 0; c < bj; ++c)
        for (int r = 0; r < bi; ++r) {
            // Example: |a_ij(r,c)| = 3 with diagonal entries 4 and 9 gives 3 / sqrt(36) = 0.5,
            // independent of the units of the two rows.
            const double scale = std::sqrt(std::fabs(di[r + r * bi]) * std::fabs(dj[c + c * bj]));
            // Written as a negated comparison so that a NaN scale is skipped along with a zero
            // one; either would spoil the division below.
            if (!(scale > 0.0)) continue;
            double a = std::fabs(aij[r + c * bi]);
            // Blocks are stored by columns: entry (r, c) of A_ij lies at r + c * bi, and its
            // mirror (c, r) of A_ji at c + r * bj, because that block has bj rows.
            if (aji != nullptr) a = std::max(a, std::fabs(aji[c + r * bj]));
            strength = std::max(strength, a / scale);
        }
    return strength;
}

// A block count below 1 becomes 1. The file name is held by reference, so the caller's string has
// to outlive this object.
BlockJacobiPre::BlockJacobiPre(int blocks, int level, const std::string& fileName)
    : blockCount(std::max(blocks, 1)), partitionFileName(fileName), level0_(level < 1)
{
    const int B = blockCount;
    blockPreconditioners.resize(static_cast<std::size_t>(B));
    blockMatrices.resize(static_cast<std::size_t>(B));
    blockCellSizes.resize(static_cast<std::size_t>(B));
    blockCellOffsets.resize(static_cast<std::size_t>(B));
    blockCellPositions.resize(static_cast<std::size_t>(B));
    outputWork.resize(static_cast<std::size_t>(B));
    inputWork.resize(static_cast<std::size_t>(B));
    // Each block's objects are created by the thread that will use them.
#pragma omp parallel for num_threads(B) schedule(static)
    for (int d = 0; d < B; ++d) {
        // The test matches the one that sets level0_; set-up and application rely on it when they
        // cast these pointers to BILU0Pre without a check.
        if (level < 1) blockPreconditioners[d] = std::make_unique<BILU0Pre>();
        else blockPreconditioners[d] = std::make_unique<BILUkPre>(level);
    }
}

BlockJacobiPre::~BlockJacobiPre() = default;

// Expects part to hold n entries already, since the read goes straight into its storage.
void BlockJacobiPre::readPartition(std::vector<int>& part, int n) const
{
    std::ifstream in(partitionFileName, std::ios::binary);
    if (!in) {
        fatalError("Cannot open " + partitionFileName + " for reading the solver partition data!\n",
                   kExitInternalError);
    }
    in.seekg(0, std::ios::end);
    const std::streamoff bytes = in.tellg();
    in.seekg(0, std::ios::beg);
    // Checked before the read so that exactly n four-byte values fill part: 1,000 cells need 4,000
    // bytes. A failed position query yields -1 and is refused here too.
    if (bytes != static_cast<std::streamoff>(n) * 4)
        fatalError("Solver partition file " + partitionFileName + " holds " + std::to_string(bytes) + " bytes; the " +
                       std::to_string(n) + " active cells need " + std::to_string(static_cast<long long>(n) * 4) +
                       "\n",
                   kExitInputError);
    in.read(reinterpret_cast<char*>(part.data()), static_cast<std::streamsize>(n) * 4);
    // A cell with a number outside the range would be collected by no block, and the application
    // would then leave its entries of y unwritten.
    for (int k = 0; k < n; ++k)
        if (part[k] < 0 || part[k] >= blockCount)
            fatalError("Solver partition file " + partitionFileName + ": cell " + std::to_string(k) + " is in part " +
                           std::to_string(part[k]) + ", outside 0 .. " + std::to_string(blockCount - 1) + "\n",
                       kExitInputError);
}

// Leaves part untouched when fewer than two parts are possible, so the caller's initial zeros put
// all cells into block 0.
void BlockJacobiPre::metisPartition(const BlockPtrMatrix& A, std::vector<int>& part) const
{
    const int n = A.rows;
    // With fewer cells than blocks METIS is asked for one part per cell; the surplus blocks stay
    // empty.
    const int parts = std::min(blockCount, n);
    if (parts < 2) return;
    std::vector<idx_t> xadj(static_cast<std::size_t>(n) + 1);
    // METIS wants the graph without self-edges, so the offsets drop one diagonal entry per row:
    // row starts 0, 3, 5 become 0, 2, 3. This requires exactly one diagonal entry in each row.
    // Knowing the offsets beforehand lets the threads below fill their rows independently.
    for (int i = 0; i <= n; ++i) xadj[i] = A.rowStart[i] - i;
    const std::size_t edges = static_cast<std::size_t>(xadj[n]);
    std::vector<idx_t> adjncy(edges);
    std::vector<double> weight(edges);
    double largest = -std::numeric_limits<double>::max();
#pragma omp parallel for schedule(static) reduction(max : largest)
    for (int i = 0; i < n; ++i) {
        std::size_t k = static_cast<std::size_t>(xadj[i]);
        for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e) {
            const int j = A.columns[e];
            if (j == i) continue;
            adjncy[k] = j;
            const double w = couplingStrength(A, i, e);
            weight[k] = w;
            // The comparison is false for NaN, so such a weight does not become the maximum; an
            // infinite one does and turns the scaling off below.
            if (w > largest) largest = w;
            ++k;
        }
    }
    // The strongest edge weighs 10000.  All-zero (or non-finite) couplings:
    // every edge weighs 1.
    const bool scaled = largest > 0.0 && std::isfinite(largest);
    const double scale = scaled ? 10000.0 / largest : 0.0;
    std::vector<idx_t> adjwgt(edges, 1);
#pragma omp parallel for schedule(static)
    for (std::size_t k = 0; k < edges; ++k) {
        const double w = weight[k] * scale;
        // METIS takes positive integer weights, hence the floor of 1. With a largest strength of
        // 0.5 the scale is 20000: a strength of 0.01 weighs 200, while 0.00001 would give 0.2 and
        // weighs 1.
        adjwgt[k] = (scaled && std::isfinite(w) && w >= 1.0) ? static_cast<idx_t>(w) : 1;
    }
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    // METIS computes two partitionings and keeps the one with the smaller cut.
    options[METIS_OPTION_NCUTS] = 2;
    idx_t nvtxs = n;
    idx_t ncon = 1;
    idx_t nparts = parts;
    idx_t edgecut = 0;
    std::vector<idx_t> result(static_cast<std::size_t>(n), 0);
    // The null arguments select METIS defaults: all cells weigh the same, the parts have equal
    // target sizes and the imbalance tolerance is the standard one.
    const int status = METIS_PartGraphRecursive(&nvtxs, &ncon, xadj.data(), adjncy.data(), nullptr, nullptr,
                                                adjwgt.data(), &nparts, nullptr, nullptr, options, &edgecut,
                                                result.data());
    if (status != METIS_OK)
        fatalError("METIS_PartGraphRecursive failed with code " + std::to_string(status) +
                       " for the solver partition of " + std::to_string(n) + " cells into " +
                       std::to_string(parts) + " parts\n",
                   kExitInternalError);
    // idx_t can be 32 or 64 bits wide depending on the METIS build; the conversion to int fixes
    // the width of the values written to the file below.
    for (int i = 0; i < n; ++i) part[i] = static_cast<int>(result[i]);

    Logger& logger = Logger::instance();
    if (logger.name() != logger.referenceName()) {
        const std::string fileName = logger.name() + ".solver_partition.bin";
        std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
        // A file that cannot be opened is passed over, as the run continues with the partition in
        // memory. The layout written is the one readPartition expects.
        if (out) {
            out.write(reinterpret_cast<const char*>(part.data()), static_cast<std::streamsize>(n) * 4);
            closeWrittenFile(out, fileName);
        }
    }
}

void BlockJacobiPre::partition(const BlockPtrMatrix& A)
{
    const int n = A.rows;
    const int B = blockCount;
    std::vector<int> part(static_cast<std::size_t>(n), 0);
    if (B >= 2) {
        if (!partitionFileName.empty()) readPartition(part, n);
        else metisPartition(A, part);
    }
    blockCells.assign(static_cast<std::size_t>(B), {});
#pragma omp parallel for num_threads(B) schedule(static)
    // Each block scans the whole of part for its own number. That costs B passes over n cells but
    // yields ascending lists without any sharing between threads.
    for (int d = 0; d < B; ++d) {
        std::vector<int>& cells = blockCells[d];
        // Reserves one percent above an even share, for example 252 entries for 1,000 cells in 4
        // blocks; a larger block simply grows.
        cells.reserve(static_cast<std::size_t>(n * 1.01 / B));
        for (int k = 0; k < n; ++k)
            if (part[k] == d) cells.push_back(k);
    }
    partitioned = true;
    partitionedRows_ = n;
    // No requested layer count equals -1, so the next set-up is bound to rebuild the reach from
    // the new cell lists.
    reachLayers_ = -1;
}

// Widens each block by a breadth-first search along the rows of A, one layer per pass. On a chain
// of cells coupled to their neighbours, own cells 4 and 5 with two layers first reach 3 and 6,
// then 2 and 7, giving 2 to 7.
void BlockJacobiPre::buildReach(const BlockPtrMatrix& A, int layers)
{
    const int n = A.rows;
    const int B = blockCount;
    blockReach.resize(static_cast<std::size_t>(B));
    blockReachOwned.resize(static_cast<std::size_t>(B));
#pragma omp parallel for num_threads(B) schedule(static)
    for (int d = 0; d < B; ++d) {
        const std::vector<int>& own = blockCells[d];
        std::vector<int>& reach = blockReach[d];
        std::vector<char>& owned = blockReachOwned[d];
        if (layers < 1 || B < 2) {
            reach = own;
            owned.assign(own.size(), 1);
            continue;
        }
        // 2: own cell, 1: reached by a coupling, 0: outside the block.
        std::vector<char> mark(static_cast<std::size_t>(n), 0);
        for (int c : own) mark[static_cast<std::size_t>(c)] = 2;
        std::vector<int> front = own;
        std::vector<int> next;
        for (int layer = 0; layer < layers && !front.empty(); ++layer) {
            next.clear();
            for (int c : front)
                for (int e = A.rowStart[c]; e < A.rowStart[c + 1]; ++e) {
                    const int j = A.columns[e];
                    // Skipping marked cells keeps own cells at mark 2 and lets a cell enter the
                    // front only once.
                    if (mark[static_cast<std::size_t>(j)] != 0) continue;
                    mark[static_cast<std::size_t>(j)] = 1;
                    next.push_back(j);
                }
            front.swap(next);
        }
        reach.clear();
        owned.clear();
        // Collecting by cell index instead of by order of discovery gives the ascending order that
        // blockReach promises.
        for (int c = 0; c < n; ++c)
            if (mark[static_cast<std::size_t>(c)] != 0) {
                reach.push_back(c);
                owned.push_back(mark[static_cast<std::size_t>(c)] == 2 ? 1 : 0);
            }
    }
    reachLayers_ = layers;
}

bool BlockJacobiPre::overlapPossible(const BlockPtrMatrix& A, std::size_t matrixBytes) const
{
    if (!level0_ || blockCount < 2 || matrixBytes > ownFactorLimitBytes) return false;
    const int width = block_kernels::widthOf(A.blockSize);
    if (width == 0) return false;
    // One row of a different size is enough to refuse, since the block size of the matrix alone
    // does not show that all rows share it.
    for (int i = 0; i < A.rows; ++i)
        if (A.blockSizes[i] != width) return false;
    return true;
}

void BlockJacobiPre::updateStructure(const BlockPtrMatrix& A)
{
    const int B = blockCount;
    // Covers a direct call after partition, which leaves no valid reach; the blocks then get no
    // overlap.
    if (reachLayers_ < 0 || blockReach.size() != static_cast<std::size_t>(B)) buildReach(A, 0);
#pragma omp parallel for num_threads(B) schedule(static)
    for (int d = 0; d < B; ++d) {
        const std::vector<int>& cells = blockReach[d];
        const int f = static_cast<int>(cells.size());
        std::vector<int>& sizes = blockCellSizes[d];
        std::vector<int>& offsets = blockCellOffsets[d];
        std::vector<int>& positions = blockCellPositions[d];
        sizes.resize(static_cast<std::size_t>(f));
        offsets.assign(static_cast<std::size_t>(f) + 1, 0);
        positions.resize(static_cast<std::size_t>(f));
        for (int i = 0; i < f; ++i) {
            sizes[i] = A.blockSizes[cells[i]];
            // Offsets number the block's unknowns from 0 without gaps: sizes 3, 3, 1 give 0, 3, 6,
            // 7. Positions keep the cells' places in the global vectors.
            offsets[i + 1] = offsets[i] + sizes[i];
            positions[i] = A.rowPositions[cells[i]];
        }
        // The old sub-matrix is released first so that it and its successor do not occupy memory
        // together. A block without cells keeps a null pointer, which set-up and application test
        // for.
        blockMatrices[d].reset();
        if (f > 0) blockMatrices[d] = std::make_unique<BlockPtrMatrix>(A, cells, sizes.data(), offsets.data());
        // Block ILU(0) without overlap works directly in the global vectors and needs no copies.
        if (!level0_ || reachLayers_ > 0) {
            inputWork[d].newsize(offsets[f]);
            outputWork[d].newsize(offsets[f]);
        }
    }
}

int BlockJacobiPre::setupFromA(BlockPtrMatrix& A, bool cellsChanged)
{
    if (!partitioned || partitionedRows_ != A.rows) {
        partition(A);
        cellsChanged = true;
    }
    std::size_t bytes = 0;
    if (level0_)
        for (int i = 0; i < A.rows; ++i) {
            const std::size_t width = static_cast<std::size_t>(A.blockSizes[i]);
            // Counts the blocks of a row as square with the row's own width: 7 blocks of width 3
            // make 7 * 9 * 8 = 504 bytes. The sum is compared with ownFactorLimitBytes.
            bytes += static_cast<std::size_t>(A.rowStart[i + 1] - A.rowStart[i]) * width * width * sizeof(double);
        }
    // The blocks overlap only while each keeps its factors apart from A's
    // shared rows; a change either way lays the blocks out again.
    const int layers = overlapLayers > 0 && overlapPossible(A, bytes) ? overlapLayers : 0;
    // Must come before updateStructure, which cuts the sub-matrices from blockReach. A fresh
    // partition has set reachLayers_ to -1 and so passes this test.
    if (layers != reachLayers_) {
        buildReach(A, layers);
        cellsChanged = true;
    }
    if (cellsChanged) updateStructure(A);
    if (A.readOnlyBlocks && !level0_)
        fatalError(kExitInternalError, "BlockJacobiPre: block ILU(k) would factorise read-only blocks in place\n");
    // Blocks that are another matrix's numbers are factorised into storage
    // of their own at any size: the pointer matrix then holds no copy, so
    // the factors take its place and the peak stays.
    if (level0_)
        for (std::unique_ptr<Preconditioner>& pre : blockPreconditioners)
            if (pre)
                static_cast<BILU0Pre*>(pre.get())->ownFactorsAllowed =
                    A.readOnlyBlocks || bytes <= ownFactorLimitBytes;
    // Shared by the team. Blocks only ever store 1 in it, so an atomic write is enough and the
    // order of failures does not matter.
    int result = 0;
    forEachBlock([&](int d) {
        if (!blockMatrices[d]) return;
        if (blockPreconditioners[d]->setup(*blockMatrices[d]) != 0) {
#pragma omp atomic write
            result = 1;
        }
    });
    return result;
}

void BlockJacobiPre::solve(const MV_Vector_double& x, MV_Vector_double& y)
{
    // A y that is a reference keeps its size, so it must already have room for all entries of x.
    if (!y.isReference) y.newsize(x.size);
    forEachBlock([&](int d) {
        if (!blockMatrices[d]) return;
        if (level0_ && reachLayers_ == 0) {
            // Block ILU(0) works on the cells' segments where they stand.
            static_cast<BILU0Pre*>(blockPreconditioners[d].get())
                ->solveAt(x.data, y.data, blockCellPositions[d].data());
            return;
        }
        const std::vector<int>& sizes = blockCellSizes[d];
        const std::vector<int>& offsets = blockCellOffsets[d];
        const std::vector<int>& positions = blockCellPositions[d];
        // Overlapping block ILU(0) blocks read x and write their own cells
        // of y from inside the substitutions (a copy of x's segments in and
        // of the result out cost the 2-thread application a third of its
        // time); x in place of y would let one block read a cell another
        // has already written, so that case takes the copies.
        if (level0_ && x.data != y.data &&
            static_cast<BILU0Pre*>(blockPreconditioners[d].get())
                ->solveGathered(x.data, outputWork[d].data, y.data, positions.data(), blockReachOwned[d].data()))
            return;
        // Copy path, taken by block ILU(k), by overlapping blocks with x and y in the same
        // storage, and when solveGathered returns false.
        const int f = static_cast<int>(sizes.size());
        double* in = inputWork[d].data;
        for (int i = 0; i < f; ++i)
            std::copy(x.data + positions[i], x.data + positions[i] + sizes[i], in + offsets[i]);
        // The gathered copy is numbered by the local offsets, so these take the place of the
        // global positions used without overlap.
        if (level0_)
            static_cast<BILU0Pre*>(blockPreconditioners[d].get())->solveAt(in, outputWork[d].data, offsets.data());
        else
            blockPreconditioners[d]->solve(inputWork[d], outputWork[d]);
        // Only the block's own cells: the others belong to a block beside it.
        const double* out = outputWork[d].data;
        const std::vector<char>& owned = blockReachOwned[d];
        // The partition gives a cell to exactly one block, so together the blocks fill y once and
        // no two threads write the same entry.
        for (int i = 0; i < f; ++i)
            if (owned[i]) std::copy(out + offsets[i], out + offsets[i] + sizes[i], y.data + positions[i]);
    });
}
