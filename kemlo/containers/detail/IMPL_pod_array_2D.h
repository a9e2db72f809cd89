#pragma once
// Owned two-dimensional array of plain data, stored row by row, with a table
// of row pointers. Row access is checked; it yields the row's first element,
// so the column index within a row is not checked.

#include <cstddef>
#include <type_traits>

#include "kemlo/containers/detail/check.h"
#include "kemlo/memory/allocators/pod_buffer_alloc.h"

namespace kemlo {

template <class T, class Alloc = pod_buffer_alloc<malloc_alloc>>
class pod_array_2D {
  static_assert(std::is_trivially_copyable_v<T>, "pod_array_2D holds plain data only");

 public:
  using value_type = T;
  using size_type = std::size_t;

  size_type n_rows = 0;
  size_type n_cols = 0;
  size_type n_elems = 0;  // n_rows * n_cols
  T* p_data = nullptr;    // n_elems elements, row by row
  T** p_rows = nullptr;   // row i starts at p_data + i * n_cols

  pod_array_2D() noexcept = default;
  pod_array_2D(size_type rows, size_type cols) noexcept { allocate(rows, cols); }

  pod_array_2D(const pod_array_2D&) = delete;
  pod_array_2D& operator=(const pod_array_2D&) = delete;

  ~pod_array_2D() { release(); }

  // Takes buffers for rows x cols elements (not initialised) and the row
  // table; the old ones are released. Both counts must be non-zero.
  void allocate(size_type rows, size_type cols) noexcept {
    KEMLO_CHECK((rows != 0) && (cols != 0), detail::hdr_pod_array_2D);
    release();
    size_type n;
    if (__builtin_mul_overflow(rows, cols, &n)) n = ~size_type(0);  // the allocation below then fails
    n_rows = rows;
    n_cols = cols;
    n_elems = n;
    p_data = Alloc::template try_allocate<T>(n);
    KEMLO_CHECK(p_data != 0, detail::hdr_pod_array_2D);
    p_rows = Alloc::template try_allocate<T*>(rows);
    KEMLO_CHECK(p_rows != 0, detail::hdr_pod_array_2D);
    for (size_type i = 0; i < rows; ++i) p_rows[i] = p_data + i * cols;
  }

  // First element of row _i.
  T* operator[](size_type _i) noexcept {
    KEMLO_CHECK((p_data != 0) && (_i < n_rows ), detail::hdr_pod_array_2D);
    return p_rows[_i];
  }
  const T* operator[](size_type _i) const noexcept {
    KEMLO_CHECK((p_data != 0) && (_i < n_rows ), detail::hdr_pod_array_2D);
    return p_rows[_i];
  }

  size_type rows() const noexcept { return n_rows; }
  size_type cols() const noexcept { return n_cols; }
  size_type size() const noexcept { return n_elems; }
  T* data() noexcept { return p_data; }
  const T* data() const noexcept { return p_data; }

 private:
  void release() noexcept {
    Alloc::release(p_rows);
    Alloc::release(p_data);
    p_rows = nullptr;
    p_data = nullptr;
    n_rows = n_cols = n_elems = 0;
  }
};

}  // namespace kemlo
