#pragma once
// Device code of the GPU nested factorisation: the line factorisation of
// one colour with its corrected diagonal, the row sums that carry the
// correction to the next colour, the forward and backward sweep of one
// colour, and the gather of boundary lines into the send buffers of the
// peer exchange.  Each kernel is a set of barrier-separated phase functions
// (see Platform/VirtualDevices/VirtualDevices.h); the host orders the
// launches colour by colour (CudaMPNFPre).
//
// Thread mapping of the line kernels (block 96 x 2): line j = 96 b + tx +
// firstLine, half h = ty.  Threads with j >= nLines are masked in every
// phase (they still reach every barrier).  For coupling terms half h owns
// the layers [h nz / 2, (h + 1) nz / 2).  With nz >= 3 the line
// factorisation and solve run from both ends: half 0 from layer 0 down,
// half 1 from layer nz - 1 up, both stopping before the middle layer
// m = nz / 2, which half 0 finishes after a barrier.  Lines of one or two
// layers have no middle to meet at: half 0 solves them alone, from layer 0
// (the halves would otherwise read past the line).
//
// Layer-major arrays of one colour (pointers already at the colour's
// start): position (j, k) at nLines k + j; lower at `lower`, upper at
// lower + twiceValues (twiceValues = 2 nLines nz); lo(k) couples layer k to
// k - 1, up(k) layer k to k + 1.  Factors: ip = reciprocal pivots, mu =
// multipliers: half 0 / one-thread lines mu(k) = ip(k) lo(k + 1), half 1
// mu(k) = ip(k) up(k - 1).  ELL couplings: slot s of line j is entry
// j + nLines s while below ellEntries (width nLines), its value at layer k
// ellValues[ellEntries k + j + nLines s]; a column below 0 is an empty
// slot.  A neighbour colour's vector is read at col + stride k with stride
// nbrLines (own lines, col < nbrLines), nbrLowHalo (col < nbrHighHaloDistance)
// or nbrHighHalo.

#include "Platform/VirtualDevices/VirtualDevices.h"

namespace nf_kernels {

constexpr int kLinesPerBlock = 96;
constexpr int kThreadsPerLine = 2;
constexpr int kGatherX = 16;
constexpr int kGatherY = 8;
constexpr double kRowSumRelaxation = 0.9;

struct LineThread {
    int j;
    int half;
    bool active;
};

inline LineThread lineThread(const vdev::ThreadIndex& t, int nLines, int firstLine)
{
    const int j = t.blockDim.x * t.block.x + t.thread.x + firstLine;
    return {j, t.thread.y, j < nLines};
}

// The layers whose coupling terms half h forms.
inline int firstCoupledLayer(int half, int nz) { return half * nz / 2; }
inline int endCoupledLayer(int half, int nz) { return (half + 1) * nz / 2; }

// A neighbouring colour's vector (own lines, low halo, high halo).
struct Neighbour {
    const double* x;
    int lines;
    int lowHalo;
    int highHalo;
    int highHaloDistance;
    double at(int col, int k) const
    {
        const int stride = col < lines ? lines : (col < highHaloDistance ? lowHalo : highHalo);
        return x[col + stride * k];
    }
};

struct Ell {
    const double* values;
    const int* columns;
    int entries;
    // sum_s values(s, k) nbr(col_s, k), slot by slot into `value` with sign.
    double subtract(double value, int j, int nLines, int k, const Neighbour& nbr) const
    {
        for (int e = j; e < entries; e += nLines) {
            const int col = columns[e];
            if (col < 0) continue;
            value -= values[static_cast<long long>(entries) * k + e] * nbr.at(col, k);
        }
        return value;
    }
    double add(double value, int j, int nLines, int k, const Neighbour& nbr) const
    {
        for (int e = j; e < entries; e += nLines) {
            const int col = columns[e];
            if (col < 0) continue;
            value += values[static_cast<long long>(entries) * k + e] * nbr.at(col, k);
        }
        return value;
    }
    double rowSum(double value, int j, int nLines, int k) const
    {
        for (int e = j; e < entries; e += nLines)
            if (columns[e] >= 0) value += kRowSumRelaxation * values[static_cast<long long>(entries) * k + e];
        return value;
    }
};

// One line's tridiagonal matrix and factors.
struct LineFactors {
    const double* lower;
    double* ip;
    double* mu;
    int nLines;
    int nz;
    int twiceValues;
    double lo(int j, int k) const { return lower[nLines * k + j]; }
    double up(int j, int k) const { return lower[twiceValues + nLines * k + j]; }
    double& IP(int j, int k) const { return ip[nLines * k + j]; }
    double& MU(int j, int k) const { return mu[nLines * k + j]; }

    // Phase 1 of the factorisation (both ends, or the whole of a short line
    // by half 0), then phase 2 (the middle layer).
    void factorEnds(const LineThread& l, const double* D) const
    {
        const int j = l.j, m = nz / 2;
        auto d = [&](int k) { return D[nLines * k + j]; };
        if (nz < 3) {
            if (l.half != 0) return;
            IP(j, 0) = 1.0 / d(0);
            for (int k = 1; k < nz; ++k) {
                MU(j, k - 1) = IP(j, k - 1) * lo(j, k);
                IP(j, k) = 1.0 / (d(k) - MU(j, k - 1) * up(j, k - 1));
            }
            return;
        }
        if (l.half == 0) {
            IP(j, 0) = 1.0 / d(0);
            MU(j, 0) = IP(j, 0) * lo(j, 1);
            for (int k = 1; k < m; ++k) {
                IP(j, k) = 1.0 / (d(k) - MU(j, k - 1) * up(j, k - 1));
                MU(j, k) = IP(j, k) * lo(j, k + 1);
            }
        } else {
            IP(j, nz - 1) = 1.0 / d(nz - 1);
            MU(j, nz - 1) = IP(j, nz - 1) * up(j, nz - 2);
            for (int k = nz - 2; k > m; --k) {
                IP(j, k) = 1.0 / (d(k) - MU(j, k + 1) * lo(j, k + 1));
                MU(j, k) = IP(j, k) * up(j, k - 1);
            }
        }
    }
    void factorMiddle(const LineThread& l, const double* D) const
    {
        if (nz < 3 || l.half != 0) return;
        const int j = l.j, m = nz / 2;
        IP(j, m) = 1.0 / (D[nLines * m + j] - MU(j, m - 1) * up(j, m - 1) - MU(j, m + 1) * lo(j, m + 1));
    }

    // The line solve of y in place, in three phases.
    void solve(int phase, const LineThread& l, double* y) const
    {
        const int j = l.j, m = nz / 2;
        auto Y = [&](int k) -> double& { return y[nLines * k + j]; };
        if (nz < 3) {
            if (phase != 0 || l.half != 0) return;
            for (int k = 1; k < nz; ++k) Y(k) -= MU(j, k - 1) * Y(k - 1);
            Y(nz - 1) *= IP(j, nz - 1);
            for (int k = nz - 2; k >= 0; --k) Y(k) = IP(j, k) * (Y(k) - up(j, k) * Y(k + 1));
            return;
        }
        if (phase == 0) {
            if (l.half == 0)
                for (int k = 1; k < m; ++k) Y(k) -= MU(j, k - 1) * Y(k - 1);
            else
                for (int k = nz - 2; k > m; --k) Y(k) -= MU(j, k + 1) * Y(k + 1);
        } else if (phase == 1) {
            if (l.half == 0) Y(m) = IP(j, m) * (Y(m) - MU(j, m - 1) * Y(m - 1) - MU(j, m + 1) * Y(m + 1));
        } else {
            if (l.half == 0)
                for (int k = m - 1; k >= 0; --k) Y(k) = IP(j, k) * (Y(k) - up(j, k) * Y(k + 1));
            else
                for (int k = m + 1; k < nz; ++k) Y(k) = IP(j, k) * (Y(k) - lo(j, k) * Y(k - 1));
        }
    }
};

struct NoShared {};
struct NoRegisters {};

// What every line kernel takes: the colour's line matrix and factors, and
// the first line of the launch.
struct LineKernel {
    using Shared = NoShared;
    using Registers = NoRegisters;
    LineFactors f;
    int firstLine;
};

// The phases of a line kernel K: a thread past the last line does nothing
// in any phase (activeThreads bounds them for the emulator); the others run
// K::linePhase(p, line).  eachCoupledLayer
// calls fn(position, layer) for the layers whose coupling terms the
// thread's half forms.
template <class K>
struct LinePhases : LineKernel {
    void phase(int p, const vdev::ThreadIndex& t, Shared&, Registers&) const
    {
        const LineThread l = lineThread(t, f.nLines, firstLine);
        if (l.active) static_cast<const K&>(*this).linePhase(p, l);
    }
    int activeThreads(int, const vdev::ThreadIndex& t) const
    {
        const int left = f.nLines - firstLine - t.blockDim.x * t.block.x;
        return left > 0 ? left : 0;
    }
    template <class Fn>
    void eachCoupledLayer(const LineThread& l, Fn&& fn) const
    {
        for (int k = firstCoupledLayer(l.half, f.nz); k < endCoupledLayer(l.half, f.nz); ++k) fn(f.nLines * k + l.j, k);
    }
};

// setupOneColorTF, first colour: the line factorisation of diag.
struct SetupFirstColor : LinePhases<SetupFirstColor> {
    const double* diag;
    int phases() const { return 2; }
    void linePhase(int p, const LineThread& l) const
    {
        if (p == 0) f.factorEnds(l, diag);
        else f.factorMiddle(l, diag);
    }
};

// setupOneColorTF, other colours: modDiag = diag - L (previous colour's
// row-sum responses), then its line factorisation.
struct SetupOtherColor : LinePhases<SetupOtherColor> {
    Ell ell;
    const double* diag;
    double* modDiag;
    Neighbour prevRowSum;
    int phases() const { return 3; }
    void linePhase(int p, const LineThread& l) const
    {
        if (p == 0)
            eachCoupledLayer(l, [&](int q, int k) {
                modDiag[q] = ell.subtract(diag[q], l.j, f.nLines, k, prevRowSum);
            });
        else if (p == 1)
            f.factorEnds(l, modDiag);
        else
            f.factorMiddle(l, modDiag);
    }
};

// computeRowSumTF: rowSum = T~^-1 (0.9 U 1) of the line.
struct RowSum : LinePhases<RowSum> {
    Ell ell;
    double* rowSum;
    int phases() const { return 4; }
    void linePhase(int p, const LineThread& l) const
    {
        if (p == 0)
            eachCoupledLayer(l, [&](int q, int k) { rowSum[q] = ell.rowSum(0.0, l.j, f.nLines, k); });
        else
            f.solve(p - 1, l, rowSum);
    }
};

// forwardSolveTF: x = T~^-1 (x - L prevX) (first colour: no coupling).
struct ForwardSolve : LinePhases<ForwardSolve> {
    Ell ell;  // entries 0 for the first colour
    double* x;
    Neighbour prevX;
    int phases() const { return 4; }
    void linePhase(int p, const LineThread& l) const
    {
        if (p > 0)
            f.solve(p - 1, l, x);
        else if (ell.entries > 0)
            eachCoupledLayer(l, [&](int q, int k) { x[q] = ell.subtract(x[q], l.j, f.nLines, k, prevX); });
    }
};

// backwardSolveTF: x -= T~^-1 (U nextX), through `work`.
struct BackwardSolve : LinePhases<BackwardSolve> {
    Ell ell;
    double* work;
    double* x;
    Neighbour nextX;
    int phases() const { return 5; }
    void linePhase(int p, const LineThread& l) const
    {
        if (p == 0)
            eachCoupledLayer(l, [&](int q, int k) { work[q] = ell.add(0.0, l.j, f.nLines, k, nextX); });
        else if (p < 4)
            f.solve(p - 1, l, work);
        else
            eachCoupledLayer(l, [&](int q, int) { x[q] -= work[q]; });
    }
};

// prepareP2Pdata: lines 0 .. nLow - 1 of the colour's own block go to
// lowBuffer, lines nLow .. nLow + nHigh - 1 to highBuffer (grid z 0 and 1;
// a one-buffer launch has grid z 1 and nHigh 0), layer-major with the
// buffer's line count as stride.
struct Gather {
    using Shared = NoShared;
    using Registers = NoRegisters;
    const double* source;
    double* lowBuffer;
    double* highBuffer;
    int nLines, nz, nLow, nHigh;
    int phases() const { return 1; }
    void phase(int, const vdev::ThreadIndex& t, Shared&, Registers&) const
    {
        const int p = t.block.x * t.blockDim.x + t.thread.x;
        const int k = t.block.y * t.blockDim.y + t.thread.y;
        if (k >= nz) return;
        if (t.block.z == 0) {
            if (p < nLow) lowBuffer[nLow * k + p] = source[nLines * k + p];
        } else if (p < nHigh) {
            highBuffer[nHigh * k + p] = source[nLines * k + nLow + p];
        }
    }
};

}  // namespace nf_kernels
