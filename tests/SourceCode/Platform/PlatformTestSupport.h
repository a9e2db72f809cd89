#pragma once
// Model matrices of the Platform tests and of the multigrid benchmark:
// finite-volume 7-point (5- and 3-point in 2D and 1D) diffusion operators on
// n_x x n_y x n_z cell grids, with constant, anisotropic or log-normal cell
// coefficients, upwind convection, and well rows.  All are compressed-row,
// zero-based, diagonal first, deterministic (fixed-seed generator).

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace trux_test {

struct SparseMatrix {
    int n = 0;
    std::vector<int> rowStarts{0};
    std::vector<int> columns;
    std::vector<double> values;

    int nnz() const { return rowStarts.back(); }
    // y = A x.
    void multiply(const std::vector<double>& x, std::vector<double>& y) const
    {
        y.assign(n, 0.0);
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int k = rowStarts[i]; k < rowStarts[i + 1]; ++k) s += values[k] * x[columns[k]];
            y[i] = s;
        }
    }
    double residualNorm(const std::vector<double>& b, const std::vector<double>& x) const
    {
        std::vector<double> y;
        multiply(x, y);
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += (b[i] - y[i]) * (b[i] - y[i]);
        return std::sqrt(s);
    }
};

inline double norm2(const std::vector<double>& v)
{
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

// Builds rows from a per-cell list of (column, coefficient) couplings: row i
// holds diagonal diag[i] + sum of coupling coefficients, off-diagonals
// -coefficient.  Couplings need not be symmetric.
struct RowAssembler {
    std::vector<std::vector<std::pair<int, double>>> couplings;
    std::vector<double> extraDiagonal;
    explicit RowAssembler(int n) : couplings(n), extraDiagonal(n, 0.0) {}
    SparseMatrix build() const
    {
        SparseMatrix m;
        m.n = static_cast<int>(couplings.size());
        for (int i = 0; i < m.n; ++i) {
            double d = extraDiagonal[i];
            for (auto& c : couplings[i]) d += c.second;
            m.columns.push_back(i);
            m.values.push_back(d);
            for (auto& c : couplings[i]) {
                m.columns.push_back(c.first);
                m.values.push_back(-c.second);
            }
            m.rowStarts.push_back(static_cast<int>(m.columns.size()));
        }
        return m;
    }
};

// Diffusion with face coefficients from harmonic means of cell
// coefficients k, scaled per direction (ax, ay, az).  Dirichlet faces at
// x = 0 and x = 1 (and, when allDirichlet, on every boundary face) make the
// operator non-singular.
inline SparseMatrix diffusion(int nx, int ny, int nz, const std::vector<double>& k, double ax = 1.0,
                              double ay = 1.0, double az = 1.0, bool allDirichlet = true)
{
    const int n = nx * ny * nz;
    RowAssembler r(n);
    auto id = [&](int i, int j, int l) { return i + nx * (j + ny * l); };
    auto face = [&](int p, int q, double a) { return a * 2.0 * k[p] * k[q] / (k[p] + k[q]); };
    for (int l = 0; l < nz; ++l)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int p = id(i, j, l);
                auto link = [&](int ii, int jj, int ll, double a, bool dirichletSide) {
                    if (ii < 0 || ii >= nx || jj < 0 || jj >= ny || ll < 0 || ll >= nz) {
                        if (dirichletSide) r.extraDiagonal[p] += 2.0 * a * k[p];
                        return;
                    }
                    r.couplings[p].push_back({id(ii, jj, ll), face(p, id(ii, jj, ll), a)});
                };
                if (nz > 1) link(i, j, l - 1, az, allDirichlet);
                if (ny > 1) link(i, j - 1, l, ay, allDirichlet);
                link(i - 1, j, l, ax, true);
                link(i + 1, j, l, ax, true);
                if (ny > 1) link(i, j + 1, l, ay, allDirichlet);
                if (nz > 1) link(i, j, l + 1, az, allDirichlet);
            }
    return r.build();
}

inline SparseMatrix poisson(int nx, int ny = 1, int nz = 1, double ax = 1.0, double ay = 1.0,
                            double az = 1.0)
{
    return diffusion(nx, ny, nz, std::vector<double>(static_cast<std::size_t>(nx) * ny * nz, 1.0), ax,
                     ay, az);
}

// Cell coefficients 10^(sigma * g), g standard normal, clipped to +-3 sigma:
// with sigma = 1 they span six orders of magnitude.
inline std::vector<double> logNormalCoefficients(int n, double sigma, std::uint32_t seed = 12345)
{
    std::mt19937 gen(seed);
    std::vector<double> k(n);
    for (int i = 0; i < n; ++i) {
        // Box-Muller on the generator's raw output, the same on every platform.
        const double u1 = (gen() + 1.0) / 4294967297.0;
        const double u2 = (gen() + 1.0) / 4294967297.0;
        double g = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
        g = std::max(-3.0, std::min(3.0, g));
        k[i] = std::pow(10.0, sigma * g);
    }
    return k;
}

// Heterogeneous pressure-like operator: log-normal coefficients, no-flow
// sides, fixed pressure at x = 0 and x = 1.
inline SparseMatrix heterogeneous(int nx, int ny, int nz, double sigma = 1.0)
{
    return diffusion(nx, ny, nz, logNormalCoefficients(nx * ny * nz, sigma), 1.0, 1.0, 1.0, false);
}

// 2D -eps Laplace(u) + beta . grad(u) with first-order upwinding: a
// non-symmetric M-matrix.
inline SparseMatrix convectionDiffusion(int nx, int ny, double eps, double bx, double by)
{
    const int n = nx * ny;
    const double h = 1.0 / (nx + 1);
    RowAssembler r(n);
    auto id = [&](int i, int j) { return i + nx * j; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int p = id(i, j);
            const double d = eps / (h * h);
            // Upwind: the inflow side carries |beta| / h.
            const double west = d + std::max(bx, 0.0) / h, east = d + std::max(-bx, 0.0) / h;
            const double south = d + std::max(by, 0.0) / h, north = d + std::max(-by, 0.0) / h;
            auto link = [&](int ii, int jj, double c) {
                if (ii < 0 || ii >= nx || jj < 0 || jj >= ny)
                    r.extraDiagonal[p] += c;
                else
                    r.couplings[p].push_back({id(ii, jj), c});
            };
            link(i, j - 1, south);
            link(i - 1, j, west);
            link(i + 1, j, east);
            link(i, j + 1, north);
        }
    return r.build();
}

// A 3D diffusion matrix with `wells` well rows appended.  Well w perforates
// `perforations` cells spread over the grid (a dense-ish row); a cell row
// gets -T at the well's column, the well row -T * scale at each perforated
// cell (scale != 1 makes the matrix non-symmetric; scale 0 leaves the well
// row its diagonal alone, with explicit zeros at the cells, as a pressure
// stage stores a well whose equation does not involve the cells), and the
// well row's diagonal adds a small control term so the system is
// non-singular.
inline SparseMatrix withWells(int nx, int ny, int nz, int wells, int perforations, double scale)
{
    const int nCells = nx * ny * nz;
    SparseMatrix grid = heterogeneous(nx, ny, nz, 0.5);
    RowAssembler r(nCells + wells);
    for (int i = 0; i < nCells; ++i) {
        r.extraDiagonal[i] = grid.values[grid.rowStarts[i]];
        for (int k = grid.rowStarts[i] + 1; k < grid.rowStarts[i + 1]; ++k) {
            r.extraDiagonal[i] += grid.values[k];  // cancel the sum added by build()
            r.couplings[i].push_back({grid.columns[k], -grid.values[k]});
        }
    }
    std::mt19937 gen(777);
    for (int w = 0; w < wells; ++w) {
        const int well = nCells + w;
        for (int p = 0; p < perforations; ++p) {
            const int cell = static_cast<int>(gen() % static_cast<unsigned>(nCells));
            const double t = 0.5 + (gen() % 1000) / 1000.0;
            r.couplings[cell].push_back({well, t});
            r.couplings[well].push_back({cell, t * scale});
        }
        r.extraDiagonal[well] = 1e-3;
    }
    return r.build();
}

}  // namespace trux_test
