#pragma once
// The analysed pattern of a square matrix, for the SuperLU factorizations
// of the PARDISO layer and of the SuperLU library solver
// (LinearSolvers/SuperLU.h).
//
// Holds the zero-based compressed-row pattern of A (row starts and column
// indices), copied from the caller's arrays, and the fill-reducing column
// ordering chosen for it.  Read as compressed columns, the same arrays are
// the pattern of M = A^T, which is the matrix that SuperLU factorizes (see
// SuperLUFactors.h).  The Jacobians of one run have nearly the same
// pattern from one matrix to the next (they leave out derivatives that are
// exactly zero, which come and go): a caller checks sameAs and analyses
// again only when the pattern differs, and the ordering is made again only
// when the pattern has moved far from the one it was made for
// (orderUnlessSimilar).

#include <cstdint>
#include <vector>

namespace pardiso_layer {

// Fill-reducing orderings.  Those on the pattern of A + A^T keep the
// pattern symmetric when the pivots stay on the diagonal, which is what the
// factorization then prefers (SuperLUFactors.h).
enum class ColumnOrdering {
    kColamd,                // column approximate minimum degree (of A^T A)
    kMinimumDegreeAtPlusA,  // multiple minimum degree on A + A^T
    kNestedDissection,      // METIS nested dissection on A + A^T
};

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
    ColumnOrdering ordering = ColumnOrdering::kColamd;

    // Copies CSR arrays whose indices start at `base` (1 or 0) after checking
    // them (ia[0] == base, row starts non-decreasing, columns in
    // base..n-1+base and distinct within a row) and finds the structural
    // rank.  Returns false (and keeps an empty pattern) when a check fails.
    // The arrays are only read.  The ordering is left as it was: order or
    // orderUnlessSimilar makes the one of the new pattern.
    bool assign(int n, const int* ia, const int* ja, int base, std::vector<int>& scratch);

    // Whether arrays with indices from `base` describe exactly this pattern.
    bool sameAs(int n, const int* ia, const int* ja, int base) const;

    // Whether every entry of the zero-based CSR arrays (n rows) is one of
    // this pattern's; when it is, positions[k] is the place of entry k in
    // this pattern's columnIndex (positions is left empty otherwise).
    bool positionsWithin(int n, const int* ia, const int* ja, std::vector<int>& positions,
                         std::vector<int>& scratch) const;
    // Makes this pattern the union of itself and the zero-based CSR arrays of
    // a matrix of the same order (each row in ascending column order), then
    // checks it as assign does.  The ordering is left as it was.
    bool uniteWith(const int* ia, const int* ja, std::vector<int>& scratch);

    // Chooses columnOrder by `kind`.  Nested dissection takes the one of
    // least work (nestedDissectionWork) among METIS's orderings with a few
    // numbers of separator trials.  Safe on several threads at once (for
    // distinct patterns): the METIS calls are made one at a time, with a
    // fixed seed, so an ordering does not depend on the thread.
    void order(ColumnOrdering kind);
    // order(kind), unless the ordering held is of that kind and was made for
    // a pattern of the same size that differs from this one in at most
    // kKeptOrderingChange of this one's entries (entries present in one of
    // the two only): that ordering is kept (any permutation is a valid one;
    // its fill stays near that of a new one).  True when it ordered anew.
    bool orderUnlessSimilar(ColumnOrdering kind, std::vector<int>& scratch);
    static constexpr double kKeptOrderingChange = 0.05;
    // The pattern the ordering was made for.
    std::vector<int> orderedRowStart;
    std::vector<int> orderedColumnIndex;

    std::int64_t bytes() const;
};

// The work (floating-point operations) of an LU factorization with the
// pivots on the diagonal of a matrix whose A + A^T has the graph (start,
// ascending neighbours, no diagonal), with column v at position[v]: the
// symbolic Cholesky factor of the graph.  It chooses between orderings.
double nestedDissectionWork(const std::vector<int>& start, const std::vector<int>& neighbours,
                            const std::vector<int>& position);

} // namespace pardiso_layer
