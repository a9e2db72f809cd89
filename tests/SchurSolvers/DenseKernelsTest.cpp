// The dense block kernels against plain triple loops on random shapes with
// padded leading dimensions, the inversion with full pivoting and its
// failure report, and the promise that none of them allocates.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "AllocationCounter.h"
#include "ScratchDir.h"
#include "SchurSolvers/DenseKernels.h"

namespace {

using Matrix = std::vector<double>;

// Column-major m x n with leading dimension ld, random entries; the padding
// rows hold a marker that no kernel may change.
constexpr double kPad = 1234.5;
// Every entry starts as kPad and only rows 0 to m - 1 of each column are overwritten, so m = 2, n
// = 3, ld = 4 leaves 6 of the 12 entries as markers. ld must be at least m.
Matrix randomMatrix(std::mt19937& rng, int m, int n, int ld)
{
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    Matrix a(static_cast<std::size_t>(ld) * n, kPad);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) a[i + ld * j] = value(rng);
    return a;
}

// Plain C = A * B (A m x k, B k x n, C m x n with ld m).
Matrix product(int m, int n, int k, const Matrix& A, int lda, const Matrix& B, int ldb)
{
    Matrix c(static_cast<std::size_t>(m) * n, 0.0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            for (int l = 0; l < k; ++l) c[i + m * j] += A[i + lda * l] * B[l + ldb * j];
    return c;
}

// A kernel may add the terms in another order than the plain loops, so values get a tolerance. The
// marker has to come through unchanged and is compared exactly; with ld equal to m there is no
// padding to check.
void expectColumnMajor(const Matrix& expected, int m, int n, const Matrix& actual, int ld, const char* kernel)
{
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i)
            EXPECT_NEAR(actual[i + ld * j], expected[i + m * j], 1e-14) << kernel << " (" << i << ", " << j << ")";
        for (int i = m; i < ld; ++i) EXPECT_EQ(actual[i + ld * j], kPad) << kernel << " padding";
    }
}

// Rows follow each other without a gap: for m = 2, n = 3, entry (1, 0) is element 3 here but
// element 1 of expected. Padding is not checked, as the packed rows may run over its old places.
void expectRowMajor(const Matrix& expected, int m, int n, const Matrix& actual, const char* kernel)
{
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(actual[i * n + j], expected[i + m * j], 1e-14) << kernel << " (" << i << ", " << j << ")";
}

TEST(DenseKernels, ProductsEqualPlainLoopsWithPaddedLeadingDimensions)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> dim(1, 5);
    std::uniform_int_distribution<int> pad(0, 2);
    for (int trial = 0; trial < 200; ++trial) {
        const int m = dim(rng), n = dim(rng), k = dim(rng);
        const int p1 = pad(rng), p2 = pad(rng), p3 = pad(rng);
        // Scratch shared by the kernels of one trial and not cleared between them, so none may
        // count on finding zeros. Its size does not depend on k: the kernels have to manage with
        // it even when k is the largest dimension.
        Matrix W(static_cast<std::size_t>(m) * std::max(n, m), 0.0);
        SCOPED_TRACE("m " + std::to_string(m) + " n " + std::to_string(n) + " k " + std::to_string(k));

        {  // A (m x n) := A * B, B n x n
            Matrix A = randomMatrix(rng, m, n, m + p1), B = randomMatrix(rng, n, n, n + p2);
            // A is both factor and result, so the expected product has to be taken before the
            // kernel overwrites it.
            const Matrix expected = product(m, n, n, A, m + p1, B, n + p2);
            schur::denseRightMultiply(m, n, A.data(), m + p1, B.data(), n + p2, W.data());
            expectColumnMajor(expected, m, n, A, m + p1, "denseRightMultiply");
        }
        {  // B (m x n) := A * B, A m x m
            Matrix A = randomMatrix(rng, m, m, m + p1), B = randomMatrix(rng, m, n, m + p2);
            const Matrix expected = product(m, n, m, A, m + p1, B, m + p2);
            schur::denseLeftMultiply(m, n, A.data(), m + p1, B.data(), m + p2, W.data());
            expectColumnMajor(expected, m, n, B, m + p2, "denseLeftMultiply");
        }
        {  // Y := Y - A * B
            Matrix Y = randomMatrix(rng, m, n, m + p3), A = randomMatrix(rng, m, k, m + p1),
                   B = randomMatrix(rng, k, n, k + p2);
            Matrix expected = product(m, n, k, A, m + p1, B, k + p2);
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < m; ++i) expected[i + m * j] = Y[i + (m + p3) * j] - expected[i + m * j];
            // Copied before the first kernel changes Y, so that both kernels start from the same
            // data. The m * n packed results fit into the (m + p3) * n entries without a resize.
            Matrix rowMajorY = Y;
            schur::denseSubtractProduct(m, n, k, Y.data(), m + p3, A.data(), m + p1, B.data(), k + p2);
            expectColumnMajor(expected, m, n, Y, m + p3, "denseSubtractProduct");
            schur::denseSubtractProductToRowMajor(m, n, k, rowMajorY.data(), m + p3, A.data(), m + p1, B.data(),
                                                  k + p2, W.data());
            expectRowMajor(expected, m, n, rowMajorY, "denseSubtractProductToRowMajor");
        }
        {  // A := A * B written row-major (A holds max(m k, m n) entries)
            const int lda = m + p1;
            Matrix A = randomMatrix(rng, m, k, lda), B = randomMatrix(rng, k, n, k + p2);
            const Matrix expected = product(m, n, k, A, lda, B, k + p2);
            // The result may need more room than the factor: m = 4, k = 1, n = 5 without padding
            // gives 4 entries for a result of 20. The maximum keeps resize from cutting off
            // columns when k is large, and growing at the end leaves the column-major places of A
            // as they are.
            A.resize(std::max<std::size_t>(A.size(), static_cast<std::size_t>(m) * n), kPad);
            schur::denseRightMultiplyToRowMajor(m, n, k, A.data(), lda, B.data(), k + p2, W.data());
            expectRowMajor(expected, m, n, A, "denseRightMultiplyToRowMajor");
        }
        {  // y += A x and y += A^T x
            const int lda = m + p1;
            const Matrix A = randomMatrix(rng, m, n, lda);
            const Matrix x = randomMatrix(rng, n, 1, n), xt = randomMatrix(rng, m, 1, m);
            Matrix y = randomMatrix(rng, m, 1, m), yt = randomMatrix(rng, n, 1, n);
            Matrix expected = product(m, 1, n, A, lda, x, n), expectedT(n, 0.0);
            for (int i = 0; i < m; ++i) expected[i] += y[i];
            for (int j = 0; j < n; ++j) {
                expectedT[j] = yt[j];
                for (int i = 0; i < m; ++i) expectedT[j] += A[i + lda * j] * xt[i];
            }
            // After the leading dimension comes the length of the result, then that of the vector
            // multiplied, so the transposed call passes n before m.
            schur::denseMatVecAccumulate(lda, m, n, A.data(), x.data(), y.data());
            schur::denseTransposedMatVecAccumulate(lda, n, m, A.data(), xt.data(), yt.data());
            expectColumnMajor(expected, m, 1, y, m, "denseMatVecAccumulate");
            expectColumnMajor(expectedT, n, 1, yt, n, "denseTransposedMatVecAccumulate");
        }
    }
}

TEST(DenseKernels, InverseTimesMatrixIsIdentityForOrdersOneToTwenty)
{
    std::mt19937 rng(5);
    for (int n = 1; n <= 20; ++n) {
        const int lda = n + 3;
        // Random entries plus a dominant diagonal of either sign: well
        // conditioned, and pivots move rows and columns.
        Matrix A = randomMatrix(rng, n, n, lda);
        // The random part takes at most 1 off the magnitude, so a diagonal entry keeps at least n
        // while the other n - 1 entries of its row add up to at most n - 1. The matrix is
        // therefore never singular.
        for (int i = 0; i < n; ++i) A[i + lda * i] += (i % 2 ? -1.0 : 1.0) * (n + 1.0) * (1.0 + 0.1 * i);
        Matrix inverse = A;
        std::vector<int> work(2 * n);
        // The inversion works in place, so A is kept apart for the product. A failure ends the
        // test here, since multiplying by a half-eliminated matrix would say nothing.
        ASSERT_TRUE(schur::invertSmallDenseMatrix(n, inverse.data(), lda, work.data())) << "order " << n;
        const Matrix identity = product(n, n, n, A, lda, inverse, lda);
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(identity[i + n * j], i == j ? 1.0 : 0.0, 1e-12) << "order " << n;
            for (int i = n; i < lda; ++i) EXPECT_EQ(inverse[i + lda * j], kPad);
        }
    }
}

TEST(DenseKernels, InversionPivotsAndOneByOneCases)
{
    // The first pivot is the entry of largest magnitude, in the first case the 3 in row 1, column
    // 0. The second matrix is [[1, 2], [-2, 1]]: 2 and -2 tie, and column 0 wins. Its determinant
    // is 5, which gives the 1 / 5 = 0.2 and 2 / 5 = 0.4 of the inverse. A pivot of 2e-16 still
    // counts as invertible, and order 0 succeeds without a pivot.
    const struct {
        int n;
        Matrix a;  // column-major, lda n
        bool ok;
        Matrix inverse;
        int firstPivotColumn;
        int firstPivotRow;
    } cases[] = {
        {2, {0.0, 3.0, 2.0, 0.0}, true, {0.0, 0.5, 1.0 / 3.0, 0.0}, 0, 1},   // [[0, 2], [3, 0]]
        {2, {1.0, -2.0, 2.0, 1.0}, true, {0.2, 0.4, -0.4, 0.2}, 0, 1},       // ties: column order first
        {1, {4.0}, true, {0.25}, 0, 0},
        {1, {2e-16}, true, {5e15}, 0, 0},
        {0, {}, true, {}, 0, 0},
    };
    for (const auto& c : cases) {
        Matrix a = c.a;
        // Filled with -1 because 0 is a valid pivot index and would hide a kernel that recorded
        // nothing.
        int work[4] = {-1, -1, -1, -1};
        EXPECT_EQ(schur::invertSmallDenseMatrix(c.n, a.data(), c.n, work), c.ok);
        // The tolerance is relative: 5e15 may be off by 5, while an expected zero has to come out
        // as exactly zero.
        for (std::size_t e = 0; e < a.size(); ++e) EXPECT_NEAR(a[e], c.inverse[e], 1e-15 * std::fabs(c.inverse[e]));
        if (c.n > 0) {
            EXPECT_EQ(work[0], c.firstPivotColumn);
            EXPECT_EQ(work[c.n], c.firstPivotRow);
        }
    }
}

TEST(DenseKernels, SingularBlockIsWrittenToSmallMatOut)
{
    trux_test::ScratchDir scratch("schur_dense_");
    const std::filesystem::path home = std::filesystem::current_path();
    // The kernel writes its report into the current directory, hence the move to a scratch one.
    // The checks below are EXPECTs, which carry on after a failure, so the return to home is still
    // reached.
    std::filesystem::current_path(scratch.path);
    // The file shows the matrix as the elimination left it, one row per line. For [[2, 1], [2, 1]]
    // the pivot 2 becomes 1 / 2 = 0.5, the rest of its row -1 / 2 = -0.5, the rest of its column 2
    // / 2 = 1, and the remainder is 1 - 2 * 0.5 = 0.
    const struct {
        int n;
        Matrix a;
        const char* file;
    } cases[] = {
        {1, {1e-17}, "1e-17   \n"},
        // Rows 0 and 1 equal: the second step finds nothing left.
        {2, {2.0, 2.0, 1.0, 1.0}, "0.5   -0.5   \n1   0   \n"},
    };
    for (const auto& c : cases) {
        Matrix a = c.a;
        int work[4];
        testing::internal::CaptureStderr();
        const bool ok = schur::invertSmallDenseMatrix(c.n, a.data(), c.n, work);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Matrix D can't be inversed ----\n");
        EXPECT_FALSE(ok);
        std::ifstream in("small_mat.out");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), c.file);
    }
    std::filesystem::current_path(home);
}

TEST(DenseKernels, ZeroDimensionsTouchNothingAndNoKernelAllocates)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    std::mt19937 rng(3);
    const int m = 4, n = 3, k = 5;
    Matrix A = randomMatrix(rng, m, k, m), B = randomMatrix(rng, k, n, k), Y = randomMatrix(rng, m, n, m);
    Matrix S = randomMatrix(rng, k, k, k), W(64, 0.0), x = randomMatrix(rng, k, 1, k), y(k, 0.0);
    int work[16];
    const Matrix before = Y;

    // Read only after the vectors are built, since building them allocates. Nothing placed between
    // here and the last check may allocate, passing checks included.
    const std::size_t start = trux_test::allocationCount();
    schur::denseSubtractProduct(0, n, k, Y.data(), m, A.data(), m, B.data(), k);
    // With k = 0 nothing is subtracted, and Y must not be rearranged to row-major either; for m =
    // 4, n = 3 that would show in the comparison with before.
    schur::denseSubtractProductToRowMajor(m, n, 0, Y.data(), m, A.data(), m, B.data(), k, W.data());
    schur::denseRightMultiplyToRowMajor(m, 0, k, Y.data(), m, B.data(), k, W.data());
    schur::denseRightMultiply(m, 0, Y.data(), m, B.data(), k, W.data());
    schur::denseLeftMultiply(0, n, A.data(), m, Y.data(), m, W.data());
    schur::denseMatVecAccumulate(m, m, 0, Y.data(), x.data(), Y.data());
    schur::denseTransposedMatVecAccumulate(m, 0, m, Y.data(), x.data(), Y.data());
    EXPECT_TRUE(schur::invertSmallDenseMatrix(0, Y.data(), m, work));
    EXPECT_EQ(Y, before);

    // Each diagonal entry becomes at least 9 against at most 4 for the rest of its row, so the
    // inversion, whose return value is not checked here, does not end in the failure report.
    for (int i = 0; i < k; ++i) S[i + k * i] += 10.0;
    schur::invertSmallDenseMatrix(k, S.data(), k, work);
    schur::denseRightMultiply(m, k, A.data(), m, S.data(), k, W.data());
    schur::denseLeftMultiply(k, n, S.data(), k, B.data(), k, W.data());
    schur::denseSubtractProduct(m, n, k, Y.data(), m, A.data(), m, B.data(), k);
    schur::denseMatVecAccumulate(k, k, k, S.data(), x.data(), y.data());
    schur::denseTransposedMatVecAccumulate(k, k, k, S.data(), x.data(), y.data());
    schur::denseSubtractProductToRowMajor(m, n, k, Y.data(), m, A.data(), m, B.data(), k, W.data());
    schur::denseRightMultiplyToRowMajor(m, n, k, A.data(), m, B.data(), k, W.data());
    EXPECT_EQ(trux_test::allocationCount(), start);
}

}  // namespace
