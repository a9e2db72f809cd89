// Reference timings of hypre's BoomerAMG on the matrices of amg_bench:
// set-up time, solve time and V-cycles to a relative residual of 1e-8, with
// hypre's default BoomerAMG settings used as a stand-alone solver.  hypre
// parallelises over MPI ranks: run under mpirun -np P to get its P-process
// times (each rank owns a contiguous block of rows).  Built only when CMake
// finds hypre; the program and its tests never use it.
//
// With --files A,B,... it reads matrices dumped by the simulator (the format
// of pressure_matrix_bench) instead, and prints per matrix the set-up time,
// the time per V-cycle, the V-cycles to 1e-8 as a solver and the
// iterations of GMRES(30) to 1e-8 with one V-cycle as its preconditioner;
// --theta sets the strength threshold; --relax, --pmax, --coarsen and
// --interp hypre's relaxation type, interpolation entries per row,
// coarsening type and interpolation type (hypre's numbering), --levels
// the most levels.
// Run with HYPRE_PRINT=1 for hypre's own complexities.
//
// Usage: mpirun -np P hypre_bench [--sizes ...] [--cases ...] [--repeat R]
//                                 [--files F,...] [--theta t] [--relax r]
//                                 [--pmax p] [--coarsen c] [--interp i]
//                                 [--levels L]

#include "tests/SourceCode/Platform/PlatformTestSupport.h"

#include <HYPRE.h>
#include <HYPRE_IJ_mv.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>

#include <algorithm>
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

bool readDump(const std::string& name, SparseMatrix& a)
{
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    int n = 0, nnz = 0;
    bool ok = std::fread(&n, 4, 1, f) == 1 && std::fread(&nnz, 4, 1, f) == 1 && n >= 0 && nnz >= 0;
    if (ok) {
        a.n = n;
        a.rowStarts.resize(n + 1);
        a.columns.resize(nnz);
        a.values.resize(nnz);
        ok = std::fread(a.rowStarts.data(), 4, n + 1, f) == static_cast<std::size_t>(n + 1) &&
             std::fread(a.columns.data(), 4, nnz, f) == static_cast<std::size_t>(nnz) &&
             std::fread(a.values.data(), 8, nnz, f) == static_cast<std::size_t>(nnz);
    }
    std::fclose(f);
    return ok;
}

struct Options {
    double theta = -1.0;  // hypre's default when negative
    int relax = -1;
    int pmax = -1;
    int coarsen = -1;
    int interp = -1;
    int levels = -1;
    int repeat = 3;
};

void configure(HYPRE_Solver solver, const Options& o)
{
    if (o.theta >= 0.0) HYPRE_BoomerAMGSetStrongThreshold(solver, o.theta);
    if (o.relax >= 0) HYPRE_BoomerAMGSetRelaxType(solver, o.relax);
    if (o.pmax >= 0) HYPRE_BoomerAMGSetPMaxElmts(solver, o.pmax);
    if (o.coarsen >= 0) HYPRE_BoomerAMGSetCoarsenType(solver, o.coarsen);
    if (o.interp >= 0) HYPRE_BoomerAMGSetInterpType(solver, o.interp);
    if (o.levels > 0) HYPRE_BoomerAMGSetMaxLevels(solver, o.levels);
}

// One matrix with its right-hand side b_i = 1 + 0.5 sin(frequency i) and a
// zero solution, distributed by contiguous row ranges over the ranks.
struct HypreSystem {
    int lower = 0;
    int upper = -1;
    HYPRE_IJMatrix ij{};
    HYPRE_IJVector ib{}, ix{};
    HYPRE_ParCSRMatrix parA{};
    HYPRE_ParVector parB{}, parX{};

    HypreSystem(const SparseMatrix& a, int rank, int size, double frequency)
    {
        lower = static_cast<int>(static_cast<long>(a.n) * rank / size);
        upper = static_cast<int>(static_cast<long>(a.n) * (rank + 1) / size) - 1;
        HYPRE_IJMatrixCreate(MPI_COMM_WORLD, lower, upper, lower, upper, &ij);
        HYPRE_IJMatrixSetObjectType(ij, HYPRE_PARCSR);
        HYPRE_IJMatrixInitialize(ij);
        for (int i = lower; i <= upper; ++i) {
            int count = a.rowStarts[i + 1] - a.rowStarts[i];
            int row = i;
            HYPRE_IJMatrixSetValues(ij, 1, &count, &row, &a.columns[a.rowStarts[i]], &a.values[a.rowStarts[i]]);
        }
        HYPRE_IJMatrixAssemble(ij);
        HYPRE_IJMatrixGetObject(ij, reinterpret_cast<void**>(&parA));
        const int local = upper - lower + 1;
        std::vector<int> rows(local);
        std::vector<double> bv(local), xv(local, 0.0);
        for (int i = 0; i < local; ++i) {
            rows[i] = lower + i;
            bv[i] = 1.0 + 0.5 * std::sin(frequency * (lower + i));
        }
        ib = vector(rows, bv);
        ix = vector(rows, xv);
        HYPRE_IJVectorGetObject(ib, reinterpret_cast<void**>(&parB));
        HYPRE_IJVectorGetObject(ix, reinterpret_cast<void**>(&parX));
    }
    ~HypreSystem()
    {
        HYPRE_IJMatrixDestroy(ij);
        HYPRE_IJVectorDestroy(ib);
        HYPRE_IJVectorDestroy(ix);
    }
    HypreSystem(const HypreSystem&) = delete;
    HypreSystem& operator=(const HypreSystem&) = delete;

private:
    HYPRE_IJVector vector(std::vector<int>& rows, std::vector<double>& values) const
    {
        HYPRE_IJVector v;
        HYPRE_IJVectorCreate(MPI_COMM_WORLD, lower, upper, &v);
        HYPRE_IJVectorSetObjectType(v, HYPRE_PARCSR);
        HYPRE_IJVectorInitialize(v);
        HYPRE_IJVectorSetValues(v, upper - lower + 1, rows.data(), values.data());
        HYPRE_IJVectorAssemble(v);
        return v;
    }
};

// Set-up, cycle and iteration counts of one dumped matrix.
void runFile(const std::string& name, const SparseMatrix& a, int rank, int size, const Options& o)
{
    const HypreSystem sys(a, rank, size, 0.37);
    HYPRE_ParCSRMatrix parA = sys.parA;
    HYPRE_ParVector parB = sys.parB, parX = sys.parX;
    double bestSetup = 1e30, bestSolve = 1e30;
    int cycles = 0, gmresIterations = 0;
    for (int r = 0; r < o.repeat; ++r) {
        HYPRE_Solver solver;
        HYPRE_BoomerAMGCreate(&solver);
        configure(solver, o);
        HYPRE_BoomerAMGSetTol(solver, 1e-8);
        HYPRE_BoomerAMGSetMaxIter(solver, 200);
        HYPRE_BoomerAMGSetPrintLevel(solver, std::getenv("HYPRE_PRINT") && r == 0 ? 1 : 0);
        HYPRE_ParVectorSetConstantValues(parX, 0.0);
        MPI_Barrier(MPI_COMM_WORLD);
        const double t0 = MPI_Wtime();
        HYPRE_BoomerAMGSetup(solver, parA, parB, parX);
        MPI_Barrier(MPI_COMM_WORLD);
        const double t1 = MPI_Wtime();
        HYPRE_BoomerAMGSolve(solver, parA, parB, parX);
        MPI_Barrier(MPI_COMM_WORLD);
        const double t2 = MPI_Wtime();
        HYPRE_BoomerAMGGetNumIterations(solver, &cycles);
        bestSetup = std::min(bestSetup, t1 - t0);
        bestSolve = std::min(bestSolve, (t2 - t1) / std::max(cycles, 1));
        HYPRE_BoomerAMGDestroy(solver);
    }
    {
        HYPRE_Solver gmres, amg;
        HYPRE_ParCSRGMRESCreate(MPI_COMM_WORLD, &gmres);
        HYPRE_ParCSRGMRESSetKDim(gmres, 30);
        HYPRE_ParCSRGMRESSetTol(gmres, 1e-8);
        HYPRE_ParCSRGMRESSetMaxIter(gmres, 200);
        HYPRE_BoomerAMGCreate(&amg);
        configure(amg, o);
        HYPRE_BoomerAMGSetTol(amg, 0.0);
        HYPRE_BoomerAMGSetMaxIter(amg, 1);
        HYPRE_ParCSRGMRESSetPrecond(gmres, HYPRE_BoomerAMGSolve, HYPRE_BoomerAMGSetup, amg);
        HYPRE_ParVectorSetConstantValues(parX, 0.0);
        HYPRE_ParCSRGMRESSetup(gmres, parA, parB, parX);
        HYPRE_ParCSRGMRESSolve(gmres, parA, parB, parX);
        HYPRE_ParCSRGMRESGetNumIterations(gmres, &gmresIterations);
        HYPRE_ParCSRGMRESDestroy(gmres);
        HYPRE_BoomerAMGDestroy(amg);
    }
    if (rank == 0)
        std::printf("%-28s %8d %9d %5d %9.3f %9.3f %6d %6d\n", name.c_str(), a.n, a.nnz(), size, 1e3 * bestSetup,
                    1e3 * bestSolve, cycles, gmresIterations);
    std::fflush(stdout);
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
    std::vector<std::string> files;
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--files") files = split(value);
        else if (key == "--theta") options.theta = std::atof(value.c_str());
        else if (key == "--relax") options.relax = std::atoi(value.c_str());
        else if (key == "--pmax") options.pmax = std::atoi(value.c_str());
        else if (key == "--coarsen") options.coarsen = std::atoi(value.c_str());
        else if (key == "--interp") options.interp = std::atoi(value.c_str());
        else if (key == "--levels") options.levels = std::atoi(value.c_str());
        else if (key == "--sizes") sizes = split(value);
        else if (key == "--cases") cases = split(value);
        else if (key == "--repeat") repeat = std::atoi(value.c_str());
    }
    options.repeat = repeat;
    if (!files.empty()) {
        if (rank == 0)
            std::printf("%-28s %8s %9s %5s %9s %9s %6s %6s\n", "matrix", "rows", "entries", "ranks", "setup_ms",
                        "cycle_ms", "cycles", "gmres");
        for (const std::string& name : files) {
            SparseMatrix a;
            if (!readDump(name, a)) {
                if (rank == 0) std::fprintf(stderr, "cannot read %s\n", name.c_str());
                continue;
            }
            runFile(name, a, rank, size, options);
        }
        HYPRE_Finalize();
        MPI_Finalize();
        return 0;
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
            const HypreSystem sys(a, rank, size, 0.001);
            HYPRE_ParCSRMatrix parA = sys.parA;
            HYPRE_ParVector parB = sys.parB, parX = sys.parX;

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
        }
    }
    HYPRE_Finalize();
    MPI_Finalize();
    return 0;
}
