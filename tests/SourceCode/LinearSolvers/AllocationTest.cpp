// Repeated Newton iterations on one block system or CSR system allocate
// nothing once the first iteration has sized every buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "Common/Statistics.h"
#include "CprTestSupport.h"
#include "CsrSystemTestSupport.h"
#include "LinearSolvers/BlockGMRESSolver.h"
#include "LinearSolvers/TrueIMPESPre.h"

// The replaced operators below pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocationCount{0};
std::atomic<bool> counting{false};
}  // namespace

void* operator new(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
// The nothrow forms too, so that every pair of new and delete goes through
// malloc and free (a sanitizer's own nothrow new would otherwise meet the
// free above).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting.load(std::memory_order_relaxed)) allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept
{
    return operator new(size, t);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

using namespace trux_test;

namespace {

TEST(BlockLinearSystemAllocation, LaterIterationsAllocateNothing)
{
    const std::vector<int> statuses = {kCellWithSecondary, kCellPrimaryOnly, kCellWithSecondary, kCellWithSecondary,
                                       kCellPrimaryOnly};
    // Block ILU(0), ILU(1), and CPR with both multigrid stages and both
    // second-stage levels (with the wells' pressure records).
    for (int code : {4, 7, 5, 6, 8, 9}) {
        TestProblem p(statuses, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 3}}, {2, 1, 2, 1, 2}, mixedWells());
        TestFacilityManager manager(&p.wells);
        auto sys = p.makeSystem(code);
        sys->attachFacilities(&manager);
        int iterations = 0;
        // The first iteration sizes the buffers (and shows that the counter
        // sees the allocations).
        allocationCount = 0;
        counting = true;
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        ASSERT_EQ(sys->solve(iterations), 1);
        ASSERT_EQ(sys->solveForFacilitySolution(p.residual), 1);
        counting = false;
        EXPECT_GT(allocationCount.load(), 0);
        allocationCount = 0;
        counting = true;
        for (int pass = 0; pass < 3; ++pass) {
            sys->factorize(1, p.residual, nullptr);
            sys->solve(iterations);
            sys->solveForFacilitySolution(p.residual);
        }
        counting = false;
        EXPECT_EQ(allocationCount.load(), 0) << "code " << code;
    }
}

TEST(BlockLinearSystemAllocation, CprOnAGridAllocatesOnlyInsideTheMultigridSetUp)
{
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
        allocationCount = 0;
        counting = true;
        for (int pass = 0; pass < 3; ++pass) {
            sys->factorize(1, p.residual, nullptr);
            sys->solve(iterations);
        }
        counting = false;
        const long perIteration = allocationCount.load();
        // The multigrid set-up alone, on the same pressure matrix.
        auto* cpr = dynamic_cast<TrueIMPESPre*>(sys->solver->preconditioner.get());
        ASSERT_NE(cpr, nullptr);
        allocationCount = 0;
        counting = true;
        for (int pass = 0; pass < 3; ++pass) {
            cpr->firstStage->setupFromA(cpr->pressureMatrix);
            cpr->firstStage->solve(cpr->pressureRhs, cpr->pressureSolution);
        }
        counting = false;
        EXPECT_EQ(perIteration, allocationCount.load()) << "code " << code;
    }
    Statistics::instance().stepNewtonIterations = 0;
}

// The CSR system over SuperLU and over the PARDISO layer: the matrix and
// vectors are refilled in place.  (SuperLU takes its factor storage with
// malloc, which this counter does not see.)
TEST(CsrLinearSystemAllocation, LaterIterationsReuseTheMatrixAndVectors)
{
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
        allocationCount = 0;
        counting = true;
        for (int pass = 0; pass < 3; ++pass) {
            sys->factorize(1, p.residual, nullptr);
            sys->solve(iterations);
        }
        counting = false;
        EXPECT_EQ(allocationCount.load(), 0) << "code " << code;
        EXPECT_EQ(sys->matrix->values().data(), values);
        EXPECT_EQ(sys->matrix->columnIndex().data(), columns);
        EXPECT_EQ(sys->solution.data(), solution);
    }
}

}  // namespace
