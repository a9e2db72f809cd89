// The allocator's mapping threshold: trux fixes it unless the user has set
// it, and with it fixed a large block stays mapped on its own (so that
// freeing it gives its memory back) after larger blocks have come and gone.

#include "Optimization/Drivers/LargeBlockMapping.h"

#include "SanitizerBuild.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(LargeBlockMapping, TruxChoosesOnlyWhenNothingIsSet)
{
    struct Case {
        const char* what;
        LargeBlockEnvironment environment;
        bool fix;
    };
    const Case cases[] = {
        {"nothing set", {}, true},
        {"the user's threshold", {"1048576", nullptr, nullptr}, false},
        {"an empty threshold is still the user's", {"", nullptr, nullptr}, false},
        {"the user's trim threshold", {nullptr, "0", nullptr}, false},
        {"the user's tunables", {nullptr, nullptr, "glibc.malloc.arena_max=1"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(shouldFixLargeBlockThreshold(c.environment), c.fix) << c.what;
}

// Bytes in blocks that the allocator mapped on their own.
std::size_t mappedBytes()
{
    return mallinfo2().hblkhd;
}

TEST(LargeBlockMapping, AFreedLargeBlockDoesNotDrawLaterOnesIntoTheHeap)
{
    if (!shouldFixLargeBlockThreshold(currentLargeBlockEnvironment()))
        GTEST_SKIP() << "the environment sets the allocator's threshold";
    // A sanitizer's allocator takes the place of the C library's, which
    // neither takes these thresholds nor maps blocks of its own.
    if (trux_test::kAddressSanitizerBuild || trux_test::kThreadSanitizerBuild)
        GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
    ASSERT_TRUE(fixLargeBlockThreshold());
    // Left to itself, glibc raises its threshold to 8 MiB when this block is
    // freed, and the 2 MiB block after it comes from the heap.
    void* large = std::malloc(std::size_t(8) << 20);
    ASSERT_NE(large, nullptr);
    std::memset(large, 1, std::size_t(8) << 20);
    std::free(large);
    const std::size_t before = mappedBytes();
    const std::size_t bytes = 2 * kLargeBlockBytes;
    void* block = std::malloc(bytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, bytes);
    EXPECT_GE(mappedBytes(), before + bytes);
    std::free(block);
    EXPECT_EQ(mappedBytes(), before);
}

}  // namespace
