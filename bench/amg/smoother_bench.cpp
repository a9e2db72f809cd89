// The forward sweep from x = 0 of the hybrid smoother over each row's own
// block's entries before the row (what a V-cycle's first pre-smoothing
// sweep of a level runs) against the sweep of the full rows on x = 0 and a
// zero snapshot, each followed by the residual over the full rows as in the
// cycle (which finds the rows the sweep has read in the cache).  Both
// give the same bits, which the benchmark checks.  One thread, one block
// or several; 7-point matrices as the finest level and 27-point ones as a
// coarse level's Galerkin operator.  Printed: the median time of each over
// the repetitions, alternated, and their ratio.
//
// Usage: smoother_bench [--repeat R]

#include "Platform/AMG/AMGSmoother.h"

#include "tests/SourceCode/Platform/PlatformTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace trux_test;

namespace {

// 27-point couplings of an nx x ny x nz grid, log-normal strengths.
SparseMatrix twentySevenPoint(int nx, int ny, int nz)
{
    const int n = nx * ny * nz;
    const std::vector<double> k = logNormalCoefficients(n, 1.0);
    RowAssembler r(n);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int p = x + nx * (y + ny * z);
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int xx = x + dx, yy = y + dy, zz = z + dz;
                            if ((dx | dy | dz) == 0 || xx < 0 || xx >= nx || yy < 0 || yy >= ny || zz < 0 ||
                                zz >= nz)
                                continue;
                            const int q = xx + nx * (yy + ny * zz);
                            r.couplings[p].push_back({q, 2.0 * k[p] * k[q] / (k[p] + k[q])});
                        }
                r.extraDiagonal[p] = x == 0 || x + 1 == nx ? 1.0 : 0.0;
            }
    return r.build();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    int repeat = 200;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--repeat") repeat = std::atoi(argv[i + 1]);
    struct Case {
        const char* name;
        SparseMatrix m;
        int blocks;
    };
    const Case cases[] = {
        {"7-point 60x60x10", heterogeneous(60, 60, 10, 1.0), 1},
        {"7-point 120x120x10", heterogeneous(120, 120, 10, 1.0), 1},
        {"27-point 30x30x10", twentySevenPoint(30, 30, 10), 1},
        {"27-point 60x60x10", twentySevenPoint(60, 60, 10), 1},
        {"7-point 60x60x10, 4 blocks", heterogeneous(60, 60, 10, 1.0), 4},
    };
    std::printf("%-28s %8s %10s %12s %12s %7s\n", "matrix", "rows", "entries", "from zero s", "full rows s",
                "ratio");
    bool same = true;
    for (const Case& c : cases) {
        amg::CsrMatrix a;
        a.nRows = a.nCols = c.m.n;
        a.rowStarts.assign(c.m.rowStarts.begin(), c.m.rowStarts.end());
        a.columns.assign(c.m.columns.begin(), c.m.columns.end());
        a.values.assign(c.m.values.begin(), c.m.values.end());
        amg::Vector<int> diagonal;
        amg::findDiagonals(a, diagonal, 1);
        amg::SmootherScratch scratch;
        amg::HybridSmoother smoother;
        smoother.setup(a, diagonal, c.blocks, scratch);
        const int n = a.nRows;
        std::vector<double> b(n), x(n), y(n), r(n), s(n);
        for (int i = 0; i < n; ++i) b[i] = 1.0 + 0.5 * ((i * 7919) % 13) / 13.0;
        std::vector<double> fromZero, full;
        for (int rep = 0; rep < repeat; ++rep) {
            using Clock = std::chrono::steady_clock;
            const auto t0 = Clock::now();
            std::fill(x.begin(), x.end(), 0.0);
            smoother.relaxOwn<true>(0, 1, a, b.data(), x.data(), true);
            amg::residualRows(a, b.data(), x.data(), r.data(), 0, n);
            const auto t1 = Clock::now();
            std::fill(y.begin(), y.end(), 0.0);
            smoother.snapshotOwn(0, 1, y.data());
            smoother.relaxOwn<true>(0, 1, a, b.data(), y.data(), false);
            amg::residualRows(a, b.data(), y.data(), s.data(), 0, n);
            const auto t2 = Clock::now();
            fromZero.push_back(std::chrono::duration<double>(t1 - t0).count());
            full.push_back(std::chrono::duration<double>(t2 - t1).count());
        }
        same = same && std::memcmp(x.data(), y.data(), n * sizeof(double)) == 0 &&
               std::memcmp(r.data(), s.data(), n * sizeof(double)) == 0;
        const double a0 = median(fromZero), a1 = median(full);
        std::printf("%-28s %8d %10d %12.3e %12.3e %7.3f\n", c.name, n, a.nnz(), a0, a1, a1 / a0);
    }
    std::printf(same ? "same bits\n" : "DIFFERENT BITS\n");
    return same ? 0 : 1;
}
