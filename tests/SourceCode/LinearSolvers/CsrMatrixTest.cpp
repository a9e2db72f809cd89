// The CSR matrix: building in place and the text dump.

#include "LinearSolvers/CsrMatrix.h"

#include <gtest/gtest.h>

#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

using CsrMatrixTest = trux_test::TempDirTest;

TEST_F(CsrMatrixTest, DumpLayout)
{
    // [[4, 0, -1.5], [0, 0, 0], [1e-20, 2, 3]]
    CsrMatrix m;
    m.startBuild(3, 3);
    // Entries go into the current row as column and value until finishRow closes it. The second
    // finishRow in succession closes row 1 without entries, so its row start is repeated: 0, 2, 2,
    // 5.
    m.append(0, 4.0);
    m.append(2, -1.5);
    m.finishRow();
    m.finishRow();
    m.append(0, 1e-20);
    m.append(1, 2.0);
    m.append(2, 1.0 / 3.0);
    m.finishRow();
    ASSERT_TRUE(m.isComplete());
    ASSERT_TRUE(m.write("m.csr"));
    // The counts of rows, columns and entries come first, then row starts, columns and values.
    // Seventeen significant digits are enough to read each double back unchanged.
    EXPECT_EQ(trux_test::readFile("m.csr"),
              "3\n3\n5\n"
              "0\n2\n2\n5\n"
              "0\n2\n0\n1\n2\n"
              "4.0000000000000000e+00\n"
              "-1.5000000000000000e+00\n"
              "9.9999999999999995e-21\n"  // the double nearest 1e-20
              "2.0000000000000000e+00\n"
              "3.3333333333333331e-01\n");
}

TEST_F(CsrMatrixTest, DumpOfEmptyMatrices)
{
    CsrMatrix rowsOnly;
    // Two rows still need three row starts, all 0, so three zeros follow the entry count.
    rowsOnly.setArrays(2, 2, {0, 0, 0}, {}, {});
    ASSERT_TRUE(rowsOnly.write("rows.csr"));
    EXPECT_EQ(trux_test::readFile("rows.csr"), "2\n2\n0\n0\n0\n0\n");

    CsrMatrix none;
    ASSERT_TRUE(none.write("none.csr"));
    // A matrix that was never built already has the single row start 0, which gives the fourth
    // line.
    EXPECT_EQ(trux_test::readFile("none.csr"), "0\n0\n0\n0\n");
}

TEST_F(CsrMatrixTest, RectangularDumpAndExistingFileTruncated)
{
    // The old content is longer than the dump, so any part left behind would show in the
    // comparison.
    trux_test::writeFile("r.csr", std::string(1000, 'x'));
    CsrMatrix m;
    // setArrays keeps an explicit zero, and the dump keeps its sign.
    m.setArrays(1, 4, {0, 2}, {1, 3}, {-0.0, 5e300});
    ASSERT_TRUE(m.write("r.csr"));
    EXPECT_EQ(trux_test::readFile("r.csr"),
              "1\n4\n2\n0\n2\n1\n3\n-0.0000000000000000e+00\n5.0000000000000003e+300\n");
}

TEST_F(CsrMatrixTest, UnopenableFileIsReportedAndSkipped)
{
    CsrMatrix m;
    m.setArrays(1, 1, {0, 1}, {0}, {1.0});
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(m.write("missing_dir/m.csr"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "could not open file missing_dir/m.csr for output\n");
    EXPECT_FALSE(trux_test::fileExists("missing_dir/m.csr"));
}

TEST_F(CsrMatrixTest, RefillingReusesTheStorage)
{
    const trux_test::TestCsr a = trux_test::reservoirMatrix(6, 6, 2, 3);
    CsrMatrix m;
    trux_test::fillCsrMatrix(m, a);
    // Equal addresses after the second fill show that no array was reallocated.
    const int* columns = m.columnIndex().data();
    const double* values = m.values().data();
    const int* rows = m.rowPointer().data();
    trux_test::fillCsrMatrix(m, a);
    EXPECT_EQ(m.columnIndex().data(), columns);
    EXPECT_EQ(m.values().data(), values);
    EXPECT_EQ(m.rowPointer().data(), rows);
    EXPECT_EQ(m.n(), a.n);
    EXPECT_EQ(m.nnz(), a.nnz());
    EXPECT_EQ(m.rowPointer(), a.rowStart);
    EXPECT_EQ(m.columnIndex(), a.column);
    EXPECT_EQ(m.values(), a.value);
}

TEST_F(CsrMatrixTest, ReleaseEmptiesTheMatrix)
{
    CsrMatrix m;
    m.setArrays(2, 3, {0, 1, 2}, {0, 2}, {1.0, 2.0});
    EXPECT_EQ(m.n(), 2);
    EXPECT_EQ(m.m(), 3);
    EXPECT_EQ(m.nnz(), 2);
    m.releaseArrays();
    EXPECT_EQ(m.n(), 0);
    EXPECT_EQ(m.m(), 0);
    EXPECT_EQ(m.nnz(), 0);
    EXPECT_TRUE(m.isComplete());
    // The row starts keep their length of n + 1 even for zero rows, so one 0 remains.
    EXPECT_EQ(m.rowPointer(), std::vector<int>{0});
}

} // namespace
