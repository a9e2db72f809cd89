// The compact pointer matrix of a SubRRBlk: its reduced operator (every
// cell's implicit unknowns only) as a BlockPtrMatrix for the block ILU
// preconditioners.  The pattern (graph plus diagonal) is built once; the
// values are reallocated for the current implicit counts by buildMatPtr and
// refilled by setupMatData.  With sharePointerBlocks, while every cell has
// all its unknowns implicit (the two layouts then agree) and the blocks
// have loops of their own, the pointer matrix points at this matrix's own
// blocks, marked read-only, and holds no copy: setupMatData has nothing to
// do.
#include <cstring>

#include <omp.h>

#include "Formulations/ConnectionGraph.h"
#include "LinearSolvers/BlockKernels.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/SubRRBlk.h"

void SubRRBlk::buildMatPtr()
{
    if (!ptrMatrix) {
        ptrMatrix = std::make_unique<BlockPtrMatrix>();
        diagValueOffsets.assign(static_cast<std::size_t>(nCells) + 1, 0);
        ConnectionGraph local;
        const ConnectionGraph* graph = graph_;
        if (!graph || graph->rowStart.empty() || graph->rowCount() < nCells) {
            local.rowStart.assign(static_cast<std::size_t>(nCells) + 1, 0);
            graph = &local;
        }
        ptrMatrix->buildPattern(blockMap, *graph, nCells, nPrimary);
    }
    ptrMatrix->setBlockSizes(implicitCount, rowOffsets.data());
    for (int i = 0; i < nCells; ++i)
        diagValueOffsets[i + 1] = diagValueOffsets[i] + implicitCount[i] * implicitCount[i];
    bool share = sharePointerBlocks && block_kernels::widthOf(nPrimary) > 0;
    for (int i = 0; share && i < nCells; ++i) share = implicitCount[i] == nPrimary;
    ptrMatrix->readOnlyBlocks = share;
    const int n = nCells;
    if (share) {
        std::vector<double>().swap(ptrMatrix->valueStorage());
        forEachIndex(n, runParallel(n), [&](int i) {
            ptrMatrix->blocks[blockMap[i]] = diagonalBlock(i);
            for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j)
                ptrMatrix->blocks[blockMap[n + j]] = connectionBlock(j);
        });
        return;
    }
    std::vector<std::size_t> connectionOffsets(static_cast<std::size_t>(nConns) + 1);
    connectionOffsets[0] = static_cast<std::size_t>(diagValueOffsets[nCells]);
    for (int i = 0; i < nCells; ++i)
        for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j)
            connectionOffsets[j + 1] =
                connectionOffsets[j] + static_cast<std::size_t>(implicitCount[i]) * implicitCount[graphColumns[j]];
    std::vector<double>& values = ptrMatrix->valueStorage();
    values.assign(connectionOffsets[nConns], 0.0);
    double* base = values.data();
    forEachIndex(n, runParallel(n), [&](int i) {
        ptrMatrix->blocks[blockMap[i]] = base + diagValueOffsets[i];
        for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j)
            ptrMatrix->blocks[blockMap[n + j]] = base + connectionOffsets[j];
    });
}

void SubRRBlk::setupMatData()
{
    if (ptrMatrix->readOnlyBlocks) return;
    const int n = nCells;
    const int E = nPrimary;
    block_kernels::dispatchWidth(block_kernels::widthOf(E), [&](auto width) {
        constexpr int N = decltype(width)::value;
        // A block between two cells with every unknown implicit is the whole
        // E x E block: one copy of a size known when compiled (a few vector
        // moves) instead of loops over its entries.
        constexpr std::size_t kBytes = static_cast<std::size_t>(N) * N * sizeof(double);
        const auto copy = [E](int rows, int columns, const double* from, double* to) {
            if (N > 0 && rows == N && columns == N) {
                std::memcpy(to, from, kBytes);
                return;
            }
            for (int k = 0; k < columns; ++k)
                for (int r = 0; r < rows; ++r) to[r + k * rows] = from[r + static_cast<std::size_t>(k) * E];
        };
        forEachIndex(n, runParallel(n), [&](int i) {
            const int m = implicitCount[i];
            copy(m, m, diagonalBlock(i), ptrMatrix->blocks[blockMap[i]]);
            for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j)
                copy(m, implicitCount[graphColumns[j]], connectionBlock(j), ptrMatrix->blocks[blockMap[n + j]]);
        });
    });
}
