#pragma once
// Heap allocations of a test binary, counted on every thread.
//
// A binary that links the allocation counter (trux_count_allocations(target)
// in tests/CMakeLists.txt) has malloc and realloc wrapped by the linker and
// every form of operator new replaced, so both the C allocations of the code
// under test and those of the standard containers are counted. Under
// ThreadSanitizer, whose runtime owns malloc and operator new, its
// allocation hook counts every allocation of the process instead. Counting
// is always on; tests compare the count before and after the work they check.

#include <cstddef>

namespace trux_test {

// Allocations made so far by every thread of the process.
std::size_t allocationCount();

}  // namespace trux_test
