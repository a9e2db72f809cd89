// pod_vector_unbounded: exact sizing, copy rules, growth, checked access.
#include "kemlo/containers/pod_vector_unbounded.h"

#include <gtest/gtest.h>

#include "SanitizerBuild.h"

#include <cstdint>
#include <string>

namespace {

using kemlo::pod_vector_unbounded;
using Vec = pod_vector_unbounded<double>;

// A vector of the given capacity whose first `size` elements are 1, 2, 3, ...
Vec make(std::size_t capacity, std::size_t size) {
  // Setting the size here lets the checked v[i] below accept each index written. A size above the
  // capacity aborts in this constructor.
  Vec v(capacity, size);
  for (std::size_t i = 0; i < size; ++i) v[i] = double(i + 1);
  return v;
}

// Builds the pattern for a failed check in the vector's own code. Allocation failures name another
// file and need a different pattern.
std::string report(const char* condition_regex) {
  return std::string("Assertion failed: ") + condition_regex +
         ", file kemlo/containers/detail/IMPL_pod_vector_unbounded, line [0-9]+";
}

TEST(PodVector, DefaultConstructedHasNoBuffer) {
  const Vec v;
  // No allocation happens until room is needed, and all three pointers stay null until then.
  EXPECT_EQ(v.p_bob, nullptr);
  EXPECT_EQ(v.p_eob, nullptr);
  EXPECT_EQ(v.p_eos, nullptr);
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.capacity(), 0u);
}

TEST(PodVector, ConstructionWithCapacityAndSize) {
  struct Case { std::size_t capacity, size; };
  for (const Case c : {Case{0, 0}, Case{10, 3}, Case{5, 5}, Case{7, 0}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " size " << c.size);
    const Vec v(c.capacity, c.size);
    EXPECT_EQ(v.capacity(), c.capacity);
    EXPECT_EQ(v.size(), c.size);
    // The pointer is null exactly when the capacity is 0; a capacity of 7 with size 0 still has a
    // buffer.
    EXPECT_EQ(v.p_bob == nullptr, c.capacity == 0);
  }
}

TEST(PodVectorDeath, ConstructionWithSizeAboveCapacityAborts) {
  // The capacity comes first and the size second, the reverse of the object vector's constructor,
  // which starts with the element count.
  EXPECT_DEATH(Vec(2, 3), report("\\(_capacity >= _size\\)"));
}

TEST(PodVector, CopyConstructionKeepsCapacityAndSize) {
  struct Case { std::size_t capacity, size; };
  // Copying keeps unused room too: 10 with 3 elements gives another 10 with 3, and an empty vector
  // with capacity 7 still yields a buffer of 7.
  for (const Case c : {Case{10, 3}, Case{0, 0}, Case{4, 4}, Case{7, 0}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " size " << c.size);
    const Vec src = make(c.capacity, c.size);
    const Vec copy(src);
    EXPECT_EQ(copy.capacity(), c.capacity);
    EXPECT_EQ(copy.size(), c.size);
    // A source without a buffer gives a copy without one, so comparing addresses makes sense only
    // in the other branch.
    if (c.capacity == 0) {
      EXPECT_EQ(copy.p_bob, nullptr);
      EXPECT_EQ(copy.p_eos, nullptr);
      EXPECT_EQ(copy.p_eob, nullptr);
    } else {
      EXPECT_NE(copy.p_bob, src.p_bob);
    }
    for (std::size_t i = 0; i < c.size; ++i) EXPECT_EQ(copy[i], double(i + 1));
  }
}

TEST(PodVector, CopyAssignmentCapacityRules) {
  struct Case {
    std::size_t target_capacity, source_size, expected_capacity;
    // Whether the target is expected to keep its old buffer, checked by address as well as by
    // capacity.
    bool same_buffer;
  };
  const Case cases[] = {
      {8, 5, 8, true},    // big enough: buffer and capacity kept
      {5, 5, 5, true},    // exactly big enough
      {2, 5, 5, false},   // too small: exactly the source size
      {0, 5, 5, false},   // no buffer yet
      {8, 0, 8, true},    // empty source: storage kept, size 0
      {8, 1, 8, true},    // one element
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "target capacity " << c.target_capacity << " source size "
                                    << c.source_size);
    Vec target = make(c.target_capacity, c.target_capacity);
    // The source has three more slots than elements. In the third case its capacity is 8 but the
    // target ends with 5, so assignment goes by the source's size, unlike copy construction.
    const Vec source = make(c.source_size + 3, c.source_size);
    const double* old_buffer = target.p_bob;
    target = source;
    EXPECT_EQ(target.capacity(), c.expected_capacity);
    EXPECT_EQ(target.size(), c.source_size);
    EXPECT_EQ(target.p_bob == old_buffer, c.same_buffer);
    EXPECT_NE(target.p_bob, source.p_bob);
    for (std::size_t i = 0; i < c.source_size; ++i) EXPECT_EQ(target[i], double(i + 1));
  }
}

TEST(PodVector, CopyAssignmentWithoutBuffersAndSelfAssignment) {
  Vec a, b;
  // Neither side has a buffer, and the assignment must not create one.
  a = b;
  EXPECT_EQ(a.p_bob, nullptr);
  EXPECT_EQ(a.p_eob, nullptr);
  EXPECT_EQ(a.p_eos, nullptr);

  Vec v = make(6, 4);
  const double* buffer = v.p_bob;
  Vec& alias = v;
  // Self-assignment through a reference must leave buffer, size and contents as they were.
  v = alias;
  EXPECT_EQ(v.p_bob, buffer);
  EXPECT_EQ(v.size(), 4u);
  EXPECT_EQ(v.capacity(), 6u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(v[i], double(i + 1));
}

TEST(PodVector, PushBackGrowth) {
  // (starting capacity and size, capacity after one more push_back)
  struct Case { std::size_t capacity, size, grown; };
  // The new capacity is the larger of doubling and adding 32: 10 gives max(20, 42) = 42, 40 gives
  // max(80, 72) = 80.
  const Case cases[] = {
      {0, 0, 32},    // no buffer: minimum growth
      {32, 32, 64},  // full: doubled
      {40, 40, 80},
      {10, 10, 42},  // doubling below the minimum step adds the minimum
      {10, 4, 10},   // room left: no growth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " size " << c.size);
    Vec v = make(c.capacity, c.size);
    v.push_back(-1.0);
    EXPECT_EQ(v.capacity(), c.grown);
    // Stops the test on failure, since the loop and back() below read up to this size.
    ASSERT_EQ(v.size(), c.size + 1);
    for (std::size_t i = 0; i < c.size; ++i) EXPECT_EQ(v[i], double(i + 1));
    EXPECT_EQ(v.back(), -1.0);
  }
}

TEST(PodVector, PushBackSequenceGrowsGeometrically) {
  Vec v;
  std::size_t changes = 0, last = 0;
  for (int i = 0; i < 1000; ++i) {
    v.push_back(double(i));
    // last starts at 0, so the first allocation is counted as a change too.
    if (v.capacity() != last) {
      ++changes;
      last = v.capacity();
    }
  }
  EXPECT_EQ(v.capacity(), 1024u);  // 32, 64, ..., 1024
  // The steps are 32, 64, 128, 256, 512 and 1024. Doubling keeps reallocations few as the vector
  // grows.
  EXPECT_EQ(changes, 6u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(v[i], double(i));
}

TEST(PodVector, PushBackOfOwnElementWhileGrowing) {
  Vec v = make(32, 32);
  // The vector is full and the argument lies in its own buffer, which growth may move, so the
  // value has to survive the reallocation.
  v.push_back(v[0]);
  // Now 33 of 64 slots are used, so this push reads its argument from the new buffer and does not
  // grow.
  v.push_back(v.back());
  EXPECT_EQ(v.capacity(), 64u);
  EXPECT_EQ(v[32], 1.0);
  EXPECT_EQ(v[33], 1.0);
}

TEST(PodVector, ReserveSemantics) {
  struct Case { std::size_t capacity, size, n, expected_capacity; bool same_buffer; };
  // reserve neither shrinks nor rounds up to a growth step: asking for 25 gives 25, not doubled or
  // padded by 32.
  const Case cases[] = {
      {10, 4, 3, 10, true},    // below capacity: nothing
      {10, 4, 10, 10, true},   // equal: nothing
      {10, 4, 25, 25, false},  // above: exactly n, contents kept (buffer may move)
      {0, 0, 6, 6, false},     // no buffer: exactly n
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " reserve " << c.n);
    Vec v = make(c.capacity, c.size);
    const double* old_buffer = v.p_bob;
    v.reserve(c.n);
    EXPECT_EQ(v.capacity(), c.expected_capacity);
    EXPECT_EQ(v.size(), c.size);
    // Nothing is claimed about the address after a growth, because a reallocation may extend the
    // block in place or move it.
    if (c.same_buffer) {
      EXPECT_EQ(v.p_bob, old_buffer);
    }
    for (std::size_t i = 0; i < c.size; ++i) EXPECT_EQ(v[i], double(i + 1));
  }
}

TEST(PodVector, ResizeDiscardSemantics) {
  // The requested n becomes the size. The capacity changes only when n exceeds it, and then to
  // exactly n. With 0 and 0 the pointer stays null.
  struct Case { std::size_t capacity, n, expected_capacity; bool same_buffer; };
  for (const Case c : {Case{10, 4, 10, true}, Case{10, 10, 10, true}, Case{10, 11, 11, false},
                       Case{0, 3, 3, false}, Case{0, 0, 0, true}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " n " << c.n);
    // Starts half full, so the cases cover a new size below, above and equal to the old one. The
    // contents are not compared afterwards, since the call need not keep them.
    Vec v = make(c.capacity, c.capacity / 2);
    const double* old_buffer = v.p_bob;
    v.resize_discard(c.n);
    EXPECT_EQ(v.capacity(), c.expected_capacity);
    EXPECT_EQ(v.size(), c.n);
    if (c.same_buffer) {
      EXPECT_EQ(v.p_bob, old_buffer);
    }
  }
}

TEST(PodVector, ClearKeepsStorage) {
  Vec v = make(12, 7);
  const double* buffer = v.p_bob;
  v.clear();
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.capacity(), 12u);
  EXPECT_EQ(v.p_bob, buffer);
  // With 12 slots still in place this push needs no allocation, and the new element lands in the
  // first slot.
  v.push_back(3.0);
  EXPECT_EQ(v.p_bob, buffer);
  EXPECT_EQ(v.front(), 3.0);
}

TEST(PodVector, PushBackReservedFillsReservedRoom) {
  Vec v;
  v.reserve(3);
  const double* buffer = v.p_bob;
  // push_back_reserved does not grow the vector, so the room must be reserved beforehand; three
  // calls use it up exactly.
  for (int i = 0; i < 3; ++i) v.push_back_reserved(double(i));
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v.p_bob, buffer);
  EXPECT_EQ(v[2], 2.0);
}

// Entries of the derivative storage: a block index and four values, 40 bytes.
struct Entry {
  std::uint64_t block;
  double values[4];
};
// 8 bytes for block plus 4 * 8 for the values, with no padding.
static_assert(sizeof(Entry) == 40);

TEST(PodVector, FortyByteEntries) {
  pod_vector_unbounded<Entry> v;
  // 33 entries are one more than the first capacity of 32, so one growth to 64 has to carry over
  // elements larger than a double.
  for (std::uint64_t b = 0; b < 33; ++b) v.push_back(Entry{b, {double(b), 1.0, 2.0, 3.0}});
  EXPECT_EQ(v.capacity(), 64u);
  pod_vector_unbounded<Entry> copy(v);
  EXPECT_EQ(copy.capacity(), 64u);
  for (std::uint64_t b = 0; b < 33; ++b) {
    EXPECT_EQ(copy[b].block, b);
    EXPECT_EQ(copy[b].values[0], double(b));
    EXPECT_EQ(copy[b].values[3], 3.0);
  }
  EXPECT_EQ(copy.back().block, 32u);
}

TEST(PodVectorDeath, IndexAtSizeAbortsEvenWithRoom) {
  Vec v = make(10, 3);
  // Index 3 lies inside the buffer of 10 but is not below the size, and the size decides.
  EXPECT_DEATH(v[3], report("\\(\\(p_bob != 0\\) && \\(_i < size\\(\\) \\)\\)"));
  // The const access is checked in the same way.
  const Vec& cv = v;
  EXPECT_DEATH(cv[100], "IMPL_pod_vector_unbounded");
  // No buffer at all, so the pointer part of the check fails as well.
  Vec none;
  EXPECT_DEATH(none[0], "IMPL_pod_vector_unbounded");
}

TEST(PodVectorDeath, FrontAndBackOfEmptyAbort) {
  // A buffer of 8 without elements: p_bob is set, but p_eos equals it, so there is no first or
  // last element.
  Vec v = make(8, 0);
  EXPECT_DEATH(v.back(), report("\\(\\(p_bob != 0\\) && \\(p_eos != p_bob\\)\\)"));
  EXPECT_DEATH(v.front(), "IMPL_pod_vector_unbounded");
  Vec none;
  EXPECT_DEATH(none.back(), "IMPL_pod_vector_unbounded");
}

TEST(PodVectorDeath, PushBackReservedBeyondCapacityAborts) {
  Vec v;
  v.reserve(2);
  v.push_back_reserved(1.0);
  v.push_back_reserved(2.0);
  // Both reserved slots are taken and p_eos has reached p_eob, so a third call has no room and
  // aborts instead of growing.
  EXPECT_DEATH(v.push_back_reserved(3.0), report("\\(\\(p_bob != 0\\) && \\(p_eos < p_eob\\)\\)"));
  Vec none;
  EXPECT_DEATH(none.push_back_reserved(1.0), "IMPL_pod_vector_unbounded");
}

TEST(PodVectorDeath, ImpossibleAllocationAborts) {
  trux_test::letDeathTestAllocationsFail();
  // Read through volatile so that the compiler sees no constant oversized request.
  volatile std::size_t shift = 60;
  const std::size_t huge = std::size_t(1) << shift;  // 2^63 bytes of doubles
  const std::string alloc_report =
      "Assertion failed: \\(p_buffer != 0\\), file kemlo/memory/allocators/pod_buffer_alloc, line [0-9]+";
  Vec v;
  // The statement runs in a child process, so v is still empty for the checks that follow.
  EXPECT_DEATH(v.reserve(huge), alloc_report);
  EXPECT_DEATH(v.resize_discard(huge), alloc_report);
  // 2^62 elements of 8 bytes are 2^65 bytes, which would wrap to 0 in 64 bits. The request must
  // still end in the same report as a refused allocation.
  EXPECT_DEATH(v.reserve(huge << 2), alloc_report);  // byte count overflows
  // The size of 0 does not matter: the constructor allocates for the capacity.
  EXPECT_DEATH(Vec(huge, 0), alloc_report);
}

}  // namespace
