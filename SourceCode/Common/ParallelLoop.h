#pragma once
// The one threshold of the simple data-parallel loops (copies, compactions,
// grid fills): a loop of fewer iterations runs on the calling thread,
// because starting the thread team costs more than the work.  Loops use it
// as `#pragma omp parallel for schedule(static) if (n >= kParallelLoopThreshold)`
// (a loop whose iterations are much cheaper may scale it).

inline constexpr int kParallelLoopThreshold = 4096;
