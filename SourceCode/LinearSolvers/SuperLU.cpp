#include "LinearSolvers/SuperLU.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <slu_ddefs.h>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "LinearSolvers/CsrMatrix.h"
#include "Platform/SparseStructure.h"

SuperLU::SuperLU(ParametersForLibrarySolvers* parameters) : LibrarySolver(parameters) {}

SuperLU::~SuperLU()
{
    Logger::instance().channel(kDebugLevel) << "in ~SuperLU()\n";
    release();
    Logger::instance().channel(kDebugLevel) << "SuperLU destructed\n";
}

void SuperLU::setParameters(ParametersForLibrarySolvers* parameters)
{
    parameters_ = parameters;
}

LibrarySolverStatus SuperLU::setMatrix(CsrMatrix* matrix, int nRightHandSides)
{
    matrix_ = matrix;
    nRightHandSides_ = nRightHandSides;
    info_ = 0;
    if (!matrix || matrix->n() != matrix->m() || !matrix->isComplete() || nRightHandSides < 0 ||
        !isValidCsrPattern(matrix->n(), matrix->rowPointer().data(),
                           matrix->columnIndex().data(), scratch_)) {
        std::cout << "SuperLU error: invalid matrix\n";
        return matrixStatus_ = LibrarySolverStatus::InvalidMatrix;
    }
    const int n = matrix->n();
    const int rank =
        structuralRank(n, matrix->rowPointer().data(), matrix->columnIndex().data(), scratch_);
    if (rank < n) {
        std::cout << "SuperLU error: structurally singular matrix (structural rank " << rank
                  << " of " << n << ")\n";
        return matrixStatus_ = LibrarySolverStatus::SingularMatrix;
    }
    return matrixStatus_ = LibrarySolverStatus::Success;
}

LibrarySolverStatus SuperLU::factorize()
{
    if (matrixStatus_ != LibrarySolverStatus::Success) return matrixStatus_;
    for (double v : matrix_->values()) {
        if (!std::isfinite(v)) {
            std::cout << "SuperLU error: the matrix holds a NaN or an infinite value\n";
            return matrixStatus_ = LibrarySolverStatus::SingularMatrix;
        }
    }
    return matrixStatus_;
}

LibrarySolverStatus SuperLU::solve(double* x, const double* b)
{
    iterations_ = 1;
    if (matrixStatus_ != LibrarySolverStatus::Success) return matrixStatus_;
    const int n = matrix_->n();
    const std::size_t count = static_cast<std::size_t>(n) * nRightHandSides_;
    std::copy(b, b + count, x);
    if (n == 0 || nRightHandSides_ == 0) return LibrarySolverStatus::Success;

    // Compressed rows are the matrix itself; the same arrays as compressed
    // columns are its transpose.
    SuperMatrix systemMatrix;
    if (transposed_)
        dCreate_CompCol_Matrix(&systemMatrix, n, n, matrix_->nnz(), matrix_->valuesData(),
                               matrix_->columnIndexData(), matrix_->rowPointerData(), SLU_NC,
                               SLU_D, SLU_GE);
    else
        dCreate_CompRow_Matrix(&systemMatrix, n, n, matrix_->nnz(), matrix_->valuesData(),
                               matrix_->columnIndexData(), matrix_->rowPointerData(), SLU_NR,
                               SLU_D, SLU_GE);
    SuperMatrix rightHandSides;
    dCreate_Dense_Matrix(&rightHandSides, n, nRightHandSides_, x, n, SLU_DN, SLU_D, SLU_GE);
    rowPermutation_.resize(n);
    columnPermutation_.resize(n);

    superlu_options_t options;
    set_default_options(&options);
    options.ColPerm = COLAMD;
    SuperLUStat_t statistics;
    StatInit(&statistics);
    SuperMatrix lowerFactor;
    SuperMatrix upperFactor;
    dgssv(&options, &systemMatrix, columnPermutation_.data(), rowPermutation_.data(),
          &lowerFactor, &upperFactor, &rightHandSides, &statistics, &info_);
    StatFree(&statistics);
    Destroy_SuperMatrix_Store(&systemMatrix);
    Destroy_SuperMatrix_Store(&rightHandSides);
    // With info beyond n SuperLU ran out of memory before it made the factors.
    if (info_ <= n) {
        Destroy_SuperNode_Matrix(&lowerFactor);
        Destroy_CompCol_Matrix(&upperFactor);
    }

    if (info_ > n) {
        std::cout << "SuperLU error: out of memory\n";
        return LibrarySolverStatus::OutOfMemory;
    }
    if (info_ > 0) {
        std::cout << "SuperLU error: singular matrix, U(" << info_ << "," << info_
                  << ") is exactly zero\n";
        return LibrarySolverStatus::SingularMatrix;
    }
    const LibrarySolverStatus status = checkSolution(x, count);
    if (status != LibrarySolverStatus::Success)
        std::cout << "SuperLU error: the solution is not finite\n";
    return status;
}
