/*
 * Checks the inversion, matrix-vector and matrix-product kernels for small dense blocks against
 * slow, plainly written references. Most tests draw seeded random operands, compute the expected
 * result before the kernel overwrites its operand, then compare within a rounding tolerance; one
 * test demands exact equality to fix the order of summation. Blocks are column-major with a
 * leading dimension, except in the row-major small kernel. A failed inversion also writes
 * small_mat.out to the current directory and a message through the shared Logger, so those tests
 * depend on the directory and logger state that the fixture sets up afresh.
 */
#include "Common/DenseBlock.h"

#include "CommonTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>

using namespace trux_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The fresh directory matters here because a failed inversion writes small_mat.out under a fixed
// relative name. In a shared directory, a test could read the dump of another one.
class DenseBlockTest : public TempDirTest {};

const double nan = std::numeric_limits<double>::quiet_NaN();
// Lies outside the range -1 to 1 of randomMatrix, so a padding entry used as data spoils a result
// visibly. It is exactly representable, so it can be compared with ==.
const double sentinel = -777.0;

// Column-major m x n matrix with leading dimension ld, padding rows set to a
// sentinel so that writes outside the block show.
std::vector<double> randomMatrix(std::mt19937& rng, int m, int n, int ld)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Entry (i, j) is at i + j * ld: with m = 2 and ld = 3, entry (1, 2) is at index 7 and index 8
    // is padding. At least one element is allocated, so data() points to real storage even for an
    // empty matrix.
    std::vector<double> a(static_cast<size_t>(std::max(ld * n, 1)), sentinel);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) a[i + j * ld] = u(rng);
    return a;
}

// Looks at rows m to ld - 1 of each column. With ld equal to m there is no padding and the check
// passes without comparing anything.
void expectPaddingUntouched(const std::vector<double>& a, int m, int n, int ld)
{
    for (int j = 0; j < n; ++j)
        for (int i = m; i < ld; ++i) EXPECT_EQ(a[i + j * ld], sentinel) << "padding (" << i << "," << j << ")";
}

// Naive reference: C (m x n) = A (m x k) * B (k x n), dense, column-major.
std::vector<double> reference(int m, int n, int k, const double* A, int lda, const double* B, int ldb)
{
    // The result is packed with leading dimension m, whatever lda and ldb are, so callers index it
    // with i + j * m. With k = 0 it stays all zero.
    std::vector<double> c(static_cast<size_t>(m) * n, 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            // Summing in long double keeps the rounding error of the reference below that of the
            // kernels where the type is wider than double.
            long double s = 0.0L;
            for (int l = 0; l < k; ++l) s += static_cast<long double>(A[i + l * lda]) * B[l + j * ldb];
            c[i + j * m] = static_cast<double>(s);
        }
    return c;
}

// Both entry points share one signature, so the same test body can run over each of them.
int (*const inverters[])(int, double*, int, int*) = {&invertDenseBlock, &invertDenseMatrix};

TEST_F(DenseBlockTest, RandomBlocksInvertToIdentity)
{
    std::mt19937 rng(12345);
    for (auto invert : inverters) {
        for (int n = 1; n <= 8; ++n) {
            for (int trial = 0; trial < 20; ++trial) {
                // Gives 0, 1 or 2 padding rows in turn: for n = 3, trials 0, 1 and 2 use ld 3, 4
                // and 5.
                const int ld = n + trial % 3;
                std::vector<double> a = randomMatrix(rng, n, n, ld);
                const std::vector<double> original = a;
                // The first n entries receive the pivot column of each step and the next n the
                // pivot row. The start value -5 is no legal index, so a step that records nothing
                // fails the range checks below.
                std::vector<int> work(2 * n, -5);
                ASSERT_EQ(invert(n, a.data(), ld, work.data()), 1);
                expectPaddingUntouched(a, n, n, ld);
                // Step k picks its pivot from the part not yet eliminated, so both indices lie
                // between k and n - 1.
                for (int k = 0; k < n; ++k) {
                    EXPECT_GE(work[k], k);
                    EXPECT_LT(work[k], n);
                    EXPECT_GE(work[n + k], k);
                    EXPECT_LT(work[n + k], n);
                }
                // original * inverse = I and inverse * original = I.
                const std::vector<double> p = reference(n, n, n, original.data(), ld, a.data(), ld);
                const std::vector<double> q = reference(n, n, n, a.data(), ld, original.data(), ld);
                // The error of a computed inverse grows with the size of its entries, so the
                // tolerance follows the largest one. For n = 4 and a largest entry of 50 it is
                // 1e-13 * 4 * 50 = 2e-11.
                double invNorm = 0.0;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) invNorm = std::max(invNorm, std::fabs(a[i + j * ld]));
                const double tol = 1e-13 * n * std::max(1.0, invNorm);
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        EXPECT_NEAR(p[i + j * n], i == j ? 1.0 : 0.0, tol) << "n=" << n << " trial " << trial;
                        EXPECT_NEAR(q[i + j * n], i == j ? 1.0 : 0.0, tol) << "n=" << n << " trial " << trial;
                    }
                // Inverting twice gives the block back.
                ASSERT_EQ(invert(n, a.data(), ld, work.data()), 1);
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i)
                        EXPECT_NEAR(a[i + j * ld], original[i + j * ld], tol);
            }
        }
    }
}

TEST_F(DenseBlockTest, ZeroDiagonalBlocksNeedAndGetPivoting)
{
    // With a zero diagonal no step may keep its diagonal pivot; the exchanges
    // and their undoing must still give A * inv(A) = I.
    std::mt19937 rng(99);
    for (int n = 2; n <= 8; ++n) {
        for (int trial = 0; trial < 10; ++trial) {
            std::vector<double> a = randomMatrix(rng, n, n, n);
            for (int i = 0; i < n; ++i) a[i + i * n] = 0.0;
            const std::vector<double> original = a;
            std::vector<int> work(2 * n);
            ASSERT_EQ(invertDenseBlock(n, a.data(), n, work.data()), 1);
            // Position (0, 0) holds a zero, so the first pivot must come from another column,
            // another row or both. One nonzero index is enough.
            EXPECT_TRUE(work[0] != 0 || work[n] != 0) << "step 0 cannot pivot on a zero";
            const std::vector<double> p = reference(n, n, n, original.data(), n, a.data(), n);
            double invNorm = 0.0;
            for (double x : a) invNorm = std::max(invNorm, std::fabs(x));
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    EXPECT_NEAR(p[i + j * n], i == j ? 1.0 : 0.0, 1e-13 * n * std::max(1.0, invNorm))
                        << "n=" << n << " trial " << trial;
        }
    }
}

TEST_F(DenseBlockTest, EmptyBlockSucceedsWithoutTouchingMemory)
{
    // The null pointers make an access to the block or the work array crash. A size of zero or
    // less counts as success, with result 1.
    EXPECT_EQ(invertDenseBlock(0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(invertDenseMatrix(0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(invertDenseBlock(-3, nullptr, 0, nullptr), 1);
}

TEST_F(DenseBlockTest, OneByOneBlocks)
{
    struct Case {
        double a;
        int result;
        double inverse;
    };
    // The third member is the content of a after the call. 1e-15 is still accepted as a pivot,
    // while 1e-17 is refused and must be left unchanged. NaN is refused as well and stays NaN.
    const Case cases[] = {{4.0, 1, 0.25}, {-0.5, 1, -2.0}, {1.0e-15, 1, 1.0e15}, {1.0e-17, 0, 1.0e-17},
                          {0.0, 0, 0.0},  {nan, 0, nan}};
    for (const Case& c : cases) {
        double a = c.a;
        int work[2];
        CaptureStdout();
        const int r = invertDenseBlock(1, &a, 1, work);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.a;
        // NaN compares unequal to itself, so the NaN case needs its own check.
        if (std::isnan(c.inverse)) EXPECT_TRUE(std::isnan(a));
        else EXPECT_DOUBLE_EQ(a, c.inverse);
        EXPECT_EQ(out, c.result ? "" : "Matrix D can't be inversed ----\n");
    }
}

TEST_F(DenseBlockTest, AbsoluteSingularityTest)
{
    int work[4];
    double tiny[4] = {1.0e-16, 0.0, 0.0, 1.0e-16}; // regular, but every entry is below 1.1e-16
    CaptureStdout();
    EXPECT_EQ(invertDenseBlock(2, tiny, 2, work), 0);
    GetCapturedStdout();
    // The same shape scaled by 1e20 is accepted. The limit applies to the size of the entries
    // themselves, not to their size relative to the rest of the block or to its conditioning.
    double scaled[4] = {1.0e4, 0.0, 0.0, 1.0e4};
    EXPECT_EQ(invertDenseBlock(2, scaled, 2, work), 1);
    EXPECT_DOUBLE_EQ(scaled[0], 1.0e-4);
    EXPECT_DOUBLE_EQ(scaled[3], 1.0e-4);
}

TEST_F(DenseBlockTest, PivotChoice)
{
    // Column-major 2x2 or 3x3 blocks and the pivot (column, row) of step 0.
    struct Case {
        int n;
        std::vector<double> a;
        int col, row;
        int result;
    };
    // The scan runs down each column in turn, and only a strictly larger magnitude replaces the
    // current choice. In {1, 3, 3, 2} the 3 at column 0, row 1 is met first and the equal 3 at
    // column 1, row 0 does not displace it, giving (0, 1). A result of -1 in this table means that
    // the return value is not checked.
    const Case cases[] = {
        {2, {1, 3, 3, 2}, 0, 1, 1},                            // equal maxima: lower column wins
        {2, {-4, 4, 1, 1}, 0, 0, 1},                           // equal maxima in one column: lower row
        {2, {1, 2, 5, -5}, 1, 0, 1},                           // largest in the second column
        {2, {1, -2, 0.5, 2}, 0, 1, 1},                         // |-2| first in scan order
        {3, {nan, 1, 0, 0, 2, 3, 1, 0, 0}, 1, 2, -1},          // NaN is never chosen
        {2, {nan, 0, 0, nan}, 0, 0, 0},                        // NaN and zeros only: singular
    };
    for (const Case& c : cases) {
        std::vector<double> a = c.a;
        std::vector<int> work(2 * c.n, -1);
        CaptureStdout();
        const int r = invertDenseBlock(c.n, a.data(), c.n, work.data());
        GetCapturedStdout();
        if (c.result >= 0) {
            EXPECT_EQ(r, c.result);
        }
        // The records start at -1, so the last case also shows that a step without a usable pivot
        // still records (0, 0).
        EXPECT_EQ(work[0], c.col);
        EXPECT_EQ(work[c.n], c.row);
    }
}

TEST_F(DenseBlockTest, NaNInTrailingBlockIsSkippedByLaterSteps)
{
    // After step 0 the NaN sits in the trailing block together with finite
    // entries; the pivot of step 1 is taken among the finite ones.
    double b[9] = {5, 0, 0, 0, nan, 0, 0, 1, 2}; // col 1 = (0, NaN, 0), col 2 = (0, 1, 2)
    int w[6];
    CaptureStdout();
    // The return value is ignored and the output only captured, since this test is about the pivot
    // records alone. Row 0 and column 0 are zero beside the 5, so step 0 leaves the finite
    // trailing entries 1 and 2 as they are.
    invertDenseBlock(3, b, 3, w);
    GetCapturedStdout();
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[3], 0);
    EXPECT_EQ(w[1], 2); // step 1: largest finite entry 2 at (2, 2)
    EXPECT_EQ(w[4], 2);
}

TEST_F(DenseBlockTest, SingularBlockDumpsItsStateAndLogs)
{
    // diag(2, 0, 0): step 0 succeeds, step 1 finds no pivot.  The dump shows
    // the block after step 0 (row 0 scaled by -1/2, giving negative zeros).
    double a[9] = {2, 0, 0, 0, 0, 0, 0, 0, 0};
    int work[6];
    CaptureStdout();
    EXPECT_EQ(invertDenseBlock(3, a, 3, work), 0);
    EXPECT_EQ(GetCapturedStdout(), "Matrix D can't be inversed ----\n");
    EXPECT_EQ(readFile("small_mat.out"), "0.5   -0   -0   \n0   0   0   \n0   0   0   \n");

    // Rank-one 3x3 block, general numbers: three lines of three values each.
    double b[9] = {1, 2, 3, 2, 4, 6, 3, 6, 9};
    CaptureStdout();
    EXPECT_EQ(invertDenseMatrix(3, b, 3, work), 0);
    EXPECT_EQ(GetCapturedStdout(), "Matrix D can't be inversed ----\n");
    // Only the layout is checked for this block: three lines of three fields. The numbers left
    // after elimination are not compared.
    std::istringstream dump(readFile("small_mat.out"));
    std::string line;
    int lines = 0;
    while (std::getline(dump, line)) {
        ++lines;
        std::istringstream fields(line);
        std::string f;
        int count = 0;
        while (fields >> f) ++count;
        EXPECT_EQ(count, 3);
        ASSERT_GE(line.size(), 3u);
        // The separator follows the last value of a line too, so each line ends in three spaces.
        EXPECT_EQ(line.substr(line.size() - 3), "   ");
    }
    EXPECT_EQ(lines, 3);

    // Level-0 message: also written to the log file.
    Logger::instance().openLogFile("dense.log", false);
    // The message has level 0, so a screen level of -1 keeps it off the screen while the log file
    // still receives it.
    Logger::instance().setScreenLevel(-1);
    double z = 0.0;
    EXPECT_EQ(invertDenseBlock(1, &z, 1, work), 0);
    // Nothing here closes the log before it is read, so the message must have reached the file by
    // the time the inversion returns.
    EXPECT_EQ(readFile("dense.log"), "Matrix D can't be inversed ----\n");
}

TEST_F(DenseBlockTest, DumpSkippedWhenFileCannotBeOpened)
{
    // Opening a directory for writing fails, so no dump can be made. The inversion must still
    // return 0 and print its usual message, with nothing added about the dump.
    std::filesystem::create_directory("small_mat.out"); // a directory blocks the file
    double z = 0.0;
    int work[2];
    CaptureStdout();
    EXPECT_EQ(invertDenseBlock(1, &z, 1, work), 0);
    EXPECT_EQ(GetCapturedStdout(), "Matrix D can't be inversed ----\n");
}

TEST_F(DenseBlockTest, ConcurrentFailingInversionsWriteWholeDumps)
{
    // Every thread dumps blocks of its own size, so interleaved dumps would
    // leave a file that matches none of them.
    Logger::instance().setScreenLevel(-1);
    // Holds the eight complete dumps that can occur. The largest entry, 8e-17, is still too small
    // for a pivot, so step 0 fails and the dump shows the block as it was filled. For t = 2 that
    // is two lines of "2e-17   2e-17   ".
    std::set<std::string> valid;
    for (int t = 1; t <= 8; ++t) {
        std::ostringstream s;
        for (int i = 0; i < t; ++i) {
            for (int j = 0; j < t; ++j) s << t * 1e-17 << "   ";
            s << '\n';
        }
        valid.insert(s.str());
    }
    for (int round = 0; round < 20; ++round) {
#pragma omp parallel num_threads(8)
        {
            // The block size follows from the thread number: threads 0 to 7 use sizes 1 to 8. The
            // remainder keeps t within the arrays below, which have room for size 8 (2 * 8 work
            // entries and 8 * 8 values) and are private to each thread.
            const int t = omp_get_thread_num() % 8 + 1;
            int work[16];
            double a[64];
            for (int rep = 0; rep < 20; ++rep) {
                for (double& x : a) x = t * 1e-17;
                invertDenseBlock(t, a, t, work);
            }
        }
        // The parallel region ends with a barrier, so no thread is writing any more. Whichever
        // dump came last may remain, but it must be one of the whole ones. The assertion has to
        // stay outside the region, because it returns from the function on failure.
        ASSERT_EQ(valid.count(readFile("small_mat.out")), 1u) << readFile("small_mat.out");
    }
}

TEST_F(DenseBlockTest, WriteDenseMatrixUsesLeadingDimension)
{
    // Row 0 is a[0] and a[3], row 1 is a[1] and a[4]. The sentinels at indices 2 and 5 are padding
    // and must not be printed. Six significant digits turn 123456789 into 1.23457e+08.
    const double a[6] = {1.5, -2, sentinel, 1e-7, 123456789, sentinel}; // 2x2, ld 3
    writeDenseMatrix(2, a, 3, "m.txt");
    EXPECT_EQ(readFile("m.txt"), "1.5   1e-07   \n-2   1.23457e+08   \n");
    // An empty matrix still replaces the file, so the text of the previous call must be gone.
    writeDenseMatrix(0, a, 3, "m.txt");
    EXPECT_EQ(readFile("m.txt"), "");
}

TEST_F(DenseBlockTest, MatVecKernelsAgainstReference)
{
    std::mt19937 rng(7);
    for (int m = 0; m <= 9; ++m) {
        // Going up to 11 columns covers zero, one and two full groups of four with each remainder
        // from 0 to 3, the grouping spelled out in orderedMatVec.
        for (int n = 0; n <= 11; ++n) {
            // Odd n adds one padding row. With m = 0 and even n this gives 0, which is why the
            // calls below raise it to at least 1.
            const int ld = m + (n % 2);
            const std::vector<double> A = randomMatrix(rng, m, n, std::max(ld, 1));
            const std::vector<double> x = randomMatrix(rng, n, 1, std::max(n, 1));
            const std::vector<double> y0 = randomMatrix(rng, m, 1, std::max(m, 1));
            const std::vector<double> ax = reference(m, 1, n, A.data(), std::max(ld, 1), x.data(), std::max(n, 1));
            std::vector<double> ySub = y0, yAdd = y0;
            denseMatVecSubtract(m, n, ySub.data(), A.data(), std::max(ld, 1), x.data());
            denseMatVecAdd(m, n, yAdd.data(), A.data(), std::max(ld, 1), x.data());
            for (int i = 0; i < m; ++i) {
                EXPECT_NEAR(ySub[i], y0[i] - ax[i], 1e-14 * (n + 1));
                EXPECT_NEAR(yAdd[i], y0[i] + ax[i], 1e-14 * (n + 1));
            }
        }
    }
}

TEST_F(DenseBlockTest, MultiColumnKernelsAgainstReference)
{
    std::mt19937 rng(11);
    for (int m = 0; m <= 7; ++m)
        for (int n = 0; n <= 5; ++n)
            for (int k = 0; k <= 9; ++k) {
                // Three different amounts of padding, so a kernel that mixes up two leading
                // dimensions reads sentinels or writes to the wrong place.
                const int lda = std::max(m + 1, 1), ldb = std::max(k + 2, 1), ldc = std::max(m + 3, 1);
                const std::vector<double> A = randomMatrix(rng, m, k, lda);
                const std::vector<double> B = randomMatrix(rng, k, n, ldb);
                const std::vector<double> C0 = randomMatrix(rng, m, n, ldc);
                const std::vector<double> ab = reference(m, n, k, A.data(), lda, B.data(), ldb);

                std::vector<double> cSub = C0;
                denseMatVecSubtractMulti(m, n, k, cSub.data(), ldc, A.data(), lda, B.data(), ldb);
                std::vector<double> cSet = C0;
                // A NaN survives addition, so an entry that is added to or skipped fails the
                // comparison below. With k = 0 the product is empty and the kernel must still
                // write zeros. Padding keeps its sentinel for the later check.
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < m; ++i) cSet[i + j * ldc] = nan; // overwritten, not added to
                bilu0DenseUpdate(m, n, k, cSet.data(), ldc, A.data(), lda, B.data(), ldb);
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < m; ++i) {
                        EXPECT_NEAR(cSub[i + j * ldc], C0[i + j * ldc] - ab[i + j * m], 1e-14 * (k + 1));
                        EXPECT_NEAR(cSet[i + j * ldc], ab[i + j * m], 1e-14 * (k + 1));
                    }
                expectPaddingUntouched(cSub, m, n, ldc);
                expectPaddingUntouched(cSet, m, n, ldc);
            }
}

// Values spread over many decades, so that a different grouping of the sums
// changes the rounded result.
std::vector<double> wideMatrix(std::mt19937& rng, int m, int n, int ld)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The factors run from 1e-8 to 1e8, about as many decades as a double has digits, so small
    // terms are partly or wholly lost in a sum and the loss depends on the order.
    std::uniform_int_distribution<int> e(-8, 8);
    std::vector<double> a(static_cast<size_t>(std::max(ld * n, 1)), sentinel);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) a[i + j * ld] = u(rng) * std::pow(10.0, e(rng));
    return a;
}

// y (m) += sign * A (m x n) * x in the kernels' order: four columns at a time,
// the four products of a row summed left to right and then applied; the
// remaining columns one by one.
void orderedMatVec(int m, int n, double* y, const double* A, int ld, const double* x, bool subtract)
{
    // The counter is shared by both loops, so the second one goes on where the groups stop. For n
    // = 11, columns 0 to 7 go in two groups and columns 8, 9 and 10 singly.
    int j = 0;
    for (; j + 4 <= n; j += 4)
        for (int r = 0; r < m; ++r) {
            double s = A[r + j * ld] * x[j];
            s = s + A[r + (j + 1) * ld] * x[j + 1];
            s = s + A[r + (j + 2) * ld] * x[j + 2];
            s = s + A[r + (j + 3) * ld] * x[j + 3];
            // The group reaches y as one sum, with a single rounding of y instead of four. This is
            // what sets the result apart from subtracting one product at a time.
            y[r] = subtract ? y[r] - s : y[r] + s;
        }
    for (; j < n; ++j)
        for (int r = 0; r < m; ++r) y[r] = subtract ? y[r] - A[r + j * ld] * x[j] : y[r] + A[r + j * ld] * x[j];
}

TEST_F(DenseBlockTest, KernelsSumInTheirStatedOrder)
{
    std::mt19937 rng(21);
    // Counts the rows where the grouped and the one-by-one sums differ. The test needs at least
    // one, or its exact comparisons would say nothing about the order.
    int orderSensitive = 0;
    for (int m = 1; m <= 6; ++m)
        for (int n = 1; n <= 11; ++n) {
            const int k = n;
            const int lda = m + 1, ldb = k + 1, ldc = m + 2;
            const std::vector<double> A = wideMatrix(rng, m, k, lda);
            const std::vector<double> B = wideMatrix(rng, k, 3, ldb);
            const std::vector<double> C0 = wideMatrix(rng, m, 3, ldc);

            std::vector<double> sub = C0, add = C0, multi = C0, set = C0;
            // These comparisons are exact, so kernels and references must round alike. Letting the
            // compiler fuse multiplications and additions in only one of them could make the test
            // fail without a change in the order.
            std::vector<double> refSub = C0, refAdd = C0, refMulti = C0, refSet = C0, naive = C0;
            denseMatVecSubtract(m, k, sub.data(), A.data(), lda, B.data());
            denseMatVecAdd(m, k, add.data(), A.data(), lda, B.data());
            denseMatVecSubtractMulti(m, 3, k, multi.data(), ldc, A.data(), lda, B.data(), ldb);
            bilu0DenseUpdate(m, 3, k, set.data(), ldc, A.data(), lda, B.data(), ldb);
            orderedMatVec(m, k, refSub.data(), A.data(), lda, B.data(), true);
            orderedMatVec(m, k, refAdd.data(), A.data(), lda, B.data(), false);
            for (int c = 0; c < 3; ++c) {
                orderedMatVec(m, k, refMulti.data() + c * ldc, A.data(), lda, B.data() + c * ldb, true);
                // bilu0DenseUpdate overwrites its target, so its reference starts from zero and
                // adds the groups, while set itself starts from the unrelated values of C0.
                for (int r = 0; r < m; ++r) refSet[r + c * ldc] = 0.0;
                orderedMatVec(m, k, refSet.data() + c * ldc, A.data(), lda, B.data() + c * ldb, false);
            }
            for (int r = 0; r < m; ++r) {
                EXPECT_EQ(sub[r], refSub[r]) << "m=" << m << " n=" << n << " row " << r;
                EXPECT_EQ(add[r], refAdd[r]) << "m=" << m << " n=" << n << " row " << r;
                // One product at a time would round differently somewhere.
                for (int j = 0; j < k; ++j) naive[r] -= A[r + j * lda] * B[j];
                if (naive[r] != refSub[r]) ++orderSensitive;
            }
            // Compares the whole vectors. Both sides began as copies of C0, so this also shows
            // that the padding rows were left alone.
            EXPECT_EQ(multi, refMulti) << "m=" << m << " n=" << n;
            EXPECT_EQ(set, refSet) << "m=" << m << " n=" << n;

            // In-place products: W(:, j) starts with B(0, j) * A(:, 0) and
            // adds B(i, j) * A(:, i) for increasing i.
            const std::vector<double> S = wideMatrix(rng, k, k, ldb);
            // P is the copy that gets overwritten, so the reference below can go on reading the
            // untouched A. refP is packed with leading dimension m, while P keeps lda.
            std::vector<double> P = A, W(static_cast<size_t>(m) * k);
            std::vector<double> refP(static_cast<size_t>(m) * k);
            for (int j = 0; j < k; ++j)
                for (int r = 0; r < m; ++r) {
                    double w = S[0 + j * ldb] * A[r];
                    for (int i = 1; i < k; ++i) w = w + S[i + j * ldb] * A[r + i * lda];
                    refP[r + j * m] = w;
                }
            denseMatrixProduct(m, k, P.data(), lda, S.data(), ldb, W.data());
            for (int j = 0; j < k; ++j)
                for (int r = 0; r < m; ++r) EXPECT_EQ(P[r + j * lda], refP[r + j * m]);
        }
    EXPECT_GT(orderSensitive, 0) << "the data do not tell the summation orders apart";
}

TEST_F(DenseBlockTest, InPlaceProductsAgainstReference)
{
    std::mt19937 rng(3);
    for (int m = 1; m <= 15; m += 2)
        for (int n = 1; n <= 15; n += 3) {
            // denseMatrixProduct: A (m x n) := A * B, B n x n.
            const int lda = m + 2, ldb = n + 1;
            std::vector<double> A = randomMatrix(rng, m, n, lda);
            const std::vector<double> B = randomMatrix(rng, n, n, ldb);
            // Must be computed before the call, which replaces A by the product.
            const std::vector<double> ab = reference(m, n, n, A.data(), lda, B.data(), ldb);
            // Scratch space of m * n values for the in-place products, since the operand's old
            // entries are still needed while the result forms. Both calls in this loop body
            // produce an m x n result and can share it.
            std::vector<double> W(static_cast<size_t>(m) * n);
            denseMatrixProduct(m, n, A.data(), lda, B.data(), ldb, W.data());
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < m; ++i) EXPECT_NEAR(A[i + j * lda], ab[i + j * m], 1e-14 * n);
            expectPaddingUntouched(A, m, n, lda);

            // denseMatrixProductAlt: B2 (m x n) := S * B2, S m x m.
            const int lds = m + 1, ldb2 = m + 3;
            const std::vector<double> S = randomMatrix(rng, m, m, lds);
            std::vector<double> B2 = randomMatrix(rng, m, n, ldb2);
            const std::vector<double> sb = reference(m, n, m, S.data(), lds, B2.data(), ldb2);
            denseMatrixProductAlt(m, n, S.data(), lds, B2.data(), ldb2, W.data());
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < m; ++i) EXPECT_NEAR(B2[i + j * ldb2], sb[i + j * m], 1e-14 * m);
            expectPaddingUntouched(B2, m, n, ldb2);
        }
}

TEST_F(DenseBlockTest, IdentityProductsLeaveOperandUnchanged)
{
    std::mt19937 rng(5);
    for (int m : {1, 4, 13, 20}) {
        for (int n : {1, 3, 14}) {
            std::vector<double> A = randomMatrix(rng, m, n, m);
            const std::vector<double> A0 = A;
            std::vector<double> I(static_cast<size_t>(n) * n, 0.0);
            for (int i = 0; i < n; ++i) I[i + i * n] = 1.0;
            std::vector<double> W(static_cast<size_t>(m) * n);
            denseMatrixProduct(m, n, A.data(), m, I.data(), n, W.data());
            // Exact equality is justified: multiplying by 1 and adding zero products do not round
            // finite values. A also enters the second product below, so it has to be intact at
            // this point.
            EXPECT_EQ(A, A0);

            std::vector<double> Im(static_cast<size_t>(m) * m, 0.0);
            for (int i = 0; i < m; ++i) Im[i + i * m] = 1.0;
            denseMatrixProductAlt(m, n, Im.data(), m, A.data(), m, W.data());
            EXPECT_EQ(A, A0);
        }
    }
}

TEST_F(DenseBlockTest, SmallRowMajorKernel)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int m = 0; m <= 4; ++m)
        for (int n = 0; n <= 4; ++n)
            for (int k = 0; k <= 5; ++k) {
                // This kernel takes no leading dimensions: the blocks are packed by rows, V with k
                // and Q with n values per row. The extra element keeps the vectors non-empty for
                // zero sizes, and in P it is also a guard. P starts as NaN, so an entry that is
                // skipped or added to shows up.
                std::vector<double> V(m * k + 1), Q(k * n + 1), P(m * n + 1, nan);
                for (double& v : V) v = u(rng);
                for (double& q : Q) q = u(rng);
                const double s = -1.75;
                denseSmallKernel(m, n, k, s, P.data(), V.data(), Q.data());
                for (int i = 0; i < m; ++i)
                    for (int j = 0; j < n; ++j) {
                        // With k = 0 the sum stays zero, and the kernel must write a zero over the
                        // NaN rather than leave the block alone.
                        double sum = 0.0;
                        for (int l = 0; l < k; ++l) sum += V[i * k + l] * Q[l * n + j];
                        EXPECT_DOUBLE_EQ(P[i * n + j], s * sum);
                    }
                EXPECT_TRUE(std::isnan(P[m * n])); // nothing written past the block
            }
}

} // namespace
