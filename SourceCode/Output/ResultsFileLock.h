#pragma once
// One run per results file: a run holds an exclusive lock on "<file>.lock",
// the lock file beside its HDF5 results file, from the moment it knows the
// file's name until the process ends.  A second run in the same folder on
// the same deck (the same output names) is refused before it truncates the
// results file or the run's log, so the run that holds the lock is not
// harmed:
//   "ERROR! Another run is writing the results file '<file>' (it holds the
//    lock file '<file>.lock') ... Exit...\n", exit code kExitInputError.
//
// The lock is an advisory flock(2) lock: the system releases it when the
// holder ends in any way (a crash included), so a lock file left behind by
// a run that ended does not block the next one.  A clean end of the process
// removes the lock files it holds.  Within one process a file is claimed
// once; claiming it again (every simulation of an optimisation re-creates
// its results file) does nothing.  The lock file holds the holder's process
// id; a process that the holder started itself (the child of a test that
// re-runs the test in a new process) works under the holder's claim.  A lock file that cannot be created (a
// read-only folder) gives no lock and no refusal: the results file itself
// then fails to be created with its own message.
//
// Main thread.

#include <string>

// Claims `resultsFile` for this process, or ends the run when another
// process holds it.
void claimResultsFile(const std::string& resultsFile);

// The lock file of a results file.
std::string resultsLockFileName(const std::string& resultsFile);
