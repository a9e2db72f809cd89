#pragma once
// Block-sparse derivative vector: entries of one block index and B values,
// strictly ascending by block index. Entries are plain data and are copied as
// raw bytes. Storage is owned by the vector and reused whenever it is large
// enough; nothing ever shrinks it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ovrix/detail/Check.h"

namespace kemlo {

template <std::size_t B>
struct block_entry
{
    std::uint64_t block;
    double v[B];
};

template <std::size_t B>
class block_sparse_vector
{
public:
    using entry = block_entry<B>;
    static constexpr std::size_t slots = B;

    entry* p_bob = nullptr;  // start of the storage
    entry* p_eob = nullptr;  // end of the storage
    entry* p_eos = nullptr;  // end of the entries in use

    block_sparse_vector() noexcept = default;

    explicit block_sparse_vector(std::size_t capacity)
    {
        if (capacity > 0) {
            p_bob = allocate(capacity);
            p_eos = p_bob;
            p_eob = p_bob + capacity;
        }
    }

    // Copy: storage with the capacity of the source, its entries copied.
    block_sparse_vector(const block_sparse_vector& o)
    {
        const std::size_t cap = o.capacity();
        if (cap > 0) {
            p_bob = allocate(cap);
            p_eob = p_bob + cap;
            const std::size_t n = o.size();
            if (n) std::memcpy(static_cast<void*>(p_bob), o.p_bob, n * sizeof(entry));
            p_eos = p_bob + n;
        }
    }

    block_sparse_vector(block_sparse_vector&& o) noexcept
        : p_bob(o.p_bob), p_eob(o.p_eob), p_eos(o.p_eos)
    {
        o.p_bob = o.p_eob = o.p_eos = nullptr;
    }

    // Copy assignment: entries copied; storage reused when its capacity is
    // at least the source's size, otherwise replaced by exactly that size.
    block_sparse_vector& operator=(const block_sparse_vector& o)
    {
        if (this != &o) copyFrom(o.p_bob, o.size());
        return *this;
    }

    block_sparse_vector& operator=(block_sparse_vector&& o) noexcept
    {
        if (this != &o) {
            std::free(p_bob);
            p_bob = o.p_bob;
            p_eob = o.p_eob;
            p_eos = o.p_eos;
            o.p_bob = o.p_eob = o.p_eos = nullptr;
        }
        return *this;
    }

    ~block_sparse_vector() { release(); }

    std::size_t size() const noexcept { return static_cast<std::size_t>(p_eos - p_bob); }
    std::size_t capacity() const noexcept { return static_cast<std::size_t>(p_eob - p_bob); }
    bool empty() const noexcept { return p_eos == p_bob; }

    entry* begin() noexcept { return p_bob; }
    entry* end() noexcept { return p_eos; }
    const entry* begin() const noexcept { return p_bob; }
    const entry* end() const noexcept { return p_eos; }

    entry& operator[](std::size_t i)
    {
        OVRIX_CHECK((p_bob != nullptr) && (i < size()));
        return p_bob[i];
    }
    const entry& operator[](std::size_t i) const
    {
        OVRIX_CHECK((p_bob != nullptr) && (i < size()));
        return p_bob[i];
    }
    const entry& front() const
    {
        OVRIX_CHECK((p_bob != nullptr) && (p_eos != p_bob));
        return *p_bob;
    }
    const entry& back() const
    {
        OVRIX_CHECK((p_bob != nullptr) && (p_eos != p_bob));
        return p_eos[-1];
    }
    entry& back()
    {
        OVRIX_CHECK((p_bob != nullptr) && (p_eos != p_bob));
        return p_eos[-1];
    }

    // Size 0; the storage stays for reuse.
    void clear() noexcept { p_eos = p_bob; }

    // Releases the storage.
    void release() noexcept
    {
        std::free(p_bob);
        p_bob = p_eob = p_eos = nullptr;
    }

    // Room for n entries whose old contents may be lost: when the capacity
    // is below n the storage is replaced by exactly n entries. Size becomes 0.
    void prepareOverwrite(std::size_t n)
    {
        if (capacity() < n) {
            std::free(p_bob);
            p_bob = allocate(n);
            p_eob = p_bob + n;
        }
        p_eos = p_bob;
    }

    // Room for n entries keeping the current entries (reallocation to
    // exactly n when the capacity is below n).
    void reserveKeep(std::size_t n)
    {
        if (capacity() < n) {
            const std::size_t sz = size();
            entry* p = static_cast<entry*>(std::realloc(static_cast<void*>(p_bob), n * sizeof(entry)));
            OVRIX_CHECK(p != nullptr);
            p_bob = p;
            p_eos = p + sz;
            p_eob = p + n;
        }
    }

    // Sets the size; the caller has made room.
    void setSize(std::size_t n) noexcept { p_eos = p_bob + n; }

    // Appends an entry; grows the storage by the larger of the capacity and
    // 32 entries when it is full.
    void push_back(const entry& e)
    {
        if (p_eos == p_eob) grow();
        OVRIX_CHECK((p_bob != nullptr) && (p_eos != p_eob));
        *p_eos++ = e;
    }

    // Appends an entry into room the caller has reserved.
    void push_back_reserved(const entry& e)
    {
        OVRIX_CHECK((p_bob != nullptr) && (p_eos != p_eob));
        *p_eos++ = e;
    }

    // Overwrites the entries with n entries copied from src.
    void copyFrom(const entry* src, std::size_t n)
    {
        if (src == p_bob) {  // same storage: already holds the entries
            p_eos = p_bob + n;
            return;
        }
        prepareOverwrite(n);
        if (n == 1) *p_bob = *src;
        else if (n) std::memcpy(static_cast<void*>(p_bob), src, n * sizeof(entry));
        p_eos = p_bob + n;
    }

    // Becomes the single entry of unknown i with value v in its slot.
    void setUnit(std::uint64_t i, double v)
    {
        prepareOverwrite(1);
        entry& e = *p_bob;
        e.block = i / B;
        for (std::size_t s = 0; s < B; ++s) e.v[s] = 0.0;
        e.v[i % B] = v;
        p_eos = p_bob + 1;
    }

    // Every value multiplied by f; every entry stays.
    void scale(double f) noexcept
    {
        for (entry* e = p_bob; e != p_eos; ++e)
            for (std::size_t s = 0; s < B; ++s) e->v[s] *= f;
    }

    // Partial derivative with respect to unknown i (0.0 when absent).
    double valueAt(std::uint64_t i) const noexcept
    {
        const std::uint64_t b = i / B;
        for (const entry* e = p_bob; e != p_eos; ++e) {
            if (e->block >= b) return e->block == b ? e->v[i % B] : 0.0;
        }
        return 0.0;
    }

private:
    static entry* allocate(std::size_t n)
    {
        entry* p = static_cast<entry*>(std::malloc(n * sizeof(entry)));
        OVRIX_CHECK(p != nullptr);
        return p;
    }

    void grow()
    {
        const std::size_t cap = capacity();
        const std::size_t target = cap + (cap > 32 ? cap : 32);
        reserveKeep(target);
    }
};

}  // namespace kemlo
