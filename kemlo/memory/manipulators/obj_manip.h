#pragma once
// Element policy for objects: construction, copy and destruction of slots in
// raw buffers. Byte-level operations come from the base policy.

#include <cstddef>
#include <new>

#include "kemlo/memory/manipulators/bit_manip.h"

namespace kemlo {

template <class Base = bit_manip>
struct obj_manip : Base {
  template <class T>
  static void default_construct(T* target, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ::new (static_cast<void*>(target + i)) T();
  }

  template <class T>
  static void copy_construct(T* target, const T* source, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ::new (static_cast<void*>(target + i)) T(source[i]);
  }

  template <class T>
  static void fill_construct(T* target, const T& prototype, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ::new (static_cast<void*>(target + i)) T(prototype);
  }

  // Copy-assigns x into n constructed slots; a slot that is x itself is left alone.
  template <class T>
  static void fill_assign(T* target, const T& x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (target + i != &x) target[i] = x;
  }

  // Destroys n constructed slots, last first.
  template <class T>
  static void destroy(T* target, std::size_t n) noexcept {
    for (std::size_t i = n; i != 0; --i) target[i - 1].~T();
  }
};

}  // namespace kemlo
