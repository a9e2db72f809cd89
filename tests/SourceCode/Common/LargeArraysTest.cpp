// Large-array storage: values kept, capacity given, huge pages advised.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/LargeArrays.h"
#include "SanitizerBuild.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The VmFlags of the mapping of this process that holds `address`; empty
// when /proc does not tell.
std::string mappingFlags(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = begin <= at && at < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return std::string();
}

TEST(LargeArrays, ReserveKeepsTheValuesSmallAndLarge)
{
    for (const std::size_t n : {std::size_t(10), kLargeArrayBytes / sizeof(double) + 3}) {
        std::vector<double> v = {1.5, -2.0, 3.25};
        reserveLarge(v, n);
        EXPECT_GE(v.capacity(), n);
        EXPECT_EQ(v, (std::vector<double>{1.5, -2.0, 3.25}));
        resizeLarge(v, n);
        ASSERT_EQ(v.size(), n);
        EXPECT_EQ(v[2], 3.25);
        EXPECT_EQ(v[n - 1], 0.0);
        // Enough capacity: nothing moves.
        const double* data = v.data();
        reserveLarge(v, n / 2);
        EXPECT_EQ(v.data(), data);
    }
}

TEST(LargeArrays, LargeBlockIsAdvisedForHugePages)
{
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    std::vector<double> v;
    resizeLarge(v, 4 * kLargeArrayBytes / sizeof(double));
    const std::string flags = mappingFlags(v.data() + v.size() / 2);
    ASSERT_FALSE(flags.empty());
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

// Storage already written (a constructor's) asked into huge pages after the
// fact: every value stays, and the mapping is advised for huge pages (the
// collapse itself is the kernel's to grant).
TEST(LargeArrays, CollapsedStorageKeepsItsValuesAndIsAdvised)
{
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    const std::size_t n = 4 * kLargeArrayBytes / sizeof(double) + 5;
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.5 + static_cast<double>(i);
    collapseHugePages(v.data(), n * sizeof(double));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], 0.5 + static_cast<double>(i)) << "entry " << i;
    const std::string flags = mappingFlags(v.data() + n / 2);
    ASSERT_FALSE(flags.empty());
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

// Pages of [data, data + bytes) in memory, by mincore (-1 when it cannot tell).
int residentPages(const double* data, std::size_t bytes)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    std::vector<unsigned char> in((bytes + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(start), bytes, in.data()) != 0) return -1;
    int count = 0;
    for (unsigned char c : in) count += c & 1;
    return count;
}

// Pages given back read 0 and leave memory; taken back, they are in memory
// again, still 0, and the pages that stayed keep their values.
TEST(LargeArrays, PagesGivenBackReadZeroAndComeBackWithTheOthersKept)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = 32;
    double* data = static_cast<double*>(std::aligned_alloc(page, pages * page));
    ASSERT_NE(data, nullptr);
    const std::size_t perPage = page / sizeof(double);
    const std::size_t n = pages * perPage;
    for (std::size_t i = 0; i < n; ++i) data[i] = 1.0 + static_cast<double>(i);
    // Pages 8 to 23 go back.
    double* given = data + 8 * perPage;
    releasePages(given, 16 * page);
    const int afterRelease = residentPages(given, 16 * page);
    populatePages(data, pages * page);
    const int afterPopulate = residentPages(data, pages * page);
    for (std::size_t i = 0; i < n; ++i) {
        const bool back = i >= 8 * perPage && i < 24 * perPage;
        ASSERT_EQ(data[i], back ? 0.0 : 1.0 + static_cast<double>(i)) << "entry " << i;
    }
    std::free(data);
    if (afterRelease < 0) GTEST_SKIP() << "mincore does not tell";
    EXPECT_EQ(afterRelease, 0);
#ifdef MADV_POPULATE_WRITE
    EXPECT_EQ(afterPopulate, static_cast<int>(pages));
#endif
}

// The team's populate covers every 4 KB page wholly inside the range, over
// the 2 MB pieces it is dealt in, whatever the range's alignment, and no
// page outside it; a page written before keeps its value.  The mapping is
// one of the test's own (never advised for huge pages, which would make
// whole 2 MB pages resident).
TEST(LargeArrays, PagesPopulatedByTheTeamAreThoseOfTheRange)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = 5 * (kHugePageBytes / page);
    struct Case {
        std::size_t firstPage;
        std::size_t pageCount;
        std::size_t startOffset;  // bytes into the first page
    };
    const Case cases[] = {
        {3, 4, 0},                           // inside one piece
        {100, 1500, 24},                     // across pieces, unaligned ends
        {0, pages, 0},                       // the whole mapping
        {700, 0, 8},                         // nothing
        {kHugePageBytes / page - 1, 2, 0},   // one page on each side of a piece boundary (if aligned)
    };
    const std::size_t perPage = page / sizeof(double);
    for (const Case& c : cases) {
        SCOPED_TRACE("first page " + std::to_string(c.firstPage) + ", " + std::to_string(c.pageCount) + " pages");
        void* mapping = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapping, MAP_FAILED);
        auto* data = static_cast<double*>(mapping);
        madvise(mapping, pages * page, MADV_NOHUGEPAGE);
        const std::size_t written = c.firstPage + c.pageCount / 2;
        if (written < pages) data[written * perPage + 1] = 7.5;
        const char* start = static_cast<const char*>(mapping) + c.firstPage * page + c.startOffset;
        const std::size_t bytes = c.pageCount * page - (c.pageCount > 0 ? c.startOffset : 0);
        populatePagesByTeam(start, bytes);
        if (written < pages) {
            EXPECT_EQ(data[written * perPage + 1], 7.5);
        }
        std::vector<unsigned char> in(pages);
        const bool told = mincore(mapping, pages * page, in.data()) == 0;
        munmap(mapping, pages * page);
        if (!told) GTEST_SKIP() << "mincore does not tell";
#ifdef MADV_POPULATE_WRITE
        // Wholly inside: from the first page (or the next when the range
        // starts within it) to the last.
        const std::size_t insideFirst = c.firstPage + (c.startOffset > 0 ? 1 : 0);
        const std::size_t insideEnd = c.firstPage + c.pageCount;
        for (std::size_t k = 0; k < pages; ++k) {
            const bool inside = k >= insideFirst && k < insideEnd;
            if (inside || k == written) {
                ASSERT_TRUE(in[k] & 1) << "page " << k;
            } else if (k < c.firstPage || k >= insideEnd) {
                ASSERT_FALSE(in[k] & 1) << "page " << k;
            }
        }
#endif
    }
}

// A vector over huge-page blocks behaves as an ordinary one at every size,
// below the block threshold, at it and above it, a whole number of 2 MB
// pages or not: resize value-initialises (also over storage that held other
// values), copies and growth keep the values.  A block from the threshold on
// starts in the first 128 KB of a 2 MB page, aligned to 64 bytes, and its
// mapping is advised for huge pages over the whole 2 MB pages it fills.
// (The page its last part lies in is left unadvised, but the memory may
// have been advised before: malloc hands out the heap, which the heap's own
// collapse advises whole, once a free has raised its mapping threshold.)
TEST(LargeArrays, HugePageVectorBehavesAsAVectorAndSitsOnWholeHugePages)
{
    const bool thp = std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
    struct Case {
        const char* name;
        std::size_t bytes;
        bool ownBlock;
    };
    const Case cases[] = {
        {"small", 800, false},
        {"just below the threshold", kHugePageBlockBytes - 8, false},
        {"at the threshold", kHugePageBlockBytes, true},
        {"one page and a bit", kHugePageBytes + 4096, true},
        {"three pages exactly", 3 * kHugePageBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.bytes / sizeof(double);
        HugePageVector<double> v;
        v.resize(n);
        ASSERT_EQ(v.size(), n);
        for (std::size_t i = 0; i < n; ++i) v[i] = 7.0 + static_cast<double>(i);
        // Shrunk and grown again within its capacity: the storage keeps the
        // old values, the vector must show zeros.
        v.resize(n / 2);
        v.resize(n);
        EXPECT_EQ(v[n / 2 - 1], 7.0 + static_cast<double>(n / 2 - 1));
        for (std::size_t i = n / 2; i < n; ++i) ASSERT_EQ(v[i], 0.0) << "entry " << i;
        HugePageVector<double> copy = v;
        copy.push_back(-1.0);
        EXPECT_EQ(copy[0], 7.0);
        EXPECT_EQ(copy[n], -1.0);
        EXPECT_EQ(copy[n - 1], 0.0);
        const auto address = reinterpret_cast<std::uintptr_t>(v.data());
        if (!c.ownBlock) continue;
        EXPECT_EQ(address % 64, 0u);
        EXPECT_LT(address % kHugePageBytes, std::size_t(128) << 10);
        if (!thp) continue;
        const std::uintptr_t pageStart = address - address % kHugePageBytes;
        const std::uintptr_t advisedEnd =
            pageStart + (address % kHugePageBytes + c.bytes) / kHugePageBytes * kHugePageBytes;
        for (const double* at : {v.data(), v.data() + n - 1}) {
            if (reinterpret_cast<std::uintptr_t>(at) + sizeof(double) > advisedEnd) continue;
            const std::string flags = mappingFlags(at);
            ASSERT_FALSE(flags.empty());
            EXPECT_NE(flags.find(" hg"), std::string::npos) << "entry " << (at - v.data()) << ": " << flags;
        }
    }
}

// Blocks taken one after the other do not start at the same place of their
// huge pages (else the elements i of arrays walked side by side fall into
// the same cache sets), nor 4 KB apart (the first-level cache's period);
// each is released with its size.
TEST(LargeArrays, HugePageBlocksStartAtDifferentPlacesOfTheirPages)
{
    constexpr int kBlocks = 4;
    const std::size_t bytes = kHugePageBytes + 1000;
    void* blocks[kBlocks];
    std::uintptr_t places[kBlocks];
    for (int b = 0; b < kBlocks; ++b) {
        blocks[b] = allocateHugePageBlock(bytes);
        places[b] = reinterpret_cast<std::uintptr_t>(blocks[b]) % kHugePageBytes;
        std::memset(blocks[b], b + 1, bytes);
    }
    for (int b = 0; b < kBlocks; ++b) {
        EXPECT_EQ(static_cast<unsigned char*>(blocks[b])[bytes - 1], b + 1);
        for (int c = 0; c < b; ++c) {
            EXPECT_NE(places[b], places[c]) << b << " and " << c;
            EXPECT_NE(places[b] % 4096, places[c] % 4096) << b << " and " << c;
        }
    }
    for (void* p : blocks) releaseHugePageBlock(p, bytes);
}

// The two forms of the block allocation on a request no memory can meet:
// null from the one, std::bad_alloc from the other.
TEST(LargeArrays, HugePageBlockThatCannotBeHadFailsAsAsked)
{
    if (trux_test::kAddressSanitizerBuild || trux_test::kThreadSanitizerBuild)
        GTEST_SKIP() << "the sanitizer's allocator reports a request it cannot meet and aborts";
    const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
    // On a thread of its own: once the process has other threads (a team
    // of an earlier test), a request malloc cannot meet moves the asking
    // thread to another arena for good, and the heap test below expects
    // this thread's small blocks in the brk area of the main arena.
    std::thread asking([impossible] {
        EXPECT_EQ(allocateHugePageBlock(impossible, std::nothrow), nullptr);
        EXPECT_THROW(allocateHugePageBlock(impossible), std::bad_alloc);
    });
    asking.join();
    void* small = allocateHugePageBlock(0, std::nothrow);
    EXPECT_NE(small, nullptr);
    releaseHugePageBlock(small, 0);
}

// Where the heap is: a block of a few hundred bytes, which malloc's main
// arena hands out from the brk area, lies inside the range found; a mapping
// of its own and a variable on the stack do not.
// Asked into huge pages, the heap keeps every value and its mappings are
// advised for them (the collapse itself is the kernel's to grant).
TEST(LargeArrays, HeapIsFoundAndAskedIntoHugePagesKeepingItsValues)
{
    if (!std::filesystem::exists("/proc/self/maps")) GTEST_SKIP() << "no /proc to tell where the heap is";
    if (trux_test::kAddressSanitizerBuild || trux_test::kThreadSanitizerBuild)
        GTEST_SKIP() << "the sanitizer's allocator replaces the C library's and keeps no block in the brk area";
    constexpr std::size_t kBlocks = 40000;
    constexpr std::size_t kDoubles = 32;
    std::vector<double*> blocks(kBlocks);
    for (std::size_t b = 0; b < kBlocks; ++b) {
        blocks[b] = static_cast<double*>(std::malloc(kDoubles * sizeof(double)));
        ASSERT_NE(blocks[b], nullptr);
        for (std::size_t k = 0; k < kDoubles; ++k) blocks[b][k] = static_cast<double>(b) + 0.25 * static_cast<double>(k);
    }
    void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const HeapRange heap = heapRange();
    const auto inside = [&heap](const void* p) {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        return heap.begin <= at && at < heap.end;
    };
    // The first block lies in the brk area; later ones may not, where the
    // area met another mapping and malloc went on in mappings of its own
    // (earlier tests of the binary place some), which are not the heap.
    EXPECT_TRUE(inside(blocks.front()));
    EXPECT_FALSE(inside(mapped));
    EXPECT_FALSE(inside(&heap));
    munmap(mapped, 4096);

    collapseHeapHugePages();
    for (std::size_t b = 0; b < kBlocks; ++b)
        for (std::size_t k = 0; k < kDoubles; ++k)
            ASSERT_EQ(blocks[b][k], static_cast<double>(b) + 0.25 * static_cast<double>(k)) << b << " " << k;
    const std::string flags = mappingFlags(blocks.front());
    for (double* p : blocks) std::free(p);
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    ASSERT_FALSE(flags.empty());
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

// The heap collapsed as it grows: the first call collapses, a call with the
// heap as it was does nothing, and one after the heap grew by more than a
// huge page collapses again.
TEST(LargeArrays, HeapGrowthIsCollapsedOnceItReachesAHugePage)
{
    if (!std::filesystem::exists("/proc/self/maps")) GTEST_SKIP() << "no /proc to tell where the heap is";
    HeapHugePages pages;
    EXPECT_TRUE(pages.collapseGrowth()) << "first call";
    EXPECT_FALSE(pages.collapseGrowth()) << "heap unchanged";
    // Small blocks that stay allocated, until the program break has moved
    // by two huge pages (what earlier tests freed is used first).
    std::vector<void*> blocks;
    blocks.reserve(400000);
    const auto breakAt = [] { return reinterpret_cast<std::uintptr_t>(sbrk(0)); };
    const std::uintptr_t start = breakAt();
    while (breakAt() < start + 2 * kHugePageBytes && blocks.size() < 400000) blocks.push_back(std::malloc(240));
    const bool breakMoved = breakAt() >= start + 2 * kHugePageBytes;
    const bool grew = pages.collapseGrowth();
    const bool again = pages.collapseGrowth();
    for (void* p : blocks) std::free(p);
    // Once the brk area has met another mapping (earlier tests of the
    // binary place some), malloc grows in mappings of its own instead.
    if (!breakMoved) GTEST_SKIP() << "malloc no longer grows the brk area in this process";
    EXPECT_TRUE(grew) << "heap grown by more than a huge page";
    EXPECT_FALSE(again) << "nothing grown since";
}

}  // namespace
