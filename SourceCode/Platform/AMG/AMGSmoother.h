#pragma once
// Hybrid l1 Gauss-Seidel smoother.
//
// The rows are split into `blocks` blocks (the partition below).  Inside a
// block the sweep is Gauss-Seidel over the block's rows in ascending order
// (forward for pre-smoothing, descending for post-smoothing, which keeps
// the cycle symmetric for symmetric matrices); values of other blocks are
// read as they stood at the start of the sweep, so blocks never see each
// other's updates mid-sweep and the result is the same on every run with
// the same block count.  Each row relaxes with
//     x_i += (b_i - (A x)_i) / d_i,
//     d_i = a_ii + sign(a_ii) * (s_i + r_i),
//     s_i = sum_{j outside the block} |a_ij|,
//     r_i = min(sum_{j outside} max(|a_ij|, |a_ji|) - s_i,  4 sqrt(s_i (|a_ii| + s_i))),
// the l1 augmentation that keeps the block-Jacobi coupling convergent.  The
// transposes' part r_i matters on unsymmetric matrices (pressure systems
// whose rows the decoupling weights differently): with s_i alone a row whose
// neighbour across the boundary couples back far more strongly is relaxed
// too far, and the V-cycle diverged on a flood's pressure matrix at 3, 5, 6
// and 8 blocks.  Its bound keeps rows that read other blocks weakly (and
// those that read none) as they were.  With one block it is plain
// Gauss-Seidel: nothing lies outside the block, d_i = a_ii.  A row whose d_i
// is 0 is not relaxed.
//
// Partition: the couplings a block boundary cuts are relaxed as Jacobi, so
// of the partitions at hand the smoother takes the one whose boundaries cut
// the least coupling (the sum of |a_ij| over the cut entries, each pair
// counted both ways).  Each partition puts the rows in the order of a key
// (ties in row order) and deals them out in shares of n / blocks: the row
// itself (ranges of consecutive rows); on a grid numbered layer by layer
// (most rows' farthest forward coupling at one offset, the layer's size s)
// its areal position i mod s (slabs through every layer); and keys the
// caller passes (a coarse level's rows take those of the points they stand
// for, so that a finer level's slabs stay slabs).  Ranges of a layered grid
// cut a whole layer's vertical couplings at every block boundary: on a
// 36,000-cell flood's pressure matrix (60 x 60 x 10 cells) slabs cut a
// fifteenth of that coupling, and at 8 blocks the V-cycles an application
// of the transposed hierarchy fell from 2.65 to 1.83 (1.74 with one block).
// A block is stored as its runs of consecutive rows.  A set-up on the
// pattern of the last one (new values on the same hierarchy) keeps its
// partition.
//
// Only the entries other blocks read (the halo) are snapshot before each
// sweep; rows that read no other block's entry take a loop without the
// test.  A sweep from x = 0 needs no snapshot: the other blocks' entries are
// 0 (the first pre-smoothing sweep of every coarse level of a V-cycle).
// Forward from x = 0, a row reads only the rows of its own block before it
// (the rest of x is still 0); set-up lists the places of those entries of
// each row, so that the sweep walks them alone, without the products by zero
// on its chain of dependent subtractions.  Read in place, they bring the
// rows into the cache for the residual that follows the sweep: copied apart
// (12 bytes an entry) the sweep took half the time, but the residual and the
// backward sweeps after it gave more than half of that back in misses on the
// matrix (SPE9 and a 36,000-cell flood at one thread).
// Of sweeps in a row, each block's sweep leaves the snapshot of its halo
// for the next one in the other of two buffers, which saves a barrier a
// sweep.  The second buffer is kept only where the cycle sweeps in a row
// (chainSweeps); elsewhere such sweeps take a snapshot and a barrier each.
//
// Team work: the multigrid runs a whole V-cycle in one team; thread t of a
// team of T works on blocks t, t + T, ... (the `own` kernels), or takes the
// snapshot of a range of rows of its own (snapshotRows), and the cycle
// places the barriers.  A kernel that writes the rows a thread's own first
// sweep reads without a barrier between (the clearing of x, the
// restriction) walks the same blocks' runs (forEachRun).  forward and
// backward run whole sweeps in a team of their own.  Set-up allocates
// everything; sweeps allocate nothing.

#include "AMGMatrix.h"

#include <algorithm>
#include <vector>

namespace amg {

// Scratch of the smoothers' set-up.  The levels of a hierarchy are set up one
// after another, so they share one: on the 144,000-cell flood's pressure
// matrix at 8 threads each level's own copy came to some 4 MB.
struct SmootherScratch {
    Vector<unsigned char> readFlags;  // rows that other blocks read
    Vector<int> candidate;            // another partition's blocks
    Vector<int> candidateKeys;        // and its keys
    Vector<int> rank;
    Vector<double> cut;
};

class HybridSmoother {
public:
    // inheritedKeys: an order of the rows to deal blocks from, to consider
    // (nullptr: none).  samePattern: the matrix has the pattern of the last
    // set-up's, whose partition is then kept.
    void setup(const CsrMatrix& a, const Vector<int>& diagonal, int blocks, SmootherScratch& scratch,
               const int* inheritedKeys = nullptr, bool samePattern = false);
    // Keeps the second snapshot buffer (on) or gives it up (off).  With it,
    // each sweep that another follows leaves the next one's snapshot
    // (relaxOwn's `next`).  The hierarchy sets it after every set-up.
    void chainSweeps(bool on);
    // Sweeps in a row take the second buffer.
    bool chainsSweeps() const { return blocks_ > 1 && !snapshot_[1].empty(); }
    // `sweeps` forward sweeps on A x = b, starting from x, in a team of their own.
    void forward(const CsrMatrix& a, const double* b, double* x, int sweeps);
    // `sweeps` backward sweeps.
    void backward(const CsrMatrix& a, const double* b, double* x, int sweeps);

    // Snapshot of the halo of the blocks thread t of a team of T owns, into
    // snapshot buffer `buffer` (0 or 1).
    void snapshotOwn(int t, int T, const double* x, int buffer = 0)
    {
        for (int k = t; k < blocks_; k += T) copyHalo(k, x, buffer);
    }
    // Snapshot of the halo entries of rows [begin, end), whatever the blocks.
    void snapshotRows(int begin, int end, const double* x, int buffer = 0)
    {
        double* snapshot = snapshot_[buffer].data();
        const int* first = std::lower_bound(sortedHalo_.data(), sortedHalo_.data() + sortedHalo_.size(), begin);
        for (const int* h = first; h != sortedHalo_.data() + sortedHalo_.size() && *h < end; ++h)
            snapshot[*h] = x[*h];
    }
    // One sweep of the blocks thread t of T owns, reading the other blocks'
    // entries from snapshot buffer `buffer`; after a snapshot of every block
    // and a barrier, or with fromZero when x is 0 everywhere.  With
    // next >= 0 each block's halo goes into buffer `next` once the block is
    // relaxed: the snapshot of the sweep that follows after a barrier,
    // without a barrier of its own (the sweep still running in other
    // blocks reads only `buffer`); only where chainsSweeps().
    template <bool kForward>
    void relaxOwn(int t, int T, const CsrMatrix& a, const double* b, double* x, bool fromZero, int buffer = 0,
                  int next = -1)
    {
        for (int k = t; k < blocks_; k += T) {
            if (fromZero) relaxBlock<kForward, true>(k, a, b, x, buffer);
            else relaxBlock<kForward, false>(k, a, b, x, buffer);
            if (next >= 0) copyHalo(k, x, next);
        }
    }
    // f(begin, end) for each run [begin, end) of consecutive rows of block k.
    template <class F>
    void forEachRun(int k, F&& f) const
    {
        for (int r = runStarts_[k]; r < runStarts_[k + 1]; ++r) f(runs_[2 * r], runs_[2 * r + 1]);
    }
    int blocks() const { return blocks_; }
    // Key of row i: its place in the order the blocks were dealt from
    // (the row itself for ranges, its areal position for slabs).
    int keyOf(int i) const { return keys_[i]; }

private:
    // Snapshot of the entries of block t that other blocks read.
    void copyHalo(int t, const double* x, int buffer)
    {
        double* snapshot = snapshot_[buffer].data();
        for (int h = haloStarts_[t]; h < haloStarts_[t + 1]; ++h) snapshot[halo_[h]] = x[halo_[h]];
    }
    // owner_ and keys_: the partition that cuts the least coupling.
    void partition(const CsrMatrix& a, const int* inheritedKeys, SmootherScratch& s);
    // s.candidate: the rows in the order of their keys (ties in row order),
    // dealt out in shares of n / blocks.
    void dealByKey(int n, const int* keys, SmootherScratch& s);
    // Sum of |a_ij| over the entries whose row and column lie in different
    // blocks (each cut pair counted both ways).
    double cutCoupling(const CsrMatrix& a, const int* owner, SmootherScratch& s);
    // Rows per layer of a grid numbered layer by layer, 0 when none shows.
    int layerStride(const CsrMatrix& a, SmootherScratch& s);
    template <bool kForward, bool kFromZero>
    void relaxBlock(int t, const CsrMatrix& a, const double* b, double* x, int buffer) const;
    template <bool kForward>
    void sweeps(const CsrMatrix& a, const double* b, double* x, int count);

    int blocks_ = 1;
    Vector<double> inverseDiagonal_;
    Vector<int> owner_;       // block of each row
    Vector<int> keys_;        // order of the rows the blocks were dealt from
    Vector<int> runs_;        // begin, end of each run, block by block
    Vector<int> runStarts_;   // blocks_ + 1, in runs
    Vector<int> haloStarts_;  // blocks_ + 1
    Vector<int> halo_;        // rows of block t that other blocks read, block by block
    Vector<int> sortedHalo_;  // the same rows in ascending order
    Vector<double> snapshot_[2];        // the second one empty unless chainSweeps(true)
    Vector<unsigned char> reachesOut_;  // rows with a column in another block
    // The entries a forward sweep from x = 0 reads, block by block: of each
    // row in the block's order, the places in the matrix of its columns of
    // the block before the row, in the row's order (the others multiply
    // zeros).  Each block's on a cache line of its own: the threads of the
    // set-up append to them side by side.
    struct alignas(64) ZeroStartRows {
        Vector<int> entries;
    };
    std::vector<ZeroStartRows> zeroBlocks_;  // at least blocks_
    Vector<int> zeroEnds_;                   // per row, the end of its entries in its block's arrays
};

}  // namespace amg
