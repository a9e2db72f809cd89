// createLinearSystem: the linear system of a linear-solver name.
#include "LinearSolvers/LinearSystem.h"

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/LinearSolverNames.h"

// The CSR system (direct library solvers) joins this folder separately; the
// factory builds it once its header is part of the tree.
#if __has_include("LinearSolvers/CsrLinearSystem.h")
#include "LinearSolvers/CsrLinearSystem.h"
#define TRUX_HAVE_CSR_LINEAR_SYSTEM 1
#endif

LinearSystem* createLinearSystem(const std::string& name, int nCells, int nPrimary, int nEquations,
                                 double tolerance, int maxIterations, int restart,
                                 const std::string& programDirectory, SimulatorData& settings)
{
    int kind = -1;
    tryParseLinearSolverName(name, kind);
    int code = -1;
    parseLinearSolverName(name, code);
    Logger& logger = Logger::instance();
    switch (kind) {
#ifdef TRUX_HAVE_CSR_LINEAR_SYSTEM
    case kCsrLinearSystem:
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
            << "CSR Linear System is selected!\n";
        return new CsrLinearSystem(code, nCells, nPrimary, nEquations, programDirectory);
#endif
    case kBlockLinearSystem:
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
            << "Block Linear System is selected!\n";
        return new BlockLinearSystem(code, nCells, nPrimary, nEquations, tolerance, maxIterations, restart,
                                     settings);
    default:
        fatalError("Incorrect Linear System selection!\n", kExitInternalError);
    }
}
