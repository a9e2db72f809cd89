// Large-array storage: values kept, capacity given, huge pages advised.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Common/LargeArrays.h"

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

}  // namespace
