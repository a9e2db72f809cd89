// The nested-factorisation pressure stage (MPNFPre) against the multigrid
// pressure stage of CPR (AMGPre over AMG1R5) on the same pressure matrices,
// at one thread and at all threads.  A plain timing table.
//
// Matrices (generated, see buildPressureMatrix): 7-point pressure matrices
// of the example water floods' grids, 22 x 22 x 10, 60 x 60 x 10 and
// 120 x 120 x 10 blocks, and a 60 x 60 x 10 grid with layered, strongly
// anisotropic permeability.
//
// Columns: set-up time of each stage (the best of `repeat` set-ups after the
// first), time of the first stage application after a set-up
// (MPNFPre::solve, BiCGSTAB to 0.2; AMGPre::solve, the multigrid hierarchy
// and one V-cycle), GMRES iterations and time of a whole linear solve of
// the pressure system to 1e-6 (set-up and GMRES, restart 50) with each
// stage as preconditioner (nf_it: the nested stage's BiCGSTAB iterations
// per GMRES iteration),
// and for the nested stage the time of one solveAllColors with the memory
// traffic it implies against the bandwidth of a plain copy loop measured
// here (the ratio is bw%).  Ratios are what to read: the machine may be
// shared.  The nested stage's totals ("Total NF iterations = ...") appear
// between the rows as each stage is destroyed.
//
// Usage: nested_factorisation_bench [--threads 1,8] [--repeat R] [--cases a,b]

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "LinearSolvers/AMGPre.h"
#include "LinearSolvers/CompRowMatrix.h"
#include "LinearSolvers/GMRES.h"
#include "LinearSolvers/MPNFPre.h"
#include "bench/support/PressureMatrices.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

using bench_pressure::Case;
using bench_pressure::buildPressureMatrix;

struct CsrOperator {
    const CompRowMatrix& A;
    void ax(const MV_Vector_double& x, MV_Vector_double& y) const
    {
        const int n = A.rows;
#pragma omp parallel for schedule(static) if (n > 32768)
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int l = A.rowPointers.data[i]; l < A.rowPointers.data[i + 1]; ++l)
                s += A.values.data[l] * x.data[A.columnIndices.data[l]];
            y.data[i] = s;
        }
    }
};

// Bytes that one solveAllColors moves at the least: per position the input,
// the output (written and read back), the three factor arrays twice, the
// backward line vector, the filled ELL values once each and a neighbour
// value per ELL value.
double sweepBytes(const NestedFactorization& f)
{
    const NestedMatrix& m = f.matrix;
    const double positions = m.offsets(0)[m.nColors];
    double ellValues = 0.0;
    for (const auto* ells : {&m.lowerEll, &m.upperEll})
        for (const EllBlock& e : *ells)
            for (int c : e.columns)
                if (c >= 0) ellValues += e.nz;
    return 8.0 * (positions * (1 + 3 + 6 + 2) + 2.0 * ellValues);
}

double copyBandwidth(int n)
{
    std::vector<double> a(static_cast<std::size_t>(n), 1.0), b(static_cast<std::size_t>(n), 0.0);
    double best = 1e30;
    for (int r = 0; r < 10; ++r) {
        const auto t0 = Clock::now();
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = a[static_cast<std::size_t>(i)];
        best = std::min(best, seconds(t0, Clock::now()));
    }
    return 16.0 * n / best;
}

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
    std::vector<int> threadCounts = {1, omp_get_max_threads()};
    int repeat = 5;
    std::vector<Case> cases = bench_pressure::standardCases();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--threads") {
            threadCounts.clear();
            for (auto& t : split(value)) threadCounts.push_back(std::atoi(t.c_str()));
        } else if (key == "--repeat") {
            repeat = std::max(1, std::atoi(value.c_str()));
        } else if (key == "--cases") {
            std::vector<Case> chosen;
            for (auto& name : split(value))
                for (const Case& c : cases)
                    if (c.name == name) chosen.push_back(c);
            cases = chosen;
        }
    }
    std::printf("%-24s %8s %3s %-5s %9s %9s %6s %9s %6s %9s %9s %6s\n", "matrix", "rows", "thr", "stage", "setup_ms",
                "apply_ms", "gmres", "solve_ms", "nf_it", "sweep_ms", "copyGB/s", "bw%");
    for (const Case& c : cases) {
        CompRowMatrix A;
        buildPressureMatrix(c, A);
        const int n = A.rows;
        std::vector<int> active(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) active[static_cast<std::size_t>(i)] = i;
        MV_Vector_double b(n), x(n);
        for (int i = 0; i < n; ++i) b.data[i] = std::sin(0.001 * i) + 1.0;
        for (int threads : threadCounts) {
            omp_set_num_threads(threads);
            const double bandwidth = copyBandwidth(std::max(n * 8, 1 << 24));
            for (int stageKind = 0; stageKind < 2; ++stageKind) {
                std::unique_ptr<Preconditioner> stage;
                MPNFPre* nested = nullptr;
                if (stageKind == 0) {
                    auto p = std::make_unique<MPNFPre>(n, c.nx, c.ny, c.nz, active.data());
                    nested = p.get();
                    stage = std::move(p);
                } else {
                    stage = std::make_unique<AMGPre>(n, A.nnz);
                }
                stage->setupFromA(A);
                double setup = 1e30, apply = 1e30;
                for (int r = 0; r < repeat; ++r) {
                    auto t0 = Clock::now();
                    stage->setupFromA(A);
                    setup = std::min(setup, seconds(t0, Clock::now()));
                    t0 = Clock::now();
                    stage->solve(b, x);
                    apply = std::min(apply, seconds(t0, Clock::now()));
                }
                GmresWorkspace krylov;
                MV_Vector_double solution(n);
                int iterations = 500;
                double tol = 1e-6;
                std::fill(solution.data, solution.data + n, 0.0);
                CsrOperator op{A};
                // The whole linear solve: the stage's set-up (the multigrid
                // hierarchy is built by AMGPre's first application) and GMRES.
                const int nfBefore = nested ? nested->nfIterations : 0;
                const auto t0 = Clock::now();
                stage->setupFromA(A);
                GMRES_R(op, solution, b, *stage, krylov, 50, iterations, tol, true);
                const double solve = seconds(t0, Clock::now());
                const double perApplication =
                    nested ? double(nested->nfIterations - nfBefore) / std::max(iterations, 1) : 0.0;
                double sweep = 0.0, percent = 0.0;
                if (nested) {
                    std::vector<double> in(nested->xLocal.size, 1.0), out(in.size());
                    sweep = 1e30;
                    for (int r = 0; r < 5 * repeat; ++r) {
                        const auto s0 = Clock::now();
                        solveAllColors(nested->factorization, out.data(), in.data());
                        sweep = std::min(sweep, seconds(s0, Clock::now()));
                    }
                    percent = 100.0 * sweepBytes(nested->factorization) / sweep / bandwidth;
                }
                std::printf("%-24s %8d %3d %-5s %9.3f %9.3f %6d %9.2f %6.1f %9.3f %9.2f %6.1f\n", c.name.c_str(), n,
                            threads, stageKind == 0 ? "NF" : "AMG", 1e3 * setup, 1e3 * apply, iterations, 1e3 * solve,
                            perApplication, 1e3 * sweep, bandwidth / 1e9, percent);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
