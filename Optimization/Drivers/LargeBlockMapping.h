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
// about 60 MB resident at the peak.  `trux` therefore fixes the threshold
// at kLargeBlockBytes before it allocates anything large: a fixed
// threshold stops it from rising, and every block from there up is
// unmapped when freed.  Fixing the threshold also stops the rule that
// would have raised the heap's trim threshold with it; it is set to
// kHeapTrimBytes, what that rule reaches, since a low one gives the top of
// the heap back at every free and takes it again at the next allocation
// (about 15 % slower on the flood, in its property and assembly loops).
// The arrays' contents and the results do not change.
//
// A user's own setting (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_ or
// GLIBC_TUNABLES) is kept.  Main thread, once per process, before the
// input is read.

#include <cstddef>

// Blocks from this size up are mapped on their own.
inline constexpr std::size_t kLargeBlockBytes = std::size_t(1) << 20;
// Free memory at the top of the heap beyond this goes back to the system.
inline constexpr std::size_t kHeapTrimBytes = std::size_t(64) << 20;

// The environment as far as the choice is concerned (null: unset).
struct LargeBlockEnvironment {
    const char* mmapThreshold = nullptr;  // MALLOC_MMAP_THRESHOLD_
    const char* trimThreshold = nullptr;  // MALLOC_TRIM_THRESHOLD_
    const char* tunables = nullptr;       // GLIBC_TUNABLES
};

// The process's own environment.
LargeBlockEnvironment currentLargeBlockEnvironment();

// True when `trux` should fix the thresholds: the user has set none of the
// variables.
bool shouldFixLargeBlockThreshold(const LargeBlockEnvironment& environment);

// Fixes the mapping threshold at kLargeBlockBytes and the trim threshold at
// kHeapTrimBytes when shouldFixLargeBlockThreshold says so; returns whether
// it did.
bool fixLargeBlockThreshold();
