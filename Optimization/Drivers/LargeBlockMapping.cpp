/*
 * Reads three allocator variables from the environment and, if all are unset, sets glibc's two
 * malloc thresholds through mallopt.
 */
#include "Optimization/Drivers/LargeBlockMapping.h"

#include <malloc.h>

#include <cstdlib>

LargeBlockEnvironment currentLargeBlockEnvironment()
{
    LargeBlockEnvironment e;
    e.mmapThreshold = std::getenv("MALLOC_MMAP_THRESHOLD_");
    e.trimThreshold = std::getenv("MALLOC_TRIM_THRESHOLD_");
    e.tunables = std::getenv("GLIBC_TUNABLES");
    return e;
}

bool shouldFixLargeBlockThreshold(const LargeBlockEnvironment& e)
{
    return e.mmapThreshold == nullptr && e.trimThreshold == nullptr && e.tunables == nullptr;
}

bool fixLargeBlockThreshold()
{
    if (!shouldFixLargeBlockThreshold(currentLargeBlockEnvironment())) return false;
    // mallopt returns 1 on success; when the first call fails, the trim threshold is not touched.
    return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)) == 1 &&
           mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimBytes)) == 1;
}
