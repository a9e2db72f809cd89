#pragma once
// Hybrid l1 Gauss-Seidel smoother.
//
// The rows are split into the level's logical blocks (AMGMatrix.h).  Inside
// a block the sweep is Gauss-Seidel (forward for pre-smoothing, backward for
// post-smoothing, which keeps the cycle symmetric for symmetric matrices);
// values of other blocks are read as they stood at the start of the sweep,
// so blocks never see each other's updates mid-sweep and the result is the
// same on every run with the same block count.  Each row relaxes with
//     x_i += (b_i - (A x)_i) / d_i,
//     d_i = a_ii + sign(a_ii) * sum_{j outside the block} |a_ij|,
// the l1 augmentation that keeps the block-Jacobi coupling convergent.  With
// one block it is plain Gauss-Seidel.  A row whose d_i is 0 is not relaxed.
//
// Only the entries other blocks read (the halo) are snapshot before each
// sweep.  Set-up allocates everything; sweeps allocate nothing.

#include "AMGMatrix.h"

namespace amg {

class HybridSmoother {
public:
    void setup(const CsrMatrix& a, const Vector<int>& diagonal, int blocks);
    // `sweeps` forward sweeps on A x = b, starting from x, in a team of their own.
    void forward(const CsrMatrix& a, const double* b, double* x, int sweeps);
    // `sweeps` backward sweeps.
    void backward(const CsrMatrix& a, const double* b, double* x, int sweeps);

    // The same sweeps as worksharing loops for a team that the caller has
    // started (every thread calls; outside a parallel region it runs
    // serially).  haloReady: the first sweep's snapshot was already taken
    // with copyHalo for every block, followed by a barrier.
    template <bool kForward>
    void sweepsInTeam(const CsrMatrix& a, const double* b, double* x, int sweeps, bool haloReady = false);
    // Snapshot of the entries of block t that other blocks read.
    void copyHalo(int t, const double* x)
    {
        for (int h = haloStarts_[t]; h < haloStarts_[t + 1]; ++h) snapshot_[halo_[h]] = x[halo_[h]];
    }

private:
    template <bool kForward>
    void relaxBlock(int t, const CsrMatrix& a, const double* b, double* x) const;

    int blocks_ = 1;
    Vector<double> inverseDiagonal_;
    Vector<int> haloStarts_;  // blocks_ + 1
    Vector<int> halo_;        // rows of block t that other blocks read
    Vector<double> snapshot_;
    Vector<unsigned char> readFlags_;  // set-up scratch: rows that other blocks read
};

}  // namespace amg
