// The PARDISO library solver: control values from the parameter object, the
// iterative mode, transposition by iparm(12), stages, memory and error
// reports.

#include "LinearSolvers/Pardiso4.h"

#include <gtest/gtest.h>

#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

using trux_test::TestCsr;

TEST(Pardiso4, ControlValuesComeFromTheParameters)
{
    ParametersForLibrarySolvers p;
    p.pardiso_iparm[8] = 2;
    p.pardiso_iparm[11] = 0;
    // This value must not reach the solver, so iparm(6) is expected to be 0 below and not 5.
    p.pardiso_iparm[6] = 5;  // not one of the sixteen: not copied
    Pardiso4 solver(&p);
    EXPECT_EQ(solver.error(), 0);
    for (const PardisoIparmDefault& d : kPardisoIparmDefaults)
        EXPECT_EQ(solver.iparm(d.number), p.pardiso_iparm[d.number]) << d.number;
    EXPECT_EQ(solver.iparm(6), 0);
    EXPECT_EQ(solver.iparm(26), 0);
    // With entry 32 at its default 0 this stays at zero, whereas
    // IterativeModeReportsResidualAndIterations finds 1e-12 here.
    EXPECT_EQ(solver.dparm(2), 0.0);
}

TEST(Pardiso4, TransposedFromSetMatrixOn)
{
    ParametersForLibrarySolvers p;
    Pardiso4 solver(&p);
    solver.setTransposed(true);
    // setTransposed() alone does not touch the control array. The entry becomes 1 only in the
    // course of solveWith(), which is given the matrix.
    EXPECT_EQ(solver.iparm(kIparmTransposed), 0);
    const trux_test::KnownCase& c = trux_test::kKnownCases[1];
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, trux_test::fromDense(3, c.dense));
    std::vector<double> x;
    // c.transposed is the right-hand side whose solution with the transposed matrix is c.xt, so an
    // untransposed solve would not produce the expected x. A failed solve stops the test before x
    // is read.
    ASSERT_EQ(trux_test::solveWith(solver, m, 1, c.transposed, x), LibrarySolverStatus::Success);
    EXPECT_EQ(solver.iparm(kIparmTransposed), 1);
    EXPECT_LT(trux_test::maxAbsDifference(x.data(), c.xt), 1e-13);
}

TEST(Pardiso4, ParameterTwelveTransposesThePlainSolver)
{
    ParametersForLibrarySolvers p;
    // setTransposed() is never called here: the parameter entry alone has to turn the solve into
    // one with the transposed matrix.
    p.pardiso_iparm[12] = 1;
    Pardiso4 solver(&p);
    const trux_test::KnownCase& c = trux_test::kKnownCases[0];
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, trux_test::fromDense(3, c.dense));
    std::vector<double> x;
    ASSERT_EQ(trux_test::solveWith(solver, m, 1, c.transposed, x), LibrarySolverStatus::Success);
    EXPECT_LT(trux_test::maxAbsDifference(x.data(), c.xt), 1e-13);
}

TEST(Pardiso4, IterativeModeReportsResidualAndIterations)
{
    ParametersForLibrarySolvers p;
    p.pardiso_iparm[32] = 1;
    // The constructor prints, so it has to run inside the capture, while the solver is needed
    // afterwards. The pointer lets it outlive the lambda.
    std::unique_ptr<Pardiso4> solver;
    const std::string setUp = trux_test::captureStdout([&] { solver = std::make_unique<Pardiso4>(&p); });
    EXPECT_EQ(setUp, "Using Iterative Solver Strategy\n");
    // These three are already filled in by construction, before any matrix is known.
    EXPECT_EQ(solver->dparm(2), 1e-12);
    EXPECT_EQ(solver->dparm(5), 1e-6);
    EXPECT_EQ(solver->dparm(7), 10.0);

    const TestCsr a = trux_test::reservoirMatrix(6, 6, 2, 8);
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, a);
    const std::vector<double> b = trux_test::randomVector(a.n, 4);
    std::vector<double> x;
    // Starting from a failure value means that Success can only come from the solve itself.
    LibrarySolverStatus status = LibrarySolverStatus::InvalidMatrix;
    const std::string out =
        trux_test::captureStdout([&] { status = trux_test::solveWith(*solver, m, 1, b, x); });
    ASSERT_EQ(status, LibrarySolverStatus::Success);
    EXPECT_EQ(out.rfind("PARDISO multi-recursive residual = ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    // Together with the prefix and the final newline, a count of one proves that the solve prints
    // a single line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    // The count is stored as a double in the dparm array, and iterations() gives it as an integer.
    EXPECT_EQ(solver->iterations(), static_cast<int>(solver->dparm(35)));
    EXPECT_GE(solver->iterations(), 1);
    EXPECT_LT(solver->dparm(34), 1e-10);
}

TEST(Pardiso4, SolverKindOtherThanZeroOrOne)
{
    ParametersForLibrarySolvers p;
    // Only the value 1 brings the strategy message and the residual line. With 2 both construction
    // and solve stay silent, and iterations() still gives 1 after the solve.
    p.pardiso_iparm[32] = 2;
    std::unique_ptr<Pardiso4> solver;
    EXPECT_EQ(trux_test::captureStdout([&] { solver = std::make_unique<Pardiso4>(&p); }), "");
    const trux_test::KnownCase& c = trux_test::kKnownCases[0];
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, trux_test::fromDense(3, c.dense));
    std::vector<double> x;
    LibrarySolverStatus status = LibrarySolverStatus::InvalidMatrix;
    EXPECT_EQ(trux_test::captureStdout([&] { status = trux_test::solveWith(*solver, m, 1, c.plain, x); }),
              "");
    ASSERT_EQ(status, LibrarySolverStatus::Success);
    EXPECT_EQ(solver->iterations(), 1);
    EXPECT_LT(trux_test::maxAbsDifference(x.data(), c.x), 1e-13);
}

TEST(Pardiso4, StagesComposeToTheSolution)
{
    ParametersForLibrarySolvers p;
    const TestCsr a = trux_test::reservoirMatrix(5, 6, 3, 12, 2.0);
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, a);
    // The length 2 * a.n goes with the 2 passed to solveWith() below, just as a.n entries go with
    // 1 in the other tests. The vectors middle and x take the size of b for the same reason.
    const std::vector<double> b = trux_test::randomVector(2 * a.n, 6);
    for (bool transposed : {false, true}) {
        // A new solver for each pass keeps the transposed setting and the factors of one pass out
        // of the next.
        Pardiso4 solver(&p);
        solver.setTransposed(transposed);
        std::vector<double> full;
        // This solve supplies the reference and also leaves behind the factors that the two stages
        // use.
        ASSERT_EQ(trux_test::solveWith(solver, m, 2, b, full), LibrarySolverStatus::Success);
        std::vector<double> middle(b.size()), x(b.size());
        // The order matters: the second stage takes as its input what the first one wrote to
        // middle, and only its result can be compared with the full solution.
        ASSERT_EQ(solver.solveStage1(middle.data(), b.data()), LibrarySolverStatus::Success);
        ASSERT_EQ(solver.solveStage2(x.data(), middle.data()), LibrarySolverStatus::Success);
        // The stage selection must not linger after a staged solve, so the entry has to be back at
        // 0.
        EXPECT_EQ(solver.iparm(kIparmSolveStage), 0);
        // The bound scales with the solution: if its largest entry is 5, differences up to 5e-10
        // pass.
        EXPECT_LT(trux_test::maxAbsDifference(x.data(), full), 1e-10 * trux_test::maxAbs(full));
    }
}

TEST(Pardiso4, MemoryUsageAndRelease)
{
    ParametersForLibrarySolvers p;
    Pardiso4 solver(&p);
    EXPECT_EQ(solver.memoryUsage(), 0.0);
    const TestCsr a = trux_test::reservoirMatrix(10, 10, 2, 5);
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, a);
    const std::vector<double> b = trux_test::randomVector(a.n, 7);
    std::vector<double> x;
    ASSERT_EQ(trux_test::solveWith(solver, m, 1, b, x), LibrarySolverStatus::Success);
    // The larger of the first figure and the sum of the other two counts. With 100, 60 and 70, for
    // instance, the result would be 130.
    const double expected = std::max(solver.iparm(15), solver.iparm(16) + solver.iparm(17));
    EXPECT_EQ(solver.memoryUsage(), expected);
    EXPECT_GT(solver.iparm(17), 0);
    solver.release();
    // The check before release() found this entry positive, so 0 here shows that it was reset.
    EXPECT_EQ(solver.iparm(17), 0);
    // Factorizing again makes it usable.
    ASSERT_EQ(solver.factorize(), LibrarySolverStatus::Success);
    // factorize() is called without handing over the matrix again, so release() must leave the
    // solver able to rebuild its factors.
    std::vector<double> again(a.n);
    ASSERT_EQ(solver.solve(again.data(), b.data()), LibrarySolverStatus::Success);
    // The bound is exactly zero: repeating the factorization has to reproduce the first solution
    // without any rounding difference.
    EXPECT_EQ(trux_test::maxAbsDifference(again.data(), x), 0.0);
}

TEST(Pardiso4, ErrorReports)
{
    ParametersForLibrarySolvers p;
    CsrMatrix m;
    // The third row is the sum of the first two (1 + 4 = 5, 2 + 5 = 7, 3 + 6 = 9), which makes the
    // matrix singular.
    trux_test::fillCsrMatrix(m, trux_test::fromDense(3, {1, 2, 3, 4, 5, 6, 5, 7, 9}));
    Pardiso4 solver(&p);
    std::vector<double> x;
    LibrarySolverStatus status = LibrarySolverStatus::Success;
    const std::string out =
        trux_test::captureStdout([&] { status = trux_test::solveWith(solver, m, 1, {1, 1, 1}, x); });
    EXPECT_EQ(status, LibrarySolverStatus::SingularMatrix);
    EXPECT_EQ(out, "Pardiso4 error: -4 --- zero pivot, numerical factorization or iterative "
                   "refinement problem\n");
    EXPECT_EQ(solver.error(), -4);

    // An unsupported matrix type is reported at set-up and fails every
    // system.
    ParametersForLibrarySolvers symmetric;
    symmetric.pardiso_mtype = 2;
    std::unique_ptr<Pardiso4> other;
    EXPECT_EQ(trux_test::captureStdout([&] { other = std::make_unique<Pardiso4>(&symmetric); }),
              "Pardiso4 error: -1 --- input inconsistent\n");
    // This matrix is solved successfully in other tests, so the failure that follows comes from
    // the matrix type and not from the numbers.
    trux_test::fillCsrMatrix(m, trux_test::fromDense(3, trux_test::kKnownCases[0].dense));
    EXPECT_EQ(trux_test::captureStdout([&] { status = trux_test::solveWith(*other, m, 1, {1, 1, 1}, x); }),
              "Pardiso4 error: -1 --- input inconsistent\n");
    EXPECT_EQ(status, LibrarySolverStatus::InvalidMatrix);
}

TEST(Pardiso4, NewParametersOnAHandleInUse)
{
    ParametersForLibrarySolvers p;
    Pardiso4 solver(&p);
    const trux_test::KnownCase& c = trux_test::kKnownCases[2];
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, trux_test::fromDense(3, c.dense));
    std::vector<double> x;
    ASSERT_EQ(trux_test::solveWith(solver, m, 1, c.plain, x), LibrarySolverStatus::Success);
    ParametersForLibrarySolvers q;
    q.pardiso_iparm[12] = 1;
    // The handle has already solved a system with the old parameters. The new ones must take
    // effect for the next system without constructing another solver.
    solver.setParameters(&q);
    ASSERT_EQ(trux_test::solveWith(solver, m, 1, c.transposed, x), LibrarySolverStatus::Success);
    // Each component has its own relative bound, so a small one is checked as strictly as a large
    // one: 1000 may be off by 1e-10, 1 by only 1e-13.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], c.xt[i], 1e-13 * std::abs(c.xt[i]));
}

} // namespace
