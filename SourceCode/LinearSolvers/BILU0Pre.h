#pragma once
// Block ILU(0) of a BlockPtrMatrix.  After setup the factors are held
// (lower blocks already multiplied by the inverted pivot of their column,
// upper blocks updated, pivot blocks inverted) either in the matrix's own
// blocks, in place, or, when every block is N x N for a width with loops of
// its own (1 to 4), in storage of this object, the matrix only read: the
// lower and upper blocks in the order the factorisation and the
// substitutions walk them, the pivots in row order (the same operations in
// the same order, the same bits).  In the matrix a row's blocks stand where
// its pattern put them, between the rows of other cells (a block-Jacobi
// block's rows are spread over the whole matrix, and two threads' blocks
// share cache lines); the own storage is one stream per sweep.  It costs
// one more copy of the factors.  The owner refreshes the blocks before
// every set-up.  Works on the calling thread; the matrix must outlive the
// use of the factors.
//
// setup returns 0, or 1 after writing "Breakdown in bilu0_c() cell : <row>"
// to standard output when a pivot block cannot be inverted (the rows after
// it stay unfactorised).  Blocks of up to four unknowns that are square
// take loops compiled for their width (LinearSolvers/BlockKernels.h; the
// same bits as the run-time loops).

#include <vector>

#include "Common/LargeArrays.h"
#include "LinearSolvers/Preconditioner.h"

class BILU0Pre : public Preconditioner {
public:
    int setup(BlockPtrMatrix& matrix) override;
    void solve(const MV_Vector_double& x, MV_Vector_double& y) override;
    // The same solve on vectors laid out by `positions` in place of the
    // matrix's rowPositions (row r's segment at positions[r]): y's segments
    // := (LU)^-1 x's.  x may be y.  Touches no other entry, so the blocks of
    // a block-Jacobi split can work on one global vector side by side.
    void solveAt(const double* x, double* y, const int* positions);
    // The same solve for a block of a split that overlaps its neighbours:
    // x's segments are read where they stand (row r at positions[r]), the
    // solution is formed in work (row r at r N, N unknowns a row) and each
    // row with owned[r] set is written to y at positions[r] as soon as the
    // backward sweep has it, so no gathered copy of x and no pass that
    // scatters the result.  Only with factors in storage of their own (else
    // false and nothing is done).  y is not read; rows not owned are not
    // written.
    bool solveGathered(const double* x, double* work, double* y, const int* positions, const char* owned);

    int rowCount = -1;
    int entryCount = -1;
    // The last set-up put the factors into storage of its own.
    bool ownFactors() const { return ownFactors_; }
    // Whether a set-up may put the factors into storage of its own (one
    // more copy of the factors); off, they are always formed in place.
    bool ownFactorsAllowed = true;

private:
    int bilu0_c();
    template <int N>
    int factorize();
    template <int N>
    void substitute(const double* x, double* y, const int* positions);
    template <int N, class Row, class Finished>
    void sweepOwn(const double* x, const int* positions, Row row, Finished finished);
    template <int N>
    void substituteOwn(const double* x, double* y, const int* positions);
    template <int N>
    void substituteGathered(const double* x, double* work, double* y, const int* positions, const char* owned);
    // True (and the storage ready) when every block is N x N, N > 0.
    template <int N>
    bool prepareOwnFactors();

    HugePageVector<double*> blockRefs_;
    HugePageVector<int> structure_;
    std::vector<int> upperStart_;
    std::vector<int> positionOfColumn_;
    std::vector<double> scratchBlock_;
    std::vector<int> pivotWork_;
    BlockPtrMatrix* matrix_ = nullptr;
    // Own factors: lower and upper blocks, entry m (> rows) at
    // (m - rows - 1) N N, and the inverted pivots, row i at i N N.
    HugePageVector<double> couplings_;
    HugePageVector<double> pivots_;
    bool ownFactors_ = false;
};
