// Set-up time, solve time and V-cycles to a relative residual of 1e-8 of the
// classical multigrid on 7-point Poisson matrices of 10^4, 10^5 and 10^6
// cells and on a log-normal heterogeneous 7-point matrix of 10^6 cells, at
// one thread and at all threads.  A plain timing table (the runs are too long
// for repetition statistics); the BoomerAMG reference is hypre_bench, and
// run_comparison.sh runs both.
//
// Usage: amg_bench [--sizes 10000,100000,1000000] [--threads T] [--repeat R]
//                  [--cases poisson,heterogeneous] [--pmax P] [--theta t]

#include "Platform/AMG/RugeStuebenAMG.h"

#include "tests/SourceCode/Platform/PlatformTestSupport.h"

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace trux_test;

namespace {

int cubeSide(long n) { return static_cast<int>(std::lround(std::cbrt(static_cast<double>(n)))); }

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');) out.push_back(item);
    return out;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> sizes = {"10000", "100000", "1000000"};
    std::vector<std::string> cases = {"poisson", "heterogeneous"};
    std::vector<int> threadCounts = {1, omp_get_max_threads()};
    int repeat = 3;
    AMGSettings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--sizes") sizes = split(value);
        else if (key == "--cases") cases = split(value);
        else if (key == "--threads") {
            threadCounts.clear();
            for (auto& t : split(value)) threadCounts.push_back(std::atoi(t.c_str()));
        } else if (key == "--repeat") repeat = std::atoi(value.c_str());
        else if (key == "--pmax") settings.maxInterpolationEntries = std::atoi(value.c_str());
        else if (key == "--theta") settings.strengthThreshold = std::atof(value.c_str());
        else if (key == "--trunc") settings.truncationFactor = std::atof(value.c_str());
    }
    std::printf("%-14s %9s %7s %6s %6s %10s %10s %10s %7s %8s %8s\n", "matrix", "rows", "threads", "levels",
                "cycles", "setup1_s", "setup_s", "solve_s", "op_cx", "grid_cx", "rel_res");
    for (const std::string& kind : cases) {
        for (const std::string& sz : sizes) {
            const long target = std::atol(sz.c_str());
            if (kind == "heterogeneous" && target < 1000000 && sizes.size() > 1 && sz != sizes.back())
                continue;  // the heterogeneous case is measured at the largest size only
            const int side = cubeSide(target);
            SparseMatrix a = kind == "poisson" ? poisson(side, side, side) : heterogeneous(side, side, side, 1.0);
            std::vector<double> b(a.n), x(a.n, 0.0);
            for (int i = 0; i < a.n; ++i) b[i] = 1.0 + 0.5 * std::sin(0.001 * i);
            AMGMatrixView v{a.n, a.rowStarts.data(), a.columns.data(), a.values.data(), 0};
            for (int threads : threadCounts) {
                omp_set_num_threads(threads);
                // setup1: the first set-up of a new object (fresh memory);
                // setup: the best of the repeated set-ups of the same object,
                // as a CPR stage sets up again at every Newton iteration.
                double firstSetup = 0.0, bestSetup = 1e30, bestSolve = 1e30;
                AMGSolveReport report;
                RugeStuebenAMG amg(settings);
                for (int r = 0; r <= repeat; ++r) {
                    auto t0 = std::chrono::steady_clock::now();
                    amg.setup(v);
                    auto t1 = std::chrono::steady_clock::now();
                    report = amg.solve(b.data(), x.data(), 1e-8, 200);
                    auto t2 = std::chrono::steady_clock::now();
                    if (r == 0)
                        firstSetup = seconds(t0, t1);
                    else
                        bestSetup = std::min(bestSetup, seconds(t0, t1));
                    bestSolve = std::min(bestSolve, seconds(t1, t2));
                }
                const AMGComplexities c = amg.complexities();
                std::printf("%-14s %9d %7d %6d %6d %10.4f %10.4f %10.4f %7.3f %8.3f %8.1e\n", kind.c_str(), a.n,
                            threads, amg.levels(), report.cycles, firstSetup, bestSetup, bestSolve,
                            c.operatorComplexity, c.gridComplexity, a.residualNorm(b, x) / norm2(b));
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
