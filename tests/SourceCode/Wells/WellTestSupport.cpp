#include "WellTestSupport.h"

// The formulation library defines the base initializeCell together with the
// fluid framework.  Until it does, the tests' formulation links with this
// one; being weak, the library's definition wins once it exists.
__attribute__((weak)) void NonlinearFormulation::initializeCell(ovrix::ADscalar*, int, int*, Fluid*) const {}
