// The contract of the library solvers, for SuperLU and Pardiso4 alike:
// solutions against known answers, plain and transposed, many right-hand
// sides, failures of singular and invalid matrices, reuse for many systems.

#include "LinearSolvers/LibrarySolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "LinearSolvers/Pardiso4.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "LinearSolvers/SuperLU.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

using trux_test::TestCsr;

// Runs the same tests on SuperLU and Pardiso4 through the LibrarySolver interface. The fixture's
// make builds a solver and sets its transposed flag before any matrix is given; solveWith then
// takes it through setMatrix, factorize and solve, stopping at the first failure. Solutions are
// checked against known answers or by multiplying them back with the test matrix. Failures are
// checked by status, and the messages they print are captured.
template <class Solver>
class LibrarySolverTest : public ::testing::Test {
protected:
    // The solver gets a pointer to the fixture's parameters, which outlive it because every test
    // keeps its solvers in local variables.
    std::unique_ptr<LibrarySolver> make(bool transposed)
    {
        auto s = std::make_unique<Solver>(&parameters);
        s->setTransposed(transposed);
        return s;
    }
    ParametersForLibrarySolvers parameters;
};

using Solvers = ::testing::Types<SuperLU, Pardiso4>;
TYPED_TEST_SUITE(LibrarySolverTest, Solvers);

TYPED_TEST(LibrarySolverTest, KnownAnswersPlainAndTransposed)
{
    for (const trux_test::KnownCase& c : trux_test::kKnownCases) {
        SCOPED_TRACE(c.name);
        CsrMatrix m;
        trux_test::fillCsrMatrix(m, trux_test::fromDense(3, c.dense));
        // Both directions use the same matrix object with a new solver, so the first solve must
        // leave m usable for the second.
        for (bool transposed : {false, true}) {
            auto solver = this->make(transposed);
            EXPECT_EQ(solver->transposed(), transposed);
            std::vector<double> x;
            ASSERT_EQ(trux_test::solveWith(*solver, m, 1, transposed ? c.transposed : c.plain, x),
                      LibrarySolverStatus::Success);
            const std::vector<double>& expected = transposed ? c.xt : c.x;
            // The tolerance is purely relative: an expected value of 0 would demand an exact
            // match.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(x[i], expected[i], 1e-9 * std::abs(expected[i]))
                    << "transposed " << transposed;
            EXPECT_EQ(solver->iterations(), 1);
        }
    }
}

// x from A x = f and y from A^T y = g satisfy (f, y) = (A x, y) = (x, A^T y)
// = (x, g); both solvers give the same solutions.
TYPED_TEST(LibrarySolverTest, PlainAndTransposedSolutionsAreAdjoint)
{
    const TestCsr a = trux_test::reservoirMatrix(15, 10, 3, 42, 3.0);
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, a);
    const std::vector<double> f = trux_test::randomVector(a.n, 1);
    const std::vector<double> g = trux_test::randomVector(a.n, 2);
    std::vector<double> x, y;
    auto plain = this->make(false);
    auto transposed = this->make(true);
    ASSERT_EQ(trux_test::solveWith(*plain, m, 1, f, x), LibrarySolverStatus::Success);
    ASSERT_EQ(trux_test::solveWith(*transposed, m, 1, g, y), LibrarySolverStatus::Success);
    // If the transposed flag were ignored, y would solve A y = g and the two products would in
    // general differ. The residuals below then check each solution by itself.
    const double fy = trux_test::dot(f, y);
    const double xg = trux_test::dot(x, g);
    EXPECT_NEAR(fy, xg, 1e-10 * (std::abs(fy) + 1.0));
    const std::vector<double> ax = trux_test::multiply(a, x);
    const std::vector<double> aty = trux_test::multiplyTransposed(a, y);
    EXPECT_LT(trux_test::maxAbsDifference(ax.data(), f), 1e-8);
    EXPECT_LT(trux_test::maxAbsDifference(aty.data(), g), 1e-8);

    // The other solver kind gives the same solutions.
    ParametersForLibrarySolvers parameters;
    SuperLU superLU(&parameters);
    Pardiso4 pardiso(&parameters);
    // The two solver types are unrelated to the conditional operator, so both branches are cast to
    // the common base. With SuperLU under test the other one is Pardiso4, and the reverse.
    LibrarySolver& other = std::is_same_v<TypeParam, SuperLU> ? static_cast<LibrarySolver&>(pardiso)
                                                               : static_cast<LibrarySolver&>(superLU);
    std::vector<double> x2;
    ASSERT_EQ(trux_test::solveWith(other, m, 1, f, x2), LibrarySolverStatus::Success);
    EXPECT_LT(trux_test::maxAbsDifference(x2.data(), x), 1e-9 * trux_test::maxAbs(x));
}

TYPED_TEST(LibrarySolverTest, ManyRightHandSidesInOneSolve)
{
    const TestCsr a = trux_test::reservoirMatrix(9, 8, 2, 17);
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, a);
    const int nrhs = 9;
    const std::vector<double> b = trux_test::randomVector(nrhs * a.n, 5);
    for (bool transposed : {false, true}) {
        auto solver = this->make(transposed);
        std::vector<double> x;
        ASSERT_EQ(trux_test::solveWith(*solver, m, nrhs, b, x), LibrarySolverStatus::Success);
        // Right-hand sides and solutions lie one after the other, so system k occupies entries k *
        // n up to (k + 1) * n. Checking each one separately shows which system went wrong.
        for (int k = 0; k < nrhs; ++k) {
            const std::vector<double> xk(x.begin() + k * a.n, x.begin() + (k + 1) * a.n);
            const std::vector<double> bk(b.begin() + k * a.n, b.begin() + (k + 1) * a.n);
            const std::vector<double> back =
                transposed ? trux_test::multiplyTransposed(a, xk) : trux_test::multiply(a, xk);
            EXPECT_LT(trux_test::maxAbsDifference(back.data(), bk), 1e-10)
                << "rhs " << k << " transposed " << transposed;
        }
    }
}

TYPED_TEST(LibrarySolverTest, SingularMatricesAreReported)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<double> dense;
    } cases[] = {
        {"zero row", {1, 2, 0, 0, 0, 0, 3, 0, 4}},
        {"zero column", {1, 0, 2, 3, 0, 4, 5, 0, 6}},
        {"two rows on one column", {1, 0, 0, 2, 0, 0, 3, 4, 5}},
        {"dependent rows", {1, 2, 3, 4, 5, 6, 5, 7, 9}},
        {"NaN entry", {1, 0, 0, 0, nan, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        for (bool transposed : {false, true}) {
            CsrMatrix m;
            trux_test::fillCsrMatrix(m, trux_test::fromDense(3, c.dense));
            auto solver = this->make(transposed);
            // solveWith sizes x before its first step, so the later solve call gets room for three
            // values even though the factorization failed.
            std::vector<double> x;
            LibrarySolverStatus status = LibrarySolverStatus::Success;
            const std::string out = trux_test::captureStdout(
                [&] { status = trux_test::solveWith(*solver, m, 1, {1, 2, 3}, x); });
            EXPECT_EQ(status, LibrarySolverStatus::SingularMatrix) << c.name;
            EXPECT_NE(out, "") << c.name;
            // Later steps fail too until the next matrix.
            EXPECT_NE(trux_test::captureStdout([&] { status = solver->solve(x.data(), x.data()); }),
                      "\n");
            EXPECT_NE(status, LibrarySolverStatus::Success) << c.name;
        }
    }
}

TYPED_TEST(LibrarySolverTest, InvalidMatricesAreReported)
{
    auto solver = this->make(false);
    CsrMatrix rectangular;
    // Two rows and three columns with consistent arrays, so only the shape is wrong.
    rectangular.setArrays(2, 3, {0, 1, 2}, {0, 2}, {1.0, 2.0});
    CsrMatrix unfinished;
    // Two rows are announced but only one is finished, which leaves the build incomplete.
    unfinished.startBuild(2, 2);
    unfinished.append(0, 1.0);
    unfinished.finishRow();
    std::vector<double> x(4, 0.0), b(4, 1.0);
    trux_test::captureStdout([&] {
        // A rejected matrix must also block the steps after it: factorize and solve repeat
        // InvalidMatrix instead of working on nothing.
        EXPECT_EQ(solver->setMatrix(&rectangular, 1), LibrarySolverStatus::InvalidMatrix);
        EXPECT_EQ(solver->factorize(), LibrarySolverStatus::InvalidMatrix);
        EXPECT_EQ(solver->solve(x.data(), b.data()), LibrarySolverStatus::InvalidMatrix);
        EXPECT_EQ(solver->setMatrix(&unfinished, 1), LibrarySolverStatus::InvalidMatrix);
        EXPECT_EQ(solver->setMatrix(nullptr, 1), LibrarySolverStatus::InvalidMatrix);
    });
    // A solver that was never given a matrix has to answer in the same way as one whose matrix was
    // refused.
    auto fresh = this->make(false);
    EXPECT_EQ(fresh->solve(x.data(), b.data()), LibrarySolverStatus::InvalidMatrix);
}

TYPED_TEST(LibrarySolverTest, OneSolverForManySystems)
{
    // The owner refills one matrix for every Newton iteration, also with
    // other sizes and patterns and after a failure.
    auto solver = this->make(false);
    CsrMatrix m;
    // The third system is singular, its second row being twice the first. The two after it show
    // that the same solver recovers, with other dimensions as well.
    const TestCsr systems[] = {
        trux_test::reservoirMatrix(5, 4, 2, 1), trux_test::reservoirMatrix(5, 4, 2, 2),
        trux_test::fromDense(3, {1, 2, 3, 2, 4, 6, 0, 0, 1}), trux_test::reservoirMatrix(3, 7, 3, 3),
        trux_test::fromDense(3, trux_test::kKnownCases[0].dense)};
    for (const TestCsr& a : systems) {
        trux_test::fillCsrMatrix(m, a);
        // These must be copies taken before the solve; references into m would compare the arrays
        // with themselves.
        const std::vector<int> rows = m.rowPointer();
        const std::vector<int> columns = m.columnIndex();
        const std::vector<double> b = trux_test::randomVector(a.n, a.n);
        std::vector<double> x;
        LibrarySolverStatus status = LibrarySolverStatus::Success;
        trux_test::captureStdout([&] { status = trux_test::solveWith(*solver, m, 1, b, x); });
        // The loop runs by reference, so comparing addresses picks out the singular system.
        if (&a == &systems[2]) {
            EXPECT_EQ(status, LibrarySolverStatus::SingularMatrix);
        } else {
            ASSERT_EQ(status, LibrarySolverStatus::Success);
            const std::vector<double> ax = trux_test::multiply(a, x);
            EXPECT_LT(trux_test::maxAbsDifference(ax.data(), b), 1e-10);
        }
        // The indices are zero-based again after every call.
        EXPECT_EQ(m.rowPointer(), rows);
        EXPECT_EQ(m.columnIndex(), columns);
    }
}

TYPED_TEST(LibrarySolverTest, EmptySystem)
{
    auto solver = this->make(false);
    // A matrix that was never filled counts as a valid system without unknowns, unlike the null or
    // unfinished matrices above, and all three steps must succeed on it.
    CsrMatrix m;
    std::vector<double> x;
    EXPECT_EQ(trux_test::solveWith(*solver, m, 1, {}, x), LibrarySolverStatus::Success);
}

TYPED_TEST(LibrarySolverTest, DestructorMessagesAtLevelThree)
{
    trux_test::resetLogger();
    // The level is raised only around the destruction and set back to 1 before the comparison, so
    // that later tests do not print these messages.
    Logger::instance().setScreenLevel(3);
    // Resetting the temporary pointer destroys the solver while output is still captured. It is
    // deleted through the base class, and C++ runs the derived destructor first, which fixes the
    // order of the expected lines.
    const std::string out = trux_test::captureStdout([&] { this->make(false).reset(); });
    Logger::instance().setScreenLevel(1);
    const std::string name = std::is_same_v<TypeParam, SuperLU> ? "SuperLU" : "Pardiso4";
    EXPECT_EQ(out, "in ~" + name + "()\n" + name +
                       " destructed\nin ~LibrarySolver()\nLibrarySolver destructed\n");
}

} // namespace
