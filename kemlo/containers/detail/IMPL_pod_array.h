#pragma once
// Owned one-dimensional array of plain data with checked access. Its size is
// set by allocate, which always takes a fresh buffer of exactly that size.

#include <cstddef>
#include <type_traits>

#include "kemlo/containers/detail/check.h"
#include "kemlo/memory/allocators/pod_buffer_alloc.h"
#include "kemlo/memory/manipulators/bit_manip.h"

namespace kemlo {

template <class T, class Alloc = pod_buffer_alloc<malloc_alloc>, class Manip = bit_manip>
class pod_array {
  static_assert(std::is_trivially_copyable_v<T>, "pod_array holds plain data only");

 public:
  using value_type = T;
  using size_type = std::size_t;

  T* p_data = nullptr;   // buffer, null before the first allocation
  size_type c_size = 0;  // element count

  pod_array() noexcept = default;
  explicit pod_array(size_type n) noexcept { allocate(n); }

  // Deep copy: a buffer of the source's element count with its contents.
  pod_array(const pod_array& other) noexcept {
    if (other.p_data == nullptr) return;
    allocate(other.c_size);
    Manip::copy(p_data, other.p_data, c_size);
  }

  pod_array& operator=(const pod_array& other) noexcept {
    if (this == &other) return *this;
    if (other.p_data == nullptr) {
      Alloc::release(p_data);
      p_data = nullptr;
      c_size = 0;
      return *this;
    }
    if (p_data == nullptr || c_size != other.c_size) allocate(other.c_size);
    Manip::copy(p_data, other.p_data, c_size);
    return *this;
  }

  ~pod_array() {
    Alloc::release(p_data);
    p_data = nullptr;
  }

  // Releases the old buffer and takes one of exactly n elements (not
  // initialised).
  void allocate(size_type n) noexcept {
    Alloc::release(p_data);
    p_data = nullptr;
    c_size = n;
    p_data = Alloc::template allocate<T>(n);
  }

  // Fills every element with zero bytes.
  void zero() noexcept {
    KEMLO_CHECK((p_data != 0) || (c_size == 0), detail::hdr_pod_array);
    Manip::zero(p_data, c_size);
  }

  T& operator[](size_type _i) noexcept {
    KEMLO_CHECK((p_data != 0) && (_i < c_size ), detail::hdr_pod_array);
    return p_data[_i];
  }
  const T& operator[](size_type _i) const noexcept {
    KEMLO_CHECK((p_data != 0) && (_i < c_size ), detail::hdr_pod_array);
    return p_data[_i];
  }

  size_type size() const noexcept { return c_size; }

  // Unchecked pointers for loops over the elements.
  T* data() noexcept { return p_data; }
  const T* data() const noexcept { return p_data; }
  T* begin() noexcept { return p_data; }
  T* end() noexcept { return p_data + c_size; }
  const T* begin() const noexcept { return p_data; }
  const T* end() const noexcept { return p_data + c_size; }
};

}  // namespace kemlo
