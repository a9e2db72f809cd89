#pragma once
// Buffers of plain-data elements. The try_ functions return null when the
// storage cannot be obtained (including a byte count that does not fit in
// 64 bits); the others check the result.

#include <cstddef>

#include "kemlo/containers/detail/check.h"
#include "kemlo/memory/allocators/malloc_alloc.h"

namespace kemlo {

template <class Raw = malloc_alloc>
struct pod_buffer_alloc {
  template <class T>
  static T* try_allocate(std::size_t n) noexcept {
    std::size_t bytes;
    if (__builtin_mul_overflow(n, sizeof(T), &bytes)) return nullptr;
    return static_cast<T*>(Raw::allocate(bytes));
  }

  // The old buffer stays valid when null is returned.
  template <class T>
  static T* try_reallocate(T* p, std::size_t n) noexcept {
    std::size_t bytes;
    if (__builtin_mul_overflow(n, sizeof(T), &bytes)) return nullptr;
    return static_cast<T*>(Raw::reallocate(p, bytes));
  }

  template <class T>
  static T* allocate(std::size_t n) noexcept {
    T* p_buffer = try_allocate<T>(n);
    KEMLO_CHECK(p_buffer != 0, detail::hdr_pod_buffer_alloc);
    return p_buffer;
  }

  template <class T>
  static T* reallocate(T* p, std::size_t n) noexcept {
    T* p_buffer = try_reallocate<T>(p, n);
    KEMLO_CHECK(p_buffer != 0, detail::hdr_pod_buffer_alloc);
    return p_buffer;
  }

  template <class T>
  static void release(T* p) noexcept {
    Raw::release(p);
  }
};

}  // namespace kemlo
