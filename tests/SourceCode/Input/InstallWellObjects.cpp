// The input tests that make well objects run with the wells library's side
// of the simulator data's well-object seam installed, as the program does.
#include "Wells/WellObjects.h"

namespace {

const bool wellObjectsInstalled = (installWellObjects(), true);

}  // namespace
