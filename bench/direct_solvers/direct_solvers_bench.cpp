// Cost of one direct solve of the CSR system as the Newton solver and the
// adjoint make it (setMatrix, factorize, solve), for the SuperLU solver and
// for the PARDISO interface over SuperLU, on reservoir-like matrices of
// nx * nx cells with three unknowns each, with 1 or 20 right-hand sides.
// SuperLU's simple driver is the reference: compare the two rows of a size.

#include <benchmark/benchmark.h>

#include <vector>

#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/Pardiso4.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "LinearSolvers/SuperLU.h"
#include "tests/SourceCode/Platform/SparseTestMatrices.h"

namespace {

template <class Solver>
void BM_DirectSolve(benchmark::State& st)
{
    const int nx = static_cast<int>(st.range(0));
    const int nrhs = static_cast<int>(st.range(1));
    const bool transposed = st.range(2) != 0;
    const trux_test::TestCsr a = trux_test::reservoirMatrix(nx, nx, 3, 1, 3.0);
    CsrMatrix m;
    m.setArrays(a.n, a.n, a.rowStart, a.column, a.value);
    const std::vector<double> b = trux_test::randomVector(a.n * nrhs, 2);
    std::vector<double> x(b.size());
    ParametersForLibrarySolvers parameters;
    Solver solver(&parameters);
    solver.setTransposed(transposed);
    for (auto _ : st) {
        solver.setMatrix(&m, nrhs);
        solver.factorize();
        if (solver.solve(x.data(), b.data()) != LibrarySolverStatus::Success)
            st.SkipWithError("solve failed");
        benchmark::DoNotOptimize(x.data());
    }
    st.counters["unknowns"] = a.n;
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int nx : {20, 60, 100})
        for (int nrhs : {1, 20}) b->Args({nx, nrhs, 0});
    b->Args({60, 20, 1});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_DirectSolve<SuperLU>)->Apply(sizes);
BENCHMARK(BM_DirectSolve<Pardiso4>)->Apply(sizes);
BENCHMARK_MAIN();
