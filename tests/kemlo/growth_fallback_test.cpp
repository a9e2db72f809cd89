// Growth when the heap refuses the first target: smaller targets down to
// size + 1 are tried, and when none is granted the vector aborts.
#include "kemlo/containers/obj_vector_unbounded.h"
#include "kemlo/containers/pod_vector_unbounded.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Heap that refuses requests above a byte limit and records every request.
struct limited_alloc {
  // Largest request in bytes that is still granted; a request equal to it succeeds. All bits set
  // grants any size. Both vector types below allocate through this one static value.
  static inline std::size_t limit = ~std::size_t(0);
  static inline std::vector<std::size_t> requests;

  static void* allocate(std::size_t bytes) noexcept {
    // Recorded before the limit is applied, so refused sizes appear in the list as well.
    requests.push_back(bytes);
    // malloc(0) may return null, which a caller would take for a refusal, so a zero request asks
    // for one byte.
    return bytes > limit ? nullptr : std::malloc(bytes != 0 ? bytes : 1);
  }
  static void* reallocate(void* p, std::size_t bytes) noexcept {
    requests.push_back(bytes);
    // On refusal p is neither freed nor moved, as with a failing realloc, so the caller still owns
    // its old block.
    return bytes > limit ? nullptr : std::realloc(p, bytes != 0 ? bytes : 1);
  }
  static void release(void* p) noexcept { std::free(p); }
};

using PodVec = kemlo::pod_vector_unbounded<double, kemlo::pod_buffer_alloc<limited_alloc>>;
using ObjVec = kemlo::obj_vector_unbounded<double, kemlo::obj_buffer_alloc<limited_alloc>>;

std::vector<std::size_t> in_elements(const std::vector<std::size_t>& bytes) {
  std::vector<std::size_t> n;
  for (std::size_t b : bytes) n.push_back(b / sizeof(double));
  return n;
}

class GrowthFallback : public testing::Test {
 protected:
  // The limit is static and would otherwise carry over from one test to the next. The request list
  // is not reset here; tests that read it clear it first.
  void SetUp() override { limited_alloc::limit = ~std::size_t(0); }
  void TearDown() override { limited_alloc::limit = ~std::size_t(0); }
};
using GrowthFallbackDeath = GrowthFallback;

TEST_F(GrowthFallback, PodVectorTriesSmallerTargets) {
  // Full at capacity 32 (33 needed): 64 refused, then (33 + 64) / 2 - 1 = 47,
  // then (33 + 47) / 2 - 1 = 39, granted under a limit of 40 elements.
  struct Case { std::size_t limit_elements; std::vector<std::size_t> tries; std::size_t capacity; };
  // With room for 33 the tries continue to (33 + 39) / 2 - 1 = 35 and (33 + 35) / 2 - 1 = 33, the
  // smallest size that still holds the new element.
  const Case cases[] = {
      {1000, {64}, 64},
      {40, {64, 47, 39}, 39},
      {33, {64, 47, 39, 35, 33}, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit_elements);
    PodVec v(32, 32);
    for (std::size_t i = 0; i < 32; ++i) v[i] = double(i);
    limited_alloc::limit = c.limit_elements * sizeof(double);
    // Drops the request made by the constructor, leaving those of the growth.
    limited_alloc::requests.clear();
    v.push_back(32.0);
    EXPECT_EQ(in_elements(limited_alloc::requests), c.tries);
    EXPECT_EQ(v.capacity(), c.capacity);
    ASSERT_EQ(v.size(), 33u);
    for (std::size_t i = 0; i < 33; ++i) EXPECT_EQ(v[i], double(i));
    limited_alloc::limit = ~std::size_t(0);
  }
}

TEST_F(GrowthFallback, ObjVectorTriesSmallerTargets) {
  // Full at capacity 16 (17 needed): 32 refused, then 23, then 19.
  ObjVec v(16, 1.0);
  // The divisions round down: (17 + 32) / 2 - 1 = 23 is over 20 elements, (17 + 23) / 2 - 1 = 19
  // is under it.
  limited_alloc::limit = 20 * sizeof(double);
  limited_alloc::requests.clear();
  v.push_back(2.0);
  EXPECT_EQ(in_elements(limited_alloc::requests), (std::vector<std::size_t>{32, 23, 19}));
  EXPECT_EQ(v.capacity(), 19u);
  EXPECT_EQ(v.size(), 17u);
  EXPECT_EQ(v[15], 1.0);
  EXPECT_EQ(v[16], 2.0);
}

TEST_F(GrowthFallbackDeath, PodVectorGivesUpAndAborts) {
  PodVec v(32, 32);
  // Element 33 needs one more slot than the limit allows, so even the last target is refused.
  limited_alloc::limit = 32 * sizeof(double);
  EXPECT_DEATH(v.push_back(1.0),
               "Assertion failed: \\(\\(p_bob != 0\\) && \\(p_eos != p_eob\\)\\), file "
               "kemlo/containers/detail/IMPL_pod_vector_unbounded, line [0-9]+");
}

TEST_F(GrowthFallbackDeath, ObjVectorGivesUpAndAborts) {
  ObjVec v(16, 1.0);
  limited_alloc::limit = 16 * sizeof(double);
  // Here the failed check is the allocator's own, while the pod vector reports from its own growth
  // code.
  EXPECT_DEATH(v.push_back(1.0),
               "Assertion failed: \\(p_buffer != 0\\), file kemlo/memory/allocators/obj_buffer_alloc, line [0-9]+");
}

}  // namespace
