// Reference timings of hypre's BoomerAMG on the matrices of amg_bench:
// set-up time, solve time and V-cycles to a relative residual of 1e-8, with
// hypre's default BoomerAMG settings used as a stand-alone solver.  hypre
// parallelises over MPI ranks: run under mpirun -np P to get its P-process
// times (each rank owns a contiguous block of rows).  Built only when CMake
// finds hypre; the program and its tests never use it.
//
// Usage: mpirun -np P hypre_bench [--sizes ...] [--cases ...] [--repeat R]

#include "tests/SourceCode/Platform/PlatformTestSupport.h"

#include <HYPRE.h>
#include <HYPRE_IJ_mv.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace trux_test;

namespace {

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');) out.push_back(item);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    HYPRE_Init();
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::vector<std::string> sizes = {"10000", "100000", "1000000"};
    std::vector<std::string> cases = {"poisson", "heterogeneous"};
    int repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--sizes") sizes = split(value);
        else if (key == "--cases") cases = split(value);
        else if (key == "--repeat") repeat = std::atoi(value.c_str());
    }
    if (rank == 0)
        std::printf("%-14s %9s %7s %6s %6s %10s %10s %8s\n", "matrix", "rows", "ranks", "levels", "cycles",
                    "setup_s", "solve_s", "rel_res");
    for (const std::string& kind : cases) {
        for (const std::string& sz : sizes) {
            const long target = std::atol(sz.c_str());
            if (kind == "heterogeneous" && sizes.size() > 1 && sz != sizes.back()) continue;
            const int side = static_cast<int>(std::lround(std::cbrt(static_cast<double>(target))));
            SparseMatrix a = kind == "poisson" ? poisson(side, side, side) : heterogeneous(side, side, side, 1.0);
            const int lower = static_cast<int>(static_cast<long>(a.n) * rank / size);
            const int upper = static_cast<int>(static_cast<long>(a.n) * (rank + 1) / size) - 1;

            HYPRE_IJMatrix ij;
            HYPRE_IJMatrixCreate(MPI_COMM_WORLD, lower, upper, lower, upper, &ij);
            HYPRE_IJMatrixSetObjectType(ij, HYPRE_PARCSR);
            HYPRE_IJMatrixInitialize(ij);
            for (int i = lower; i <= upper; ++i) {
                int count = a.rowStarts[i + 1] - a.rowStarts[i];
                int row = i;
                HYPRE_IJMatrixSetValues(ij, 1, &count, &row, &a.columns[a.rowStarts[i]],
                                        &a.values[a.rowStarts[i]]);
            }
            HYPRE_IJMatrixAssemble(ij);
            HYPRE_ParCSRMatrix parA;
            HYPRE_IJMatrixGetObject(ij, reinterpret_cast<void**>(&parA));

            const int local = upper - lower + 1;
            std::vector<int> rows(local);
            std::vector<double> bv(local), xv(local, 0.0);
            for (int i = 0; i < local; ++i) {
                rows[i] = lower + i;
                bv[i] = 1.0 + 0.5 * std::sin(0.001 * (lower + i));
            }
            HYPRE_IJVector ib, ix;
            HYPRE_IJVectorCreate(MPI_COMM_WORLD, lower, upper, &ib);
            HYPRE_IJVectorSetObjectType(ib, HYPRE_PARCSR);
            HYPRE_IJVectorInitialize(ib);
            HYPRE_IJVectorSetValues(ib, local, rows.data(), bv.data());
            HYPRE_IJVectorAssemble(ib);
            HYPRE_IJVectorCreate(MPI_COMM_WORLD, lower, upper, &ix);
            HYPRE_IJVectorSetObjectType(ix, HYPRE_PARCSR);
            HYPRE_IJVectorInitialize(ix);
            HYPRE_IJVectorSetValues(ix, local, rows.data(), xv.data());
            HYPRE_IJVectorAssemble(ix);
            HYPRE_ParVector parB, parX;
            HYPRE_IJVectorGetObject(ib, reinterpret_cast<void**>(&parB));
            HYPRE_IJVectorGetObject(ix, reinterpret_cast<void**>(&parX));

            double bestSetup = 1e30, bestSolve = 1e30, relRes = 0.0;
            int cycles = 0, levels = 0;  // hypre 2.26 has no level query; printed as 0
            for (int r = 0; r < repeat; ++r) {
                HYPRE_Solver solver;
                HYPRE_BoomerAMGCreate(&solver);
                HYPRE_BoomerAMGSetTol(solver, 1e-8);
                HYPRE_BoomerAMGSetMaxIter(solver, 200);
                HYPRE_BoomerAMGSetPrintLevel(solver, std::getenv("HYPRE_PRINT") ? 1 : 0);
                HYPRE_ParVectorSetConstantValues(parX, 0.0);
                MPI_Barrier(MPI_COMM_WORLD);
                const double t0 = MPI_Wtime();
                HYPRE_BoomerAMGSetup(solver, parA, parB, parX);
                MPI_Barrier(MPI_COMM_WORLD);
                const double t1 = MPI_Wtime();
                HYPRE_BoomerAMGSolve(solver, parA, parB, parX);
                MPI_Barrier(MPI_COMM_WORLD);
                const double t2 = MPI_Wtime();
                bestSetup = std::min(bestSetup, t1 - t0);
                bestSolve = std::min(bestSolve, t2 - t1);
                HYPRE_BoomerAMGGetNumIterations(solver, &cycles);
                HYPRE_BoomerAMGGetFinalRelativeResidualNorm(solver, &relRes);
                HYPRE_BoomerAMGDestroy(solver);
            }
            if (rank == 0)
                std::printf("%-14s %9d %7d %6d %6d %10.4f %10.4f %8.1e\n", kind.c_str(), a.n, size, levels, cycles,
                            bestSetup, bestSolve, relRes);
            std::fflush(stdout);
            HYPRE_IJMatrixDestroy(ij);
            HYPRE_IJVectorDestroy(ib);
            HYPRE_IJVectorDestroy(ix);
        }
    }
    HYPRE_Finalize();
    MPI_Finalize();
    return 0;
}
