/*
 * Applies block-matrix operations across a list of sub-matrices and places their results in shared
 * vectors. calcSize turns the sub-matrix sizes into offsets; axpy, assembleImplicitRHS and
 * distributeImplicitSolution use these to find a sub-matrix's slice, so it has to run again
 * whenever the list or a size changes. The type number decides whether x, y or both are sliced,
 * and whether the numerical loops may use threads.
 */
#include "LinearSolvers/SysJwrapper.h"

#include "LinearSolvers/BlockWorkspace.h"

#include <ostream>

#include <omp.h>

SysJwrapper::~SysJwrapper()
{
    // Ownership is exclusive: a matrix added twice, or also deleted elsewhere, would be freed
    // twice.
    for (BlockMatrix* m : subMatrices) delete m;
}

void SysJwrapper::addSubMatrix(BlockMatrix* matrix)
{
    subMatrices.push_back(matrix);
}

void SysJwrapper::axpy(const MV_Vector_double& x, MV_Vector_double& y) const
{
    const int count = static_cast<int>(subMatrices.size());
    if (typeId == kSysRFJwrapperType) {
        for (int i = 0; i < count; ++i) {
            const BlockMatrix* m = subMatrices[i];
            if (m->nCols == 0) continue;
            // The sub-matrices add into the same rows, so y is passed whole and x is cut by
            // columns. With widths 3 and 5 the second one reads x[3] to x[7].
            MV_VectorRef xs(x.data + offsets[i], m->nCols);
            m->axpy(xs, y);
        }
        return;
    }
    const bool ff = typeId == kSysFFJwrapperType;
    forEachIndex(count, runParallelOverFacilities(count), [&](int i) {
        const BlockMatrix* m = subMatrices[i];
        if (m->nRows == 0) return;
        MV_VectorRef ys(y.data + offsets[i], m->nRows);
        if (ff) {
            // The x slice takes its length from nRows, which relies on the facility blocks being
            // square. An FR sub-matrix gets the whole of x instead, because its columns are the
            // reservoir's.
            MV_VectorRef xs(x.data + offsets[i], m->nRows);
            m->axpy(xs, ys);
        } else {
            m->axpy(x, ys);
        }
    });
}

int SysJwrapper::extractFromADResidual(ovrix::ADvector_T& residual)
{
    int result = kBlockOk;
    const int count = static_cast<int>(subMatrices.size());
#pragma omp parallel for schedule(static) if (runsInParallel() && runParallelOverFacilities(count))
    for (int i = 0; i < count; ++i) {
        const int r = subMatrices[i]->extractFromADResidual(residual);
        if (r != kBlockOk) {
#pragma omp atomic write
            // A failure does not stop the loop, so the remaining sub-matrices are still processed.
            // If several fail, one of their codes is returned, and under threads which one is not
            // fixed. The atomic write keeps concurrent stores to result well defined.
            result = r;
        }
    }
    return result;
}

int SysJwrapper::reduceImplicitLevel()
{
    int result = kBlockOk;
    const int count = static_cast<int>(subMatrices.size());
#pragma omp parallel for schedule(static) if (runsInParallel() && runParallelOverFacilities(count))
    for (int i = 0; i < count; ++i) {
        const int r = subMatrices[i]->reduceImplicitLevel();
        if (r != kBlockOk) {
#pragma omp atomic write
            result = r;
        }
    }
    return result;
}

void SysJwrapper::updateExpVars()
{
    const int count = static_cast<int>(subMatrices.size());
#pragma omp parallel for schedule(static) if (runsInParallel() && runParallelOverFacilities(count))
    for (int i = 0; i < count; ++i) subMatrices[i]->updateExpVars();
}

void SysJwrapper::updateRHS()
{
    const int count = static_cast<int>(subMatrices.size());
#pragma omp parallel for schedule(static) if (runsInParallel() && runParallelOverFacilities(count))
    for (int i = 0; i < count; ++i) subMatrices[i]->updateRHS();
}

void SysJwrapper::assembleImplicitRHS(double* out)
{
    // The coupling types return with out untouched. For FF, out is the start of the facility
    // group, since the offsets count from 0 there.
    if (typeId != kSysFFJwrapperType) return;
    const int count = static_cast<int>(subMatrices.size());
#pragma omp parallel for schedule(static) if (runParallelOverFacilities(count))
    for (int i = 0; i < count; ++i) subMatrices[i]->assembleImplicitRHS(out + offsets[i]);
}

void SysJwrapper::distributeImplicitSolution(const double* in)
{
    if (typeId != kSysFFJwrapperType) return;
    const int count = static_cast<int>(subMatrices.size());
#pragma omp parallel for schedule(static) if (runParallelOverFacilities(count))
    for (int i = 0; i < count; ++i) subMatrices[i]->distributeImplicitSolution(in + offsets[i]);
}

void SysJwrapper::calcSize()
{
    const int count = static_cast<int>(subMatrices.size());
#pragma omp parallel for schedule(static) if (runParallelOverFacilities(count))
    // Sub-matrices are sized first because the offsets below are sums of their nRows or nCols; a
    // nested wrapper computes its own in this call.
    for (int i = 0; i < count; ++i) subMatrices[i]->calcSize();
    offsets.assign(static_cast<std::size_t>(count), 0);
    int stacked = 0;
    for (int i = 0; i < count; ++i) {
        // An offset is the total size of the sub-matrices before it: sizes 3, 5 and 2 give offsets
        // 0, 3 and 8, and stacked ends at 10.
        offsets[i] = stacked;
        stacked += stacksRows() ? subMatrices[i]->nRows : subMatrices[i]->nCols;
    }
    // The dimension that is not stacked is taken from the first sub-matrix, so the others must
    // agree with it. An empty list gives 0 in both directions.
    const int first = count > 0 ? (stacksRows() ? subMatrices[0]->nCols : subMatrices[0]->nRows) : 0;
    if (typeId == kSysRFJwrapperType) {
        nRows = first;
        nCols = stacked;
    } else if (typeId == kSysFRJwrapperType) {
        nRows = stacked;
        nCols = first;
    } else {
        nRows = nCols = stacked;
    }
}

int SysJwrapper::dumpRows() const
{
    // Rows that are shared rather than stacked count once, so the first sub-matrix answers for the
    // whole list.
    if (!stacksRows()) return subMatrices.empty() ? 0 : subMatrices[0]->dumpRows();
    int rows = 0;
    for (const BlockMatrix* m : subMatrices) rows += m->dumpRows();
    return rows;
}

int SysJwrapper::dumpCols() const
{
    if (!stacksCols()) return subMatrices.empty() ? 0 : subMatrices[0]->dumpCols();
    int cols = 0;
    for (const BlockMatrix* m : subMatrices) cols += m->dumpCols();
    return cols;
}

void SysJwrapper::previewReducedRHS(double* out, const double* reducedBase) const
{
    if (typeId != kSysFFJwrapperType) return;
    // Unlike assembleImplicitRHS, out is passed on without an offset, so the sub-matrices have to
    // find their own positions in it.
    for (const BlockMatrix* m : subMatrices) m->previewReducedRHS(out, reducedBase);
}

void SysJwrapper::print(std::ostream& stream) const
{
    printHeader(stream);
    stream << ", nSubMatrices = " << subMatrices.size() << "\n";
    for (std::size_t i = 0; i < subMatrices.size(); ++i) {
        stream << "\n% Submatrix " << i << "\n";
        subMatrices[i]->print(stream);
    }
}

void SysJwrapper::writeBinary(std::ostream& stream, int rowOffset, int colOffset) const
{
    int rowShift = 0;
    int colShift = 0;
    for (const BlockMatrix* m : subMatrices) {
        // Both shifts grow, but a shift applies only in a stacked direction. After a first
        // sub-matrix of 3 by 3, the second FF block starts 3 rows down and 3 columns right, while
        // an RF block moves right only.
        m->writeBinary(stream, rowOffset + (stacksRows() ? rowShift : 0), colOffset + (stacksCols() ? colShift : 0));
        rowShift += m->dumpRows();
        colShift += m->dumpCols();
    }
}
