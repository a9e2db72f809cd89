// The Krylov solver with BILU0: every method in both matrix modes on
// nonsymmetric convection-diffusion block systems (status, its own measure,
// the true residual against a bound derived from it, SuperLU's solution of
// the same matrix within the condition estimate), the option words, the
// workspace sizes in 64 bits, the limits, zero right-hand sides, the
// single-row system, the lines at each verbosity level, the report, and no
// allocation while solving.

#include "SchurSolvers/KrylovSolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "LinearSolvers/SuperLU.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/BILU0.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"
#include "tests/SchurSolvers/KrylovTestSupport.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/OutputCapture.h"

namespace {

using schur::KrylovSolver;
using trux_test::ConvectionDiffusionBlocks;

// One solver variant as the tests see it. The word goes to the constructor, the code is what
// krylovType must then hold, and leftPreconditioned decides whether the reported measure has to be
// scaled by the condition of the preconditioner before it can bound the true residual.
struct Method {
    const char* word;
    const char* routine;
    int code;
    bool leftPreconditioned;
};

// The method loops run over this table, so a variant added here also needs a row in the expected
// table of LimitsAndZeroRightHandSides. That table is indexed by code - 1 and therefore relies on
// the codes running from 1 without gaps in its own row order.
const Method kMethods[] = {
    {"CGS@RIGHT", "CGS_RIGHT", schur::kCGSRight, false},
    {"CGS@LEFT", "CGS_LEFT", schur::kCGSLeft, true},
    {"BICGSTAB@RIGHT", "BiCGStab_RIGHT", schur::kBiCGStabRight, false},
    {"BICGSTAB@LEFT", "BiCGStab_LEFT", schur::kBiCGStabLeft, true},
    {"GMRES@RIGHT", "GMRES_RIGHT", schur::kGMRESRight, false},
    {"GMRES@LEFT", "GMRES_LEFT", schur::kGMRESLeft, true},
    {"FGMRES", "FGMRES_RIGHT", schur::kFGMRESRight, false},
};

// One Krylov solver with BILU0 on a system, set up in one mode.  Every
// solve restores the default format of standard output, which the routines
// leave scientific.
struct KrylovRun {
    KrylovRun(ConvectionDiffusionBlocks& system, const std::string& word, int mode, double tolerance = 1e-8,
              int maxIterations = 100)
        : system(system)
    {
        // The tolerance and the limit are set before the solver is built, because the workspace of
        // the GMRES variants grows with the iteration limit and is allocated in initialize.
        parameters.tolerance = tolerance;
        parameters.maxiterations = maxIterations;
        // The mode is stored in the Jacobian, which all runs on one system share. A second run
        // built with another mode also changes the matrix an earlier run would apply, so runs that
        // are alive together must use the same mode.
        system.jacobian->setMatrixMode(mode);
        solver = std::make_unique<KrylovSolver>(*system.jacobian, word, "BILU0", &parameters);
        solver->initialize(system.jacobian.get(), 1);
        solver->factorize();
    }
    std::vector<double> solve(const std::vector<double>& b, std::vector<double> x)
    {
        // The solver starts from the contents of x and overwrites them. x is a by-value parameter,
        // so the caller's initial guess stays intact and can be compared with the result
        // afterwards.
        output = trux_test::captureStdout([&] { solver->solve(x.data(), b.data()); });
        // copyfmt takes over flags, precision and fill but neither the buffer nor the error state,
        // so std::cout goes on writing although an ios built on nullptr is itself in a bad state.
        std::cout.copyfmt(std::ios(nullptr));
        return x;
    }
    std::vector<double> solve(const std::vector<double>& b) { return solve(b, std::vector<double>(b.size(), 0.0)); }

    // Held by reference: the system, and with it the Jacobian and its block values, must outlive
    // the run.
    ConvectionDiffusionBlocks& system;
    // A member declared before the solver, so the address given to the constructor stays valid for
    // the whole run and the solver is destroyed first.
    schur::ParametersForLibrarySolvers parameters;
    std::unique_ptr<KrylovSolver> solver;
    std::string output;
};

// The preconditioner's operator as a dense row-major matrix, column by
// column from unit vectors.
std::vector<double> densePreconditioner(schur::TransposedSolverBase& preconditioner, int n)
{
    std::vector<double> dense(static_cast<std::size_t>(n) * n), unit(n, 0.0), column(n);
    for (int c = 0; c < n; ++c) {
        // With a single 1 at position c the solve returns column c of the inverse of M. The entry
        // is cleared again after the solve, so the next unit vector also has exactly one nonzero.
        // The n solves need a preconditioner that is already factorized.
        unit[c] = 1.0;
        preconditioner.solve(column.data(), unit.data());
        unit[c] = 0.0;
        for (int r = 0; r < n; ++r) dense[static_cast<std::size_t>(r) * n + c] = column[r];
    }
    return dense;
}

// Reference solution from a direct solver. The CSR matrix holds the stored A in both modes and the
// transposition is left to SuperLU, so this path shares no transposing code with the Krylov
// solver. A failed solve is recorded as a test failure but does not stop the caller.
std::vector<double> superLUSolution(const ConvectionDiffusionBlocks& system, const std::vector<double>& b,
                                    bool transposed)
{
    CsrMatrix matrix;
    system.fillCsr(matrix);
    SuperLU superLU(nullptr);
    superLU.setTransposed(transposed);
    std::vector<double> x;
    EXPECT_EQ(trux_test::solveWith(superLU, matrix, 1, b, x), LibrarySolverStatus::Success);
    return x;
}

// Solves systems of 120, 240 and 360 rows (12 x 10 cells times the block size) and checks each
// answer twice: its residual from the dense copy against a bound built from the solver's own
// measure, and its distance to the direct solution.
TEST(KrylovSolver, EveryMethodInBothModesAgreesWithSuperLU)
{
    constexpr double kTolerance = 1e-8;
    constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
    for (int a : {1, 2, 3}) {
        ConvectionDiffusionBlocks system(12, 10, a, 10.0, 40 + a);
        // The Frobenius condition is the same for A and its transpose, so one value per system
        // serves both modes. It is never below the 2-norm condition, which keeps the bounds
        // derived from it valid.
        const double conditionA = trux_test::frobeniusCondition(system.dense, system.n);
        // Rounding in the recurrences: a generous backward-error slack.
        const double slack = 100.0 * system.n * kEpsilon * conditionA;
        const std::vector<double> b = system.randomVector(7 + a);
        for (int mode : {schur::kApplyAsStored, schur::kApplyTransposed}) {
            const bool transposed = mode == schur::kApplyTransposed;
            const std::vector<double> reference = superLUSolution(system, b, transposed);
            for (const Method& method : kMethods) {
                SCOPED_TRACE(testing::Message() << method.word << ", block size " << a << ", mode " << mode);
                KrylovRun run(system, method.word, mode, kTolerance);
                EXPECT_EQ(run.solver->krylovType, method.code);
                const std::vector<double> x = run.solve(b);
                // Fatal on purpose: without convergence resid is no basis for the bounds below.
                // The captured output is attached to the failure.
                ASSERT_EQ(run.solver->status, schur::kKrylovConverged) << run.output;
                EXPECT_LT(run.solver->resid, kTolerance);
                EXPECT_GT(run.solver->iterations, 0);
                EXPECT_LE(run.solver->iterations, 100);

                // Left preconditioning measures M^-1 r: ||r|| / ||b|| is at
                // most cond(M) times that measure.
                double bound = run.solver->resid;
                // The dense matrix built here is the inverse of M rather than M. That makes no
                // difference, since a matrix and its inverse have the same condition number.
                if (method.leftPreconditioned)
                    bound *= trux_test::frobeniusCondition(densePreconditioner(*run.solver->preconditioner, system.n),
                                                           system.n);
                bound += slack;
                // The residual is recomputed from the dense copy with the same transposition as
                // the solve, independently of the residual that the recurrences carry along.
                const std::vector<double> product = system.apply(x, transposed);
                std::vector<double> r(system.n);
                for (int k = 0; k < system.n; ++k) r[k] = b[k] - product[k];
                EXPECT_LE(trux_test::norm2(r) / trux_test::norm2(b), bound);
                // The standard perturbation bound: the relative error of x is at most cond(A)
                // times its relative residual. With a condition of 1e3 and a residual of 1e-8, for
                // example, x may differ from the reference by 1e-5.
                EXPECT_LE(trux_test::relativeDifference(x, reference), conditionA * bound);
            }
        }
    }
}

TEST(KrylovSolver, OptionWordsChooseTheMethod)
{
    ConvectionDiffusionBlocks system(3, 1, 1);
    schur::ParametersForLibrarySolvers parameters;
    for (const Method& method : kMethods) {
        KrylovSolver solver(*system.jacobian, method.word, "BILU0", &parameters);
        EXPECT_EQ(solver.krylovType, method.code) << method.word;
        EXPECT_NE(dynamic_cast<schur::BILU0*>(solver.preconditioner.get()), nullptr);
        // Construction only chooses the method and the preconditioner and registers the class with
        // the allocator. The workspace does not exist until initialize, so work is still null
        // here.
        EXPECT_FALSE(solver.allocated);
        EXPECT_EQ(solver.work, nullptr);
        EXPECT_EQ(schur::Allocator::instance().classWithID_(solver.classID).name, "KrylovSolver");
    }
}

TEST(KrylovSolverDeathTest, WrongWordsEndTheRunWithTheirLists)
{
    // In this style the child process runs the test program anew up to the death statement instead
    // of going on from a bare fork, which matters in a process that may already have OpenMP
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string krylovList = "krylovSolver can be either:\nCGS@LEFT or CGS@RIGHT\nBICGSTAB@LEFT or "
                                   "BICGSTAB@RIGHT\nGMRES@LEFT or GMRES@RIGHT\nFGMRES\nyou asked for: ";
    const std::string preconditionerList = "Preconditioners implemented:\nCPR\nBILU0\nILU0\nyou asked for: ";
    const struct {
        const char* krylov;
        const char* preconditioner;
        std::string message;
    } cases[] = {
        {"gmres@right", "BILU0", krylovList + "\"gmres@right\" \n"},
        {"GMRES@RIGHT ", "BILU0", krylovList + "\"GMRES@RIGHT \" \n"},
        {"GMRES", "BILU0", krylovList + "\"GMRES\" \n"},
        // Only the Krylov list when both words are wrong.
        {"BICGSTAB", "ILU1", krylovList + "\"BICGSTAB\" \n"},
        {"FGMRES", "ILU0", preconditionerList + "ILU0\n"},
        {"CGS@LEFT", "bilu0", preconditionerList + "bilu0\n"},
        // CPR with the parameters' default librarysolver, "PARDISO": no
        // pressure stage of that name.
        {"GMRES@LEFT", "CPR", "CPR::allocate_(), preconditioner <PARDISO> is not provided. Try CPR_AMG or CPR_PARDISO\n"},
    };
    ConvectionDiffusionBlocks system(3, 1, 1);
    schur::ParametersForLibrarySolvers parameters;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A death test matches its pattern against standard error, hence the redirection inside
        // the child. The leading ^ requires the message to be the first thing written. The exit
        // happens in the child, so the parent can reuse the system and parameters for the next
        // case.
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                KrylovSolver solver(*system.jacobian, c.krylov, c.preconditioner, &parameters);
            },
            testing::ExitedWithCode(1), "^" + trux_test::literal(c.message));
    }
}

// The expected sizes follow three patterns: 9n for CGS, 8n for BiCGStab, and for GMRES n(m + 7) +
// (m + 4)(m + 1), where FGMRES has 2m in place of the first m. For n = 7 and m = 3, GMRES needs 7
// * 10 + 7 * 4 = 98 doubles.
TEST(KrylovSolver, WorkspaceSizesIn64Bits)
{
    // The allocator's record must be 64 bits wide as well, otherwise a correctly computed size
    // would be cut off when it is stored.
    static_assert(std::is_same_v<decltype(schur::AllocatorClass::doubleCounts)::value_type, std::int64_t>);
    const struct {
        int method;
        std::int64_t n, m, doubles;
    } cases[] = {
        {schur::kCGSRight, 1000, 100, 9000},
        {schur::kCGSLeft, 1000, 100, 9000},
        {schur::kBiCGStabRight, 1000, 100, 8000},
        {schur::kBiCGStabLeft, 1000, 100, 8000},
        {schur::kGMRESRight, 1000, 100, 1000 * 107 + 104 * 101},
        {schur::kGMRESLeft, 1000, 100, 1000 * 107 + 104 * 101},
        {schur::kFGMRESRight, 1000, 100, 1000 * 207 + 104 * 101},
        {schur::kGMRESRight, 7, 3, 7 * 10 + 7 * 4},
        // Past 2^31 doubles: 11 million rows with FGMRES, 21 million with
        // GMRES, 300 million with CGS.
        {schur::kFGMRESRight, 11'000'000, 100, 2'277'010'504},
        {schur::kGMRESLeft, 21'000'000, 100, 2'247'010'504},
        {schur::kCGSRight, 300'000'000, 100, 2'700'000'000},
    };
    // workspaceSize is called without a solver object, so sizes of many gigabytes are checked
    // without allocating them.
    for (const auto& c : cases)
        EXPECT_EQ(KrylovSolver::workspaceSize(c.method, c.n, c.m), c.doubles) << c.method << " " << c.n;
}

// Counts the calls a Krylov solver makes of its preconditioner.
class CountingPreconditioner : public schur::TransposedSolverBase {
public:
    // Keeps the number of right-hand sides of each call, so a test sees both how often initialize
    // was passed on and with what value.
    void initialize(schur::Jacobian*, int nRHS) override { initializedWith.push_back(nRHS); }
    void setParameters(schur::ParametersForLibrarySolvers*) override {}
    void factorize() override { ++factorizations; }
    // Acts as the identity. The owner must set n first: with the default 0 nothing is copied and x
    // keeps its old contents.
    void solve(double* x, const double* b) override
    {
        ++solves;
        for (int k = 0; k < n; ++k) x[k] = b[k];
    }
    double memoryUsage() override { return 1000.0; }
    void printMemory() override { std::cout << "counting preconditioner\n"; }
    void deallocate() override {}
    std::vector<int> initializedWith;
    int factorizations = 0, solves = 0, n = 0;
};

TEST(KrylovSolver, OneWorkspaceAllocatedAtTheFirstInitialize)
{
    ConvectionDiffusionBlocks system(6, 5, 2);
    schur::ParametersForLibrarySolvers parameters;
    system.jacobian->setMatrixMode(schur::kApplyTransposed);
    KrylovSolver solver(*system.jacobian, "GMRES@RIGHT", "BILU0", &parameters);
    auto counting = std::make_unique<CountingPreconditioner>();
    counting->n = system.n;
    // Taken before the move. The solver then owns the object, so the reference is valid only until
    // deallocate resets the preconditioner.
    CountingPreconditioner& spy = *counting;
    solver.preconditioner = std::move(counting);

    solver.initialize(system.jacobian.get(), 5);
    // The solver was asked for 5 right-hand sides, yet the preconditioner is set up for 1.
    EXPECT_EQ(spy.initializedWith, std::vector<int>{1});
    EXPECT_TRUE(solver.allocated);
    EXPECT_EQ(solver.matrix, system.jacobian.get());
    schur::AllocatorClass& record = schur::Allocator::instance().classWithID_(solver.classID);
    ASSERT_EQ(record.doubleCounts.size(), 1u);
    // 60 rows and m = 100 give 60 * 107 + 10504 = 16924 doubles. The size follows the iteration
    // limit even though the system has fewer rows than that.
    EXPECT_EQ(record.doubleCounts[0], std::int64_t{system.n} * 107 + 104 * 101);
    EXPECT_EQ(record.doubleNames[0], "double_array");
    double* const workspace = solver.work;

    solver.initialize(system.jacobian.get(), 3);
    EXPECT_EQ(spy.initializedWith, (std::vector<int>{1, 1}));
    EXPECT_EQ(solver.work, workspace);
    EXPECT_EQ(record.doubleCounts.size(), 1u);

    solver.factorize();
    EXPECT_EQ(spy.factorizations, 1);
    // 8 bytes per double plus the fixed 1000 of the counting preconditioner: 8 * 16924 + 1000 =
    // 136392. These are whole numbers far below 2^53, so exact comparison is fine.
    EXPECT_EQ(solver.memoryUsage(), 8.0 * record.doubleCounts[0] + 1000.0);
    const std::string memory = trux_test::captureStdout([&] { solver.printMemory(); });
    EXPECT_EQ(memory.rfind("         KrylovSolver: ", 0), 0u);
    EXPECT_NE(memory.find(" MB\ncounting preconditioner\n"), std::string::npos);

    solver.deallocate();
    EXPECT_FALSE(solver.allocated);
    EXPECT_EQ(solver.preconditioner, nullptr);
    // The allocator's record outlives the workspace and is only emptied, so the reference taken
    // above can still be read here.
    EXPECT_TRUE(record.doubleCounts.empty());
}

// Limit 0 and an initial test that fails, and a zero right-hand side with a
// zero initial guess: each routine's status, iterations and measure.
TEST(KrylovSolver, LimitsAndZeroRightHandSides)
{
    ConvectionDiffusionBlocks system(5, 4, 2);
    const std::vector<double> b = system.randomVector(3), x0 = system.randomVector(4);
    for (int mode : {schur::kApplyAsStored, schur::kApplyTransposed}) {
        const bool transposed = mode == schur::kApplyTransposed;
        const std::vector<double> Ax0 = system.apply(x0, transposed);
        std::vector<double> r0(system.n);
        for (int k = 0; k < system.n; ++k) r0[k] = b[k] - Ax0[k];
        for (const Method& method : kMethods) {
            SCOPED_TRACE(testing::Message() << method.word << ", mode " << mode);
            // With limit 0 the first convergence test fails and the routine must leave at once,
            // which exposes the starting value of its measure.
            KrylovRun run(system, method.word, mode, 1e-8, 0);
            // M^-1 r0 from the preconditioner itself.
            std::vector<double> z0(system.n);
            run.solver->preconditioner->solve(z0.data(), r0.data());
            // The starting measures differ in kind: relative to b for the right-hand CGS and
            // BiCGStab, an absolute norm for GMRES_LEFT and FGMRES, and fixed values for the
            // others. Rows must stay in the order of the codes, since the lookup uses code - 1.
            const struct {
                int code;
                double resid;
            } expected[] = {
                {schur::kCGSRight, trux_test::norm2(r0) / trux_test::norm2(b)},
                {schur::kCGSLeft, -1.0},
                {schur::kBiCGStabRight, trux_test::norm2(r0) / trux_test::norm2(b)},
                {schur::kBiCGStabLeft, 1.0},
                {schur::kGMRESRight, 1.0},
                {schur::kGMRESLeft, trux_test::norm2(z0)},
                {schur::kFGMRESRight, trux_test::norm2(r0)},
            };
            const std::vector<double> x = run.solve(b, x0);
            EXPECT_EQ(run.solver->status, schur::kKrylovIterationLimit);
            EXPECT_EQ(run.solver->iterations, 0);
            EXPECT_NEAR(run.solver->resid, expected[method.code - 1].resid,
                        1e-12 * std::abs(expected[method.code - 1].resid));
            // Exact equality: a solve that takes no step must not touch the initial guess, not
            // even by rounding.
            EXPECT_EQ(x, x0);

            KrylovRun zero(system, method.word, mode);
            const std::vector<double> zeros(system.n, 0.0);
            EXPECT_EQ(zero.solve(zeros), zeros);
            // With b and x both zero the residual is zero, and so is the first inner product rho.
            // CGS_LEFT reports this as a breakdown in iteration 1, while the other routines notice
            // convergence before iterating. The solution is zero either way.
            if (method.code == schur::kCGSLeft) {
                EXPECT_EQ(zero.solver->status, schur::kKrylovRhoBreakdown);
                EXPECT_EQ(zero.solver->iterations, 1);
                EXPECT_EQ(zero.solver->resid, 0.0);
            } else {
                EXPECT_EQ(zero.solver->status, schur::kKrylovConverged);
                EXPECT_EQ(zero.solver->iterations, 0);
            }
        }
    }
}

std::size_t occurrencesOf(const std::string& text, const std::string& piece)
{
    std::size_t count = 0;
    // The search resumes one character after the last hit, so overlapping matches would count too.
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

TEST(KrylovSolver, RestartedGMRESLooksAtTheLimitAtCycleEnds)
{
    // Ten rows: Krylov dimension 9; with tolerance 0 nothing converges and
    // the cycles end at k = 9, 18, ..., 108, the first not below 100.
    ConvectionDiffusionBlocks system(10, 1, 1);
    KrylovRun run(system, "GMRES@RIGHT", schur::kApplyTransposed, 0.0, 100);
    // The level is a global, so each test that raises it sets it back to 0. A fatal assertion
    // between the two would leave later tests with extra output.
    schur::libraryVerboseLevel = 1;
    run.solve(system.randomVector(2));
    schur::libraryVerboseLevel = 0;
    EXPECT_EQ(run.solver->status, schur::kKrylovIterationLimit);
    // The count is capped at the limit, although the residual lines run on to 108.
    EXPECT_EQ(run.solver->iterations, 100);
    // One line for each k from 0 to 108, thus 109. The 12 recomputed residuals below belong to the
    // 12 cycles of 9 steps.
    EXPECT_EQ(occurrencesOf(run.output, "GMRES_RIGHT ||r_"), 109u);
    EXPECT_NE(run.output.find("GMRES_RIGHT ||r_108||_2/||r_0||_2 = "), std::string::npos);
    EXPECT_EQ(occurrencesOf(run.output, "calculating again the Residual ...\n"), 12u);
    EXPECT_NE(run.output.find("GMRES_RIGHT didn't converge \n"), std::string::npos);

    // GMRES_LEFT keeps m = maxIterations: one cycle on 1000 rows.
    ConvectionDiffusionBlocks large(25, 20, 2);
    KrylovRun left(large, "GMRES@LEFT", schur::kApplyTransposed, 1e-8, 100);
    left.solve(large.randomVector(3));
    EXPECT_EQ(left.solver->status, schur::kKrylovConverged);
    EXPECT_LE(left.solver->iterations, 100);
}

TEST(KrylovSolver, BiCGStabConvergesOnTheHalfStep)
{
    // BILU0 is exact on a chain: the first half step solves the system.
    ConvectionDiffusionBlocks chain(12, 1, 2);
    for (int mode : {schur::kApplyAsStored, schur::kApplyTransposed}) {
        KrylovRun run(chain, "BICGSTAB@RIGHT", mode, 1e-10);
        const std::vector<double> b = chain.randomVector(5);
        schur::libraryVerboseLevel = 1;
        const std::vector<double> x = run.solve(b);
        schur::libraryVerboseLevel = 0;
        EXPECT_EQ(run.solver->status, schur::kKrylovConverged);
        EXPECT_EQ(run.solver->iterations, 1);
        EXPECT_NE(run.output.find("BiCGStabR iter #   1-1/2 || A*x - b ||_2 = "), std::string::npos);
        // The reference is the dense LU solution for the same transposition. The bound can be this
        // tight because one exact preconditioner step leaves little more than rounding error.
        EXPECT_LT(trux_test::relativeDifference(x, chain.denseSolve(b, mode == schur::kApplyTransposed)), 1e-12);
    }
}

// One row: GMRES_RIGHT and FGMRES_RIGHT have no Krylov dimension left and
// solve the 1 x 1 system directly; a zero entry ends with status 1.
TEST(KrylovSolver, SingleRowEnds)
{
    ConvectionDiffusionBlocks cell(1, 1, 1);
    // A lone cell has no neighbours, so its coefficient is the reaction term 0.1 times 1 plus at
    // most 0.1 in size. The value lies between 0.09 and 0.11, and the solution 3 / a near 30.
    const double a = cell.jacobian->diagonalBlock(0)[0];
    for (const char* word : {"GMRES@RIGHT", "FGMRES"})
        for (int mode : {schur::kApplyAsStored, schur::kApplyTransposed}) {
            SCOPED_TRACE(word);
            KrylovRun run(cell, word, mode);
            // The guess 1.0 is deliberately not the solution, so the direct solve has to replace
            // it.
            const std::vector<double> x = run.solve({3.0}, {1.0});
            EXPECT_EQ(run.solver->status, schur::kKrylovConverged);
            EXPECT_EQ(run.solver->iterations, 1);
            EXPECT_NEAR(x[0], 3.0 / a, 1e-15 * std::abs(3.0 / a));
        }
    cell.jacobian->diagonalBlock(0)[0] = 0.0;
    for (const char* word : {"GMRES@RIGHT", "FGMRES"}) {
        schur::ParametersForLibrarySolvers parameters;
        KrylovSolver solver(*cell.jacobian, word, "BILU0", &parameters);
        // The identity in place of the singular block's inverse.
        auto identity = std::make_unique<CountingPreconditioner>();
        identity->n = 1;
        // Replaced before initialize, so the BILU0 made by the constructor never meets the zero
        // block. No factorize call is needed, as the identity has nothing to factor.
        solver.preconditioner = std::move(identity);
        solver.initialize(cell.jacobian.get(), 1);
        std::vector<double> x = {0.0};
        const double b = 2.0;
        trux_test::captureStdout([&] { solver.solve(x.data(), &b); });
        std::cout.copyfmt(std::ios(nullptr));
        EXPECT_EQ(solver.status, schur::kKrylovIterationLimit) << word;
        EXPECT_EQ(x[0], 0.0);
    }
}

// The lines each routine writes at level 0, and the first lines at level 1.
TEST(KrylovSolver, LinesAtEachVerbosityLevel)
{
    ConvectionDiffusionBlocks system(6, 5, 2);
    const std::vector<double> b = system.randomVector(8);
    for (const Method& method : kMethods) {
        SCOPED_TRACE(method.word);
        KrylovRun run(system, method.word, schur::kApplyTransposed);
        run.solve(b);
        ASSERT_EQ(run.solver->status, schur::kKrylovConverged);
        const int k = run.solver->iterations;
        std::string expected;
        if (method.code == schur::kGMRESRight) {
            std::ostringstream norm;
            // Sixteen decimals in scientific form give 17 significant digits, enough to tell any
            // two doubles apart. The text therefore matches only if the routine's norm equals this
            // one bit for bit. The guess is zero, so the first residual is b itself.
            norm << std::scientific << std::setprecision(16) << trux_test::norm2(b);
            expected = "calculating initial Residual ...\ncalculating again the Residual ...\nnorm of residual = " +
                       norm.str() + "\n";
            for (int i = 0; i < k; ++i)
                expected += "Solving with preconditioner for first time\nSolved  with preconditioner for first time\n";
        } else if (method.code == schur::kBiCGStabRight) {
            // The last iteration may end on its half step.
            const int full = static_cast<int>(occurrencesOf(run.output, "Solved  with"));
            EXPECT_EQ(full, k);
            for (int i = 0; i < k; ++i)
                expected += "Solving with preconditioner for first time ...\n"
                            "Solved  with preconditioner for first time ...\n";
        }
        EXPECT_EQ(run.output, expected);
    }

    schur::libraryVerboseLevel = 1;
    KrylovRun fgmres(system, "FGMRES", schur::kApplyTransposed);
    fgmres.solve(b);
    KrylovRun cgs(system, "CGS@RIGHT", schur::kApplyTransposed);
    cgs.solve(b);
    KrylovRun left(system, "GMRES@LEFT", schur::kApplyTransposed);
    left.solve(b);
    schur::libraryVerboseLevel = 0;
    std::ostringstream norm;
    // A positive number in this format fills 22 characters (1 digit, the point, 16 decimals and
    // e+00), so the width adds no padding here.
    norm << std::scientific << std::setprecision(16) << std::setw(22) << trux_test::norm2(b);
    // rfind with position 0 can only match at the start, which makes this a test for a prefix.
    // Later residuals are left out because their digits are not known in advance.
    EXPECT_EQ(fgmres.output.rfind("            ||r_  0||_2           = " + norm.str() +
                                      "\nFGMRES_RIGHT ||r_  0||_2/||r_0||_2 = 1.0000000000000000e+00\n"
                                      "FGMRES_RIGHT ||r_  1||_2/||r_0||_2 = ",
                                  0),
              0u)
        << fgmres.output;
    EXPECT_EQ(cgs.output.rfind("CGS      iter #   1 || A*x - b ||_2 = ", 0), 0u) << cgs.output;
    EXPECT_EQ(left.output.rfind("GMRES_LEFT ||b||                 = " + norm.str() +
                                    "\nGMRES_LEFT ||r_  0||_2/|| b ||_2 = 1.0000000000000000e+00\n",
                                0),
              0u)
        << left.output;
    // A converged solve's report is one empty line.
    EXPECT_EQ(fgmres.output.substr(fgmres.output.size() - 2), "\n\n");
}

// Sets resid and iterations by hand and calls only the report, so no workspace or solve is needed.
// The reduction is the mean factor per iteration, resid^(1 / iterations): 0.25 after 2 iterations
// gives 0.5. With 0 iterations the infinite exponent turns 1e-10 into 0 and 2.0 into inf.
TEST(KrylovSolver, ReportConvergence)
{
    ConvectionDiffusionBlocks system(2, 1, 1);
    schur::ParametersForLibrarySolvers parameters;
    KrylovSolver solver(*system.jacobian, "GMRES@RIGHT", "BILU0", &parameters);
    const struct {
        int level, status, iterations;
        double resid;
        std::string text;
    } cases[] = {
        {0, 1, 5, 1e-3, ""},
        {1, 0, 5, 1e-9, "\n"},
        {1, 1, 100, 1e-3, "GMRES_RIGHT didn't converge \n"},
        {2, 2, 7, 0.5, "GMRES_RIGHT didn't converge \n"},
        {3, 0, 2, 0.25, "residual reduction = 5.0000000000000000e-01\n\n"},
        // 0 iterations: the exponent is +infinity.
        {3, 0, 0, 1e-10, "residual reduction = 0.0000000000000000e+00\n\n"},
        {3, 1, 0, 2.0, "GMRES_RIGHT didn't converge residual reduction = inf\n\n"},
    };
    for (const auto& c : cases) {
        schur::libraryVerboseLevel = c.level;
        solver.resid = c.resid;
        solver.iterations = c.iterations;
        const std::string text = trux_test::captureStdout([&] {
            // The report prints in whatever format the stream has, and after a real solve that is
            // the scientific one left by the routine.
            std::cout << std::scientific << std::setprecision(16);
            solver.reportConvergence("GMRES_RIGHT", c.status);
        });
        schur::libraryVerboseLevel = 0;
        std::cout.copyfmt(std::ios(nullptr));
        EXPECT_EQ(text, c.text) << c.level << " " << c.status;
    }
}

TEST(KrylovSolver, SolvesAllocateNothing)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    ConvectionDiffusionBlocks system(6, 5, 3);
    const std::vector<double> b = system.randomVector(9);
    for (const Method& method : kMethods) {
        KrylovRun run(system, method.word, schur::kApplyTransposed);
        std::vector<double> x(system.n, 0.0);
        // The first solve opens the captured stream's buffers.
        run.solve(b);
        // The count is read inside the capture, so what the capture itself allocates stays outside
        // the measured span.
        trux_test::captureStdout([&] {
            const std::size_t start = trux_test::allocationCount();
            run.solver->factorize();
            // Calls the solver directly, since KrylovRun::solve copies vectors and stores the
            // output in a string, both of which allocate.
            run.solver->solve(x.data(), b.data());
            EXPECT_EQ(trux_test::allocationCount(), start) << method.word;
        });
        std::cout.copyfmt(std::ios(nullptr));
    }
}

}  // namespace
