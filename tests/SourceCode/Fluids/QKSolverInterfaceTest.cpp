// The dense Newton step: random well-conditioned systems against a
// partial-pivoting reference solve, the Jacobian built from derivative
// blocks (cut at the last column, zeroed between calls), and the pivot test
// on every pivot, the last one and NaN included.

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Fluids/QKSolverInterface.h"

using ovrix::ADscalar;

namespace {

// Gaussian elimination with partial pivoting, written independently.
std::vector<double> referenceSolve(std::vector<double> a, std::vector<double> b, int n)
{
    const auto at = [&](int r, int c) -> double& { return a[static_cast<size_t>(r * n + c)]; };
    for (int i = 0; i < n; ++i) {
        int best = i;
        for (int r = i + 1; r < n; ++r)
            if (std::fabs(at(r, i)) > std::fabs(at(best, i))) best = r;
        for (int c = 0; c < n; ++c) std::swap(at(i, c), at(best, c));
        std::swap(b[static_cast<size_t>(i)], b[static_cast<size_t>(best)]);
        for (int r = i + 1; r < n; ++r) {
            const double q = at(r, i) / at(i, i);
            for (int c = i; c < n; ++c) at(r, c) -= q * at(i, c);
            b[static_cast<size_t>(r)] -= q * b[static_cast<size_t>(i)];
        }
    }
    std::vector<double> x(static_cast<size_t>(n));
    for (int r = n - 1; r >= 0; --r) {
        double s = b[static_cast<size_t>(r)];
        for (int c = r + 1; c < n; ++c) s -= at(r, c) * x[static_cast<size_t>(c)];
        x[static_cast<size_t>(r)] = s / at(r, r);
    }
    return x;
}

// Unknown c as an independent variable of value 0.
ADscalar unknown(int c)
{
    ADscalar u = 0.0;
    u.makeIndependent(static_cast<std::uint64_t>(c));
    return u;
}

// Equations value_r + sum_c a(r, c) u_c as ADscalars.
std::vector<ADscalar> problem(const std::vector<double>& a, const std::vector<double>& b, int n)
{
    std::vector<ADscalar> eq(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
        eq[static_cast<size_t>(r)] = b[static_cast<size_t>(r)];
        for (int c = 0; c < n; ++c) {
            const double v = a[static_cast<size_t>(r * n + c)];
            if (v != 0.0) eq[static_cast<size_t>(r)] += v * unknown(c);
        }
    }
    return eq;
}

TEST(QKSolverInterface, RandomWellConditionedSystemsMatchReferenceSolve)
{
    std::mt19937 rng(48);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n : {1, 2, 3, 5, 7, 8, 13, 21, 33}) {
        for (int trial = 0; trial < 5; ++trial) {
            std::vector<double> a(static_cast<size_t>(n * n)), b(static_cast<size_t>(n));
            for (double& v : a) v = u(rng);
            for (int i = 0; i < n; ++i) a[static_cast<size_t>(i * n + i)] += n;  // diagonally dominant
            for (double& v : b) v = u(rng);
            QKSolverInterface qk(n);
            std::vector<double> step(static_cast<size_t>(n), -7.0);
            ASSERT_TRUE(qk.solve(problem(a, b, n), step.data())) << n;
            const std::vector<double> ref = referenceSolve(a, b, n);
            for (int i = 0; i < n; ++i) EXPECT_NEAR(step[static_cast<size_t>(i)], ref[static_cast<size_t>(i)], 1e-13) << n;
        }
    }
}

TEST(QKSolverInterface, BlocksAreCutAtTheLastColumnAndTheJacobianIsRebuiltEachCall)
{
    // mN = 6: a block at b = 1 fills columns 4 and 5 only; b = 2 is ignored.
    std::vector<double> row(6, -1.0);
    ADscalar s = 0.0;
    for (std::uint64_t c : {0, 4, 5, 6, 7, 8}) s += (2.0 + static_cast<double>(c)) * unknown(static_cast<int>(c));
    copyDerivativeRow(s.derivatives, row.data(), 6);
    EXPECT_EQ(row, (std::vector<double>{2.0, 0.0, 0.0, 0.0, 6.0, 7.0}));

    QKSolverInterface qk(2);
    double step[2];
    // First a full system, then a diagonal one: nothing of the first stays.
    ASSERT_TRUE(qk.solve(problem({4.0, 1.0, 2.0, 3.0}, {5.0, 5.0}, 2), step));
    EXPECT_NEAR(step[0], 1.0, 1e-15);
    EXPECT_NEAR(step[1], 1.0, 1e-15);
    ASSERT_TRUE(qk.solve(problem({2.0, 0.0, 0.0, 4.0}, {1.0, 1.0}, 2), step));
    EXPECT_EQ(step[0], 0.5);
    EXPECT_EQ(step[1], 0.25);
}

struct PivotCase {
    const char* name;
    int position;  // which diagonal entry takes the pivot value
    double pivot;
    bool solved;
};

TEST(QKSolverInterface, EveryPivotIsTestedIncludingTheLastAndNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const PivotCase cases[] = {
        {"first 1e-65", 0, 1e-65, false},  {"first 1e-63", 0, 1e-63, true},
        {"middle 1e-65", 1, 1e-65, false}, {"middle 1e-63", 1, 1e-63, true},
        {"last 1e-65", 2, 1e-65, false},   {"last 1e-63", 2, 1e-63, true},
        {"last zero", 2, 0.0, false},      {"first NaN", 0, nan, false},
        {"last NaN", 2, nan, false},       {"middle infinity", 1, inf, false},
        {"negative 1e-63", 1, -1e-63, true}, {"negative 1e-65", 1, -1e-65, false},
    };
    for (const PivotCase& c : cases) {
        // Upper-triangular, so the pivot reaches the elimination unchanged.
        std::vector<double> a = {1.0, 0.5, 0.25, 0.0, 1.0, 0.5, 0.0, 0.0, 1.0};
        a[static_cast<size_t>(c.position * 4)] = c.pivot;
        const std::vector<double> b = {1e-70, 1e-70, 1e-70};
        QKSolverInterface qk(3);
        double step[3] = {-3.0, -3.0, -3.0};
        EXPECT_EQ(qk.solve(problem(a, b, 3), step), c.solved) << c.name;
        if (c.solved) {
            for (double v : step) EXPECT_TRUE(std::isfinite(v)) << c.name;
        } else {
            for (double v : step) EXPECT_EQ(v, -3.0) << c.name << ": the step is left untouched";
        }
    }
    // mN = 1 is tested too: its only pivot is the last one.
    QKSolverInterface one(1);
    double step = 9.0;
    EXPECT_FALSE(one.solve(problem({1e-65}, {1.0}, 1), &step));
    EXPECT_EQ(step, 9.0);
    EXPECT_TRUE(one.solve(problem({2.0}, {1.0}, 1), &step));
    EXPECT_EQ(step, 0.5);
}

TEST(QKSolverInterface, EquationWithoutDerivativesIsAZeroPivotAndNonFiniteStepsFail)
{
    QKSolverInterface qk(2);
    double step[2] = {1.0, 1.0};
    EXPECT_FALSE(qk.solve(problem({0.0, 0.0, 1.0, 1.0}, {1.0, 1.0}, 2), step));
    // Pivots fine, residual NaN: the step would be NaN.
    EXPECT_FALSE(qk.solve(problem({1.0, 0.0, 0.0, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 1.0}, 2), step));
    EXPECT_EQ(step[0], 1.0);
}

} // namespace
