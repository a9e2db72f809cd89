// Coarsest-level dense LU: the factorisation that stops each row update at
// the pivot row's last non-zero gives the same bits as the full dense
// elimination with partial pivoting, on banded, scattered and singular
// matrices, and solves the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Platform/AMG/AMGDenseSolver.h"

namespace {

struct Dense {
    int n;
    std::vector<double> a;  // row-major
};

amg::CsrMatrix toCsr(const Dense& d)
{
    amg::CsrMatrix m;
    m.nRows = m.nCols = d.n;
    m.rowStarts.assign(d.n + 1, 0);
    for (int i = 0; i < d.n; ++i) {
        for (int j = 0; j < d.n; ++j)
            if (d.a[i * d.n + j] != 0.0) {
                m.columns.push_back(j);
                m.values.push_back(d.a[i * d.n + j]);
            }
        m.rowStarts[i + 1] = static_cast<int>(m.columns.size());
    }
    return m;
}

// Plain dense LU with partial pivoting over whole rows, the same pivot and
// singularity rules, then the forward and backward solves.
std::vector<double> referenceSolve(Dense d, std::vector<double> b)
{
    const int n = d.n;
    auto at = [&](int r, int c) -> double& { return d.a[r * n + c]; };
    double largest = 0.0;
    for (double v : d.a) largest = std::max(largest, std::fabs(v));
    const double tiny = 1e-13 * largest;
    std::vector<int> pivot(n);
    std::vector<char> singular(n, 0);
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int r = k + 1; r < n; ++r)
            if (std::fabs(at(r, k)) > std::fabs(at(p, k))) p = r;
        pivot[k] = p;
        if (p != k)
            for (int c = 0; c < n; ++c) std::swap(at(k, c), at(p, c));
        if (!(std::fabs(at(k, k)) > tiny)) {
            singular[k] = 1;
            for (int r = k + 1; r < n; ++r) at(r, k) = 0.0;
            continue;
        }
        const double inv = 1.0 / at(k, k);
        for (int r = k + 1; r < n; ++r) {
            const double m = at(r, k) * inv;
            at(r, k) = m;
            if (m == 0.0) continue;
            for (int c = k + 1; c < n; ++c) at(r, c) -= m * at(k, c);
        }
    }
    for (int k = 0; k < n; ++k)
        if (pivot[k] != k) std::swap(b[k], b[pivot[k]]);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < r; ++c) b[r] -= at(r, c) * b[c];
    for (int r = n - 1; r >= 0; --r) {
        if (singular[r]) {
            b[r] = 0.0;
            continue;
        }
        double s = b[r];
        for (int c = r + 1; c < n; ++c) s -= at(r, c) * b[c];
        b[r] = s / at(r, r);
    }
    return b;
}

// Random unsymmetric matrix: entries within `lower` below and `upper` above
// the diagonal with probability `fill`, a diagonal that is weak in some rows
// (so that pivoting exchanges rows), and optionally an all-zero column.
Dense randomMatrix(int n, int lower, int upper, double fill, unsigned seed, int zeroColumn = -1)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> p(0.0, 1.0);
    Dense d{n, std::vector<double>(static_cast<std::size_t>(n) * n, 0.0)};
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - lower); j <= std::min(n - 1, i + upper); ++j)
            if (i == j || p(gen) < fill) d.a[i * n + j] = u(gen) * (i == j && i % 3 ? 4.0 : 1.0);
    if (zeroColumn >= 0)
        for (int i = 0; i < n; ++i) d.a[i * n + zeroColumn] = 0.0;
    return d;
}

TEST(AMGDenseSolverTest, BandLimitedUpdatesGiveTheBitsOfTheFullElimination)
{
    struct Case {
        int n, lower, upper;
        double fill;
        int zeroColumn;
    };
    const std::vector<Case> cases = {
        {1, 0, 0, 1.0, -1},    {7, 1, 1, 1.0, -1},   {60, 3, 5, 0.8, -1},  {150, 20, 12, 0.3, -1},
        {150, 149, 149, 0.05, -1}, {90, 10, 10, 0.5, 40}, {120, 119, 2, 0.2, -1}, {120, 2, 119, 0.2, 0},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const Case& k = cases[c];
        const Dense d = randomMatrix(k.n, k.lower, k.upper, k.fill, 17u + static_cast<unsigned>(c), k.zeroColumn);
        std::vector<double> b(k.n);
        for (int i = 0; i < k.n; ++i) b[i] = std::sin(1.0 + i);
        amg::DenseLU lu;
        lu.factor(toCsr(d));
        std::vector<double> x(k.n, 0.0);
        lu.solve(b.data(), x.data());
        const std::vector<double> expected = referenceSolve(d, b);
        for (int i = 0; i < k.n; ++i) ASSERT_EQ(x[i], expected[i]) << "case " << c << " entry " << i;
        if (k.zeroColumn >= 0) continue;
        // A regular matrix: the solution satisfies the system.
        double worst = 0.0;
        for (int i = 0; i < k.n; ++i) {
            double r = b[i];
            for (int j = 0; j < k.n; ++j) r -= d.a[i * k.n + j] * x[j];
            worst = std::max(worst, std::fabs(r));
        }
        EXPECT_LT(worst, 1e-9) << "case " << c;
    }
}

}  // namespace
