/*
 * Pairs a caller's buffer with its length, so a bad index aborts; copies share the buffer, which
 * must outlive them.
 */
#pragma once
// Non-owning checked view of b_size consecutive plain-data elements.

#include <cstddef>

#include "kemlo/containers/detail/check.h"

namespace kemlo {

template <class T>
struct pod_block {
  using value_type = T;
  using size_type = std::size_t;

  T* p_data = nullptr;
  size_type b_size = 0;

  pod_block() noexcept = default;
  pod_block(T* data, size_type n) noexcept : p_data(data), b_size(n) {}

  // A const view still yields writable elements, unless T is const.
  T& operator[](size_type _i) const noexcept {
    // With b_size 0 every index fails.
    KEMLO_CHECK((p_data != 0) && (_i < b_size ), detail::hdr_pod_block);
    return p_data[_i];
  }

  size_type size() const noexcept { return b_size; }
  T* data() const noexcept { return p_data; }
};

}  // namespace kemlo
