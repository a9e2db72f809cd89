/*
 * Joins four owned parts into one matrix and forwards the operations to them, splitting vectors at
 * reservoirSize. calcSize sets that split, so it must run before a product, assembleImplicitRHS or
 * distributeImplicitSolution. axpy and ax share multiply, and differ in whether y is added to or
 * overwritten. Extraction and reduction stop at the first part that fails and return its code.
 */
#include "LinearSolvers/SysMatwrapper.h"

#include <ostream>

SysMatwrapper_System::SysMatwrapper_System(int type, BlockMatrix* rr, BlockMatrix* rf, BlockMatrix* fr,
                                           BlockMatrix* ff)
    : BlockMatrix(0, 0, type), partRR(rr), partRF(rf), partFR(fr), partFF(ff)
{
}

SysMatwrapper_System::~SysMatwrapper_System()
{
    delete partRR;
    delete partRF;
    delete partFR;
    delete partFF;
}

void SysMatwrapper_System::axpy(const MV_Vector_double& x, MV_Vector_double& y) const
{
    multiply(x, y, false);
}

void SysMatwrapper_System::ax(const MV_Vector_double& x, MV_Vector_double& y) const
{
    // A reference vector is not resized here, so the caller must already have given it the length
    // of x.
    if (!y.isReference) y.newsize(x.size);
    multiply(x, y, true);
}

// y (+)= A x; with `assign` the reservoir part writes its rows and the
// facility rows start from zero.
void SysMatwrapper_System::multiply(const MV_Vector_double& x, MV_Vector_double& y, bool assign) const
{
    MV_VectorRef xR(x.data, reservoirSize);
    MV_VectorRef yR(y.data, reservoirSize);
    // RR has to come first: with assign it overwrites yR, and would erase what RF adds to the same
    // rows. x and y must not overlap, since yR is written before FR reads xR.
    if (assign) partRR->ax(xR, yR);
    else partRR->axpy(xR, yR);
    // Without facility rows the couplings have nothing to add, and the product is that of RR
    // alone.
    if (facilitySize <= 0) return;
    MV_VectorRef xF(x.data + reservoirSize, facilitySize);
    MV_VectorRef yF(y.data + reservoirSize, facilitySize);
    // FR and FF both add into yF, so it is cleared once here, before either of them runs.
    if (assign) zeroEntries(yF.data, facilitySize);
    partRF->axpy(xF, yR);
    partFR->axpy(xR, yF);
    partFF->axpy(xF, yF);
}

int SysMatwrapper_System::extractFromADResidual(ovrix::ADvector_T& residual)
{
    for (BlockMatrix* part : {partRR, partFF, partRF, partFR}) {
        const int r = part->extractFromADResidual(residual);
        // Leaving early means the later parts are not extracted, so after a failure the matrix is
        // only partly updated.
        if (r != kBlockOk) return r;
    }
    return kBlockOk;
}

int SysMatwrapper_System::reduceImplicitLevel()
{
    for (BlockMatrix* part : {partRR, partFF, partRF, partFR}) {
        const int r = part->reduceImplicitLevel();
        if (r != kBlockOk) return r;
    }
    return kBlockOk;
}

void SysMatwrapper_System::updateExpVars()
{
    for (BlockMatrix* part : {partRF, partFR, partRR, partFF}) part->updateExpVars();
}

void SysMatwrapper_System::updateRHS()
{
    for (BlockMatrix* part : {partRF, partFR, partRR, partFF}) part->updateRHS();
}

void SysMatwrapper_System::assembleImplicitRHS(double* out)
{
    partRR->assembleImplicitRHS(out);
    partFF->assembleImplicitRHS(out + reservoirSize);
}

void SysMatwrapper_System::distributeImplicitSolution(const double* in)
{
    partRR->distributeImplicitSolution(in);
    partFF->distributeImplicitSolution(in + reservoirSize);
}

void SysMatwrapper_System::calcSize()
{
    for (BlockMatrix* part : {partRR, partFF, partRF, partFR}) part->calcSize();
    // The split comes from the rows of RR and FR, which is why the parts are sized first. With 300
    // and 12 rows, facility entries start at index 300 and the matrix is 312 by 312.
    reservoirSize = partRR->nRows;
    facilitySize = partFR->nRows;
    nRows = nCols = reservoirSize + facilitySize;
}

int SysMatwrapper_System::dumpRows() const
{
    return partRR->dumpRows() + partFF->dumpRows();
}

int SysMatwrapper_System::dumpCols() const
{
    return partRR->dumpCols() + partFF->dumpCols();
}

void SysMatwrapper_System::previewReducedRHS(double* out, const double* reducedBase) const
{
    // Both parts receive the same unshifted pointers, whereas assembleImplicitRHS moves FF's
    // pointer on by reservoirSize.
    partRR->previewReducedRHS(out, reducedBase);
    partFF->previewReducedRHS(out, reducedBase);
}

void SysMatwrapper_System::print(std::ostream& stream) const
{
    printHeader(stream);
    stream << "\n  RR: " << blockTypeNames[partRR->typeId] << ", FF: " << blockTypeNames[partFF->typeId]
           << ", RF: " << blockTypeNames[partRF->typeId] << ", FR: " << blockTypeNames[partFR->typeId] << "\n";
    stream << "\n% RR part\n";
    partRR->print(stream);
    stream << "\n% FF part\n";
    partFF->print(stream);
    stream << "\n% RF part\n";
    partRF->print(stream);
    stream << "\n% FR part\n";
    partFR->print(stream);
}

void SysMatwrapper_System::writeBinary(std::ostream& stream, int r, int c) const
{
    // Positions use the dump sizes, not reservoirSize, to agree with dumpRows and dumpCols. If RR
    // dumps 6 by 6 at r = c = 0, RF starts at (0, 6), FR at (6, 0) and FF at (6, 6); r and c shift
    // all four when this matrix is nested in another.
    const int rows = partRR->dumpRows();
    const int cols = partRR->dumpCols();
    partRR->writeBinary(stream, r, c);
    partRF->writeBinary(stream, r, c + cols);
    partFR->writeBinary(stream, r + rows, c);
    partFF->writeBinary(stream, r + rows, c + cols);
}
