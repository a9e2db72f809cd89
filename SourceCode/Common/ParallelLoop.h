#pragma once
// How many threads a data-parallel loop starts.
//
// One threshold: a loop with fewer than 2 kParallelLoopThreshold units of
// work runs on the calling thread, and a longer one gets the threads
// available (see loopThreads for why no team in between), because
// starting and joining a thread team costs more than a short share of work
// (and on a busy machine a team of spinning threads waits for the slowest
// one to be scheduled at every join).  A unit is one iteration of a simple
// loop (a copy, a compaction, a grid fill); such loops use
// `#pragma omp parallel for schedule(static) if (n >= kParallelLoopThreshold)`
// or `num_threads(loopThreads(n, available))`.  Loops whose iterations cost
// more pass a weight: the per-cell and per-connection loops of a Newton
// iteration (property evaluation, accumulation and flux terms with
// derivatives, variable updates) weigh kCellLoopWeight units per cell, so a
// grid of a few hundred cells runs them on one thread.
//
// Loops that divide fixed parts among their team (the reservoir's per-thread
// cell and connection lists: thread t of a team of T takes parts t, t + T,
// ...) give every part the same work in the same order whatever the team
// size, so capping the team never changes their results.

#include <algorithm>

#include <omp.h>

inline constexpr int kParallelLoopThreshold = 4096;

// Units of work of one cell (or connection) in the Newton iteration's loops.
inline constexpr int kCellLoopWeight = 16;

// Threads for a loop of `iterations` iterations of `weight` units each: 1
// when the work is below two kParallelLoopThreshold units, else all
// `available`.  No team between the two: the OpenMP runtime (libgomp) ends
// the threads that a smaller team leaves idle and starts them anew for the
// next larger one, and a region of 2 threads between two of 8 cost about
// 0.9 ms of thread starts (8 threads ran the 4,840-cell flood 1.5 times
// slower than 1).  A team of one starts no region and ends no thread.
inline int loopThreads(long long iterations, int available, int weight = 1)
{
    const long long work = std::max(iterations, 0LL) * static_cast<long long>(std::max(weight, 1));
    const long long wanted = work / kParallelLoopThreshold;
    return wanted <= 1 ? 1 : std::max(available, 1);
}

// Sum over i in [0, n) on up to `threads` threads, rounded the same way in
// every run with the same team: addTerm(share, i) adds term i to a thread's
// share (a value-initialised Sum), each thread takes its contiguous share of
// the indices in order, and the shares are added (Sum::operator+=) in thread
// order.  (An OpenMP reduction adds the threads' partial sums in the order
// they finish, so with three or more threads a sum, and every result after
// it, changes from run to run in its last bits.)  Called outside parallel
// regions.
template <class Sum, class AddTerm>
Sum orderedSumOf(long long n, int threads, AddTerm&& addTerm)
{
    constexpr int kMostShares = 256;
    threads = std::clamp(threads, 1, kMostShares);
    if (threads == 1 || n < 2) {
        Sum sum{};
        for (long long i = 0; i < n; ++i) addTerm(sum, i);
        return sum;
    }
    Sum shares[kMostShares];
    int team = 1;
#pragma omp parallel num_threads(threads)
    {
        const int size = omp_get_num_threads();
        const int t = omp_get_thread_num();
        if (t == 0) team = size;
        Sum share{};
        const long long end = n * (t + 1) / size;
        for (long long i = n * t / size; i < end; ++i) addTerm(share, i);
        shares[t] = share;
    }
    Sum sum{};
    for (int t = 0; t < team; ++t) sum += shares[t];
    return sum;
}

// Sum of term(i) over i in [0, n), as orderedSumOf.
template <class Term>
double orderedSum(long long n, int threads, Term&& term)
{
    return orderedSumOf<double>(n, threads, [&term](double& sum, long long i) { sum += term(i); });
}
