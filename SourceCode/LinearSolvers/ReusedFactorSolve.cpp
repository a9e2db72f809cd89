#include "LinearSolvers/ReusedFactorSolve.h"

#include <algorithm>
#include <cmath>

#include "LinearSolvers/GMRES.h"
#include "Platform/Pardiso/Pardiso.h"

namespace {

// y := op(A) x with A in compressed rows.
void multiply(const pardiso_layer::SparsePattern& pattern, const double* values, bool transposed, const double* x,
              double* __restrict y)
{
    const int n = pattern.n;
    const int* start = pattern.rowStart.data();
    const int* column = pattern.columnIndex.data();
    if (!transposed) {
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int k = start[i]; k < start[i + 1]; ++k) sum += values[k] * x[column[k]];
            y[i] = sum;
        }
        return;
    }
    std::fill(y, y + n, 0.0);
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        if (xi == 0.0) continue;
        for (int k = start[i]; k < start[i + 1]; ++k) y[column[k]] += values[k] * xi;
    }
}

// The vector kernels of the Arnoldi process, on the calling thread.  The
// dot product's partial sums run in SIMD lanes: a fixed order for a given
// build, whatever the run's team.
double dot(const double* __restrict a, const double* __restrict b, int n)
{
    double sum = 0.0;
#pragma omp simd reduction(+ : sum)
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// y += a x
void addScaled(double* __restrict y, const double* __restrict x, double a, int n)
{
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

// y := a x
void scaled(double* __restrict y, const double* __restrict x, double a, int n)
{
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = a * x[i];
}

} // namespace

void ReusedFactorSolve::prepare(int n, int m)
{
    n_ = n;
    m_ = m;
    const std::size_t size = static_cast<std::size_t>(n);
    if (basis_.size() < static_cast<std::size_t>(m + 1) * size) basis_.resize(static_cast<std::size_t>(m + 1) * size);
    if (directions_.size() < static_cast<std::size_t>(m) * size) directions_.resize(static_cast<std::size_t>(m) * size);
    growHessenbergStorage(m, hessenberg_, s_, cs_, sn_);
    if (work_.size() < size) work_.resize(size);
}

ReusedFactorSolve::Result ReusedFactorSolve::solve(const pardiso_layer::SparsePattern& a, const double* values,
                                                   bool transposed, pardiso_layer::SuperLUFactors& factors,
                                                   const double* b, double* x, int iterationLimit, double tolerance)
{
    using gmres_detail::applyRotation;
    using gmres_detail::generateRotation;
    Result result;
    const int n = a.n;
    std::fill(x, x + n, 0.0);
    if (n == 0) {
        result.converged = true;
        return result;
    }
    const int m = std::max(iterationLimit, 1);
    prepare(n, m);
    const double normB = std::sqrt(dot(b, b, n));
    if (normB == 0.0 || !std::isfinite(normB)) {
        result.converged = normB == 0.0;
        result.relativeResidual = normB;
        return result;
    }

    pardiso_layer::SolveRequest request;
    request.transposed = transposed;
    request.nrhs = 1;
    request.roundedFactors = true;
    pardiso_layer::SolveReport report;
    scaled(basis(0), b, 1.0 / normB, n);
    s_[0] = normB;
    double residual = 1.0;
    double* w = work_.data();
    int steps = 0;
    bool converged = false;
    while (steps < m && !converged && std::isfinite(residual)) {
        const int i = steps;
        // The factors' solve reads only n from the pattern it is given.
        factors.solve(a, request, basis(i), direction(i), report);
        multiply(a, values, transposed, direction(i), w);
        // Modified Gram-Schmidt against the basis.
        for (int l = 0; l <= i; ++l) {
            const double h = dot(basis(l), w, n);
            H(l, i) = h;
            addScaled(w, basis(l), -h, n);
        }
        const double h = std::sqrt(dot(w, w, n));
        H(i + 1, i) = h;
        if (h != 0.0) scaled(basis(i + 1), w, 1.0 / h, n);
        for (int l = 0; l < i; ++l) applyRotation(H(l, i), H(l + 1, i), cs_[l], sn_[l]);
        generateRotation(H(i, i), H(i + 1, i), cs_[i], sn_[i]);
        applyRotation(H(i, i), H(i + 1, i), cs_[i], sn_[i]);
        s_[i + 1] = -sn_[i] * s_[i];
        s_[i] = cs_[i] * s_[i];
        residual = std::fabs(s_[i + 1]) / normB;
        ++steps;
        converged = residual < tolerance;
    }
    result.relativeResidual = residual;
    if (!converged) {
        result.iterations = iterationLimit;
        return result;
    }
    result.iterations = steps;

    // x := Z y with H y = s (upper triangle, s overwritten by y).
    for (int l = steps - 1; l >= 0; --l) {
        s_[l] /= H(l, l);
        for (int q = l - 1; q >= 0; --q) s_[q] -= H(q, l) * s_[l];
    }
    for (int l = 0; l < steps; ++l) addScaled(x, direction(l), s_[l], n);
    result.converged = true;
    for (int k = 0; k < n && result.converged; ++k)
        if (!std::isfinite(x[k])) result.converged = false;
    return result;
}
