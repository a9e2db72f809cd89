// The size-fixed forms of the small dense kernels give the same bits as
// the run-time forms (the Schur elimination of the block system takes the
// fixed forms, and a run's results must not depend on which one ran).

#include "Common/DenseBlockFixed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<double> randomBlock(std::mt19937& rng, int rows, int cols, int ld)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(static_cast<std::size_t>(ld) * cols, -777.0);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) a[i + static_cast<std::size_t>(j) * ld] = u(rng);
    return a;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

template <int N>
void expectInverseAsRunTime(std::mt19937& rng, int ld, bool singular)
{
    std::vector<double> fixed = randomBlock(rng, N, N, ld);
    // A singular block: its last column a copy of its first.
    if (singular)
        for (int i = 0; i < N; ++i) fixed[i + static_cast<std::size_t>(N - 1) * ld] = fixed[i];
    std::vector<double> runTime = fixed;
    std::vector<int> fixedWork(2 * N, -1), runTimeWork(2 * N, -1);
    const int a = dense_block::invertFullPivoting<N>(N, fixed.data(), ld, fixedWork.data());
    const int b = dense_block::invertFullPivoting<0>(N, runTime.data(), ld, runTimeWork.data());
    EXPECT_EQ(a, b) << "n " << N << ", ld " << ld;
    EXPECT_TRUE(sameBits(fixed, runTime)) << "n " << N << ", ld " << ld;
    EXPECT_EQ(fixedWork, runTimeWork) << "n " << N << ", ld " << ld;
}

template <int M, int N, int I>
void expectProductAsRunTime(std::mt19937& rng, int lda, int ldb)
{
    const std::vector<double> A = randomBlock(rng, M, I, lda);
    std::vector<double> fixed = randomBlock(rng, I, N, ldb);
    std::vector<double> runTime = fixed;
    std::vector<double> W(static_cast<std::size_t>(M) * N);
    // B := A B in place, as the elimination uses it (M = I).
    dense_block::productThroughWork<M, N, I>(M, N, I, A.data(), lda, fixed.data(), ldb, W.data(), fixed.data(), ldb);
    dense_block::productThroughWork<0, 0, 0>(M, N, I, A.data(), lda, runTime.data(), ldb, W.data(), runTime.data(),
                                             ldb);
    EXPECT_TRUE(sameBits(fixed, runTime)) << M << " x " << N << " by " << I;
}

}  // namespace

TEST(DenseBlockFixed, InverseGivesTheRunTimeBitsAndPivots)
{
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 50; ++trial) {
        const bool singular = trial % 10 == 9;
        expectInverseAsRunTime<1>(rng, 1 + trial % 2, false);
        expectInverseAsRunTime<2>(rng, 2 + trial % 3, singular);
        expectInverseAsRunTime<3>(rng, 3 + trial % 3, singular);
        expectInverseAsRunTime<4>(rng, 4 + trial % 2, singular);
    }
}

// The written-out 2 x 2 inverse against the run-time form on blocks chosen
// for its pivot choice: the largest entry in each position, ties (the
// first in column then row order wins), zeros and signed zeros, a block
// singular at the first or the second step, an entry too small to pivot
// on, and NaN, which never wins a pivot.
TEST(DenseBlockFixed, TwoByTwoInverseGivesTheRunTimeBitsOnPivotChoices)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double a00, a10, a01, a11;
    };
    const Case cases[] = {
        {"largest at (0, 0)", 4.0, 1.0, -2.0, 3.0},
        {"largest at (1, 0)", 1.0, -4.0, 2.0, 3.0},
        {"largest at (0, 1)", 1.0, 2.0, -4.0, 3.0},
        {"largest at (1, 1)", 1.0, 2.0, 3.0, -4.0},
        {"all four tied", -2.0, 2.0, 2.0, -2.0},
        {"tie in the second column", 1.0, 0.5, -3.0, 3.0},
        {"diagonal", 0.0, 0.0, 0.0, 0.0 + 5.0},
        {"anti-diagonal with signed zeros", -0.0, 3.0, -2.0, 0.0},
        {"all zero", 0.0, -0.0, 0.0, 0.0},
        {"too small to pivot on", 1e-17, -1e-18, 1e-18, 1e-17},
        {"singular at the second step", 1.0, 2.0, 2.0, 4.0},
        {"second pivot too small", 1.0, 1.0, 1.0, 1.0 + 1e-17},
        {"NaN beside the largest", nan, 1.0, 2.0, 3.0},
        {"NaN at the second pivot", 5.0, 1.0, 2.0, nan},
    };
    for (const Case& c : cases)
        for (int ld : {2, 3}) {
            std::vector<double> fixed(static_cast<std::size_t>(2 * ld), -777.0);
            fixed[0] = c.a00;
            fixed[1] = c.a10;
            fixed[static_cast<std::size_t>(ld)] = c.a01;
            fixed[static_cast<std::size_t>(ld) + 1] = c.a11;
            std::vector<double> runTime = fixed;
            std::vector<int> fixedWork(4, -1), runTimeWork(4, -1);
            const int a = dense_block::invertFullPivoting<2>(2, fixed.data(), ld, fixedWork.data());
            const int b = dense_block::invertFullPivoting<0>(2, runTime.data(), ld, runTimeWork.data());
            EXPECT_EQ(a, b) << c.name << ", ld " << ld;
            EXPECT_TRUE(sameBits(fixed, runTime)) << c.name << ", ld " << ld;
            EXPECT_EQ(fixedWork, runTimeWork) << c.name << ", ld " << ld;
        }
}

// The written-out 3 x 3 inverse against the steps it unrolls, bit for bit in
// the block (and the padding below it), the pivot records and the return
// code: on blocks chosen for the pivot choice of each step (the largest
// entry in each position, ties of magnitude, which the first in column then
// row order wins, signed zeros, NaN, which never wins), blocks singular or
// too small to pivot on at the first, second or last step (a zero row, a
// zero column, dependent rows, permuted identities scaled down), and many
// random blocks, some of them nearly singular.
TEST(DenseBlockFixed, ThreeByThreeInverseGivesTheStepsBitsAndPivots)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double a[9];  // column-major
    };
    std::vector<Case> cases = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"largest at (2, 1)", {1, 2, 0.5, -3, 0.25, 9, 2, -1, 4}},
        {"largest at (1, 2) then (2, 0)", {1, 2, -5, 0.5, 1, 3, 2, -9, 4}},
        {"largest at (2, 2)", {1, 0.5, 2, 0.25, 3, -1, 2, 1, -8}},
        {"all nine tied", {2, -2, 2, -2, 2, 2, 2, 2, -2}},
        {"ties in the trailing block", {4, 1, 1, 1, 3, -3, 1, 3, 3}},
        {"tie of first and last entries", {-5, 1, 2, 1, 1, 1, 2, 1, 5}},
        {"cyclic permutation", {0, 1, 0, 0, 0, 1, 1, 0, 0}},
        {"swap of rows 0 and 2", {0, 0, 1, 0, 1, 0, 1, 0, 0}},
        {"permuted identity, scaled", {0, 0, -3, 0.5, 0, 0, 0, 7, 0}},
        {"permuted identity scaled below a pivot", {0, 0, 1e-17, 1, 0, 0, 0, 1, 0}},
        {"signed zeros", {-0.0, 3, 0, 0, -0.0, -2, 4, 0, -0.0}},
        {"all zero", {0, -0.0, 0, 0, 0, -0.0, 0, 0, 0}},
        {"zero first row", {0, 1, 2, 0, 3, 1, 0, -1, 5}},
        {"zero middle row", {1, 0, 2, 3, 0, 1, -1, 0, 5}},
        {"zero last column", {1, 2, 3, -1, 4, 2, 0, 0, 0}},
        {"dependent rows", {1, 2, 3, 2, 4, 6, -1, 0.5, 2}},
        {"rank one", {1, 2, 3, 2, 4, 6, 3, 6, 9}},
        {"singular at the last step", {4, 1, 2, 1, 3, 4, 5, 4, 6}},
        {"last pivot too small", {1, 0, 0, 0, 1, 0, 0, 0, 1e-17}},
        {"second pivot too small", {1, 1e-18, 0, 1e-18, 1e-17, 0, 0, 0, 1e-17}},
        {"too small everywhere", {1e-17, -1e-18, 1e-18, 1e-18, 1e-17, 0, 0, 0, -1e-17}},
        {"nearly singular", {1, 2, 3, 4, 5, 6, 7, 8, 9 + 1e-12}},
        {"NaN beside the largest", {nan, 1, 2, 3, 9, 1, 2, 0.5, 4}},
        {"NaN in the trailing block", {9, 1, 2, 3, nan, 1, 2, 0.5, 4}},
        {"NaN at the last pivot", {9, 1, 2, 3, 5, 1, 2, 0.5, nan}},
        {"infinity", {1, 2, 3, 4, INFINITY, 6, 7, 8, 9}},
    };
    std::mt19937 rng(33);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 400; ++trial) {
        Case c{"random", {}};
        for (double& v : c.a) v = u(rng);
        // Every fourth one nearly singular: a column close to a combination
        // of the other two.
        if (trial % 4 == 3)
            for (int i = 0; i < 3; ++i) {
                const double* a = c.a;
                c.a[i + 3 * (trial % 3)] =
                    a[i + 3 * ((trial + 1) % 3)] - 0.5 * a[i + 3 * ((trial + 2) % 3)] + 1e-14 * u(rng);
            }
        // Every seventh one with entries of equal magnitude.
        if (trial % 7 == 6)
            for (double& v : c.a) v = v < 0.0 ? -0.5 : 0.5;
        cases.push_back(c);
    }
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        for (int ld : {3, 5}) {
            std::vector<double> fixed(static_cast<std::size_t>(3 * ld), -777.0);
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) fixed[i + static_cast<std::size_t>(j) * ld] = c.a[i + 3 * j];
            std::vector<double> steps = fixed;
            std::vector<int> fixedWork(6, -1), stepsWork(6, -1);
            const int a = dense_block::invertThreeFullPivoting(fixed.data(), ld, fixedWork.data());
            const int b = dense_block::invertFullPivotingSteps<3>(3, steps.data(), ld, stepsWork.data());
            EXPECT_EQ(a, b) << c.name << " " << n << ", ld " << ld;
            EXPECT_TRUE(sameBits(fixed, steps)) << c.name << " " << n << ", ld " << ld;
            EXPECT_EQ(fixedWork, stepsWork) << c.name << " " << n << ", ld " << ld;
        }
    }
}

TEST(DenseBlockFixed, ProductGivesTheRunTimeBits)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        expectProductAsRunTime<1, 3, 1>(rng, 1, 1);
        expectProductAsRunTime<2, 3, 2>(rng, 2, 2);
        expectProductAsRunTime<2, 1, 2>(rng, 2, 2);
        expectProductAsRunTime<3, 2, 3>(rng, 3, 4);
        expectProductAsRunTime<3, 1, 3>(rng, 3, 3);
    }
}
