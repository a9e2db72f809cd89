#pragma once
// One numerical LU factorization by SuperLU, for the PARDISO layer and the
// SuperLU library solver (LinearSolvers/SuperLU.h).
//
// The layer's matrices come as compressed rows of A.  Read as compressed
// columns, the same arrays are M = A^T, and that is what is factorized:
//     Pr * (Dr M Dc) * Pc = L U
// with Dr, Dc the optional equilibration (row and column scaling), Pc the
// analysed column ordering (post-ordered by SuperLU) and Pr the row
// permutation of the pivoting: partial pivoting, or, after a
// nested-dissection ordering of A + A^T, threshold pivoting that prefers the
// diagonal (SuperLU's symmetric mode), which keeps the fill of the ordering.  A x = b is then a transposed solve with
// M, and A^T x = b a plain one, so both need the same factors.
//
// The object keeps its own copy of the unscaled values (for the residuals of
// iterative refinement) and SuperLU's L and U; it owns them and frees them in
// release() and its destructor.  Not copyable.  One caller at a time; the
// solves with the rounded copy take two threads of the run where it has
// them and the caller is not in a parallel region (SupernodeSplit), with
// the same bits as on one.

#include <cstdint>
#include <vector>

#include <slu_ddefs.h>

#include "Platform/Pardiso/SparsePattern.h"

namespace pardiso_layer {

struct SolveRequest {
    bool transposed = false;  // solve A^T x = b instead of A x = b
    int stage = 0;            // PardisoSolveStage
    int nrhs = 1;
    int maxRefinementSteps = 0;
    bool wantResidual = false;
    // Solve with the single-precision copy of the factors where there is
    // one (keepRoundedCopy; transposed full solves): a preconditioner's
    // solve, half the memory traffic.
    bool roundedFactors = false;
};

struct SolveReport {
    int refinementSteps = 0;      // largest over the right-hand sides
    double relativeResidual = 0;  // largest over the right-hand sides
};

// The single-precision copy of the factors that a preconditioner's solves
// read (SuperLUFactors::keepRoundedCopy).  Its cost is the memory traffic
// of the factors' values, so it holds them in the order the solves read
// them and leaves out the parts that hardly act on a solution: an entry
// counts by its size against the pivots it connects (an entry of L or U
// between the unknowns i and j, l_ij |u_jj| / |u_ii| or u_ij / u_ii, is the
// part of unknown j's value that it adds to unknown i's equation, where
// the unknowns are of a size), and a row of a supernode's block below its
// columns (L), or a column that its rows reach (U), is left out when every
// such measure of its entries is below kDroppedFactorPart.  The copy then
// is that of a nearby matrix; GMRES, whose residual is that of the true
// one, makes up the difference.

// Below this measure a part of the factors is left out of the rounded
// copy.  4,840-cell flood: 17 % of L's values and 21 % of U's go, the
// GMRES iterations stay at 24.0 a solve (1e-5: 24.1; on a test matrix whose
// rows are two orders of magnitude apart 1e-5 leaves a rounded solve's
// residual at 1e-1, 1e-6 below 1e-3).
constexpr double kDroppedFactorPart = 1e-6;

// L's supernodes: per supernode its unit lower triangle and the upper
// triangle of U's diagonal block, columns x columns by columns, then the
// rows kept below them, kept x columns by columns.
struct RoundedLower {
    std::vector<std::size_t> blockStart;  // per supernode, into values
    std::vector<int> rowStart;            // per supernode, into rows
    std::vector<int> rows;                // the kept rows, in L's order
    std::vector<float> values;

    // Value: the type of the factors' values (double, or float for a
    // factorization in single precision).
    template <class Value>
    void assign(const SCformat* l, const std::vector<double>& pivots, double dropped);
    void clear();
    bool empty() const { return values.empty(); }
};

// U's entries outside the supernodes' diagonal blocks (SuperLU keeps them by
// columns), held by the rows of each supernode instead: the columns the
// supernode's rows reach (sorted, those kept), and a dense block of those
// rows over those columns, row after row, with 0 where a row has no entry.
// A backward solve then takes each supernode's contributions as dense dot
// products with the gathered solved values, instead of scattering one
// entry at a time.  On the nested-dissection orderings of the Jacobians the
// supernodes' rows reach nearly the same columns (the pattern of A + A^T),
// so the blocks hold few zeros (4,840-cell flood: 4-5 %).
struct RowBlockedUpper {
    std::vector<int> columnStart;         // per supernode, into columns
    std::vector<int> columns;
    std::vector<std::size_t> blockStart;  // per supernode, into values
    std::vector<float> values;

    template <class Value>
    void assign(const SCformat* l, const NCformat* u, const std::vector<double>& pivots, double dropped,
                std::vector<int>& scratch);
    void clear();
    bool empty() const { return values.empty(); }
};

// The rounded copy's supernodes in two parts that its solves take on two
// threads, and a serial part: neither part updates or reads the rows of
// the other, and the serial part (the separators at the top of the nested
// dissection's tree) depends on neither: it is solved after both in the
// forward solve and before both in the backward one.  Found on the tree of
// the supernodes' first dependencies: from the roots down, a subtree that
// holds more than half the work left goes to the serial part by its root;
// the subtrees left make two groups of about equal work (the values their
// solves read).  Then checked against every row and column the copy keeps;
// where the check fails, or nothing forks, every supernode is serial.
struct SupernodeSplit {
    // A serial supernode whose dense product (its kept rows below it, or
    // the columns its rows reach, times its columns) holds at least this
    // many values has it shared by the two threads, half of its rows each;
    // below it, the barriers around the halves cost more than a half
    // saves.
    static constexpr int kSharedProductValues = 8192;

    std::vector<int> parts[2];             // supernodes, increasing
    std::vector<int> serial;               // supernodes, increasing
    std::vector<int> serialRows;           // the serial part's rows
    std::vector<unsigned char> serialRow;  // per row: in the serial part
    // The serial supernodes whose forward or backward product is shared.
    int sharedProducts = 0;

    void find(const SCformat* l, const RoundedLower& lower, const RowBlockedUpper& upper, std::vector<int>& scratch,
              std::vector<double>& work);
    bool valid() const { return !parts[0].empty() && !parts[1].empty(); }
    // No split and no supernodes (the storage is kept).
    void clear()
    {
        for (std::vector<int>& part : parts) part.clear();
        serial.clear();
        serialRows.clear();
        sharedProducts = 0;
    }
};

class SuperLUFactors {
public:
    SuperLUFactors() = default;
    ~SuperLUFactors();
    SuperLUFactors(const SuperLUFactors&) = delete;
    SuperLUFactors& operator=(const SuperLUFactors&) = delete;

    // Factorizes the matrix of `pattern` with `values` (nnz, in the pattern's
    // order).  Returns a PardisoError: 0, -4 for a singular matrix or a
    // non-finite value (no factors are kept then), -2 when SuperLU runs out
    // of memory.
    int factorize(const SparsePattern& pattern, const double* values, bool equilibrate);
    // The same factorization in single precision (without scaling), for
    // factors that serve only the solves with the rounded copy: a
    // preconditioner's.  The values are rounded to single precision first
    // (one that overflows is not finite: -4).  The BLAS-2 updates of
    // SuperLU's supernodes then move half the bytes (4,840-cell flood: 1.6 s
    // for 15 factorizations against 2.4 s, with the same pivots and fill).
    // keepRoundedCopy must follow before a solve; the only solves of these
    // factors are transposed full ones with roundedFactors and without
    // refinement or residual (any other gives NaN).
    int factorizeInSingle(const SparsePattern& pattern, const double* values);

    // Solves for `request.nrhs` right-hand sides of pattern.n values each.
    // Needs valid factors of the same pattern.
    void solve(const SparsePattern& pattern, const SolveRequest& request, const double* b,
               double* x, SolveReport& report);

    void release();
    bool valid() const { return valid_; }
    // The factors are those of factorizeInSingle.
    bool singlePrecision() const { return singlePrecision_; }
    // Keeps a copy of L's and U's values rounded to single precision, less
    // the parts that hardly act (RoundedLower, RowBlockedUpper), for the
    // solves that ask for it (SolveRequest::roundedFactors).
    void keepRoundedCopy();
    // The split of the rounded copy's solves over two threads (valid()
    // false without one); a solve takes it on two threads when the run has
    // them and it is not called from a parallel region, and gives the same
    // bits on one.
    const SupernodeSplit& split() const { return split_; }

    // SuperLU's status of the last factorization: 0, i for an exactly zero
    // pivot U(i, i) (1 <= i <= n), more than n when it ran out of memory;
    // -1 when SuperLU was not called (a structurally singular matrix or a
    // value that is not finite).
    int superluInfo() const { return superluInfo_; }
    std::int64_t factorNonzeros() const { return factorNonzeros_; }
    double factorBytes() const { return factorBytes_; }
    double factorFlops() const { return factorFlops_; }
    std::int64_t valueBytes() const
    {
        return static_cast<std::int64_t>(sizeof(double)) *
               static_cast<std::int64_t>(values_.size() + rowScale_.size() + columnScale_.size());
    }

private:
    // factorize and factorizeInSingle, by SuperLU's routines of Value.
    template <class Value>
    int factorizeIn(const SparsePattern& pattern, const double* values, bool equilibrate);
    // x := op(A)^-1 b for one vector (n values), without refinement.
    void solveOne(const SparsePattern& pattern, bool transposed, int stage, const double* b,
                  double* x);
    // Full solution of `count` vectors in place in work_ (scaled and solved).
    void solveFull(int n, bool transposed, int count, const double* b, double* x, bool rounded);
    // v := Pc U^-1 L^-1 Pr v, one vector of n values: M v = b solved on
    // SuperLU's factors by loops of our own.  SuperLU's dgstrs does the
    // same with a dense BLAS-3 call per supernode, which for one vector
    // packs the supernode's block before using it (on the 4,840-cell
    // flood's factors: 5 ms a solve, most of it in the packing).
    void solvePlainWithFactors(int n, double* v, bool rounded);
    // r := b - op(A) x with the unscaled values.
    void residual(const SparsePattern& pattern, bool transposed, const double* b,
                    const double* x, double* r) const;

    bool valid_ = false;        // factors of the last matrix exist (n may be 0)
    bool singlePrecision_ = false;
    int superluInfo_ = 0;
    bool haveFactors_ = false;  // lower_ and upper_ hold SuperLU storage
    SuperMatrix lower_{};
    SuperMatrix upper_{};
    std::vector<int> rowPermutation_;
    std::vector<int> columnPermutation_;
    std::vector<double> values_;       // unscaled copy of the matrix values
    std::vector<double> scaledValues_; // the values SuperLU factorized
    std::vector<float> singleValues_;  // the same, rounded (factorizeInSingle)
    std::vector<double> rowScale_;     // Dr, empty when rows are not scaled
    std::vector<double> columnScale_;  // Dc, empty when columns are not scaled
    std::vector<int> etree_;
    std::vector<double> work_;
    std::vector<double> residual_;
    std::vector<double> correction_;
    RoundedLower roundedLower_;
    RowBlockedUpper roundedUpper_;
    SupernodeSplit split_;
    std::vector<double> splitWork_;
    std::vector<double> spill_;
    std::vector<double> secondUpdates_;
    std::vector<double> pivots_;
    std::vector<int> scratch_;
    std::vector<double> permuted_;
    std::vector<double> updates_;
    std::int64_t factorNonzeros_ = 0;
    double factorBytes_ = 0;
    double factorFlops_ = 0;
};

} // namespace pardiso_layer
