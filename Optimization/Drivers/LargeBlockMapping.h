#pragma once
// Where the C library's allocator puts large blocks, and so whether memory
// that is freed goes back to the system.
//
// glibc maps a block of at least its mapping threshold on its own and
// unmaps it when it is freed; smaller blocks come from the heap, which
// gives freed memory back only from its top.  The threshold starts at
// 128 KiB but rises to the size of every mapped block that is freed (up to
// 32 MiB), so after the first large temporary of the set-up every array
// below 32 MiB (the per-cell arrays of a 144,000-cell grid, the
// multigrid's levels, the buffers of the results output) lands in the
// heap, and what such arrays leave when freed stays with the process until
// the heap above it empties.  On the 144,000-cell water flood that kept
// about 65 MB resident at the peak.  `trux` therefore fixes the threshold
// at kLargeBlockBytes before it allocates anything large: a fixed
// threshold stops it from rising, and every block from there up is
// unmapped when freed.  The arrays' contents and the results do not
// change; the blocks that are mapped cost a system call each, and `trux`
// allocates none in its per-cell or per-Newton loops.
//
// A user's own setting (MALLOC_MMAP_THRESHOLD_ or GLIBC_TUNABLES) is kept.
// Main thread, once per process, before the input is read.

#include <cstddef>

// Blocks from this size up are mapped on their own.
inline constexpr std::size_t kLargeBlockBytes = std::size_t(256) << 10;

// The environment as far as the choice is concerned (null: unset).
struct LargeBlockEnvironment {
    const char* mmapThreshold = nullptr;  // MALLOC_MMAP_THRESHOLD_
    const char* tunables = nullptr;       // GLIBC_TUNABLES
};

// The process's own environment.
LargeBlockEnvironment currentLargeBlockEnvironment();

// True when `trux` should fix the threshold: the user has set neither
// variable.
bool shouldFixLargeBlockThreshold(const LargeBlockEnvironment& environment);

// Fixes the threshold at kLargeBlockBytes when shouldFixLargeBlockThreshold
// says so; returns whether it did.
bool fixLargeBlockThreshold();
