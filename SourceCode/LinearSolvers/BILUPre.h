#pragma once
// Block ILU preconditioner of the whole system [RR RF; FR FF]: block-Jacobi
// with block ILU(0)/ILU(k) on the reservoir part, and one small
// preconditioned GMRES per facility (BILU0Pre for a standard well's block
// rows, FacilityPre for a multisegment well's matrix), combined by a block
// Gauss-Seidel sweep: with multisegment wells facilities, reservoir,
// facilities; otherwise reservoir, then facilities.
//
// The facility preconditioners are kept between set-ups and rebuilt when the
// list of facility matrices changes in number or in kind.  The two tick
// counters are registered as "  BILU prec. setup" and "  BILU prec. solve".
// The facility loops run one facility per thread; each facility solve uses
// its thread's GMRES workspace.  Not re-entrant.

#include <memory>
#include <vector>

#include "LinearSolvers/BlockJacobiPre.h"
#include "LinearSolvers/Preconditioner.h"
#include "LinearSolvers/SolverTimer.h"

class SimulatorData;
class SysMatwrapper_System;

class BILUPre : public SystemPreconditioner {
public:
    // Reservoir blocks: the run's thread count; the partition file of the
    // settings' grid.  refreshPointerMatrix: setup rebuilds and refreshes
    // the reservoir's pointer matrix itself.
    BILUPre(const SimulatorData& settings, int level, bool refreshPointerMatrix);
    // The same with an explicit block count and partition file name (kept
    // by reference: it must outlive the preconditioner).
    BILUPre(int blockCount, const std::string& partitionFile, int level, bool refreshPointerMatrix);
    ~BILUPre() override;

    // 0, or 1 when a block factorisation broke down.
    int setup(SysMatwrapper_System& system, bool cellsChanged, bool wellsChanged);
    int setupFromFacilityMatrices(SysMatwrapper_System& system, bool cellsChanged, bool wellsChanged);
    void solve(const MV_Vector_double& x, MV_Vector_double& y) override;
    // yF := the solution of every facility system for the right-hand side
    // facilityWork (yF a view of the facility entries).
    void solveFacilityMatrices(MV_Vector_double& yF, bool zeroInitialGuess);
    // x := the facility solution for facilityWork (resized when owning).
    void solveFacilities(MV_Vector_double& x);

    int setupSystem(SysMatwrapper_System& system, WellMatrixRecords*, bool cellsChanged, bool wellsChanged) override
    {
        return setup(system, cellsChanged, wellsChanged);
    }
    BILUPre* facilityStage() override { return this; }
    // The factorisations are made in place by the set-up itself.
    bool appliesKeptSetUp() const override { return true; }

    bool refreshPointerMatrix;
    bool hasMultisegmentFacility = false;
    int reservoirSize = 0;
    int facilitySize = 0;
    int facilityCount = -1;
    SysMatwrapper_System* system = nullptr;
    BlockJacobiPre reservoirPreconditioner;
    std::vector<std::unique_ptr<Preconditioner>> facilityPreconditioners;
    SolverTimer setupTicks;
    SolverTimer solveTicks;
    MV_Vector_double facilityWork;

private:
    // Fill level of the reservoir's block ILU.
    int level_;
    // Block type of every facility matrix the preconditioners were made for.
    std::vector<int> facilityKinds_;
    // The reservoir part of x minus RF times the facility solution.
    MV_Vector_double reservoirWork_;
};
