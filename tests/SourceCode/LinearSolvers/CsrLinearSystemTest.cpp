// CSR linear system: the Newton update of SuperLU and the PARDISO layer
// against a dense solve and the block system's GMRES, transposed solves
// (adjoint identity), many right-hand sides, failures of singular
// matrices, equations without derivatives, the residual's details, the
// parameter file and the dumps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/VectorFiles.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/LibrarySolver.h"
#include "LinearSolvers/Pardiso4.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "LinearSolvers/SuperLU.h"
#include "CsrSystemTestSupport.h"
#include "LinearSolversTestSupport.h"

using namespace trux_test;

namespace {

constexpr int kGmresBilu0 = 4;

// Entry k of this list and entry k of kTransposedCodes name the same library. The adjoint test
// pairs them by index, so the two lists must keep the same order.
const int kPlainCodes[] = {kPardisoSolverCode, kSuperLUSolverCode};
const int kTransposedCodes[] = {kPardisoTransposeSolverCode, kSuperLUTransposeSolverCode};
const int kAllCodes[] = {kPardisoSolverCode, kPardisoTransposeSolverCode, kSuperLUSolverCode,
                         kSuperLUTransposeSolverCode};

// Codes outside the four known ones give false here, so a new transposed code has to be added or
// its results are compared with the plain dense solve.
bool isTransposed(int code)
{
    return code == kPardisoTransposeSolverCode || code == kSuperLUTransposeSolverCode;
}
bool isPardiso(int code)
{
    return code == kPardisoSolverCode || code == kPardisoTransposeSolverCode;
}

// Tests build a system with make, then call factorize, which fills the matrix and the right-hand
// side, and then solve, which overwrites the solution. A system reads its parameter file in its
// constructor, so a test that rewrites or removes that file has to do it before it builds one.
class CsrLinearSystemTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The file lands in dir_/input while the returned string is dir_/bin/, because the system
        // looks for its parameters at "../input/" from the program directory.
        programDirectory = makeProgramDirectory(dir_, "librarysolver = PARDISO\n");
    }

    // The system comes back initialised and with the wells of p attached, so factorize can follow
    // at once.
    std::unique_ptr<CsrLinearSystem> make(TestProblem& p, int code) { return makeCsrSystem(p, code, programDirectory); }

    // factorize and solve with the residual as the right-hand side.
    int newtonSolve(CsrLinearSystem& sys, TestProblem& p)
    {
        // A null right-hand side makes factorize take the residual values. With a pointer it takes
        // those numbers instead and uses the residual only for its derivatives.
        const int factorized = sys.factorize(1, p.residual, nullptr);
        int iterations = -1;
        // solve is called even when factorize failed. The return below then prefers the code of
        // factorize, so the first failure is the one reported.
        const int solved = sys.solve(iterations);
        return factorized != kLinearSolveSuccess ? factorized : solved;
    }

    // Right-hand sides in the stride numbering, 0 at the rows of no unknown.
    std::vector<double> randomRightHandSides(const TestProblem& p, int count, unsigned seed)
    {
        // A fixed seed gives the same numbers on every run of a build, so a failure can be
        // repeated.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        std::vector<double> b(static_cast<std::size_t>(count) * p.strideSize, 0.0);
        // Right-hand side k starts at k * strideSize, and unknown g sits at stride[g] within it.
        // This is the layout factorize expects from its caller; the compacted copy it makes uses k
        // * N.
        for (int k = 0; k < count; ++k)
            for (int g = 0; g < p.N; ++g) b[static_cast<std::size_t>(k) * p.strideSize + p.stride[g]] = value(rng);
        return b;
    }

    std::string programDirectory;
};

// One parameter set of the suite. The name becomes the last part of the test name, so it has to be
// unique and made of letters and digits.
struct ProblemCase {
    const char* name;
    std::vector<int> implicitCount;
    bool withWells;
};

class CsrNewtonUpdate : public CsrLinearSystemTest, public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(CsrNewtonUpdate, EqualsDenseSolveAndBlockGmres)
{
    const ProblemCase& c = GetParam();
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, c.implicitCount,
                  c.withWells ? mixedWells() : std::vector<TestWellSpec>{});
    const std::vector<double> exact = p.exactUpdate();
    // The second reference comes from the iterative solver. It stops at a tolerance, which is why
    // the comparison with it below allows 1e-9 while the dense solve is held to 1e-12.
    auto block = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(block->factorize(1, p.residual, nullptr), kLinearSolveSuccess);
    int gmresIterations = 0;
    ASSERT_EQ(block->solve(gmresIterations), kLinearSolveSuccess);

    for (int code : kPlainCodes) {
        auto sys = make(p, code);
        // nUnknowns counts positions of the stride numbering, while the matrix checked below has
        // only the N rows that belong to an unknown. The solution is sized by the former.
        EXPECT_EQ(sys->nUnknowns, p.strideSize);
        // Two Newton iterations: the second refills the same storage.
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(sys->factorize(1, p.residual, nullptr), kLinearSolveSuccess);
            EXPECT_EQ(sys->nRightHandSides, 1);
            EXPECT_EQ(sys->matrix->n(), p.N);
            // The start value -1 is one that solve must overwrite, so the check for 1 shows that a
            // direct solve reports itself as a single iteration.
            int iterations = -1;
            ASSERT_EQ(sys->solve(iterations), kLinearSolveSuccess);
            EXPECT_EQ(iterations, 1);
            // This has to stop the test on failure: maxDifference reads exact.size() values
            // through a bare pointer and would run past the end of a shorter solution.
            ASSERT_EQ(sys->solution.size(), exact.size());
            // Every position, the rows of no unknown included (they stay 0).
            EXPECT_LT(maxDifference(sys->solution.data(), exact), 1e-12) << "code " << code << ", pass " << pass;
            EXPECT_LT(p.maxError(sys->solution, block->solution), 1e-9) << "code " << code;
        }
    }
}

TEST_P(CsrNewtonUpdate, TransposedSolvesAreTheAdjointOfThePlainOnes)
{
    const ProblemCase& c = GetParam();
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, c.implicitCount,
                  c.withWells ? mixedWells() : std::vector<TestWellSpec>{});
    const std::vector<double> r = residualValues(p);
    // The adjoint identity holds for any right-hand side, so random numbers do. They are 0 at the
    // rows of no unknown, as the identity needs.
    const std::vector<double> g = randomRightHandSides(p, 1, 11);
    for (int k = 0; k < 2; ++k) {
        auto plain = make(p, kPlainCodes[k]);
        auto transposed = make(p, kTransposedCodes[k]);
        EXPECT_TRUE(transposed->solver->transposed());
        EXPECT_FALSE(plain->solver->transposed());
        ASSERT_EQ(newtonSolve(*plain, p), kLinearSolveSuccess);
        // The plain system solves for the residual and the transposed one for g. Here p.residual
        // supplies only the derivatives.
        ASSERT_EQ(transposed->factorize(1, p.residual, g.data()), kLinearSolveSuccess);
        int iterations = -1;
        ASSERT_EQ(transposed->solve(iterations), kLinearSolveSuccess);
        const std::vector<double>& x = plain->solution;
        const std::vector<double>& y = transposed->solution;
        EXPECT_LT(maxDifference(y.data(), denseUpdate(p, g, true)), 1e-12) << "code " << kTransposedCodes[k];
        // (J x, y) = (r, y) must equal (x, J^T y) = (x, g).
        const double left = std::inner_product(r.begin(), r.end(), y.begin(), 0.0);
        // The sums run over all stride positions, yet the rows of no unknown add nothing: g is 0
        // there on this side, and y is 0 there on the other.
        const double right = std::inner_product(x.begin(), x.end(), g.begin(), 0.0);
        // The bound is relative for large products and absolute near zero. With left = 99 it is
        // 1e-12 * 100 = 1e-10, and with left = 0 it is still 1e-12.
        EXPECT_NEAR(left, right, 1e-12 * (std::fabs(left) + 1.0)) << "code " << kTransposedCodes[k];
    }
}

// Each case runs both parameterised tests. The lambda replaces the index in the test name, giving
// for example Problems/CsrNewtonUpdate.EqualsDenseSolveAndBlockGmres/Fim.
INSTANTIATE_TEST_SUITE_P(Problems, CsrNewtonUpdate,
                         ::testing::Values(ProblemCase{"Fim", kFiveCellFim, true},
                                           ProblemCase{"Aim", kFiveCellAim, true},
                                           ProblemCase{"NoWells", kFiveCellFim, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CsrLinearSystemTest, ManyRightHandSidesInOneSolve)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
    constexpr int kCount = 3;
    const std::vector<double> b = randomRightHandSides(p, kCount, 5);
    for (int code : kAllCodes) {
        const bool transposed = isTransposed(code);
        auto sys = make(p, code);
        // solve leaves the solutions spread out in the stride layout. The second pass checks that
        // factorize brings the same vector back to the compacted layout.
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(sys->factorize(kCount, p.residual, b.data()), kLinearSolveSuccess);
            EXPECT_EQ(sys->nRightHandSides, kCount);
            // Between factorize and solve: right-hand side k at k * R.
            for (int k = 0; k < kCount; ++k)
                for (int g = 0; g < p.N; ++g)
                    ASSERT_EQ(sys->solution[static_cast<std::size_t>(k) * p.N + g],
                              b[static_cast<std::size_t>(k) * p.strideSize + p.stride[g]]);
            int iterations = -1;
            ASSERT_EQ(sys->solve(iterations), kLinearSolveSuccess);
            // solve has widened each solution from N to strideSize values, so solution k now
            // starts at k * strideSize and no longer at k * N. The size is asserted because the
            // comparisons below read through a bare pointer.
            ASSERT_EQ(sys->solution.size(), static_cast<std::size_t>(kCount) * p.strideSize);
            for (int k = 0; k < kCount; ++k) {
                // The dense solve takes one right-hand side at a time, so set k is cut out as the
                // half-open range from k * strideSize to (k + 1) * strideSize.
                const std::vector<double> bk(b.begin() + static_cast<std::ptrdiff_t>(k) * p.strideSize,
                                             b.begin() + static_cast<std::ptrdiff_t>(k + 1) * p.strideSize);
                EXPECT_LT(maxDifference(sys->solution.data() + static_cast<std::size_t>(k) * p.strideSize,
                                        denseUpdate(p, bk, transposed)),
                          1e-12)
                    << "code " << code << ", right-hand side " << k;
            }
        }
        // Back to one right-hand side: the residual.
        ASSERT_EQ(newtonSolve(*sys, p), kLinearSolveSuccess);
        EXPECT_LT(maxDifference(sys->solution.data(), denseUpdate(p, residualValues(p), transposed)), 1e-12);
    }
}

// A Jacobian the direct solvers cannot factorize fails the Newton step: an
// unknown that no equation depends on, or an equation whose derivatives are
// all exactly zero (unlike an equation without derivatives, which keeps its
// unknown, it is an equation that the step cannot satisfy).
TEST_F(CsrLinearSystemTest, SingularJacobianFailsTheSolveAndLeavesZeros)
{
    // Variant 0 empties a column of the Jacobian and variant 1 a row. Both make it singular, but
    // they reach the solver in different ways.
    for (int variant = 0; variant < 2; ++variant) {
        TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
        // offset[3] is the first unknown of cell 3 in the compact numbering, so g is the second
        // unknown of that cell.
        const int g = static_cast<int>(p.levels.levels[0].offset[3]) + 1;
        if (variant == 0) {
            // The dense Jacobian is stored by rows, so entry (r, g) is at r * N + g and the loop
            // clears column g. writeResidual then has to carry the change into p.residual, because
            // factorize reads its derivatives from there.
            for (int r = 0; r < p.N; ++r) p.jacobian[static_cast<std::size_t>(r) * p.N + g] = 0.0;
            p.writeResidual();
        } else {
            // The derivative entries stay in place and only their values become 0. Calling clear()
            // here would instead give an equation without derivatives, which is no failure.
            ovrix::ADscalar& equation = p.residual[p.stride[g]];
            ASSERT_GT(equation.derivatives.size(), 0u);
            for (ovrix::ADentry* e = equation.derivatives.p_bob; e != equation.derivatives.p_eos; ++e)
                for (double& v : e->v) v = 0.0;
        }
        for (int code : kAllCodes) {
            const bool pardiso = isPardiso(code);
            auto sys = make(p, code);
            CoutCapture out;
            const int factorized = sys->factorize(1, p.residual, nullptr);
            int iterations = -1;
            const int solved = sys->solve(iterations);
            EXPECT_EQ(solved, kLinearSolveDirectSolverFailure) << "code " << code << ", variant " << variant;
            // Either step may notice the singular matrix. What is fixed is that solve reports the
            // failure in both cases, even if factorize already did.
            EXPECT_TRUE(factorized == kLinearSolveSuccess || factorized == kLinearSolveDirectSolverFailure);
            // For PARDISO the code and the text of the error are checked, for SuperLU only the
            // start of its message.
            EXPECT_NE(out.text().find(pardiso ? "Pardiso4 error: -4 --- zero pivot" : "SuperLU error: "),
                      std::string::npos)
                << out.text();
            ASSERT_EQ(sys->solution.size(), static_cast<std::size_t>(p.strideSize));
            // A failed solve must leave a full-length update of exact zeros, not a partly computed
            // one.
            for (double v : sys->solution) ASSERT_EQ(v, 0.0);
            // The same system on a sound Jacobian succeeds again.
            TestProblem sound(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
            // The system was initialised for p. It fits this problem without a new initialize
            // because both have the same cells, edges, implicit counts and wells.
            ASSERT_EQ(newtonSolve(*sys, sound), kLinearSolveSuccess);
            EXPECT_LT(maxDifference(sys->solution.data(), denseUpdate(sound, residualValues(sound), isTransposed(code))),
                      1e-12);
        }
    }
}

TEST_F(CsrLinearSystemTest, NanDerivativeIsStoredAndFailsTheSolve)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, {});
    // Entry (2, 0) of the Jacobian. Exact zeros are left out of the matrix, but a NaN must get in,
    // or the solve would succeed on a system that lacks it.
    p.jacobian[static_cast<std::size_t>(2) * p.N + 0] = std::numeric_limits<double>::quiet_NaN();
    p.writeResidual();
    for (int code : kPlainCodes) {
        auto sys = make(p, code);
        CoutCapture out;
        EXPECT_EQ(newtonSolve(*sys, p), kLinearSolveDirectSolverFailure) << "code " << code;
        const CsrMatrix& m = *sys->matrix;
        bool stored = false;
        // No equation is removed here, so matrix row 2 is row 2 of the Jacobian and its entries
        // lie between row pointers 2 and 3. The value needs isnan because a NaN is unequal even to
        // itself.
        for (int k = m.rowPointer()[2]; k < m.rowPointer()[3]; ++k)
            stored = stored || (m.columnIndex()[k] == 0 && std::isnan(m.values()[k]));
        EXPECT_TRUE(stored);
    }
}

// An equation whose residual row has no derivatives leaves its unknown
// unchanged; the other unknowns solve the other equations without it, plain
// and transposed.
TEST_F(CsrLinearSystemTest, EquationsWithoutDerivativesKeepTheirUnknowns)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
    // Cell 2's first balance equation and the standard well W1's equation.
    const int cellUnknown = static_cast<int>(p.levels.levels[0].offset[2]);
    // The level offsets are indexed by block, and the blocks of wells are numbered in the same
    // list as the cells, so the first block of the well leads to its first unknown.
    const int wellUnknown = static_cast<int>(p.levels.levels[0].offset[p.wells[1]->firstBlock]);
    const std::vector<int> removed = {cellUnknown, wellUnknown};
    for (int g : removed) p.residual[p.stride[g]].derivatives.clear();
    const std::vector<double> r = residualValues(p);
    const std::vector<double> b = randomRightHandSides(p, 1, 3);
    for (int code : kAllCodes) {
        const bool transposed = isTransposed(code);
        auto sys = make(p, code);
        ASSERT_EQ(newtonSolve(*sys, p), kLinearSolveSuccess) << "code " << code;
        EXPECT_EQ(sys->matrix->n(), p.N);
        // Leaving out both row and column gives the same answer for the others: a removed unknown
        // is 0, so its column contributes nothing to their equations, plain or transposed.
        const std::vector<double> expected = denseUpdate(p, r, transposed, removed);
        EXPECT_LT(maxDifference(sys->solution.data(), expected), 1e-12) << "code " << code;
        for (int g : removed) EXPECT_EQ(sys->solution[p.stride[g]], 0.0);
        // Unlike zeros, these random values also cover the positions of the removed equations. The
        // dense reference ignores them there, so the system has to drop them too.
        ASSERT_EQ(sys->factorize(1, p.residual, b.data()), kLinearSolveSuccess);
        int iterations = 0;
        ASSERT_EQ(sys->solve(iterations), kLinearSolveSuccess);
        EXPECT_LT(maxDifference(sys->solution.data(), denseUpdate(p, b, transposed, removed)), 1e-12);
    }
    // The removed unknowns' rows are unit rows and their columns are empty.
    auto sys = make(p, kSuperLUSolverCode);
    // Only factorize is called, since the checks below look at the matrix and at the right-hand
    // side that factorize leaves in solution.
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), kLinearSolveSuccess);
    const CsrMatrix& m = *sys->matrix;
    for (int g : removed) {
        ASSERT_EQ(m.rowPointer()[g + 1] - m.rowPointer()[g], 1);
        EXPECT_EQ(m.columnIndex()[m.rowPointer()[g]], g);
        EXPECT_EQ(m.values()[m.rowPointer()[g]], 1.0);
        // Before solve the vector is compacted, so the index is g and not p.stride[g]. A unit row
        // with right-hand side 0 is what makes the update of this unknown 0.
        EXPECT_EQ(sys->solution[g], 0.0);
        // Scanning all entries shows that column g occurs nowhere but on its own diagonal. An
        // entry in another row would tie that equation to the removed unknown in a transposed
        // solve.
        for (int k = 0; k < m.nnz(); ++k)
            if (m.columnIndex()[k] == g) {
                EXPECT_EQ(k, m.rowPointer()[g]);
            }
    }
}

TEST_F(CsrLinearSystemTest, MatrixAndRightHandSideFromTheResidual)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
    // Explicit zeros (+0 and -0) in a stored derivative block, and a
    // derivative with respect to a variable beyond the unknowns.
    const int row = p.stride[1];
    ovrix::ADscalar& equation = p.residual[row];
    equation.derivatives.p_bob[0].v[1] = 0.0;
    equation.derivatives.p_bob[0].v[2] = -0.0;
    // The dense Jacobian is the reference for the checks below, so it gets the same zeros. This
    // relies on the first stored block of row 1 covering columns 0 onward, so that v[1] and v[2]
    // are columns 1 and 2.
    p.jacobian[static_cast<std::size_t>(1) * p.N + 1] = 0.0;
    p.jacobian[static_cast<std::size_t>(1) * p.N + 2] = 0.0;
    ovrix::ADentry beyond{};
    // With four variables to a block, as the division implies, this block starts at 4 * (N / 4) +
    // 12, which is past the last unknown. For N = 22 that is 4 * 5 + 12 = 32.
    beyond.block = static_cast<std::uint64_t>(p.N / 4 + 3);
    beyond.v[0] = 5.0;
    equation.derivatives.push_back(beyond);
    auto sys = make(p, kSuperLUSolverCode);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), kLinearSolveSuccess);
    const CsrMatrix& m = *sys->matrix;
    ASSERT_EQ(m.n(), p.N);
    ASSERT_EQ(m.m(), p.N);
    int nonZeros = 0;
    // Both +0 and -0 compare equal to 0.0, so neither is counted. Equality with nnz then shows
    // that explicit zeros and the derivative beyond the unknowns are not stored.
    for (double v : p.jacobian) nonZeros += v != 0.0;
    EXPECT_EQ(m.nnz(), nonZeros);
    for (int g = 0; g < p.N; ++g) {
        EXPECT_EQ(sys->rowToEquation[g], p.stride[g]);
        // The right-hand side is the residual itself, not its negative.
        EXPECT_EQ(sys->savedRightHandSide[g], p.residual[p.stride[g]].value);
        for (int k = m.rowPointer()[g]; k < m.rowPointer()[g + 1]; ++k) {
            if (k > m.rowPointer()[g]) {
                // Columns must rise strictly within a row, which also rules out duplicates.
                EXPECT_LT(m.columnIndex()[k - 1], m.columnIndex()[k]);
            }
            EXPECT_EQ(m.values()[k], p.jacobian[static_cast<std::size_t>(g) * p.N + m.columnIndex()[k]]);
        }
    }
    int iterations = 0;
    ASSERT_EQ(sys->solve(iterations), kLinearSolveSuccess);
    // exactUpdate knows nothing of the derivative beyond the unknowns, so agreement shows that it
    // has no influence on the step.
    EXPECT_LT(maxDifference(sys->solution.data(), p.exactUpdate()), 1e-12);
}

TEST_F(CsrLinearSystemTest, InitializeCountsTheUnknownsAndLeavesTheRest)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
    // Built by hand rather than with make, because make also attaches the wells and this test
    // needs the state before that.
    CsrLinearSystem sys(kSuperLUSolverCode, p.nb, TestProblem::E, TestProblem::u, programDirectory);
    EXPECT_EQ(sys.kind, kCsrLinearSystem);
    EXPECT_EQ(sys.solverCode, kSuperLUSolverCode);
    sys.initialize(p.graph, p.implicitCount.data(), nullptr, p.facilityUnknowns, p.facilityEquations,
                   p.levels.levels);
    // Every cell counts with its full u positions, whatever its implicit count, and the facility
    // unknowns are added on top.
    EXPECT_EQ(sys.nUnknowns, p.nb * TestProblem::u + p.facilityUnknowns);
    EXPECT_TRUE(sys.solution.empty());
    EXPECT_TRUE(sys.cellsChanged);
    EXPECT_TRUE(sys.wellsChanged);
    // Facility rows have no place until the wells are attached.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            sys.factorize(1, p.residual, nullptr);
        },
        ::testing::ExitedWithCode(255), "facility unknowns but no wells attached");
}

TEST_F(CsrLinearSystemTest, SolveWithoutFactorizeIsAnInternalError)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, {});
    auto sys = make(p, kSuperLUSolverCode);
    // A complete cycle comes first, so the failure below is not due to a system that was never
    // factorized: each factorize allows one solve.
    ASSERT_EQ(newtonSolve(*sys, p), kLinearSolveSuccess);
    // The statement runs in a child process, so the exit does not end the test program. GoogleTest
    // matches the message against the child's stderr, hence the redirection of stdout.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            int iterations = 0;
            sys->solve(iterations);
        },
        ::testing::ExitedWithCode(255), "solve without a new factorize");
}

TEST_F(CsrLinearSystemTest, DumpsOfMatrixRightHandSideAndSolution)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
    auto sys = make(p, kPardisoSolverCode);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), kLinearSolveSuccess);
    int iterations = 0;
    ASSERT_EQ(sys->solve(iterations), kLinearSolveSuccess);
    // One call writes three files: newton.csr with the matrix, newton.rhs and newton.sol.
    const std::string out = captureStdout([&] { sys->writeMatrix("newton"); });
    EXPECT_EQ(out, "Write matrix\n");
    sys->matrix->write("reference.csr");
    EXPECT_EQ(readFile("newton.csr"), readFile("reference.csr"));
    // The dump starts with the row and column counts, both N here. For N = 22 the file begins with
    // "22\n22\n".
    const std::string counts = std::to_string(p.N) + "\n" + std::to_string(p.N) + "\n";
    EXPECT_EQ(readFile("newton.csr").substr(0, counts.size()), counts);

    std::vector<double> rhs(static_cast<std::size_t>(p.N));
    loadVectorFromFile("newton.rhs", p.N, rhs.data());
    // This is after the solve, so the right-hand side comes from a saved copy. The exact
    // comparison also requires that the text keeps every bit of a double.
    for (int g = 0; g < p.N; ++g) EXPECT_EQ(rhs[g], p.residual[p.stride[g]].value);
    std::vector<double> sol(static_cast<std::size_t>(p.strideSize));
    loadVectorFromFile("newton.sol", p.strideSize, sol.data());
    EXPECT_EQ(sol, sys->solution);
    // One line per value.
    const std::string rhsText = readFile("newton.rhs");
    EXPECT_EQ(std::count(rhsText.begin(), rhsText.end(), '\n'), p.N);
    const std::string solText = readFile("newton.sol");
    EXPECT_EQ(std::count(solText.begin(), solText.end(), '\n'), p.strideSize);
}

TEST_F(CsrLinearSystemTest, DumpBeforeTheSolveHoldsTheCompactedRightHandSide)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, {});
    auto sys = make(p, kSuperLUSolverCode);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), kLinearSolveSuccess);
    // Taken between factorize and solve, when the solution vector still holds the right-hand side.
    captureStdout([&] { sys->writeMatrix("early"); });
    std::vector<double> sol(static_cast<std::size_t>(p.strideSize));
    loadVectorFromFile("early.sol", p.strideSize, sol.data());
    // The file has strideSize values, but the residual fills the first N in compact order, so sol
    // is indexed by g and only the residual by p.stride[g].
    for (int g = 0; g < p.N; ++g) EXPECT_EQ(sol[g], p.residual[p.stride[g]].value);
}

TEST_F(CsrLinearSystemTest, SolversAndTheirSettingsByCode)
{
    writeFile((dir_ / "input" / "LibrarySolverParameters").string(),
              "librarysolver = PARDISO\npardiso_iparm[3] = 2\npardiso_msglvl = 0\n");
    const std::pair<int, bool> cases[] = {{kPardisoSolverCode, false},
                                          {kPardisoTransposeSolverCode, true},
                                          {kSuperLUSolverCode, false},
                                          {kSuperLUTransposeSolverCode, true}};
    for (auto [code, transposed] : cases) {
        // The constructor alone creates the solver and reads the parameters, so no initialize is
        // needed here.
        CsrLinearSystem sys(code, 2, 1, 1, programDirectory);
        EXPECT_EQ(sys.solver->transposed(), transposed);
        // The parameter file is read for the SuperLU codes as well, although the setting is one
        // for PARDISO.
        EXPECT_EQ(sys.parameters->pardiso_iparm[3], 2);
        EXPECT_EQ(dynamic_cast<Pardiso4*>(sys.solver.get()) != nullptr, isPardiso(code));
        EXPECT_EQ(dynamic_cast<SuperLU*>(sys.solver.get()) != nullptr, !isPardiso(code));
    }
}

TEST_F(CsrLinearSystemTest, DestructorDeletesParametersThenSolverThenMatrix)
{
    // The destructors announce themselves at debug level, and their messages are what shows the
    // order.
    Logger::instance().setScreenLevel(kDebugLevel);
    const std::string out = captureStdout([&] {
        CsrLinearSystem sys(kSuperLUSolverCode, 2, 1, 1, programDirectory);
        // This marker separates the output of the constructor from that of the destructor, which
        // runs at the end of the lambda while stdout is still captured.
        Logger::instance().channel(kErrorLevel) << "built\n";
    });
    const std::size_t built = out.find("built\n");
    const std::size_t parameters = out.find("entered ParametersForLibrarySolvers::~ParametersForLibrarySolvers()");
    const std::size_t reader = out.find("ReadData object destroyed");
    const std::size_t solver = out.find("in ~SuperLU()");
    ASSERT_NE(built, std::string::npos) << out;
    ASSERT_NE(parameters, std::string::npos) << out;
    ASSERT_NE(solver, std::string::npos) << out;
    EXPECT_LT(built, parameters);
    // A missing reader message fails here too: find then returns npos, the largest size_t, which
    // is not less than solver.
    EXPECT_LT(reader, solver);
    // The reading banner of the parameter file at level 2.
    EXPECT_NE(out.find("reading data from " + programDirectory + "../input/LibrarySolverParameters\n"),
              std::string::npos)
        << out;
}

TEST_F(CsrLinearSystemTest, MissingParameterFileEndsTheRun)
{
    std::filesystem::remove(dir_ / "input" / "LibrarySolverParameters");
    // A missing file ends with exit code 1 and an unknown solver code with 255, so the tests can
    // tell the two failures apart.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            CsrLinearSystem(kSuperLUSolverCode, 2, 1, 1, programDirectory);
        },
        ::testing::ExitedWithCode(1), "couldn't open file: " + programDirectory + "../input/LibrarySolverParameters");
}

TEST_F(CsrLinearSystemTest, OtherSolverCodesEndTheRunAfterTheFileIsRead)
{
    // The valid codes are 0 to 3, so -1 and 4 are the nearest values outside on either side.
    for (int code : {-1, 4, 11}) {
        EXPECT_EXIT(
            {
                stdoutToStderr();
                CsrLinearSystem(code, 2, 1, 1, programDirectory);
            },
            ::testing::ExitedWithCode(255), "Incompatible solver for CSR Linear System!");
    }
    // With the file gone, even the invalid code 7 ends with the file error. That shows the file is
    // read before the code is checked.
    std::filesystem::remove(dir_ / "input" / "LibrarySolverParameters");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            CsrLinearSystem(7, 2, 1, 1, programDirectory);
        },
        ::testing::ExitedWithCode(1), "couldn't open file: ");
}

TEST_F(CsrLinearSystemTest, FactoryBuildsTheCsrSystemForTheDirectSolverNames)
{
    // The position of a name is its solver code, as the loop below checks. The odd codes 1 and 3
    // are the transposed variants.
    const char* names[] = {"PARDISO", "PARDISO_TRANSPOSE", "SUPERLU", "SUPERLU_TRANSPOSE"};
    for (int code = 0; code < 4; ++code) {
        std::unique_ptr<LinearSystem> sys;
        const std::string out = captureStdout([&] {
            sys.reset(createLinearSystem(names[code], 3, 2, 3, 1e-6, 20, 10, programDirectory,
                                         SimulatorData::instance()));
        });
        ASSERT_NE(sys, nullptr);
        EXPECT_EQ(sys->kind, kCsrLinearSystem);
        auto* csr = dynamic_cast<CsrLinearSystem*>(sys.get());
        ASSERT_NE(csr, nullptr);
        EXPECT_EQ(csr->solverCode, code) << names[code];
        EXPECT_EQ(csr->solver->transposed(), code == 1 || code == 3);
        EXPECT_NE(out.find("CSR Linear System is selected!\n"), std::string::npos) << out;
    }
}

// The build tree holds the default parameter file where the built program
// looks for it, and the default file gives the built-in defaults.
TEST_F(CsrLinearSystemTest, BuiltProgramFindsTheDefaultParameterFile)
{
#ifndef TRUX_PROGRAM_DIRECTORY
    GTEST_SKIP() << "the program is not part of this build";
#else
    // The trailing slash is needed because "../input/" is appended directly to this string.
    // Without it the last directory name and the two dots would run together.
    CsrLinearSystem sys(kPardisoSolverCode, 2, 1, 1, TRUX_PROGRAM_DIRECTORY "/");
    ParametersForLibrarySolvers defaults;
    const ParametersForLibrarySolvers& read = *sys.parameters;
    EXPECT_EQ(read.librarysolver, defaults.librarysolver);
    EXPECT_EQ(read.pardiso_maxfct, defaults.pardiso_maxfct);
    EXPECT_EQ(read.pardiso_mnum, defaults.pardiso_mnum);
    EXPECT_EQ(read.pardiso_mtype, defaults.pardiso_mtype);
    EXPECT_EQ(read.pardiso_msglvl, defaults.pardiso_msglvl);
    EXPECT_EQ(read.pardiso_iparm, defaults.pardiso_iparm);
    // Here the file beside the built program must be byte for byte the one in the source tree.
    EXPECT_EQ(readFile(TRUX_PROGRAM_DIRECTORY "/../input/LibrarySolverParameters"),
              readFile(TRUX_SOURCE_DIR "/input/LibrarySolverParameters"));
    // It is the sheet of the defaults.
    const std::string sheet = captureStdout([&] { ParametersForLibrarySolvers printed("DEFAULT"); });
    // Constructing the parameters with "DEFAULT" prints them as a sheet, and the file has to match
    // that text exactly. Whoever changes a default or the print format must update the file as
    // well.
    EXPECT_EQ(sheet, readFile(TRUX_SOURCE_DIR "/input/LibrarySolverParameters"));
#endif
}

}  // namespace
