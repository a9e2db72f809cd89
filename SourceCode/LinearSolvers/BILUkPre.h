#pragma once
// Block ILU(k) of a BlockPtrMatrix with level-of-fill k.
//
// A symbolic phase computes the fill pattern by the level rule (an entry of
// the matrix has level 0, a fill entry (i, j) the smallest lev(i, r) +
// lev(r, j) + 1 over the eliminations r; kept when at most k), visiting
// each row's columns in ascending order through a min-heap; it runs again
// only when the matrix's size or entry count changes.  The numeric phase
// copies the matrix into the pattern (own storage, fill blocks zero) and
// factorises row by row with inverted pivot blocks.  The factor borrows the
// matrix's blockSizes and rowPositions.  Runs on the calling thread.
//
// setup returns 0, or 1 after writing "Breakdown in numericalFact() cell :
// <row>" to standard output.

#include <memory>
#include <vector>

#include "LinearSolvers/BlockPtrMatrix.h"
#include "LinearSolvers/Preconditioner.h"

// Binary min-heap of ints (1-based).  pop removes every copy of the
// minimum.  The capacity given at creation is a starting size: a push
// beyond it grows the heap instead of writing past its end.
class IndexMinHeap {
public:
    explicit IndexMinHeap(int capacity) : items_(static_cast<std::size_t>(capacity > 0 ? capacity : 1) + 1) {}
    void push(int v);
    // The minimum; on an empty heap "Trying to inspect an empty heap" at
    // level 1 and 0.
    int top() const;
    void pop();
    int size() const { return count_; }
    int capacity() const { return static_cast<int>(items_.size()) - 1; }

private:
    std::vector<int> items_;
    int count_ = 0;
};

class BILUkPre : public Preconditioner {
public:
    explicit BILUkPre(int fillLevel) : level(fillLevel) {}

    int setup(BlockPtrMatrix& matrix) override;
    void solve(const MV_Vector_double& x, MV_Vector_double& y) override;

    void symbolicFact(const std::vector<int>& rowPointers, const std::vector<int>& columnIndices);
    void loadValues(const BlockPtrMatrix& matrix);
    int numericalFact();

    int rowCount = -1;
    int entryCount = -1;
    int level;
    std::vector<int> rowStart;
    std::vector<int> columns;
    std::vector<int> upperStart;
    std::unique_ptr<BlockPtrMatrix> factor;

private:
    std::vector<double> scratchBlock_;
    std::vector<double*> rowBlocks_;
    std::vector<int> pivotWork_;
    // Block sizes the factor storage was cut for; equal sizes reuse it.
    std::vector<int> lastDims_;
};
