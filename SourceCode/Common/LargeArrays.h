#pragma once
// Storage of the arrays with one value per cell or per connection of a large
// grid (millions of values).
//
// Fresh memory is paid for on its first touch, one page fault per page;
// with 4 KB pages the three million connections of a 10^6-cell grid take
// about 110000 faults, which on a virtual machine cost more than the
// computation that fills them.  reserveLarge gives an array of at least
// kLargeArrayBytes a block of its own and asks the kernel to back it with
// transparent huge pages (2 MB, madvise): 512 times fewer faults where the
// kernel offers them, nothing changed where it does not.  Values are never
// affected.

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

// Arrays below this size keep the allocator's ordinary storage.
inline constexpr std::size_t kLargeArrayBytes = std::size_t(4) << 20;

// Asks for huge pages for the whole 4 KB pages of [data, data + bytes) that
// nothing has touched yet (a hint: failures are ignored).
void adviseHugePages(void* data, std::size_t bytes);

// Gives the memory of the 4 KB pages wholly inside [data, data + bytes)
// back to the system; they read 0 when touched again.  For storage whose
// values are dead but which is kept allocated for its next use.
void releasePages(const void* data, std::size_t bytes);

// Backs the whole 2 MB stretches of [data, data + bytes), already written,
// with transparent huge pages at once (the kernel copies them over; a
// hint: where it cannot, the pages stay as they were).  For storage of many
// megabytes that its constructor filled before any advice could be given,
// and that every Newton iteration walks: each 4 KB page is one more
// translation the walk misses.
void collapseHugePages(const void* data, std::size_t bytes);

// collapseHugePages over the C library's heap (the brk area, "[heap]" in
// /proc/self/maps), where malloc keeps its blocks below its mapping
// threshold: the derivative storage of every AD scalar and the arrays of a
// few hundred kilobytes, tens of megabytes on a large grid, which the
// Newton iterations walk in no order the prefetchers follow.  The heap
// grows by small steps while a run settles (storage sized on first use), and
// each new stretch of it starts on 4 KB pages: calling again covers it,
// and costs little where the pages are huge already.  A hint: nothing
// changes where /proc or the kernel do not offer it.
void collapseHeapHugePages();

// collapseHeapHugePages as the heap grows: a call collapses the heap when
// its end (the program break) has moved by a huge page or more since the
// last collapse, and otherwise costs one C library call.  For a caller that
// asks often (once per time step): the heap stops growing once a run has
// sized its storage, and the collapse reads /proc and walks the heap's page
// tables.  One owner, one thread.
class HeapHugePages {
public:
    // True when it collapsed.
    bool collapseGrowth();

private:
    std::uintptr_t collapsedEnd_ = 0;
};

// The addresses of that heap, [begin, end) over all its mappings; empty
// (begin == end) when /proc does not tell.
struct HeapRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};
HeapRange heapRange();

// Backs the whole 4 KB pages of [data, data + bytes) with memory at once,
// in one call from the calling thread, keeping the values of pages already
// resident (those given back read 0).  Storage given back between uses and
// then written by a team pays a page fault per page, and the faults of
// threads writing the same 2 MB of address space wait for each other on
// the kernel's page-table lock; a hint: where the kernel cannot, the pages
// are faulted in on their first touch as before.
void populatePages(const void* data, std::size_t bytes);

// populatePages shared by the threads available: the range goes to the
// team in pieces of one 2 MB page of address space each (one page-table
// page, so no two threads wait on the same lock), for storage about to be
// written whole by one thread.  On a virtual machine the first touch of
// memory the host has not backed yet costs far more than its zeroing (40 MB
// of level rows took 5-100 ms from one thread, by the host's state); the
// faults of a team proceed side by side.  Below two pieces, or inside a
// parallel region, the calling thread does it alone.
void populatePagesByTeam(const void* data, std::size_t bytes);

// Makes the capacity of `values` at least n, keeping its values; a new block
// of n * sizeof(T) >= kLargeArrayBytes bytes is advised for huge pages
// before anything is written into it.
template <class T>
void reserveLarge(std::vector<T>& values, std::size_t n)
{
    if (values.capacity() >= n) return;
    if (n * sizeof(T) < kLargeArrayBytes) {
        values.reserve(n);
        return;
    }
    std::vector<T> fresh;
    fresh.reserve(n);
    adviseHugePages(fresh.data(), n * sizeof(T));
    for (T& v : values) fresh.push_back(std::move(v));
    values.swap(fresh);
}

// reserveLarge, then resize to n (new elements value-initialised).  The
// elements a new block adds are faulted in by the team (populatePagesByTeam)
// before this thread writes them.
template <class T>
void resizeLarge(std::vector<T>& values, std::size_t n)
{
    const bool fresh = values.capacity() < n && n * sizeof(T) >= kLargeArrayBytes;
    reserveLarge(values, n);
    if (fresh) populatePagesByTeam(values.data() + values.size(), (n - values.size()) * sizeof(T));
    values.resize(n);
}

// Storage of the arrays of one to a few megabytes that every Newton
// iteration walks (matrix blocks and patterns, factors, flux coefficients,
// Krylov vectors).  A block of at least kHugePageBlockBytes lies in whole
// 2 MB pages of its own, those it fills advised for transparent huge pages
// before anything is written: the array sits on about bytes / 2 MB pages
// instead of bytes / 4 KB.  The page its last part lies in keeps 4 KB pages,
// so that only what the array touches of it becomes resident.  (A block from
// malloc starts 16 bytes into a mapping of its own, so advice after the fact
// covers only the 2 MB pages wholly inside it: none of an array below 4 MB.)
// The blocks do not all start on the 2 MB boundary: the start moves by
// 8 KB + 64 bytes from one block to the next, over 16 places.  A huge page is
// contiguous in physical memory, so arrays that all started on its boundary
// would map their elements i to the same sets of the caches, and a loop
// walking several of them side by side (a factor's pivots and couplings, the
// vectors of a triangular solve) would evict its own lines.  The start's
// offset costs less than 130 KB of memory per array.  Smaller blocks come
// from malloc.  A hint: where the kernel offers no huge pages the block is
// an ordinary one; values are never affected.
inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;
inline constexpr std::size_t kHugePageBlockBytes = kHugePageBytes / 2;

// A block of `bytes`, aligned for any type.  The first form throws
// std::bad_alloc when there is no memory, the second returns null.  Either
// block goes back by releaseHugePageBlock with the same `bytes`.
void* allocateHugePageBlock(std::size_t bytes);
void* allocateHugePageBlock(std::size_t bytes, const std::nothrow_t&) noexcept;
void releaseHugePageBlock(void* p, std::size_t bytes) noexcept;

// A std::vector over such blocks: elements are constructed as with
// std::allocator, so the vector behaves as an ordinary one; only where its
// storage sits changes.
template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() noexcept = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n) { return static_cast<T*>(allocateHugePageBlock(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { releaseHugePageBlock(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

// Arrays whose values are dead for a while (from one use of them to the next
// write), lent by their owner to a user that needs scratch memory only
// during that while.  Memory kept resident for its owner then serves the
// borrower too: neither pays page faults for it again, and together they
// take the larger of their two sizes.  The borrower may write anything
// there and must stop using it when the loan ends; the owner rewrites
// whatever it reads.
struct LentStorage {
    static constexpr int kMaxRegions = 4;
    std::array<std::span<double>, kMaxRegions> regions{};
    int count = 0;

    // Adds a region (an empty one, or one past kMaxRegions, is left out).
    void add(std::span<double> region)
    {
        if (!region.empty() && count < kMaxRegions) regions[static_cast<std::size_t>(count++)] = region;
    }
    void clear() { count = 0; }
    std::size_t doubles() const
    {
        std::size_t total = 0;
        for (int k = 0; k < count; ++k) total += regions[static_cast<std::size_t>(k)].size();
        return total;
    }
};
