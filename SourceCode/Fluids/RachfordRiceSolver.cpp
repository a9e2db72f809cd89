#include "Fluids/RachfordRiceSolver.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "Common/FatalError.h"

namespace {

constexpr double kTiny = 1e-32;

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

} // namespace

long long RachfordRiceSolver::subsetCount(int nc, int np)
{
    long long total = 0;
    long long binomial = 1;  // C(nc, d)
    for (int d = 1; d <= np - 1 && d <= nc; ++d) {
        binomial = binomial * (nc - d + 1) / d;
        total += binomial;
        if (total > 1000000) break;  // far past the limit
    }
    return total;
}

bool RachfordRiceSolver::servesCounts(int nc, int np)
{
    return nc >= 1 && np >= 2 && subsetCount(nc, np) <= kMaxSubsets;
}

RachfordRiceSolver::RachfordRiceSolver(int np, int nc) : np_(np), nc_(nc), m_(np - 1)
{
    if (!servesCounts(nc, np))
        fatalError(kExitInputError, "MultiPhase Flash Failure (getNuBounds): ", nc, " components and ", np,
                   " phases need ", subsetCount(nc, np), " phase-fraction subsets; the solver serves at most ",
                   kMaxSubsets, " (and at least one component and two phases). Exit...\n");
    // Size the subset list and the inverse store once.
    subsetBuffer_.assign(sz(m_), 0);
    long long inverseSize = 0;
    listCounter_ = 0;
    for (int d = 1; d <= m_; ++d) enumerateSubsets(0, 0, d, nc, false);
    subsets_.assign(sz(listCounter_), 0);
    for (int d = 1; d <= m_ && d <= nc; ++d) {
        long long binomial = 1;
        for (int j = 1; j <= d; ++j) binomial = binomial * (nc - j + 1) / j;
        inverseSize += binomial * d * d;
    }
    inverses_.assign(static_cast<std::size_t>(inverseSize), 0.0);
    vertexRhs_.assign(sz(m_), 0.0);
    matrixWork_.assign(sz(m_ * m_), 0.0);
    pivotWork_.assign(sz(np * np), 0);
    bounds_.assign(sz(2 * m_), 0.0);
    fractions_.assign(sz(m_), 0.0);
}

void RachfordRiceSolver::enumerateSubsets(int first, int depth, int size, int nc, bool fill)
{
    if (depth == size) {
        if (fill) {
            subsets_[sz(listCounter_)] = size;
            for (int r = 0; r < size; ++r) subsets_[sz(listCounter_ + 1 + r)] = subsetBuffer_[sz(r)];
        }
        listCounter_ += size + 1;
        return;
    }
    for (int i = first; i < nc; ++i) {
        subsetBuffer_[sz(depth)] = i;
        enumerateSubsets(i + 1, depth + 1, size, nc, fill);
    }
}

double RachfordRiceSolver::levelResidual(int c, int nc, int np, const double* K, const double* z,
                                         const double* fractions)
{
    const int m = np - 1;
    double g = 0.0;
    for (int i = 0; i < nc; ++i) {
        double t = 1.0;
        for (int j = 0; j < m; ++j) t += fractions[j] * (K[j * nc + i] - 1.0);
        if (std::fabs(t) < kTiny) t = kTiny;
        g += (1.0 - K[c * nc + i]) * z[i] / t;
    }
    return g;
}

bool RachfordRiceSolver::invertGaussJordan(int n, double* a, int stride, int* pivots)
{
    const auto at = [&](int r, int c) -> double& { return a[r * stride + c]; };
    int* rowSwap = pivots;
    int* colSwap = pivots + n;
    for (int i = 0; i < n; ++i) {
        double g = 0.0;
        int pr = i, pc = i;
        for (int r = i; r < n; ++r)
            for (int c = i; c < n; ++c)
                if (std::fabs(at(r, c)) > g) {
                    g = std::fabs(at(r, c));
                    pr = r;
                    pc = c;
                }
        if (g + 1.0 == 1.0) {
            std::fputs("Matrix D can't be inversed ----\n", stdout);
            return false;
        }
        rowSwap[i] = pr;
        colSwap[i] = pc;
        if (pr != i)
            for (int c = 0; c < n; ++c) std::swap(at(i, c), at(pr, c));
        if (pc != i)
            for (int r = 0; r < n; ++r) std::swap(at(r, i), at(r, pc));
        const double reciprocal = 1.0 / at(i, i);
        at(i, i) = reciprocal;
        for (int c = 0; c < n; ++c)
            if (c != i) at(i, c) *= reciprocal;
        for (int r = 0; r < n; ++r) {
            if (r == i) continue;
            const double f = at(r, i);
            for (int c = 0; c < n; ++c)
                if (c != i) at(r, c) -= f * at(i, c);
            at(r, i) = -f * reciprocal;
        }
    }
    // A row exchange of the matrix is a column exchange of its inverse and
    // the other way round; undone in reverse order.
    for (int i = n - 1; i >= 0; --i) {
        if (rowSwap[i] != i)
            for (int r = 0; r < n; ++r) std::swap(at(r, i), at(r, rowSwap[i]));
        if (colSwap[i] != i)
            for (int c = 0; c < n; ++c) std::swap(at(i, c), at(colSwap[i], c));
    }
    return true;
}

bool RachfordRiceSolver::getNuBounds(int np, int nc, const double* K)
{
    const int m = np - 1;
    listCounter_ = 0;
    for (int d = 1; d <= m; ++d) enumerateSubsets(0, 0, d, nc, true);
    std::size_t offset = 0;
    for (int pos = 0; pos < listCounter_;) {
        const int d = subsets_[sz(pos)];
        const int* S = &subsets_[sz(pos + 1)];
        for (int r = 0; r < d; ++r)
            for (int c = 0; c < d; ++c) matrixWork_[sz(r * d + c)] = K[c * nc + S[r]] - 1.0;
        if (!invertGaussJordan(d, matrixWork_.data(), d, pivotWork_.data())) return false;
        for (int k = 0; k < d * d; ++k) inverses_[offset + sz(k)] = matrixWork_[sz(k)];
        offset += sz(d * d);
        pos += d + 1;
    }
    return true;
}

void RachfordRiceSolver::evaluateVertex(const int* S, int d, const double* inverse, bool& first)
{
    const int nc = nc_, m = m_;
    for (int r = 0; r < d; ++r) {
        double b = -1.0;
        for (int c = d; c < m; ++c) b -= (K_[c * nc + S[r]] - 1.0) * fractions_[sz(c)];
        vertexRhs_[sz(r)] = b;
    }
    for (int r = 0; r < d; ++r) {
        double v = 0.0;
        for (int c = 0; c < d; ++c) v += inverse[r * d + c] * vertexRhs_[sz(c)];
        fractions_[sz(r)] = v;
    }
    int s = 0;
    for (int i = 0; i < nc; ++i) {
        if (s < d && S[s] == i) {
            ++s;
            continue;
        }
        double t = 0.0;
        for (int c = 0; c < m; ++c) t += (K_[c * nc + i] - 1.0) * fractions_[sz(c)];
        if (!(t > -1.0)) return;
    }
    for (int c = 0; c < d; ++c) {
        double& lower = bounds_[sz(2 * c)];
        double& upper = bounds_[sz(2 * c + 1)];
        const double v = fractions_[sz(c)];
        if (first) {
            lower = v;
            upper = v;
        } else {
            if (v < lower) lower = v;
            if (v > upper) upper = v;
        }
    }
    first = false;
}

void RachfordRiceSolver::collectVertexBounds(int level)
{
    const int d = level + 1;
    bool first = true;
    std::size_t offset = 0;
    for (int pos = 0; pos < listCounter_;) {
        const int size = subsets_[sz(pos)];
        if (size == d) evaluateVertex(&subsets_[sz(pos + 1)], d, &inverses_[offset], first);
        offset += sz(size * size);
        pos += size + 1;
    }
}

bool RachfordRiceSolver::bisectLevel(int k)
{
    if (k < 0) return true;
    collectVertexBounds(k);
    double& lower = bounds_[sz(2 * k)];
    double& upper = bounds_[sz(2 * k + 1)];
    double& nu = fractions_[sz(k)];
    bool lowerNegative = true;
    for (int step = 0; step < kLimit; ++step) {
        const double mid = 0.5 * (lower + upper);
        nu = mid;
        if (!bisectLevel(k - 1)) return false;
        const double e = levelResidual(k, nc_, np_, K_, z_, fractions_.data());
        double h = -1.0;
        if (!lowerNegative) {
            nu = lower;
            if (!bisectLevel(k - 1)) return false;
            h = levelResidual(k, nc_, np_, K_, z_, fractions_.data());
        }
        if (h * e > 0.0) {
            lower = mid;
            lowerNegative = false;
        } else {
            upper = mid;
        }
        double w = 0.0;
        if (std::fabs(upper) > kTiny) w = std::fabs(1.0 - lower / upper);
        else if (std::fabs(lower) > kTiny) w = std::fabs(1.0 - upper / lower);
        if (w <= tol_ && std::fabs(e) < 1e-4) return !std::isnan(e);
    }
    return false;
}

bool RachfordRiceSolver::solve(int np, const int* phaseOrder, int nc, const double* K, const double* z, double* nu,
                               double tol)
{
    if (np != np_ || nc != nc_) return false;
    for (double& b : bounds_) b = 0.0;
    for (double& f : fractions_) f = 0.0;
    K_ = K;
    z_ = z;
    tol_ = tol;
    if (!getNuBounds(np, nc, K)) return false;
    if (!bisectLevel(m_ - 1)) return false;
    double reference = 1.0;
    for (int c = 0; c < m_; ++c) {
        nu[phaseOrder[c + 1]] = fractions_[sz(c)];
        reference -= fractions_[sz(c)];
    }
    nu[phaseOrder[0]] = reference;
    return true;
}
