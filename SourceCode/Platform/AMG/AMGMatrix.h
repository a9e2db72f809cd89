#pragma once
// Compressed-row matrices of the multigrid hierarchy and the parallel
// kernels on them (internal to the multigrid; callers use RugeStuebenAMG.h).
//
// A CsrMatrix owns zero-based row starts (nRows + 1), column indices and
// values; the entries of a row may stand in any order.  A pattern (strength
// graph) is a CsrMatrix with empty values.
//
// Threading: every kernel splits the rows into `blocks` contiguous logical
// blocks, block t holding rows [blockBegin(n, t, blocks), blockBegin(n, t + 1,
// blocks)), and runs them in one OpenMP team, block by block in a static
// assignment.  Each row is computed by exactly one block in a fixed order of
// additions, so the products, transposes and matrix-vector kernels give the
// same bits whatever the number of blocks; only the norms' partial sums
// follow the blocks, which makes them deterministic for a given block count.

#include <cstdint>
#include <vector>

namespace amg {

struct CsrMatrix {
    int nRows = 0;
    int nCols = 0;
    std::vector<int> rowStarts = std::vector<int>(1, 0);
    std::vector<int> columns;
    std::vector<double> values;

    int nnz() const { return rowStarts[nRows]; }
};

// First row of logical block t of n rows split into `blocks` blocks.
inline int blockBegin(int n, int t, int blocks)
{
    return static_cast<int>(static_cast<std::int64_t>(n) * t / blocks);
}

// Position of the diagonal entry of every row, -1 where the row stores none.
std::vector<int> findDiagonals(const CsrMatrix& a, int blocks);

// y = A x.
void multiply(const CsrMatrix& a, const double* x, double* y, int blocks);
// r = b - A x.
void residual(const CsrMatrix& a, const double* b, const double* x, double* r,
              int blocks);
// y += A x.
void multiplyAdd(const CsrMatrix& a, const double* x, double* y, int blocks);
// Euclidean norm, summed block by block then over the blocks in order.
double norm2(const double* v, int n, int blocks);

// The transpose, each of its rows in ascending column order.  Values are
// carried when `a` has them.
CsrMatrix transpose(const CsrMatrix& a, int blocks);
// The product A B (Gustavson), the entries of each row in the order in which
// they first arise.
CsrMatrix multiply(const CsrMatrix& a, const CsrMatrix& b, int blocks);

// Rows computed block by block into per-block buffers, then joined into one
// matrix.  Each block appends its rows in order and records their lengths.
struct RowBuffers {
    std::vector<std::vector<int>> columns;
    std::vector<std::vector<double>> values;
    std::vector<int> rowLengths;  // one per row of the result

    RowBuffers(int nRows, int blocks)
        : columns(blocks), values(blocks), rowLengths(nRows, 0) {}
    CsrMatrix join(int nCols, bool withValues, int blocks);
};

}  // namespace amg
