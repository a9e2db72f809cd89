#pragma once
// Interface through which the block linear system drives its Krylov solver.
//
// Per linear solve: configure(cellsChanged, wellsChanged), then the system
// fills `rhs`, then solve(iterations) (1 converged, 0 not), then the system
// reads `solution`.  setMatrix runs once the system matrix and the wells'
// record store exist, before the first configure.  `matrix` and
// `wellRecords` are not owned; the preconditioner is owned and created by
// the first configure.

#include <memory>

#include "Common/MVVector.h"
#include "LinearSolvers/Preconditioner.h"

class BlockMatrix;
class WellMatrixRecords;

class IterativeSolver {
public:
    IterativeSolver(double relativeTolerance, int iterationLimit, int type)
        : tolerance(relativeTolerance), maxIterations(iterationLimit), preconditionerType(type)
    {
    }
    virtual ~IterativeSolver() = default;
    IterativeSolver(const IterativeSolver&) = delete;
    IterativeSolver& operator=(const IterativeSolver&) = delete;

    virtual int solve(int& iterations) = 0;
    virtual void configure(bool cellsChanged, bool wellsChanged) {}
    virtual void setMatrix(BlockMatrix* systemMatrix, WellMatrixRecords* records)
    {
        matrix = systemMatrix;
        wellRecords = records;
    }

    double tolerance;
    int maxIterations;
    int preconditionerType;
    std::unique_ptr<Preconditioner> preconditioner;
    MV_Vector_double rhs;
    MV_Vector_double solution;
    BlockMatrix* matrix = nullptr;
    WellMatrixRecords* wellRecords = nullptr;
};
