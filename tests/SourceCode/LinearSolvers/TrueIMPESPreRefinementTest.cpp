// Iteration counts of GMRES with block ILU(0) and with the CPR
// preconditioner on heterogeneous two-phase grid problems under three
// refinements (2D and 3D).  CPR needs far fewer iterations and its count
// grows slowly with the grid.  Slow: labelled so in CTest; prints the table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include <omp.h>

#include "Common/Statistics.h"
#include "CprTestSupport.h"

using namespace trux_test;

namespace {

// Linear-solver codes.
constexpr int kGmresBilu0 = 4;
constexpr int kGmresCpr0 = 5;
constexpr int kGmresCprs0 = 6;
constexpr int kGmresCpr1 = 8;

struct GridCase {
    const char* name;
    int nx, ny, nz;
};

// Vertical injector in the first column, producer in the last, through all
// layers.
std::vector<GridWellSpec> cornerWells(int nx, int ny, int nz)
{
    GridWellSpec injector, producer;
    injector.injector = true;
    for (int k = 0; k < nz; ++k) {
        injector.cells.push_back(k * nx * ny);
        producer.cells.push_back(k * nx * ny + nx * ny - 1);
    }
    return {injector, producer};
}

// GMRES iterations of one linear solve (tolerance 1e-6), checked against the
// residual of the sparse Jacobian.
struct SolveRecord {
    int iterations = 0;
    double seconds = 0.0;
};

SolveRecord iterationsFor(GridProblem& p, int code)
{
    auto sys = p.makeSystem(code, 1e-6, 2000, 100);
    EXPECT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    SolveRecord record;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sys->solve(record.iterations), 1) << "code " << code;
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(p.relativeResidual(sys->solution), 1e-4) << "code " << code;
    return record;
}

TEST(TrueIMPESPre, FewerIterationsThanBlockIluAndSlowGrowthUnderRefinement)
{
    // Iteration counts do not depend on the team size; one thread keeps the
    // test quick on a shared, busy machine.
    const int team = omp_get_max_threads();
    omp_set_num_threads(1);
    setThreadCount(1);
    Statistics::instance().stepNewtonIterations = 1;
    const std::vector<std::vector<GridCase>> families = {
        {{"2D 24x24", 24, 24, 1}, {"2D 48x48", 48, 48, 1}, {"2D 96x96", 96, 96, 1}},
        {{"3D 8x8x4", 8, 8, 4}, {"3D 16x16x8", 16, 16, 8}, {"3D 32x32x16", 32, 32, 16}}};
    std::ostringstream table;
    table << "   grid          cells   BILU0 (s)        CPR0 (s)       CPRS0 (s)        CPR1 (s)\n";
    for (const auto& family : families) {
        std::vector<int> cpr;
        for (const GridCase& g : family) {
            GridProblem p(g.nx, g.ny, g.nz, 2.0, cornerWells(g.nx, g.ny, g.nz));
            CoutCapture complexities;  // the SAMG stage's report at its end
            const SolveRecord bilu0 = iterationsFor(p, kGmresBilu0);
            const SolveRecord cpr0 = iterationsFor(p, kGmresCpr0);
            const SolveRecord cprs0 = iterationsFor(p, kGmresCprs0);
            const SolveRecord cpr1 = iterationsFor(p, kGmresCpr1);
            char line[160];
            std::snprintf(line, sizeof line, "   %-12s %6d  %4d (%5.2f)  %4d (%5.2f)  %4d (%5.2f)  %4d (%5.2f)\n", g.name,
                          p.nb, bilu0.iterations, bilu0.seconds, cpr0.iterations, cpr0.seconds, cprs0.iterations,
                          cprs0.seconds, cpr1.iterations, cpr1.seconds);
            table << line;
            EXPECT_LT(cpr0.iterations, bilu0.iterations) << g.name;
            EXPECT_LT(cprs0.iterations, bilu0.iterations) << g.name;
            cpr.push_back(cpr0.iterations);
        }
        // Sixteen (2D) or sixty-four (3D) times the cells: at most about
        // twice the iterations.
        EXPECT_LE(cpr.back(), 2 * cpr.front() + 2);
    }
    std::cout << table.str() << std::flush;
    Statistics::instance().stepNewtonIterations = 0;
    omp_set_num_threads(team);
}

}  // namespace
