#include "LinearSolvers/SuperLU.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "Common/Logger.h"
#include "LinearSolvers/CsrMatrix.h"
#include "Platform/Pardiso/Pardiso.h"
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

void SuperLU::release() { factors_.release(); }

LibrarySolverStatus SuperLU::setMatrix(CsrMatrix* matrix, int nRightHandSides)
{
    matrix_ = matrix;
    nRightHandSides_ = nRightHandSides;
    info_ = 0;
    factors_.release();
    if (!matrix || matrix->n() != matrix->m() || !matrix->isComplete() || nRightHandSides < 0) {
        std::cout << "SuperLU error: invalid matrix\n";
        return matrixStatus_ = LibrarySolverStatus::InvalidMatrix;
    }
    const int n = matrix->n();
    const int* rows = matrix->rowPointer().data();
    const int* columns = matrix->columnIndex().data();
    if (!analysed_ || !pattern_.sameAs(n, rows, columns, 0)) {
        analysed_ = false;
        if (!pattern_.assign(n, rows, columns, 0, scratch_)) {
            std::cout << "SuperLU error: invalid matrix\n";
            return matrixStatus_ = LibrarySolverStatus::InvalidMatrix;
        }
        if (!pattern_.fullStructuralRank) {
            std::cout << "SuperLU error: structurally singular matrix (structural rank "
                      << structuralRank(n, rows, columns, scratch_) << " of " << n << ")\n";
            return matrixStatus_ = LibrarySolverStatus::SingularMatrix;
        }
        if (pattern_.orderUnlessSimilar(pardiso_layer::ColumnOrdering::kNestedDissection, scratch_)) ++orderings_;
        analysed_ = true;
        ++analyses_;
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
    const int status = factors_.factorize(pattern_, matrix_->values().data(), false);
    info_ = std::max(factors_.superluInfo(), 0);
    if (status == kPardisoNotEnoughMemory) {
        std::cout << "SuperLU error: out of memory\n";
        return matrixStatus_ = LibrarySolverStatus::OutOfMemory;
    }
    if (status != kPardisoSuccess) {
        std::cout << "SuperLU error: singular matrix, U(" << info_ << "," << info_ << ") is exactly zero\n";
        return matrixStatus_ = LibrarySolverStatus::SingularMatrix;
    }
    return matrixStatus_;
}

LibrarySolverStatus SuperLU::solve(double* x, const double* b)
{
    iterations_ = 1;
    if (matrixStatus_ != LibrarySolverStatus::Success) return matrixStatus_;
    const int n = matrix_->n();
    const std::size_t count = static_cast<std::size_t>(n) * nRightHandSides_;
    if (n == 0 || nRightHandSides_ == 0) return LibrarySolverStatus::Success;
    if (!factors_.valid()) {
        // One solve per factorization: the factors are freed after it.
        std::cout << "SuperLU error: no factorization to solve with\n";
        return LibrarySolverStatus::LibraryError;
    }
    pardiso_layer::SolveRequest request;
    request.transposed = transposed_;
    request.nrhs = nRightHandSides_;
    pardiso_layer::SolveReport report;
    factors_.solve(pattern_, request, b, x, report);
    factors_.release();
    const LibrarySolverStatus status = checkSolution(x, count);
    if (status != LibrarySolverStatus::Success) std::cout << "SuperLU error: the solution is not finite\n";
    return status;
}
