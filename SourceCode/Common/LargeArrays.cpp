#include "Common/LargeArrays.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <omp.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <new>

namespace {

// madvise over the whole 4 KB pages of [data, data + bytes).
void advisePages(const void* data, std::size_t bytes, int advice)
{
    constexpr std::uintptr_t kPage = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kPage - 1);
    if (end <= begin) return;
    madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// The address range of a line of /proc/self/maps that names the brk heap
// ("begin-end perms offset dev inode [heap]"), added to `range`.
void widenByHeapLine(const char* line, std::size_t length, HeapRange& range)
{
    static constexpr char kHeapName[] = "[heap]";
    constexpr std::size_t kNameLength = sizeof kHeapName - 1;
    if (length < kNameLength || std::memcmp(line + length - kNameLength, kHeapName, kNameLength) != 0) return;
    char* after = nullptr;
    const std::uintptr_t first = std::strtoull(line, &after, 16);
    if (after == line || *after != '-') return;
    const std::uintptr_t last = std::strtoull(after + 1, nullptr, 16);
    if (last <= first) return;
    if (range.begin == range.end) {
        range.begin = first;
        range.end = last;
        return;
    }
    if (first < range.begin) range.begin = first;
    if (last > range.end) range.end = last;
}

}  // namespace

HeapRange heapRange()
{
    // Read through a buffer on the stack: the heap is what is being looked
    // at, and the call repeats during the run.
    HeapRange range;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return range;
    char buffer[4096];
    std::size_t held = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer + held, sizeof buffer - held);
        if (got <= 0) break;
        held += static_cast<std::size_t>(got);
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < held; ++i) {
            if (buffer[i] != '\n') continue;
            widenByHeapLine(buffer + lineStart, i - lineStart, range);
            lineStart = i + 1;
        }
        // A line longer than the buffer names no heap (paths are the long
        // ones): it is passed over.
        if (lineStart == 0 && held == sizeof buffer) {
            held = 0;
        } else {
            std::memmove(buffer, buffer + lineStart, held - lineStart);
            held -= lineStart;
        }
    }
    close(fd);
    return range;
}

void collapseHeapHugePages()
{
    const HeapRange range = heapRange();
    if (range.end > range.begin) collapseHugePages(reinterpret_cast<const void*>(range.begin), range.end - range.begin);
}

bool HeapHugePages::collapseGrowth()
{
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t moved = end > collapsedEnd_ ? end - collapsedEnd_ : collapsedEnd_ - end;
    if (moved < kHugePageBytes) return false;
    collapseHeapHugePages();
    collapsedEnd_ = end;
    return true;
}

namespace {

// Where a block of allocateHugePageBlock starts in its first huge page:
// 16 places 8 KB + 64 bytes apart (both the 4 KB-periodic first-level
// cache and the second level, whose ways span 128 KB, see the places in
// different sets), the first 64 bytes in, where the block's own record of
// its storage sits before it.
constexpr std::size_t kColourStep = 8192 + 64;
constexpr std::size_t kColours = 16;
constexpr std::size_t kFirstPlace = 64;
std::atomic<std::size_t> nextColour{0};

std::size_t roundedBlockBytes(std::size_t offset, std::size_t bytes)
{
    return (offset + bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

void* allocateHugePageBlock(std::size_t bytes, const std::nothrow_t&) noexcept
{
    if (bytes < kHugePageBlockBytes) return std::malloc(bytes > 0 ? bytes : 1);
    const std::size_t colour = nextColour.fetch_add(1, std::memory_order_relaxed) % kColours;
    const std::size_t offset = kFirstPlace + colour * kColourStep;
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
    const std::size_t rounded = roundedBlockBytes(offset, bytes);
    auto* storage = static_cast<unsigned char*>(std::aligned_alloc(kHugePageBytes, rounded));
    if (!storage) return nullptr;
    // Huge pages only where the block fills them: one over its last part
    // would make the whole rounded-up tail resident at the first write.
    const std::size_t whole = (offset + bytes) / kHugePageBytes * kHugePageBytes;
    if (whole > 0) madvise(storage, whole, MADV_HUGEPAGE);
    unsigned char* block = storage + offset;
    // The storage's start, for its release.
    std::memcpy(block - sizeof storage, &storage, sizeof storage);
    return block;
}

void* allocateHugePageBlock(std::size_t bytes)
{
    void* p = allocateHugePageBlock(bytes, std::nothrow);
    if (!p) throw std::bad_alloc();
    return p;
}

void releaseHugePageBlock(void* p, std::size_t bytes) noexcept
{
    if (!p) return;
    if (bytes < kHugePageBlockBytes) {
        std::free(p);
        return;
    }
    unsigned char* storage = nullptr;
    std::memcpy(&storage, static_cast<unsigned char*>(p) - sizeof storage, sizeof storage);
    std::free(storage);
}

void adviseHugePages(void* data, std::size_t bytes)
{
    advisePages(data, bytes, MADV_HUGEPAGE);
}

void collapseHugePages(const void* data, std::size_t bytes)
{
    // The advice of Linux 6.1 on; the C library's header may predate it
    // (an older kernel refuses the unknown advice, which changes nothing).
#ifdef MADV_COLLAPSE
    constexpr int kCollapse = MADV_COLLAPSE;
#else
    constexpr int kCollapse = 25;
#endif
    advisePages(data, bytes, MADV_HUGEPAGE);
    advisePages(data, bytes, kCollapse);
}

void releasePages(const void* data, std::size_t bytes)
{
    advisePages(data, bytes, MADV_DONTNEED);
}

void populatePages(const void* data, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    advisePages(data, bytes, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

void populatePagesByTeam(const void* data, std::size_t bytes)
{
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = start + bytes;
    const std::uintptr_t first = start / kHugePageBytes;
    const long long pieces = bytes == 0 ? 0 : static_cast<long long>((end - 1) / kHugePageBytes - first + 1);
#pragma omp parallel for schedule(static) if (pieces > 1 && !omp_in_parallel())
    for (long long k = 0; k < pieces; ++k) {
        const std::uintptr_t pieceStart = (first + static_cast<std::uintptr_t>(k)) * kHugePageBytes;
        const std::uintptr_t begin = pieceStart > start ? pieceStart : start;
        const std::uintptr_t stop = pieceStart + kHugePageBytes < end ? pieceStart + kHugePageBytes : end;
        populatePages(reinterpret_cast<const void*>(begin), stop - begin);
    }
}
