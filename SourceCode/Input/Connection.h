#pragma once
// One element of the grid's connection list: a stencil of cells with one
// flux coefficient and one diffusion coefficient per cell.  For a two-point
// connection the stencil's two cells are the cells it joins.  A connection
// owns its arrays; copying copies every member with fresh arrays.
//
// A 10^6-cell grid has three million connections, so their size decides the
// memory of the set-up (and its time: fresh memory costs a page fault per
// page).  Two layouts keep it small:
//  - the cells and the flux coefficients of a stencil of up to two cells
//    (every connection computed from a Cartesian grid) live inside the
//    connection, in the place of the pointer that a larger stencil
//    (connection lists read from the deck) uses for its heap block;
//  - the diffusion coefficients are zero unless the DIFFUSE option is on, so
//    they take storage (one heap block) only once they are written: reading
//    them through a const connection before that gives zeros.

#include <cstddef>
#include <new>
#include <utility>

#include "ovrix/AD.h"

// The n values of one stencil array: up to kInline of them in the object,
// more in a heap block of exactly n.  get() is null for n = 0.
template <class T>
class StencilArray {
public:
    static constexpr int kInline = 2;

    StencilArray() noexcept { constructInline(); }
    StencilArray(const StencilArray& other) : count_(other.count_)
    {
        if (onHeap()) {
            heap_ = new T[static_cast<std::size_t>(count_)];
            for (int i = 0; i < count_; ++i) heap_[i] = other.heap_[i];
        } else {
            for (int i = 0; i < kInline; ++i) new (&inline_[i]) T(other.inline_[i]);
        }
    }
    StencilArray(StencilArray&& other) noexcept { takeFrom(other); }
    StencilArray& operator=(const StencilArray& other)
    {
        if (this != &other) {
            StencilArray copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    StencilArray& operator=(StencilArray&& other) noexcept
    {
        if (this != &other) {
            release();
            takeFrom(other);
        }
        return *this;
    }
    ~StencilArray() { release(); }

    // Replaces the values by n fresh ones, T() each (no derivative storage
    // for AD scalars).
    void assign(int n)
    {
        const int count = n > 0 ? n : 0;
        if (onHeap() || count > kInline) {
            release();
            count_ = count;
            if (onHeap())
                heap_ = new T[static_cast<std::size_t>(count_)]();
            else
                constructInline();
            return;
        }
        for (T& v : inline_) v = T();
        count_ = count;
    }

    T* get() { return onHeap() ? heap_ : (count_ > 0 ? inline_ : nullptr); }
    const T* get() const { return onHeap() ? heap_ : (count_ > 0 ? inline_ : nullptr); }
    T& operator[](std::size_t i) { return onHeap() ? heap_[i] : inline_[i]; }
    const T& operator[](std::size_t i) const { return onHeap() ? heap_[i] : inline_[i]; }
    friend bool operator==(const StencilArray& a, std::nullptr_t) { return a.get() == nullptr; }

private:
    bool onHeap() const { return count_ > kInline; }
    void constructInline() noexcept
    {
        for (int i = 0; i < kInline; ++i) new (&inline_[i]) T();
    }
    // Destroys the values (the object's own or the heap block's).
    void release() noexcept
    {
        if (onHeap()) {
            delete[] heap_;
        } else {
            for (T& v : inline_) v.~T();
        }
    }
    // Takes other's values; other is left empty (n = 0).
    void takeFrom(StencilArray& other) noexcept
    {
        count_ = other.count_;
        if (onHeap()) {
            heap_ = other.heap_;
        } else {
            for (int i = 0; i < kInline; ++i) new (&inline_[i]) T(std::move(other.inline_[i]));
            other.release();
        }
        other.count_ = 0;
        other.constructInline();
    }

    union {
        T inline_[kInline];
        T* heap_;
    };
    int count_ = 0;
};

// The n values of a stencil array that are all T() until the first access
// through a non-const array, which gives them one heap block.
template <class T>
class ZeroUntilWrittenArray {
public:
    ZeroUntilWrittenArray() = default;
    ZeroUntilWrittenArray(const ZeroUntilWrittenArray& other) : count_(other.count_)
    {
        if (other.values_ == nullptr) return;
        values_ = new T[static_cast<std::size_t>(count_)];
        for (int i = 0; i < count_; ++i) values_[i] = other.values_[i];
    }
    ZeroUntilWrittenArray(ZeroUntilWrittenArray&& other) noexcept
        : values_(std::exchange(other.values_, nullptr)), count_(std::exchange(other.count_, 0))
    {
    }
    ZeroUntilWrittenArray& operator=(const ZeroUntilWrittenArray& other)
    {
        if (this != &other) {
            ZeroUntilWrittenArray copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ZeroUntilWrittenArray& operator=(ZeroUntilWrittenArray&& other) noexcept
    {
        if (this != &other) {
            delete[] values_;
            values_ = std::exchange(other.values_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    ~ZeroUntilWrittenArray() { delete[] values_; }

    // n values T(), without storage.
    void assign(int n)
    {
        delete[] values_;
        values_ = nullptr;
        count_ = n > 0 ? n : 0;
    }

    // True once the values have storage (they may differ from T() then).
    bool written() const { return values_ != nullptr; }
    T& operator[](std::size_t i)
    {
        if (values_ == nullptr) values_ = new T[static_cast<std::size_t>(count_)]();
        return values_[i];
    }
    const T& operator[](std::size_t i) const { return values_ != nullptr ? values_[i] : zero(); }

private:
    static const T& zero()
    {
        static const T value{};
        return value;
    }

    T* values_ = nullptr;
    int count_ = 0;
};

class Connection {
public:
    // Number of stencil cells n.
    int size = 0;
    // The n stencil cells.
    StencilArray<int> cells;
    // Flux coefficient of each stencil cell (transmissibility terms).
    StencilArray<ovrix::ADscalar> transCoefficients;
    // Diffusion coefficient of each stencil cell.
    ZeroUntilWrittenArray<ovrix::ADscalar> diffCoefficients;
    // Grid direction of a connection computed from the grid: 0 X, 1 Y, 2 Z;
    // -1 for connections read from a connection list.
    int direction = -1;
    // Connection multiplier.
    ovrix::ADscalar multiplier;

    // Releases the stencil arrays (with every coefficient's derivative
    // storage) and sets up fresh ones for n cells: cell numbers 0 (to be
    // filled by the caller), coefficients 0.0 without derivative storage.
    void resize(int n);
};
