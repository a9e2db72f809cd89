/*
 * Builds and applies a preconditioner for the coupled reservoir and facility system. A set-up
 * factorises the reservoir part first, goes on to the facilities if that worked, and records the
 * system pointer, the sizes and the facility kinds that a later solve relies on, so a solve must
 * follow a set-up and the system must still be alive. During a solve, facilityWork carries the
 * right-hand side of the facility equations: it is loaded from the input, reduced by the reservoir
 * solution, and read by the facility GMRES loop.
 */
#include "LinearSolvers/BILUPre.h"

#include <algorithm>

#include <omp.h>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/BILU0Pre.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/FacilityPre.h"
#include "LinearSolvers/GMRES.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysJwrapper.h"
#include "LinearSolvers/SysMatwrapper.h"

namespace {

// Restart length and tolerance of the facility solves.
constexpr int kFacilityRestartLimit = 100;
constexpr double kFacilityTolerance = 1e-9;

GmresWorkspace& facilityGmresWorkspace()
{
    // One workspace per thread, kept between calls, because facility solves may run side by side
    // and would overwrite each other's vectors.
    thread_local GmresWorkspace workspace;
    return workspace;
}

SysJwrapper& facilityPart(SysMatwrapper_System& system)
{
    return *static_cast<SysJwrapper*>(system.partFF);
}

// Applies a facility preconditioner of either kind.
struct FacilityPreconditionerRef {
    Preconditioner* p;
    void solve(const MV_Vector_double& in, MV_Vector_double& out) const { p->solve(in, out); }
};

}  // namespace

// The partition file name stays a reference into settings.grid, so the settings object must
// outlive the preconditioner.
BILUPre::BILUPre(const SimulatorData& settings, int level, bool refresh)
    : BILUPre(threadCount, settings.grid.secondPartitionFile, level, refresh)
{
}

BILUPre::BILUPre(int blockCount, const std::string& partitionFile, int level, bool refresh)
    : refreshPointerMatrix(refresh), reservoirPreconditioner(blockCount, level, partitionFile), level_(level)
{
    // One layer of overlap between the reservoir's blocks (where the blocks
    // can keep their factors apart): on SPE9 in 8 blocks 1,844 -> 1,759
    // linear iterations (one block: 1,738), on the 36,000-cell flood 1,994
    // -> 1,913 (one block: 1,904), for 13-42 % more cells factorised.
    reservoirPreconditioner.overlapLayers = 1;
    registerSolverTimer(setupTicks, "  BILU prec. setup");
    registerSolverTimer(solveTicks, "  BILU prec. solve");
}

BILUPre::~BILUPre() = default;

int BILUPre::setup(SysMatwrapper_System& sys, bool cellsChanged, bool wellsChanged)
{
    setupTicks.start();
    auto& rr = *static_cast<SubRRBlk*>(sys.partRR);
    if (refreshPointerMatrix) {
        // Block ILU(0) only reads the blocks, so the pointer matrix may share
        // the system's; block ILU(k) factorises a copy.  A matrix laid out
        // for the other (by another preconditioner) is laid out again.
        const bool share = level_ == 0;
        // A level 0 preconditioner that meets a matrix laid out with separate blocks lays it out
        // again even if the cells are unchanged. Setting cellsChanged then makes both later stages
        // treat the structure as new.
        if (cellsChanged || !rr.ptrMatrix || rr.sharePointerBlocks != share) {
            rr.sharePointerBlocks = share;
            rr.buildMatPtr();
            cellsChanged = true;
        }
        rr.setupMatData();
    }
    int result = reservoirPreconditioner.setupFromA(*rr.ptrMatrix, cellsChanged) != 0 ? 1 : 0;
    // Facilities are skipped after a reservoir breakdown, but the timer is stopped on both paths.
    if (result == 0) result = setupFromFacilityMatrices(sys, cellsChanged, wellsChanged) != 0 ? 1 : 0;
    setupTicks.stop();
    return result;
}

int BILUPre::setupFromFacilityMatrices(SysMatwrapper_System& sys, bool cellsChanged, bool wellsChanged)
{
    system = &sys;
    SysJwrapper& ff = facilityPart(sys);
    const int n = static_cast<int>(ff.subMatrices.size());
    // A changed count or a facility of another kind needs new preconditioners.
    bool sameKinds = n == facilityCount && static_cast<int>(facilityKinds_.size()) == n;
    // facilityCount starts at -1, so the first call sets up the lists and sizes even with no
    // facilities. The comparison stops at the first difference.
    for (int i = 0; sameKinds && i < n; ++i) sameKinds = facilityKinds_[i] == ff.subMatrices[i]->typeId;
    if (!sameKinds) {
        facilityPreconditioners.clear();
        facilityCount = n;
        facilityKinds_.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) facilityKinds_[i] = ff.subMatrices[i]->typeId;
        hasMultisegmentFacility = false;
        for (int i = 0; i < n; ++i) {
            BlockMatrix* m = ff.subMatrices[i];
            if (m->typeId == kSubRRBlkType) {
                facilityPreconditioners.push_back(std::make_unique<BILU0Pre>());
            } else if (m->typeId == kSysMatwrapperGenWellType) {
                facilityPreconditioners.push_back(std::make_unique<FacilityPre>(1));
                // An empty matrix does not set the flag, so it causes no extra facility pass in
                // solve.
                if (m->nRows > 0) hasMultisegmentFacility = true;
            } else {
                fatalError(std::string("BILUPre: no facility preconditioner for a ") + blockTypeNames[m->typeId] +
                               "\n",
                           kExitInternalError);
            }
        }
        // New preconditioners need the pointer matrices and work vectors below prepared, whatever
        // the caller reported.
        wellsChanged = true;
    }
    if (wellsChanged || cellsChanged) {
        // Changed cells alone merely resize the work vectors. For a multisegment well it is the
        // matrix in its partRR that gets the pointers.
        if (wellsChanged) {
#pragma omp parallel for schedule(static) if (runParallelOverFacilities(n))
            for (int i = 0; i < n; ++i) {
                BlockMatrix* m = ff.subMatrices[i];
                if (m->typeId == kSubRRBlkType) static_cast<SubRRBlk*>(m)->buildMatPtr();
                else static_cast<SubRRBlk*>(static_cast<SysMatwrapper_System*>(m)->partRR)->buildMatPtr();
            }
        }
        reservoirSize = sys.partRR->nRows;
        facilitySize = ff.nRows;
        facilityWork.newsize(facilitySize);
        reservoirWork_.newsize(reservoirSize);
    }
    int result = 0;
    forEachIndex(n, runParallelOverFacilities(n), [&](int i) {
        BlockMatrix* m = ff.subMatrices[i];
        if (m->nRows == 0) return;
        int r;
        if (m->typeId == kSubRRBlkType) {
            auto* rows = static_cast<SubRRBlk*>(m);
            // The values are refreshed before each factorisation, even when the structure is
            // unchanged.
            rows->setupMatData();
            r = facilityPreconditioners[i]->setup(*rows->ptrMatrix);
        } else {
            r = static_cast<FacilityPre*>(facilityPreconditioners[i].get())
                    ->setup(*static_cast<SysMatwrapper_GenWell*>(m));
        }
        // Threads store nothing but 1 here, so their order does not matter. The other facilities
        // are still set up after one fails.
        if (r != 0) {
#pragma omp atomic write
            result = 1;
        }
    });
    return result;
}

void BILUPre::solveFacilityMatrices(MV_Vector_double& yF, bool zeroInitialGuess)
{
    SysJwrapper& ff = facilityPart(*system);
    const int n = static_cast<int>(ff.subMatrices.size());
    // Facility i works on the slice of nRows entries at offsets[i] in both yF and facilityWork, so
    // threads write to separate ranges.
    forEachIndex(n, runParallelOverFacilities(n), [&](int i) {
        const BlockMatrix* A = ff.subMatrices[i];
        const int f = A->nRows;
        if (f == 0) return;
        const int o = ff.offsets[i];
        MV_VectorRef xi(yF.data + o, f);
        MV_VectorRef bi(facilityWork.data + o, f);
        FacilityPreconditionerRef M{facilityPreconditioners[i].get()};
        // The iteration count passed in is the number of unknowns, and the restart length is
        // capped: 30 unknowns give 30 and 30, 250 give 250 and 100.
        int iterations = f;
        double tol = kFacilityTolerance;
        const int m = std::min(f, kFacilityRestartLimit);
        // A solve that does not converge is reported but not returned as an error; the sweep goes
        // on with the approximate xi.
        if (GMRES_R(*A, xi, bi, M, facilityGmresWorkspace(), m, iterations, tol, zeroInitialGuess) != 0) {
#pragma omp critical(trux_console)
            Logger::instance().channel(kBriefLevel) << "WARNING: Linear solution for facility " << i
                                                    << " does not converge, size = " << f << ", resid = " << tol
                                                    << "\n";
        }
    });
}

// The caller must have filled facilityWork with the right-hand side first.
void BILUPre::solveFacilities(MV_Vector_double& x)
{
    if (!x.isReference) x.newsize(facilitySize);
    zeroEntries(x.data, x.size);
    solveFacilityMatrices(x, true);
}

void BILUPre::solve(const MV_Vector_double& x, MV_Vector_double& y)
{
    solveTicks.start();
    const int nR = reservoirSize;
    const int nF = facilitySize;
    if (!y.isReference) y.newsize(nR + nF);
    MV_VectorRef yR(y.data, nR);
    MV_VectorRef yF(y.data + nR, nF);
    std::copy(x.data + nR, x.data + nR + nF, facilityWork.data);
    zeroEntries(yF.data, nF);
    // With scalars RR = 2, RF = 1, FR = 1, FF = 4 and x = (6, 8), this branch gives yF = 2, then
    // yR = (6 - 2) / 2 = 2, and the last pass yF = (8 - 2) / 4 = 1.5.
    if (hasMultisegmentFacility) {
        solveFacilityMatrices(yF, true);
        std::copy(x.data, x.data + nR, reservoirWork_.data);
        reservoirWork_ -= (*system->partRF) * yF;
        reservoirPreconditioner.solve(reservoirWork_, yR);
    } else {
        MV_VectorRef xR(x.data, nR);
        reservoirPreconditioner.solve(xR, yR);
    }
    if (nF > 0) {
        // facilityWork must still hold the facility part of x here, so the first pass may not
        // alter its right-hand side.
        facilityWork -= (*system->partFR) * yR;
        // After a first pass yF holds a useful starting guess; otherwise it is still zero.
        solveFacilityMatrices(yF, !hasMultisegmentFacility);
    }
    solveTicks.stop();
}
