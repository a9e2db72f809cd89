/*
 * Holds what the direct solvers share: a log trace on destruction and a scan that rejects a
 * solution at its first NaN or infinity.
 */
#include "LinearSolvers/LibrarySolver.h"

#include <cmath>

#include "Common/FatalError.h"
#include "Common/Logger.h"

LibrarySolver::~LibrarySolver()
{
    LogChannel& log = Logger::instance().channel(kDebugLevel);
    log << "in ~LibrarySolver()\n";
    log << "LibrarySolver destructed\n";
}

// A count of 0 gives Success, since no value is examined.
LibrarySolverStatus LibrarySolver::checkSolution(const double* x, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(x[i])) return LibrarySolverStatus::NonFiniteSolution;
    return LibrarySolverStatus::Success;
}
