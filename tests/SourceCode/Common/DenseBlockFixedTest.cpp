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
