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
        if (level < 1) blockPreconditioners[d] = std::make_unique<BILU0Pre>();
        else blockPreconditioners[d] = std::make_unique<BILUkPre>(level);
    }
}

BlockJacobiPre::~BlockJacobiPre() = default;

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
    if (bytes != static_cast<std::streamoff>(n) * 4)
        fatalError("Solver partition file " + partitionFileName + " holds " + std::to_string(bytes) + " bytes; the " +
                       std::to_string(n) + " active cells need " + std::to_string(static_cast<long long>(n) * 4) +
                       "\n",
                   kExitInputError);
    in.read(reinterpret_cast<char*>(part.data()), static_cast<std::streamsize>(n) * 4);
    for (int k = 0; k < n; ++k)
        if (part[k] < 0 || part[k] >= blockCount)
            fatalError("Solver partition file " + partitionFileName + ": cell " + std::to_string(k) + " is in part " +
                           std::to_string(part[k]) + ", outside 0 .. " + std::to_string(blockCount - 1) + "\n",
                       kExitInputError);
}

void BlockJacobiPre::metisPartition(const BlockPtrMatrix& A, std::vector<int>& part) const
{
    const int n = A.rows;
    const int parts = std::min(blockCount, n);
    if (parts < 2) return;
    std::vector<idx_t> xadj(static_cast<std::size_t>(n) + 1);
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
            const double w = std::fabs(A.blocks[e][0]);
            weight[k] = w;
            if (w > largest) largest = w;
            ++k;
        }
    }
    // All-zero (or non-finite) couplings: every edge weighs 1.
    const bool scaled = largest > 0.0 && std::isfinite(largest);
    const double scale = scaled ? 10000.0 / largest : 0.0;
    std::vector<idx_t> adjwgt(edges, 1);
#pragma omp parallel for schedule(static)
    for (std::size_t k = 0; k < edges; ++k) {
        const double w = weight[k] * scale;
        adjwgt[k] = (scaled && std::isfinite(w) && w >= 1.0) ? static_cast<idx_t>(w) : 1;
    }
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NCUTS] = 2;
    idx_t nvtxs = n;
    idx_t ncon = 1;
    idx_t nparts = parts;
    idx_t edgecut = 0;
    std::vector<idx_t> result(static_cast<std::size_t>(n), 0);
    const int status = METIS_PartGraphRecursive(&nvtxs, &ncon, xadj.data(), adjncy.data(), nullptr, nullptr,
                                                adjwgt.data(), &nparts, nullptr, nullptr, options, &edgecut,
                                                result.data());
    if (status != METIS_OK)
        fatalError("METIS_PartGraphRecursive failed with code " + std::to_string(status) +
                       " for the solver partition of " + std::to_string(n) + " cells into " +
                       std::to_string(parts) + " parts\n",
                   kExitInternalError);
    for (int i = 0; i < n; ++i) part[i] = static_cast<int>(result[i]);

    Logger& logger = Logger::instance();
    if (logger.name() != logger.referenceName()) {
        const std::string fileName = logger.name() + ".solver_partition.bin";
        std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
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
    for (int d = 0; d < B; ++d) {
        std::vector<int>& cells = blockCells[d];
        cells.reserve(static_cast<std::size_t>(n * 1.01 / B));
        for (int k = 0; k < n; ++k)
            if (part[k] == d) cells.push_back(k);
    }
    partitioned = true;
    partitionedRows_ = n;
}

void BlockJacobiPre::updateStructure(const BlockPtrMatrix& A)
{
    const int B = blockCount;
#pragma omp parallel for num_threads(B) schedule(static)
    for (int d = 0; d < B; ++d) {
        const std::vector<int>& cells = blockCells[d];
        const int f = static_cast<int>(cells.size());
        std::vector<int>& sizes = blockCellSizes[d];
        std::vector<int>& offsets = blockCellOffsets[d];
        std::vector<int>& positions = blockCellPositions[d];
        sizes.resize(static_cast<std::size_t>(f));
        offsets.assign(static_cast<std::size_t>(f) + 1, 0);
        positions.resize(static_cast<std::size_t>(f));
        for (int i = 0; i < f; ++i) {
            sizes[i] = A.blockSizes[cells[i]];
            offsets[i + 1] = offsets[i] + sizes[i];
            positions[i] = A.rowPositions[cells[i]];
        }
        blockMatrices[d].reset();
        if (f > 0) blockMatrices[d] = std::make_unique<BlockPtrMatrix>(A, cells, sizes.data(), offsets.data());
        if (!level0_) {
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
    if (cellsChanged) updateStructure(A);
    if (level0_) {
        std::size_t bytes = 0;
        for (int i = 0; i < A.rows; ++i) {
            const std::size_t width = static_cast<std::size_t>(A.blockSizes[i]);
            bytes += static_cast<std::size_t>(A.rowStart[i + 1] - A.rowStart[i]) * width * width * sizeof(double);
        }
        for (std::unique_ptr<Preconditioner>& pre : blockPreconditioners)
            if (pre) static_cast<BILU0Pre*>(pre.get())->ownFactorsAllowed = bytes <= ownFactorLimitBytes;
    }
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
    if (!y.isReference) y.newsize(x.size);
    forEachBlock([&](int d) {
        if (!blockMatrices[d]) return;
        if (level0_) {
            // Block ILU(0) works on the cells' segments where they stand.
            static_cast<BILU0Pre*>(blockPreconditioners[d].get())
                ->solveAt(x.data, y.data, blockCellPositions[d].data());
            return;
        }
        const std::vector<int>& sizes = blockCellSizes[d];
        const std::vector<int>& offsets = blockCellOffsets[d];
        const std::vector<int>& positions = blockCellPositions[d];
        const int f = static_cast<int>(sizes.size());
        double* in = inputWork[d].data;
        for (int i = 0; i < f; ++i)
            std::copy(x.data + positions[i], x.data + positions[i] + sizes[i], in + offsets[i]);
        blockPreconditioners[d]->solve(inputWork[d], outputWork[d]);
        const double* out = outputWork[d].data;
        for (int i = 0; i < f; ++i) std::copy(out + offsets[i], out + offsets[i] + sizes[i], y.data + positions[i]);
    });
}
