#pragma once
// How the gamma-space location code (Octree, CSP_SimplexTable and its leaf
// cells) ends a run: the message parts go to the logger's channel at the
// error level, on the screen whatever the verbosity and in the main log
// when it is open (the message level pair of the shared reporting routines
// may lie above both levels, and the run then ended with exit code 1 and no
// word), and the process ends with exit code 1.  Safe from inside a
// parallel region: the first failing thread reports, the others wait for
// the end.

#include "Common/FatalError.h"
#include "Common/Logger.h"

template <class... Parts>
[[noreturn]] void gammaSpaceFailure(const Parts&... parts)
{
    fatalError(FatalRoute{}, kExitInputError, parts...);
}
