#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define TRUX_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRUX_TSAN_BUILD 1
#endif
#endif

namespace {
std::atomic<std::size_t> allocations{0};

void countOne() { allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

namespace trux_test {
std::size_t allocationCount() { return allocations.load(std::memory_order_relaxed); }
}  // namespace trux_test

#ifdef TRUX_TSAN_BUILD
// ThreadSanitizer's runtime defines malloc, free and every operator new and
// delete itself; a second definition here would not link, and bypassing its
// allocator would hide the memory from it.  Nothing is counted in such a
// build (allocationCountAvailable() is false and the tests that compare
// counts skip): its allocation hook would see every allocation of the
// process, LLVM's OpenMP runtime allocating on entry to each loop among
// them, so the counts would not be TRUX's.
namespace trux_test {
bool allocationCountAvailable() { return false; }
}  // namespace trux_test
#else
namespace trux_test {
bool allocationCountAvailable() { return true; }
}  // namespace trux_test


// The linker sends the binary's calls of malloc, realloc and free here
// (-Wl,--wrap=...); the C library's own are reached as __real_*.
extern "C" {
void* __real_malloc(std::size_t);
void* __real_realloc(void*, std::size_t);
void __real_free(void*);

void* __wrap_malloc(std::size_t n)
{
    countOne();
    return __real_malloc(n);
}
void* __wrap_realloc(void* p, std::size_t n)
{
    countOne();
    return __real_realloc(p, n);
}
void __wrap_free(void* p) { __real_free(p); }
}

// The standard library's operator new calls malloc from inside the shared
// library, out of the wrapping's reach, so it is replaced too. The nothrow
// forms are replaced as well, so that every new and delete pair goes through
// the same malloc and free (a sanitizer's own nothrow new would otherwise
// meet the free below).
void* operator new(std::size_t n)
{
    countOne();
    if (void* p = __real_malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    countOne();
    return __real_malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { __real_free(p); }
void operator delete[](void* p) noexcept { __real_free(p); }
void operator delete(void* p, std::size_t) noexcept { __real_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __real_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __real_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __real_free(p); }
#endif
