#pragma once
// Compressed-row matrix of dense blocks of varying sizes: the compact copy
// of a reduced block system that the block ILU preconditioners factorise.
//
// Entry (r, c) is a blockSizes[r] x blockSizes[c] block, column-major with
// leading dimension blockSizes[r]; row r's segment of a vector starts at
// rowPositions[r].  blockSizes and rowPositions are borrowed (they must
// outlive the matrix).  A matrix that owns its values keeps them in one
// allocation (values_); a sub-matrix shares its source's blocks and owns
// none.  Used on one thread at a time.

#include <cstdint>
#include <vector>

struct ConnectionGraph;

class BlockPtrMatrix {
public:
    BlockPtrMatrix() = default;
    // Takes the given pattern and block pointers; owns `storage`, the one
    // allocation the block pointers point into.
    BlockPtrMatrix(int rows, int nnzBlocks, int blockSize, std::vector<double*> blockPointers,
                   std::vector<int> rowStarts, std::vector<int> columnList, const int* blockSizes,
                   const int* rowPositions, std::vector<double> storage);
    // The entries of `source` whose row and column both lie in `list` (rows
    // ascending), columns renumbered to positions in the list; blocks
    // shared with the source.  An empty list gives an empty matrix.
    BlockPtrMatrix(const BlockPtrMatrix& source, const std::vector<int>& list, const int* blockSizes,
                   const int* rowPositions);
    BlockPtrMatrix(const BlockPtrMatrix&) = delete;
    BlockPtrMatrix& operator=(const BlockPtrMatrix&) = delete;

    // Releases everything, then sizes the pattern arrays (no values).
    void allocate(int rows, int nnzBlocks, int blockSize);
    // Pattern of the graph plus the diagonal, each row ascending when the
    // graph's rows are; blockMap gets n + nConns entries: the pattern
    // position of every diagonal, then of every graph entry.
    void buildPattern(std::vector<int>& blockMap, const ConnectionGraph& graph, int n, int blockSize);
    void setBlockSizes(const int* sizes, const int* positions);
    // The block of (row, column), or null when the pattern has no such entry.
    double* findBlock(int row, int column) const;
    // Owned value storage (replaced; the block pointers must be set anew).
    std::vector<double>& valueStorage() { return values_; }

    std::vector<double*> blocks;
    std::vector<int> rowStart;
    std::vector<int> columns;
    const int* rowPositions = nullptr;
    const int* blockSizes = nullptr;
    bool ownsValues = true;
    // The blocks are another object's numbers, which must stay as they are:
    // a factorisation of the matrix takes storage of its own (a sub-matrix
    // inherits the flag).
    bool readOnlyBlocks = false;
    std::int32_t nnzBlocks = 0;
    std::int32_t rows = 0;
    std::int32_t blockSize = 0;

private:
    std::vector<double> values_;
};
