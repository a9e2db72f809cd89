#pragma once
// One element of the grid's connection list: a stencil of cells with one
// flux coefficient and one diffusion coefficient per cell.  For a two-point
// connection the stencil's two cells are the cells it joins.  A connection
// owns its arrays; copying copies every member with fresh arrays.
//
// The arrays of a stencil of up to two cells (every connection computed from
// a Cartesian grid) live inside the connection itself, so that a list of
// millions of connections costs no allocation per connection; larger
// stencils (connection lists read from the deck) keep theirs in one heap
// block per array.

#include <algorithm>
#include <cstddef>
#include <memory>

#include "ovrix/AD.h"

// The n values of one stencil array: up to kInline of them in the object,
// more in a heap block of exactly n.  get() is null for n = 0.
template <class T>
class StencilArray {
public:
    static constexpr int kInline = 2;

    StencilArray() = default;
    StencilArray(const StencilArray& other) : count_(other.count_)
    {
        if (count_ > kInline) heap_ = std::make_unique<T[]>(static_cast<std::size_t>(count_));
        std::copy_n(other.get(), count_, get());
    }
    StencilArray& operator=(const StencilArray& other)
    {
        if (this != &other) {
            StencilArray copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    StencilArray(StencilArray&&) noexcept = default;
    StencilArray& operator=(StencilArray&&) noexcept = default;
    ~StencilArray() = default;

    // Replaces the values by n fresh ones, T() each (no derivative storage
    // for AD scalars).
    void assign(int n)
    {
        heap_.reset();
        for (T& v : inline_) v = T();
        count_ = n > 0 ? n : 0;
        if (count_ > kInline) heap_ = std::make_unique<T[]>(static_cast<std::size_t>(count_));
    }

    T* get() { return heap_ ? heap_.get() : (count_ > 0 ? inline_ : nullptr); }
    const T* get() const { return heap_ ? heap_.get() : (count_ > 0 ? inline_ : nullptr); }
    T& operator[](std::size_t i) { return get()[i]; }
    const T& operator[](std::size_t i) const { return get()[i]; }
    friend bool operator==(const StencilArray& a, std::nullptr_t) { return a.get() == nullptr; }

private:
    T inline_[kInline]{};
    std::unique_ptr<T[]> heap_;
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
    StencilArray<ovrix::ADscalar> diffCoefficients;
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
