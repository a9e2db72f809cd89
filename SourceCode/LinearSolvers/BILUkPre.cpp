/*
 * Computes an incomplete block LU factorisation with a fill level, in a matrix of its own so that
 * the input blocks stay as they are. A set-up has three stages: symbolicFact uses the heap to find
 * which blocks to keep, loadValues copies the input into that pattern with zeros in the fill, and
 * numericalFact eliminates in place. solve then sweeps forward and backward over the result. The
 * stages share one row layout: pivot first, then lower blocks, then upper blocks from upperStart.
 */
#include "LinearSolvers/BILUkPre.h"

#include "LinearSolvers/BlockKernels.h"

#include <algorithm>
#include <iostream>

#include <omp.h>

#include "Common/DenseBlock.h"
#include "Common/Logger.h"
#include "Common/FatalError.h"

// The heap is 1-based: entry p has its parent at p / 2, and slot 0 is unused. Duplicates are
// accepted, as pop removes them together.
void IndexMinHeap::push(int v)
{
    if (count_ + 1 >= static_cast<int>(items_.size())) items_.resize(items_.size() * 2);
    int p = ++count_;
    while (p > 1 && v < items_[p / 2]) {
        items_[p] = items_[p / 2];
        p /= 2;
    }
    items_[p] = v;
}

int IndexMinHeap::top() const
{
    if (count_ == 0) {
        Logger::instance().channel(kBriefLevel) << "Trying to inspect an empty heap" << std::endl;
        return 0;
    }
    return items_[1];
}

void IndexMinHeap::pop()
{
    if (count_ == 0) return;
    const int v = items_[1];
    // Removes every copy of the smallest value, so a column pushed several times is visited once:
    // 2, 2, 5 becomes 5 after one call.
    while (count_ > 0 && items_[1] == v) {
        const int last = items_[count_--];
        int p = 1;
        while (2 * p <= count_) {
            int c = 2 * p;
            if (c + 1 <= count_ && items_[c + 1] < items_[c]) ++c;
            if (items_[c] < last) {
                items_[p] = items_[c];
                p = c;
            } else {
                break;
            }
        }
        if (count_ > 0 || p == 1) items_[p] = last;
    }
}

void BILUkPre::symbolicFact(const std::vector<int>& rowPointers, const std::vector<int>& columnIndices)
{
    const int n = static_cast<int>(rowPointers.size()) - 1;
    // lev holds this value for columns outside the current row. Since it is level + 1, the test b
    // < lev[j] also drops fill above the limit: with level 1, a candidate of 1 is kept and one of
    // 2 is not.
    const int absent = level + 1;
    std::vector<int> lev(static_cast<std::size_t>(n), absent);
    std::vector<std::vector<int>> patternColumns(static_cast<std::size_t>(n));
    std::vector<std::vector<int>> patternLevels(static_cast<std::size_t>(n));
    if (n > 0) {
        patternColumns[0].assign(columnIndices.begin() + rowPointers[0], columnIndices.begin() + rowPointers[1]);
        std::sort(patternColumns[0].begin(), patternColumns[0].end());
        patternLevels[0].assign(patternColumns[0].size(), 0);
    }
    IndexMinHeap heap(5 * std::max(n, 1));
    std::vector<int> list;
    for (int i = 1; i < n; ++i) {
        for (int e = rowPointers[i]; e < rowPointers[i + 1]; ++e) {
            lev[columnIndices[e]] = 0;
            heap.push(columnIndices[e]);
        }
        list.clear();
        while (heap.size() > 0) {
            const int r = heap.top();
            heap.pop();
            list.push_back(r);
            // Columns leave the heap in ascending order and row r adds columns beyond r alone, so
            // lev[r] is final here. Columns from the diagonal on eliminate nothing.
            if (r >= i) continue;
            const std::vector<int>& rowCols = patternColumns[r];
            const std::vector<int>& rowLevels = patternLevels[r];
            for (std::size_t t = 0; t < rowCols.size(); ++t) {
                const int j = rowCols[t];
                if (j <= r) continue;
                const int b = lev[r] + rowLevels[t] + 1;
                if (b < lev[j]) {
                    lev[j] = b;
                    heap.push(j);
                }
            }
        }
        patternColumns[i] = list;
        patternLevels[i].resize(list.size());
        for (std::size_t t = 0; t < list.size(); ++t) {
            patternLevels[i][t] = lev[list[t]];
            // Restores lev for the next row by touching just the columns used.
            lev[list[t]] = absent;
        }
    }
    rowStart.assign(static_cast<std::size_t>(n) + 1, 0);
    upperStart.assign(static_cast<std::size_t>(n), 0);
    columns.clear();
    for (int i = 0; i < n; ++i) {
        // The diagonal gets its slot even if the input row lacks it. A row 2 with columns 0, 2, 4
        // is stored as 2, 0, 4, with upperStart two past the row's start.
        columns.push_back(i);
        for (int c : patternColumns[i])
            if (c < i) columns.push_back(c);
        upperStart[i] = static_cast<int>(columns.size());
        for (int c : patternColumns[i])
            if (c > i) columns.push_back(c);
        rowStart[i + 1] = static_cast<int>(columns.size());
    }
}

void BILUkPre::loadValues(const BlockPtrMatrix& A)
{
    const int n = rowCount;
    const int* dim = A.blockSizes;
    // Storage can be kept while the block sizes match, since the offsets depend on them; setup
    // drops the factor when the pattern is redone.
    const bool reuse = factor && factor->rows == n && static_cast<int>(lastDims_.size()) == n &&
                       std::equal(lastDims_.begin(), lastDims_.end(), dim);
    if (!reuse) {
        std::size_t total = 0;
        std::vector<std::size_t> offsets(columns.size());
        for (int i = 0; i < n; ++i)
            for (int e = rowStart[i]; e < rowStart[i + 1]; ++e) {
                offsets[e] = total;
                total += static_cast<std::size_t>(dim[i]) * dim[columns[e]];
            }
        std::vector<double> storage(total, 0.0);
        std::vector<double*> pointers(columns.size());
        for (std::size_t e = 0; e < columns.size(); ++e) pointers[e] = storage.data() + offsets[e];
        factor = std::make_unique<BlockPtrMatrix>(n, static_cast<int>(columns.size()), A.blockSize,
                                                  std::move(pointers), rowStart, columns, A.blockSizes,
                                                  A.rowPositions, std::move(storage));
        lastDims_.assign(dim, dim + n);
    } else {
        factor->setBlockSizes(A.blockSizes, A.rowPositions);
        // Fill blocks receive no copy below, so values left from the last factorisation must be
        // cleared.
        std::fill(factor->valueStorage().begin(), factor->valueStorage().end(), 0.0);
    }
    for (int i = 0; i < n; ++i) {
        // Maps each column of the row to its factor block. The input's columns are all in the
        // pattern, having entered it at level 0.
        for (int e = rowStart[i]; e < rowStart[i + 1]; ++e) rowBlocks_[columns[e]] = factor->blocks[e];
        for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e) {
            const int j = A.columns[e];
            const std::size_t count = static_cast<std::size_t>(dim[i]) * dim[j];
            std::copy(A.blocks[e], A.blocks[e] + count, rowBlocks_[j]);
        }
        for (int e = rowStart[i]; e < rowStart[i + 1]; ++e) rowBlocks_[columns[e]] = nullptr;
    }
}

// Eliminates row by row, leaving inverted pivots and lower blocks scaled by them. For the scalars
// 4, 6 over 2, 5: the pivot becomes 0.25, the lower entry 2 * 0.25 = 0.5, and the second pivot 5 -
// 0.5 * 6 = 2, stored as 0.5.
int BILUkPre::numericalFact()
{
    const int n = rowCount;
    if (n <= 0) return 0;
    const int* dim = factor->blockSizes;
    std::vector<double*>& blocks = factor->blocks;
    std::fill(rowBlocks_.begin(), rowBlocks_.end(), nullptr);
    auto breakdown = [](int row) {
#pragma omp critical(trux_console)
        std::cout << "Breakdown in numericalFact() cell : " << row << std::endl;
        return 1;
    };
    if (!invertDenseBlock(dim[0], blocks[rowStart[0]], dim[0], pivotWork_.data())) return breakdown(0);
    double* W = scratchBlock_.data();
    for (int j = 1; j < n; ++j) {
        const int dj = dim[j];
        for (int e = rowStart[j]; e < rowStart[j + 1]; ++e) rowBlocks_[columns[e]] = blocks[e];
        // Lower columns must be taken in ascending order, because eliminating with row r can
        // change later lower blocks of row j.
        for (int l = rowStart[j] + 1; l < upperStart[j]; ++l) {
            const int r = columns[l];
            const int dr = dim[r];
            denseMatrixProduct(dj, dr, blocks[l], dj, blocks[rowStart[r]], dr, W);
            for (int m = upperStart[r]; m < rowStart[r + 1]; ++m) {
                const int q = columns[m];
                // A null entry means column q is outside row j's pattern, so that update is
                // dropped.
                if (rowBlocks_[q])
                    denseMatVecSubtractMulti(dj, dim[q], dr, rowBlocks_[q], dj, blocks[l], dj, blocks[m], dr);
            }
        }
        // The table is cleared before the pivot is tested, so a breakdown leaves no stale pointers
        // in it.
        for (int e = rowStart[j]; e < rowStart[j + 1]; ++e) rowBlocks_[columns[e]] = nullptr;
        if (!invertDenseBlock(dj, blocks[rowStart[j]], dj, pivotWork_.data())) return breakdown(j);
    }
    return 0;
}

int BILUkPre::setup(BlockPtrMatrix& A)
{
    const std::size_t dmax = static_cast<std::size_t>(std::max(A.blockSize, 1));
    if (scratchBlock_.size() < dmax * dmax) {
        scratchBlock_.resize(dmax * dmax);
        pivotWork_.resize(2 * dmax);
    }
    // The symbolic stage is repeated when the row or block count differs from the last set-up. The
    // old factor has the old pattern, so it is dropped to make loadValues allocate anew.
    if (A.rows != rowCount || A.nnzBlocks != entryCount) {
        rowCount = A.rows;
        entryCount = A.nnzBlocks;
        rowBlocks_.assign(static_cast<std::size_t>(rowCount), nullptr);
        symbolicFact(A.rowStart, A.columns);
        factor.reset();
    }
    loadValues(A);
    return numericalFact();
}

// Both sweeps work in place on y. With the factors 0.25, 6, 0.5, 0.5 from the example at
// numericalFact and x = (4, 6), the forward sweep gives 6 - 0.5 * 4 = 4; backward, y1 = 0.5 * 4 =
// 2 and y0 = 0.25 * (4 - 6 * 2) = -2.
void BILUkPre::solve(const MV_Vector_double& x, MV_Vector_double& y)
{
    y = x;
    const int n = rowCount;
    const int* dim = factor->blockSizes;
    const int* pos = factor->rowPositions;
    const std::vector<double*>& blocks = factor->blocks;
    double* yv = y.data;
    for (int i = 1; i < n; ++i)
        for (int l = rowStart[i] + 1; l < upperStart[i]; ++l)
            block_kernels::subtract(dim[i], dim[columns[l]], yv + pos[i], blocks[l], dim[i], yv + pos[columns[l]]);
    // The pivot product needs a separate target, as it reads all of the row's segment while
    // forming each entry. This buffer belongs to the object, so two solves on one object must not
    // overlap.
    double* S = scratchBlock_.data();
    for (int i = n - 1; i >= 0; --i) {
        for (int m = upperStart[i]; m < rowStart[i + 1]; ++m)
            block_kernels::subtract(dim[i], dim[columns[m]], yv + pos[i], blocks[m], dim[i], yv + pos[columns[m]]);
        const int a = dim[i];
        for (int r = 0; r < a; ++r) S[r] = 0.0;
        block_kernels::add(a, a, S, blocks[rowStart[i]], a, yv + pos[i]);
        std::copy(S, S + a, yv + pos[i]);
    }
}
