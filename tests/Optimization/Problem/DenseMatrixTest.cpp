// Dense helpers over BLAS and LAPACK: products in both forms, the thin SVD
// and the inverse, against hand-computed values and identities.

#include "Optimization/Problem/DenseMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OutputCapture.h"

namespace {

using trux_test::literal;
using trux_test::stdoutToStderr;

// Element (i, j) of a column-major matrix with r rows.
double at(const std::vector<double>& M, int r, int i, int j)
{
    return M[static_cast<std::size_t>(i + j * r)];
}

TEST(DenseMatrix, ProductIsColumnMajorAndBetaOneAddsToC)
{
    // A = [1 2 3; 4 5 6] (2 x 3), B = [1 0; 0 1; 1 1] (3 x 2): AB = [4 5; 10 11].
    const std::vector<double> A{1, 4, 2, 5, 3, 6};
    const std::vector<double> B{1, 0, 1, 0, 1, 1};
    std::vector<double> C(4, 100.0);
    blasMatrixProduct(1.0, 0.0, 2, 2, 3, A, B, C.data());
    EXPECT_EQ(C, (std::vector<double>{4, 10, 5, 11}));
    blasMatrixProduct(2.0, 1.0, 2, 2, 3, A, B, C.data());
    EXPECT_EQ(C, (std::vector<double>{12, 30, 15, 33}));
}

TEST(DenseMatrix, GramFormGivesAtAOrAAtPlusBetaB)
{
    // A = [1 2; 3 4; 5 6] (3 x 2).
    const std::vector<double> A{1, 3, 5, 2, 4, 6};
    std::vector<double> inner;
    blasMatrixProduct(false, 1.0, 0.0, 3, 2, A, inner);
    EXPECT_EQ(inner, (std::vector<double>{35, 44, 44, 56}));
    std::vector<double> outer(9, 1.0);
    blasMatrixProduct(true, 0.5, 1.0, 3, 2, A, outer);
    // AAᵀ = [5 11 17; 11 25 39; 17 39 61], halved, plus 1.
    EXPECT_EQ(outer, (std::vector<double>{3.5, 6.5, 9.5, 6.5, 13.5, 20.5, 9.5, 20.5, 31.5}));
}

TEST(DenseMatrix, ThinSvdOfAKnownThreeByTwoMatrix)
{
    // A = [1 1; 1 -1; 1 0]: AᵀA = diag(3, 2), so the singular values are
    // √3 and √2 with left vectors (1,1,1)/√3 and (1,-1,0)/√2 (up to sign).
    const std::vector<double> A{1, 1, 1, 1, -1, 0};
    std::vector<double> S;
    std::vector<double> U;
    svdDecompose(3, 2, A, S, U);
    ASSERT_EQ(S.size(), 2u);
    ASSERT_EQ(U.size(), 6u);
    EXPECT_NEAR(S[0], std::sqrt(3.0), 1e-14);
    EXPECT_NEAR(S[1], std::sqrt(2.0), 1e-14);
    const double expected[2][3] = {{1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)},
                                   {1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 0.0}};
    for (int j = 0; j < 2; ++j) {
        const double sign = at(U, 3, 0, j) < 0 ? -1.0 : 1.0;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(sign * at(U, 3, i, j), expected[j][i], 1e-14) << i << "," << j;
    }
    // The factor reproduces its matrix: U Uᵀ A = A, and UᵀA has row norms S.
    std::vector<double> UtA(4, 0.0);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 3; ++k) UtA[static_cast<std::size_t>(i + 2 * j)] += at(U, 3, k, i) * at(A, 3, k, j);
    std::vector<double> back(6, 0.0);
    blasMatrixProduct(1.0, 0.0, 3, 2, 2, U, UtA, back.data());
    for (std::size_t e = 0; e < 6; ++e) EXPECT_NEAR(back[e], A[e], 1e-14) << e;
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(std::hypot(UtA[static_cast<std::size_t>(i)], UtA[static_cast<std::size_t>(i + 2)]),
                    S[static_cast<std::size_t>(i)], 1e-14);
}

TEST(DenseMatrix, InverseTimesMatrixIsTheIdentity)
{
    // [4 7; 2 6]⁻¹ = [0.6 -0.7; -0.2 0.4].
    std::vector<double> inverse;
    luFactorAndInvert(2, {4, 2, 7, 6}, inverse);
    const std::vector<double> expected{0.6, -0.2, -0.7, 0.4};
    for (std::size_t e = 0; e < 4; ++e) EXPECT_NEAR(inverse[e], expected[e], 1e-15) << e;

    // A 3 x 3 matrix that needs a row exchange.
    const std::vector<double> A{0, 1, 2, 3, 1, 0, 1, 4, 5};
    luFactorAndInvert(3, A, inverse);
    std::vector<double> product(9, 0.0);
    blasMatrixProduct(1.0, 0.0, 3, 3, 3, A, inverse, product.data());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(at(product, 3, i, j), i == j ? 1.0 : 0.0, 1e-14) << i << "," << j;
}

TEST(DenseMatrix, SingularMatrixEndsTheRunNamingTheZeroPivot)
{
    // [1 2; 2 4]: after the exchange of rows, U(2,2) = 4 - 2 * 2 = 0 exactly.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            std::vector<double> inverse;
            luFactorAndInvert(2, {1, 2, 2, 4}, inverse);
        },
        testing::ExitedWithCode(1),
        literal("\nCLAPACK (LUFactorization) error: U(2,2) is exactly zero.\n"
                "The factorization has been completed, but the factor U is exactly singular,\n"
                "and division by zero will occur if it is used to solve a system of equations!\n\n"));
}

} // namespace
