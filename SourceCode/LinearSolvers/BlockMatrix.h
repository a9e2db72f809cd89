#pragma once
// Node of the block-matrix tree of the block linear system.
//
// The system matrix is a two-by-two matrix of reservoir (RR), facility (FF)
// and coupling (RF, FR) parts, each itself a block matrix, down to the dense
// cell blocks of SubRRBlk and the coordinate coupling blocks of SubCOOBlk.
// Every node implements one Newton-iteration cycle: refill from the AD
// residual (extractFromADResidual), adaptive-implicit reduction
// (reduceImplicitLevel), right-hand-side assembly, back substitution
// (distributeImplicitSolution, updateExpVars, updateRHS), plus the product,
// sizing and dumps.
//
// nRows / nCols are the sizes in the reduced (implicit-only) numbering after
// calcSize.  The dumps number rows and columns in the primary numbering
// (every primary unknown of every block, whatever its implicit level):
// dumpRows / dumpCols give those sizes, so the parts of a dump never
// overlap.  `result` is the product buffer of operator*, owned.
//
// Block types (typeId) and their names: blockTypeNames.  Dense blocks are
// column-major.  The object is used by one thread at a time; parallelism is
// inside the types' own loops.

#include <cstdint>
#include <iosfwd>

#include "Common/MVVector.h"

namespace ovrix { class ADvector_T; }

enum BlockTypeId : int {
    kSubRRBlkType = 0,
    kSubCOOBlkType = 1,
    kSysRFJwrapperType = 2,
    kSysFRJwrapperType = 3,
    kSysFFJwrapperType = 4,
    kSysMatwrapperType = 5,  // a name only; no class carries it
    kSysMatwrapperSystemType = 6,
    kSysMatwrapperGenWellType = 7,
};

extern const char* const blockTypeNames[8];

// Results of extraction and reduction.
enum BlockMatrixResult : int {
    kBlockOk = 1,
    kBlockSchurFailure = 16,
    kBlockReductionBreakdown = 1024,
};

class BlockMatrix {
public:
    BlockMatrix(int rows, int cols, int type);
    virtual ~BlockMatrix() = default;
    BlockMatrix(const BlockMatrix&) = delete;
    BlockMatrix& operator=(const BlockMatrix&) = delete;

    // y += A x in the matrix's reduced numbering.
    virtual void axpy(const MV_Vector_double& x, MV_Vector_double& y) const = 0;
    // Refills the blocks from the residual of the workspace source.
    virtual int extractFromADResidual(ovrix::ADvector_T& residual) { return kBlockOk; }
    virtual int reduceImplicitLevel() { return kBlockOk; }
    virtual void updateExpVars() {}
    virtual void assembleImplicitRHS(double* out) {}
    virtual void distributeImplicitSolution(const double* in) {}
    virtual void updateRHS() {}
    virtual void calcSize() {}
    // Text dump: the header, then the type's own lines.
    virtual void print(std::ostream& stream) const;
    // Binary dump of every stored entry as (int32 row, int32 column, float64)
    // records in the primary numbering, shifted by the offsets.
    virtual void writeBinary(std::ostream& stream, int rowOffset, int colOffset) const {}
    // Sizes in the primary numbering of the dumps.
    virtual int dumpRows() const { return nRows; }
    virtual int dumpCols() const { return nCols; }
    // Writes, without changing anything, the reduced right-hand side that
    // reduceImplicitLevel would leave in the reduced vector, at the matrix's
    // place in `out`, which stands for the system's reduced vector starting
    // at `reducedBase`.  Only the types that own reduced-vector entries
    // write.
    virtual void previewReducedRHS(double* out, const double* reducedBase) const {}

    // result := A x (result sized to nRows and zeroed, then axpy); returns
    // result.
    MV_Vector_double& operator*(const MV_Vector_double& x);
    // y := A x; an owning y first takes x's length.  The default zeroes y
    // and adds axpy; a matrix may write its rows in one pass instead (the
    // same sums).
    virtual void ax(const MV_Vector_double& x, MV_Vector_double& y) const;

    std::int32_t nRows;
    std::int32_t nCols;
    std::int32_t typeId;
    // The product buffer of operator*, sized by the first product after a
    // size change (calcSize leaves it alone).  The solver multiplies through
    // ax, so most matrices of a tree never form a product of their own;
    // sized by calcSize, every one of them held a zeroed vector of its row
    // count, as long as the grid for the reservoir parts and for every
    // well's coupling block.
    MV_Vector_double result;

protected:
    // result sized to nRows and zeroed.
    MV_Vector_double& zeroedResult();
    void printHeader(std::ostream& stream) const;
};

// One 16-byte dump record: int32 row, int32 column, float64 value.
void writeBlockRecord(std::ostream& stream, std::int32_t row, std::int32_t col, double value);

// Zeroes n entries in a parallel loop (on the calling thread inside a
// parallel region).
void zeroEntries(double* v, int n);
