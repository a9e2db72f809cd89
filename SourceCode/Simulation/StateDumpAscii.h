#pragma once
// The plain-text state table of an output point, appended to the variables
// file of the ASCII format.
//
// Block: "Time = <t>" (and ", Newt = <k>" for the dumps of Newton steps),
// a header line (NB, p, T, S<p>, Z<c>, X<c><p>), one line per reservoir
// cell with its pressure, temperature, saturations, overall composition,
// phase compositions (phase outer, component inner) and status, and an
// empty line.  Widths: NB 8, p and T 14 (6 significant digits), the
// fractions 12 (4 digits), the status 9.
//
// The table is written from a BlockStateView (the level-0 record, or the
// active window's full-grid store); only its first `cellCount` blocks (the
// cells) are written.  Main thread.

#include <ostream>
#include <string>

#include "Output/BlockStateView.h"

// Writes the table of `blocks` to `out` (np phases, nc components; the
// CellPropertyLayout columns of the current run).
void writeStateTable(std::ostream& out, double time, int reportIndex, bool newtonSteps, const BlockStateView& blocks,
                     int cellCount, int np, int nc);

// Appends the table to `fileName`; a file that cannot be opened is reported
// ("Could not open file: <name> for dumping") and nothing is written.
// Returns false in that case.  A write that fails ends the run
// (Common/WrittenFile.h).
bool appendStateTable(const std::string& fileName, double time, int reportIndex, bool newtonSteps,
                      const BlockStateView& blocks, int cellCount, int np, int nc);
