// Reset of the transposed-system library's process-wide state: the named-
// array registry (records and ids), the solver timers with their clock, and
// the library's verbosity.  Arrays still registered are not freed (each test
// clears the classes of its owners).
#include "ProcessState.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/SolverStatistics.h"

namespace trux_test {

namespace {

void resetSchurSolvers()
{
    schur::Allocator& registry = schur::Allocator::instance();
    registry.classes.clear();
    registry.ids.clear();
    registry.lastID = 0;
    schur::SolverStatistics::names.clear();
    schur::SolverStatistics::elapsed.clear();
    schur::SolverStatistics::ids.clear();
    schur::SolverStatistics::lastID = 0;
    schur::SolverStatistics::clock = &schur::millisecondsSinceProcessStart;
    schur::libraryVerboseLevel = 0;
}

const bool registered = registerStateReset(&resetSchurSolvers, kCommonLayer);

}  // namespace

}  // namespace trux_test
