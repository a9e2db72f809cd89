#pragma once
// Growable vector of objects with checked access.
//
// Every slot up to p_eob holds a constructed element, whether or not it is
// below p_eos. Shrinking only moves p_eos, so the spare elements keep the
// buffers they own and assignment into them reuses those buffers when the
// vector grows again. Storage is sized exactly by assign and copies; only
// push_back grows geometrically.

#include <cstddef>

#include "kemlo/containers/detail/check.h"
#include "kemlo/memory/allocators/obj_buffer_alloc.h"
#include "kemlo/memory/manipulators/obj_manip.h"

namespace kemlo {

template <class T, class Alloc = obj_buffer_alloc<malloc_alloc>, class Manip = obj_manip<bit_manip>>
class obj_vector_unbounded {
 public:
  using value_type = T;
  using size_type = std::size_t;

  // Growth of push_back: capacity + max(growth_factor * capacity, min_growth).
  static constexpr size_type growth_factor = 1;
  static constexpr size_type min_growth = 16;

  // Invariant: p_bob <= p_eos <= p_eob, p_bob a heap buffer (never null while
  // the vector lives), every slot in [p_bob, p_eob) constructed.
  T* p_bob = nullptr;  // beginning of the buffer
  T* p_eob = nullptr;  // end of the buffer (capacity)
  T* p_eos = nullptr;  // end of the elements in use (size)

  // Size and capacity 0 over a buffer of zero elements.
  obj_vector_unbounded() noexcept {
    p_bob = Alloc::template allocate<T>(0);
    p_eob = p_bob;
    p_eos = p_bob;
  }

  // n copies of prototype in a buffer of max(n, reserve) slots; the slots
  // beyond n are default-constructed.
  obj_vector_unbounded(size_type n, const T& prototype, size_type reserve = 0) {
    const size_type cap = n > reserve ? n : reserve;
    p_bob = Alloc::template allocate<T>(cap);
    Manip::fill_construct(p_bob, prototype, n);
    Manip::default_construct(p_bob + n, cap - n);
    p_eob = p_bob + cap;
    p_eos = p_bob + n;
  }

  // As above, with prepare(buffer, bytes) called on the fresh buffer before
  // any slot is constructed in it: a caller that wants its pages handled in
  // some way (advice to the kernel on untouched memory) does it there.
  template <class Prepare>
  obj_vector_unbounded(size_type n, const T& prototype, size_type reserve, Prepare&& prepare) {
    const size_type cap = n > reserve ? n : reserve;
    p_bob = Alloc::template allocate<T>(cap);
    prepare(static_cast<void*>(p_bob), cap * sizeof(T));
    Manip::fill_construct(p_bob, prototype, n);
    Manip::default_construct(p_bob + n, cap - n);
    p_eob = p_bob + cap;
    p_eos = p_bob + n;
  }

  // Same capacity as the source; the elements in use are copy-constructed,
  // the remaining slots default-constructed.
  obj_vector_unbounded(const obj_vector_unbounded& other) {
    const size_type cap = other.capacity();
    const size_type n = other.size();
    p_bob = Alloc::template allocate<T>(cap);
    Manip::copy_construct(p_bob, other.p_bob, n);
    Manip::default_construct(p_bob + n, cap - n);
    p_eob = p_bob + cap;
    p_eos = p_bob + n;
  }

  obj_vector_unbounded& operator=(const obj_vector_unbounded&) = delete;

  // Destroys every slot, last first, then releases the buffer.
  ~obj_vector_unbounded() {
    if (p_bob != nullptr) {
      Manip::destroy(p_bob, static_cast<size_type>(p_eob - p_bob));
      Alloc::release(p_bob);
    }
    p_bob = nullptr;
  }

  size_type size() const noexcept {
    KEMLO_CHECK(p_eos >= p_bob, detail::hdr_obj_vector_unbounded);
    return static_cast<size_type>(p_eos - p_bob);
  }

  size_type capacity() const noexcept {
    KEMLO_CHECK(p_eob >= p_bob, detail::hdr_obj_vector_unbounded);
    return static_cast<size_type>(p_eob - p_bob);
  }

  bool empty() const noexcept { return p_eos == p_bob; }

  T& operator[](size_type _i) noexcept {
    KEMLO_CHECK_AS((p_bob != 0) && (_i < static_cast<size_type>(p_eos - p_bob)),
                   "((p_bob != 0) && (_i < size() ))", detail::hdr_obj_vector_unbounded);
    return p_bob[_i];
  }
  const T& operator[](size_type _i) const noexcept {
    KEMLO_CHECK_AS((p_bob != 0) && (_i < static_cast<size_type>(p_eos - p_bob)),
                   "((p_bob != 0) && (_i < size() ))", detail::hdr_obj_vector_unbounded);
    return p_bob[_i];
  }

  T& front() noexcept {
    KEMLO_CHECK((p_bob != 0) && (p_eos != p_bob), detail::hdr_obj_vector_unbounded);
    return *p_bob;
  }
  const T& front() const noexcept {
    KEMLO_CHECK((p_bob != 0) && (p_eos != p_bob), detail::hdr_obj_vector_unbounded);
    return *p_bob;
  }
  T& back() noexcept {
    KEMLO_CHECK((p_bob != 0) && (p_eos != p_bob), detail::hdr_obj_vector_unbounded);
    return p_eos[-1];
  }
  const T& back() const noexcept {
    KEMLO_CHECK((p_bob != 0) && (p_eos != p_bob), detail::hdr_obj_vector_unbounded);
    return p_eos[-1];
  }

  // Unchecked pointers for loops over the elements in use.
  T* data() noexcept { return p_bob; }
  const T* data() const noexcept { return p_bob; }
  T* begin() noexcept { return p_bob; }
  T* end() noexcept { return p_eos; }
  const T* begin() const noexcept { return p_bob; }
  const T* end() const noexcept { return p_eos; }

  // Size 0; every slot stays constructed with its own storage.
  void clear() noexcept { p_eos = p_bob; }

  // Size n and x copy-assigned into each of the n slots. When the capacity is
  // below n the vector is first reallocated to exactly n slots.
  void assign(size_type n, const T& x) {
    if (capacity() >= n) {
      p_eos = p_bob + n;
      Manip::fill_assign(p_bob, x, n);
      return;
    }
    // x may be an element of the old buffer: it is read before that buffer
    // is destroyed.
    T* p_old = p_bob;
    const size_type old_cap = capacity();
    T* p_new = reallocate_exact_keep_old(n);
    Manip::fill_assign(p_new, x, n);
    release_old(p_old, old_cap);
    p_eos = p_bob + n;
  }

  void push_back(const T& x) {
    if (__builtin_expect(p_eos == p_eob, 0)) {
      push_back_grow(x);
      return;
    }
    *p_eos = x;
    ++p_eos;
  }

 private:
  // Moves the elements into a new buffer of exactly n slots: the first
  // min(size, n) copy-constructed, the rest default-constructed. The old
  // buffer is left for the caller to release.
  T* reallocate_exact_keep_old(size_type n) {
    const size_type s = size();
    const size_type keep = s < n ? s : n;
    T* p_new = Alloc::template allocate<T>(n);
    Manip::copy_construct(p_new, p_bob, keep);
    Manip::default_construct(p_new + keep, n - keep);
    p_bob = p_new;
    p_eob = p_new + n;
    p_eos = p_new + keep;
    return p_new;
  }

  static void release_old(T* p_old, size_type old_cap) noexcept {
    Manip::destroy(p_old, old_cap);
    Alloc::release(p_old);
  }

  // Full vector: a new buffer of capacity + max(capacity, 16) slots (smaller
  // ones down to size + 1 when the heap refuses), live elements
  // copy-constructed, the rest default-constructed, x assigned to the new
  // last element, and only then the old slots destroyed (x may be one of them).
  [[gnu::noinline]] void push_back_grow(const T& x) {
    const size_type cap = capacity();
    const size_type s = size();
    const size_type needed = s + 1;
    const size_type step = growth_factor * cap;
    size_type target = cap + (step > min_growth ? step : min_growth);
    T* p_new = nullptr;
    for (;;) {
      p_new = Alloc::template try_allocate<T>(target);
      if (p_new != nullptr) break;
      target = (needed + target) / 2 - 1;
      if (target < needed) break;
    }
    Alloc::check_buffer(p_new);
    Manip::copy_construct(p_new, p_bob, s);
    Manip::default_construct(p_new + s, target - s);
    p_new[s] = x;
    release_old(p_bob, cap);
    p_bob = p_new;
    p_eob = p_new + target;
    p_eos = p_new + needed;
  }
};

}  // namespace kemlo
