#pragma once
// How much of an array the kernel holds in memory: its pages that are
// resident (mincore), for tests of storage that gives its pages back.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trux_test {

// Bytes of [data, data + count) that are resident in memory.
template <class T>
std::size_t residentBytes(const T* data, std::size_t count)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data + count);
    const std::size_t pages = (end - begin + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return 0;
    return page * static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(),
                                                         [](unsigned char r) { return (r & 1) != 0; }));
}

}  // namespace trux_test
