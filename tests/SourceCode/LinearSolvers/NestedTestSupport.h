#pragma once
// Small structured-grid pressure matrices for the nested-factorisation
// tests: one row per active block (cells numbered in grid order), the
// diagonal first and the other columns ascending, with vertical couplings
// (k +- 1 of the same column), optionally the horizontal 5-point
// couplings at the same layer, and extra symmetric couplings between given
// blocks.  Off-diagonal values are random in [-1, -0.1]; the diagonal is
// the sum of their magnitudes plus a random part in [0.1, 1.1], so the
// matrix is an M-matrix and every pivot of the factorisation is positive.

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "LinearSolvers/CompRowMatrix.h"

namespace nested_test {

struct Block {
    int I, J, K;
};

struct GridCase {
    const char* name;
    int nx, ny, nz;
    std::vector<Block> inactive;
    bool horizontal;
    std::vector<std::pair<Block, Block>> extra;
};

struct GridMatrix {
    GridMatrix(const GridCase& c, unsigned seed = 7);

    int nx = 0, ny = 0, nz = 0, n = 0;
    std::vector<int> activeIndex;  // per block, or -1
    std::vector<Block> cellBlock;  // per cell
    CompRowMatrix A;

    int block(const Block& b) const { return b.I + nx * (b.J + ny * b.K); }
    int cell(const Block& b) const { return activeIndex[static_cast<std::size_t>(block(b))]; }
};

inline GridMatrix::GridMatrix(const GridCase& c, unsigned seed) : nx(c.nx), ny(c.ny), nz(c.nz)
{
    GridMatrix& g = *this;
    const int blocks = c.nx * c.ny * c.nz;
    g.activeIndex.assign(static_cast<std::size_t>(blocks), 0);
    for (const Block& b : c.inactive) g.activeIndex[static_cast<std::size_t>(g.block(b))] = -1;
    for (int k = 0; k < c.nz; ++k)
        for (int j = 0; j < c.ny; ++j)
            for (int i = 0; i < c.nx; ++i) {
                int& a = g.activeIndex[static_cast<std::size_t>(g.block({i, j, k}))];
                if (a < 0) continue;
                a = g.n++;
                g.cellBlock.push_back({i, j, k});
            }
    std::vector<std::set<int>> columns(static_cast<std::size_t>(g.n));
    auto link = [&](const Block& a, const Block& b) {
        if (b.I < 0 || b.J < 0 || b.K < 0 || b.I >= c.nx || b.J >= c.ny || b.K >= c.nz) return;
        const int ca = g.cell(a), cb = g.cell(b);
        if (ca < 0 || cb < 0 || ca == cb) return;
        columns[static_cast<std::size_t>(ca)].insert(cb);
        columns[static_cast<std::size_t>(cb)].insert(ca);
    };
    for (int i = 0; i < g.n; ++i) {
        const Block b = g.cellBlock[static_cast<std::size_t>(i)];
        link(b, {b.I, b.J, b.K + 1});
        if (!c.horizontal) continue;
        link(b, {b.I + 1, b.J, b.K});
        link(b, {b.I, b.J + 1, b.K});
    }
    for (const auto& [a, b] : c.extra) link(a, b);

    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> off(-1.0, -0.1), extra(0.1, 1.1);
    int nnz = 0;
    for (const auto& s : columns) nnz += static_cast<int>(s.size()) + 1;
    g.A.newsize(g.n, g.n, nnz);
    int at = 0;
    for (int i = 0; i < g.n; ++i) {
        g.A.rowPointers.data[i] = at;
        const int diagonal = at++;
        g.A.columnIndices.data[diagonal] = i;
        double sum = 0.0;
        for (int j : columns[static_cast<std::size_t>(i)]) {
            const double v = off(rng);
            g.A.columnIndices.data[at] = j;
            g.A.values.data[at++] = v;
            sum += std::fabs(v);
        }
        g.A.values.data[diagonal] = sum + extra(rng);
    }
    g.A.rowPointers.data[g.n] = at;
}

// y = A x in cell order.
inline std::vector<double> csrProduct(const CompRowMatrix& A, const std::vector<double>& x)
{
    std::vector<double> y(static_cast<std::size_t>(A.rows), 0.0);
    for (int i = 0; i < A.rows; ++i)
        for (int l = A.rowPointers.data[i]; l < A.rowPointers.data[i + 1]; ++l)
            y[static_cast<std::size_t>(i)] += A.values.data[l] * x[static_cast<std::size_t>(A.columnIndices.data[l])];
    return y;
}

inline std::vector<double> randomVector(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v) x = u(rng);
    return v;
}

inline double largestMagnitude(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

}  // namespace nested_test
