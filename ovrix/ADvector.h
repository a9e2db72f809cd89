#pragma once
// Vectors and arrays of AD scalars, and the smooth minimum and maximum.
//
// ADvector_T keeps every slot up to its capacity constructed: spare slots
// keep their derivative storage, so a vector that shrinks and grows again
// reuses it instead of allocating.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "kemlo/containers/obj_vector_unbounded.h"
#include "ovrix/ADevaluate.h"

namespace ovrix {

class ADvector_T : public kemlo::obj_vector_unbounded<ADscalar>
{
    using Base = kemlo::obj_vector_unbounded<ADscalar>;
    using Alloc = kemlo::obj_buffer_alloc<kemlo::malloc_alloc>;

public:
    // Size and capacity 0 over a zero-length storage block.
    ADvector_T() = default;
    // n zero scalars without derivative storage.
    explicit ADvector_T(std::size_t n) : Base(n, ADscalar(), 0) {}
    // Capacity max(n, reserve); n copies of the prototype, the rest zero
    // scalars without storage.
    ADvector_T(std::size_t n, const ADscalar& prototype, std::size_t reserve = 0)
        : Base(n, prototype, reserve)
    {
    }
    // One constant per double of the range.
    template <std::input_iterator It>
        requires std::is_convertible_v<std::iter_value_t<It>, double>
    ADvector_T(It first, It last) : Base()
    {
        for (; first != last; ++first) push_back(ADscalar(static_cast<double>(*first)));
    }
    // Same capacity as the source; the elements in use copied with their
    // derivatives, the spare slots zero scalars without storage.
    ADvector_T(const ADvector_T& o) = default;

    // Values and derivatives of the source; existing slots and their storage
    // are reused.
    ADvector_T& operator=(const ADvector_T& o)
    {
        if (this == &o) return *this;
        const std::size_t n = o.size();
        reserve(n);
        for (std::size_t i = 0; i < n; ++i) p_bob[i] = o.p_bob[i];
        p_eos = p_bob + n;
        return *this;
    }

    // Capacity at least n (exactly n when it grows); elements kept. The
    // scalars move to the new storage with their derivative buffers.
    void reserve(std::size_t n)
    {
        const std::size_t cap = capacity();
        if (cap >= n) return;
        const std::size_t s = size();
        ADscalar* p_new = Alloc::allocate<ADscalar>(n);
        for (std::size_t i = 0; i < cap; ++i) ::new (static_cast<void*>(p_new + i)) ADscalar(std::move(p_bob[i]));
        for (std::size_t i = cap; i < n; ++i) ::new (static_cast<void*>(p_new + i)) ADscalar();
        for (std::size_t i = cap; i != 0; --i) p_bob[i - 1].~ADscalar();
        Alloc::release(p_bob);
        p_bob = p_new;
        p_eob = p_new + n;
        p_eos = p_new + s;
    }

    // Size n; the existing elements stay, new ones become copies of `fill`.
    // `fill` may be one of this vector's slots: it is read where a
    // reallocation has moved it.
    void resize(std::size_t n, const ADscalar& fill)
    {
        const std::size_t s = size();
        if (n > s) {
            const ADscalar* f = &fill;
            const auto at = reinterpret_cast<std::uintptr_t>(f) - reinterpret_cast<std::uintptr_t>(p_bob);
            const bool own = at < capacity() * sizeof(ADscalar);
            reserve(n);
            if (own) f = p_bob + at / sizeof(ADscalar);
            for (std::size_t i = s; i < n; ++i)
                if (p_bob + i != f) p_bob[i] = *f;
        }
        p_eos = p_bob + n;
    }
    // Size n; new elements are zero constants.
    void resize(std::size_t n)
    {
        const std::size_t s = size();
        if (n > s) {
            reserve(n);
            for (std::size_t i = s; i < n; ++i) p_bob[i] = 0.0;
        }
        p_eos = p_bob + n;
    }
};

// n copies of s: the size becomes n; when n exceeds the capacity the
// storage is replaced by exactly n slots. A slot that is s itself is left
// alone.
inline void assignADscalarVector(ADvector_T& v, std::size_t n, const ADscalar& s) { v.assign(n, s); }

// Arrays of scalars: every element value 0.0 without derivative storage;
// releasing the array releases every element's storage.
inline ADscalar* adNewArray(std::size_t n) { return new ADscalar[n]; }
inline void adDeleteArray(ADscalar* p) { delete[] p; }

// x becomes the smooth minimum (isMinimum) or maximum of x and y: the value
// is the exact extreme of the two values, the derivative that of
//   min: 0.5 x (1 + (y - x)/R) + 0.5 y (1 + (x - y)/R)
//   max: 0.5 x (1 + (x - y)/R) + 0.5 y (1 + (y - x)/R)
// with R = sqrt((x - y)^2 + max(extreme, 1) eps). A value of exactly 0 marks
// an unset operand: x = 0 takes y, y = 0 leaves x alone.
void adSmoothMinMax(bool isMinimum, ADscalar& x, const ADscalar& y, double eps);

}  // namespace ovrix
