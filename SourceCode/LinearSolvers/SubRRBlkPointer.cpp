// The compact pointer matrix of a SubRRBlk: its reduced operator (every
// cell's implicit unknowns only) as a BlockPtrMatrix for the block ILU
// preconditioners.  The pattern (graph plus diagonal) is built once; the
// values are reallocated for the current implicit counts by buildMatPtr and
// refilled by setupMatData.
#include <omp.h>

#include "Formulations/ConnectionGraph.h"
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
    std::vector<std::size_t> connectionOffsets(static_cast<std::size_t>(nConns) + 1);
    connectionOffsets[0] = static_cast<std::size_t>(diagValueOffsets[nCells]);
    for (int i = 0; i < nCells; ++i)
        for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j)
            connectionOffsets[j + 1] =
                connectionOffsets[j] + static_cast<std::size_t>(implicitCount[i]) * implicitCount[graphColumns[j]];
    std::vector<double>& values = ptrMatrix->valueStorage();
    values.assign(connectionOffsets[nConns], 0.0);
    double* base = values.data();
    const int n = nCells;
    forEachIndex(n, runParallel(n), [&](int i) {
        ptrMatrix->blocks[blockMap[i]] = base + diagValueOffsets[i];
        for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j)
            ptrMatrix->blocks[blockMap[n + j]] = base + connectionOffsets[j];
    });
}

void SubRRBlk::setupMatData()
{
    const int n = nCells;
    const int E = nPrimary;
    forEachIndex(n, runParallel(n), [&](int i) {
        const int m = implicitCount[i];
        const double* diag = diagonalBlock(i);
        double* target = ptrMatrix->blocks[blockMap[i]];
        for (int k = 0; k < m; ++k)
            for (int r = 0; r < m; ++r) target[r + k * m] = diag[r + static_cast<std::size_t>(k) * E];
        for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
            const int u = implicitCount[graphColumns[j]];
            const double* block = connectionBlock(j);
            double* out = ptrMatrix->blocks[blockMap[n + j]];
            for (int k = 0; k < u; ++k)
                for (int r = 0; r < m; ++r) out[r + k * m] = block[r + static_cast<std::size_t>(k) * E];
        }
    });
}
