/*
 * Turns equations carrying their derivatives into a dense linear system and solves it for a Newton
 * step. solve refills both work arrays from its input each time, because the elimination destroys
 * them.
 */
#include "Fluids/QKSolverInterface.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Common/FatalError.h"
#include "Common/Logger.h"

namespace {

bool acceptablePivot(double p) { return std::isfinite(p) && std::fabs(p) >= kDensePivotThreshold; }

} // namespace

// For rows (2, 1) and (4, 5) with b = (3, 9), q = 2 turns the second row into 3 y = 3; back
// substitution gives y = 1, then x = (3 - 1) / 2 = 1.
int solveDenseSystem(double* a, double* b, double* solution, int n)
{
    const std::size_t N = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const double p = a[i * N + i];
        if (!acceptablePivot(p)) return kDenseZeroPivot;
        for (std::size_t k = i + 1; k < N; ++k) {
            const double q = a[k * N + i] / p;
            // Entries below the diagonal keep their old values; back substitution reads only the
            // upper triangle.
            for (std::size_t j = i + 1; j < N; ++j) a[k * N + j] -= q * a[i * N + j];
            b[k] -= q * b[i];
        }
    }
    // The loop above stops before the last row, so its pivot is tested here.
    if (N > 0 && !acceptablePivot(a[(N - 1) * N + (N - 1)])) return kDenseZeroPivot;
    // Back substitution in place in b, so that a failure leaves the
    // caller's solution alone.
    for (std::size_t r = N; r-- > 0;) {
        double s = b[r];
        for (std::size_t j = r + 1; j < N; ++j) s -= a[r * N + j] * b[j];
        b[r] = s / a[r * N + r];
        if (!std::isfinite(b[r])) return kDenseZeroPivot;
    }
    std::copy(b, b + N, solution);
    return kDenseSolved;
}

void copyDerivativeRow(const ovrix::ADderivatives& blocks, double* row, int n)
{
    for (const ovrix::ADentry& e : blocks) {
        const long long first = static_cast<long long>(e.block) * 4;
        // With n = 6, block 0 copies 4 values, block 1 copies 2, and block 2 gets m = -2 and
        // copies none. A block listed twice keeps the later values.
        const long long m = std::min<long long>(4, n - first);
        for (long long t = 0; t < m; ++t) row[first + t] = e.v[t];
    }
}

QKSolverInterface::QKSolverInterface(int n)
    : mN(n), capacityN(n), residual(static_cast<std::size_t>(n)), jacobian(static_cast<std::size_t>(n) * static_cast<std::size_t>(n))
{
}

// The row stride follows mN, so old matrix contents mean nothing after a change of size.
void QKSolverInterface::setSize(int n)
{
    if (n < 0 || n > capacityN) failedCheck("QKSolverInterface::setSize: 0 <= n && n <= capacityN\n");
    mN = n;
    residual.resize(static_cast<std::size_t>(n));
    jacobian.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
}

bool QKSolverInterface::solve(const ovrix::ADscalar* inProblem, int size, double* solution)
{
    if (size != mN || solution == nullptr)
        failedCheck("QKSolverInterface::solve: inProblem.size() == mN && solution != NULL\n");
    // Needed because copyDerivativeRow writes only the columns its blocks name; the others would
    // keep values from the previous elimination.
    std::fill(jacobian.begin(), jacobian.end(), 0.0);
    const std::size_t N = static_cast<std::size_t>(mN);
    for (std::size_t r = 0; r < N; ++r) {
        residual[r] = inProblem[r].value;
        copyDerivativeRow(inProblem[r].derivatives, jacobian.data() + r * N, mN);
    }
    if (solveDenseSystem(jacobian.data(), residual.data(), solution, mN) != kDenseSolved) {
        Logger& log = Logger::instance();
        log.channel(kErrorLevel, log.getMessageFileLevel()) << "Linear Solver FAILED... a zero pivot" << std::endl;
        return false;
    }
    return true;
}
