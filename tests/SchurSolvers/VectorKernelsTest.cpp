// The parallel vector kernels: dot product and norm against a long-double
// serial sum at 1 and 8 threads (the same bits at both), the element-wise
// kernels on long vectors, and the short cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <omp.h>

#include "SchurSolvers/VectorKernels.h"
#include "tests/SchurSolvers/KrylovTestSupport.h"

namespace {

using trux_test::ThreadCount;

TEST(VectorKernels, DotAndNormAgreeWithLongDoubleSumAtOneAndEightThreads)
{
    // The seed is fixed and the generator lives outside the loop, so each case draws the numbers
    // that follow those of the case before it.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    const struct {
        int n;
    } cases[] = {{1}, {1000}, {4096}, {100003}, {2500000}};
    for (const auto& c : cases) {
        std::vector<double> x(c.n), y(c.n);
        for (int i = 0; i < c.n; ++i) {
            // The exponent i % 7 - 3 runs from -3 to 3, so neighbouring terms differ in size by up
            // to 1e6 and the order of summation shows in the rounding.
            x[i] = value(rng) * std::pow(10.0, i % 7 - 3);
            y[i] = value(rng);
        }
        // The terms of the dot product have mixed signs and can nearly cancel, so its error is
        // measured against `scale`, the sum of |x[i] y[i]|. The squares cannot cancel, so the norm
        // is held to a bound relative to itself.
        long double dot = 0.0L, squares = 0.0L, scale = 0.0L;
        for (int i = 0; i < c.n; ++i) {
            dot += static_cast<long double>(x[i]) * y[i];
            squares += static_cast<long double>(x[i]) * x[i];
            scale += std::fabs(static_cast<long double>(x[i]) * y[i]);
        }
        double results[2][2];
        const int threads[2] = {1, 8};
        for (int t = 0; t < 2; ++t) {
            ThreadCount team(threads[t]);
            results[t][0] = schur::CPRT_dot(c.n, x.data(), y.data());
            results[t][1] = schur::CPRT_nrm2(c.n, x.data());
            // Rounding of n products summed in pieces: far below n eps.
            EXPECT_NEAR(results[t][0], static_cast<double>(dot), 1e-13 * static_cast<double>(scale))
                << c.n << " at " << threads[t];
            EXPECT_NEAR(results[t][1], std::sqrt(static_cast<double>(squares)),
                        1e-13 * std::sqrt(static_cast<double>(squares)))
                << c.n << " at " << threads[t];
        }
        // Floating-point addition is not associative: exact equality holds only if the result does
        // not depend on how the work is shared among the threads.
        EXPECT_EQ(results[0][0], results[1][0]) << c.n;
        EXPECT_EQ(results[0][1], results[1][1]) << c.n;
    }
}

TEST(VectorKernels, ElementwiseKernelsOnLongVectorsAtEightThreads)
{
    ThreadCount team(8);
    const int n = 50001;
    // The fill value -1 is no expected result in z or iy, so an element that a copy skips is
    // noticed.
    std::vector<double> x(n), y(n), z(n, -1.0);
    std::vector<int> ix(n), iy(n, -1);
    for (int i = 0; i < n; ++i) {
        x[i] = 0.5 * i;
        y[i] = 1.0 - i;
        ix[i] = 3 * i;
    }
    // Every value is a multiple of 0.5 and exact in a double, so 2 (0.5 i) + (1 - i) is exactly 1;
    // for i = 3, 3 - 2 = 1.
    schur::CPRT_axpy(n, 2.0, x.data(), y.data());
    schur::CPRT_dcopy(n, y.data(), z.data());
    schur::CPRT_icopy(n, ix.data(), iy.data());
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(y[i], 1.0) << i;
        ASSERT_EQ(z[i], 1.0) << i;
        ASSERT_EQ(iy[i], 3 * i) << i;
    }
    // z holds ones from the copy, so zeros can only come from this call.
    schur::CPRT_dset2a(n, 0.0, z.data());
    for (int i = 0; i < n; ++i) ASSERT_EQ(z[i], 0.0) << i;
}

TEST(VectorKernels, ShortCases)
{
    std::vector<double> x = {3.0, 4.0}, y = {7.0, 8.0};
    std::vector<int> ix = {5, 6}, iy = {1, 2};
    // sqrt(9 + 16) = 5 and 3 * 7 + 4 * 8 = 53, both exact.
    EXPECT_EQ(schur::CPRT_nrm2(2, x.data()), 5.0);
    EXPECT_EQ(schur::CPRT_dot(2, x.data(), y.data()), 53.0);
    schur::CPRT_axpy(2, 0.0, x.data(), y.data());
    EXPECT_EQ(y, (std::vector<double>{7.0, 8.0}));

    // n <= 0: nothing touched, sums 0.
    for (int n : {0, -3}) {
        EXPECT_EQ(schur::CPRT_dot(n, x.data(), y.data()), 0.0);
        EXPECT_EQ(schur::CPRT_nrm2(n, x.data()), 0.0);
        // A stray write would show: the first element of y would become 9 here.
        schur::CPRT_dset2a(n, 9.0, y.data());
        schur::CPRT_axpy(n, 9.0, x.data(), y.data());
        schur::CPRT_dcopy(n, x.data(), y.data());
        schur::CPRT_icopy(n, ix.data(), iy.data());
        EXPECT_EQ(y, (std::vector<double>{7.0, 8.0}));
        EXPECT_EQ(iy, (std::vector<int>{1, 2}));
    }
}

}  // namespace
