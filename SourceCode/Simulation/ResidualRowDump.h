#pragma once
// The residual rows in text for the Jacobian debug file.
//
// W is one more than the largest unknown index that any residual entry
// reaches; an entry reaches 4 * (block of its last derivative entry) + (the
// highest of the slots 3, 2, 1 of that entry that is not 0, else 0), and an
// entry without derivatives reaches 0.  Every entry with derivatives
// (entries without any are skipped) gives one line:
//     "[ " value " ]   [ " d_0 " " d_1 " " ... d_{W-1} " ]"
// with the derivative with respect to every unknown 0 ... W - 1 (0.0 where
// the entry has none).  Every number is written in scientific notation with
// a shown point, precision 8, in width 16; after each number the stream is
// set back to fixed notation without the shown point.

#include <iosfwd>

#include "Formulations/LevelRecord.h"

void writeResidualRows(std::ostream& os, const ADvariableVector& residual);
