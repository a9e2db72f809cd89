#pragma once
// A solve of op(A) x = b (op(A) = A, or A^T for a transposed solve) by
// GMRES with right preconditioning by the LU factors of another matrix B of
// the same order: the Jacobian of a neighbouring step of the adjoint sweep,
// whose factors the SuperLU solver keeps (SuperLU.h).  Where B is close to
// A, op(B)^-1 op(A) is close to the identity and a few iterations reach a
// residual near that of a direct solve, at a fraction of a factorization's
// cost (a preconditioner application is one pair of triangular solves).
//
// A is given as a pattern (compressed rows) and its values in the
// pattern's order; B's factors need not have been made on the same pattern
// (the held patterns grow by union), only on the same order n.  The
// stopping test is GMRES's true relative residual |b - op(A) x| / |b|.
//
// Storage (the Krylov basis, the product's and the preconditioner's
// vectors) lives in the object and only grows: repeated solves of one
// order allocate nothing here.  One thread at a time; GMRES splits its
// vector work over the run's threads only on orders of 2^17 and more.

#include <vector>

#include "LinearSolvers/GMRES.h"
#include "Platform/Pardiso/SparsePattern.h"
#include "Platform/Pardiso/SuperLUFactors.h"

class ReusedFactorSolve {
public:
    // The outcome of one right-hand side.
    struct Result {
        bool converged = false;
        int iterations = 0;
        double relativeResidual = 0.0;
    };

    // x := op(A)^-1 b for one right-hand side of a.n values, starting from
    // zero, to `tolerance` within `iterationLimit` iterations.  `factors`
    // are the valid factors of B (n = a.n).
    Result solve(const pardiso_layer::SparsePattern& a, const double* values, bool transposed,
                 pardiso_layer::SuperLUFactors& factors, const double* b, double* x, int iterationLimit,
                 double tolerance);

private:
    void prepare(int n, int m);
    double* basis(int i) { return basis_.data() + static_cast<std::size_t>(i) * n_; }
    double* direction(int i) { return directions_.data() + static_cast<std::size_t>(i) * n_; }
    double& H(int row, int column)
    {
        return hessenberg_[static_cast<std::size_t>(row) + static_cast<std::size_t>(column) * (m_ + 1)];
    }

    int n_ = 0;
    int m_ = 0;
    std::vector<double> basis_;       // (m + 1) x n: V
    std::vector<double> directions_;  // m x n: Z = op(B)^-1 V
    std::vector<double> hessenberg_;  // (m + 1) x m, by columns
    std::vector<double> s_, cs_, sn_;
    std::vector<double> work_;
};
