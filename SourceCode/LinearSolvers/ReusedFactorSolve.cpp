#include "LinearSolvers/ReusedFactorSolve.h"

#include <algorithm>
#include <cmath>

#include <omp.h>

#include "Common/ParallelLoop.h"
#include "LinearSolvers/GMRES.h"
#include "Platform/Pardiso/Pardiso.h"

namespace {

// y := M x with M in compressed rows, each row's sum in the order of its
// entries.  On two threads where the run has them and the caller is not
// in a parallel region (the team of the preconditioner's solves,
// SuperLUFactors.h): each row is summed by one thread, so the bits do not
// depend on the team.
void multiply(int n, const int* __restrict start, const int* __restrict column, const double* __restrict values,
              const double* __restrict x, double* __restrict y)
{
    const bool team = n >= kParallelLoopThreshold && omp_get_max_threads() > 1 && !omp_in_parallel();
#pragma omp parallel for schedule(static) num_threads(2) if (team)
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int k = start[i]; k < start[i + 1]; ++k) sum += values[k] * x[column[k]];
        y[i] = sum;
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

// A start vector whose image keeps less than this part of its norm
// once the images before it are taken out adds nothing the others lack.
constexpr double kDependentImage = 1e-8;

// A converged solve's true residual may exceed GMRES's estimate by the
// rounding of the recurrences; past this factor of the tolerance the solve
// is reported as not converged (and the caller factorizes the matrix).
constexpr double kTrueResidualSlack = 10.0;

} // namespace

void ReusedFactorSolve::setOperator(const pardiso_layer::SparsePattern& a, const double* values, bool transposed)
{
    const int n = a.n;
    if (!transposed) {
        start_ = a.rowStart.data();
        column_ = a.columnIndex.data();
        values_ = values;
        return;
    }
    // The rows of A^T, each in increasing column: the order in which a
    // product by A's rows would add the entries to each place.  On two
    // threads each makes the rows of its half of the columns (reading all
    // of A).
    const std::size_t nnz = static_cast<std::size_t>(a.rowStart[n]);
    transposedStart_.assign(static_cast<std::size_t>(n) + 1, 0);
    transposedColumn_.resize(nnz);
    transposedValues_.resize(nnz);
    next_.resize(static_cast<std::size_t>(n));
    const int* rowStart = a.rowStart.data();
    const int* columnIndex = a.columnIndex.data();
    int* count = transposedStart_.data() + 1;
    const bool team = n >= kParallelLoopThreshold && omp_get_max_threads() > 1 && !omp_in_parallel();
#pragma omp parallel num_threads(2) if (team)
    {
        const int threads = omp_get_num_threads();
        const int thread = omp_get_thread_num();
        const int from = threads == 1 ? 0 : thread * (n / 2);
        const int to = threads == 1 || thread == 1 ? n : n / 2;
        const auto mine = [&](int j) { return j >= from && j < to; };
        for (std::size_t k = 0; k < nnz; ++k)
            if (mine(columnIndex[k])) ++count[columnIndex[k]];
#pragma omp barrier
#pragma omp single
        {
            for (int j = 0; j < n; ++j) transposedStart_[j + 1] += transposedStart_[j];
            std::copy(transposedStart_.begin(), transposedStart_.end() - 1, next_.begin());
        }
        for (int i = 0; i < n; ++i)
            for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
                const int j = columnIndex[k];
                if (!mine(j)) continue;
                const int at = next_[j]++;
                transposedColumn_[at] = i;
                transposedValues_[at] = values[k];
            }
    }
    start_ = transposedStart_.data();
    column_ = transposedColumn_.data();
    values_ = transposedValues_.data();
}

void ReusedFactorSolve::apply(const double* x, double* y) const { multiply(n_, start_, column_, values_, x, y); }

void ReusedFactorSolve::prepare(int n, int m, int space)
{
    n_ = n;
    m_ = m;
    k_ = space;
    const std::size_t size = static_cast<std::size_t>(n);
    if (basis_.size() < static_cast<std::size_t>(m + 1) * size) basis_.resize(static_cast<std::size_t>(m + 1) * size);
    if (directions_.size() < static_cast<std::size_t>(m) * size) directions_.resize(static_cast<std::size_t>(m) * size);
    growHessenbergStorage(m, hessenberg_, s_, cs_, sn_);
    if (work_.size() < size) work_.resize(size);
    if (residual_.size() < size) residual_.resize(size);
    const std::size_t k = static_cast<std::size_t>(space);
    if (images_.size() < k * size) images_.resize(k * size);
    if (triangle_.size() < k * k) triangle_.resize(k * k);
    if (coefficients_.size() < k) coefficients_.resize(k);
    if (kept_.size() < k) kept_.resize(k);
    if (space_.size() < k) space_.resize(k);
}

void ReusedFactorSolve::factorStart(int k)
{
    const int n = n_;
    for (int j = 0; j < k; ++j) {
        double* w = image(j);
        apply(space_[j], w);
        const double before = std::sqrt(dot(w, w, n));
        for (int l = 0; l < k; ++l) R(l, j) = 0.0;
        kept_[j] = 0;
        if (before == 0.0 || !std::isfinite(before)) continue;
        // Gram-Schmidt twice against the kept images: the earlier solutions
        // are close to one another, and so are their images.
        for (int pass = 0; pass < 2; ++pass)
            for (int l = 0; l < j; ++l) {
                if (!kept_[l]) continue;
                const double h = dot(image(l), w, n);
                R(l, j) += h;
                addScaled(w, image(l), -h, n);
            }
        const double after = std::sqrt(dot(w, w, n));
        if (!(after > kDependentImage * before)) continue;
        R(j, j) = after;
        const double inverse = 1.0 / after;
        for (int i = 0; i < n; ++i) w[i] *= inverse;
        kept_[j] = 1;
    }
}

void ReusedFactorSolve::startFrom(int k, double* r, double* x)
{
    double* c = coefficients_.data();
    for (int j = 0; j < k; ++j) {
        c[j] = 0.0;
        if (!kept_[j]) continue;
        c[j] = dot(image(j), r, n_);
        addScaled(r, image(j), -c[j], n_);
    }
    for (int j = k - 1; j >= 0; --j) {
        if (!kept_[j]) continue;
        c[j] /= R(j, j);
        for (int l = 0; l < j; ++l) c[l] -= R(l, j) * c[j];
    }
    for (int j = 0; j < k; ++j)
        if (kept_[j] && c[j] != 0.0) addScaled(x, space_[j], c[j], n_);
}

ReusedFactorSolve::Result ReusedFactorSolve::solve(const pardiso_layer::SparsePattern& a, const double* values,
                                                   bool transposed, pardiso_layer::SuperLUFactors& factors,
                                                   const double* b, double* x, int iterationLimit, double tolerance,
                                                   const Start& start)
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
    const int k = std::clamp(start.count, 0, kMaxStartVectors);
    prepare(n, m, k);
    setOperator(a, values, transposed);
    const double normB = std::sqrt(dot(b, b, n));
    if (normB == 0.0 || !std::isfinite(normB)) {
        result.converged = normB == 0.0;
        result.relativeResidual = normB;
        return result;
    }

    double* r = residual_.data();
    std::copy_n(b, n, r);
    if (k > 0) {
        for (int j = 0; j < k; ++j) space_[j] = start.vectors + static_cast<std::size_t>(j) * start.stride;
        factorStart(k);
        startFrom(k, r, x);
    }
    const double normR = std::sqrt(dot(r, r, n));
    if (!std::isfinite(normR)) {
        result.relativeResidual = normR;
        return result;
    }

    pardiso_layer::SolveRequest request;
    request.transposed = transposed;
    request.nrhs = 1;
    request.roundedFactors = true;
    pardiso_layer::SolveReport report;
    double residual = normR / normB;
    double* w = work_.data();
    int steps = 0;
    bool converged = residual < tolerance;
    if (!converged) {
        scaled(basis(0), r, 1.0 / normR, n);
        s_[0] = normR;
    }
    while (steps < m && !converged && std::isfinite(residual)) {
        const int i = steps;
        // The factors' solve reads only n from the pattern it is given.
        factors.solve(a, request, basis(i), direction(i), report);
        apply(direction(i), w);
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

    if (steps > 0) {
        // x += Z y with H y = s (upper triangle, s overwritten by y).
        for (int l = steps - 1; l >= 0; --l) {
            s_[l] /= H(l, l);
            for (int q = l - 1; q >= 0; --q) s_[q] -= H(q, l) * s_[l];
        }
        for (int l = 0; l < steps; ++l) addScaled(x, direction(l), s_[l], n);
    }
    // The true residual.
    apply(x, w);
    double rr = 0.0;
    for (int i = 0; i < n; ++i) rr += (b[i] - w[i]) * (b[i] - w[i]);
    result.relativeResidual = std::sqrt(rr) / normB;
    result.converged = result.relativeResidual < kTrueResidualSlack * tolerance;
    if (!result.converged) result.iterations = iterationLimit;
    return result;
}
