#include "Common/LargeArrays.h"

#include <sys/mman.h>

#include <cstdint>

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

}  // namespace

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
