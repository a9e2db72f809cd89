/*
 * Builds and searches compressed-row patterns whose entries are pointers to dense blocks. A
 * pattern comes from ready-made arrays, from a connection graph plus the diagonal, or from a
 * selection of another matrix's rows and columns. After a graph build the block pointers are still
 * null and must be set before the blocks are used.
 */
#include "LinearSolvers/BlockPtrMatrix.h"

#include <algorithm>
#include <utility>

#include "Formulations/ConnectionGraph.h"

// Moving a vector keeps its buffer, so block pointers into the storage remain valid after the
// move.
BlockPtrMatrix::BlockPtrMatrix(int nRows, int nnz, int size, std::vector<double*> blockPointers,
                               std::vector<int> rowStarts, std::vector<int> columnList, const int* sizes,
                               const int* positions, std::vector<double> storage)
    : blocks(std::move(blockPointers)),
      rowStart(std::move(rowStarts)),
      columns(std::move(columnList)),
      rowPositions(positions),
      blockSizes(sizes),
      ownsValues(true),
      nnzBlocks(nnz),
      rows(nRows),
      blockSize(size),
      values_(std::move(storage))
{
}

BlockPtrMatrix::BlockPtrMatrix(const BlockPtrMatrix& source, const std::vector<int>& list, const int* sizes,
                               const int* positions)
    : rowPositions(positions),
      blockSizes(sizes),
      ownsValues(false),
      readOnlyBlocks(source.readOnlyBlocks),
      blockSize(source.blockSize)
{
    const int n = static_cast<int>(list.size());
    rows = n;
    rowStart.assign(static_cast<std::size_t>(n) + 1, 0);
    if (n == 0) return;
    // An upper bound on the entries: all those from the first listed row through the last, which
    // is why the list must ascend.
    const std::size_t span =
        static_cast<std::size_t>(source.rowStart[list[n - 1] + 1] - source.rowStart[list[0]]);
    blocks.reserve(span);
    columns.reserve(span);
    for (int t = 0; t < n; ++t) {
        const int r = list[t];
        for (int e = source.rowStart[r]; e < source.rowStart[r + 1]; ++e) {
            const int col = source.columns[e];
            // With the list {2, 5, 9}, column 5 becomes 1 and column 6 is dropped.
            const auto it = std::lower_bound(list.begin(), list.end(), col);
            if (it == list.end() || *it != col) continue;
            columns.push_back(static_cast<int>(it - list.begin()));
            blocks.push_back(source.blocks[e]);
        }
        rowStart[t + 1] = static_cast<int>(columns.size());
    }
    blocks.shrink_to_fit();
    columns.shrink_to_fit();
    nnzBlocks = static_cast<int>(columns.size());
}

void BlockPtrMatrix::allocate(int nRows, int nnz, int size)
{
    // The borrowed size and position arrays are left as they are.
    values_.clear();
    values_.shrink_to_fit();
    blocks.assign(static_cast<std::size_t>(nnz), nullptr);
    rowStart.assign(static_cast<std::size_t>(nRows) + 1, 0);
    columns.assign(static_cast<std::size_t>(nnz), 0);
    rows = nRows;
    nnzBlocks = nnz;
    blockSize = size;
    ownsValues = true;
    readOnlyBlocks = false;
}

void BlockPtrMatrix::buildPattern(std::vector<int>& blockMap, const ConnectionGraph& graph, int n, int size)
{
    // A graph without row starts gives a purely diagonal pattern.
    const int* start = graph.rowStart.empty() ? nullptr : graph.rowStart.data();
    const int nConns = start ? start[n] : 0;
    allocate(n, n + nConns, size);
    blockMap.assign(static_cast<std::size_t>(n + nConns), 0);
    int next = 0;
    for (int i = 0; i < n; ++i) {
        int j = start ? start[i] : 0;
        const int end = start ? start[i + 1] : 0;
        // Neighbours below i come first, then the diagonal, then the rest. For a chain of 3 cells
        // with neighbours {1, 0, 2, 1}, row 1 gets columns 0, 1, 2 at positions 2, 3, 4, so
        // blockMap[4] = 2, blockMap[1] = 3 and blockMap[5] = 4.
        for (; j < end && graph.neighbours[j] < i; ++j) {
            columns[next] = graph.neighbours[j];
            blockMap[n + j] = next++;
        }
        columns[next] = i;
        blockMap[i] = next++;
        for (; j < end; ++j) {
            columns[next] = graph.neighbours[j];
            blockMap[n + j] = next++;
        }
        rowStart[i + 1] = next;
    }
}

void BlockPtrMatrix::setBlockSizes(const int* sizes, const int* positions)
{
    blockSizes = sizes;
    rowPositions = positions;
}

double* BlockPtrMatrix::findBlock(int row, int column) const
{
    // A linear scan of the row, so it works for unsorted columns too.
    for (int e = rowStart[row]; e < rowStart[row + 1]; ++e)
        if (columns[e] == column) return blocks[e];
    return nullptr;
}
