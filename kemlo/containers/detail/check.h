#pragma once
// Checks of the container library. They are part of every build type: a
// failed check writes an assertion report (condition, header, line) to the
// standard error stream and aborts the process. There is no other error path.

#include <cstdio>
#include <cstdlib>

namespace kemlo::detail {

// Header names used in the reports.
inline constexpr char hdr_pod_vector_unbounded[] = "kemlo/containers/detail/IMPL_pod_vector_unbounded";
inline constexpr char hdr_obj_vector_unbounded[] = "kemlo/containers/detail/IMPL_obj_vector_unbounded";
inline constexpr char hdr_pod_block[] = "kemlo/containers/detail/IMPL_pod_block";
inline constexpr char hdr_pod_array[] = "kemlo/containers/detail/IMPL_pod_array";
inline constexpr char hdr_pod_array_2D[] = "kemlo/containers/detail/IMPL_pod_array_2D";
inline constexpr char hdr_bit_manip[] = "kemlo/memory/manipulators/bit_manip";
inline constexpr char hdr_pod_buffer_alloc[] = "kemlo/memory/allocators/pod_buffer_alloc";
inline constexpr char hdr_obj_buffer_alloc[] = "kemlo/memory/allocators/obj_buffer_alloc";
inline constexpr char hdr_pod_ibtree[] = "kemlo/numeric_containers/binary_tree/detail/IMPL_pod_ibtree";

// Kept out of line and marked cold so that a check costs only its test and a
// predicted branch at the call site.
[[noreturn, gnu::cold, gnu::noinline]] inline void check_failed(const char* condition, const char* header,
                                                               unsigned line) noexcept {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", condition, header, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kemlo::detail

// KEMLO_CHECK(cond, header): aborts with the report when cond is false.
#define KEMLO_CHECK(cond, header)                                      \
  (__builtin_expect(static_cast<bool>(cond), 1)                        \
       ? static_cast<void>(0)                                          \
       : ::kemlo::detail::check_failed("(" #cond ")", (header), __LINE__))

// KEMLO_CHECK_AS(cond, text, header): as KEMLO_CHECK, reporting `text` as the
// condition (used where the tested expression is a cheaper equivalent of the
// reported one).
#define KEMLO_CHECK_AS(cond, text, header)                             \
  (__builtin_expect(static_cast<bool>(cond), 1)                        \
       ? static_cast<void>(0)                                          \
       : ::kemlo::detail::check_failed((text), (header), __LINE__))
