// The library's CSR matrix: products in modes 0 and 1 on random rectangular
// matrices (the adjoint identity and a dense reference), residuals, the
// in-place transpose, look-ups, memory figures, clearing and the fatal
// cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "SchurSolvers/CSRMatrixFormat.h"
#include "SchurSolvers/LibraryVerbosity.h"

namespace {

using schur::CSRMatrixFormat;
using Dense = std::vector<std::vector<double>>;

// A random rows x columns matrix with about `fill` of its entries stored,
// each row's entries in shuffled order; `dense` gets the same entries.
void randomMatrix(std::mt19937& rng, int rows, int columns, double fill, CSRMatrixFormat& A, Dense& dense)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    dense.assign(rows, std::vector<double>(columns, 0.0));
    // The positions are drawn before anything is stored because allocate needs the entry count.
    // The row-by-row loops leave them grouped by row, which the scan below relies on to find each
    // row's range.
    std::vector<std::pair<int, int>> entries;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            if (unit(rng) < fill) entries.emplace_back(i, j);
    A.allocate(rows, columns, static_cast<int>(entries.size()));
    A.rowPointers[0] = 0;
    std::size_t e = 0;
    for (int i = 0; i < rows; ++i) {
        const std::size_t first = e;
        while (e < entries.size() && entries[e].first == i) ++e;
        // The shuffle stays inside one row's range, so the row pointers remain valid while the
        // column order becomes arbitrary. An empty row has first == e and nothing to shuffle.
        std::shuffle(entries.begin() + first, entries.begin() + e, rng);
        for (std::size_t k = first; k < e; ++k) {
            const double v = 2.0 * unit(rng) - 1.0;
            A.columnIndices[k] = entries[k].second;
            A.values[k] = v;
            dense[i][entries[k].second] = v;
        }
        // Written for empty rows too: such a row repeats the previous pointer and so has length
        // zero.
        A.rowPointers[i + 1] = static_cast<int>(e);
    }
}

std::vector<double> randomVector(std::mt19937& rng, int n)
{
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = value(rng);
    return v;
}

// The length is passed separately because some callers hand in vectors with an extra guard entry
// at the end, which must stay out of the sum.
double dot(const std::vector<double>& a, const std::vector<double>& b, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// Unequal row and column counts expose a mix-up of the two dimensions. The fill of 0.0 gives a
// matrix with no entries at all, since a draw from [0, 1) is never below zero.
const struct Shape {
    int rows;
    int columns;
    double fill;
} kShapes[] = {{5, 3, 0.5}, {3, 7, 0.4}, {1, 4, 0.8}, {6, 6, 0.3}, {9, 2, 0.2}, {4, 4, 0.0}};

// body(shape, A, dense, rng) on a random matrix of every shape.
template <class Body>
void forEachShape(unsigned seed, Body body)
{
    // One generator runs through all shapes and is also handed to the body, so an extra draw in a
    // body changes the matrices of the shapes after it.
    std::mt19937 rng(seed);
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.columns));
        CSRMatrixFormat A;
        Dense dense;
        randomMatrix(rng, s.rows, s.columns, s.fill, A, dense);
        body(s, A, dense, rng);
    }
}

TEST(CSRMatrixFormat, ModesAreAdjointAndMatchTheDenseProducts)
{
    forEachShape(23, [](const Shape& s, CSRMatrixFormat& A, const Dense& dense, std::mt19937& rng) {
        const std::vector<double> x = randomVector(rng, s.columns), w = randomVector(rng, s.rows);
        const double guard = 777.0;
        // Each result has one slot more than the product should fill; the guard value in it must
        // survive, which catches a write past the end.
        std::vector<double> Ax(s.rows + 1, guard), ATw(s.columns + 1, guard);
        A.setMatrixMode(schur::kApplyAsStored);
        A.multiply(x.data(), Ax.data());
        A.setMatrixMode(schur::kApplyTransposed);
        A.multiply(w.data(), ATw.data());
        // Rounding grows with the number of terms, so the bound scales with the matrix size:
        // 1.5e-13 for 5 x 3.
        EXPECT_NEAR(dot(Ax, w, s.rows), dot(x, ATw, s.columns), 1e-14 * s.rows * s.columns);
        for (int i = 0; i < s.rows; ++i) EXPECT_NEAR(Ax[i], dot(dense[i], x, s.columns), 1e-15);
        for (int j = 0; j < s.columns; ++j) {
            double sum = 0.0;
            for (int i = 0; i < s.rows; ++i) sum += dense[i][j] * w[i];
            EXPECT_NEAR(ATw[j], sum, 1e-15);
        }
        EXPECT_EQ(Ax[s.rows], guard);
        EXPECT_EQ(ATw[s.columns], guard);

        // r = b - op(A) x over the rows of op(A); x = 0 gives r = b.
        const std::vector<double> b = randomVector(rng, s.columns);
        // The mode is still the transposed one here, so r and b have s.columns entries and the
        // vector multiplied has s.rows.
        std::vector<double> r(s.columns + 1, guard);
        A.residual(r.data(), b.data(), w.data());
        for (int j = 0; j < s.columns; ++j) EXPECT_DOUBLE_EQ(r[j], b[j] - ATw[j]);
        EXPECT_EQ(r[s.columns], guard);
        const std::vector<double> zero(s.rows, 0.0);
        A.residual(r.data(), b.data(), zero.data());
        for (int j = 0; j < s.columns; ++j) EXPECT_EQ(r[j], b[j]);
    });
}

TEST(CSRMatrixFormat, TransposeInPlaceOnceAndTwice)
{
    forEachShape(29, [](const Shape& s, CSRMatrixFormat& A, const Dense& dense, std::mt19937& rng) {
        A.name = "pressure";
        A.setMatrixMode(schur::kApplyTransposed);
        const std::vector<double> w = randomVector(rng, s.rows);
        std::vector<double> before(s.columns), after(s.columns);
        A.multiply(w.data(), before.data());

        A.transpose();
        // Transposing swaps the dimensions and resets the mode to as-stored. Without the reset,
        // the next multiply would apply the transpose of the transpose, on vectors of the wrong
        // lengths.
        EXPECT_EQ(A.rows, s.columns);
        EXPECT_EQ(A.columns, s.rows);
        EXPECT_EQ(A.name, "Transpose of an UnNamed");
        EXPECT_EQ(A.matrixMode, schur::kApplyAsStored);
        EXPECT_TRUE(A.ownsStructure && A.ownsValues);
        A.multiply(w.data(), after.data());  // the same operator as before
        // Exact equality, not a tolerance: the stored transpose has to reproduce the rounding of
        // the mode-1 product as well.
        EXPECT_EQ(after, before);

        A.transpose();
        // Fatal on mismatch, because the loop below indexes the row pointers up to s.rows.
        ASSERT_EQ(A.rows, s.rows);
        for (int i = 0; i < s.rows; ++i) {
            // The rows started out shuffled, so two transposes restore the matrix but not its
            // storage order. The values are therefore compared through a dense row, where unstored
            // columns stay 0.0.
            EXPECT_TRUE(std::is_sorted(A.columnIndices + A.rowPointers[i], A.columnIndices + A.rowPointers[i + 1]));
            std::vector<double> row(s.columns, 0.0);
            for (int k = A.rowPointers[i]; k < A.rowPointers[i + 1]; ++k) row[A.columnIndices[k]] = A.values[k];
            EXPECT_EQ(row, dense[i]) << "row " << i;
        }
    });
}

TEST(CSRMatrixFormat, LookUpsMemoryAndClearing)
{
    // [[4, 0, 1], [0, 0, 2]] with row 0 stored as (col 2, col 0).
    CSRMatrixFormat A;
    A.allocate(2, 3, 3);
    const int rowPointers[] = {0, 2, 3}, columns[] = {2, 0, 2};
    const double values[] = {1.0, 4.0, 2.0};
    std::copy(rowPointers, rowPointers + 3, A.rowPointers);
    std::copy(columns, columns + 3, A.columnIndices);
    std::copy(values, values + 3, A.values);

    // The result is a position in the whole columnIndices array, not an offset within the row: (0,
    // 0) is stored second in row 0, hence 1, and (1, 2) follows row 0's two entries, hence 2.
    EXPECT_EQ(A.findColumn(0, 0), 1);
    EXPECT_EQ(A.findColumn(1, 2), 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(A.findColumn(1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CSRMatrixFormat::findColumn, column j=0 not found for row =1\n");

    EXPECT_EQ(A.memoryUsage(), 4.0 * (2 + 3) + 28.0 + 8.0 * 3);
    A.name = "pressureMatrixForCPR";
    testing::internal::CaptureStdout();
    A.printMemory();
    // The figure is the byte count above divided by 1024 * 1024: 20 + 28 + 24 = 72 bytes give
    // 6.86646e-05.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " pressureMatrixForCPR: 6.86646e-05 MB\n");

    schur::libraryVerboseLevel = schur::kMatrixClearingLevel;
    testing::internal::CaptureStdout();
    A.clear();
    // A second clear must be harmless: it prints the heading again but finds neither values nor
    // structure to release.
    A.clear();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "clearing pressureMatrixForCPR\nits values\nand its structure\nclearing pressureMatrixForCPR\n");
    EXPECT_EQ(A.name, "pressureMatrixForCPR");
    EXPECT_EQ(A.nonzeros, 3);

    // Arrays that belong to someone else: no memory, no report, not freed.
    CSRMatrixFormat borrowed;
    // The vectors release their own storage, so a matrix that also freed these pointers would free
    // them twice.
    std::vector<int> p = {0, 1}, c = {0};
    std::vector<double> v = {2.0};
    borrowed.rows = borrowed.columns = borrowed.nonzeros = 1;
    borrowed.rowPointers = p.data();
    borrowed.columnIndices = c.data();
    borrowed.values = v.data();
    EXPECT_EQ(borrowed.memoryUsage(), 0.0);
    testing::internal::CaptureStdout();
    borrowed.printMemory();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Starts at -1 so that the position 0 found for the only row shows that something was written.
    int diagonal = -1;
    borrowed.findDiagonal(&diagonal);
    EXPECT_EQ(diagonal, 0);
}

TEST(CSRMatrixFormatDeathTest, UnsetModeAndMissingDiagonalEndTheRun)
{
    // This style runs each death test in a freshly started process instead of continuing from a
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        void (*call)();
        const char* message;
    } cases[] = {
        {[] {
             CSRMatrixFormat A;
             // The null pointers also check the order of work: the mode has to be refused before
             // any argument is read, or the process would crash instead of exiting with code 1.
             A.multiply(nullptr, nullptr);
         },
         "matrixMode not set, it is = -1\n"},
        {[] {
             CSRMatrixFormat A;
             // Setting an unknown mode does not end the run; the product that would use it does,
             // and reports the value.
             A.setMatrixMode(2);
             A.residual(nullptr, nullptr, nullptr);
         },
         "matrixMode not set, it is = 2\n"},
        {[] {
             CSRMatrixFormat A;
             A.allocate(2, 2, 2);
             // Both rows store only column 0, so row 0 has its diagonal entry and the search first
             // fails at row 1.
             const int p[] = {0, 1, 2}, c[] = {0, 0};
             std::copy(p, p + 3, A.rowPointers);
             std::copy(c, c + 2, A.columnIndices);
             int pos[2];
             A.findDiagonal(pos);
         },
         "diagonal element in row #1 was not found\n"},
    };
    for (const auto& c : cases) {
        // Death tests match only stderr, so the child redirects its stdout there first. The
        // leading ^ requires the message to be the first thing printed.
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                c.call();
            },
            testing::ExitedWithCode(1), "^" + trux_test::literal(c.message));
    }
}

}  // namespace
