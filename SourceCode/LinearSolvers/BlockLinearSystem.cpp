/*
 * Carries one linear system through its cycle: the tree of block matrices is filled from the AD
 * residual, reduced to its implicit unknowns, handed to GMRES, and the result is spread back into
 * the full solution vector. initialize comes first, because it builds the tree and sizes the
 * vectors the tree points into; wells are attached afterwards. A stage value shared by the methods
 * records how far the current system has come, so that a solve needs a fresh extraction. The
 * facility-only solve runs the same steps on the facility part alone.
 */
#include "LinearSolvers/BlockLinearSystem.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>

#include <omp.h>

#include "Common/FatalError.h"
#include "Common/VectorFiles.h"
#include "Common/WrittenFile.h"
#include "Formulations/LevelRecord.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/BILUPre.h"
#include "LinearSolvers/BlockGMRESSolver.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "Layout/LinearSolverNames.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysJwrapper.h"
#include "LinearSolvers/SysMatwrapper.h"
#include "LinearSolvers/WellHandlers.h"
#include "Formulations/Facility.h"
#include "ovrix/ADvector.h"

namespace {

// The preconditioner of each GMRES name.
int preconditionerTypeOf(int code)
{
    // Evaluated as an argument in the constructor's initialiser list, so an unsupported code is
    // rejected before the solver object exists.
    switch (code) {
    case kGmresBilu0SolverCode: return kBiluLevel0Preconditioner;
    case kGmresCpr0SolverCode: return kCprAmgLevel0Preconditioner;
    case kGmresCprs0SolverCode: return kCprSamgLevel0Preconditioner;
    case kGmresBilu1SolverCode: return kBiluLevel1Preconditioner;
    case kGmresCpr1SolverCode: return kCprAmgLevel1Preconditioner;
    case kGmresCprs1SolverCode: return kCprSamgLevel1Preconditioner;
    case kGmresCprnfSolverCode: return kCprNestedCpuPreconditioner;
    case kGmresCprcnfSolverCode: return kCprNestedGpuPreconditioner;
    default: fatalError("Incompatible solver for Block Linear System!\n", kExitInternalError);
    }
}

}  // namespace

// The workspace takes the larger of OpenMP's thread limit and threadCount, so its per-thread
// scratch covers both: with 8 and 4 it is made for 8 threads.
BlockLinearSystem::BlockLinearSystem(int code, int cells, int primary, int equations, double tolerance,
                                     int maxIterations, int restart, SimulatorData& settings)
    : LinearSystem(kBlockLinearSystem, cells, primary, equations),
      solver(std::make_unique<BlockGMRESSolver>(preconditionerTypeOf(code), tolerance, maxIterations, restart,
                                                settings)),
      workspace_(std::make_unique<BlockWorkspace>(equations, primary, std::max(omp_get_max_threads(), threadCount)))
{
}

// Defaulted here because the header only forward-declares the classes held by unique_ptr, and
// deleting them needs their full definitions.
BlockLinearSystem::~BlockLinearSystem() = default;

void BlockLinearSystem::initialize(const ConnectionGraph& graph, const int* implicitCount,
                                   const std::uint8_t* implicitFlags, int nFacilityUnknowns, int nFacilityEquations,
                                   std::vector<LevelRecord>& levelRecords)
{
    // The old tree goes first, since its parts hold raw pointers into the vectors resized below.
    systemMatrix.reset();
    wellRecords.clear();
    // With both flags set, the next factorize recomputes the sizes and the next solve configures
    // the solver for the new structure.
    cellsChanged = wellsChanged = true;
    stage_ = Stage::kEmpty;
    // With 1000 cells, 3 equations, 2 primary unknowns and 12 facility unknowns and equations, the
    // full vector has 3 * 1000 + 12 = 3012 entries and the reduced one 2 * 1000 + 12 = 2012.
    nUnknowns = nCells * nEquations + nFacilityUnknowns;
    solution.resize(static_cast<std::size_t>(nUnknowns), 0.0);
    reducedVector.resize(static_cast<std::size_t>(nCells) * nPrimary + nFacilityEquations, 0.0);
    // levelRecords must not be empty, as the address of its first element is taken. Both vectors
    // need their final size by now, because their raw addresses go into the cell part.
    auto* rr = new SubRRBlk(nCells, nPrimary, nEquations, implicitCount, implicitFlags, &graph, 0, solution.data(),
                            reducedVector.data(), &levelRecords[0], workspace_.get());
    rr->fluxBlocks = connectionFluxBlocks;
    systemMatrix = std::make_unique<SysMatwrapper_System>(rr, new SysRFJwrapper(), new SysFRJwrapper(),
                                                          new SysFFJwrapper());
    // The solver is given the address of the new tree, so this call has to follow every rebuild.
    solver->setMatrix(systemMatrix.get(), &wellRecords);
}

void BlockLinearSystem::createMLSBHandlers(const FacilityList& wells, LevelRecordSet& variables)
{
    if (!systemMatrix) fatalError("Block linear system: wells attached before initialize\n", kExitInternalError);
    wellRecords.clear();
    // The placement is a running position in the system's rows; it must start from the first well
    // each time the handlers are made.
    BlockRowPlacement placement = firstWellPlacement(*this, variables.levels);
    for (std::size_t i = 0; i < wells.size(); ++i) {
        Facility& well = wells[i];
        if (well.perforationCount != 0) wellRecords.add(*createMLSBHandler(well, *systemMatrix, placement));
        // Advanced also for a well without perforations, which gets no handler and no record but
        // is still counted in the positions of the wells after it.
        advanceWellPlacement(placement, well);
    }
}

void BlockLinearSystem::prepareSource(ovrix::ADvector_T& residual)
{
    // A residual longer than the system is accepted; a shorter one ends the run.
    if (static_cast<std::int64_t>(residual.size()) < nUnknowns)
        fatalError("Block linear system: the residual has " + std::to_string(residual.size()) + " rows for " +
                       std::to_string(nUnknowns) + " unknowns\n",
                   kExitInternalError);
    // These are borrowed addresses, so the residual must stay alive and keep its storage while the
    // blocks are extracted from it.
    workspace_->source.residualRows = residual.p_bob;
    workspace_->source.vectorBase = solution.data();
    workspace_->source.rowCount = static_cast<std::int64_t>(residual.size());
}

// The right-hand-side count and array are ignored; the residual alone supplies the numbers.
int BlockLinearSystem::factorize(int, ovrix::ADvector_T& residual, const double*)
{
    if (!systemMatrix) fatalError("Block linear system: factorize before initialize\n", kExitInternalError);
    // The change flags are read here but not cleared, because solve still has to pass them to the
    // solver.
    if (cellsChanged || wellsChanged) systemMatrix->calcSize();
    prepareSource(residual);
    stage_ = Stage::kExtracted;
    const int result = systemMatrix->extractFromADResidual(residual);
    // A failed extraction leaves no usable blocks, so the stage falls back to empty and a
    // following solve stops with the internal error.
    if (result != kLinearSolveSuccess) stage_ = Stage::kEmpty;
    return result;
}

int BlockLinearSystem::solve(int& iterations)
{
    iterations = 0;
    if (stage_ == Stage::kEmpty || stage_ == Stage::kSolved)
        fatalError("Block linear system: solve without a new factorize\n", kExitInternalError);
    // The reduction runs once per extraction. After a GMRES run that did not converge the stage
    // stays at reduced, so a repeated solve skips this step and goes straight to the right-hand
    // side.
    if (stage_ == Stage::kExtracted) {
        const int reduced = systemMatrix->reduceImplicitLevel();
        if (reduced != kLinearSolveSuccess) {
            stage_ = Stage::kEmpty;
            return reduced;
        }
        stage_ = Stage::kReduced;
    }
    // The solver must see the flags before they are cleared; from then on, solves with an
    // unchanged structure pass false for both.
    solver->configure(cellsChanged, wellsChanged);
    cellsChanged = wellsChanged = false;
    systemMatrix->assembleImplicitRHS(solver->rhs.data);
    // Without convergence the iterate is not distributed, and the stage is not advanced to solved.
    if (!solver->solve(iterations)) return kLinearSolveNotConverged;
    // The order matters: the implicit unknowns are put in place first, since the explicit ones
    // eliminated by the reduction are recovered from them.
    systemMatrix->distributeImplicitSolution(solver->solution.data);
    systemMatrix->updateExpVars();
    systemMatrix->updateRHS();
    stage_ = Stage::kSolved;
    return kLinearSolveSuccess;
}

void BlockLinearSystem::releaseSolveScratch()
{
    if (!solver) return;
    // The lent storage first: it is resident for its owner and must stay so.
    solver->krylov.endLoan();
    solver->krylov.releaseBasis();
}

void BlockLinearSystem::borrowSolveScratch(const LentStorage& storage)
{
    // The loan lasts until releaseSolveScratch ends it.
    if (solver) solver->krylov.lend(storage);
}

int BlockLinearSystem::solveForFacilitySolution(ovrix::ADvector_T& residual)
{
    // A model without facility rows has nothing to solve.
    if (nUnknowns <= nCells * nEquations) return kLinearSolveSuccess;
    if (!systemMatrix) fatalError("Block linear system: facility solve before initialize\n", kExitInternalError);
    // The facility stage is looked up once and kept as a borrowed pointer. If no full solve has
    // created the preconditioner yet, the sizes are computed and the solver configured here, in
    // the order factorize and solve would use.
    if (!facilityPreconditioner) {
        if (!solver->preconditioner) {
            systemMatrix->calcSize();
            solver->configure(true, true);
        }
        SystemPreconditioner* p = solver->systemPreconditioner();
        if (!p) fatalError("Error: Facility solver is not supported when no preconditioner is used!\n",
                           kExitInternalError);
        facilityPreconditioner = p->facilityStage();
    }
    BlockMatrix& ff = *systemMatrix->partFF;
    if (wellsChanged) ff.calcSize();
    prepareSource(residual);
    // The reservoir blocks are not refilled: the next full solve needs a new
    // factorize.
    stage_ = Stage::kEmpty;
    const int extracted = ff.extractFromADResidual(residual);
    if (extracted != kLinearSolveSuccess) return extracted;
    // Only a breakdown stops the solve at this point, whereas the extraction above must return
    // success.
    if (ff.reduceImplicitLevel() == kLinearSolveBreakdown) return kLinearSolveBreakdown;
    if (facilityPreconditioner->setupFromFacilityMatrices(*systemMatrix, false, wellsChanged) != 0)
        return kLinearSolveNotConverged;
    // The right-hand side is assembled directly into the preconditioner's work vector, so it has
    // to be there before solveFacilities, which is passed only the output vector.
    ff.assembleImplicitRHS(facilityPreconditioner->facilityWork.data);
    facilityPreconditioner->solveFacilities(facilitySolution);
    wellsChanged = false;
    ff.distributeImplicitSolution(facilitySolution.data);
    ff.updateExpVars();
    ff.updateRHS();
    return kLinearSolveSuccess;
}

void BlockLinearSystem::writeMatrix(const std::string& name)
{
    std::cout << "Write matrix: " << name << std::endl;
    if (systemMatrix) {
        std::ofstream blk(name + ".blk", std::ios::binary | std::ios::trunc);
        // If the file cannot be opened the matrix dump is skipped, and the vectors below are still
        // written.
        if (blk) {
            systemMatrix->writeBinary(blk, 0, 0);
            closeWrittenFile(blk, name + ".blk");
        }
    }
    saveVectorToBinaryFile(name + ".rhs", solution);
    // The reduced right-hand side: previewed from the extracted blocks, which
    // stay as they are; once reduced, the reduced vector holds it already.
    std::vector<double> shortRhs(reducedVector);
    if (systemMatrix && stage_ == Stage::kExtracted)
        systemMatrix->previewReducedRHS(shortRhs.data(), reducedVector.data());
    saveVectorToBinaryFile(name + ".short.rhs", shortRhs);
}
