/*
 * Solves a well's node and connection unknowns approximately by block elimination. The set-up
 * stores the scaled coupling, the inverted connection diagonal and the factorised reduced node
 * matrix. Each solve combines these with the T block, read through the kept system pointer, so
 * setup must come first, the well must outlive the solves, and changed matrix values call for a
 * new set-up.
 */
#include "LinearSolvers/FacilityPre.h"

#include <algorithm>
#include <cmath>

#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysMatwrapper.h"

int FacilityPre::setup(SysMatwrapper_GenWell& well)
{
    system = &well;
    auto& N = *static_cast<SubRRBlk*>(well.partRR);
    auto& R = *static_cast<SubCOOBlk*>(well.partRF);
    auto& T = *static_cast<SubCOOBlk*>(well.partFR);
    auto& K = *static_cast<SubRRBlk*>(well.partFF);
    if (!N.ptrMatrix) N.buildMatPtr();
    N.setupMatData();
    if (N.nRows != nodeSize || K.nRows != connectionSize || nodeWork.size != N.nRows) {
        nodeSize = N.nRows;
        connectionSize = K.nRows;
        nodeWork.newsize(nodeSize);
        connectionWork.newsize(connectionSize);
        inverseConnectionDiagonal.assign(static_cast<std::size_t>(K.nCells), 0.0);
    }
    // The loop below scales this in place, so every set-up has to start again from R's unscaled
    // values.
    scaledCoupling.copyFrom(R);

    double largest = 1e-8;
    for (int k = 0; k < K.nCells; ++k) largest = std::max(largest, std::fabs(K.diagBlocks[k]));
    // With a largest entry of 10 the threshold is 1e-6, and a zero diagonal gets the inverse 1e6.
    // The 1e-8 floor keeps the inverses finite even when all diagonals are zero.
    const double threshold = 1e-7 * largest;
    for (int k = 0; k < K.nCells; ++k) {
        const double d = K.diagBlocks[k];
        inverseConnectionDiagonal[k] = std::fabs(d) > threshold ? 1.0 / d : 1.0 / threshold;
    }

    const int b = scaledCoupling.rowBlockSize;
    BlockPtrMatrix& nodeMatrix = *N.ptrMatrix;
    for (int sIndex = 0; sIndex < scaledCoupling.nBlocks; ++sIndex) {
        const int r = scaledCoupling.blockRows[sIndex];
        const int k = scaledCoupling.blockCols[sIndex];
        double* s = scaledCoupling.block(sIndex);
        for (int e = 0; e < scaledCoupling.blockEntries; ++e) s[e] *= inverseConnectionDiagonal[k];
        for (int j = 0; j < T.nBlocks; ++j) {
            if (T.blockRows[j] != k) continue;
            double* target = nodeMatrix.findBlock(r, T.blockCols[j]);
            // An update outside the node matrix's pattern is dropped.
            if (!target) continue;
            const double* t = T.block(j);
            // b x 1 times 1 x b outer product, target leading dimension b.
            for (int c = 0; c < b; ++c)
                for (int q = 0; q < b; ++q) target[q + c * b] -= s[q] * t[c];
        }
    }
    return nodePreconditioner.setup(nodeMatrix);
}

void FacilityPre::solve(const MV_Vector_double& x, MV_Vector_double& y)
{
    // A reference vector is not resized, so it must already have room for both parts.
    if (!y.isReference) y.newsize(nodeSize + connectionSize);
    auto& T = *static_cast<SubCOOBlk*>(system->partFR);
    std::copy(x.data, x.data + nodeSize, nodeWork.data);
    std::copy(x.data + nodeSize, x.data + nodeSize + connectionSize, connectionWork.data);
    // The coupling already carries the inverse diagonal, so the raw connection part is used here.
    nodeWork -= scaledCoupling * connectionWork;
    MV_VectorRef yNodes(y.data, nodeSize);
    nodePreconditioner.solve(nodeWork, yNodes);
    // Needs the finished node solution, which yNodes has written into the front of y.
    connectionWork -= T * yNodes;
    for (int k = 0; k < connectionSize; ++k)
        y.data[nodeSize + k] = connectionWork.data[k] * inverseConnectionDiagonal[k];
}
