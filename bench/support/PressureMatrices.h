#pragma once
// Generated pressure matrices of the nested-factorisation benchmarks (the
// CPU stage and the virtual-device stage run on the same ones).

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "LinearSolvers/CompRowMatrix.h"

namespace bench_pressure {

struct Case {
    std::string name;
    int nx, ny, nz;
    bool layered;
};

// Harmonic transmissibilities of a 7-point stencil on the example floods'
// geometry (1000 m x 1000 m, 3 m layers: horizontal factor dy dz / dx,
// vertical dx dy / dz); the diagonal is the sum of the couplings plus an
// accumulation term of 1e-3 of the cell's horizontal transmissibility.
// Floods: ln k with deviation 1.5 per cell, kz = 0.1 kh.  Layered: a
// per-layer factor between 1 and 10^3 and a deviation of 0.3 within the
// layer, kz = 1e-3 kh.
inline void buildPressureMatrix(const Case& c, CompRowMatrix& A)
{
    const int n = c.nx * c.ny * c.nz;
    const double dx = 1000.0 / c.nx, dy = 1000.0 / c.ny, dz = 3.0;
    std::mt19937 rng(17);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> kh(static_cast<std::size_t>(n)), kv(static_cast<std::size_t>(n));
    std::vector<double> layer(static_cast<std::size_t>(c.nz));
    for (double& f : layer) f = std::pow(10.0, 3.0 * std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    for (int i = 0; i < n; ++i) {
        const int k = i / (c.nx * c.ny);
        const double h = c.layered ? layer[static_cast<std::size_t>(k)] * std::exp(0.3 * normal(rng))
                                   : std::exp(1.5 * normal(rng));
        kh[static_cast<std::size_t>(i)] = h;
        kv[static_cast<std::size_t>(i)] = (c.layered ? 1e-3 : 0.1) * h;
    }
    auto index = [&](int i, int j, int k) { return i + c.nx * (j + c.ny * k); };
    auto harmonic = [](double a, double b) { return 2.0 * a * b / (a + b); };
    A.newsize(n, n, 7 * n);
    int at = 0;
    const double accumulation = 1e-3;
    for (int k = 0; k < c.nz; ++k)
        for (int j = 0; j < c.ny; ++j)
            for (int i = 0; i < c.nx; ++i) {
                const int row = index(i, j, k);
                A.rowPointers.data[row] = at;
                const int diagonal = at++;
                A.columnIndices.data[diagonal] = row;
                double sum = 0.0;
                const int di[6] = {0, 0, -1, 1, 0, 0}, dj[6] = {0, -1, 0, 0, 1, 0}, dk[6] = {-1, 0, 0, 0, 0, 1};
                for (int s = 0; s < 6; ++s) {
                    const int I = i + di[s], J = j + dj[s], K = k + dk[s];
                    if (I < 0 || J < 0 || K < 0 || I >= c.nx || J >= c.ny || K >= c.nz) continue;
                    const int col = index(I, J, K);
                    const bool vertical = dk[s] != 0;
                    const auto& perm = vertical ? kv : kh;
                    const double area = dk[s] != 0 ? dx * dy / dz : di[s] != 0 ? dy * dz / dx : dx * dz / dy;
                    const double t =
                        area * harmonic(perm[static_cast<std::size_t>(row)], perm[static_cast<std::size_t>(col)]);
                    A.columnIndices.data[at] = col;
                    A.values.data[at++] = -t;
                    sum += t;
                }
                A.values.data[diagonal] = sum + accumulation * dz * kh[static_cast<std::size_t>(row)];
            }
    A.rowPointers.data[n] = at;
    A.nnz = at;
}

inline std::vector<Case> standardCases()
{
    return {{"flood_22x22x10", 22, 22, 10, false},
            {"flood_60x60x10", 60, 60, 10, false},
            {"flood_120x120x10", 120, 120, 10, false},
            {"layered_aniso_60x60x10", 60, 60, 10, true}};
}

}  // namespace bench_pressure
