#include "LinearSolvers/ReusedFactorSolve.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "Common/MVVector.h"
#include "Platform/Pardiso/Pardiso.h"

namespace {

// Below this order GMRES's vector work stays on the calling thread: the
// triangular solves, most of an iteration, run on one thread anyway, and
// on vectors of 10^4 entries the team's wake-ups at each of an
// iteration's parallel regions cost more than they save (4,840-cell
// flood, 3 threads: the backward sweep took longer than on one).
constexpr int kOneThreadBelow = 1 << 17;

// y := op(A) x with A in compressed rows.
struct PatternOperator {
    const pardiso_layer::SparsePattern& pattern;
    const double* values;
    bool transposed;

    void ax(const MV_Vector_double& x, MV_Vector_double& y) const
    {
        const int n = pattern.n;
        const int* start = pattern.rowStart.data();
        const int* column = pattern.columnIndex.data();
        if (!transposed) {
            for (int i = 0; i < n; ++i) {
                double sum = 0.0;
                for (int k = start[i]; k < start[i + 1]; ++k) sum += values[k] * x.data[column[k]];
                y.data[i] = sum;
            }
            return;
        }
        std::fill(y.data, y.data + n, 0.0);
        for (int i = 0; i < n; ++i) {
            const double xi = x.data[i];
            if (xi == 0.0) continue;
            for (int k = start[i]; k < start[i + 1]; ++k) y.data[column[k]] += values[k] * xi;
        }
    }
};

// out := op(B)^-1 in with B's factors.
struct FactorPreconditioner {
    pardiso_layer::SuperLUFactors& factors;
    const pardiso_layer::SparsePattern& pattern;
    bool transposed;

    void solve(const MV_Vector_double& in, MV_Vector_double& out)
    {
        pardiso_layer::SolveRequest request;
        request.transposed = transposed;
        request.nrhs = 1;
        request.roundedFactors = true;
        pardiso_layer::SolveReport report;
        factors.solve(pattern, request, in.data, out.data, report);
    }
};

} // namespace

ReusedFactorSolve::Result ReusedFactorSolve::solve(const pardiso_layer::SparsePattern& a, const double* values,
                                                   bool transposed, pardiso_layer::SuperLUFactors& factors,
                                                   const double* b, double* x, int iterationLimit, double tolerance)
{
    Result result;
    const int n = a.n;
    std::fill(x, x + n, 0.0);
    if (n == 0) {
        result.converged = true;
        return result;
    }
    PatternOperator op{a, values, transposed};
    // The factors' solve reads only n from the pattern it is given.
    FactorPreconditioner preconditioner{factors, a, transposed};
    MV_VectorRef solution(x, n);
    const MV_VectorRef rhs(const_cast<double*>(b), n);
    int iterations = iterationLimit;
    double residual = tolerance;
    // The sums then take one thread's order whatever the run's team, so a
    // sweep gives the same bits on any number of threads.
    const int team = omp_get_max_threads();
    if (n < kOneThreadBelow) omp_set_num_threads(1);
    const int rc = GMRES_R(op, solution, rhs, preconditioner, workspace_, iterationLimit, iterations, residual, true);
    omp_set_num_threads(team);
    result.converged = rc == 0 && std::isfinite(residual);
    result.iterations = rc == 0 ? iterations : iterationLimit;
    result.relativeResidual = residual;
    for (int i = 0; i < n && result.converged; ++i)
        if (!std::isfinite(x[i])) result.converged = false;
    return result;
}
