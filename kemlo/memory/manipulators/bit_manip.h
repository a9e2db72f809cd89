#pragma once
// Copy policy for plain data: elements are copied and cleared as raw bytes.

#include <cstddef>
#include <cstring>

#include "kemlo/containers/detail/check.h"

namespace kemlo {

struct bit_manip {
  // Copies n elements from source to target (the ranges must not overlap).
  // A single element is copied directly, without the pointer checks.
  template <class T>
  static void copy(T* target, const T* source, std::size_t n) noexcept {
    if (n == 1) {
      *target = *source;
      return;
    }
    KEMLO_CHECK((target != 0) || (n == 0), detail::hdr_bit_manip);
    KEMLO_CHECK((source != 0) || (n == 0), detail::hdr_bit_manip);
    if (n != 0) std::memcpy(static_cast<void*>(target), static_cast<const void*>(source), n * sizeof(T));
  }

  // Fills n elements with zero bytes.
  template <class T>
  static void zero(T* target, std::size_t n) noexcept {
    KEMLO_CHECK((target != 0) || (n == 0), detail::hdr_bit_manip);
    if (n != 0) std::memset(static_cast<void*>(target), 0, n * sizeof(T));
  }
};

}  // namespace kemlo
