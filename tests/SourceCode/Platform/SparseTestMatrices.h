#pragma once
// Sparse test matrices in zero-based compressed rows with products by the
// matrix and its transpose, for the tests of the direct solvers (the PARDISO
// layer and the library solvers over it).

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace trux_test {

struct TestCsr {
    int n = 0;
    std::vector<int> rowStart{0};
    std::vector<int> column;
    std::vector<double> value;

    int nnz() const { return static_cast<int>(column.size()); }
    void add(int j, double v)
    {
        column.push_back(j);
        value.push_back(v);
    }
    void endRow()
    {
        rowStart.push_back(nnz());
        ++n;
    }
    std::vector<int> oneBasedRowStart() const
    {
        std::vector<int> r(rowStart);
        for (int& v : r) ++v;
        return r;
    }
    std::vector<int> oneBasedColumn() const
    {
        std::vector<int> c(column);
        for (int& v : c) ++v;
        return c;
    }
};

// Dense row-major values to CSR; exact zeros are not stored.
inline TestCsr fromDense(int n, const std::vector<double>& rowMajor)
{
    TestCsr a;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            if (rowMajor[i * n + j] != 0.0) a.add(j, rowMajor[i * n + j]);
        a.endRow();
    }
    return a;
}

// y = A x
inline std::vector<double> multiply(const TestCsr& a, const std::vector<double>& x)
{
    std::vector<double> y(a.n, 0.0);
    for (int i = 0; i < a.n; ++i)
        for (int k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) y[i] += a.value[k] * x[a.column[k]];
    return y;
}

// y = A^T x
inline std::vector<double> multiplyTransposed(const TestCsr& a, const std::vector<double>& x)
{
    std::vector<double> y(a.n, 0.0);
    for (int i = 0; i < a.n; ++i)
        for (int k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) y[a.column[k]] += a.value[k] * x[i];
    return y;
}

inline double dot(const std::vector<double>& x, const std::vector<double>& y)
{
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) s += x[i] * y[i];
    return s;
}

inline double maxAbsDifference(const double* x, const std::vector<double>& y)
{
    double d = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) d = std::max(d, std::abs(x[i] - y[i]));
    return d;
}

inline double maxAbs(const std::vector<double>& x)
{
    double d = 0.0;
    for (double v : x) d = std::max(d, std::abs(v));
    return d;
}

inline std::vector<double> randomVector(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(gen);
    return v;
}

// A reservoir-like matrix: nx * ny cells of nEq unknowns each, dense random
// diagonal blocks and upwind-biased (nonsymmetric) couplings to the four
// neighbours, with row scales that differ between the equations of a cell by
// `rowScaleSpread` orders of magnitude.  Nonsingular for the seeds used (the
// tests check the residuals).
inline TestCsr reservoirMatrix(int nx, int ny, int nEq, unsigned seed, double rowScaleSpread = 0.0)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    TestCsr a;
    auto cell = [nx](int i, int j) { return j * nx + i; };
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            for (int e = 0; e < nEq; ++e) {
                const double rowScale =
                    nEq > 1 ? std::pow(10.0, rowScaleSpread * e / (nEq - 1)) : 1.0;
                std::vector<std::pair<int, double>> entries;
                const int neighbours[4][2] = {{i, j - 1}, {i - 1, j}, {i + 1, j}, {i, j + 1}};
                double offSum = 0.0;
                auto addBlock = [&](int c, bool diagonal) {
                    for (int f = 0; f < nEq; ++f) {
                        double v = u(gen);
                        if (!diagonal) v = -0.5 * (1.0 + 0.6 * v);
                        else if (f == e) v = 0.0;
                        offSum += std::abs(v);
                        entries.emplace_back(c * nEq + f, v);
                    }
                };
                for (int q = 0; q < 2; ++q) {
                    const int ni = neighbours[q][0], nj = neighbours[q][1];
                    if (ni >= 0 && nj >= 0 && ni < nx && nj < ny) addBlock(cell(ni, nj), false);
                }
                addBlock(cell(i, j), true);
                for (int q = 2; q < 4; ++q) {
                    const int ni = neighbours[q][0], nj = neighbours[q][1];
                    if (ni >= 0 && nj >= 0 && ni < nx && nj < ny) addBlock(cell(ni, nj), false);
                }
                for (auto& [c, v] : entries) {
                    if (c == cell(i, j) * nEq + e) v = 0.3 * offSum + u(gen);
                    a.add(c, rowScale * v);
                }
                a.endRow();
            }
        }
    }
    return a;
}

// Hand-computed cases: A x = plain and A^T xt = transposed.
struct KnownCase {
    const char* name;
    std::vector<double> dense;  // 3 x 3, row-major
    std::vector<double> x;
    std::vector<double> plain;
    std::vector<double> xt;
    std::vector<double> transposed;
};

inline const KnownCase kKnownCases[] = {
    {"tridiagonal", {4, 1, 0, 2, 5, 1, 0, 3, 6}, {1, 2, 3}, {6, 15, 24}, {1, 2, 3}, {8, 20, 20}},
    // Every diagonal entry is zero: only pivoting solves it.
    {"zero diagonal", {0, 2, 1, 1, 0, 3, 4, 1, 0}, {1, -1, 2}, {0, 7, 3}, {1, -1, 2}, {7, 4, -2}},
    // diag(1e8, 1e-4, 1) times [[1, 2, 0], [0, 1, 3], [5, 0, 1]]: rows twelve
    // orders of magnitude apart.  Transposed: xt = diag(1e-8, 1e4, 1) (1, 2, 3).
    {"badly scaled", {1e8, 2e8, 0, 0, 1e-4, 3e-4, 5, 0, 1}, {1, 2, 3}, {5e8, 1.1e-3, 8},
     {1e-8, 2e4, 3}, {16, 4, 9}},
};

} // namespace trux_test
