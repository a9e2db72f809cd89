// The block kernels compiled for a width give the bits of the run-time
// loops: the same operations in the same order, for square blocks of the
// width and for the other shapes that fall back to the run-time loops.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Common/DenseMatVec.h"
#include "LinearSolvers/BlockKernels.h"

namespace {

// Values whose products and sums round differently in another order.
std::vector<double> values(int n, double seed)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) v[static_cast<std::size_t>(k)] = std::sin(seed + 1.7 * k) * std::exp(0.3 * k) / 3.0;
    return v;
}

template <int N>
void expectWidthMatchesRunTime(int m, int n)
{
    SCOPED_TRACE("width " + std::to_string(N) + ", block " + std::to_string(m) + " x " + std::to_string(n));
    const std::vector<double> A = values(m * n, 0.1 * N);
    const std::vector<double> B = values(n * n, 0.7 * N);
    const std::vector<double> x = values(n, 1.3);
    std::vector<double> fixed = values(m, 2.9), runTime = fixed;
    block_kernels::add<N>(m, n, fixed.data(), A.data(), m, x.data());
    block_kernels::add<0>(m, n, runTime.data(), A.data(), m, x.data());
    EXPECT_EQ(fixed, runTime) << "add";
    block_kernels::subtract<N>(m, n, fixed.data(), A.data(), m, x.data());
    block_kernels::subtract<0>(m, n, runTime.data(), A.data(), m, x.data());
    EXPECT_EQ(fixed, runTime) << "subtract";

    std::vector<double> C = values(m * n, 4.1), D = C;
    block_kernels::product<N>(m, n, n, C.data(), m, A.data(), m, B.data(), n);
    block_kernels::product<0>(m, n, n, D.data(), m, A.data(), m, B.data(), n);
    EXPECT_EQ(C, D) << "product";
    block_kernels::subtractProduct<N>(m, n, n, C.data(), m, A.data(), m, B.data(), n);
    block_kernels::subtractProduct<0>(m, n, n, D.data(), m, A.data(), m, B.data(), n);
    EXPECT_EQ(C, D) << "subtractProduct";
}

template <int M, int N>
void expectFixedProductMatchesRunTime()
{
    SCOPED_TRACE(std::to_string(M) + " x " + std::to_string(N));
    const std::vector<double> A = values(M * N, 0.5);
    const std::vector<double> x = values(N, 0.9);
    std::vector<double> fixed = values(M, 3.3), runTime = fixed;
    denseMatVecUpdateFixed<false, M, N>(fixed.data(), A.data(), x.data());
    denseMatVecUpdate<false>(M, N, runTime.data(), A.data(), M, x.data());
    EXPECT_EQ(fixed, runTime);
    denseMatVecUpdateFixed<true, M, N>(fixed.data(), A.data(), x.data());
    denseMatVecUpdate<true>(M, N, runTime.data(), A.data(), M, x.data());
    EXPECT_EQ(fixed, runTime);
}

// A row summed in registers over several blocks gives the bits of the
// unrolled product applied block by block in memory: update, the scaled
// column forms and the load, store and zero around them.
template <int N>
void expectRowSumMatchesFixedProduct()
{
    SCOPED_TRACE("row sum of width " + std::to_string(N));
    constexpr int kBlocks = 3;
    const std::vector<double> A = values(kBlocks * N * N, 0.3 * N);
    const std::vector<double> x = values(kBlocks * N, 1.1);
    const std::vector<double> start = values(N, 2.3);
    for (const bool subtract : {false, true}) {
        SCOPED_TRACE(subtract ? "subtract" : "add");
        std::vector<double> expected = start, got(N, -7.0);
        block_kernels::RowSum<N> sum;
        sum.load(start.data());
        for (int b = 0; b < kBlocks; ++b) {
            const double* block = A.data() + b * N * N;
            const double* xb = x.data() + b * N;
            if (subtract) {
                denseMatVecUpdateFixed<true, N, N>(expected.data(), block, xb);
                sum.template update<true>(block, xb);
            } else {
                denseMatVecUpdateFixed<false, N, N>(expected.data(), block, xb);
                sum.template update<false>(block, xb);
            }
        }
        sum.store(got.data());
        EXPECT_EQ(got, expected);
    }
    // Columns times scalars: a first product set, then added and
    // subtracted, as y = a0 s0; y += a1 s1; y -= a2 s2 entry by entry.
    std::vector<double> expected(N), got(N, -7.0);
    for (int r = 0; r < N; ++r) {
        expected[r] = A[r] * x[0];
        expected[r] += A[N + r] * x[1];
        expected[r] -= A[2 * N + r] * x[2];
    }
    block_kernels::RowSum<N> sum;
    sum.setScaled(A.data(), x[0]);
    sum.template updateScaled<false>(A.data() + N, x[1]);
    sum.template updateScaled<true>(A.data() + 2 * N, x[2]);
    sum.store(got.data());
    EXPECT_EQ(got, expected) << "scaled columns";
    // From zero: products of -0 added to a zero start give +0, as the
    // loops' y = 0 then y += a x do (a start of a x alone would keep -0).
    const std::vector<double> negativeZeros(N * N, -0.0), unit(N, 1.0);
    std::vector<double> fromZero(N, -7.0);
    sum.zero();
    sum.template update<false>(negativeZeros.data(), unit.data());
    sum.store(fromZero.data());
    for (int r = 0; r < N; ++r) EXPECT_FALSE(std::signbit(fromZero[r])) << "from zero, entry " << r;
}

TEST(BlockKernels, RowSumsGiveTheBitsOfTheUnrolledProduct)
{
    expectRowSumMatchesFixedProduct<1>();
    expectRowSumMatchesFixedProduct<2>();
    expectRowSumMatchesFixedProduct<3>();
    expectRowSumMatchesFixedProduct<4>();
}

TEST(BlockKernels, FixedWidthsGiveTheBitsOfTheRunTimeLoops)
{
    expectWidthMatchesRunTime<1>(1, 1);
    expectWidthMatchesRunTime<2>(2, 2);
    expectWidthMatchesRunTime<3>(3, 3);
    expectWidthMatchesRunTime<4>(4, 4);
    // Other shapes under a width: the run-time loops.
    expectWidthMatchesRunTime<3>(2, 3);
    expectWidthMatchesRunTime<3>(3, 1);
    expectWidthMatchesRunTime<4>(4, 2);

    // The unrolled product, with and without the four-column groups.
    expectFixedProductMatchesRunTime<2, 2>();
    expectFixedProductMatchesRunTime<3, 3>();
    expectFixedProductMatchesRunTime<4, 4>();
    expectFixedProductMatchesRunTime<5, 5>();
    expectFixedProductMatchesRunTime<6, 6>();
    expectFixedProductMatchesRunTime<3, 7>();
}

}  // namespace
