#pragma once
// Raw storage from the process heap. Requests of zero bytes get a distinct
// non-null block, so that a buffer of zero elements is still a buffer.

#include <cstddef>
#include <cstdlib>

namespace kemlo {

struct malloc_alloc {
  static void* allocate(std::size_t bytes) noexcept { return std::malloc(bytes != 0 ? bytes : 1); }
  // On failure returns null and leaves p untouched.
  static void* reallocate(void* p, std::size_t bytes) noexcept {
    return std::realloc(p, bytes != 0 ? bytes : 1);
  }
  static void release(void* p) noexcept { std::free(p); }
};

}  // namespace kemlo
