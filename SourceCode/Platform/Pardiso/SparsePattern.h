#pragma once
// Internal to the PARDISO layer: the analysed pattern of a square matrix.
//
// Holds the zero-based compressed-row pattern of A (row starts and column
// indices), copied from the arrays of a PARDISO call, and the
// fill-reducing column ordering chosen for it.  Read as compressed columns,
// the same arrays are the pattern of M = A^T, which is the matrix that SuperLU
// factorizes (see SuperLUFactors.h).

#include <cstdint>
#include <vector>

namespace pardiso_layer {

struct SparsePattern {
    int n = 0;
    int nnz = 0;
    std::vector<int> rowStart;     // n + 1 entries, zero-based
    std::vector<int> columnIndex;  // nnz entries, zero-based
    // Whether some assignment of values makes the matrix nonsingular (a
    // maximum matching of rows to columns covers all n).  SuperLU must not
    // see a matrix without it.
    bool fullStructuralRank = true;
    // SuperLU's perm_c for M: column i of M goes to position columnOrder[i].
    std::vector<int> columnOrder;

    // Copies CSR arrays whose indices start at `base` (1 or 0) after checking
    // them (ia[0] == base, row starts non-decreasing, columns in
    // base..n-1+base and distinct within a row) and finds the structural
    // rank.  Returns false (and keeps an empty pattern) when a check fails.
    // The arrays are only read.
    bool assign(int n, const int* ia, const int* ja, int base, std::vector<int>& scratch);

    // Whether arrays with indices from `base` describe exactly this pattern.
    bool sameAs(int n, const int* ia, const int* ja, int base) const;

    // Chooses columnOrder: minimum degree on A + A^T when `minimumDegree`,
    // COLAMD otherwise.
    void order(bool minimumDegree);

    std::int64_t bytes() const;
};

} // namespace pardiso_layer
