#pragma once
// Block ILU(0) of a BlockPtrMatrix, in place: after setup the matrix's
// blocks hold the factors (lower blocks already multiplied by the inverted
// pivot of their column, upper blocks updated, pivot blocks inverted).  The
// owner refreshes the blocks before every set-up.  Works on the calling
// thread; the matrix must outlive the use of the factors.
//
// setup returns 0, or 1 after writing "Breakdown in bilu0_c() cell : <row>"
// to standard output when a pivot block cannot be inverted (the rows after
// it stay unfactorised).

#include <vector>

#include "LinearSolvers/Preconditioner.h"

class BILU0Pre : public Preconditioner {
public:
    int setup(BlockPtrMatrix& matrix) override;
    void solve(const MV_Vector_double& x, MV_Vector_double& y) override;

    int rowCount = -1;
    int entryCount = -1;

private:
    int bilu0_c();

    std::vector<double*> blockRefs_;
    std::vector<int> structure_;
    std::vector<int> upperStart_;
    std::vector<int> positionOfColumn_;
    std::vector<double> scratchBlock_;
    std::vector<int> pivotWork_;
    BlockPtrMatrix* matrix_ = nullptr;
};
