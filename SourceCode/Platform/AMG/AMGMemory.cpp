#include "AMGMemory.h"

#include "Common/LargeArrays.h"

#include <cstdlib>

#include <sys/mman.h>

namespace amg {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

}  // namespace

void* allocateLarge(std::size_t bytes)
{
    if (bytes < kLargeBlockBytes) {
        void* p = std::malloc(bytes > 0 ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    // Huge pages only where the array fills them: a huge page over its last
    // part would make the whole rounded-up tail resident at the first write.
    const std::size_t whole = bytes / kHugePage * kHugePage;
    if (whole > 0) madvise(p, whole, MADV_HUGEPAGE);
    return p;
}

void releaseLarge(void* p, std::size_t) noexcept { std::free(p); }

void releasePages(void* p, std::size_t bytes) noexcept
{
    if (bytes >= kLargeBlockBytes) ::releasePages(p, bytes);
}

}  // namespace amg
