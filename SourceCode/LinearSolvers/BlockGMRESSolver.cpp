#include "LinearSolvers/BlockGMRESSolver.h"

#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/BILUPre.h"
#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/SysMatwrapper.h"

BlockGMRESSolver::BlockGMRESSolver(int type, double tol, int maxIt, int m, SimulatorData* simulatorData)
    : IterativeSolver(tol, maxIt, type), restart(m), settings(simulatorData)
{
    if (m < 1)
        fatalError("BlockGMRESSolver: the GMRES restart length must be at least 1 (LINEAR gives " +
                       std::to_string(m) + ")\n",
                   kExitInputError);
}

BlockGMRESSolver::~BlockGMRESSolver() = default;

void BlockGMRESSolver::createPreconditioner()
{
    const SimulatorData& data = settings ? *settings : SimulatorData::instance();
    switch (preconditionerType) {
    case kIdentityPreconditioner:
        preconditioner = std::make_unique<Preconditioner>();
        systemPreconditioner_ = nullptr;
        return;
    case kBiluLevel0Preconditioner:
    case kBiluLevel1Preconditioner: {
        auto p = std::make_unique<BILUPre>(data, preconditionerType == kBiluLevel1Preconditioner ? 1 : 0, true);
        systemPreconditioner_ = p.get();
        preconditioner = std::move(p);
        return;
    }
    case kCprAmgLevel0Preconditioner:
    case kCprSamgLevel0Preconditioner:
    case kCprAmgLevel1Preconditioner:
    case kCprSamgLevel1Preconditioner:
    case kCprNestedCpuPreconditioner:
    case kCprNestedGpuPreconditioner: {
        // TODO(cpr): the two-stage TrueIMPESPre plugs in here through the
        // same SystemPreconditioner interface.  Until it exists these types
        // run its second stage (block ILU of the stage's level) alone.
        const bool levelOne =
            preconditionerType == kCprAmgLevel1Preconditioner || preconditionerType == kCprSamgLevel1Preconditioner;
        auto p = std::make_unique<BILUPre>(data, levelOne ? 1 : 0, true);
        systemPreconditioner_ = p.get();
        preconditioner = std::move(p);
        return;
    }
    default:
        fatalError("Wrong preconditioner choice for BlockGMRESSolver\n", kExitInternalError);
    }
}

void BlockGMRESSolver::configure(bool cells, bool wells)
{
    cellsChanged = cells;
    wellsChanged = wells;
    if ((cells || wells) && matrix) {
        rhs.newsize(matrix->nRows);
        solution.newsize(matrix->nRows);
    }
    if (!preconditioner) createPreconditioner();
}

int BlockGMRESSolver::solve(int& iterations)
{
    if (systemPreconditioner_) {
        auto& system = *static_cast<SysMatwrapper_System*>(matrix);
        if (systemPreconditioner_->setupSystem(system, facilities, cellsChanged, wellsChanged) != 0) {
            iterations = 0;
            return 0;
        }
    }
    iterations = maxIterations;
    double tol = tolerance;
    zeroEntries(solution.data, solution.size);
    const int rc = GMRES_R(*matrix, solution, rhs, *preconditioner, krylov, restart, iterations, tol, true);
    if (rc == 0 && tol <= tolerance) return 1;
    Logger::instance().channel(kBriefLevel) << "\nWARNING: GMRES not converged, please increase value "
                                            << "for the number of iterations before restarting!\n";
    return 0;
}
