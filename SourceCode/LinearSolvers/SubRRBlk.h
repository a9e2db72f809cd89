#pragma once
// Block-sparse matrix with one dense nPrimary x nPrimary block per cell and
// one per connection of a cell graph (block type 0): the reservoir part of
// the block system, and the node and connection parts of the wells.
//
// Each Newton iteration the matrix is refilled from the AD residual: for
// every cell its primary rows give the diagonal block, its secondary rows
// (local equations) give the secondary block, and the secondary unknowns
// are eliminated by a Schur complement (the secondary block then holds
// D^-1 C and the full vector's secondary positions D^-1 f_s).  The
// adaptive-implicit reduction, the right-hand-side copies and the back
// substitution are in SubRRBlkReduction.cpp, the copy into the compact
// pointer matrix for the preconditioners in SubRRBlkPointer.cpp.
//
// Numbering: cell i owns full-vector entries and residual rows
// i * nEquations + r (r below its number of active unknowns nVars(i), the
// primary equations first) and reduced-vector entries i * nPrimary + r.
// Its unknowns are the global unknowns offset(topBlock + i) + k of the level
// record; storage column k holds unknown columnMap[i * nEquations + k].
// The first implicitCount[i] storage columns are the cell's implicit
// unknowns; its position in the reduced system is rowOffsets[i].
//
// Borrowed (must outlive the matrix): implicitCount, implicitFlags, the
// graph, both vectors, the level record and the workspace.  Every loop over
// cells is an OpenMP loop with static scheduling; a thread writes only its
// own cells' blocks and vector entries.

#include <cstdint>
#include <memory>
#include <vector>

#include "Common/LargeArrays.h"
#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/BlockPtrMatrix.h"
#include "ovrix/ADscalar.h"

class BlockWorkspace;
struct ConnectionFluxBlocks;
struct ConnectionGraph;
struct LevelRecord;

class SubRRBlk : public BlockMatrix {
public:
    // graph may be null (no connections).
    SubRRBlk(int nCells, int nPrimary, int nEquations, const int* implicitCount,
             const std::uint8_t* implicitFlags, const ConnectionGraph* graph, int topBlock, double* fullVector,
             double* reducedVector, const LevelRecord* levelRecord, BlockWorkspace* workspace);
    ~SubRRBlk() override;

    void axpy(const MV_Vector_double& x, MV_Vector_double& y) const override;
    // y := A x, every row zeroed and summed in one pass.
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
    int dumpRows() const override { return nCells * nPrimary; }
    int dumpCols() const override { return nCells * nPrimary; }
    void previewReducedRHS(double* out, const double* reducedBase) const override;

    // Compact pointer matrix of the current reduced operator.
    void buildMatPtr();
    void setupMatData();
    // buildMatPtr may point the pointer matrix at this matrix's own blocks
    // (read-only) instead of a copy (SubRRBlkPointer.cpp); for a user that
    // never writes them.
    bool sharePointerBlocks = false;

    // Status-derived counts of cell i.
    int activeUnknowns(int i) const;
    std::uint64_t firstUnknown(int i) const;
    int secondaryCount(int i) const { return activeUnknowns(i) - nPrimary; }

    // Blocks of cell i / connection j (leading dimension nPrimary); the
    // secondary block of cell i has leading dimension secondaryCount(i).
    double* diagonalBlock(int i) { return diagBlocks.data() + static_cast<std::size_t>(i) * blockEntries_; }
    const double* diagonalBlock(int i) const
    {
        return diagBlocks.data() + static_cast<std::size_t>(i) * blockEntries_;
    }
    double* connectionBlock(int j) { return offDiagBlocks.data() + static_cast<std::size_t>(j) * blockEntries_; }
    const double* connectionBlock(int j) const
    {
        return offDiagBlocks.data() + static_cast<std::size_t>(j) * blockEntries_;
    }
    double* secondaryBlock(int i) { return secondaryBlocks.data() + static_cast<std::size_t>(i) * secondaryStride_; }
    const double* secondaryBlock(int i) const
    {
        return secondaryBlocks.data() + static_cast<std::size_t>(i) * secondaryStride_;
    }

    std::int32_t nCells;
    std::int32_t nPrimary;
    std::int32_t nEquations;
    std::int32_t nConns;
    std::int32_t topBlock;

    const int* implicitCount;
    const std::uint8_t* implicitFlags;
    const int* graphRowStart;
    const int* graphColumns;
    double* fullVector;
    double* reducedVector;
    const LevelRecord* levelRecord;
    BlockWorkspace* workspace;
    // Connection flux derivatives kept beside the residual: while active,
    // added to the cell rows as they are gathered (the reservoir's
    // matrix only; null elsewhere).
    const ConnectionFluxBlocks* fluxBlocks = nullptr;

    HugePageVector<double> diagBlocks;
    HugePageVector<double> secondaryBlocks;
    HugePageVector<double> offDiagBlocks;
    std::vector<int> rowOffsets;
    std::vector<int> rowMap;
    std::vector<int> columnMap;
    std::vector<int> blockMap;
    std::vector<int> diagValueOffsets;
    std::unique_ptr<BlockPtrMatrix> ptrMatrix;

private:
    // y (+)= A x: with kAssign every row is zeroed before its sum.
    template <bool kAssign>
    void multiply(const double* x, double* y) const;
    template <bool kAssign, int N>
    void multiplyRow(int i, const double* x, double* yi) const;
    void refreshColumnMap(int i);
    // Asks the memory for the derivative storage of cell i's residual rows
    // (nothing past the last cell).  Always inlined: a function whose only
    // effect is prefetches counts as free of effects to GCC, which drops
    // every call to it (out of line, it never ran).
    [[gnu::always_inline]] inline void prefetchCellRows(int i) const;
    template <int P, int S>
    bool extractCellRows(int i);
    template <int P>
    void extractConnections(int i);
    // Both passes over every cell, the cells' own rows compiled for P
    // primary unknowns and their count of secondary ones (P > 0).
    template <int P>
    int extractCellsWithSecondaries();
    template <int N>
    bool extractDenseCell(int i, const ConnectionFluxBlocks& fluxes, const int* rowOfFlux);
    bool fluxRowsArePermuted(const ConnectionFluxBlocks& fluxes, int* rowOfFlux) const;

    std::size_t blockEntries_;
    std::size_t secondaryStride_;
    // One past the last unknown of the matrix's cells (set by each
    // extraction).
    std::uint64_t cellUnknownEnd_ = 0;
    std::vector<int> emptyRowStart_;
    // Per cell, from the first pass of an extraction: its primary rows hold
    // derivatives by other cells' unknowns.
    std::vector<std::uint8_t> couplesOtherCells_;
    const ConnectionGraph* graph_;
};
