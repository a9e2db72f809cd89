#include "LinearSolvers/SubRRBlk.h"

#include <iomanip>
#include <iostream>
#include <ostream>
#include <string>
#include <type_traits>

#include <omp.h>

#include "Common/DenseBlock.h"
#include "Common/DenseBlockFixed.h"
#include "Common/DenseMatVec.h"
#include "Common/FatalError.h"
#include "Formulations/ConnectionFluxBlocks.h"
#include "Formulations/ConnectionGraph.h"
#include "Formulations/LevelRecord.h"
#include "LinearSolvers/BlockKernels.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/UnknownRowMap.h"

SubRRBlk::SubRRBlk(int cells, int primary, int equations, const int* counts, const std::uint8_t* flags,
                   const ConnectionGraph* graph, int top, double* full, double* reduced, const LevelRecord* record,
                   BlockWorkspace* ws)
    : BlockMatrix(cells * primary, cells * primary, kSubRRBlkType),
      nCells(cells),
      nPrimary(primary),
      nEquations(equations),
      nConns(0),
      topBlock(top),
      implicitCount(counts),
      implicitFlags(flags),
      graphRowStart(nullptr),
      graphColumns(nullptr),
      fullVector(full),
      reducedVector(reduced),
      levelRecord(record),
      workspace(ws),
      blockEntries_(static_cast<std::size_t>(primary) * primary),
      secondaryStride_(static_cast<std::size_t>(primary) * (equations - primary)),
      graph_(graph)
{
    if (equations < primary || primary < 0)
        fatalError("SubRRBlk: " + std::to_string(equations) + " unknowns per block for " + std::to_string(primary) +
                       " primary ones\n",
                   kExitInternalError);
    if (graph && graph->rowCount() >= cells && !graph->rowStart.empty()) {
        graphRowStart = graph->rowStart.data();
        graphColumns = graph->neighbours.data();
        nConns = graphRowStart[cells];
    } else {
        emptyRowStart_.assign(static_cast<std::size_t>(cells) + 1, 0);
        graphRowStart = emptyRowStart_.data();
    }
    diagBlocks.assign(static_cast<std::size_t>(cells) * blockEntries_, 0.0);
    secondaryBlocks.assign(static_cast<std::size_t>(cells) * secondaryStride_, 0.0);
    offDiagBlocks.assign(static_cast<std::size_t>(nConns) * blockEntries_, 0.0);
    rowOffsets.assign(static_cast<std::size_t>(cells) + 1, 0);
    rowMap.resize(static_cast<std::size_t>(cells) * equations);
    columnMap.resize(rowMap.size());
    for (int i = 0; i < cells; ++i)
        for (int k = 0; k < equations; ++k) {
            rowMap[static_cast<std::size_t>(i) * equations + k] = k;
            columnMap[static_cast<std::size_t>(i) * equations + k] = k;
        }
}

SubRRBlk::~SubRRBlk() = default;

int SubRRBlk::activeUnknowns(int i) const
{
    return blockUnknownCount(*levelRecord, static_cast<std::uint64_t>(topBlock + i));
}

std::uint64_t SubRRBlk::firstUnknown(int i) const
{
    return levelRecord->offset[static_cast<std::size_t>(topBlock + i)];
}

void SubRRBlk::refreshColumnMap(int i)
{
    int* cm = columnMap.data() + static_cast<std::size_t>(i) * nEquations;
    for (int k = 0; k < nEquations; ++k) cm[k] = k;
    const int ratio = nEquations / nPrimary;
    const int count = implicitCount[i];
    if (count <= ratio || count == nPrimary) return;
    const int n = activeUnknowns(i) / nPrimary;
    const int group = nPrimary - 1;
    const std::uint8_t* flags = implicitFlags + static_cast<std::size_t>(i) * nPrimary;
    for (int g = 0; g < n; ++g) {
        int position = n + g * group;
        for (int pass = 0; pass < 2; ++pass)
            for (int j = 1; j < nPrimary; ++j)
                if ((flags[j - 1] != 0) == (pass == 0)) cm[position++] = n + (j - 1) + g * group;
    }
}

namespace {

// V[k] := the derivative of `row` by unknown first + k, k < nVars (0 where
// the row has none), as gatherRow gives, in one walk over the row's few
// derivative blocks; `others` is set when the row has a nonzero derivative
// by an unknown below `cellEnd` outside those.  V > 0 fixes nVars.
template <int V>
inline void gatherOwnRow(const ovrix::ADscalar& row, std::uint64_t first, int nVars, std::uint64_t cellEnd, double* out,
                         bool& others)
{
    if constexpr (V > 0) nVars = V;
    for (int k = 0; k < nVars; ++k) out[k] = 0.0;
    const std::int64_t g = static_cast<std::int64_t>(first);
    for (const ovrix::ADentry& entry : row.derivatives)
        for (std::int64_t slot = 0; slot < 4; ++slot) {
            const std::int64_t u = 4 * static_cast<std::int64_t>(entry.block) + slot;
            if (u >= g && u < g + nVars) out[u - g] = entry.v[slot];
            else if (entry.v[slot] != 0.0 && static_cast<std::uint64_t>(u) < cellEnd) others = true;
        }
}

// C (P x P, leading dimension P) -= A (P x S, leading dimension P) B (S x P,
// leading dimension S) and y (P) -= A z (S): the elimination of S secondary
// unknowns from a block and its right-hand side, as denseMatVecSubtractMulti
// and denseMatVecSubtract do it (P, S > 0 fixed; 0: run-time sizes).
template <int P, int S>
inline void subtractCoupling(int nPrimary, int nSec, double* C, const double* A, const double* B, double* y,
                             const double* z)
{
    if constexpr (P > 0 && S > 0) {
#pragma GCC unroll 4
        for (int c = 0; c < P; ++c) denseMatVecUpdateFixed<true, P, S>(C + c * P, A, B + c * S);
        denseMatVecUpdateFixed<true, P, S>(y, A, z);
    } else {
        denseMatVecSubtractMulti(nPrimary, nPrimary, nSec, C, nPrimary, A, nPrimary, B, nSec);
        denseMatVecSubtract(nPrimary, nSec, y, A, nPrimary, z);
    }
}

// subtractCoupling for a run-time count of secondary unknowns, with loops
// of their own for 1 to 3 of them.
template <int P>
inline void subtractCouplingOf(int nPrimary, int nSec, double* C, const double* A, const double* B, double* y,
                               const double* z)
{
    if constexpr (P > 0) {
        switch (nSec) {
        case 1: return subtractCoupling<P, 1>(nPrimary, nSec, C, A, B, y, z);
        case 2: return subtractCoupling<P, 2>(nPrimary, nSec, C, A, B, y, z);
        case 3: return subtractCoupling<P, 3>(nPrimary, nSec, C, A, B, y, z);
        default: break;
        }
    }
    subtractCoupling<0, 0>(nPrimary, nSec, C, A, B, y, z);
}

// ConnectionFluxBlocks::sumDerivatives over the own unknowns for E flux
// entries of V unknowns: S[e * V + k], the sums (in the same order) kept in
// registers by loops of fixed lengths, where in memory each addition waited
// for the store of the one before.
template <int E, int V>
inline void sumOwnFluxes(const ConnectionFluxBlocks& fluxes, int begin, int end, double* S)
{
    double sums[E * V] = {};
    const std::size_t entry = 2 * static_cast<std::size_t>(fluxes.width);
    const int last = fluxes.slotStart[static_cast<std::size_t>(end)];
    for (int q = fluxes.slotStart[static_cast<std::size_t>(begin)]; q < last; ++q) {
        const double* d = fluxes.of(q, 0);
#pragma GCC unroll 4
        for (int e = 0; e < E; ++e)
#pragma GCC unroll 8
            for (int k = 0; k < V; ++k) sums[e * V + k] += d[e * entry + k];
    }
    for (int k = 0; k < E * V; ++k) S[k] = sums[k];
}

}  // namespace

// First pass for cell i: diagonal and secondary blocks from the cell's own
// rows, then the Schur elimination of its secondary unknowns.  False when
// the secondary matrix is singular (the blocks stay as extracted).  Notes
// whether the cell's primary rows hold derivatives by other cells' unknowns
// (for the second pass).  P > 0 and S >= 0: compiled for P primary and S
// secondary unknowns (the caller has checked them); P = 0: run-time counts.
template <int P, int S>
bool SubRRBlk::extractCellRows(int i)
{
    BlockWorkspace::Scratch& s = workspace->scratch();
    const ExtractionSource& src = workspace->source;
    const std::int64_t rowOffset = fullVector - src.vectorBase;
    const ovrix::ADscalar* rows = src.residualRows + rowOffset + static_cast<std::int64_t>(i) * nEquations;
    constexpr int kVars = P > 0 ? P + S : 0;
    const int nP = P > 0 ? P : nPrimary;
    const int nVars = P > 0 ? kVars : activeUnknowns(i);
    if constexpr (P == 0)
        if (nVars > nEquations || nVars < nPrimary)
            fatalError("SubRRBlk: block " + std::to_string(topBlock + i) + " has " + std::to_string(nVars) +
                           " active unknowns, outside " + std::to_string(nPrimary) + " .. " +
                           std::to_string(nEquations) + "\n",
                       kExitInternalError);
    const std::uint64_t g = firstUnknown(i);
    const int nSec = nVars - nP;
    const int* cm = columnMap.data() + static_cast<std::size_t>(i) * nEquations;
    const int* rm = rowMap.data() + static_cast<std::size_t>(i) * nEquations;
    double* diag = diagonalBlock(i);
    double* sec = secondaryBlock(i);
    double* full = fullVector + static_cast<std::size_t>(i) * nEquations;
    double* V = s.row;
    double* B = s.coupling;
    double* D = s.secondary;
    // The connection fluxes' derivatives by the cell's own unknowns, summed
    // over its connections (in the product workspace, free until the
    // elimination below).
    const ConnectionFluxBlocks* fluxes = fluxBlocks && fluxBlocks->active ? fluxBlocks : nullptr;
    // With one flux entry per primary row and fixed counts they are summed
    // in registers.
    double* ownFlux = s.product;
    double localSums[P > 0 ? P * kVars : 1];
    bool summed = false;
    if constexpr (P > 0)
        if (fluxes && fluxes->fluxes == P) {
            sumOwnFluxes<P, kVars>(*fluxes, graphRowStart[i], graphRowStart[i + 1], localSums);
            ownFlux = localSums;
            summed = true;
        }
    if (fluxes && !summed)
        fluxes->sumDerivatives<kVars>(graphRowStart[i], graphRowStart[i + 1], true, nVars, ownFlux);
    bool others = false;
    bool secondaryOthers = false;  // not asked for
    const auto gather = [&](int r) {
        gatherOwnRow<kVars>(rows[r], g, nVars, cellUnknownEnd_, V, r < nP ? others : secondaryOthers);
        const int e = fluxes ? fluxes->fluxOf(r) : -1;
        if (e < 0) return;
        // The accumulation's derivatives where they stand apart, then the
        // fluxes' (the row's own sum, as the rows would hold it, first).
        if (const double* a = fluxes->accumulationOf(i, e))
#pragma GCC unroll 8
            for (int k = 0; k < nVars; ++k) V[k] += a[k];
#pragma GCC unroll 8
        for (int k = 0; k < nVars; ++k) V[k] += ownFlux[e * nVars + k];
    };

    if constexpr (P > 0 && S > 0) {
        // Rows in order (rm[r] = r): the blocks and right-hand side built
        // and eliminated in local arrays whose indices are all known to the
        // compiler, then stored whole (the same operations in the same
        // order as in place).  Written one number at a time into the matrix
        // and read back two at a time by the elimination, each block waited
        // for its stores to leave.
        bool inOrder = true;
        for (int r = 0; r < kVars; ++r) inOrder = inOrder && rm[r] == r;
        if (inOrder) {
            double C[P * P];  // primary rows by primary unknowns: the diagonal block
            double A[P * S];  // primary rows by secondary unknowns
            double E[S * P];  // secondary rows by primary unknowns
            double F[S * S];  // secondary rows by secondary unknowns
            double f[kVars];  // the right-hand side, primary rows first
            double W[S * P];  // the products' workspace
#pragma GCC unroll 4
            for (int r = 0; r < P; ++r) {
                gather(r);
#pragma GCC unroll 4
                for (int k = 0; k < P; ++k) C[r + k * P] = V[cm[k]];
#pragma GCC unroll 4
                for (int k = 0; k < S; ++k) A[r + k * P] = V[cm[P + k]];
                f[r] = rows[r].value;
            }
            couplesOtherCells_[static_cast<std::size_t>(i)] = others ? 1 : 0;
#pragma GCC unroll 4
            for (int q = 0; q < S; ++q) {
                gather(P + q);
#pragma GCC unroll 4
                for (int k = 0; k < P; ++k) E[q + k * S] = V[cm[k]];
#pragma GCC unroll 4
                for (int k = 0; k < S; ++k) F[q + k * S] = V[cm[P + k]];
                f[P + q] = rows[P + q].value;
            }
            const bool inverted = dense_block::invertFullPivoting<S>(S, F, S, s.pivots);
            if (inverted) {
                dense_block::productThroughWork<S, P, S>(S, P, S, F, S, E, S, W, E, S);
                dense_block::productThroughWork<S, 1, S>(S, 1, S, F, S, f + P, S, W, f + P, S);
                subtractCoupling<P, S>(P, S, C, A, E, f, f + P);
            } else {
                reportFailedInversion(S, F, S);
            }
            // As extracted when the secondary matrix is singular.
#pragma GCC unroll 16
            for (int k = 0; k < P * P; ++k) diag[k] = C[k];
#pragma GCC unroll 16
            for (int k = 0; k < S * P; ++k) sec[k] = E[k];
#pragma GCC unroll 8
            for (int k = 0; k < kVars; ++k) full[k] = f[k];
            return inverted;
        }
    }
    for (int r = 0; r < nP; ++r) {
        gather(r);
        const int p = rm[r];
        for (int k = 0; k < nP; ++k) diag[p + k * nP] = V[cm[k]];
        for (int k = 0; k < nSec; ++k) B[p + k * nP] = V[cm[nP + k]];
        full[p] = rows[r].value;
    }
    couplesOtherCells_[static_cast<std::size_t>(i)] = others ? 1 : 0;
    if (nSec == 0) return true;
    for (int q0 = 0; q0 < nSec; ++q0) {
        const int r = nP + q0;
        gather(r);
        const int q = rm[r] - nP;
        for (int k = 0; k < nP; ++k) sec[q + k * nSec] = V[cm[k]];
        for (int k = 0; k < nSec; ++k) D[q + k * nSec] = V[cm[nP + k]];
        full[nP + q] = rows[r].value;
    }
    if constexpr (P > 0 && S > 0) {
        if (!dense_block::invertFullPivoting<S>(nSec, D, nSec, s.pivots)) {
            reportFailedInversion(nSec, D, nSec);
            return false;
        }
        dense_block::productThroughWork<S, P, S>(nSec, nP, nSec, D, nSec, sec, nSec, s.product, sec, nSec);
        dense_block::productThroughWork<S, 1, S>(nSec, 1, nSec, D, nSec, full + nP, nSec, s.product, full + nP, nSec);
    } else {
        if (!invertDenseBlock(nSec, D, nSec, s.pivots)) return false;
        denseMatrixProductAlt(nSec, nP, D, nSec, sec, nSec, s.product);
        denseMatrixProductAlt(nSec, 1, D, nSec, full + nP, nSec, s.product);
    }
    subtractCoupling<P, S>(nP, nSec, diag, B, sec, full, full + nP);
    return true;
}

namespace {

// Adds the derivatives of the connection fluxes of graph slot `slot` by the
// neighbour's unknowns into the slot's block (primary rows, at rm[r];
// storage columns k < used, unknown cm[k]; leading dimension `primary`)
// and of the next `extra` storage columns into `coupling` (same layout).
// P > 0 fixes `primary`.
template <int P>
void addNeighbourFluxes(const ConnectionFluxBlocks& fluxes, int slot, const int* rm, const int* cm, int used,
                        int extra, int primary, double* block, double* coupling)
{
    if constexpr (P > 0) primary = P;
    for (int q = fluxes.slotStart[static_cast<std::size_t>(slot)];
         q < fluxes.slotStart[static_cast<std::size_t>(slot) + 1]; ++q)
        for (int r = 0; r < primary; ++r) {
            const int e = fluxes.fluxOf(r);
            if (e < 0) continue;
            const double* d = fluxes.of(q, e) + fluxes.width;
            const int p = rm[r];
            for (int k = 0; k < used; ++k) block[p + k * primary] += d[cm[k]];
            for (int k = 0; k < extra; ++k) coupling[p + k * primary] += d[cm[primary + k]];
        }
}

// addNeighbourFluxes and the elimination that follows it for a neighbour
// of P implicit unknowns and S secondary ones (S = 0: nothing to
// eliminate), the block and its coupling summed in local arrays (the same
// sums in the same order as in place, from 0), the block then stored
// whole.  With the rows in order (rm[r] = r, as the row map has them) every
// index of the local arrays is known to the compiler, so that they stay in
// registers: written one number at a time in memory and then read two at
// a time by the elimination, they held each block back until the stores
// had left.  rowFlux[r]: the flux entry of row r, or -1.  The neighbour's
// storage columns are its unknowns in order (refreshColumnMap leaves the
// identity for a cell whose primary unknowns are all implicit), so that the
// derivatives are read in order, without the column map.
template <int P, int S, bool InOrder>
void neighbourFluxBlock(const ConnectionFluxBlocks& fluxes, int slot, const int* rowFlux, const int* rm,
                        double* block, const double* secondary, double* rhs, const double* secondaryRhs)
{
    double C[P * P] = {};
    constexpr int kCoupling = S > 0 ? P * S : 1;
    double A[kCoupling] = {};
    const int last = fluxes.slotStart[static_cast<std::size_t>(slot) + 1];
    for (int q = fluxes.slotStart[static_cast<std::size_t>(slot)]; q < last; ++q) {
#pragma GCC unroll 4
        for (int r = 0; r < P; ++r) {
            const int e = rowFlux[r];
            if (e < 0) continue;
            const double* d = fluxes.of(q, e) + fluxes.width;
            const int p = InOrder ? r : rm[r];
#pragma GCC unroll 4
            for (int k = 0; k < P; ++k) C[p + k * P] += d[k];
            if constexpr (S > 0) {
#pragma GCC unroll 4
                for (int k = 0; k < S; ++k) A[p + k * P] += d[P + k];
            }
        }
    }
    if constexpr (S > 0) subtractCoupling<P, S>(P, S, C, A, secondary, rhs, secondaryRhs);
#pragma GCC unroll 16
    for (int k = 0; k < P * P; ++k) block[k] = C[k];
}

// neighbourFluxBlock for a run-time count of secondary unknowns, 0 to 3.
template <int P>
void neighbourFluxBlockOf(int nSec, bool inOrder, const ConnectionFluxBlocks& fluxes, int slot, const int* rowFlux,
                          const int* rm, double* block, const double* secondary, double* rhs,
                          const double* secondaryRhs)
{
    const auto run = [&](auto s, auto ordered) {
        neighbourFluxBlock<P, decltype(s)::value, decltype(ordered)::value>(fluxes, slot, rowFlux, rm, block, secondary,
                                                                            rhs, secondaryRhs);
    };
    const auto withOrder = [&](auto s) {
        if (inOrder) run(s, std::true_type{});
        else run(s, std::false_type{});
    };
    switch (nSec) {
    case 0: return withOrder(std::integral_constant<int, 0>{});
    case 1: return withOrder(std::integral_constant<int, 1>{});
    case 2: return withOrder(std::integral_constant<int, 2>{});
    default: return withOrder(std::integral_constant<int, 3>{});
    }
}

}  // namespace

// Second pass for cell i: its connection blocks, with the secondary unknowns
// of fully implicit neighbours eliminated through their D^-1 C and D^-1 f_s.
// P > 0: compiled for P primary unknowns (nPrimary == P).
template <int P>
void SubRRBlk::extractConnections(int i)
{
    BlockWorkspace::Scratch& s = workspace->scratch();
    const ExtractionSource& src = workspace->source;
    const std::int64_t rowOffset = fullVector - src.vectorBase;
    const ovrix::ADscalar* rows = src.residualRows + rowOffset + static_cast<std::int64_t>(i) * nEquations;
    const int nP = P > 0 ? P : nPrimary;
    const int* rm = rowMap.data() + static_cast<std::size_t>(i) * nEquations;
    double* full = fullVector + static_cast<std::size_t>(i) * nEquations;
    double* V = s.row;
    double* B = s.coupling;
    const ConnectionFluxBlocks* fluxes = fluxBlocks && fluxBlocks->active ? fluxBlocks : nullptr;
    // With the fluxes' derivatives apart, the rows usually hold no
    // derivative by another cell's unknowns (only a well's terms bring
    // them): then they are not searched for each neighbour.
    const bool gatherNeighbours = !fluxes || couplesOtherCells_[static_cast<std::size_t>(i)] != 0;
    double* neighbourFlux = s.product;
    // Each row's flux entry, looked up once for the cell's blocks.
    int rowFlux[block_kernels::kLargestFixedWidth] = {};
    const bool fixedFluxBlocks = P > 0 && P <= block_kernels::kLargestFixedWidth && fluxes && !gatherNeighbours;
    bool rowsInOrder = true;
    if (fixedFluxBlocks)
        for (int r = 0; r < nP; ++r) {
            rowFlux[r] = fluxes->fluxOf(r);
            rowsInOrder = rowsInOrder && rm[r] == r;
        }
    for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
        const int n = graphColumns[j];
        const int nVars = activeUnknowns(n);
        const std::uint64_t g = firstUnknown(n);
        const int nSec = nVars - nP;
        const int used = implicitCount[n];
        const bool eliminate = nSec > 0 && used == nP;
        const int* cm = columnMap.data() + static_cast<std::size_t>(n) * nEquations;
        double* block = connectionBlock(j);
        if constexpr (P > 0 && P <= block_kernels::kLargestFixedWidth) {
            // A fully implicit neighbour with at most 3 secondary unknowns,
            // its block from the fluxes alone: loops of fixed lengths.
            if (fixedFluxBlocks && used == nP && nSec >= 0 && nSec <= 3) {
                const double* sec = secondaryBlock(n);
                const double* secRhs = fullVector + static_cast<std::size_t>(n) * nEquations + nP;
                neighbourFluxBlockOf<P>(nSec, rowsInOrder, *fluxes, j, rowFlux, rm, block, sec, full, secRhs);
                continue;
            }
        }
        for (int e = 0; e < nP * nP; ++e) block[e] = 0.0;
        if (fluxes && !gatherNeighbours) {
            // The block holds the fluxes' derivatives alone: added straight
            // from the connections of the slot.
            if (eliminate)
                for (int k = 0; k < nP * nSec; ++k) B[k] = 0.0;
            addNeighbourFluxes<P>(*fluxes, j, rm, cm, used, eliminate ? nSec : 0, nP, block, B);
        } else {
            if (fluxes) fluxes->sumDerivatives(j, j + 1, false, nVars, neighbourFlux);
            for (int r = 0; r < nP; ++r) {
                gatherRow(rows[r], g, nVars, V);
                const int e = fluxes ? fluxes->fluxOf(r) : -1;
                if (e >= 0)
                    for (int k = 0; k < nVars; ++k) V[k] += neighbourFlux[e * nVars + k];
                const int p = rm[r];
                for (int k = 0; k < used; ++k) block[p + k * nP] = V[cm[k]];
                if (eliminate)
                    for (int k = 0; k < nSec; ++k) B[p + k * nP] = V[cm[nP + k]];
            }
        }
        if (eliminate)
            subtractCouplingOf<P>(nP, nSec, block, B, secondaryBlock(n), full,
                                  fullVector + static_cast<std::size_t>(n) * nEquations + nP);
    }
}

// Cell i's rows and connection blocks in one go, for a cell of N unknowns,
// all primary and implicit, whose rows hold derivatives by no other cell's
// unknowns; the connection fluxes' derivatives stand apart in `fluxes`: N
// flux entries of width N, flux e going into row rowOfFlux[e] (a
// permutation).  The sums are those of extractCellRows and
// extractConnections (the same terms in the same order, from a sum of 0);
// false, with nothing written, when the cell does not qualify.
template <int N>
bool SubRRBlk::extractDenseCell(int i, const ConnectionFluxBlocks& fluxes, const int* rowOfFlux)
{
    if (implicitCount[i] != N || activeUnknowns(i) != N) return false;
    const ExtractionSource& src = workspace->source;
    const std::int64_t rowOffset = fullVector - src.vectorBase;
    const ovrix::ADscalar* rows = src.residualRows + rowOffset + static_cast<std::int64_t>(i) * nEquations;
    const std::int64_t g = static_cast<std::int64_t>(firstUnknown(i));
    const std::int64_t cellEnd = static_cast<std::int64_t>(cellUnknownEnd_);
    // Each row's derivatives by the cell's own unknowns (the accumulation's
    // from their dense block where they stand apart, plus what the row
    // holds); none by another cell's.
    double V[N * N] = {};
    if (fluxes.accumulationApart)
        for (int e = 0; e < N; ++e) {
            const double* a = fluxes.accumulationOf(i, e);
            const int r = rowOfFlux[e];
            for (int k = 0; k < N; ++k) V[r * N + k] = a[k];
        }
    for (int r = 0; r < N; ++r)
        for (const ovrix::ADentry& entry : rows[r].derivatives)
            for (std::int64_t slot = 0; slot < 4; ++slot) {
                const std::int64_t u = 4 * static_cast<std::int64_t>(entry.block) + slot - g;
                if (u >= 0 && u < N) V[r * N + u] += entry.v[slot];
                else if (entry.v[slot] != 0.0 && u + g < cellEnd) return false;
            }
    // Half-edge q holds per flux entry e its derivatives by the row cell's
    // unknowns, then by the neighbour's: 2 N numbers at fluxes.of(q, 0) +
    // e 2 N.
    const double* edges = fluxes.of(0, 0);
    const std::size_t edge = static_cast<std::size_t>(fluxes.edgeStride);
    const int* slotStart = fluxes.slotStart.data();
    // The fluxes' derivatives by the cell's own unknowns, summed over its
    // connections.
    double S[N * N] = {};
    for (int q = slotStart[graphRowStart[i]]; q < slotStart[graphRowStart[i + 1]]; ++q) {
        const double* d = edges + static_cast<std::size_t>(q) * edge;
        for (int e = 0; e < N; ++e)
            for (int k = 0; k < N; ++k) S[e * N + k] += d[e * 2 * N + k];
    }
    double* diag = diagonalBlock(i);
    double* full = fullVector + static_cast<std::size_t>(i) * nEquations;
    for (int e = 0; e < N; ++e) {
        const int r = rowOfFlux[e];
        for (int k = 0; k < N; ++k) diag[r + k * N] = V[r * N + k] + S[e * N + k];
    }
    for (int r = 0; r < N; ++r) full[r] = rows[r].value;
    for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
        const int used = implicitCount[graphColumns[j]];
        double* block = connectionBlock(j);
        const int first = slotStart[j];
        const int last = slotStart[j + 1];
        if (used == N && last == first + 1) {
            // One connection, a fully implicit neighbour: the block is its
            // derivatives (0 + d, as the sum below gives).
            const double* d = edges + static_cast<std::size_t>(first) * edge + N;
            for (int e = 0; e < N; ++e) {
                const int r = rowOfFlux[e];
                for (int k = 0; k < N; ++k) block[r + k * N] = 0.0 + d[e * 2 * N + k];
            }
            continue;
        }
        for (int q = 0; q < N * N; ++q) block[q] = 0.0;
        for (int q = first; q < last; ++q) {
            const double* d = edges + static_cast<std::size_t>(q) * edge + N;
            for (int e = 0; e < N; ++e) {
                const int r = rowOfFlux[e];
                for (int k = 0; k < used; ++k) block[r + k * N] += d[e * 2 * N + k];
            }
        }
    }
    return true;
}

// Whether the cell rows 0 .. nPrimary - 1 receive the flux entries 0 ..
// nPrimary - 1, one each; rowOfFlux[e] := the row of entry e.
bool SubRRBlk::fluxRowsArePermuted(const ConnectionFluxBlocks& fluxes, int* rowOfFlux) const
{
    for (int e = 0; e < nPrimary; ++e) rowOfFlux[e] = -1;
    for (int r = 0; r < nPrimary; ++r) {
        const int e = fluxes.fluxOf(r);
        if (e < 0 || e >= nPrimary || rowOfFlux[e] >= 0) return false;
        rowOfFlux[e] = r;
    }
    return true;
}

namespace {

// The report of a cell whose secondary unknowns cannot be eliminated.
void noteSchurFailure(int i, int& result)
{
#pragma omp critical(trux_console)
    std::cout << "Problem in shur for block " << i << std::endl;
#pragma omp atomic write
    result = kBlockSchurFailure;
}

// Most secondary unknowns of a cell whose elimination has loops of its own.
constexpr int kLargestFixedSecondaries = 3;

// Cells ahead of the one in hand whose rows' derivative storage the first
// pass asks the memory for (every line of each row's entries): each row's
// entries lie apart on the heap, and the walk over them otherwise waits for
// the memory at every row.
constexpr int kRowsAhead = 4;

}  // namespace

inline void SubRRBlk::prefetchCellRows(int i) const
{
    if (i >= nCells) return;
    const ExtractionSource& src = workspace->source;
    const ovrix::ADscalar* rows =
        src.residualRows + (fullVector - src.vectorBase) + static_cast<std::int64_t>(i) * nEquations;
    for (int r = 0; r < nEquations; ++r) {
        const char* from = reinterpret_cast<const char*>(rows[r].derivatives.begin());
        const char* to = reinterpret_cast<const char*>(rows[r].derivatives.end());
        for (const char* at = from; at < to; at += 64) __builtin_prefetch(at, 0, 3);
        if (to > from) __builtin_prefetch(to - 1, 0, 3);
    }
}

template <int P>
int SubRRBlk::extractCellsWithSecondaries()
{
    const int n = nCells;
    int result = kBlockOk;
#pragma omp parallel for schedule(static) if (runParallel(n))
    for (int i = 0; i < n; ++i) {
        prefetchCellRows(i + kRowsAhead);
        if (implicitFlags) refreshColumnMap(i);
        const int nVars = activeUnknowns(i);
        const int nSec = nVars <= nEquations ? nVars - nPrimary : -1;
        bool extracted;
        if constexpr (P > 0) {
            static_assert(kLargestFixedSecondaries == 3, "one case per count of secondary unknowns");
            switch (nSec) {
            case 0: extracted = extractCellRows<P, 0>(i); break;
            case 1: extracted = extractCellRows<P, 1>(i); break;
            case 2: extracted = extractCellRows<P, 2>(i); break;
            case 3: extracted = extractCellRows<P, 3>(i); break;
            default: extracted = extractCellRows<0, 0>(i); break;
            }
        } else {
            extracted = extractCellRows<0, 0>(i);
        }
        if (!extracted) noteSchurFailure(i, result);
    }
    if (result != kBlockOk) return result;
#pragma omp parallel for schedule(static) if (runParallel(n))
    for (int i = 0; i < n; ++i) extractConnections<P>(i);
    return result;
}

int SubRRBlk::extractFromADResidual(ovrix::ADvector_T&)
{
    cellUnknownEnd_ = nCells > 0 ? firstUnknown(nCells - 1) + static_cast<std::uint64_t>(activeUnknowns(nCells - 1)) : 0;
    couplesOtherCells_.resize(static_cast<std::size_t>(nCells));
    int result = kBlockOk;
    const int n = nCells;
    const ConnectionFluxBlocks* fluxes = fluxBlocks && fluxBlocks->active ? fluxBlocks : nullptr;
    const int width = block_kernels::widthOf(nPrimary);
    // Without secondary unknowns no cell's connection blocks wait for a
    // neighbour's elimination: one pass, the dense flux route's cells in
    // loops compiled for their width, any other cell as below.
    int rowOfFlux[block_kernels::kLargestFixedWidth];
    if (fluxes && nEquations == nPrimary && width > 0 && fluxes->width == nPrimary && fluxes->fluxes == nPrimary &&
        fluxRowsArePermuted(*fluxes, rowOfFlux)) {
        block_kernels::dispatchWidth(width, [&](auto fixed) {
            constexpr int N = decltype(fixed)::value;
            if constexpr (N > 0) {
#pragma omp parallel for schedule(static) if (runParallel(n))
                // No prefetch of the rows here: on this route they hold
                // little beyond the values (the fluxes' and accumulation's
                // derivatives stand apart), and asking for them cost the
                // medium flood's extraction time (1.11 -> 1.19 s at 1 thread).
                for (int i = 0; i < n; ++i) {
                    if (implicitFlags) refreshColumnMap(i);
                    if (extractDenseCell<N>(i, *fluxes, rowOfFlux)) continue;
                    if (!extractCellRows<0, 0>(i)) noteSchurFailure(i, result);
                    extractConnections<0>(i);
                }
            }
        });
        return result;
    }
    // Two passes: the cells' own rows and eliminations, then the connection
    // blocks, which read the neighbours' eliminated blocks.
    block_kernels::dispatchWidth(width, [&](auto fixed) {
        constexpr int N = decltype(fixed)::value;
        result = extractCellsWithSecondaries<N>();
    });
    return result;
}

template <bool kAssign>
void SubRRBlk::multiply(const double* xv, double* yv) const
{
    const int n = nCells;
    block_kernels::dispatchWidth(block_kernels::widthOf(nPrimary), [&](auto width) {
        constexpr int N = decltype(width)::value;
        forEachIndex(n, runParallel(n), [&](int i) {
            const int m = implicitCount[i];
            double* yi = yv + rowOffsets[i];
            if constexpr (N > 0)
                if (m == N) return multiplyRow<kAssign, N>(i, xv, yi);
            // A row of N unknowns is summed in a local copy that stays in
            // registers (the same operations in the same order as in place).
            constexpr int kLocal = N > 0 ? N : 1;
            double acc[kLocal];
            const bool local = N > 0 && m == N;
            double* row = local ? acc : yi;
            if (kAssign || local)
                for (int r = 0; r < m; ++r) row[r] = kAssign ? 0.0 : yi[r];
            block_kernels::add<N>(m, m, row, diagonalBlock(i), nPrimary, xv + rowOffsets[i]);
            for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
                const int c = graphColumns[j];
                block_kernels::add<N>(m, implicitCount[c], row, connectionBlock(j), nPrimary, xv + rowOffsets[c]);
            }
            if (local)
                for (int r = 0; r < N; ++r) yi[r] = acc[r];
        });
    });
}

// Row i (N unknowns) of multiply, summed in registers (RowSum, two
// entries an instruction; the same operations in the same order as in
// place); a block to a cell of another count of unknowns goes through
// memory and the run-time loops.
template <bool kAssign, int N>
void SubRRBlk::multiplyRow(int i, const double* xv, double* yi) const
{
    using Sum = block_kernels::RowSum<N>;
    Sum sum;
    if (kAssign) sum.zero();
    else sum.load(yi);
    sum.template update<false>(diagonalBlock(i), xv + rowOffsets[i]);
    for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
        const int c = graphColumns[j];
        if (implicitCount[c] == N) {
            sum.template update<false>(connectionBlock(j), xv + rowOffsets[c]);
            continue;
        }
        double acc[N];
        sum.store(acc);
        block_kernels::add<0>(N, implicitCount[c], acc, connectionBlock(j), nPrimary, xv + rowOffsets[c]);
        sum.load(acc);
    }
    sum.store(yi);
}

void SubRRBlk::axpy(const MV_Vector_double& x, MV_Vector_double& y) const
{
    multiply<false>(x.data, y.data);
}

void SubRRBlk::ax(const MV_Vector_double& x, MV_Vector_double& y) const
{
    if (!y.isReference) y.newsize(x.size);
    multiply<true>(x.data, y.data);
}

void SubRRBlk::calcSize()
{
    for (int i = 0; i < nCells; ++i) rowOffsets[i + 1] = rowOffsets[i] + implicitCount[i];
    nRows = nCols = rowOffsets[nCells];
}

namespace {

void printRows(std::ostream& stream, int rows, int cols, const double* block, int ld)
{
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) stream << std::setw(12) << block[r + c * ld] << " ";
        stream << "\n";
    }
}

}  // namespace

void SubRRBlk::print(std::ostream& stream) const
{
    printHeader(stream);
    stream << ", nCells = " << nCells << ", topBlock = " << topBlock << "\n";
    stream << "  nConns = " << nConns << ", nPrimary = " << nPrimary << ", nEquations = " << nEquations << "\n";
    if (nPrimary == 0) return;
    for (int i = 0; i < nCells; ++i) {
        stream << "\n% Diagonal " << i << ": Active = " << activeUnknowns(i) << ", Implicit = " << implicitCount[i]
               << "\n";
        printRows(stream, nPrimary, nPrimary, diagonalBlock(i), nPrimary);
    }
    for (int i = 0; i < nCells; ++i)
        for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
            stream << "\n% Off-diagonal (" << i << ", " << graphColumns[j] << ")\n";
            printRows(stream, nPrimary, nPrimary, connectionBlock(j), nPrimary);
        }
    for (int i = 0; i < nCells; ++i) {
        const int nSec = secondaryCount(i);
        if (nSec <= 0) continue;
        stream << "\n% Diagonal secondary " << i << "\n";
        printRows(stream, nSec, nPrimary, secondaryBlock(i), nSec);
    }
}

void SubRRBlk::writeBinary(std::ostream& stream, int rowOffset, int colOffset) const
{
    for (int i = 0; i < nCells; ++i) {
        const double* block = diagonalBlock(i);
        for (int r = 0; r < nPrimary; ++r)
            for (int k = 0; k < nPrimary; ++k)
                writeBlockRecord(stream, rowOffset + i * nPrimary + r, colOffset + i * nPrimary + k,
                                 block[r + k * nPrimary]);
    }
    for (int i = 0; i < nCells; ++i)
        for (int j = graphRowStart[i]; j < graphRowStart[i + 1]; ++j) {
            const double* block = connectionBlock(j);
            const int n = graphColumns[j];
            for (int r = 0; r < nPrimary; ++r)
                for (int k = 0; k < nPrimary; ++k)
                    writeBlockRecord(stream, rowOffset + i * nPrimary + r, colOffset + n * nPrimary + k,
                                     block[r + k * nPrimary]);
        }
}
