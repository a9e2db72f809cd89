// pod_block, pod_array, pod_array_2D and the byte-copy policy.
#include "kemlo/containers/pod_array.h"
#include "kemlo/containers/pod_array_2D.h"
#include "kemlo/containers/pod_block.h"
#include "kemlo/memory/manipulators/bit_manip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Builds the pattern that a death test matches against the child's stderr. The line number is left
// open, so edits to a header do not break the tests. The caller escapes parentheses and bars in
// the condition.
std::string report(const char* condition_regex, const char* header) {
  return std::string("Assertion failed: ") + condition_regex + ", file " + header + ", line [0-9]+";
}

TEST(PodBlock, ViewsTheGivenElements) {
  double values[4] = {1.0, 2.0, 3.0, 4.0};
  const kemlo::pod_block<double> block(values, 4);
  EXPECT_EQ(block.size(), 4u);
  // The block is const, yet the write goes through: constness covers the view, not its elements.
  block[2] = 30.0;
  EXPECT_EQ(values[2], 30.0);
  EXPECT_EQ(block[3], 4.0);
}

TEST(PodBlockDeath, IndexAtSizeAndNullDataAbort) {
  double values[8] = {};
  const kemlo::pod_block<double> block(values, 4);  // the array is larger than the view
  // Element 4 exists in the array, so only the check against the view's own count can stop this
  // access.
  EXPECT_DEATH(block[4], report("\\(\\(p_data != 0\\) && \\(_i < b_size \\)\\)",
                                "kemlo/containers/detail/IMPL_pod_block"));
  const kemlo::pod_block<double> none;
  EXPECT_DEATH(none[0], "IMPL_pod_block");
}

TEST(PodArray, AllocateZeroAndAccess) {
  kemlo::pod_array<std::int32_t> a;
  EXPECT_EQ(a.p_data, nullptr);
  EXPECT_EQ(a.size(), 0u);
  a.zero();  // nothing allocated and nothing to clear: allowed
  a.allocate(5);
  EXPECT_EQ(a.size(), 5u);
  a.zero();
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(a[i], 0);
  a[4] = 7;
  EXPECT_EQ(a[4], 7);
  a.allocate(2);  // a fresh buffer of exactly the new size
  EXPECT_EQ(a.size(), 2u);
  a.allocate(0);
  // A zero-length allocation still has a buffer, unlike the never allocated array above, whose
  // pointer is null.
  EXPECT_NE(a.p_data, nullptr);
  EXPECT_EQ(a.size(), 0u);
  a.zero();
}

TEST(PodArray, CopiesAreDeep) {
  kemlo::pod_array<double> a(3);
  for (std::size_t i = 0; i < 3; ++i) a[i] = 1.5 * double(i);
  kemlo::pod_array<double> b(a);
  EXPECT_NE(b.p_data, a.p_data);
  ASSERT_EQ(b.size(), 3u);
  // Writing to b leaves a[0] at 1.5 * 0 = 0, while b[2] holds the copied 1.5 * 2 = 3.
  b[0] = 9.0;
  EXPECT_EQ(a[0], 0.0);
  EXPECT_EQ(b[2], 3.0);

  // Starts with 7 elements, so the assignment has to replace the size as well as the values.
  kemlo::pod_array<double> c(7);
  c = a;
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1], 1.5);
  // The reference turns the next line into a self-assignment; freeing the old buffer before
  // copying would lose the values.
  kemlo::pod_array<double>& alias = c;
  c = alias;
  EXPECT_EQ(c[1], 1.5);

  // The source was never allocated, so assignment has to drop c's buffer and bring both pointer
  // and count back to empty.
  const kemlo::pod_array<double> empty;
  c = empty;
  EXPECT_EQ(c.p_data, nullptr);
  EXPECT_EQ(c.size(), 0u);
  const kemlo::pod_array<double> copy_of_empty(empty);
  EXPECT_EQ(copy_of_empty.p_data, nullptr);
}

TEST(PodArrayDeath, IndexAtSizeAndUnallocatedAccessAbort) {
  kemlo::pod_array<double> a(3);
  EXPECT_DEATH(a[3], report("\\(\\(p_data != 0\\) && \\(_i < c_size \\)\\)",
                            "kemlo/containers/detail/IMPL_pod_array"));
  kemlo::pod_array<double> none;
  EXPECT_DEATH(none[0], "IMPL_pod_array");
  // Set by hand to break the rule that a non-zero count comes with a buffer.
  none.c_size = 4;  // a count without a buffer
  EXPECT_DEATH(none.zero(), report("\\(\\(p_data != 0\\) \\|\\| \\(c_size == 0\\)\\)",
                                   "kemlo/containers/detail/IMPL_pod_array"));
  // The death test ran zero() in a child process, so this object lives on here; its count is made
  // to fit the null pointer again before it is destroyed.
  none.c_size = 0;
}

TEST(PodArray2D, RowsPointIntoTheElementBuffer) {
  kemlo::pod_array_2D<std::int32_t> t(3, 4);
  EXPECT_EQ(t.rows(), 3u);
  EXPECT_EQ(t.cols(), 4u);
  EXPECT_EQ(t.size(), 12u);
  // Rows lie end to end in one buffer, so row i starts 4 * i elements in.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(t[i], t.data() + i * 4);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 4; ++j) t[i][j] = std::int32_t(10 * i + j);
  // Flat element k is row k / 4, column k % 4: k = 6 is t[1][2], which holds 12.
  for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(t.data()[k], std::int32_t(10 * (k / 4) + k % 4));
  // The row length changes from 4 to 5, so row pointers kept from the first shape would be wrong.
  t.allocate(2, 5);
  EXPECT_EQ(t.size(), 10u);
  EXPECT_EQ(t[1], t.data() + 5);
}

TEST(PodArray2DDeath, ZeroRowsOrColumnsAbort) {
  struct Case { std::size_t rows, cols; };
  // One zero dimension is enough to abort, whereas pod_array accepts a size of 0.
  for (const Case c : {Case{0, 3}, Case{3, 0}, Case{0, 0}}) {
    // Names the shape in a failure message, since all cases share one assertion line.
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
    kemlo::pod_array_2D<double> t;
    EXPECT_DEATH(t.allocate(c.rows, c.cols),
                 report("\\(\\(rows != 0\\) && \\(cols != 0\\)\\)", "kemlo/containers/detail/IMPL_pod_array_2D"));
  }
}

TEST(PodArray2DDeath, RowAtCountAndUnallocatedAbort) {
  kemlo::pod_array_2D<double> t(2, 3);
  // With 2 rows the valid indices are 0 and 1; the row count itself is the first one refused.
  EXPECT_DEATH(t[2], report("\\(\\(p_data != 0\\) && \\(_i < n_rows \\)\\)",
                            "kemlo/containers/detail/IMPL_pod_array_2D"));
  const kemlo::pod_array_2D<double> none;
  EXPECT_DEATH(none[0], "IMPL_pod_array_2D");
}

TEST(BitManip, CopyAndZero) {
  double src[5] = {1, 2, 3, 4, 5};
  double dst[5] = {};
  kemlo::bit_manip::copy(dst, src, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dst[i], src[i]);
  // The count is in elements, not bytes: 3 clears dst[0] to dst[2], and dst[3] keeps its 4.
  kemlo::bit_manip::zero(dst, 3);
  EXPECT_EQ(dst[2], 0.0);
  EXPECT_EQ(dst[3], 4.0);
  kemlo::bit_manip::copy(dst, src + 4, 1);
  EXPECT_EQ(dst[0], 5.0);
  // The element type is spelled out because it cannot be deduced from nullptr.
  kemlo::bit_manip::copy<double>(nullptr, nullptr, 0);  // nothing to copy: no check fails
  kemlo::bit_manip::zero<double>(nullptr, 0);
}

TEST(BitManipDeath, NullPointersWithElementsAbort) {
  double buf[2] = {};
  const std::string header = "kemlo/memory/manipulators/bit_manip";
  // Each copy passes one null pointer with a count of 2, so the expected condition shows which
  // argument was refused. The same null with a count of 0 is accepted.
  EXPECT_DEATH(kemlo::bit_manip::copy<double>(nullptr, buf, 2),
               report("\\(\\(target != 0\\) \\|\\| \\(n == 0\\)\\)", header.c_str()));
  EXPECT_DEATH(kemlo::bit_manip::copy<double>(buf, nullptr, 2),
               report("\\(\\(source != 0\\) \\|\\| \\(n == 0\\)\\)", header.c_str()));
  EXPECT_DEATH(kemlo::bit_manip::zero<double>(nullptr, 2), header);
}

}  // namespace
