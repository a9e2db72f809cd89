#pragma once
// Two-by-two block matrix [RR RF; FR FF] of two groups of unknowns.
//
// SysMatwrapper_System (type 6) is the system matrix of the block linear
// system: RR the reservoir cells (a SubRRBlk), FF the facilities and RF, FR
// the couplings (facility wrappers).  SysMatwrapper_GenWell (type 7) is the
// matrix of one multisegment well with the same operations: RR its nodes,
// FF its connections, RF / FR the node-connection couplings.
//
// The parts are owned.  Order of the parts: extraction and reduction run RR
// and FF before the couplings (a coupling reads the eliminated secondary
// blocks and the reduced diagonal of its groups), the back substitution runs
// the couplings before RR and FF.  In the reduced numbering the second
// group starts at reservoirSize.

#include <cstdint>

#include "LinearSolvers/BlockMatrix.h"

class SysMatwrapper_System : public BlockMatrix {
public:
    SysMatwrapper_System(BlockMatrix* rr, BlockMatrix* rf, BlockMatrix* fr, BlockMatrix* ff)
        : SysMatwrapper_System(kSysMatwrapperSystemType, rr, rf, fr, ff)
    {
    }
    ~SysMatwrapper_System() override;

    void axpy(const MV_Vector_double& x, MV_Vector_double& y) const override;
    // y := A x: the reservoir rows in one pass of the reservoir part (no
    // separate zero fill), then the wells' parts.
    void ax(const MV_Vector_double& x, MV_Vector_double& y) const override;
    int extractFromADResidual(ovrix::ADvector_T& residual) override;
    int reduceImplicitLevel() override;
    void updateExpVars() override;
    void assembleImplicitRHS(double* out) override;
    void distributeImplicitSolution(const double* in) override;
    void updateRHS() override;
    void calcSize() override;
    void print(std::ostream& stream) const override;
    void writeBinary(std::ostream& stream, int rowOffset, int colOffset) const override;
    int dumpRows() const override;
    int dumpCols() const override;
    void previewReducedRHS(double* out, const double* reducedBase) const override;

    BlockMatrix* partRR;
    BlockMatrix* partRF;
    BlockMatrix* partFR;
    BlockMatrix* partFF;
    std::int32_t reservoirSize = 0;
    std::int32_t facilitySize = 0;

protected:
    SysMatwrapper_System(int type, BlockMatrix* rr, BlockMatrix* rf, BlockMatrix* fr, BlockMatrix* ff);

private:
    void multiply(const MV_Vector_double& x, MV_Vector_double& y, bool assign) const;
};

class SysMatwrapper_GenWell : public SysMatwrapper_System {
public:
    SysMatwrapper_GenWell(BlockMatrix* nodes, BlockMatrix* nodeToConnection, BlockMatrix* connectionToNode,
                          BlockMatrix* connections)
        : SysMatwrapper_System(kSysMatwrapperGenWellType, nodes, nodeToConnection, connectionToNode, connections)
    {
    }
};
