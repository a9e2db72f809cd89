#pragma once
// Compressed-row matrices of the multigrid hierarchy and the parallel
// kernels on them (internal to the multigrid; callers use RugeStuebenAMG.h).
//
// A CsrMatrix owns zero-based row starts (nRows + 1), column indices and
// values; the entries of a row may stand in any order.  A pattern (strength
// graph) is a CsrMatrix with empty values.  Kernels that build a matrix
// write into an existing one, so that a hierarchy set up again reuses its
// storage instead of touching fresh memory.
//
// Threading: every kernel splits the rows into `blocks` contiguous logical
// blocks, block t holding rows [blockBegin(n, t, blocks), blockBegin(n, t + 1,
// blocks)), and runs the blocks in one OpenMP team with a static schedule.
// Each row is computed by exactly one block in a fixed order of additions,
// so products, transposes and matrix-vector kernels give the same bits
// whatever the number of blocks; only the norms' partial sums follow the
// blocks, which makes them repeatable for a given block count.

#include "AMGMemory.h"

#include <cstdint>

namespace amg {

struct CsrMatrix {
    int nRows = 0;
    int nCols = 0;
    Vector<int> rowStarts = Vector<int>(1, 0);
    Vector<int> columns;
    Vector<double> values;

    int nnz() const { return rowStarts[nRows]; }
};

// Threads of a team for `blocks` blocks: one for a single block, else the
// whole thread count (threads beyond the blocks own none).  A team no
// larger than the blocks would spare a small level a few idle threads at
// its barriers, but the OpenMP runtime ends the threads a smaller team
// leaves idle and starts them again for the next full one.
int team(int blocks);

// First row of logical block t of n rows split into `blocks` blocks.
inline int blockBegin(int n, int t, int blocks)
{
    return static_cast<int>(static_cast<std::int64_t>(n) * t / blocks);
}

// A block's row buffer on cache lines of its own.  The threads of a kernel
// append to their buffers at the same time, and vector headers side by side
// shared a cache line: every append of one thread took the line from the
// others (the Galerkin products ran slower on 2 threads than on 1).
template <class T>
struct alignas(64) BlockBuffer : Vector<T> {
};

// Scratch shared by the set-up kernels, kept between set-ups (the pages of
// its row buffers are given back at the end of each).  Per block: a
// row buffer (rows computed block by block, then joined into one matrix)
// and two marker arrays that hold -1 everywhere between uses.
struct Workspace {
    std::vector<BlockBuffer<int>> blockColumns;
    std::vector<BlockBuffer<double>> blockValues;
    // Per block, markerStride points: 0 where unmarked.
    Vector<int> markers;
    Vector<int> stamps;
    int markerBlocks = 0;
    int markerStride = 0;
    Vector<int> rowLengths;
    Vector<int> counts;
    // First entry of each block's rows in a joined matrix.
    Vector<int> blockStarts;
    Vector<int> scratch[4];

    // At least `blocks` blocks with markers over `markerSize` points; empties
    // the row buffers and sizes rowLengths to nRows.
    void prepare(int blocks, int markerSize, int nRows);
    int* markersOf(int t) { return markers.data() + static_cast<std::size_t>(t) * markerStride; }
    int* stampsOf(int t) { return stamps.data() + static_cast<std::size_t>(t) * markerStride; }
    // Joins the block buffers (rows in block order) into `out`.
    void join(int nRows, int nCols, bool withValues, int blocks, CsrMatrix& out);
};

// Row kernels on rows [begin, end): r = b - A x, y = A x, y += A x.
inline void residualRows(const CsrMatrix& a, const double* b, const double* x, double* r, int begin, int end)
{
    const int* rs = a.rowStarts.data();
    const int* col = a.columns.data();
    const double* val = a.values.data();
    for (int i = begin; i < end; ++i) {
        double s = b[i];
        for (int k = rs[i]; k < rs[i + 1]; ++k) s -= val[k] * x[col[k]];
        r[i] = s;
    }
}

inline void multiplyRows(const CsrMatrix& a, const double* x, double* y, int begin, int end)
{
    const int* rs = a.rowStarts.data();
    const int* col = a.columns.data();
    const double* val = a.values.data();
    for (int i = begin; i < end; ++i) {
        double s = 0.0;
        for (int k = rs[i]; k < rs[i + 1]; ++k) s += val[k] * x[col[k]];
        y[i] = s;
    }
}

inline void multiplyAddRows(const CsrMatrix& a, const double* x, double* y, int begin, int end)
{
    const int* rs = a.rowStarts.data();
    const int* col = a.columns.data();
    const double* val = a.values.data();
    for (int i = begin; i < end; ++i) {
        double s = y[i];
        for (int k = rs[i]; k < rs[i + 1]; ++k) s += val[k] * x[col[k]];
        y[i] = s;
    }
}

// Position of the diagonal entry of every row, -1 where the row stores none.
void findDiagonals(const CsrMatrix& a, Vector<int>& diagonal, int blocks);

// y = A x.
void multiply(const CsrMatrix& a, const double* x, double* y, int blocks);
// r = b - A x.
void residual(const CsrMatrix& a, const double* b, const double* x, double* r, int blocks);
// y += A x.
void multiplyAdd(const CsrMatrix& a, const double* x, double* y, int blocks);
// Euclidean norm, summed block by block then over the blocks in order.
double norm2(const double* v, int n, int blocks);
// v[i] = value.
void fill(double* v, int n, double value, int blocks);

// out = A^T, each row in ascending column order; values carried when A has them.
void transpose(const CsrMatrix& a, CsrMatrix& out, Workspace& ws, int blocks);
// out = A B (Gustavson), the entries of a row in the order they first arise.
void multiply(const CsrMatrix& a, const CsrMatrix& b, CsrMatrix& out, Workspace& ws, int blocks);

}  // namespace amg
