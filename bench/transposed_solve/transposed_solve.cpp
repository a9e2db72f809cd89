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
// Second and third tables: "SCHUR_KRYLOV_<method>+BILU0" for GMRES@RIGHT,
// FGMRES and BICGSTAB@RIGHT on the same systems, in mode 1 and mode 0, on
// one thread and on all threads.  After one Schur solve has reduced the
// system and factorised BILU0, the inner Krylov solve of one primary
// right-hand side (tolerance 1e-8, at most 100 iterations) is timed on its
// own (best of kRepeats): iterations, status, milliseconds, milliseconds
// per iteration, and the ratios mode 1 over mode 0 (targets: iterations
// within 10 %, per iteration <= 1.2).  The third table times one BILU0
// application (best of kApplications) in both modes against the
// simulator's own block ILU(0) (BILU0Pre) on the same reduced matrix
// (target <= 1.5), with the two factorisation times beside them.
//
// Fourth table (argument "cpr", alone): GMRES@RIGHT with the preconditioners
// CPR (pressure stages CPR_AMG, CPR_SAMG, CPR_PARDISO) and BILU0 on
// water-flood-like systems of the same grids (two primary unknowns per
// cell: a pressure-dominated equation pair with log-normal
// transmissibilities, as in a flood's Newton system, and the same secondary
// unknowns).  In mode 1 and mode 0, on one thread and on all threads:
// set-up (preconditioner initialize + factorize) and solve milliseconds
// (best of kRepeats, or of one run when it takes more than kSlowCaseMs), iterations (tolerance 1e-8, at most kCprIterations)
// and the status.  Targets: CPR_AMG iterations grow at most 1.3x from the
// smallest to the largest grid; CPR_AMG beats BILU0 and CPR_PARDISO on the
// largest; mode 1 costs at most 1.2x mode 0.
//
// Usage: transposed_solve [large] [krylov | cpr [CPR_AMG] [CPR_SAMG]
// [CPR_PARDISO] [BILU0]]   ("krylov": the Krylov tables only; "cpr": the
// CPR table only, for the preconditioners named, all four by default)

#include <omp.h>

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

#include "LinearSolvers/BILU0Pre.h"
#include "LinearSolvers/BlockPtrMatrix.h"
#include "SchurSolvers/BILU0.h"
#include "SchurSolvers/CPR.h"
#include "SchurSolvers/MultigridStages.h"
#include "SchurSolvers/Jacobian.h"
#include "SchurSolvers/KrylovSolver.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"
#include "SchurSolvers/SchurComplementSolver.h"
#include "SchurSolvers/SolverStatistics.h"
#include "tests/SchurSolvers/GridBlockSystem.h"
#include "tests/SchurSolvers/SchurTestSupport.h"

namespace {

using trux_test::GridBlockSystem;

constexpr int kRepeats = 3;
constexpr int kApplications = 20;
// The Krylov tables' systems: rows diagonally dominant, as in the
// Jacobians of a time step; at 0.5 (the direct solver's systems) BILU0
// with 100 iterations reaches no tolerance.
constexpr double kKrylovDiagonalWeight = 0.6;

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

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of `times` runs of `body`, in milliseconds.
template <class Body>
double bestOf(int times, Body body)
{
    double best = 1e300;
    for (int k = 0; k < times; ++k) {
        const auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(best, millisecondsSince(start));
    }
    return best;
}

// Runs `body` with standard output swallowed (the construction's reports,
// the lines GMRES_RIGHT writes at every level).
template <class Body>
void quietly(Body body)
{
    std::ostringstream swallowed;
    std::streambuf* screen = std::cout.rdbuf(swallowed.rdbuf());
    body();
    std::cout.rdbuf(screen);
}

std::vector<double> randomVector(std::size_t length, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(length);
    for (double& e : v) e = u(gen);
    return v;
}

struct KrylovFigures {
    int iterations = 0, status = 0, singularRow = -1;
    double resid = 0.0, solveMs = 1e300, biluMs = 0.0, factorMs = 0.0;
    double perIteration() const { return solveMs / std::max(iterations, 1); }
};

struct SimulatorBILU0Figures {
    double factorMs = 0.0, applyMs = 0.0;
};

SimulatorBILU0Figures measureSimulatorBILU0(GridBlockSystem& system);

// A Schur solver of type KRYLOV in `mode`: one solve reduces the system and
// factorises BILU0; then the inner Krylov solve and BILU0 alone are timed.
// With `simulator`, the simulator's block ILU(0) is timed on the same
// reduced matrix while the solver that holds it lives.
KrylovFigures measureKrylov(GridBlockSystem& system, const std::string& method, int mode,
                            SimulatorBILU0Figures* simulator = nullptr)
{
    schur::ParametersForLibrarySolvers parameters;
    parameters.tolerance = 1e-8;
    parameters.maxiterations = 100;
    system.jacobian->setMatrixMode(mode);
    std::unique_ptr<schur::SchurComplementSolver> solver;
    const std::size_t length = static_cast<std::size_t>(system.nCells) * system.variablesPerCell;
    const std::vector<double> b = randomVector(length, 3);
    std::vector<double> x(length);
    quietly([&] {
        solver = std::make_unique<schur::SchurComplementSolver>("SCHUR_KRYLOV_" + method + "+BILU0",
                                                                system.variablesPerCell, system.residual.get(),
                                                                &parameters, system.jacobian.get());
        solver->initialize(system.jacobian.get(), 1);
        solver->solve(x.data(), b.data());
    });
    auto& krylov = dynamic_cast<schur::KrylovSolver&>(*solver->innerSolver);
    auto& bilu = dynamic_cast<schur::BILU0&>(*krylov.preconditioner);
    const int n = system.nCells * system.nPrimary;
    const std::vector<double> bPrimary = randomVector(n, 5);
    std::vector<double> xPrimary(n), z(n);

    KrylovFigures figures;
    for (int r = 0; r < kRepeats; ++r) {
        std::fill(xPrimary.begin(), xPrimary.end(), 0.0);
        const auto start = std::chrono::steady_clock::now();
        quietly([&] { krylov.solve(xPrimary.data(), bPrimary.data()); });
        figures.solveMs = std::min(figures.solveMs, millisecondsSince(start));
    }
    figures.iterations = krylov.iterations;
    figures.status = krylov.status;
    figures.resid = krylov.resid;
    figures.factorMs = bestOf(kRepeats, [&] { bilu.factorize(); });
    figures.biluMs = bestOf(kApplications, [&] { bilu.solve(z.data(), bPrimary.data()); });
    figures.singularRow = bilu.singularRow;
    if (simulator != nullptr) *simulator = measureSimulatorBILU0(system);
    return figures;
}

// The simulator's block ILU(0) on the blocks the Jacobian holds now (the
// reduced matrix after a Schur solve), on the same pattern.
SimulatorBILU0Figures measureSimulatorBILU0(GridBlockSystem& system)
{
    schur::Jacobian& J = *system.jacobian;
    const int np = J.blockSize, blockLength = np * np;
    std::vector<int> rowStart(1, 0), columns;
    for (int i = 0; i < J.nCells; ++i) {
        columns.insert(columns.end(), J.cellColumns[i].begin(), J.cellColumns[i].end());
        rowStart.push_back(static_cast<int>(columns.size()));
    }
    const int blocks = rowStart.back();
    std::vector<double> storage(static_cast<std::size_t>(blocks) * blockLength);
    {
        schur::CSRMatrixFormat copy;
        copy.rows = copy.columns = J.nCells;
        copy.nonzeros = blocks;
        copy.values = storage.data();
        J.extractPrimaryToBCSR(copy);
        copy.values = nullptr;
    }
    std::vector<double*> pointers(blocks);
    for (int e = 0; e < blocks; ++e) pointers[e] = storage.data() + static_cast<std::size_t>(e) * blockLength;
    std::vector<int> sizes(J.nCells, np), positions(J.nCells);
    for (int i = 0; i < J.nCells; ++i) positions[i] = i * np;
    BlockPtrMatrix matrix(J.nCells, blocks, np, std::move(pointers), std::move(rowStart), std::move(columns),
                          sizes.data(), positions.data(), std::move(storage));
    BILU0Pre preconditioner;
    SimulatorBILU0Figures figures;
    // The set-up factorises in place: each repeat starts from the blocks.
    const std::vector<double> blocksCopy = matrix.valueStorage();
    figures.factorMs = bestOf(kRepeats, [&] {
        std::copy(blocksCopy.begin(), blocksCopy.end(), matrix.valueStorage().begin());
        preconditioner.setup(matrix);
    });
    const int n = J.nCells * np;
    const std::vector<double> b = randomVector(n, 5);
    MV_Vector_double in(b.data(), n), out(n);
    figures.applyMs = bestOf(kApplications, [&] { preconditioner.solve(in, out); });
    return figures;
}

struct GridShape {
    int nx, ny, nz;
};

// "load average: ..." from /proc/loadavg: the figures of a shared machine
// depend on it.
void printLoad()
{
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    char text[128] = "";
    if (file != nullptr) {
        if (std::fgets(text, sizeof text, file) == nullptr) text[0] = '\0';
        std::fclose(file);
    }
    std::printf("load average: %s", text);
}

void krylovTables(const std::vector<GridShape>& shapes)
{
    printLoad();
    const int allThreads = omp_get_max_threads();
    std::printf("\n%8s %3s %-15s %3s %4s | %5s %6s %9s %10s %10s | %9s %9s\n", "cells", "np", "method", "thr",
                "mode", "iters", "status", "resid", "solve ms", "ms/iter", "iters T/F", "iter T/F");
    std::vector<std::string> biluLines;
    for (const GridShape& shape : shapes)
        for (int primary : {2, 3}) {
            GridBlockSystem system(shape.nx, shape.ny, shape.nz, primary, 17, kKrylovDiagonalWeight);
            for (int threads : {1, allThreads}) {
                omp_set_num_threads(threads);
                KrylovFigures biluForward, biluTransposed;
                SimulatorBILU0Figures simulator;
                for (const char* method : {"GMRES@RIGHT", "FGMRES", "BICGSTAB@RIGHT"}) {
                    const KrylovFigures forward = measureKrylov(system, method, schur::kApplyAsStored);
                    const KrylovFigures transposed =
                        measureKrylov(system, method, schur::kApplyTransposed, &simulator);
                    for (int mode : {0, 1}) {
                        const KrylovFigures& f = mode == 1 ? transposed : forward;
                        if (f.singularRow >= 0) std::printf("BILU0: singular pivot in row %d\n", f.singularRow);
                        std::printf("%8d %3d %-15s %3d %4d | %5d %6d %9.2e %10.2f %10.3f | %9.3f %9.3f\n",
                                    system.nCells, primary, method, threads, mode, f.iterations, f.status, f.resid,
                                    f.solveMs, f.perIteration(),
                                    mode == 1 ? double(transposed.iterations) / forward.iterations : 1.0,
                                    mode == 1 ? transposed.perIteration() / forward.perIteration() : 1.0);
                    }
                    biluForward = forward;
                    biluTransposed = transposed;
                }
                char line[256];
                std::snprintf(line, sizeof line, "%8d %3d %3d | %10.3f %10.3f %10.3f | %9.3f %9.3f | %10.2f %10.2f",
                              system.nCells, primary, threads, biluForward.biluMs, biluTransposed.biluMs,
                              simulator.applyMs, biluForward.biluMs / simulator.applyMs,
                              biluTransposed.biluMs / simulator.applyMs, biluTransposed.factorMs, simulator.factorMs);
                biluLines.push_back(line);
            }
            omp_set_num_threads(allThreads);
        }
    std::printf("\n%8s %3s %3s | %10s %10s %10s | %9s %9s | %10s %10s\n", "cells", "np", "thr", "BILU0 m0", "BILU0 m1",
                "sim ILU0", "m0/sim", "m1/sim", "fact ms", "sim fact");
    for (const std::string& line : biluLines) std::printf("%s\n", line.c_str());
    printLoad();
}

constexpr int kCprIterations = 200;
constexpr double kSlowCaseMs = 2000.0;

struct CprFigures {
    int iterations = 0, status = 0;
    double setupMs = 1e300, solveMs = 1e300;
    // CPR_SAMG: the residual reduction of the pressure stage's last V-cycle.
    double stageReduction = 0.0;
};

// A Schur solver of type KRYLOV with GMRES@RIGHT and `preconditioner` in
// `mode`: one solve reduces the system; then the preconditioner's set-up
// (the inner solver's initialize and factorize) and the inner solve of one
// primary right-hand side are timed.
CprFigures measureCpr(GridBlockSystem& system, const std::string& preconditioner, int mode)
{
    schur::ParametersForLibrarySolvers parameters;
    parameters.tolerance = 1e-8;
    parameters.maxiterations = kCprIterations;
    system.jacobian->setMatrixMode(mode);
    std::unique_ptr<schur::SchurComplementSolver> solver;
    const std::size_t length = static_cast<std::size_t>(system.nCells) * system.variablesPerCell;
    const std::vector<double> b = randomVector(length, 3);
    std::vector<double> x(length);
    quietly([&] {
        solver = std::make_unique<schur::SchurComplementSolver>("SCHUR_KRYLOV_GMRES@RIGHT+" + preconditioner,
                                                                system.variablesPerCell, system.residual.get(),
                                                                &parameters, system.jacobian.get());
        solver->initialize(system.jacobian.get(), 1);
        solver->solve(x.data(), b.data());
    });
    auto& krylov = dynamic_cast<schur::KrylovSolver&>(*solver->innerSolver);
    const int n = system.nCells * system.nPrimary;
    const std::vector<double> bPrimary = randomVector(n, 5);
    std::vector<double> xPrimary(n);
    CprFigures figures;
    for (int r = 0; r < kRepeats; ++r) {
        quietly([&] {
            figures.setupMs = std::min(figures.setupMs, bestOf(1, [&] {
                                           krylov.initialize(system.jacobian.get(), 1);
                                           krylov.factorize();
                                       }));
            std::fill(xPrimary.begin(), xPrimary.end(), 0.0);
            figures.solveMs = std::min(figures.solveMs, bestOf(1, [&] { krylov.solve(xPrimary.data(), bPrimary.data()); }));
        });
        // A slow case (the direct pressure stage of the large grids) is timed once.
        if (figures.setupMs + figures.solveMs > kSlowCaseMs) break;
    }
    figures.iterations = krylov.iterations;
    figures.status = krylov.status;
    if (auto* cpr = dynamic_cast<schur::CPR*>(krylov.preconditioner.get()))
        if (auto* samg = dynamic_cast<schur::Samg*>(cpr->firstStage.get()))
            figures.stageReduction = samg->controlBlock.residualAfter / samg->controlBlock.residualBefore;
    return figures;
}

void cprTable(const std::vector<GridShape>& shapes, const std::vector<std::string>& preconditioners)
{
    printLoad();
    const int allThreads = omp_get_max_threads();
    std::printf("\n%8s %-12s %3s %4s | %5s %6s %10s %10s %10s | %9s %8s\n", "cells", "precond", "thr", "mode", "iters",
                "status", "setup ms", "solve ms", "total ms", "total T/F", "Samg q");
    for (const GridShape& shape : shapes) {
        GridBlockSystem system(shape.nx, shape.ny, shape.nz, 2, 17, 0.5, true);
        for (int threads : {1, allThreads}) {
            omp_set_num_threads(threads);
            for (const std::string& word : preconditioners) {
                const char* preconditioner = word.c_str();
                const CprFigures forward = measureCpr(system, preconditioner, schur::kApplyAsStored);
                const CprFigures transposed = measureCpr(system, preconditioner, schur::kApplyTransposed);
                for (int mode : {0, 1}) {
                    const CprFigures& f = mode == 1 ? transposed : forward;
                    std::printf("%8d %-12s %3d %4d | %5d %6d %10.2f %10.2f %10.2f | %9.3f %8.3f\n", system.nCells,
                                preconditioner, threads, mode, f.iterations, f.status, f.setupMs, f.solveMs,
                                f.setupMs + f.solveMs,
                                mode == 1 ? (transposed.setupMs + transposed.solveMs) / (forward.setupMs + forward.solveMs)
                                          : 1.0,
                                f.stageReduction);
                }
            }
        }
        omp_set_num_threads(allThreads);
    }
    printLoad();
}

}  // namespace

int main(int argc, char** argv)
{
    bool large = false, krylovOnly = false, cprOnly = false;
    std::vector<std::string> preconditioners;
    for (int k = 1; k < argc; ++k) {
        for (const char* word : {"CPR_AMG", "CPR_SAMG", "CPR_PARDISO", "BILU0"})
            if (std::strcmp(argv[k], word) == 0) preconditioners.push_back(word);
        large = large || std::strcmp(argv[k], "large") == 0;
        krylovOnly = krylovOnly || std::strcmp(argv[k], "krylov") == 0;
        cprOnly = cprOnly || std::strcmp(argv[k], "cpr") == 0;
    }
    struct Grid {
        int nx, ny, nz;
    };
    std::vector<Grid> grids = {{22, 22, 10}, {60, 60, 10}};
    if (large) grids.push_back({120, 120, 10});
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<GridShape> shapes;
    for (const Grid& grid : grids) shapes.push_back({grid.nx, grid.ny, grid.nz});
    if (krylovOnly) {
        krylovTables(shapes);
        return 0;
    }
    if (cprOnly) {
        if (preconditioners.empty()) preconditioners = {"CPR_AMG", "CPR_SAMG", "CPR_PARDISO", "BILU0"};
        cprTable(shapes, preconditioners);
        return 0;
    }
    schur::SolverStatistics::clock = recordingClock;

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
    // The Krylov tables time with the steady clock directly.
    schur::SolverStatistics::clock = schur::millisecondsSinceProcessStart;
    krylovTables(shapes);
    return 0;
}
