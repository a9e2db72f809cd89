#pragma once
// Heap allocations of a test binary, counted on every thread.
//
// A binary that links the allocation counter (trux_count_allocations(target)
// in tests/CMakeLists.txt) has malloc and realloc wrapped by the linker and
// every form of operator new replaced, so both the C allocations of the code
// under test and those of the standard containers are counted. Counting is
// always on; tests compare the count before and after the work they check.
// A ThreadSanitizer build counts nothing (its runtime owns malloc and
// operator new, and the OpenMP runtime it runs with allocates on entry to a
// loop): tests that compare counts begin with
// TRUX_REQUIRE_ALLOCATION_COUNT(), which skips them there.

#include <cstddef>

#include <gtest/gtest.h>

namespace trux_test {

// Allocations made so far by every thread of the process.
std::size_t allocationCount();

// Whether allocationCount() counts (false in a ThreadSanitizer build).
bool allocationCountAvailable();

}  // namespace trux_test

// Skips the calling test where allocations are not counted.
#define TRUX_REQUIRE_ALLOCATION_COUNT()                                                                  \
    do {                                                                                                 \
        if (!trux_test::allocationCountAvailable())                                                      \
            GTEST_SKIP() << "allocations are not counted under ThreadSanitizer";                         \
    } while (0)
