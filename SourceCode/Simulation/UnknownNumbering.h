#pragma once
// Keeps the global numbering of the unknowns (and the AD seeds of the
// variables that are unknowns) in step with the block statuses.
//
// The level records hold, per block, the status for which the block's
// unknowns are currently numbered and the global index of its first
// unknown; the per-level status lists (indexed by level and block) hold the
// statuses that the latest updates set.  A block whose two statuses differ
// has changed status.
//
// renumberUnknowns works incrementally: only blocks whose status changed are
// re-seeded (their unknowns numbered for the new status), and only blocks
// behind a change of unknown count have their seeds moved by the running
// shift, which carries on across ranges and levels; everything else is left
// untouched.  A Newton update without status changes therefore costs one
// serial pass of prefix sums per range.  Values are never touched.
// (A fresh numbering of everything from 0 is LevelRecordSet::numberUnknowns.)
//
// Runs on the main thread; the per-block work of one range runs as an
// OpenMP loop (static schedule) in which every block touches only its own
// variables, offset and status.  The shift buffer is the caller's and is
// reused between calls (no allocation once it has grown).

#include <cstdint>
#include <vector>

#include "Formulations/LevelRecord.h"

// Brings the numbered statuses of every range's blocks up to `blockStatus`
// and shifts the first-unknown indices behind every change of unknown
// count.  `shift` is scratch (grown to the longest range + 1).
void renumberUnknowns(LevelRecordSet& levels, const std::vector<std::vector<std::int32_t>>& blockStatus,
                      std::vector<std::int64_t>& shift);

