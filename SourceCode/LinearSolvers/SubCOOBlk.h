#pragma once
// List of dense coupling blocks in coordinate form between the blocks of two
// SubRRBlk matrices (block type 1): reservoir cells and well blocks (one
// block per perforation), or the nodes and connections of a multisegment
// well.
//
// Block k couples row block blockRows[k] of rowGroup with column block
// blockCols[k] of colGroup; it is rowBlockSize x colBlockSize, column-major
// (entry (r, c) at k * blockEntries + c * rowBlockSize + r).  When several
// entries name the same (row block, column block) pair, only the first of
// them holds the coupling and the others stay zero, so that the product
// counts the derivative once.  The index lists and both groups are borrowed
// and must outlive the list.
//
// The operations open no parallel region: the facility wrappers call them
// one sub-matrix per thread, with that thread's scratch.  Extraction and the
// back substitution write entries of rowGroup's vectors (the rows the list
// couples); lists that share row blocks must not run concurrently (the
// reservoir-facility wrapper runs its lists one after the other).

#include <cstdint>
#include <vector>

#include "LinearSolvers/BlockMatrix.h"

class SubRRBlk;

class SubCOOBlk : public BlockMatrix {
public:
    SubCOOBlk(int nBlocks, const int* blockRows, const int* blockCols, SubRRBlk* rowGroup, SubRRBlk* colGroup);
    // No blocks and no groups (a copy target).
    SubCOOBlk();
    ~SubCOOBlk() override = default;

    // Becomes a copy of other's blocks; index lists and groups shared.
    void copyFrom(const SubCOOBlk& other);

    void axpy(const MV_Vector_double& x, MV_Vector_double& y) const override;
    int extractFromADResidual(ovrix::ADvector_T& residual) override;
    int reduceImplicitLevel() override;
    void updateExpVars() override;
    void calcSize() override;
    void print(std::ostream& stream) const override;
    void writeBinary(std::ostream& stream, int rowOffset, int colOffset) const override;
    int dumpRows() const override;
    int dumpCols() const override;
    // Checked product: nCols must equal v's length when there are blocks;
    // returns result (zeros when there are none).
    virtual MV_Vector_double& operator*(const MV_Vector_double& v);

    double* block(int k) { return values.data() + static_cast<std::size_t>(k) * blockEntries; }
    const double* block(int k) const { return values.data() + static_cast<std::size_t>(k) * blockEntries; }

    std::vector<double> values;
    SubRRBlk* rowGroup = nullptr;
    SubRRBlk* colGroup = nullptr;
    std::int32_t rowBlockSize = 0;
    std::int32_t colBlockSize = 0;
    std::int32_t blockEntries = 0;
    std::int32_t nBlocks = 0;
    const int* blockRows = nullptr;
    const int* blockCols = nullptr;

private:
    // Per block: an earlier block names the same pair.
    std::vector<char> repeated_;
};
