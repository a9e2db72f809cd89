#pragma once
// Preconditioners of the block linear system.
//
// Preconditioner: apply M^-1 (solve) after an optional set-up on a compact
// block matrix (setup) or on a scalar CSR matrix (setupFromA).  The plain
// class is the identity.  solve(in, out): out receives M^-1 in; an owning
// output is resized to the length it needs, a view keeps its length.  A
// set-up result of 0 means success.  appliesKeptSetUp: whether the next
// application builds nothing (it works with what an earlier set-up made,
// needing no set-up scratch memory); false unless a preconditioner knows.
//
// SystemPreconditioner: a preconditioner of the whole two-by-two system
// matrix (block ILU, two-stage CPR).  Its set-up takes the system matrix,
// the wells' pressure-stage records and the two structure flags of the
// linear system;
// it names the block ILU preconditioner that solves the facility equations
// alone (itself, or the second stage of a two-stage preconditioner).

#include "Common/MVVector.h"

class BILUPre;
class BlockPtrMatrix;
class CompRowMatrix;
class SysMatwrapper_System;
class WellMatrixRecords;

class Preconditioner {
public:
    virtual ~Preconditioner() = default;
    virtual int setup(BlockPtrMatrix& matrix) { return 0; }
    virtual int setupFromA(CompRowMatrix& matrix) { return 0; }
    virtual void solve(const MV_Vector_double& in, MV_Vector_double& out) { out = in; }
    virtual bool appliesKeptSetUp() const { return false; }
};

class SystemPreconditioner : public Preconditioner {
public:
    // 0 on success; anything else means the set-up broke down (the
    // preconditioner has written its own message) and must not be applied.
    virtual int setupSystem(SysMatwrapper_System& system, WellMatrixRecords* wellRecords, bool cellsChanged,
                            bool wellsChanged) = 0;
    // The block ILU preconditioner of the facility equations.
    virtual BILUPre* facilityStage() = 0;
};
