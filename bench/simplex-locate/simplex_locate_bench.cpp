// Location of 10^5 cells' gamma points in the gamma-space simplices, d = 2
// and 4 (Kuhn simplices), from a parallel loop over cells, at one thread and
// at more.  The points are drawn at random, so a search reads a random
// leaf (a cache answer reads the cell's own copy of its simplex matrix);
// the d = 4 case with 16 leaves (all in cache) shows the cost of the
// arithmetic alone.  Passes:
//   first   the first pass: every cell searches, leaves are built;
//   hit     the same points again: every answer from the cell's cache,
//           weights with derivatives (hit/vo: values only);
//   near    the points alternate between two nearby positions: cache answers
//           where the point stays in its simplex, searches where it leaves.
// Figures are nanoseconds per location (the best of the repeats), the share
// of cache answers in the near passes, and the speed-up against one thread
// (and its ratio to the thread count).  Chunks of 1024 cells go to the
// threads as they come free, so that a thread the machine's other work
// holds back does not hold back the pass.
//
// Usage: simplex_locate_bench [--cells N] [--threads 1,2,4,8] [--repeat R]

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CSAT/CSP_SimplexTable.h"
#include "tests/SourceCode/CSAT/KuhnTriangulation.h"

using ovrix::ADscalar;
using ovrix::ADvector_T;

namespace {

struct Case {
    int d;
    double precision;  // leaves of edge 1/64 (d = 2 at 0.01), 1/8 (d = 4 at 0.1), 1/2 (0.3)
};

// Gamma variables of every cell: d values, each with a derivative with
// respect to one unknown of its cell.
std::vector<ADscalar> cellGammas(int d, int cells, double from, double to, double jitter, unsigned seed,
                                 const std::vector<ADscalar>* around)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(from, to);
    std::normal_distribution<double> nudge(0.0, jitter);
    std::vector<ADscalar> g(static_cast<std::size_t>(d) * cells);
    for (std::size_t i = 0; i < g.size(); ++i) {
        const double v = around ? std::clamp((*around)[i].value + nudge(random), from, to) : u(random);
        g[i] = v;
        g[i].makeIndependent(i);
    }
    return g;
}

struct Pass {
    double nsPerLocation = 0.0;
    double cacheShare = 0.0;
};

// One pass over all cells at `threads` threads.
Pass locateAll(CSP_SimplexTable& table, CSP_PointStore& store, const std::vector<ADscalar>& gammas, int cells,
               int threads, bool valuesOnly)
{
    const int d = table.dim();
    long cacheAnswers = 0;
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads) reduction(+ : cacheAnswers)
    {
        ADvector_T lambda(static_cast<std::size_t>(d + 1));
        std::vector<int> vertices;
        vertices.reserve(static_cast<std::size_t>(d + 1));
        const CSP_SimplexTable::LeafEntry* leaf = nullptr;
        bool fromCache = false;
#pragma omp for schedule(dynamic, 1024)
        for (int c = 0; c < cells; ++c) {
            table.locate(&gammas[static_cast<std::size_t>(c) * d], static_cast<unsigned>(c), store, lambda, vertices,
                         leaf, fromCache, valuesOnly);
            cacheAnswers += fromCache;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds * 1e9 / cells, static_cast<double>(cacheAnswers) / cells};
}

struct Row {
    double first = 0.0, hit = 0.0, hitValues = 0.0, near = 0.0, nearShare = 0.0;
    std::size_t leaves = 0;
};

Row measure(const Case& c, int cells, int threads, int repeat)
{
    const std::vector<ADscalar> a = cellGammas(c.d, cells, 0.01, 0.99, 0.0, 7, nullptr);
    // Moves of a tenth of a leaf edge or so.
    const std::vector<ADscalar> b = cellGammas(c.d, cells, 0.01, 0.99, 0.2 * c.precision, 8, &a);
    CSP_SimplexTable table(c.d);
    table.initialize(c.d + 2, 2, c.precision, 1e-15, cells, trux_test::kuhnSimplices(c.d));
    CSP_PointStore store;
    Row row;
    row.first = locateAll(table, store, a, cells, threads, false).nsPerLocation;
    row.leaves = store.leaves().size();
    row.hit = row.hitValues = row.near = 1e300;
    for (int r = 0; r < repeat; ++r) {
        row.hit = std::min(row.hit, locateAll(table, store, a, cells, threads, false).nsPerLocation);
        row.hitValues = std::min(row.hitValues, locateAll(table, store, a, cells, threads, true).nsPerLocation);
    }
    for (int r = 0; r < repeat; ++r) {
        // a -> b and b -> a: the same moves, both ways.
        for (const auto* g : {&b, &a}) {
            const Pass p = locateAll(table, store, *g, cells, threads, false);
            row.near = std::min(row.near, p.nsPerLocation);
            row.nearShare = p.cacheShare;
        }
    }
    return row;
}

std::vector<int> parseList(const std::string& s)
{
    std::vector<int> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');) out.push_back(std::atoi(item.c_str()));
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    int cells = 100000;
    int repeat = 5;
    std::vector<int> threadCounts = {1, 2, 4, omp_get_max_threads()};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--cells") cells = std::atoi(argv[i + 1]);
        else if (key == "--threads") threadCounts = parseList(argv[i + 1]);
        else if (key == "--repeat") repeat = std::atoi(argv[i + 1]);
    }
    ovrix::ADworkspace::initializeThisThread();
#pragma omp parallel
    ovrix::ADworkspace::initializeThisThread();

    std::printf("%2s %8s %7s %7s %10s %8s %8s %8s %7s %9s %9s\n", "d", "cells", "leaves", "threads", "first ns",
                "hit ns", "hit/vo", "near ns", "near %", "hit x", "near x");
    for (const Case c : {Case{2, 0.01}, Case{4, 0.1}, Case{4, 0.3}}) {
        Row one;
        for (int threads : threadCounts) {
            const Row row = measure(c, cells, threads, repeat);
            if (threads == threadCounts.front()) one = row;
            const double hitSpeedup = one.hit / row.hit;
            const double nearSpeedup = one.near / row.near;
            std::printf("%2d %8d %7zu %7d %10.1f %8.1f %8.1f %8.1f %6.1f%% %5.2f/%.2f %5.2f/%.2f\n", c.d, cells,
                        row.leaves, threads, row.first, row.hit, row.hitValues, row.near, 100.0 * row.nearShare,
                        hitSpeedup, hitSpeedup / threads, nearSpeedup, nearSpeedup / threads);
        }
    }
    return 0;
}
