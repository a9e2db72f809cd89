#pragma once
// Block-Jacobi preconditioner of the reservoir part over a partition of the
// cells into B blocks (the solver partition), one block ILU(0) or ILU(k)
// factorisation per block, couplings between blocks dropped.
//
// The partition is made at the first set-up and kept: read from the
// partition file named in the deck (raw int32 per cell, no header; its
// length and values are checked), or computed by METIS from the cell graph
// weighted by the coupling strengths and then cached as
// "<log name>.solver_partition.bin" when an output prefix is set.  The
// strength of the coupling of cells i and j is the largest entry of A_ij and
// A_ji scaled by the two diagonals, |a_ij(r,c)| / sqrt(|a_ii(r,r)| |a_jj(c,c)|),
// so that METIS cuts the couplings the factorisation can best do without
// (measured on SPE9 in 8 blocks: 1,973 linear iterations with the weights
// |a_ij(0,0)|, 1,844 with these).  Blocks that receive no cell are skipped.
//
// With overlapLayers > 0 each block's factorisation also covers the cells
// within that many couplings of its own (restricted additive Schwarz): it
// solves over them all and writes back only its own cells.  Overlapping
// blocks share rows of A, so this needs the block ILU(0) factors in storage
// of their own (every block of one width of 1 to 4 and the matrix within
// ownFactorLimitBytes); otherwise, and for ILU(k) blocks, the blocks do not
// overlap.  Per-block work (set-up, application) runs in regions of B
// threads with a static schedule over the blocks; each block writes only
// its own cells (block ILU(0) without overlap reads and writes them in the
// global vectors; with overlap it reads x in place and writes its own cells
// of y from inside the backward sweep, the sweeps' values in a per-block
// vector; block ILU(k) through per-block copies).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "LinearSolvers/BlockPtrMatrix.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/Preconditioner.h"

// Strength of the coupling of rows i and j = A.columns[e] (e an entry of
// row i): the largest |a_ij(r,c)| and |a_ji(c,r)| over the blocks' entries,
// each over sqrt(|a_ii(r,r)| |a_jj(c,c)|), entries with a zero diagonal
// left out.  The same from either row, as METIS needs of an edge weight.
double couplingStrength(const BlockPtrMatrix& A, int i, int e);

class BlockJacobiPre : public Preconditioner {
public:
    // partitionFileName is read at the first set-up (kept by reference).
    BlockJacobiPre(int blockCount, int level, const std::string& partitionFileName);
    ~BlockJacobiPre() override;

    // 0, or 1 when some block's factorisation broke down (all blocks are
    // still set up).  cellsChanged rebuilds the per-block sub-matrices (it
    // must be true whenever A's block storage was rebuilt).
    int setupFromA(BlockPtrMatrix& A, bool cellsChanged);
    void partition(const BlockPtrMatrix& A);
    void updateStructure(const BlockPtrMatrix& A);
    void solve(const MV_Vector_double& x, MV_Vector_double& y) override;

    int blockCount;
    // Layers of neighbours each block's factorisation covers beyond its own
    // cells (0: plain block-Jacobi).  Read at every set-up.
    int overlapLayers = 0;
    bool partitioned = false;
    // The cells of each block (its own, ascending).
    std::vector<std::vector<int>> blockCells;
    // The cells each block's factorisation covers (ascending): its own and,
    // with overlap, their neighbours; and whether each is its own.
    std::vector<std::vector<int>> blockReach;
    std::vector<std::vector<char>> blockReachOwned;
    // Per cell of a block's reach (the cells of the factorisation).
    std::vector<std::vector<int>> blockCellSizes;
    std::vector<std::vector<int>> blockCellOffsets;
    std::vector<std::vector<int>> blockCellPositions;
    std::vector<std::unique_ptr<Preconditioner>> blockPreconditioners;
    std::vector<std::unique_ptr<BlockPtrMatrix>> blockMatrices;
    std::vector<MV_Vector_double> outputWork;
    std::vector<MV_Vector_double> inputWork;
    const std::string& partitionFileName;
    // The block ILU(0) factors go into storage of their own (read in sweep
    // order, about twice as fast to apply) only while that copy of the
    // whole matrix's blocks stays within this many bytes; a larger system
    // factorises in place, where the copy would raise the run's peak
    // memory by the size of the matrix.  A matrix of read-only blocks (no
    // copy of its own) always takes the own storage.
    std::size_t ownFactorLimitBytes = std::size_t{16} << 20;

private:
    // body(d) for every block d: one block per thread of a team of
    // blockCount threads, or all blocks in order on the calling thread when
    // the matrix is too small to pay for a team (the blocks are independent,
    // so the result is the same).
    template <class Body>
    void forEachBlock(Body&& body)
    {
        const int B = blockCount;
        if (B > 1 && runParallel(partitionedRows_)) {
#pragma omp parallel for num_threads(B) schedule(static)
            for (int d = 0; d < B; ++d) body(d);
        } else {
            for (int d = 0; d < B; ++d) body(d);
        }
    }
    void readPartition(std::vector<int>& part, int n) const;
    void metisPartition(const BlockPtrMatrix& A, std::vector<int>& part) const;
    // blockReach and blockReachOwned for `layers` layers of overlap.
    void buildReach(const BlockPtrMatrix& A, int layers);
    // Whether the blocks may overlap on A: the factors go into storage of
    // their own.
    bool overlapPossible(const BlockPtrMatrix& A, std::size_t matrixBytes) const;
    int partitionedRows_ = -1;
    // Layers of overlap of the current blockReach.
    int reachLayers_ = 0;
    // The blocks are BILU0Pre, which solve in the global vectors (no copy
    // of each block's segments in and out).
    bool level0_;
};
