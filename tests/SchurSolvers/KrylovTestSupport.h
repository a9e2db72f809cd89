#pragma once
// Block systems for the Krylov solver and BILU0 tests: a library Jacobian
// on an nx x ny grid of cells (ny = 1: a chain) with `a` unknowns per cell,
// filled with an upwind convection-diffusion operator whose blocks couple
// the components, and the same matrix as a dense row-major copy (the
// independent reference: products, LAPACK solves and inverses) and as a
// CsrMatrix for SuperLU.  Dense solves use the plain LU below rather than
// a threaded BLAS, which crawls on a loaded machine.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "LinearSolvers/CsrMatrix.h"
#include "SchurSolvers/Jacobian.h"
#include "tests/SchurSolvers/SchurTestSupport.h"

namespace trux_test {

// Solves A X = B in place by LU with partial pivoting: A n x n and B n x
// nrhs, both column-major with leading dimension n.  False when a pivot is
// exactly zero.
inline bool denseLUSolve(std::vector<double>& A, int n, std::vector<double>& B, int nrhs)
{
    auto a = [&](int r, int c) -> double& { return A[r + static_cast<std::size_t>(n) * c]; };
    auto b = [&](int r, int c) -> double& { return B[r + static_cast<std::size_t>(n) * c]; };
    for (int k = 0; k < n; ++k) {
        int pivot = k;
        for (int r = k + 1; r < n; ++r)
            if (std::abs(a(r, k)) > std::abs(a(pivot, k))) pivot = r;
        if (a(pivot, k) == 0.0) return false;
        if (pivot != k) {
            for (int c = 0; c < n; ++c) std::swap(a(k, c), a(pivot, c));
            for (int c = 0; c < nrhs; ++c) std::swap(b(k, c), b(pivot, c));
        }
        for (int r = k + 1; r < n; ++r) a(r, k) /= a(k, k);
        for (int c = k + 1; c < n; ++c)
            for (int r = k + 1; r < n; ++r) a(r, c) -= a(r, k) * a(k, c);
        for (int c = 0; c < nrhs; ++c)
            for (int r = k + 1; r < n; ++r) b(r, c) -= a(r, k) * b(k, c);
    }
    for (int c = 0; c < nrhs; ++c)
        for (int k = n - 1; k >= 0; --k) {
            b(k, c) /= a(k, k);
            for (int r = 0; r < k; ++r) b(r, c) -= a(r, k) * b(k, c);
        }
    return true;
}

// Sets the OpenMP runtime's thread count for the scope and restores it.
struct ThreadCount {
    explicit ThreadCount(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;
    int saved;
};

struct ConvectionDiffusionBlocks {
    // Cell Peclet number `peclet` (velocity (peclet, peclet / 2) on a unit
    // grid with unit diffusion), upwind differences, a small reaction term;
    // every block is the scalar coefficient times (I + coupling * R) with a
    // random R of entries in [-1, 1].  Without `withDense` the dense copy
    // (n^2 doubles) is not made, for grids too large for it.
    ConvectionDiffusionBlocks(int nx, int ny, int a, double peclet = 10.0, unsigned seed = 1, double coupling = 0.1,
                              bool withDense = true)
        : nx(nx), ny(ny), a(a), nCells(nx * ny), n(nx * ny * a)
    {
        levels = cellLevels(std::vector<int>(nCells, 0), {a});
        graphRows.push_back(0);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int candidates[4][2] = {{i, j - 1}, {i - 1, j}, {i + 1, j}, {i, j + 1}};
                for (const auto& c : candidates)
                    if (c[0] >= 0 && c[0] < nx && c[1] >= 0 && c[1] < ny) graphColumns.push_back(c[0] + nx * c[1]);
                graphRows.push_back(static_cast<int>(graphColumns.size()));
            }
        jacobian = std::make_unique<schur::Jacobian>(a, levels, nCells, graphRows.data(), graphColumns.data(),
                                                     std::vector<int>{}, std::vector<int>{});
        jacobian->rows = jacobian->columns = n;
        jacobian->countActiveVariables();
        const int blocks = nCells + jacobian->nConnectionsU + jacobian->nConnectionsL;
        values.assign(static_cast<std::size_t>(blocks) * a * a, 0.0);
        jacobian->blockValues = values.data();

        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const double vx = peclet, vy = 0.5 * peclet, reaction = 0.1;
        auto blockOf = [&](double coefficient, double* block) {
            for (int s = 0; s < a; ++s)
                for (int r = 0; r < a; ++r) block[r + a * s] = coefficient * ((r == s ? 1.0 : 0.0) + coupling * u(gen));
        };
        // Coefficient of neighbour j in the row of cell i: diffusion plus the
        // inflow from j (upwind).
        auto offDiagonal = [&](int i, int j) {
            const int di = j % nx - i % nx, dj = j / nx - i / nx;
            const double outflow = vx * di + vy * dj;
            return -1.0 - std::max(-outflow, 0.0);
        };
        for (int i = 0; i < nCells; ++i) {
            double diagonal = reaction;
            for (int g = graphRows[i]; g < graphRows[i + 1]; ++g) diagonal -= offDiagonal(i, graphColumns[g]);
            blockOf(diagonal, jacobian->diagonalBlock(i));
        }
        for (int k = 0; k < jacobian->nConnectionsU; ++k)
            blockOf(offDiagonal(jacobian->pConnectionsU[2 * k], jacobian->pConnectionsU[2 * k + 1]),
                    jacobian->upperBlock(k));
        for (int k = 0; k < jacobian->nConnectionsL; ++k)
            blockOf(offDiagonal(jacobian->pConnectionsL[2 * k], jacobian->pConnectionsL[2 * k + 1]),
                    jacobian->lowerBlock(k));
        if (withDense) buildDense();
    }

    // The dense copy from the Jacobian's blocks (after the blocks changed).
    void buildDense()
    {
        dense.assign(static_cast<std::size_t>(n) * n, 0.0);
        auto place = [&](int rowCell, int columnCell, const double* block) {
            for (int s = 0; s < a; ++s)
                for (int r = 0; r < a; ++r) at(rowCell * a + r, columnCell * a + s) = block[r + a * s];
        };
        for (int i = 0; i < nCells; ++i) place(i, i, jacobian->diagonalBlock(i));
        for (int k = 0; k < jacobian->nConnectionsU; ++k)
            place(jacobian->pConnectionsU[2 * k], jacobian->pConnectionsU[2 * k + 1], jacobian->upperBlock(k));
        for (int k = 0; k < jacobian->nConnectionsL; ++k)
            place(jacobian->pConnectionsL[2 * k], jacobian->pConnectionsL[2 * k + 1], jacobian->lowerBlock(k));
    }

    double& at(int row, int column) { return dense[static_cast<std::size_t>(row) * n + column]; }
    double entry(int row, int column, bool transposed) const
    {
        return transposed ? dense[static_cast<std::size_t>(column) * n + row]
                          : dense[static_cast<std::size_t>(row) * n + column];
    }

    // op(A) x from the dense copy.
    std::vector<double> apply(const std::vector<double>& x, bool transposed) const
    {
        std::vector<double> y(n, 0.0);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) y[r] += entry(r, c, transposed) * x[c];
        return y;
    }

    // op(A)^-1 b by the dense LU.
    std::vector<double> denseSolve(const std::vector<double>& b, bool transposed) const
    {
        std::vector<double> columnMajor(dense.size());
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) columnMajor[r + static_cast<std::size_t>(n) * c] = entry(r, c, transposed);
        std::vector<double> x = b;
        denseLUSolve(columnMajor, n, x, 1);
        return x;
    }

    // The matrix as compressed rows (the stored A; SuperLU transposes it).
    void fillCsr(CsrMatrix& matrix) const
    {
        matrix.startBuild(n, n);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c)
                if (dense[static_cast<std::size_t>(r) * n + c] != 0.0) matrix.append(c, dense[static_cast<std::size_t>(r) * n + c]);
            matrix.finishRow();
        }
    }

    std::vector<double> randomVector(unsigned seed) const
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> v(n);
        for (double& e : v) e = u(gen);
        return v;
    }

    int nx, ny, a, nCells, n;
    std::vector<LevelRecord> levels;
    std::vector<int> graphRows, graphColumns;
    std::unique_ptr<schur::Jacobian> jacobian;
    std::vector<double> values;
    std::vector<double> dense;
};

inline double norm2(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double e : v) sum += e * e;
    return std::sqrt(sum);
}

inline double relativeDifference(const std::vector<double>& x, const std::vector<double>& reference)
{
    std::vector<double> d(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) d[k] = x[k] - reference[k];
    return norm2(d) / norm2(reference);
}

// ||A||_F ||A^-1||_F for a dense row-major n x n matrix: a bound of the
// 2-norm condition number.
inline double frobeniusCondition(const std::vector<double>& rowMajor, int n)
{
    std::vector<double> columnMajor(rowMajor.size());
    double normA = 0.0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const double v = rowMajor[static_cast<std::size_t>(r) * n + c];
            columnMajor[r + static_cast<std::size_t>(n) * c] = v;
            normA += v * v;
        }
    std::vector<double> inverse(static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) inverse[k + static_cast<std::size_t>(n) * k] = 1.0;
    const bool regular = denseLUSolve(columnMajor, n, inverse, n);
    double normInverse = 0.0;
    for (double v : inverse) normInverse += v * v;
    return regular ? std::sqrt(normA) * std::sqrt(normInverse) : HUGE_VAL;
}

}  // namespace trux_test
