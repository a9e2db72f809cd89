// GMRES preconditioned by a neighbouring matrix's factors, started from
// earlier solutions: whatever the start, the result meets the tolerance on
// the true residual and equals a direct solve; a start that holds the
// solution needs no iteration, and one near it fewer than none.  The
// solves give the same bits on one thread and on two.

#include "LinearSolvers/ReusedFactorSolve.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "Common/ParallelLoop.h"
#include "LinearSolvers/SuperLU.h"
#include "tests/SourceCode/Platform/SparseTestMatrices.h"

namespace {

using trux_test::TestCsr;

// Every entry of `base` moved by `drift` of its size in a random direction.
TestCsr drifted(const TestCsr& base, double drift, unsigned seed)
{
    TestCsr a = base;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& v : a.value) v *= 1.0 + drift * u(gen);
    return a;
}

pardiso_layer::SparsePattern patternOf(const TestCsr& a)
{
    pardiso_layer::SparsePattern p;
    std::vector<int> scratch;
    EXPECT_TRUE(p.assign(a.n, a.rowStart.data(), a.column.data(), 0, scratch));
    p.order(pardiso_layer::ColumnOrdering::kNestedDissection);
    return p;
}

// op(A)^-1 b by a factorization of A itself.
std::vector<double> directSolve(const pardiso_layer::SparsePattern& p, const TestCsr& a, bool transposed,
                                const std::vector<double>& b)
{
    pardiso_layer::SuperLUFactors f;
    EXPECT_EQ(f.factorize(p, a.value.data(), false), 0);
    pardiso_layer::SolveRequest request;
    request.transposed = transposed;
    pardiso_layer::SolveReport report;
    std::vector<double> x(b.size());
    f.solve(p, request, b.data(), x.data(), report);
    return x;
}

double relativeResidual(const TestCsr& a, bool transposed, const std::vector<double>& x, const std::vector<double>& b)
{
    const std::vector<double> ax = transposed ? trux_test::multiplyTransposed(a, x) : trux_test::multiply(a, x);
    double r = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) r += (b[i] - ax[i]) * (b[i] - ax[i]);
    return std::sqrt(r / trux_test::dot(b, b));
}

enum class StartKind {
    kNone,
    kSolution,             // the solution itself
    kZeroAndMultiples,     // 0, the solution, twice the solution: one kept
    kNearbySolution,       // the solution of a system with b moved by 1e-4
    kRandom,               // vectors unrelated to the solution
};

struct StartCase {
    const char* name;
    StartKind kind;
    // The iterations compared with those from zero: -1 fewer, 0 none at
    // all, 1 any number.
    int iterations;
};

TEST(ReusedFactorSolve, EveryStartMeetsTheToleranceAndGoodOnesSaveIterations)
{
    const TestCsr reference = trux_test::reservoirMatrix(14, 12, 2, 3);
    const TestCsr a = drifted(reference, 0.05, 7);
    const pardiso_layer::SparsePattern p = patternOf(a);
    const int n = a.n;
    pardiso_layer::SuperLUFactors factors;
    ASSERT_EQ(factors.factorize(p, reference.value.data(), false), 0);
    factors.keepRoundedCopy();
    const double tolerance = SuperLU::kReuseTolerance;
    const int limit = SuperLU::kReuseIterationLimit;

    const StartCase cases[] = {
        {"none", StartKind::kNone, 1},
        {"the solution", StartKind::kSolution, 0},
        {"zero, the solution and its multiple", StartKind::kZeroAndMultiples, 0},
        {"a nearby solution", StartKind::kNearbySolution, -1},
        {"random vectors", StartKind::kRandom, 1},
    };
    for (bool transposed : {false, true}) {
        const std::vector<double> b = trux_test::randomVector(n, 21);
        const std::vector<double> expected = directSolve(p, a, transposed, b);
        ReusedFactorSolve solver;
        std::vector<double> x(n);
        const ReusedFactorSolve::Result fromZero =
            solver.solve(p, a.value.data(), transposed, factors, b.data(), x.data(), limit, tolerance, {});
        ASSERT_TRUE(fromZero.converged);
        ASSERT_GT(fromZero.iterations, 3);
        for (const StartCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (transposed ? ", transposed" : ", plain"));
            std::vector<double> vectors;
            const auto add = [&](const std::vector<double>& v, double scale) {
                for (double value : v) vectors.push_back(scale * value);
            };
            switch (c.kind) {
            case StartKind::kNone: break;
            case StartKind::kSolution: add(expected, 1.0); break;
            case StartKind::kZeroAndMultiples:
                add(std::vector<double>(n, 0.0), 1.0);
                add(expected, 1.0);
                add(expected, 2.0);
                break;
            case StartKind::kNearbySolution: {
                std::vector<double> moved = b;
                const std::vector<double> noise = trux_test::randomVector(n, 5);
                for (int i = 0; i < n; ++i) moved[i] += 1e-4 * noise[i] * trux_test::maxAbs(b);
                add(directSolve(p, a, transposed, moved), 1.0);
                break;
            }
            case StartKind::kRandom:
                add(trux_test::randomVector(n, 31), 1.0);
                add(trux_test::randomVector(n, 32), 1.0);
                break;
            }
            ReusedFactorSolve::Start start;
            start.vectors = vectors.data();
            start.count = static_cast<int>(vectors.size()) / n;
            start.stride = static_cast<std::size_t>(n);
            const ReusedFactorSolve::Result result =
                solver.solve(p, a.value.data(), transposed, factors, b.data(), x.data(), limit, tolerance, start);
            ASSERT_TRUE(result.converged);
            EXPECT_LT(relativeResidual(a, transposed, x, b), tolerance * 10.0);
            EXPECT_LT(trux_test::maxAbsDifference(x.data(), expected), 1e-9 * trux_test::maxAbs(expected));
            if (c.iterations == 0) {
                EXPECT_EQ(result.iterations, 0);
            } else if (c.iterations < 0) {
                EXPECT_LT(result.iterations, fromZero.iterations);
            } else {
                EXPECT_LE(result.iterations, fromZero.iterations + 1);
            }
        }
    }
}

// On a matrix large enough that the products with op(A) take two threads:
// the same bits on one thread and on two, the tolerance met, the direct
// solve's answer; also with a reference factorized in single precision,
// which serves a transposed solve as well (a few more iterations at most).
TEST(ReusedFactorSolve, SolvesOnTwoThreadsGiveTheBitsOfOne)
{
    const TestCsr reference = trux_test::reservoirMatrix(64, 48, 2, 13, 1.0);
    const TestCsr a = drifted(reference, 0.02, 17);
    ASSERT_GE(a.n, kParallelLoopThreshold);
    const pardiso_layer::SparsePattern p = patternOf(a);
    const std::vector<double> b = trux_test::randomVector(a.n, 23);
    struct Case {
        const char* name;
        bool transposed;
        bool single;
    };
    const Case cases[] = {
        {"plain, double factors", false, false},
        {"transposed, double factors", true, false},
        {"transposed, single factors", true, true},
    };
    int doubleIterations = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pardiso_layer::SuperLUFactors factors;
        ASSERT_EQ(c.single ? factors.factorizeInSingle(p, reference.value.data())
                           : factors.factorize(p, reference.value.data(), false),
                  0);
        factors.keepRoundedCopy();
        const std::vector<double> expected = directSolve(p, a, c.transposed, b);
        std::vector<double> x[2];
        ReusedFactorSolve::Result result[2];
        const int before = omp_get_max_threads();
        for (int threads : {1, 2}) {
            omp_set_num_threads(threads);
            ReusedFactorSolve solver;
            x[threads - 1].assign(static_cast<std::size_t>(a.n), 0.0);
            result[threads - 1] = solver.solve(p, a.value.data(), c.transposed, factors, b.data(),
                                               x[threads - 1].data(), SuperLU::kReuseIterationLimit,
                                               SuperLU::kReuseTolerance, {});
        }
        omp_set_num_threads(before);
        ASSERT_TRUE(result[0].converged);
        EXPECT_EQ(result[0].iterations, result[1].iterations);
        EXPECT_EQ(x[0], x[1]);
        EXPECT_LT(relativeResidual(a, c.transposed, x[1], b), SuperLU::kReuseTolerance * 10.0);
        EXPECT_LT(trux_test::maxAbsDifference(x[1].data(), expected), 1e-9 * trux_test::maxAbs(expected));
        if (c.transposed && !c.single) doubleIterations = result[0].iterations;
        if (c.single) {
            EXPECT_LE(result[0].iterations, doubleIterations + 3);
        }
    }
}

} // namespace
