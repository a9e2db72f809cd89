// The SuperLU library solver: its failure messages and SuperLU's status.

#include "LinearSolvers/SuperLU.h"

#include <gtest/gtest.h>

#include <limits>

#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

struct FailureCase {
    const char* name;
    std::vector<double> dense;
    const char* message;
};

TEST(SuperLU, FailureMessages)
{
    const double inf = std::numeric_limits<double>::infinity();
    const FailureCase cases[] = {
        {"structurally singular", {1, 0, 0, 2, 0, 0, 3, 4, 5},
         "SuperLU error: structurally singular matrix (structural rank 2 of 3)\n"},
        {"numerically singular", {1, 2, 3, 4, 5, 6, 5, 7, 9},
         "SuperLU error: singular matrix, U(3,3) is exactly zero\n"},
        {"infinite value", {1, 0, 0, 0, inf, 0, 0, 0, 1},
         "SuperLU error: the matrix holds a NaN or an infinite value\n"},
    };
    ParametersForLibrarySolvers p;
    for (const FailureCase& c : cases) {
        SuperLU solver(&p);
        CsrMatrix m;
        trux_test::fillCsrMatrix(m, trux_test::fromDense(3, c.dense));
        std::vector<double> x;
        LibrarySolverStatus status = LibrarySolverStatus::Success;
        EXPECT_EQ(trux_test::captureStdout(
                      [&] { status = trux_test::solveWith(solver, m, 1, {1, 1, 1}, x); }),
                  c.message)
            << c.name;
        EXPECT_EQ(status, LibrarySolverStatus::SingularMatrix) << c.name;
    }
}

TEST(SuperLU, InfoOfTheLastSolve)
{
    ParametersForLibrarySolvers p;
    SuperLU solver(&p);
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, trux_test::fromDense(3, trux_test::kKnownCases[0].dense));
    std::vector<double> x;
    ASSERT_EQ(trux_test::solveWith(solver, m, 1, trux_test::kKnownCases[0].plain, x),
              LibrarySolverStatus::Success);
    EXPECT_EQ(solver.info(), 0);
    EXPECT_EQ(solver.memoryUsage(), 0.0);
}

// A matrix with the pattern of the last one keeps its analysis (checks and
// ordering); one whose pattern differs a little (an entry left out, as a
// zero derivative is) is checked again but keeps the ordering; a quite
// different pattern is ordered anew.  Each is solved.
TEST(SuperLU, APatternIsOrderedOnceWhileItChangesLittle)
{
    // The 6 x 5 grid matrix without its last coupling of row 7.
    trux_test::TestCsr thinned;
    const trux_test::TestCsr full = trux_test::reservoirMatrix(6, 5, 2, 2);
    for (int i = 0; i < full.n; ++i) {
        for (int k = full.rowStart[i]; k < full.rowStart[i + 1]; ++k)
            if (!(i == 7 && k == full.rowStart[i + 1] - 1)) thinned.add(full.column[k], full.value[k]);
        thinned.endRow();
    }
    const struct {
        trux_test::TestCsr a;
        int analyses, orderings;
    } cases[] = {
        {trux_test::reservoirMatrix(6, 5, 2, 1), 1, 1},
        {full, 1, 1},
        {thinned, 2, 1},
        {trux_test::reservoirMatrix(5, 6, 2, 3), 3, 2},
    };
    ParametersForLibrarySolvers p;
    SuperLU solver(&p);
    CsrMatrix m;
    for (const auto& c : cases) {
        trux_test::fillCsrMatrix(m, c.a);
        const std::vector<double> b = trux_test::randomVector(c.a.n, 9);
        std::vector<double> x;
        ASSERT_EQ(trux_test::solveWith(solver, m, 1, b, x), LibrarySolverStatus::Success);
        EXPECT_LT(trux_test::maxAbsDifference(trux_test::multiply(c.a, x).data(), b), 1e-10);
        EXPECT_EQ(solver.analyses(), c.analyses);
        EXPECT_EQ(solver.orderings(), c.orderings);
    }
}

} // namespace
