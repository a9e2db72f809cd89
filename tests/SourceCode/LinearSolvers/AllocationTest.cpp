// Repeated Newton iterations on one block system or CSR system allocate
// nothing once the first iteration has sized every buffer.
#include <gtest/gtest.h>

#include <cstddef>

#include <omp.h>

#include "AllocationCounter.h"
#include "Common/Statistics.h"
#include "CprTestSupport.h"
#include "CsrSystemTestSupport.h"
#include "LinearSolvers/BlockGMRESSolver.h"
#include "LinearSolvers/TrueIMPESPre.h"

using namespace trux_test;

namespace {

TEST(BlockLinearSystemAllocation, LaterIterationsAllocateNothing)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    const std::vector<int> statuses = {kCellWithSecondary, kCellPrimaryOnly, kCellWithSecondary, kCellWithSecondary,
                                       kCellPrimaryOnly};
    // Block ILU(0), ILU(1), and CPR with both multigrid stages and both
    // second-stage levels (with the wells' pressure records).
    for (int code : {4, 7, 5, 6, 8, 9}) {
        TestProblem p(statuses, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 3}}, {2, 1, 2, 1, 2}, mixedWells());
        auto sys = p.makeSystem(code);
        int iterations = 0;
        // The first iteration sizes the buffers (and shows that the counter
        // sees the allocations).
        const std::size_t first = allocationCount();
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        ASSERT_EQ(sys->solve(iterations), 1);
        ASSERT_EQ(sys->solveForFacilitySolution(p.residual), 1);
        EXPECT_GT(allocationCount() - first, 0u);
        const std::size_t later = allocationCount();
        for (int pass = 0; pass < 3; ++pass) {
            sys->factorize(1, p.residual, nullptr);
            sys->solve(iterations);
            sys->solveForFacilitySolution(p.residual);
        }
        EXPECT_EQ(allocationCount() - later, 0u) << "code " << code;
    }
}

TEST(BlockLinearSystemAllocation, CprOnAGridAllocatesOnlyInsideTheMultigridSetUp)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    // Large enough for a multigrid hierarchy of several levels.  The
    // multigrid library's own set-up allocates some scratch of its own; the
    // rest of a Newton iteration (extraction, reduction, the pressure matrix,
    // both stages' applications, GMRES) allocates nothing.
    for (int code : {5, 6}) {
        GridProblem p(24, 24, 1, 1.0, {{{0}, true}, {{24 * 24 - 1}, false}});
        auto sys = p.makeSystem(code, 1e-8, 200, 50);
        int iterations = 0;
        Statistics::instance().stepNewtonIterations = 1;
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        ASSERT_EQ(sys->solve(iterations), 1);
        const std::size_t start = allocationCount();
        for (int pass = 0; pass < 3; ++pass) {
            sys->factorize(1, p.residual, nullptr);
            sys->solve(iterations);
        }
        const std::size_t perIteration = allocationCount() - start;
        // The multigrid set-up alone, on the same pressure matrix.
        auto* cpr = dynamic_cast<TrueIMPESPre*>(sys->solver->preconditioner.get());
        ASSERT_NE(cpr, nullptr);
        const std::size_t setUpStart = allocationCount();
        for (int pass = 0; pass < 3; ++pass) {
            cpr->firstStage->setupFromA(cpr->pressureMatrix);
            cpr->firstStage->solve(cpr->pressureRhs, cpr->pressureSolution);
        }
        EXPECT_EQ(perIteration, allocationCount() - setUpStart) << "code " << code;
    }
    Statistics::instance().stepNewtonIterations = 0;
}

// CPR with the nested-factorisation pressure stage: the first iteration
// builds the nested structure; later ones (set-up, factorisation, BiCGSTAB
// with its sweeps) allocate nothing, on one thread and on several.
TEST(BlockLinearSystemAllocation, NestedFactorisationStageAllocatesNothingAfterItsFirstSetUp)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    const int team = omp_get_max_threads();
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        // 32768 blocks: the nested stage's loops run on the team.
        GridProblem p(64, 64, 8, 1.0, {{{0, 64 * 64 * 2}, true}, {{64 * 64 - 1, 64 * 64 * 8 - 1}, false}});
        useGridOf(p);
        auto sys = p.makeSystem(10, 1e-8, 200, 50);
        int iterations = 0;
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        ASSERT_EQ(sys->solve(iterations), 1);
        const std::size_t later = allocationCount();
        for (int pass = 0; pass < 3; ++pass) {
            sys->factorize(1, p.residual, nullptr);
            ASSERT_EQ(sys->solve(iterations), 1);
        }
        EXPECT_EQ(allocationCount() - later, 0u) << threads << " threads";
    }
    omp_set_num_threads(team);
}

// The CSR system over SuperLU and over the PARDISO layer: the matrix and
// vectors are refilled in place.  (SuperLU takes its factor storage with
// malloc, which this counter does not see.)
TEST(CsrLinearSystemAllocation, LaterIterationsReuseTheMatrixAndVectors)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    const std::vector<int> statuses = {kCellWithSecondary, kCellPrimaryOnly, kCellWithSecondary, kCellWithSecondary,
                                       kCellPrimaryOnly};
    ScratchDirectory dir;
    const std::string programDirectory = makeProgramDirectory(dir.path(), "librarysolver = PARDISO\n");
    for (int code : {kSuperLUSolverCode, kPardisoSolverCode}) {
        TestProblem p(statuses, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 3}}, {2, 2, 2, 2, 2}, mixedWells());
        auto sys = makeCsrSystem(p, code, programDirectory);
        int iterations = 0;
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        ASSERT_EQ(sys->solve(iterations), 1);
        const double* values = sys->matrix->values().data();
        const int* columns = sys->matrix->columnIndex().data();
        const double* solution = sys->solution.data();
        const std::size_t start = allocationCount();
        for (int pass = 0; pass < 3; ++pass) {
            sys->factorize(1, p.residual, nullptr);
            sys->solve(iterations);
        }
        EXPECT_EQ(allocationCount() - start, 0u) << "code " << code;
        EXPECT_EQ(sys->matrix->values().data(), values);
        EXPECT_EQ(sys->matrix->columnIndex().data(), columns);
        EXPECT_EQ(sys->solution.data(), solution);
    }
}

}  // namespace
