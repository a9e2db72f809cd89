#pragma once
// Raw (unconstructed) buffers for objects. Construction and destruction of the
// slots is the business of the element manipulator (obj_manip).

#include <cstddef>

#include "kemlo/containers/detail/check.h"
#include "kemlo/memory/allocators/malloc_alloc.h"

namespace kemlo {

template <class Raw = malloc_alloc>
struct obj_buffer_alloc {
  // Null when the storage cannot be obtained. A request for zero elements
  // gives a non-null buffer.
  template <class T>
  static T* try_allocate(std::size_t n) noexcept {
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned element type");
    std::size_t bytes;
    if (__builtin_mul_overflow(n, sizeof(T), &bytes)) return nullptr;
    return static_cast<T*>(Raw::allocate(bytes));
  }

  template <class T>
  static T* allocate(std::size_t n) noexcept {
    T* p_buffer = try_allocate<T>(n);
    check_buffer(p_buffer);
    return p_buffer;
  }

  static void check_buffer(const void* p_buffer) noexcept {
    KEMLO_CHECK(p_buffer != 0, detail::hdr_obj_buffer_alloc);
  }

  template <class T>
  static void release(T* p) noexcept {
    Raw::release(p);
  }
};

}  // namespace kemlo
