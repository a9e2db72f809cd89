// Property evaluation (computeCellProperties, full AD) and status update
// (updatePhaseStatus, values-only interpolation) of the gamma formulation
// over 10^5 cells of a four-component gamma fluid (CO2, C1, C3, n-C10 at
// 350 K), from parallel loops over cells, at one thread and at more.  The
// cells' gamma points are drawn at random in a patch of a few octree leaves
// at pressures 60 to 100 bar (two-phase, below the near-critical band); a
// first pass tabulates the corners (warm-up), then every timed pass finds
// the tables warm and every cell in its cached simplex.
// Figures: nanoseconds per cell (best of the repeats), the speed-up against
// one thread and its ratio to the thread count, and the heap allocations
// per cell of the timed passes (operator new counted).
//
// Usage: gamma_assembly_bench [--cells N] [--threads 1,8] [--repeat R]

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Fluids/CSP_Interpolation.h"
#include "Fluids/GammaFluid.h"
#include "Formulations/GammaVariableFormulation.h"
#include "Input/SimulatorData.h"
#include "Layout/FluidModelCode.h"
#include "Layout/GlobalCounts.h"
#include "Layout/PhaseIndices.h"
#include "ovrix/AD.h"
#include "ovrix/ADworkspace.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Every operator new of the program counted; the storage is malloc's, so
// the deletes free it (GCC cannot see that the pair matches).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

std::vector<int> parseList(const std::string& s)
{
    std::vector<int> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');) out.push_back(std::atoi(item.c_str()));
    return out;
}

void setUpInput(int cells)
{
    setCellPropertyLayout(4, 2, cells);
    SimulatorData& data = SimulatorData::instance();
    data.fluid.nc = 4;
    data.fluid.np = 2;
    data.grid.nb = cells;
    data.fluid.componentNames = {"CO2", "C1", "C3", "NC10"};
    data.fluid.gasOilTable.loadRows({0.0, 0.0, 1.0, 0.0, 0.3, 0.1, 0.4, 0.5, 0.7, 0.5, 0.0, 1.5});
    data.fluid.waterOilTable.loadRows({0.0, 0.0, 1.0, 0.0, 0.3, 0.1, 0.4, 0.5, 0.7, 0.5, 0.0, 1.5});
    data.fluid.csatParameters = {29, 20.0, 300.0, 1, 350.0, 350.0, 1e-3, 1e-3, 1.0, 10.0, 6, 0, 0.05};
    data.fluid.isCSAT = true;
    data.fluid.fillCsatSettings();
    data.fluid.simplexTable = {{0, 1, 3}, {0, 2, 3}};
    data.controls.fluidModel = static_cast<int>(FluidModelCode::GAMMA);
    data.controls.formulation = kGammaVariableFormulation;
    setPhaseIndices(0, 1, -1);
}

struct Timing {
    double properties = 1e300;
    double status = 1e300;
    double allocationsPerCell = 0.0;
};

}  // namespace

int main(int argc, char** argv)
{
    int cells = 100000;
    int repeat = 3;
    std::vector<int> threadCounts = {1, omp_get_max_threads()};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--cells") cells = std::atoi(argv[i + 1]);
        else if (key == "--threads") threadCounts = parseList(argv[i + 1]);
        else if (key == "--repeat") repeat = std::atoi(argv[i + 1]);
    }
    const int maxThreads = *std::max_element(threadCounts.begin(), threadCounts.end());
    ovrix::ADworkspace::initializeThisThread();
#pragma omp parallel num_threads(maxThreads)
    ovrix::ADworkspace::initializeThisThread();
    setUpInput(cells);

    std::vector<std::unique_ptr<GammaFluid>> fluids;
    for (int t = 0; t < maxThreads; ++t) fluids.push_back(std::make_unique<GammaFluid>());
    GammaVariableFormulation formulation;
    const std::size_t width = static_cast<std::size_t>(GlobalCounts::propertyCount);

    // Rows: P, nu, gamma as the cell's unknowns 4i .. 4i + 3.
    std::vector<ADscalar> rows(width * static_cast<std::size_t>(cells));
    std::vector<int> status(static_cast<std::size_t>(cells), kGammaModeBoth);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int c = 0; c < cells; ++c) {
        ADscalar* r = &rows[width * static_cast<std::size_t>(c)];
        const std::uint64_t u = 4 * static_cast<std::uint64_t>(c);
        r[L::PRES] = 60.0 + 40.0 * unit(random);
        r[L::PRES].makeIndependent(u);
        r[L::TEMP] = 350.0;
        r[L::NU] = 0.25 + 0.1 * unit(random);
        r[L::NU].makeIndependent(u + 1);
        r[L::GAMMA] = 0.07 + 0.06 * unit(random);
        r[L::GAMMA].makeIndependent(u + 2);
        r[L::GAMMA + 1] = 0.42 + 0.1 * unit(random);
        r[L::GAMMA + 1].makeIndependent(u + 3);
        r[L::PV] = 10.0;
    }
    const auto properties = [&](int threads) {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int c = 0; c < cells; ++c)
            formulation.computeCellProperties(&rows[width * static_cast<std::size_t>(c)], c,
                                              status[static_cast<std::size_t>(c)],
                                              fluids[static_cast<std::size_t>(omp_get_thread_num())].get());
    };
    const auto update = [&](int threads) {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int c = 0; c < cells; ++c)
            formulation.updatePhaseStatus(&rows[width * static_cast<std::size_t>(c)], c,
                                          &status[static_cast<std::size_t>(c)],
                                          fluids[static_cast<std::size_t>(omp_get_thread_num())].get(), false);
    };
    const auto seconds = [](auto&& body) {
        const auto start = std::chrono::steady_clock::now();
        body();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    // Warm-up at every thread count: tables, leaves, caches, per-thread
    // scratch and AD storage.
    for (int t : threadCounts) {
        properties(t);
        update(t);
    }
    std::printf("corner points %d\n", formulation.cspInterpolation->pointCount());
    std::vector<Timing> timings;
    for (int t : threadCounts) {
        Timing timing;
        const long before = allocations.load();
        for (int r = 0; r < repeat; ++r) {
            timing.properties = std::min(timing.properties, seconds([&] { properties(t); }));
            timing.status = std::min(timing.status, seconds([&] { update(t); }));
        }
        timing.allocationsPerCell = static_cast<double>(allocations.load() - before) / (2.0 * repeat * cells);
        timings.push_back(timing);
    }
    int changed = 0;
    for (int s : status) changed += s != kGammaModeBoth;
    std::printf("cells %d, statuses changed %d\n", cells, changed);
    std::printf("%7s %14s %10s %8s %14s %10s %8s %12s\n", "threads", "properties ns", "speed-up", "ratio", "status ns",
                "speed-up", "ratio", "allocs/cell");
    for (std::size_t k = 0; k < timings.size(); ++k) {
        const Timing& m = timings[k];
        const double p = timings[0].properties / m.properties;
        const double s = timings[0].status / m.status;
        const double n = static_cast<double>(threadCounts[k]) / threadCounts[0];
        std::printf("%7d %14.1f %10.2f %8.2f %14.1f %10.2f %8.2f %12.4f\n", threadCounts[k], m.properties * 1e9 / cells, p,
                    p / n, m.status * 1e9 / cells, s, s / n, m.allocationsPerCell);
    }
    return 0;
}
