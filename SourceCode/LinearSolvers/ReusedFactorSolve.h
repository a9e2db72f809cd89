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
// stopping test is GMRES's relative residual |b - op(A) x| / |b|, and a
// solve that reports convergence has checked it on the true residual.
//
// Start.  The solve may be given the solutions of a few earlier systems
// (the multipliers of the steps solved just before it: a sweep's solutions
// change little from one step to the next).  With op(A) P = Q R for those
// vectors P (Q orthonormal, R upper triangular), it starts from the
// combination of least residual, x0 = P R^-1 Q^T b (a least-squares fit of
// b by their images, one product with op(A) each and no preconditioner
// solve), and iterates on what remains; the tolerance is still relative to
// |b|, so the result meets the same test as from zero.  A vector whose
// image depends on those before it is left out.
//
// Storage (the Krylov basis, the start's images, the product's and the
// preconditioner's vectors, A^T's rows for a transposed solve) lives in
// the object and only grows: repeated solves of one order allocate nothing
// here.  One caller at a time; the products with op(A), like the
// preconditioner's solves, take two threads where the run has them and the
// caller is not in a parallel region, with the same bits as on one.

#include <cstddef>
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

    // Earlier solutions to start from: `count` vectors of a.n values, vector
    // j at vectors + j * stride.
    struct Start {
        const double* vectors = nullptr;
        int count = 0;
        std::size_t stride = 0;
    };

    // x := op(A)^-1 b for one right-hand side of a.n values, from the best
    // combination of `start` (from zero without one), to `tolerance` within
    // `iterationLimit` iterations.  `factors` are the valid factors of B
    // (n = a.n).
    Result solve(const pardiso_layer::SparsePattern& a, const double* values, bool transposed,
                 pardiso_layer::SuperLUFactors& factors, const double* b, double* x, int iterationLimit,
                 double tolerance, const Start& start);

    // At most this many earlier solutions are used.
    static constexpr int kMaxStartVectors = 8;

private:
    void prepare(int n, int m, int space);
    // op(A) in compressed rows for apply: A's own arrays, or for A^T a
    // transposed copy, made once a solve (the products then gather, which
    // two threads can share, instead of scattering).
    void setOperator(const pardiso_layer::SparsePattern& a, const double* values, bool transposed);
    // y := op(A) x.
    void apply(const double* x, double* y) const;
    // Q R = op(A) P for the k start vectors P (pointers in space_); kept_[j]
    // says whether vector j is used.
    void factorStart(int k);
    // x := P R^-1 Q^T r and r := (I - Q Q^T) r.
    void startFrom(int k, double* r, double* x);

    double* basis(int i) { return basis_.data() + static_cast<std::size_t>(i) * n_; }
    double* direction(int i) { return directions_.data() + static_cast<std::size_t>(i) * n_; }
    double* image(int j) { return images_.data() + static_cast<std::size_t>(j) * n_; }
    double& H(int row, int column)
    {
        return hessenberg_[static_cast<std::size_t>(row) + static_cast<std::size_t>(column) * (m_ + 1)];
    }
    double& R(int row, int column)
    {
        return triangle_[static_cast<std::size_t>(row) + static_cast<std::size_t>(column) * k_];
    }

    int n_ = 0;
    int m_ = 0;
    int k_ = 0;
    std::vector<double> basis_;       // (m + 1) x n: V
    std::vector<double> directions_;  // m x n: Z = op(B)^-1 V
    std::vector<double> hessenberg_;  // (m + 1) x m, by columns
    std::vector<double> s_, cs_, sn_;
    std::vector<double> work_;
    std::vector<double> residual_;
    // The start of one solve: its vectors, their images (orthonormalized:
    // Q), R and which vectors are kept.
    std::vector<const double*> space_;
    std::vector<double> images_;
    std::vector<double> triangle_;
    std::vector<double> coefficients_;
    std::vector<unsigned char> kept_;
    // op(A) as setOperator left it.
    const int* start_ = nullptr;
    const int* column_ = nullptr;
    const double* values_ = nullptr;
    std::vector<int> transposedStart_;
    std::vector<int> transposedColumn_;
    std::vector<double> transposedValues_;
    std::vector<int> next_;
};
