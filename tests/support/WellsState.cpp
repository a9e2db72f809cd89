// Test binaries that link the wells library make well objects as the
// program does: the wells library's side of the simulator data's seam is
// installed before any test runs.
#include "Wells/WellObjects.h"

namespace trux_test {

namespace {

const bool wellObjectsInstalled = (installWellObjects(), true);

}  // namespace

}  // namespace trux_test
