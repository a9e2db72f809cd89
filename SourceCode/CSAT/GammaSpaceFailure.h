#pragma once
// How the gamma-space location code (Octree, CSP_SimplexTable and its leaf
// cells) ends a run: the message parts go to the logger's channel routed by
// the message level pair (the pair of the shared reporting routines), and
// the process ends with exit code 1.  Safe from inside a parallel region:
// the first failing thread reports, the others wait for the end.

#include "Common/FatalError.h"
#include "Common/Logger.h"

template <class... Parts>
[[noreturn]] void gammaSpaceFailure(const Parts&... parts)
{
    const Logger& log = Logger::instance();
    fatalError(FatalRoute{log.getMessageFileLevel(), log.getMessageScreenLevel()}, kExitInputError, parts...);
}
