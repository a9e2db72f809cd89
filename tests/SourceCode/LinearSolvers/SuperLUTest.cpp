// The SuperLU library solver: its failure messages and SuperLU's status.

#include "LinearSolvers/SuperLU.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>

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

// A matrix with the pattern of the last one, or with an entry left out (as
// a zero derivative is), keeps its analysis (checks and ordering): it is
// factorized in the held pattern; one with an entry outside the held
// pattern is analysed again (the union) but keeps the ordering; a quite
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
        {thinned, 1, 1},
        {full, 2, 1},
        {thinned, 2, 1},
        {trux_test::reservoirMatrix(6, 5, 2, 1), 2, 1},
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

// Held matrices factorized together on several threads give the bits of
// the same matrices factorized and solved one at a time by a solver that
// sees them in the same order, for plain and transposed solves.  Among them
// are matrices whose pattern lies within the held one and ones outside it,
// whose setMatrix factorizes the matrices held before it changes the
// pattern.
TEST(SuperLU, HeldFactorizationsOnSeveralThreadsMatchOneAtATime)
{
    // The grid matrix without every fifth coupling of rows 20 to 29.
    const auto thinned = [](unsigned seed) {
        const trux_test::TestCsr a = trux_test::reservoirMatrix(9, 8, 2, seed);
        trux_test::TestCsr t;
        for (int i = 0; i < a.n; ++i) {
            for (int k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k)
                if (i < 20 || i >= 30 || a.column[k] == i || (k - a.rowStart[i]) % 5 != 3) t.add(a.column[k], a.value[k]);
            t.endRow();
        }
        return t;
    };
    const trux_test::TestCsr matrices[] = {thinned(5), trux_test::reservoirMatrix(9, 8, 2, 4), thinned(6),
                                           trux_test::reservoirMatrix(9, 8, 2, 7), thinned(8),
                                           trux_test::reservoirMatrix(8, 9, 2, 9), thinned(10)};
    const int count = static_cast<int>(std::size(matrices));
    const int nrhs = 2;
    for (bool transposed : {false, true}) {
        ParametersForLibrarySolvers p;
        SuperLU alone(&p);
        alone.setTransposed(transposed);
        std::vector<std::vector<double>> expected(count), b(count);
        CsrMatrix m;
        for (int k = 0; k < count; ++k) {
            trux_test::fillCsrMatrix(m, matrices[k]);
            b[k] = trux_test::randomVector(matrices[k].n * nrhs, 20 + k);
            ASSERT_EQ(trux_test::solveWith(alone, m, nrhs, b[k], expected[k]), LibrarySolverStatus::Success);
        }
        SuperLU held(&p);
        held.setTransposed(transposed);
        omp_set_num_threads(4);
        for (int k = 0; k < count; ++k) {
            trux_test::fillCsrMatrix(m, matrices[k]);
            ASSERT_EQ(held.setMatrix(&m, nrhs), LibrarySolverStatus::Success);
            ASSERT_EQ(held.hold(k), LibrarySolverStatus::Success);
        }
        held.factorizeHeld();
        for (int k = 0; k < count; ++k) {
            std::vector<double> x(b[k].size());
            ASSERT_EQ(held.solveHeld(k, x.data(), b[k].data()), LibrarySolverStatus::Success) << k;
            EXPECT_EQ(x, expected[k]) << k;
            const int n = matrices[k].n;
            for (int r = 0; r < nrhs; ++r) {
                const std::vector<double> xr(x.begin() + r * n, x.begin() + (r + 1) * n);
                const std::vector<double> br(b[k].begin() + r * n, b[k].begin() + (r + 1) * n);
                const std::vector<double> ax = transposed ? trux_test::multiplyTransposed(matrices[k], xr)
                                                          : trux_test::multiply(matrices[k], xr);
                EXPECT_LT(trux_test::maxAbsDifference(ax.data(), br), 1e-10) << k;
            }
        }
        EXPECT_EQ(held.analyses(), alone.analyses());
        EXPECT_EQ(held.orderings(), alone.orderings());
        EXPECT_EQ(held.orderings(), 2);
        // A slot solved is free: solving it again fails.
        std::vector<double> x(b[0].size());
        trux_test::captureStdout(
            [&] { EXPECT_EQ(held.solveHeld(0, x.data(), b[0].data()), LibrarySolverStatus::LibraryError); });
    }
    omp_set_num_threads(1);
}

// The same held matrices factorized on one thread and on four: the same
// bits (each factorization's SuperLU state is its own).
TEST(SuperLU, HeldFactorizationsDoNotDependOnTheThreadCount)
{
    const int count = 8;
    ParametersForLibrarySolvers p;
    std::vector<std::vector<double>> solutions[2];
    for (int threads : {1, 4}) {
        SuperLU held(&p);
        held.setTransposed(true);
        CsrMatrix m;
        omp_set_num_threads(threads);
        std::vector<std::vector<double>> b(count);
        for (int k = 0; k < count; ++k) {
            const trux_test::TestCsr a = trux_test::reservoirMatrix(12, 10, 2, 40 + k);
            trux_test::fillCsrMatrix(m, a);
            b[k] = trux_test::randomVector(a.n, 60 + k);
            ASSERT_EQ(held.setMatrix(&m, 1), LibrarySolverStatus::Success);
            ASSERT_EQ(held.hold(k), LibrarySolverStatus::Success);
        }
        held.factorizeHeld();
        std::vector<std::vector<double>>& out = solutions[threads == 1 ? 0 : 1];
        for (int k = 0; k < count; ++k) {
            out.emplace_back(b[k].size());
            ASSERT_EQ(held.solveHeld(k, out.back().data(), b[k].data()), LibrarySolverStatus::Success);
        }
    }
    omp_set_num_threads(1);
    EXPECT_EQ(solutions[0], solutions[1]);
}


// With reuse on, held matrices that drift away from one another step by
// step (as an adjoint sweep's Jacobians do) are solved by GMRES with the
// factors of an earlier one: every solution meets the tolerance and agrees
// with a direct solve; the first matrix, one whose iterations have grown
// past the mean cost of its reference, one far from the reference and one
// of another order are factorized, the others are not.  Two solvers that
// see the same matrices, one on one thread and one on three, give the same
// bits.
TEST(SuperLU, ReusedFactorsSolveDriftingMatricesToTheTolerance)
{
    const trux_test::TestCsr base = trux_test::reservoirMatrix(12, 10, 2, 3);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> direction(base.value.size());
    for (double& d : direction) d = u(gen);
    // Matrix k: every entry moved by 1 % of its size times k.
    const auto drifted = [&](int k) {
        trux_test::TestCsr a = base;
        for (std::size_t e = 0; e < a.value.size(); ++e) a.value[e] *= 1.0 + 0.01 * k * direction[e];
        return a;
    };
    std::vector<trux_test::TestCsr> matrices;
    for (int k = 0; k < 30; ++k) matrices.push_back(drifted(k));
    matrices.push_back(trux_test::reservoirMatrix(12, 10, 2, 77));  // far from all of them
    matrices.push_back(trux_test::reservoirMatrix(10, 10, 2, 5));   // another order
    matrices.push_back(drifted(31));
    const int count = static_cast<int>(matrices.size());
    for (bool transposed : {false, true}) {
        SCOPED_TRACE(transposed ? "transposed" : "plain");
        ParametersForLibrarySolvers p;
        SuperLU alone(&p);
        alone.setTransposed(transposed);
        std::vector<std::vector<double>> solutions[2];
        HeldSolveCounts counts[2];
        for (int pass = 0; pass < 2; ++pass) {
            omp_set_num_threads(pass == 0 ? 1 : 3);
            SuperLU held(&p);
            held.setTransposed(transposed);
            held.setFactorReuse(true);
            CsrMatrix m;
            long long factorizations = 0;
            for (int k = 0; k < count; ++k) {
                const trux_test::TestCsr& a = matrices[static_cast<std::size_t>(k)];
                const std::vector<double> b = trux_test::randomVector(a.n, 100 + k);
                std::vector<double> expected;
                trux_test::fillCsrMatrix(m, a);
                if (pass == 0) {
                    ASSERT_EQ(trux_test::solveWith(alone, m, 1, b, expected), LibrarySolverStatus::Success);
                }
                ASSERT_EQ(held.setMatrix(&m, 1), LibrarySolverStatus::Success);
                ASSERT_EQ(held.hold(0), LibrarySolverStatus::Success);
                held.factorizeHeld();  // does nothing with reuse
                std::vector<double> x(b.size());
                ASSERT_EQ(held.solveHeld(0, x.data(), b.data()), LibrarySolverStatus::Success) << k;
                const std::vector<double> ax = transposed ? trux_test::multiplyTransposed(a, x) : trux_test::multiply(a, x);
                double r = 0.0, bb = 0.0;
                for (std::size_t i = 0; i < b.size(); ++i) {
                    r += (ax[i] - b[i]) * (ax[i] - b[i]);
                    bb += b[i] * b[i];
                }
                const long long now = held.heldSolveCounts().factorizations;
                // A solve by the reference meets GMRES's tolerance (a direct
                // one's residual is that of its pivots, here up to 4e-12).
                if (now == factorizations) {
                    EXPECT_LT(std::sqrt(r / bb), SuperLU::kReuseTolerance) << k;
                }
                if (pass == 0) {
                    double largest = 0.0;
                    for (double v : expected) largest = std::max(largest, std::fabs(v));
                    EXPECT_LT(trux_test::maxAbsDifference(x.data(), expected), 1e-9 * largest) << k;
                }
                // The first, the far one and the one of another order.
                if (k == 0 || k == 30 || k == 31) {
                    EXPECT_EQ(now, factorizations + 1) << k;
                }
                factorizations = now;
                solutions[pass].push_back(x);
            }
            counts[pass] = held.heldSolveCounts();
        }
        omp_set_num_threads(1);
        EXPECT_EQ(solutions[0], solutions[1]);
        EXPECT_EQ(counts[0].solves, count);
        EXPECT_EQ(counts[0].factorizations, counts[1].factorizations);
        EXPECT_EQ(counts[0].iterations, counts[1].iterations);
        // The drift makes the reference dearer: some of the 30 drifting
        // matrices are factorized again, most are not.
        EXPECT_GT(counts[0].factorizations, 4);
        EXPECT_LT(counts[0].factorizations, count / 2);
        EXPECT_GT(counts[0].iterations, 0);
    }
}

// Drifting matrices held in batches of 8 and solved in slot order: when
// the reference is due, it is renewed from a matrix up to kRenewalAhead
// slots later, which serves the solves on both sides of it; every solution
// meets the tolerance, and the drifting sequence takes fewer
// factorizations than in batches of one (renewal at the next matrix).  On
// one thread and on three the bits are the same.
TEST(SuperLU, ReusedFactorsAreRenewedFromAMatrixAhead)
{
    const trux_test::TestCsr base = trux_test::reservoirMatrix(12, 10, 2, 3);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> direction(base.value.size());
    for (double& d : direction) d = u(gen);
    constexpr int kMatrices = 48;
    std::vector<trux_test::TestCsr> matrices;
    for (int k = 0; k < kMatrices; ++k) {
        trux_test::TestCsr a = base;
        for (std::size_t e = 0; e < a.value.size(); ++e) a.value[e] *= 1.0 + 0.01 * k * direction[e];
        matrices.push_back(a);
    }
    ParametersForLibrarySolvers p;
    const auto sweep = [&](int batch, int threads, std::vector<std::vector<double>>& solutions) {
        omp_set_num_threads(threads);
        SuperLU held(&p);
        held.setTransposed(true);
        held.setFactorReuse(true);
        std::vector<CsrMatrix> m(static_cast<std::size_t>(batch));
        for (int first = 0; first < kMatrices; first += batch) {
            const int count = std::min(batch, kMatrices - first);
            for (int k = 0; k < count; ++k) {
                trux_test::fillCsrMatrix(m[k], matrices[static_cast<std::size_t>(first + k)]);
                EXPECT_EQ(held.setMatrix(&m[k], 1), LibrarySolverStatus::Success);
                EXPECT_EQ(held.hold(k), LibrarySolverStatus::Success);
            }
            for (int k = 0; k < count; ++k) {
                const trux_test::TestCsr& a = matrices[static_cast<std::size_t>(first + k)];
                const std::vector<double> b = trux_test::randomVector(a.n, 100 + first + k);
                std::vector<double> x(b.size());
                EXPECT_EQ(held.solveHeld(k, x.data(), b.data()), LibrarySolverStatus::Success) << first + k;
                const std::vector<double> ax = trux_test::multiplyTransposed(a, x);
                double r = 0.0, bb = 0.0;
                for (std::size_t i = 0; i < b.size(); ++i) {
                    r += (ax[i] - b[i]) * (ax[i] - b[i]);
                    bb += b[i] * b[i];
                }
                // A direct solve's residual is that of its pivots (up to
                // 4e-12 here); a reused one meets the tolerance.
                EXPECT_LT(std::sqrt(r / bb), 10.0 * SuperLU::kReuseTolerance) << first + k;
                solutions.push_back(x);
            }
        }
        omp_set_num_threads(1);
        return held.heldSolveCounts();
    };
    std::vector<std::vector<double>> one, ahead, aheadOnThree;
    const HeldSolveCounts next = sweep(1, 1, one);
    const HeldSolveCounts renewed = sweep(8, 1, ahead);
    const HeldSolveCounts onThree = sweep(8, 3, aheadOnThree);
    EXPECT_EQ(renewed.solves, kMatrices);
    // A reference from ahead serves more matrices: fewer factorizations
    // (8 against 14 here), for a few more iterations each saves (17 here).
    EXPECT_GT(renewed.factorizations, 2);
    EXPECT_LT(renewed.factorizations, next.factorizations);
    EXPECT_LT(renewed.iterations, next.iterations + 25 * (next.factorizations - renewed.factorizations));
    EXPECT_EQ(ahead, aheadOnThree);
    EXPECT_EQ(renewed.iterations, onThree.iterations);
}

// A reused solve starts from the solutions of the solves before it: after
// a factorized matrix, a slightly moved one with the same right-hand side
// needs a few iterations, and the same one again none at all (its start
// holds the answer).  A new sweep (setFactorReuse) starts from zero again.
TEST(SuperLU, ReusedSolvesStartFromTheLastSolutions)
{
    const trux_test::TestCsr base = trux_test::reservoirMatrix(12, 10, 2, 3);
    trux_test::TestCsr moved = base;
    std::mt19937 gen(4);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& v : moved.value) v *= 1.0 + 0.02 * u(gen);
    const std::vector<double> b = trux_test::randomVector(base.n, 9);
    ParametersForLibrarySolvers p;
    SuperLU held(&p);
    held.setTransposed(true);
    CsrMatrix m;
    std::vector<double> x(b.size());
    const auto solve = [&](const trux_test::TestCsr& a) {
        trux_test::fillCsrMatrix(m, a);
        EXPECT_EQ(held.setMatrix(&m, 1), LibrarySolverStatus::Success);
        EXPECT_EQ(held.hold(0), LibrarySolverStatus::Success);
        const long long before = held.heldSolveCounts().iterations;
        EXPECT_EQ(held.solveHeld(0, x.data(), b.data()), LibrarySolverStatus::Success);
        return held.heldSolveCounts().iterations - before;
    };
    for (int sweep = 0; sweep < 2; ++sweep) {
        SCOPED_TRACE(sweep);
        held.setFactorReuse(true);
        const long long factorizations = held.heldSolveCounts().factorizations;
        EXPECT_EQ(solve(base), 0);  // factorized
        EXPECT_EQ(held.heldSolveCounts().factorizations, factorizations + 1);
        EXPECT_GT(solve(moved), 0);
        EXPECT_EQ(solve(moved), 0);
        EXPECT_EQ(held.heldSolveCounts().factorizations, factorizations + 1);
    }
}

} // namespace
