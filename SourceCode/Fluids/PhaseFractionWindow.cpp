/*
 * Finds phase fractions by nested bisection, taking the ends of each search interval from corner
 * points of the window. The constructor sizes the buffers, prepareWindowVertices lists the
 * component subsets and inverts their matrices for one K, and solveNestedPhaseFractions then
 * reuses those inverses at every trial value. K and z are kept as bare pointers, so the caller's
 * arrays must stay alive and unchanged through the solve. The levels share fractions_ and bounds_:
 * a level writes its own entries and those of the levels inside it, and reads the outer ones as
 * fixed.
 */
#include "Fluids/PhaseFractionWindow.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace {

constexpr double kTiny = 1e-32;
// Largest residual a settled Rachford-Rice level may leave.
constexpr double kSettledResidual = 1e-4;

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

} // namespace

long long PhaseFractionWindow::subsetCount(int nc, int np)
{
    long long total = 0;
    long long binomial = 1;  // C(nc, d)
    for (int d = 1; d <= np - 1 && d <= nc; ++d) {
        // Multiplying before dividing keeps the integer division exact. For nc = 4 the values run
        // 4, then 4 * 3 / 2 = 6, then 6 * 2 / 3 = 4.
        binomial = binomial * (nc - d + 1) / d;
        total += binomial;
        // Leaving here also keeps the next product well inside 64 bits.
        if (total > 1000000) break;  // far past any count served
    }
    return total;
}

PhaseFractionWindow::PhaseFractionWindow(int nc, int maxPhases) : nc_(nc), maxPhases_(maxPhases)
{
    const int m = maxPhases - 1;
    subsetBuffer_.assign(sz(m > 0 ? m : 0), 0);
    // Count pass: the list length and the inverse store of every size.
    listLength_ = 0;
    // A subset of size d takes d * d doubles for its inverse and d + 1 ints in the list. With nc =
    // 3 and m = 2 that gives 3 * 1 + 3 * 4 = 15 doubles.
    long long inverseSize = 0;
    for (int d = 1; d <= m && d <= nc; ++d) {
        enumerateComponentSubsets(0, 0, d, false);
        long long binomial = 1;
        for (int j = 1; j <= d; ++j) binomial = binomial * (nc - j + 1) / j;
        inverseSize += binomial * d * d;
    }
    subsets_.assign(sz(listLength_), 0);
    inverses_.assign(static_cast<std::size_t>(inverseSize), 0.0);
    matrixWork_.assign(sz(m * m), 0.0);
    pivotWork_.assign(sz(2 * (m > 0 ? m : 0)), 0);
    vertexRhs_.assign(sz(m), 0.0);
    bounds_.assign(sz(2 * m), 0.0);
    fractions_.assign(sz(m), 0.0);
}

// Writes one record per subset, its size followed by its members in ascending order; size 2 of 3
// components gives 2 0 1, 2 0 2, 2 1 2. The count pass advances listLength_ exactly as the fill
// pass does, so the two cannot disagree on the length.
void PhaseFractionWindow::enumerateComponentSubsets(int first, int depth, int size, bool fill)
{
    if (depth == size) {
        if (fill) {
            subsets_[sz(listLength_)] = size;
            for (int r = 0; r < size; ++r) subsets_[sz(listLength_ + 1 + r)] = subsetBuffer_[sz(r)];
        }
        listLength_ += size + 1;
        return;
    }
    for (int i = first; i < nc_; ++i) {
        subsetBuffer_[sz(depth)] = i;
        enumerateComponentSubsets(i + 1, depth + 1, size, fill);
    }
}

double PhaseFractionWindow::levelResidual(int c, int nc, int np, const double* K, const double* z,
                                          const double* fractions)
{
    const int m = np - 1;
    double g = 0.0;
    for (int i = 0; i < nc; ++i) {
        double t = 1.0;
        for (int j = 0; j < m; ++j) t += fractions[j] * (K[j * nc + i] - 1.0);
        // Keeps the division finite where t vanishes, as it does on the boundary of the window.
        if (std::fabs(t) < kTiny) t = kTiny;
        g += (1.0 - K[c * nc + i]) * z[i] / t;
    }
    return g;
}

bool PhaseFractionWindow::invertSubsetMatrix(int n, double* a, int* pivots)
{
    const auto at = [&](int r, int c) -> double& { return a[r * n + c]; };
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
        // The test is absolute, not scaled to the matrix. NaN entries never win the comparison
        // above, so a remaining block of NaNs leaves g at 0 and ends here too. The matrix is then
        // left partly reduced.
        if (g + 1.0 == 1.0) return false;
        rowSwap[i] = pr;
        colSwap[i] = pc;
        if (pr != i)
            for (int c = 0; c < n; ++c) std::swap(at(i, c), at(pr, c));
        if (pc != i)
            for (int r = 0; r < n; ++r) std::swap(at(r, i), at(r, pc));
        const double reciprocal = 1.0 / at(i, i);
        // The pivot column's slots take the inverse's entries as elimination frees them, so no
        // second matrix is needed.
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

// n must not exceed the maxPhases given to the constructor, because nothing here enlarges the
// buffers.
int PhaseFractionWindow::prepareWindowVertices(int n, const double* K)
{
    n_ = n;
    m_ = n - 1;
    K_ = K;
    if (filledFor_ != n) {
        // The list depends on the counts only: filled once per phase count.
        listLength_ = 0;
        for (int d = 1; d <= m_ && d <= nc_; ++d) enumerateComponentSubsets(0, 0, d, true);
        filledFor_ = n;
    }
    for (double& b : bounds_) b = 0.0;
    std::size_t offset = 0;
    for (int pos = 0; pos < listLength_;) {
        const int d = subsets_[sz(pos)];
        const int* S = &subsets_[sz(pos + 1)];
        for (int r = 0; r < d; ++r)
            for (int c = 0; c < d; ++c) matrixWork_[sz(r * d + c)] = K[c * nc_ + S[r]] - 1.0;
        if (!invertSubsetMatrix(d, matrixWork_.data(), pivotWork_.data())) return kWindowSingularSubset;
        for (int k = 0; k < d * d; ++k) inverses_[offset + sz(k)] = matrixWork_[sz(k)];
        // The inverses lie packed in list order, so collectVertexBounds must advance its offset by
        // the same d * d per record.
        offset += sz(d * d);
        pos += d + 1;
    }
    return kWindowSolved;
}

// Reads fractions_[d] and above as set by the outer levels and overwrites those below d, even when
// the vertex is then rejected. With m = 1 and K = 3 the inverse is 0.5 and the right-hand side -1,
// so beta = -0.5 and t = 1 - 0.5 * 2 = 0.
bool PhaseFractionWindow::evaluateVertex(const int* S, int d, const double* inverse, bool first)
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
        // Members of S have t = 0 up to rounding and would fail the test at random. One running
        // index is enough to skip them because S ascends.
        if (s < d && S[s] == i) {
            ++s;
            continue;
        }
        double t = 0.0;
        for (int c = 0; c < m; ++c) t += (K_[c * nc + i] - 1.0) * fractions_[sz(c)];
        // The sum leaves out the leading 1 of t, hence the limit of -1. The negated form also
        // rejects a NaN.
        if (!(t > -1.0)) return false;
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
    return true;
}

bool PhaseFractionWindow::collectVertexBounds(int level)
{
    const int d = level + 1;
    bool anyFeasible = false;
    std::size_t offset = 0;
    for (int pos = 0; pos < listLength_;) {
        const int size = subsets_[sz(pos)];
        // Until a feasible vertex is found, the flag makes the next one replace both ends, so
        // bounds from an earlier entry do not leak in.
        if (size == d && evaluateVertex(&subsets_[sz(pos + 1)], d, &inverses_[offset], !anyFeasible))
            anyFeasible = true;
        offset += sz(size * size);
        pos += size + 1;
    }
    return anyFeasible;
}

// Each step solves the inner levels once, or twice after the lower end has moved, so the work
// multiplies with every level.
int PhaseFractionWindow::bisectLevel(int k)
{
    if (k < 0) return kWindowSolved;
    if (!collectVertexBounds(k)) return kWindowNoFeasibleVertex;
    double& lower = bounds_[sz(2 * k)];
    double& upper = bounds_[sz(2 * k + 1)];
    double& beta = fractions_[sz(k)];
    const bool relativeRule = rule_ == WindowStoppingRule::RelativeWidthAndResidual;
    bool lowerNegative = true;
    for (int step = 0; step < limit_; ++step) {
        if (!relativeRule && !(upper - lower > tol_)) return kWindowSolved;
        const double mid = 0.5 * (lower + upper);
        beta = mid;
        if (const int r = bisectLevel(k - 1); r != kWindowSolved) return r;
        const double e = levelResidual(k, nc_, n_, K_, z_, fractions_.data());
        // Stands for the negative residual at the lower end and saves an evaluation there. Once
        // that end has moved, the inner levels are solved again at it, which leaves its fractions
        // in place of those of mid.
        double h = -1.0;
        if (!lowerNegative) {
            beta = lower;
            if (const int r = bisectLevel(k - 1); r != kWindowSolved) return r;
            h = levelResidual(k, nc_, n_, K_, z_, fractions_.data());
        }
        // With ends 0 and 1 and a root at 0.3, mid = 0.5 gives e > 0 and moves the upper end; mid
        // = 0.25 gives e < 0 and moves the lower one. A zero or NaN product moves the upper end.
        if (h * e > 0.0) {
            lower = mid;
            lowerNegative = false;
        } else {
            upper = mid;
        }
        if (relativeRule) {
            // Ends of 0.4 and 0.5 give w = 0.2. When both ends are tiny, w stays 0 and the
            // residual alone decides.
            double w = 0.0;
            if (std::fabs(upper) > kTiny) w = std::fabs(1.0 - lower / upper);
            else if (std::fabs(lower) > kTiny) w = std::fabs(1.0 - upper / lower);
            if (w <= tol_ && std::fabs(e) < kSettledResidual) return std::isnan(e) ? kWindowNotSettled : kWindowSolved;
        }
    }
    return relativeRule ? kWindowNotSettled : kWindowSolved;
}

// Levels above `level` are not solved: their entries in fractions() must be set beforehand and
// enter as constants.
int PhaseFractionWindow::solveNestedPhaseFractions(const double* z, int level, double tolerance, int iterationLimit,
                                                   WindowStoppingRule rule)
{
    z_ = z;
    tol_ = tolerance;
    limit_ = iterationLimit;
    rule_ = rule;
    return bisectLevel(level);
}
