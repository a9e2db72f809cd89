#pragma once
// The LibrarySolver over SuperLU (sequential, double precision): the
// SuperLU factorization of the PARDISO layer (Platform/Pardiso/
// SuperLUFactors.h), without scaling, after a METIS nested-dissection
// ordering of A + A^T with pivots kept on the diagonal while they are not
// too small.
//
// The CsrMatrix's arrays are read as they are: as compressed rows they are
// the matrix itself (plain solve), as compressed columns its transpose
// (transposed solve).  setMatrix checks the pattern (square, valid indices,
// full structural rank: SuperLU must not see a structurally singular
// matrix) and orders it; a matrix with the pattern of the last one keeps
// that analysis, and one whose pattern is close to that of the ordering
// (the Jacobians of a run, the adjoint's steps: they leave out derivatives
// that are exactly zero) keeps the ordering (SparsePattern.h), so the
// ordering runs about once per run.
// factorize checks that every value is finite and factorizes; solve solves
// every right-hand side and frees the factors before it returns, so that
// only the pattern and its ordering are held between systems.
//
// Failures are returned (see LibrarySolver) and explained on standard output
// in one line beginning "SuperLU error: ".  The parameter object is kept but
// not read.

#include <vector>

#include "LinearSolvers/LibrarySolver.h"
#include "Platform/Pardiso/SparsePattern.h"
#include "Platform/Pardiso/SuperLUFactors.h"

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
    void release() override;

    // SuperLU's status of the last factorization: 0, or i when U(i,i) is
    // exactly zero (i <= n), or more than n when it ran out of memory.
    int info() const { return info_; }
    // Analyses made (patterns checked) and orderings made since
    // construction.
    int analyses() const { return analyses_; }
    int orderings() const { return orderings_; }

private:
    int nRightHandSides_ = 0;
    int info_ = 0;
    int analyses_ = 0;
    int orderings_ = 0;
    LibrarySolverStatus matrixStatus_ = LibrarySolverStatus::InvalidMatrix;
    bool analysed_ = false;
    pardiso_layer::SparsePattern pattern_;
    pardiso_layer::SuperLUFactors factors_;
    std::vector<int> scratch_;
};
