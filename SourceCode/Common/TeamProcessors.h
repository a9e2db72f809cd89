#pragma once
// The processors an OpenMP team of the run may use.
//
// Unbound (OMP_PROC_BIND unset or false) they are the calling thread's
// affinity mask, as a `taskset` gives it.  Bound, the runtime pins the
// initial thread to the first place when it is loaded, so that thread's
// mask holds that one place alone while the team spreads over every place:
// the processors are then those of all the places (OMP_PLACES, by default
// every processor of the mask the program started with).  Call from the
// initial thread outside parallel regions.

#include <vector>

// The processor numbers, ascending, each once; empty when the mask cannot be
// read.
std::vector<int> teamProcessors();

// Gives the calling thread the mask of all of teamProcessors() (nothing when
// threads are not bound): a program image started from this thread by exec
// inherits its mask, and would otherwise see the first place alone.
void widenMaskToTeamProcessors();
