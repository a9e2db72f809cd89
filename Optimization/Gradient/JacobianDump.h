#pragma once
// The compressed-row form of an AD residual, as the Jacobian dump of a
// replayed step writes it (OptimizationProblem::outputJacobian).

#include <cstdint>
#include <vector>

#include "ovrix/ADvector.h"

// Rows: the residual entries with a non-empty derivative list, in order (an
// entry without derivatives has no row, so the rows close up while the
// columns keep the global numbering).  Within a row the derivatives by the
// unknowns g < `unknownCount` (the system's unknowns; the control unknowns
// seeded after them are left out) that are not 0, in ascending g.
// `rowEnds[r]` is the number of entries up to and including row r.  The
// outputs are emptied first.
void extractCSRFromResidual(const ovrix::ADvector_T& residual, std::int64_t unknownCount, std::vector<int>& rowEnds,
                            std::vector<int>& columns, std::vector<double>& values);
