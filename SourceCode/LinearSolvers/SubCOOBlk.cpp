/*
 * Computes the coupling between the blocks of two matrix groups: it fills dense blocks from
 * residual derivatives, shrinks them to the implicit unknowns, and multiplies by them. Extraction
 * reads the column group's eliminated secondary blocks and updates the row group's right-hand
 * side, so both groups must have been extracted first. reduceImplicitLevel then folds the explicit
 * rows into the implicit ones, products use only the implicit parts, and updateExpVars later uses
 * the explicit rows, which the reduction leaves in place. The implicit counts and offsets come
 * from the groups.
 */
#include "LinearSolvers/SubCOOBlk.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <string>
#include <utility>

#include "Common/DenseBlock.h"
#include "Common/FatalError.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/SubRRBlk.h"

SubCOOBlk::SubCOOBlk(int count, const int* rowsList, const int* colsList, SubRRBlk* rows, SubRRBlk* cols)
    : BlockMatrix(0, 0, kSubCOOBlkType),
      rowGroup(rows),
      colGroup(cols),
      rowBlockSize(rows ? rows->nPrimary : 0),
      colBlockSize(cols ? cols->nPrimary : 0),
      blockEntries(rowBlockSize * colBlockSize),
      nBlocks(count),
      blockRows(rowsList),
      blockCols(colsList)
{
    values.assign(static_cast<std::size_t>(count) * blockEntries, 0.0);
    repeated_.assign(static_cast<std::size_t>(count), 0);
    std::vector<std::pair<std::pair<int, int>, int>> pairs;
    pairs.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) pairs.push_back({{rowsList[k], colsList[k]}, k});
    // Equal pairs end up adjacent and ordered by k, so the lowest k stays unmarked. For pairs
    // (2,0), (1,3), (2,0), the sorted k are 1, 0, 2 and only block 2 is marked.
    std::sort(pairs.begin(), pairs.end());
    for (std::size_t t = 1; t < pairs.size(); ++t)
        if (pairs[t].first == pairs[t - 1].first) repeated_[static_cast<std::size_t>(pairs[t].second)] = 1;
}

SubCOOBlk::SubCOOBlk() : BlockMatrix(0, 0, kSubCOOBlkType) {}

void SubCOOBlk::copyFrom(const SubCOOBlk& other)
{
    // Storage is resized only when the shape differs; either way values then has the length the
    // copy at the end needs.
    if (other.rowBlockSize != rowBlockSize || other.colBlockSize != colBlockSize || other.nBlocks != nBlocks) {
        rowBlockSize = other.rowBlockSize;
        colBlockSize = other.colBlockSize;
        nBlocks = other.nBlocks;
        blockEntries = rowBlockSize * colBlockSize;
        values.resize(static_cast<std::size_t>(nBlocks) * blockEntries);
    }
    nRows = other.nRows;
    nCols = other.nCols;
    rowGroup = other.rowGroup;
    colGroup = other.colGroup;
    blockRows = other.blockRows;
    blockCols = other.blockCols;
    repeated_ = other.repeated_;
    std::copy(other.values.begin(), other.values.end(), values.begin());
}

void SubCOOBlk::axpy(const MV_Vector_double& x, MV_Vector_double& y) const
{
    // Vectors are packed by implicit count, so positions come from rowOffsets, not from i times
    // the block size; both groups need calcSize before this.
    for (int k = 0; k < nBlocks; ++k) {
        const int i = blockRows[k];
        const int n = blockCols[k];
        denseMatVecAdd(rowGroup->implicitCount[i], colGroup->implicitCount[n], y.data + rowGroup->rowOffsets[i],
                       block(k), rowBlockSize, x.data + colGroup->rowOffsets[n]);
    }
}

int SubCOOBlk::extractFromADResidual(ovrix::ADvector_T&)
{
    if (nBlocks == 0) return kBlockOk;
    SubRRBlk& R = *rowGroup;
    SubRRBlk& C = *colGroup;
    BlockWorkspace::Scratch& s = R.workspace->scratch();
    const ExtractionSource& src = R.workspace->source;
    // Distance of the row group's vector from the start of the full one, which is also where its
    // rows start in the residual.
    const std::int64_t rowOffset = R.fullVector - src.vectorBase;
    double* V = s.row;
    double* B = s.coupling;
    for (int k = 0; k < nBlocks; ++k) {
        double* values_k = block(k);
        std::fill(values_k, values_k + blockEntries, 0.0);
        // Skipping here also keeps the secondary correction below from being subtracted twice from
        // the same right-hand side.
        if (repeated_[static_cast<std::size_t>(k)]) continue;
        const int i = blockRows[k];
        const int n = blockCols[k];
        const int nVars = C.activeUnknowns(n);
        const std::uint64_t g = C.firstUnknown(n);
        const int nSec = nVars - colBlockSize;
        const int used = C.implicitCount[n];
        // Secondary unknowns are eliminated only for a column block whose primary unknowns are all
        // implicit. With colBlockSize 3 and 5 active unknowns, nSec is 2: used = 3 eliminates
        // them, used = 2 leaves them out.
        const bool eliminate = nSec > 0 && used == colBlockSize;
        const int* cm = C.columnMap.data() + static_cast<std::size_t>(n) * C.nEquations;
        const int* rm = R.rowMap.data() + static_cast<std::size_t>(i) * R.nEquations;
        const ovrix::ADscalar* rows = src.residualRows + rowOffset + static_cast<std::int64_t>(i) * R.nEquations;
        for (int r = 0; r < rowBlockSize; ++r) {
            gatherRow(rows[r], g, nVars, V);
            const int p = rm[r];
            // Columns from used onward keep the zeros of the fill above.
            for (int c = 0; c < used; ++c) values_k[p + c * rowBlockSize] = V[cm[c]];
            if (eliminate)
                for (int q = 0; q < nSec; ++q) B[p + q * rowBlockSize] = V[cm[colBlockSize + q]];
        }
        if (eliminate) {
            // The column group's extraction left D^-1 C in secondaryBlock and D^-1 f in the tail
            // of fullVector, so subtracting B times each completes the elimination without another
            // inversion.
            denseMatVecSubtractMulti(rowBlockSize, used, nSec, values_k, rowBlockSize, B, rowBlockSize,
                                     C.secondaryBlock(n), nSec);
            denseMatVecSubtract(rowBlockSize, nSec, R.fullVector + static_cast<std::size_t>(i) * R.nEquations, B,
                                rowBlockSize,
                                C.fullVector + static_cast<std::size_t>(n) * C.nEquations + colBlockSize);
        }
    }
    return kBlockOk;
}

int SubCOOBlk::reduceImplicitLevel()
{
    for (int k = 0; k < nBlocks; ++k) {
        const int i = blockRows[k];
        const int f = rowGroup->implicitCount[i];
        // With no explicit rows there is nothing to fold in.
        if (f >= rowBlockSize) continue;
        double* b = block(k);
        const double* AIE = rowGroup->diagonalBlock(i) + static_cast<std::size_t>(f) * rowBlockSize;
        // With rowBlockSize 3 and f = 1, row 0 loses columns 1 and 2 of the diagonal block's row 0
        // times rows 1 and 2 of this block. Only rows below f are written, so the factors read
        // from b + f stay unchanged.
        denseMatVecSubtractMulti(f, colGroup->implicitCount[blockCols[k]], rowBlockSize - f, b, rowBlockSize, AIE,
                                 rowBlockSize, b + f, rowBlockSize);
    }
    return kBlockOk;
}

void SubCOOBlk::updateExpVars()
{
    for (int k = 0; k < nBlocks; ++k) {
        const int i = blockRows[k];
        const int n = blockCols[k];
        const int f = rowGroup->implicitCount[i];
        if (f >= rowBlockSize) continue;
        // Subtracts the coupling to the column block's implicit solution from the explicit
        // entries, so that solution must already be in colGroup's reducedVector. Unlike in axpy,
        // both vectors have a fixed stride of one full block here.
        denseMatVecSubtract(rowBlockSize - f, colGroup->implicitCount[n],
                            rowGroup->reducedVector + static_cast<std::size_t>(i) * rowBlockSize + f, block(k) + f,
                            rowBlockSize, colGroup->reducedVector + static_cast<std::size_t>(n) * colBlockSize);
    }
}

void SubCOOBlk::calcSize()
{
    // Both groups must have updated their own sizes first, as these are copies that do not follow
    // later changes.
    nRows = rowGroup ? rowGroup->nRows : 0;
    nCols = colGroup ? colGroup->nCols : 0;
}

int SubCOOBlk::dumpRows() const
{
    return rowGroup ? rowGroup->dumpRows() : 0;
}

int SubCOOBlk::dumpCols() const
{
    return colGroup ? colGroup->dumpCols() : 0;
}

MV_Vector_double& SubCOOBlk::operator*(const MV_Vector_double& v)
{
    if (nBlocks == 0) return zeroedResult();
    if (nCols != v.size)
        fatalError("SubCOOBlk: product with a vector of " + std::to_string(v.size) + " entries for " +
                       std::to_string(nCols) + " columns\n",
                   kExitInternalError);
    // The result is cleared before v is read, so v must not be this object's own result; the next
    // product overwrites the returned vector.
    axpy(v, zeroedResult());
    return result;
}

void SubCOOBlk::print(std::ostream& stream) const
{
    printHeader(stream);
    stream << ", nBlocks = " << nBlocks << "\n";
    if (rowBlockSize <= 0 || colBlockSize <= 0) return;
    for (int k = 0; k < nBlocks; ++k) {
        stream << "\n% Block " << k << ": Row = " << blockRows[k] << ", Col = " << blockCols[k] << "\n";
        for (int r = 0; r < rowBlockSize; ++r) {
            for (int c = 0; c < colBlockSize; ++c) stream << std::setw(12) << block(k)[c * rowBlockSize + r] << " ";
            stream << "\n";
        }
    }
}

void SubCOOBlk::writeBinary(std::ostream& stream, int rowOffset, int colOffset) const
{
    for (int k = 0; k < nBlocks; ++k)
        for (int r = 0; r < rowBlockSize; ++r)
            for (int c = 0; c < colBlockSize; ++c)
                writeBlockRecord(stream, rowOffset + rowBlockSize * blockRows[k] + r,
                                 colOffset + colBlockSize * blockCols[k] + c, block(k)[c * rowBlockSize + r]);
}
