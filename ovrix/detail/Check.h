#pragma once
// Checks of the automatic-differentiation library. They stay active in every
// build: a failed check writes the condition, the header and the line to the
// standard error stream and aborts the process.

#include <cstdio>
#include <cstdlib>

namespace ovrix::detail {

[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace ovrix::detail

#define OVRIX_CHECK(cond) \
    ((cond) ? static_cast<void>(0) : ::ovrix::detail::checkFailed(#cond, __FILE__, __LINE__))
