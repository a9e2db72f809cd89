// The Schur-complement solver "SCHUR_PARDISO" on block systems of the shape
// of the water-flood grids (22 x 22 x 10, 60 x 60 x 10 and, with the argument
// "large", 120 x 120 x 10 cells, 7-point stencil): two or three primary
// unknowns per cell, and in about half of the cells one or two secondary
// unknowns (cells whose phase state carries extra variables).  Every system
// is solved in matrix mode 1 (the adjoint's J^T x = b) and in mode 0 (the
// forward J x = b), with 1 and 4 right-hand sides.
//
// The times of the four phases of a solve (Schur reduction, factorization of
// the reduced matrix, primary solve, back substitution) are read from the
// solver's own timers: the bench installs a microsecond clock that records
// every reading, and the solve makes its readings in a fixed order.  Each
// figure is the smallest of kRepeats solves.  Printed ratios, computed in the
// same run: transposed over forward, for the primary solve and for the whole
// solve (target <= 1.1), and reduction plus back substitution over the
// factorization (target < 1).  The factorization (SuperLU behind the PARDISO
// interface) dominates; run with OPENBLAS_NUM_THREADS=1 on a shared machine.
//
// Usage: transposed_solve [large]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SchurSolvers/Jacobian.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"
#include "SchurSolvers/SchurComplementSolver.h"
#include "SchurSolvers/SolverStatistics.h"
#include "tests/SchurSolvers/SchurTestSupport.h"

namespace {

constexpr int kRepeats = 3;

// Grid block system with random coefficients, diagonally dominant rows.
struct GridBlockSystem {
    GridBlockSystem(int nx, int ny, int nz, int primary, unsigned seed)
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
        std::vector<std::pair<std::uint64_t, double>> row;
        for (int m = 0; m < nCells; ++m) {
            const int nV = active(m);
            for (int e = 0; e < nV; ++e) {
                row.clear();
                const std::uint64_t diagonal = levels[0].offset[m] + e;
                double offSum = 0.0;
                auto addCell = [&](int c) {
                    for (int v = 0; v < active(c); ++v) {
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
                for (auto& [column, value] : row)
                    if (column == diagonal) value = 0.5 * offSum + 1.0;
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

// The recording clock: microseconds since the first reading, every reading
// kept in order.
std::vector<std::int64_t> readings;
std::int64_t recordingClock()
{
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    const std::int64_t t = duration_cast<microseconds>(steady_clock::now() - start).count();
    readings.push_back(t);
    return t;
}

struct Phases {
    double reduction = 1e300, factorization = 1e300, solve = 1e300, backSubstitution = 1e300;
    double total() const { return reduction + factorization + solve + backSubstitution; }
};

// One solve; the solver's readings, in order: reduction start, stop;
// factorization start, stop; solution start; back substitution start, stop;
// solution stop.
void timeOneSolve(schur::SchurComplementSolver& solver, double* x, const double* b, Phases& best)
{
    readings.clear();
    solver.solve(x, b);
    if (readings.size() != 8 || !solver.lastSolveStatus().solved()) {
        std::printf("unexpected solve (%zu clock readings)\n", readings.size());
        return;
    }
    const auto ms = [](std::int64_t from, std::int64_t to) { return 1e-3 * static_cast<double>(to - from); };
    best.reduction = std::min(best.reduction, ms(readings[0], readings[1]));
    best.factorization = std::min(best.factorization, ms(readings[2], readings[3]));
    best.backSubstitution = std::min(best.backSubstitution, ms(readings[5], readings[6]));
    best.solve = std::min(best.solve, ms(readings[4], readings[7]) - ms(readings[5], readings[6]));
}

Phases measure(GridBlockSystem& system, schur::SchurComplementSolver& solver, int mode, int nrhs)
{
    system.jacobian->setMatrixMode(mode);
    solver.initialize(system.jacobian.get(), nrhs);
    const std::size_t length = static_cast<std::size_t>(nrhs) * system.nCells * system.variablesPerCell;
    std::vector<double> b(length), x(length);
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& v : b) v = u(gen);
    Phases best;
    for (int r = 0; r < kRepeats; ++r) timeOneSolve(solver, x.data(), b.data(), best);
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool large = argc > 1 && std::strcmp(argv[1], "large") == 0;
    struct Grid {
        int nx, ny, nz;
    };
    std::vector<Grid> grids = {{22, 22, 10}, {60, 60, 10}};
    if (large) grids.push_back({120, 120, 10});
    schur::SolverStatistics::clock = recordingClock;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::printf("%8s %3s %4s %4s | %10s %10s %10s %10s %10s | %9s %9s %9s\n", "cells", "np", "nrhs", "mode",
                "reduce ms", "factor ms", "solve ms", "backsub ms", "total ms", "T/F solve", "T/F total", "(R+B)/F");
    for (const Grid& grid : grids)
        for (int primary : {2, 3}) {
            GridBlockSystem system(grid.nx, grid.ny, grid.nz, primary, 17);
            schur::ParametersForLibrarySolvers parameters;
            system.jacobian->setMatrixMode(schur::kApplyTransposed);
            std::unique_ptr<schur::SchurComplementSolver> solver;
            {
                // The construction's reports (J_pp pattern, parameter address)
                // are not part of the table.
                std::ostringstream reports;
                std::streambuf* screen = std::cout.rdbuf(reports.rdbuf());
                solver = std::make_unique<schur::SchurComplementSolver>(
                    "SCHUR_PARDISO", system.variablesPerCell, system.residual.get(), &parameters,
                    system.jacobian.get());
                std::cout.rdbuf(screen);
            }
            for (int nrhs : {1, 4}) {
                const Phases forward = measure(system, *solver, schur::kApplyAsStored, nrhs);
                const Phases transposed = measure(system, *solver, schur::kApplyTransposed, nrhs);
                for (int mode : {0, 1}) {
                    const Phases& p = mode == 1 ? transposed : forward;
                    std::printf("%8d %3d %4d %4d | %10.2f %10.2f %10.2f %10.2f %10.2f | %9.3f %9.3f %9.3f\n",
                                system.nCells, primary, nrhs, mode, p.reduction, p.factorization, p.solve,
                                p.backSubstitution, p.total(), mode == 1 ? transposed.solve / forward.solve : 1.0,
                                mode == 1 ? transposed.total() / forward.total() : 1.0,
                                (p.reduction + p.backSubstitution) / p.factorization);
                }
            }
        }
    return 0;
}
