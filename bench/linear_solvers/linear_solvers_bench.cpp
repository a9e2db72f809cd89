// One linear solve of the block system (factorize, then preconditioner
// set-up and GMRES to a relative residual of 1e-6) with block ILU(0) alone
// and with the two-stage CPR preconditioner (AMG1R5 and SAMG pressure
// stages), on generated heterogeneous two-phase Newton systems of 2D and 3D
// grids with an injector and a producer (the test problems of
// CprTestSupport.h, log-permeability deviation 2).  Counters: cells and
// GMRES iterations.  Arguments: grid edge, layers, threads (0: all).
// Compare the rows of one grid: block ILU(0) is the reference.

#include <benchmark/benchmark.h>

#include <omp.h>

#include <string>
#include <vector>

#include "Common/Statistics.h"
#include "Input/SimulatorData.h"
#include "Layout/LinearSolverNames.h"
#include "tests/SourceCode/LinearSolvers/CprTestSupport.h"

namespace {

constexpr double kTolerance = 1e-6;
constexpr int kMaxIterations = 3000;
constexpr int kRestart = 100;
constexpr double kLogPermeabilityDeviation = 2.0;

std::vector<trux_test::GridWellSpec> cornerWells(int nx, int ny, int nz)
{
    trux_test::GridWellSpec injector, producer;
    injector.injector = true;
    for (int k = 0; k < nz; ++k) {
        injector.cells.push_back(k * nx * ny);
        producer.cells.push_back(k * nx * ny + nx * ny - 1);
    }
    return {injector, producer};
}

void BM_BlockGmres(benchmark::State& st, const std::string& solverName)
{
    const int nx = static_cast<int>(st.range(0));
    const int nz = static_cast<int>(st.range(1));
    const int threads = st.range(2) > 0 ? static_cast<int>(st.range(2)) : omp_get_num_procs();
    const int team = omp_get_max_threads();
    const int configured = threadCount;
    omp_set_num_threads(threads);
    setThreadCount(threads);
    Statistics::instance().stepNewtonIterations = 1;
    {
        trux_test::GridProblem p(nx, nx, nz, kLogPermeabilityDeviation, cornerWells(nx, nx, nz));
        auto sys = p.makeSystem(linearSolverCode(solverName), kTolerance, kMaxIterations, kRestart);
        int iterations = 0;
        // The first solve builds the structure (patterns, multigrid
        // storage); the timed ones are later Newton iterations.
        sys->factorize(1, p.residual, nullptr);
        sys->solve(iterations);
        for (auto _ : st) {
            sys->factorize(1, p.residual, nullptr);
            if (sys->solve(iterations) != 1) st.SkipWithError("GMRES did not converge");
            benchmark::DoNotOptimize(sys->solution.data());
        }
        st.counters["cells"] = p.nb;
        st.counters["iterations"] = iterations;
        st.counters["threads"] = threads;
    }
    Statistics::instance().stepNewtonIterations = 0;
    setThreadCount(configured);
    omp_set_num_threads(team);
}

void grids(benchmark::internal::Benchmark* b)
{
    for (int threads : {1, 0}) {
        for (int nx : {32, 64, 128}) b->Args({nx, 1, threads});
        for (int nx : {16, 32}) b->Args({nx, nx / 2, threads});
    }
    b->Unit(benchmark::kMillisecond);
    b->Iterations(1);
}

}  // namespace

BENCHMARK_CAPTURE(BM_BlockGmres, BILU0, std::string("GMRES_BILU0"))->Apply(grids);
BENCHMARK_CAPTURE(BM_BlockGmres, CPR0, std::string("GMRES_CPR0"))->Apply(grids);
BENCHMARK_CAPTURE(BM_BlockGmres, CPRS0, std::string("GMRES_CPRS0"))->Apply(grids);
BENCHMARK_MAIN();
