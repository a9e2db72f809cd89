#pragma once
// A block system on an nx x ny x nz grid (7-point stencil) as the adjoint
// hands it to the Schur-complement solver: an AD residual whose rows are
// the Jacobian's, the library's Jacobian container on the grid's graph,
// two or three primary unknowns per cell and, in about half of the cells,
// one or two secondary unknowns.  Shared by the library's tests and
// bench/transposed_solve.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "Formulations/LevelRecord.h"
#include "SchurSolvers/Jacobian.h"
#include "tests/SchurSolvers/SchurTestSupport.h"

namespace trux_test {

// Grid block system.  Random coefficients: the diagonal entry of a row is
// diagonalWeight times the sum of the row's other magnitudes, plus 1.  Flood
// coefficients (`flood`, two primary unknowns: pressure and saturation):
// primary equation e of cell m couples the pressure of every neighbour c by
// -T_mc lambda_me and its own by the sum of these plus a compressibility
// term; the saturation enters through the accumulation and the upwind
// mobility derivative along a pressure drop in x (water equation 1 +, oil
// equation 0 -); T from log-normal permeabilities (harmonic means,
// ln-deviation 1.5, vertical x 0.1), lambda in [0.2, 1].  Secondary
// equations couple the cell's own unknowns only, with a dominant diagonal.
struct GridBlockSystem {
    GridBlockSystem(int nx, int ny, int nz, int primary, unsigned seed, double diagonalWeight = 0.5,
                    bool flood = false)
        : nCells(nx * ny * nz), nPrimary(primary), variablesPerCell(primary + 2)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::uniform_int_distribution<int> secondaries(0, 3);
        std::vector<int> status(nCells);
        // Half the cells without secondary unknowns, the others with 1 or 2.
        for (int& s : status) s = std::max(0, secondaries(gen) - 1);
        levels = trux_test::cellLevels(status, {primary, primary + 1, primary + 2});

        auto index = [&](int i, int j, int k) { return i + nx * (j + ny * k); };
        graphRows.push_back(0);
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const int candidates[6][3] = {{i, j, k - 1}, {i, j - 1, k}, {i - 1, j, k},
                                                  {i + 1, j, k}, {i, j + 1, k}, {i, j, k + 1}};
                    for (const auto& c : candidates)
                        if (c[0] >= 0 && c[0] < nx && c[1] >= 0 && c[1] < ny && c[2] >= 0 && c[2] < nz)
                            graphColumns.push_back(index(c[0], c[1], c[2]));
                    graphRows.push_back(static_cast<int>(graphColumns.size()));
                }
        jacobian = std::make_unique<schur::Jacobian>(primary, levels, nCells, graphRows.data(), graphColumns.data(),
                                                     std::vector<int>{}, std::vector<int>{});

        residual = std::make_unique<ADvariableVector>(static_cast<std::size_t>(nCells) * variablesPerCell,
                                                      ovrix::ADscalar());
        std::normal_distribution<double> normal(0.0, 1.5);
        std::uniform_real_distribution<double> unit(0.2, 1.0);
        std::vector<double> permeability(nCells), mobility(static_cast<std::size_t>(nCells) * primary);
        for (double& k : permeability) k = std::exp(normal(gen));
        for (double& l : mobility) l = unit(gen);
        auto transmissibility = [&](int m, int c) {
            const double t = 2.0 * permeability[m] * permeability[c] / (permeability[m] + permeability[c]);
            return std::abs(m - c) >= nx * ny ? 0.1 * t : t;
        };
        constexpr double kAccumulation = 0.5, kCompressibility = 1e-3, kMobilitySlope = 0.5;
        // Pressure falls by 1 per cell along x: connection (m, c) carries
        // the flow i_c - i_m, upwind from m when positive.
        auto flow = [&](int m, int c) { return static_cast<double>(c % nx - m % nx); };
        // Flood coefficient of equation e of cell m for unknown v of cell c:
        // pressure columns from the fluxes, saturation columns from the
        // accumulation and the upwind mobility derivative (+ in equation 1,
        // - in equation 0).
        auto floodValue = [&](int m, int e, int c, int v) {
            if (e >= primary) return c == m ? (e == v ? 2.0 : 0.1 * u(gen)) : 0.0;
            if (v >= primary) return c == m ? 0.2 * u(gen) : 0.0;
            const double lambda = mobility[static_cast<std::size_t>(m) * primary + e];
            if (v == 0) {
                if (c != m) return -transmissibility(m, c) * lambda;
                double sum = kCompressibility;
                for (int g = graphRows[m]; g < graphRows[m + 1]; ++g) sum += transmissibility(m, graphColumns[g]);
                return sum * lambda;
            }
            const double sign = e == v ? 1.0 : -1.0;
            if (c != m) return flow(m, c) < 0.0 ? sign * transmissibility(m, c) * kMobilitySlope * flow(m, c) : 0.0;
            double outflow = kAccumulation;
            for (int g = graphRows[m]; g < graphRows[m + 1]; ++g)
                outflow += std::max(flow(m, graphColumns[g]), 0.0) * transmissibility(m, graphColumns[g]) * kMobilitySlope;
            return sign * outflow;
        };
        std::vector<std::pair<std::uint64_t, double>> row;
        for (int m = 0; m < nCells; ++m) {
            const int nV = active(m);
            for (int e = 0; e < nV; ++e) {
                row.clear();
                const std::uint64_t diagonal = levels[0].offset[m] + e;
                double offSum = 0.0;
                auto addCell = [&](int c) {
                    for (int v = 0; v < active(c); ++v) {
                        if (flood) {
                            row.emplace_back(levels[0].offset[c] + v, floodValue(m, e, c, v));
                            continue;
                        }
                        const double value = c == m ? u(gen) : -0.5 * (1.0 + 0.6 * u(gen));
                        offSum += std::abs(value);
                        row.emplace_back(levels[0].offset[c] + v, value);
                    }
                };
                // Columns ascend: the neighbours below, the cell, those above.
                int g = graphRows[m];
                if (e < primary)
                    for (; g < graphRows[m + 1] && graphColumns[g] < m; ++g) addCell(graphColumns[g]);
                addCell(m);
                if (e < primary)
                    for (; g < graphRows[m + 1]; ++g) addCell(graphColumns[g]);
                if (!flood)
                    for (auto& [column, value] : row)
                        if (column == diagonal) value = diagonalWeight * offSum + 1.0;
                pack(row, (*residual)[static_cast<std::size_t>(m) * variablesPerCell + e]);
            }
        }
    }

    int active(int cell) const
    {
        return static_cast<int>(levels[0].layout.unknownsPerStatus[levels[0].status[cell]]);
    }

    // Ascending (column, value) pairs into derivative blocks of four.
    static void pack(const std::vector<std::pair<std::uint64_t, double>>& row, ovrix::ADscalar& equation)
    {
        kemlo::block_entry<4> entry{~std::uint64_t{0}, {0, 0, 0, 0}};
        for (const auto& [column, value] : row) {
            if (column / 4 != entry.block) {
                if (entry.block != ~std::uint64_t{0}) equation.derivatives.push_back(entry);
                entry = kemlo::block_entry<4>{column / 4, {0, 0, 0, 0}};
            }
            entry.v[column % 4] = value;
        }
        if (entry.block != ~std::uint64_t{0}) equation.derivatives.push_back(entry);
    }

    int nCells, nPrimary, variablesPerCell;
    std::vector<LevelRecord> levels;
    std::vector<int> graphRows, graphColumns;
    std::unique_ptr<schur::Jacobian> jacobian;
    std::unique_ptr<ADvariableVector> residual;
};

}  // namespace trux_test
