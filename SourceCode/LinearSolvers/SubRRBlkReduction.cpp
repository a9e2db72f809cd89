// Adaptive-implicit reduction of a SubRRBlk and the back substitution.
//
// For a cell with f = implicitCount < nPrimary the storage rows and columns
// split into implicit I = 0 .. f-1 and explicit E = f .. nPrimary-1.  The
// reduction leaves A_II - A_IE A_EE^-1 A_EI, A_IE A_EE^-1 and A_EE^-1 in the
// diagonal block, rows I of every connection block reduced by A_IE A_EE^-1
// times rows E, and b_I - A_IE A_EE^-1 b_E, b_E in the reduced vector.  The
// back substitution recovers the explicit primary unknowns (updateExpVars)
// and then the secondary ones (updateRHS) into the full vector.
#include <algorithm>
#include <iostream>

#include <omp.h>

#include "Common/DenseBlock.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/SubRRBlk.h"

// Each cell writes only its own reduced entries, diagonal block and connection rows, so cells can
// run in parallel. Blocks are stored by columns with leading dimension E: with E = 3 and f = 1,
// A_EI starts at diag[1], A_IE at diag[3] and A_EE at diag[4].
int SubRRBlk::reduceImplicitLevel()
{
    int result = kBlockOk;
    const int n = nCells;
    const int E = nPrimary;
    forEachIndex(n, runParallel(n), [&](int i) {
        double* red = reducedVector + static_cast<std::size_t>(i) * E;
        const double* full = fullVector + static_cast<std::size_t>(i) * nEquations;
        for (int k = 0; k < E; ++k) red[k] = full[k];
        const int f = implicitCount[i];
        if (f >= E) return;
        const int e = E - f;
        BlockWorkspace::Scratch& s = workspace->scratch();
        double* diag = diagonalBlock(i);
        double* AEE = diag + f + static_cast<std::size_t>(f) * E;
        double* AIE = diag + static_cast<std::size_t>(f) * E;
        const double* AEI = diag + f;
        if (!invertDenseBlock(e, AEE, E, s.pivots)) {
#pragma omp critical(trux_console)
            // A breakdown ends the work for this cell alone, before its rows are reduced. The
            // others go on, and one failing cell is enough to change the result.
            std::cout << "Breakdown in reduceImplicitLevel() cell : " << i << std::endl;
#pragma omp atomic write
            result = kBlockReductionBreakdown;
            return;
        }
        // A_EE already holds its inverse here, and A_IE must become A_IE A_EE^-1 before the steps
        // below use it as the multiplier of rows E.
        denseMatrixProduct(f, e, AIE, E, AEE, E, s.product);
        denseMatVecSubtractMulti(f, f, e, diag, E, AIE, E, AEI, E);
        denseMatVecSubtract(f, e, red, AIE, E, red + f);
        for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
            double* block = connectionBlock(j);
            // Only the neighbour's implicit columns are updated, the same ones updateExpVars
            // reads. Rows E stay unreduced because it needs them.
            denseMatVecSubtractMulti(f, implicitCount[graphColumns[j]], e, block, E, AIE, E, block + f, E);
        }
    });
    return result;
}

// Must run while the diagonal blocks are unreduced, since reduceImplicitLevel overwrites A_EE with
// its inverse. The output follows the layout of the vector that begins at reducedBase: when
// reducedVector lies 12 entries after it, writing starts at out[12].
void SubRRBlk::previewReducedRHS(double* out, const double* reducedBase) const
{
    const int E = nPrimary;
    double* target = out + (reducedVector - reducedBase);
    for (int i = 0; i < nCells; ++i) {
        double* red = target + static_cast<std::size_t>(i) * E;
        const double* full = fullVector + static_cast<std::size_t>(i) * nEquations;
        for (int k = 0; k < E; ++k) red[k] = full[k];
        const int f = implicitCount[i];
        if (f >= E) continue;
        // b_I - A_IE (A_EE^-1 b_E) on copies: the blocks stay as they are.
        const int e = E - f;
        BlockWorkspace::Scratch& s = workspace->scratch();
        const double* diag = diagonalBlock(i);
        double* inverse = s.secondary;
        for (int c = 0; c < e; ++c)
            for (int r = 0; r < e; ++r) inverse[r + c * e] = diag[f + r + static_cast<std::size_t>(f + c) * E];
        // A cell whose A_EE cannot be inverted keeps the plain copy of its right-hand side.
        if (!invertDenseBlock(e, inverse, e, s.pivots)) continue;
        double* t = s.row;
        for (int r = 0; r < e; ++r) t[r] = 0.0;
        denseMatVecAdd(e, e, t, inverse, e, red + f);
        denseMatVecSubtract(f, e, red, diag + static_cast<std::size_t>(f) * E, E, t);
    }
}

// Packs the implicit rows without gaps: with row offsets 0, 3, 4, cell 0 fills out[0] to out[2]
// and cell 1 fills out[3].
void SubRRBlk::assembleImplicitRHS(double* out)
{
    const int n = nCells;
    forEachIndex(n, runParallel(n), [&](int i) {
        const double* red = reducedVector + static_cast<std::size_t>(i) * nPrimary;
        for (int k = 0; k < rowOffsets[i + 1] - rowOffsets[i]; ++k) out[rowOffsets[i] + k] = red[k];
    });
}

// Overwrites only the leading implicit entries of each cell; the rest still hold b_E for
// updateExpVars.
void SubRRBlk::distributeImplicitSolution(const double* in)
{
    const int n = nCells;
    forEachIndex(n, runParallel(n), [&](int i) {
        double* red = reducedVector + static_cast<std::size_t>(i) * nPrimary;
        for (int k = 0; k < rowOffsets[i + 1] - rowOffsets[i]; ++k) red[k] = in[rowOffsets[i] + k];
    });
}

// Computes x_E = A_EE^-1 (b_E - A_EI x_I - the connection terms), so distributeImplicitSolution
// must have filled every cell first. A cell writes only explicit entries and reads only implicit
// ones of its neighbours, so the order of cells does not matter.
void SubRRBlk::updateExpVars()
{
    const int n = nCells;
    const int E = nPrimary;
    forEachIndex(n, runParallel(n), [&](int i) {
        const int f = implicitCount[i];
        if (f >= E) return;
        const int e = E - f;
        double* red = reducedVector + static_cast<std::size_t>(i) * E;
        double* y = red + f;
        for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
            const int c = graphColumns[j];
            denseMatVecSubtract(e, implicitCount[c], y, connectionBlock(j) + f, E,
                                reducedVector + static_cast<std::size_t>(c) * E);
        }
        const double* diag = diagonalBlock(i);
        denseMatVecSubtract(e, f, y, diag + f, E, red);
        BlockWorkspace::Scratch& s = workspace->scratch();
        denseMatrixProductAlt(e, 1, diag + f + static_cast<std::size_t>(f) * E, E, y, e, s.product);
    });
}

// Runs after updateExpVars, as the secondary unknowns are computed from the final primary ones.
// The solution is gathered in t first because fullVector is both the source of the secondary
// right-hand sides and the target: writing through columnMap at once could overwrite entries still
// to be read.
void SubRRBlk::updateRHS()
{
    const int n = nCells;
    const int E = nPrimary;
    forEachIndex(n, runParallel(n), [&](int i) {
        BlockWorkspace::Scratch& s = workspace->scratch();
        double* t = s.row;
        const double* red = reducedVector + static_cast<std::size_t>(i) * E;
        double* full = fullVector + static_cast<std::size_t>(i) * nEquations;
        const int nVars = activeUnknowns(i);
        const int nSec = nVars - E;
        for (int k = 0; k < E; ++k) t[k] = red[k];
        if (nSec > 0) {
            for (int k = E; k < nVars; ++k) t[k] = full[k];
            denseMatVecSubtract(nSec, E, t + E, secondaryBlock(i), nSec, t);
        }
        const int* cm = columnMap.data() + static_cast<std::size_t>(i) * nEquations;
        for (int k = 0; k < nVars; ++k) full[cm[k]] = t[k];
    });
}
