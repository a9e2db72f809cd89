#pragma once
// Which sanitizers the test binary is built with, for the few tests whose
// subject a sanitizer's runtime takes over (allocation failures under an
// address-space limit or an impossible size: AddressSanitizer's allocator
// reports them itself and aborts, and it cannot run under an address-space
// limit at all, since it reserves terabytes of shadow memory at start).
// Such a test says why it does not apply and skips; everything else runs.

namespace trux_test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

// ThreadSanitizer also brings its own allocator.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizerBuild = true;
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif

}  // namespace trux_test

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace trux_test {

// For a death test whose subject is a failed allocation.  Under
// AddressSanitizer an impossible request is reported by the sanitizer's
// allocator, which then aborts, before the code under test can see the null
// pointer it is meant to handle.  Here the death test's child runs with
// failed allocations returning null (allocator_may_return_null) and with
// requests beyond 1 GB failing (max_allocation_size_mb: the address-space
// limit such tests use elsewhere is not possible under AddressSanitizer).
// The child is started afresh ("threadsafe" style) so that it reads the
// options.  Every other report of the sanitizer stays fatal.  Does nothing
// in other builds.
inline void letDeathTestAllocationsFail()
{
    if (!kAddressSanitizerBuild) return;
    const char* current = std::getenv("ASAN_OPTIONS");
    std::string options = current ? current : "";
    if (options.find("allocator_may_return_null=1") == std::string::npos) {
        if (!options.empty()) options += ':';
        options += "allocator_may_return_null=1:max_allocation_size_mb=1024";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

// Regular expression of the one line AddressSanitizer writes when it
// refuses an allocation under letDeathTestAllocationsFail, as an optional
// group to put after a pattern's '^'; empty in other builds.
inline std::string failedAllocationWarning()
{
    if (!kAddressSanitizerBuild) return std::string();
    return "(==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n)?";
}

}  // namespace trux_test
