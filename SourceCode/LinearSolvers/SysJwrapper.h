#pragma once
// Facility wrappers of the system matrix: lists of one sub-matrix per
// facility (well) that behave as one block matrix.
//
//   SysRFJwrapper (type 2): reservoir rows x facility columns; the
//     sub-matrices are stacked by columns (offsets = column starts).
//   SysFRJwrapper (type 3): facility rows x reservoir columns; stacked by
//     rows.
//   SysFFJwrapper (type 4): the facilities' own blocks, block diagonal;
//     stacked by rows and columns alike.
//
// Sub-matrices are added by the well handlers (addSubMatrix) and owned by
// the wrapper; wrappers nest (a multisegment well adds wrappers of its own).
// calcSize must run after the last addition.
//
// Threading: FR and FF run their sub-matrices in OpenMP loops with static
// scheduling (each writes only its own rows).  RF sub-matrices all write the
// reservoir's rows, and two wells may perforate the same cell, so RF runs
// them one after the other on the calling thread.

#include <cstdint>
#include <vector>

#include "LinearSolvers/BlockMatrix.h"

class SysJwrapper : public BlockMatrix {
public:
    ~SysJwrapper() override;

    // Appends and takes ownership.
    void addSubMatrix(BlockMatrix* matrix);

    void axpy(const MV_Vector_double& x, MV_Vector_double& y) const override;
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

    std::vector<std::int32_t> offsets;
    std::vector<BlockMatrix*> subMatrices;

protected:
    explicit SysJwrapper(int type) : BlockMatrix(0, 0, type) {}

private:
    bool stacksRows() const { return typeId != kSysRFJwrapperType; }
    bool stacksCols() const { return typeId != kSysFRJwrapperType; }
    bool runsInParallel() const { return typeId != kSysRFJwrapperType; }
};

class SysRFJwrapper : public SysJwrapper {
public:
    SysRFJwrapper() : SysJwrapper(kSysRFJwrapperType) {}
};

class SysFRJwrapper : public SysJwrapper {
public:
    SysFRJwrapper() : SysJwrapper(kSysFRJwrapperType) {}
};

class SysFFJwrapper : public SysJwrapper {
public:
    SysFFJwrapper() : SysJwrapper(kSysFFJwrapperType) {}
};
