// BiCGSTAB of the pressure stage, generic in the matrix and the
// preconditioner: here a plain CSR matrix with a Jacobi (or identity)
// preconditioner.  What it returns is checked against the residual
// recomputed from the returned x.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LinearSolvers/PressureBiCGSTAB.h"
#include "NestedTestSupport.h"

using namespace nested_test;

namespace {

struct CsrOperator {
    const CompRowMatrix& A;
    void axpy(const double* x, double* y) const
    {
        for (int i = 0; i < A.rows; ++i)
            for (int l = A.rowPointers.data[i]; l < A.rowPointers.data[i + 1]; ++l)
                y[i] += A.values.data[l] * x[A.columnIndices.data[l]];
    }
};

// Diagonal scaling; an empty scale is the identity.
struct JacobiStage {
    std::vector<double> inverseDiagonal;
};

void solveAllColors(JacobiStage& M, double* out, const double* in)
{
    for (std::size_t i = 0; i < M.inverseDiagonal.size(); ++i) out[i] = M.inverseDiagonal[i] * in[i];
}

JacobiStage jacobiOf(const CompRowMatrix& A)
{
    JacobiStage M;
    for (int i = 0; i < A.rows; ++i) M.inverseDiagonal.push_back(1.0 / A.values.data[A.rowPointers.data[i]]);
    return M;
}

JacobiStage identity(int n)
{
    return JacobiStage{std::vector<double>(static_cast<std::size_t>(n), 1.0)};
}

// |b - A x| / |b|.
double trueRelativeResidual(const CompRowMatrix& A, const MV_Vector_double& x, const std::vector<double>& b)
{
    const std::vector<double> Ax = csrProduct(A, std::vector<double>(x.data, x.data + x.size));
    double r = 0.0, nb = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        r += (b[i] - Ax[i]) * (b[i] - Ax[i]);
        nb += b[i] * b[i];
    }
    return std::sqrt(r / nb);
}

void denseToCsr(const std::vector<std::vector<double>>& D, CompRowMatrix& A)
{
    const int n = static_cast<int>(D.size());
    A.newsize(n, n, n * n);
    int at = 0;
    for (int i = 0; i < n; ++i) {
        A.rowPointers.data[i] = at;
        for (int j = 0; j < n; ++j) {
            A.columnIndices.data[at] = j;
            A.values.data[at++] = D[i][j];
        }
    }
    A.rowPointers.data[n] = at;
}

// From a zero start (with and without the zeroGuess shortcut) and from a
// non-zero one: converged with the iterations done and the relative
// residual of the returned x; at the limit result 1 with the limit
// unchanged.
TEST(PressureBiCGSTAB, ReturnsTheTrueResidualOfItsAnswerOrStopsAtTheLimit)
{
    const GridMatrix g({"grid", 6, 5, 4, {}, true, {{{0, 0, 0}, {5, 4, 3}}}}, 43);
    const CsrOperator A{g.A};
    JacobiStage M = jacobiOf(g.A);
    const std::vector<double> b = randomVector(g.n, 47);
    const MV_Vector_double rhs(b.data(), g.n);
    BiCGSTABWorkspace work;
    const struct {
        double tol;
        int maxIter;
        bool zeroGuess;
        double start;
        int result;
    } cases[] = {{1e-8, 500, true, 0.0, 0}, {1e-8, 500, false, 0.0, 0}, {1e-6, 500, false, 0.3, 0},
                 {1e-12, 3, true, 0.0, 1}, {0.5, 500, true, 0.0, 0}};
    for (const auto& c : cases) {
        MV_Vector_double x(g.n);
        std::fill(x.data, x.data + g.n, c.start);
        int maxIter = c.maxIter;
        double tol = c.tol;
        const int result = BiCGSTAB(A, x, rhs, M, maxIter, tol, c.zeroGuess, work);
        ASSERT_EQ(result, c.result) << c.tol << " " << c.maxIter;
        if (result == kBiCGSTABConverged) {
            EXPECT_LT(tol, c.tol);
            EXPECT_GE(maxIter, 1);
            EXPECT_LT(maxIter, c.maxIter);
            EXPECT_NEAR(tol, trueRelativeResidual(g.A, x, b), 1e-4 * tol) << c.tol;
        } else {
            EXPECT_EQ(maxIter, c.maxIter);
            EXPECT_GT(tol, c.tol);
        }
    }
}

// b = 0: nothing to do, x stays 0; a start that already meets the
// tolerance returns 0 iterations.
TEST(PressureBiCGSTAB, AZeroRightHandSideNeedsNoIteration)
{
    const GridMatrix g({"grid", 3, 3, 2, {}, true, {}}, 53);
    const CsrOperator A{g.A};
    JacobiStage M = jacobiOf(g.A);
    BiCGSTABWorkspace work;
    MV_Vector_double zero(g.n), x(g.n);
    std::fill(zero.data, zero.data + g.n, 0.0);
    std::fill(x.data, x.data + g.n, 0.0);
    int maxIter = 48;
    double tol = 0.2;
    EXPECT_EQ(BiCGSTAB(A, x, zero, M, maxIter, tol, true, work), kBiCGSTABConverged);
    EXPECT_EQ(maxIter, 0);
    EXPECT_EQ(tol, 0.0);
    for (int i = 0; i < g.n; ++i) EXPECT_EQ(x.data[i], 0.0);
}

// r~.v = 0 (a skew matrix) and t.t = 0 (a singular one) divide by zero in
// the textbook recurrences; both end as a breakdown with a finite x whose
// relative residual is the returned tolerance.
TEST(PressureBiCGSTAB, BreakdownsKeepTheLastFiniteIterate)
{
    const struct {
        const char* name;
        std::vector<std::vector<double>> matrix;
        std::vector<double> b;
        std::vector<double> x;
    } cases[] = {
        {"skew: r~.v = 0", {{0.0, 1.0}, {-1.0, 0.0}}, {1.0, 0.0}, {0.0, 0.0}},
        {"singular: t.t = 0", {{1.0, 0.0}, {1.0, 0.0}}, {1.0, 0.0}, {1.0, 0.0}},
    };
    for (const auto& c : cases) {
        CompRowMatrix D;
        denseToCsr(c.matrix, D);
        const CsrOperator A{D};
        JacobiStage M = identity(2);
        BiCGSTABWorkspace work;
        MV_Vector_double x(2);
        std::fill(x.data, x.data + 2, 0.0);
        const MV_Vector_double rhs(c.b.data(), 2);
        int maxIter = 48;
        double tol = 0.2;
        EXPECT_EQ(BiCGSTAB(A, x, rhs, M, maxIter, tol, true, work), kBiCGSTABBreakdown) << c.name;
        EXPECT_EQ(maxIter, 48) << c.name;
        EXPECT_EQ(x.data[0], c.x[0]) << c.name;
        EXPECT_EQ(x.data[1], c.x[1]) << c.name;
        EXPECT_DOUBLE_EQ(tol, trueRelativeResidual(D, x, c.b)) << c.name;
    }
}

}  // namespace
