// createLinearSystem: the linear system of a linear-solver name.
#include "Formulations/LinearSystem.h"

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/CsrLinearSystem.h"
#include "Layout/LinearSolverNames.h"

// Resolves the name twice, once for the system kind and once for the solver code, then builds the
// matching system. The caller receives a raw pointer from new and has to delete it. Tolerance,
// iteration limit, restart and settings reach only the block system, programDirectory only the CSR
// system.
LinearSystem* createLinearSystem(const std::string& name, int nCells, int nPrimary, int nEquations,
                                 double tolerance, int maxIterations, int restart,
                                 const std::string& programDirectory, SimulatorData& settings)
{
    int kind = -1;
    // An unknown name leaves kind at -1 without a message; parseLinearSolverName below is the call
    // that refuses it.
    tryParseLinearSolverName(name, kind);
    int code = -1;
    parseLinearSolverName(name, code);
    Logger& logger = Logger::instance();
    switch (kind) {
    case kCsrLinearSystem:
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
            << "CSR Linear System is selected!\n";
        return new CsrLinearSystem(code, nCells, nPrimary, nEquations, programDirectory);
    case kBlockLinearSystem:
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
            << "Block Linear System is selected!\n";
        return new BlockLinearSystem(code, nCells, nPrimary, nEquations, tolerance, maxIterations, restart,
                                     settings);
    default:
        fatalError("Incorrect Linear System selection!\n", kExitInternalError);
    }
}
