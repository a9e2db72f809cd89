#pragma once
// Working storage that one block linear system shares with every block
// matrix of its tree while the matrices are filled from the residual and
// reduced.
//
// Scratch: one set of dense work arrays per worker (an OpenMP thread of the
// outermost active parallel region), sized once for the system's largest
// cell (nEquations unknowns, nPrimary of them primary) and reused by every
// extraction, reduction and back substitution; nothing is allocated inside
// the per-cell loops.  The workspace belongs to its linear system: two
// systems never share or free each other's scratch.
//
// Source: where the residual of the current extraction is, read-only while
// the matrices fill their blocks.  A block matrix finds its residual rows
// from the distance between its own full-vector pointer and `vectorBase`
// (residual row r corresponds to entry r of the system's full vector).
//
// Threading: scratch() returns the calling worker's set; the sets are
// created on the constructing thread.  Parallel loops of the block matrices
// open a region only when none is active, so a nested loop (a wrapper's
// parallel loop over its sub-matrices calling a sub-matrix's loop) runs on
// the outer worker and uses that worker's scratch.

#include <cstdint>
#include <vector>

#include <omp.h>

#include "ovrix/ADscalar.h"

// Whether a loop over `count` items (cells, rows) opens a parallel region:
// only when none is active, the run has more than one thread and the loop
// is long enough to pay for a team.  A cell's work in these loops (a block
// row of a product, a block reduction, a copy) takes tens to hundreds of
// nanoseconds.  On a machine of its own, the 4,840-cell water flood at
// eight threads ran in 7.5, 6.5, 6.6 and 8.0 s with thresholds of 512,
// 1024, 2048 and 8192 cells.  On a busy machine every team costs far more
// (a descheduled worker keeps the others spinning at each barrier), which
// no threshold mends: `trux` runs with a short spin count unless the user
// sets a policy (Optimization/Drivers/OpenMPWaitPolicy.h).
constexpr int kParallelMinimumItems = 1024;
inline bool runParallel(int count)
{
    return count >= kParallelMinimumItems && omp_get_max_threads() > 1 && !omp_in_parallel();
}
// The same for loops over facility sub-matrices, each a sizeable piece of
// work.
constexpr int kParallelMinimumFacilities = 8;
inline bool runParallelOverFacilities(int count)
{
    return count >= kParallelMinimumFacilities && omp_get_max_threads() > 1 && !omp_in_parallel();
}

// The same for plain vector loops (copies, sums, zero fills) over `count`
// doubles, each a nanosecond or less of work on data in the thread's own
// cache.  The vectors these loops pass over were mostly written by the
// team just before, and one thread reading them takes every cache line from
// another processor: on 8 threads the copies around each pressure
// multigrid application (9,000 doubles in, 9,000 out) cost 15 ns an entry
// on the calling thread, 0.13 and 0.09 ms, against 0.02 ms each split over
// the team; with the two passes of the CPR application over the 27,000
// unknowns the linear solution of SPE9 on 8 threads went from 3.32-3.38 s
// to 2.84-2.88 s (threshold 32768 before).
constexpr int kParallelMinimumEntries = 4096;
inline bool runParallelOverEntries(int count)
{
    return count >= kParallelMinimumEntries && omp_get_max_threads() > 1 && !omp_in_parallel();
}

// body(i) for i in [0, count): an OpenMP loop with a static schedule when
// `parallel`, else a plain loop on the calling thread that does not enter
// the OpenMP runtime at all (an `if (false)` region still builds a team of
// one, which costs more than a short loop).
template <class Body>
inline void forEachIndex(int count, bool parallel, Body&& body)
{
    if (parallel) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < count; ++i) body(i);
    } else {
        for (int i = 0; i < count; ++i) body(i);
    }
}

// Index of the calling worker: its thread number in the innermost active
// parallel region, 0 outside any.
int workerSlot();

struct ExtractionSource {
    const ovrix::ADscalar* residualRows = nullptr;
    const double* vectorBase = nullptr;
    std::int64_t rowCount = 0;
};

class BlockWorkspace {
public:
    struct Scratch {
        int* pivots;        // 2 * nEquations
        double* product;    // nEquations^2: workspace of in-place products
        double* row;        // nEquations: one gathered residual row
        double* coupling;   // nEquations^2: primary-by-secondary derivatives
        double* secondary;  // nEquations^2: secondary-by-secondary matrix
    };

    // One scratch set per worker slot for cells of nEquations unknowns;
    // slots: the largest number of workers of any parallel region that runs
    // block-matrix work (at least 1).
    BlockWorkspace(int nEquations, int nPrimary, int slots);
    BlockWorkspace(const BlockWorkspace&) = delete;
    BlockWorkspace& operator=(const BlockWorkspace&) = delete;

    // The calling worker's set; a slot beyond the sets is a fatal internal
    // error (the run's thread count grew after the system was built).
    Scratch& scratch();

    int nEquations() const { return nEquations_; }
    int nPrimary() const { return nPrimary_; }
    int slotCount() const { return static_cast<int>(sets_.size()); }

    ExtractionSource source;

private:
    int nEquations_;
    int nPrimary_;
    std::vector<Scratch> sets_;
    std::vector<int> pivotStore_;
    std::vector<double> valueStore_;
};

// Derivatives of `row` with respect to the nVars consecutive unknowns from
// global unknown `first` into V[0 .. nVars-1] (zeros where the row has no
// entry).  The derivative entries are found by bisection, so the result does
// not depend on the order in which blocks are visited.
void gatherRow(const ovrix::ADscalar& row, std::uint64_t first, int nVars, double* V);
