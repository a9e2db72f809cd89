#pragma once
// Storage of the multigrid's large arrays.
//
// amg::Vector<T> is a std::vector whose elements are left uninitialised by
// resize() (assign() and the value constructor still fill), and whose
// blocks of 1 MiB or more are aligned to 2 MiB, their whole 2 MiB pages
// offered to the kernel as transparent huge pages (the part after the last
// whole one keeps small pages: the rounded-up rest is never written).  A set-up writes a few hundred megabytes of fresh
// arrays for a million rows; with 4 KiB pages the first touch of each page
// costs a page fault, which on virtual machines dominated the set-up time.
// Where huge pages are not available the advice is ignored.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace amg {

// Blocks of at least this size come from allocateLarge's own storage, and
// only they are given back by releasePages.
inline constexpr std::size_t kLargeBlockBytes = std::size_t(1) << 20;

void* allocateLarge(std::size_t bytes);
void releaseLarge(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() noexcept = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { releaseLarge(p, n * sizeof(T)); }

    // Value-initialisation (resize) leaves the element uninitialised.
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T>
using Vector = std::vector<T, LargeAllocator<T>>;

// Gives the memory pages wholly inside [p, p + bytes) back to the system
// (they read 0 when touched again); the storage stays allocated.
void releasePages(void* p, std::size_t bytes) noexcept;

// releasePages over the whole capacity of v, whose values are dead.
template <class T>
void releaseStorage(Vector<T>& v) noexcept
{
    if (v.capacity() > 0) releasePages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace amg
