#pragma once
// Fixed parts of a loop (the reservoir's per-thread cell lists) handed out
// in chunks, so that a thread done with its own parts helps with the rest.
//
// Thread t of a team of T first takes the chunks of its own parts (t,
// t + T, ...) in order, which keeps their data in its cache as when each
// part went to its thread alone; then it takes whatever chunks are still
// unclaimed in the other parts, from part t + 1 on.  Every index of every
// part is handed out exactly once per pass.  For loops whose iterations do
// not depend on the thread that runs them (a cell's properties), the
// results are those of the fixed split; only the work is balanced: on SPE9
// the parts of the gas cap evaluate three phases a cell where the others
// evaluate two, and at 8 threads the slowest thread of a property pass
// took 1.25 times the mean.
//
// reset() before each pass, on one thread, outside the team (it allocates
// only when the part count grows); claim() from every thread of the team.
// The claims are relaxed atomic counters, one cache line each; the team's
// closing barrier orders the chunks' writes for whoever reads them next.

#include <algorithm>
#include <atomic>
#include <memory>

class PartChunks {
public:
    // Every chunk of `parts` parts unclaimed.
    void reset(int parts)
    {
        if (parts > capacity_) {
            counters_ = std::make_unique<Counter[]>(static_cast<std::size_t>(parts));
            capacity_ = parts;
        }
        parts_ = parts;
        for (int p = 0; p < parts; ++p) counters_[p].next.store(0, std::memory_order_relaxed);
    }

    // f(part, begin, end) for the chunks [begin, end) of `chunk` indices
    // that thread t of a team of T claims; size(part): the part's index
    // count.
    template <class Size, class F>
    void claim(int t, int T, int chunk, Size&& size, F&& f)
    {
        chunk = std::max(chunk, 1);
        const auto drain = [&](int p) {
            const int n = size(p);
            for (;;) {
                const long long begin =
                    static_cast<long long>(counters_[p].next.fetch_add(1, std::memory_order_relaxed)) * chunk;
                if (begin >= n) return;
                f(p, static_cast<int>(begin), static_cast<int>(std::min<long long>(n, begin + chunk)));
            }
        };
        for (int p = t; p < parts_; p += T) drain(p);
        for (int q = 1; q < parts_; ++q) drain((t + q) % parts_);
    }

    int parts() const { return parts_; }

private:
    struct alignas(64) Counter {
        std::atomic<int> next{0};
    };
    std::unique_ptr<Counter[]> counters_;
    int parts_ = 0;
    int capacity_ = 0;
};
