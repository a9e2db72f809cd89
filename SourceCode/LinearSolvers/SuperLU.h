#pragma once
// The LibrarySolver over SuperLU's simple driver dgssv (sequential, double
// precision, COLAMD column ordering, partial pivoting).
//
// The CsrMatrix's arrays are handed to SuperLU without a copy: read as
// compressed rows they are the matrix itself (plain solve), read as
// compressed columns they are its transpose (transposed solve).  setMatrix
// checks the pattern (square, valid indices, full structural rank: SuperLU
// must not see a structurally singular matrix); factorize checks that every
// value is finite; solve orders, factorizes and solves in one call and frees SuperLU's
// factors before it returns, so that nothing is held between systems.
//
// Failures are returned (see LibrarySolver) and explained on standard output
// in one line beginning "SuperLU error: ".  The parameter object is kept but
// not read.

#include <vector>

#include "LinearSolvers/LibrarySolver.h"

class SuperLU : public LibrarySolver {
public:
    explicit SuperLU(ParametersForLibrarySolvers* parameters);
    // Writes "in ~SuperLU()\n" and "SuperLU destructed\n" at log level 3.
    ~SuperLU() override;

    void setParameters(ParametersForLibrarySolvers* parameters) override;
    LibrarySolverStatus setMatrix(CsrMatrix* matrix, int nRightHandSides) override;
    LibrarySolverStatus factorize() override;
    LibrarySolverStatus solve(double* x, const double* b) override;
    double memoryUsage() const override { return 0.0; }
    void release() override {}

    // SuperLU's status of the last solve: 0, or i when U(i,i) is exactly zero
    // (i <= n), or more than n when it ran out of memory.
    int info() const { return info_; }

private:
    int nRightHandSides_ = 0;
    int info_ = 0;
    LibrarySolverStatus matrixStatus_ = LibrarySolverStatus::InvalidMatrix;
    std::vector<int> rowPermutation_;
    std::vector<int> columnPermutation_;
    std::vector<int> scratch_;
};
