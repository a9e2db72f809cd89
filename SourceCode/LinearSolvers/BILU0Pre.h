#pragma once
// Block ILU(0) of a BlockPtrMatrix, in place: after setup the matrix's
// blocks hold the factors (lower blocks already multiplied by the inverted
// pivot of their column, upper blocks updated, pivot blocks inverted).  The
// owner refreshes the blocks before every set-up.  Works on the calling
// thread; the matrix must outlive the use of the factors.
//
// setup returns 0, or 1 after writing "Breakdown in bilu0_c() cell : <row>"
// to standard output when a pivot block cannot be inverted (the rows after
// it stay unfactorised).  Blocks of up to four unknowns that are square
// take loops compiled for their width (LinearSolvers/BlockKernels.h; the
// same bits as the run-time loops).

#include <vector>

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

    int rowCount = -1;
    int entryCount = -1;

private:
    int bilu0_c();
    template <int N>
    int factorize();
    template <int N>
    void substitute(const double* x, double* y, const int* positions);

    std::vector<double*> blockRefs_;
    std::vector<int> structure_;
    std::vector<int> upperStart_;
    std::vector<int> positionOfColumn_;
    std::vector<double> scratchBlock_;
    std::vector<int> pivotWork_;
    BlockPtrMatrix* matrix_ = nullptr;
};
