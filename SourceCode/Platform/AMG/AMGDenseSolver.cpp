#include "AMGDenseSolver.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace amg {

void DenseLU::factor(const CsrMatrix& a)
{
    const int n = a.nRows;
    n_ = n;
    lu_.assign(static_cast<std::size_t>(n) * n, 0.0);
    pivot_.assign(n, 0);
    singular_.assign(n, 0);
    work_.assign(n, 0.0);
    // last_[r]: the last column of row r that may hold a non-zero.  Columns
    // beyond it are zero, and subtracting m * 0 from an entry changes no
    // bit of it, so the updates stop there: a coarse matrix whose couplings
    // stay near the diagonal is factorised in a fraction of the dense cost,
    // with the same factors.
    last_.assign(n, -1);
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
        for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
            lu_[static_cast<std::size_t>(i) * n + a.columns[k]] += a.values[k];
            largest = std::max(largest, std::fabs(a.values[k]));
            last_[i] = std::max(last_[i], a.columns[k]);
        }
    const double tiny = 1e-13 * largest;
    auto at = [&](int r, int c) -> double& { return lu_[static_cast<std::size_t>(r) * n + c]; };
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int r = k + 1; r < n; ++r)
            if (std::fabs(at(r, k)) > std::fabs(at(p, k))) p = r;
        pivot_[k] = p;
        if (p != k) {
            // Columns below k hold multipliers (stored whatever their value);
            // from k on, nothing lies beyond either row's last non-zero.
            const int end = std::max({last_[k], last_[p], k - 1});
            for (int c = 0; c <= end; ++c) std::swap(at(k, c), at(p, c));
            std::swap(last_[k], last_[p]);
        }
        if (!(std::fabs(at(k, k)) > tiny)) {
            singular_[k] = 1;
            for (int r = k + 1; r < n; ++r) at(r, k) = 0.0;
            continue;
        }
        const double inv = 1.0 / at(k, k);
        const int end = last_[k];
        const double* pivotRow = lu_.data() + static_cast<std::size_t>(k) * n;
        for (int r = k + 1; r < n; ++r) {
            const double m = at(r, k) * inv;
            at(r, k) = m;
            if (m == 0.0) continue;
            double* row = lu_.data() + static_cast<std::size_t>(r) * n;
            for (int c = k + 1; c <= end; ++c) row[c] -= m * pivotRow[c];
            last_[r] = std::max(last_[r], end);
        }
    }
}

void DenseLU::solve(const double* b, double* x)
{
    const int n = n_;
    double* y = work_.data();
    for (int i = 0; i < n; ++i) y[i] = b[i];
    for (int k = 0; k < n; ++k)
        if (pivot_[k] != k) std::swap(y[k], y[pivot_[k]]);
    for (int r = 0; r < n; ++r) {
        const double* row = lu_.data() + static_cast<std::size_t>(r) * n;
        double s = y[r];
        for (int c = 0; c < r; ++c) s -= row[c] * y[c];
        y[r] = s;
    }
    for (int r = n - 1; r >= 0; --r) {
        if (singular_[r]) {
            y[r] = 0.0;
            continue;
        }
        const double* row = lu_.data() + static_cast<std::size_t>(r) * n;
        double s = y[r];
        for (int c = r + 1; c < n; ++c) s -= row[c] * y[c];
        y[r] = s / row[r];
    }
    for (int i = 0; i < n; ++i) x[i] = y[i];
}

}  // namespace amg
