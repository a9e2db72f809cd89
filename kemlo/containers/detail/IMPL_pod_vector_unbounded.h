#pragma once
// Growable vector of plain data with checked access.
//
// Storage is sized exactly wherever the size is known (construction, copy,
// reserve, resize_discard, copy assignment); only push_back grows
// geometrically. Buffers never shrink: clear and smaller sizes only move
// p_eos. Elements are copied as raw bytes.

#include <cstddef>
#include <type_traits>

#include "kemlo/containers/detail/check.h"
#include "kemlo/memory/allocators/pod_buffer_alloc.h"
#include "kemlo/memory/manipulators/bit_manip.h"

namespace kemlo {

template <class T, class Alloc = pod_buffer_alloc<malloc_alloc>, class Manip = bit_manip>
class pod_vector_unbounded {
  static_assert(std::is_trivially_copyable_v<T>, "pod_vector_unbounded holds plain data only");

 public:
  using value_type = T;
  using size_type = std::size_t;

  // Growth of push_back: capacity + max(growth_factor * capacity, min_growth).
  static constexpr size_type growth_factor = 1;
  static constexpr size_type min_growth = 32;

  // Invariant: p_bob <= p_eos <= p_eob; all three null, or p_bob is a heap
  // buffer. Slots in [p_eos, p_eob) hold no meaningful value.
  T* p_bob = nullptr;  // beginning of the buffer
  T* p_eob = nullptr;  // end of the buffer
  T* p_eos = nullptr;  // end of the sequence

  pod_vector_unbounded() noexcept = default;

  // A buffer of _capacity uninitialised elements of which the first _size are
  // in use; capacity 0 gives no buffer.
  pod_vector_unbounded(size_type _capacity, size_type _size) noexcept {
    KEMLO_CHECK(_capacity >= _size, detail::hdr_pod_vector_unbounded);
    if (_capacity == 0) return;
    p_bob = Alloc::template allocate<T>(_capacity);
    p_eob = p_bob + _capacity;
    p_eos = p_bob + _size;
  }

  // Same capacity as the source (not just its size); the elements in use are copied.
  pod_vector_unbounded(const pod_vector_unbounded& other) noexcept {
    KEMLO_CHECK(other.p_eob >= other.p_bob, detail::hdr_pod_vector_unbounded);
    KEMLO_CHECK(other.p_eos >= other.p_bob, detail::hdr_pod_vector_unbounded);
    const size_type cap = static_cast<size_type>(other.p_eob - other.p_bob);
    const size_type n = static_cast<size_type>(other.p_eos - other.p_bob);
    KEMLO_CHECK(cap >= n, detail::hdr_pod_vector_unbounded);
    if (cap == 0) return;
    p_bob = Alloc::template allocate<T>(cap);
    p_eob = p_bob + cap;
    p_eos = p_bob + n;
    Manip::copy(p_bob, other.p_bob, n);
  }

  // Keeps the target's buffer when it is large enough, otherwise replaces it
  // by one of exactly the source's size. Vectors sharing a buffer (itself, or
  // both without one) are left alone.
  pod_vector_unbounded& operator=(const pod_vector_unbounded& other) noexcept {
    if (p_bob == other.p_bob) return *this;
    KEMLO_CHECK(other.p_eos >= other.p_bob, detail::hdr_pod_vector_unbounded);
    KEMLO_CHECK(p_eob >= p_bob, detail::hdr_pod_vector_unbounded);
    const size_type n = static_cast<size_type>(other.p_eos - other.p_bob);
    if (static_cast<size_type>(p_eob - p_bob) < n) {
      Alloc::release(p_bob);
      p_bob = nullptr;
      p_eob = nullptr;
      p_bob = Alloc::template allocate<T>(n);
      p_eob = p_bob + n;
    }
    p_eos = p_bob + n;
    Manip::copy(p_bob, other.p_bob, n);
    return *this;
  }

  ~pod_vector_unbounded() {
    Alloc::release(p_bob);
    p_bob = nullptr;
  }

  size_type size() const noexcept {
    KEMLO_CHECK(p_eos >= p_bob, detail::hdr_pod_vector_unbounded);
    return static_cast<size_type>(p_eos - p_bob);
  }

  size_type capacity() const noexcept {
    KEMLO_CHECK(p_eob >= p_bob, detail::hdr_pod_vector_unbounded);
    return static_cast<size_type>(p_eob - p_bob);
  }

  bool empty() const noexcept { return p_eos == p_bob; }

  T& operator[](size_type _i) noexcept {
    KEMLO_CHECK_AS((p_bob != 0) && (_i < static_cast<size_type>(p_eos - p_bob)),
                   "((p_bob != 0) && (_i < size() ))", detail::hdr_pod_vector_unbounded);
    return p_bob[_i];
  }
  const T& operator[](size_type _i) const noexcept {
    KEMLO_CHECK_AS((p_bob != 0) && (_i < static_cast<size_type>(p_eos - p_bob)),
                   "((p_bob != 0) && (_i < size() ))", detail::hdr_pod_vector_unbounded);
    return p_bob[_i];
  }

  T& front() noexcept {
    KEMLO_CHECK((p_bob != 0) && (p_eos != p_bob), detail::hdr_pod_vector_unbounded);
    return *p_bob;
  }
  const T& front() const noexcept {
    KEMLO_CHECK((p_bob != 0) && (p_eos != p_bob), detail::hdr_pod_vector_unbounded);
    return *p_bob;
  }
  T& back() noexcept {
    KEMLO_CHECK((p_bob != 0) && (p_eos != p_bob), detail::hdr_pod_vector_unbounded);
    return p_eos[-1];
  }
  const T& back() const noexcept {
    KEMLO_CHECK((p_bob != 0) && (p_eos != p_bob), detail::hdr_pod_vector_unbounded);
    return p_eos[-1];
  }

  // Unchecked pointers for loops over the elements in use.
  T* data() noexcept { return p_bob; }
  const T* data() const noexcept { return p_bob; }
  T* begin() noexcept { return p_bob; }
  T* end() noexcept { return p_eos; }
  const T* begin() const noexcept { return p_bob; }
  const T* end() const noexcept { return p_eos; }

  // Size 0; the storage stays.
  void clear() noexcept { p_eos = p_bob; }

  // Capacity below n: the buffer is reallocated (in place when possible) to
  // exactly n elements, contents and size kept. Otherwise nothing.
  void reserve(size_type n) noexcept {
    const size_type cap = capacity();
    if (cap >= n) return;
    const size_type s = size();
    p_bob = Alloc::template reallocate<T>(p_bob, n);
    p_eob = p_bob + n;
    p_eos = p_bob + s;
  }

  // Size n; when the capacity is below n the old buffer is released and one of
  // exactly n elements taken, so the contents are lost.
  void resize_discard(size_type n) noexcept {
    if (capacity() < n) {
      Alloc::release(p_bob);
      p_bob = nullptr;
      p_eob = nullptr;
      p_bob = Alloc::template allocate<T>(n);
      p_eob = p_bob + n;
    }
    p_eos = p_bob + n;
  }

  void push_back(const T& x) noexcept {
    if (__builtin_expect(p_eos == p_eob, 0)) {
      push_back_grow(x);
      return;
    }
    *p_eos = x;
    ++p_eos;
  }

  // Appends without growing: the caller has reserved room. Appending to a
  // full vector (or one without buffer) aborts instead of writing past the
  // buffer.
  void push_back_reserved(const T& x) noexcept {
    KEMLO_CHECK((p_bob != 0) && (p_eos < p_eob), detail::hdr_pod_vector_unbounded);
    *p_eos = x;
    ++p_eos;
  }

 private:
  [[gnu::noinline]] void push_back_grow(const T& x) noexcept {
    const T value = x;  // x may lie in the buffer that growth moves
    grow();
    KEMLO_CHECK((p_bob != 0) && (p_eos != p_eob), detail::hdr_pod_vector_unbounded);
    *p_eos = value;
    ++p_eos;
  }

  // Enlarges a full buffer by reallocation. When the heap refuses, smaller
  // targets between the first one and size + 1 are tried; if all fail the
  // vector is left without buffer and the caller's check aborts.
  void grow() noexcept {
    const size_type cap = capacity();
    const size_type s = size();
    const size_type needed = s + 1;
    const size_type step = growth_factor * cap;
    size_type target = cap + (step > min_growth ? step : min_growth);
    for (;;) {
      T* p = Alloc::template try_reallocate<T>(p_bob, target);
      if (p != nullptr) {
        p_bob = p;
        p_eob = p + target;
        p_eos = p + s;
        return;
      }
      target = (needed + target) / 2 - 1;
      if (target < needed) break;
    }
    Alloc::release(p_bob);
    p_bob = nullptr;
    p_eob = nullptr;
    p_eos = nullptr;
  }
};

}  // namespace kemlo
