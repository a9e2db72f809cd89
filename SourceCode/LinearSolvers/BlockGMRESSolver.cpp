#include "LinearSolvers/BlockGMRESSolver.h"

#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/BILUPre.h"
#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysMatwrapper.h"
#include "LinearSolvers/TrueIMPESPre.h"

namespace {

// First stage, second-stage fill level and well elimination of every CPR
// preconditioner type.
//
// Every stage takes the wells eliminated into the cell pressure rows.  A
// well row of its own is, for a well held at its bottom-hole pressure, an
// identity row that the perforated cells depend on but that depends on
// nothing: the multigrid stages see the cells' strong coupling to it and
// interpolate across it as if the well did not hold the pressure there.
// Eliminated, the well's pressure correction moves into the right-hand side
// and the cells keep its productivity in their diagonals, and a well on a
// rate target adds its couplings between its perforated cells (row sums
// stay those of the reservoir); the floods' linear iterations fell by a
// third on the 36,000-cell case (6.7 -> 4.5 per Newton iteration).
struct CprChoice {
    int firstStage;
    int secondStageLevel;
    bool eliminateWells;
};

CprChoice cprChoice(int type)
{
    switch (type) {
    case kCprAmgLevel0Preconditioner: return {kCprFirstStageAMG1R5, 0, true};
    case kCprSamgLevel0Preconditioner: return {kCprFirstStageSAMG, 0, true};
    case kCprAmgLevel1Preconditioner: return {kCprFirstStageAMG1R5, 1, true};
    case kCprSamgLevel1Preconditioner: return {kCprFirstStageSAMG, 1, true};
    case kCprNestedCpuPreconditioner: return {kCprFirstStageNestedCpu, 0, true};
    default: return {kCprFirstStageNestedGpu, 0, true};
    }
}

}  // namespace

BlockGMRESSolver::BlockGMRESSolver(int type, double tol, int maxIt, int m, const SimulatorData& simulatorData)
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
    const SimulatorData& data = settings;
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
        if (!matrix)
            fatalError("BlockGMRESSolver: the CPR preconditioner needs the system matrix before its creation\n",
                       kExitInternalError);
        const auto& rr = *static_cast<const SubRRBlk*>(static_cast<SysMatwrapper_System*>(matrix)->partRR);
        const CprChoice choice = cprChoice(preconditionerType);
        auto p = std::make_unique<TrueIMPESPre>(rr.nCells, rr.nPrimary, rr.graphRowStart, rr.graphColumns, data,
                                                choice.firstStage, choice.secondStageLevel, choice.eliminateWells);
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
        if (systemPreconditioner_->setupSystem(system, wellRecords, cellsChanged, wellsChanged) != 0) {
            iterations = 0;
            return 0;
        }
    }
    // The Krylov basis that the last solve wrote stays resident for this
    // one unless the preconditioner builds at its first application: its
    // set-up scratch and a resident basis would add up in the peak memory.
    // Given back after every solve, the basis cost a page fault per 4 KB of
    // every vector each solve wrote (some 1,800 a Newton iteration of the
    // 36,000-cell flood), and each release interrupted every thread of the
    // team to flush its address translations.  Where the assembly's own
    // large arrays are dead during the solve (a large grid), the Newton
    // loop lends them to the basis (LinearSystem::borrowSolveScratch) and
    // gives back after the solve only what did not fit there, so that the
    // two take the same memory in turn.
    if (systemPreconditioner_ && !systemPreconditioner_->appliesKeptSetUp()) krylov.releaseBasis();
    iterations = maxIterations;
    double tol = tolerance;
    zeroEntries(solution.data, solution.size);
    const int rc = GMRES_R(*matrix, solution, rhs, *preconditioner, krylov, restart, iterations, tol, true);
    if (rc == 0 && tol <= tolerance) return 1;
    Logger::instance().channel(kBriefLevel) << "\nWARNING: GMRES not converged, please increase value "
                                            << "for the number of iterations before restarting!\n";
    return 0;
}
