// Cost of one isothermal flash (MultiPhaseFlash::flash, Peng-Robinson) and
// its heap allocations:
// - two-phase flashes of 3, 6, 10 and 20 component mixtures, warm-started
//   from the K-values of the same mixture converged 2 bar lower (the start
//   a cell meets after a pressure update): SSI with the two-phase bisection,
//   then the Newton stage;
// - a three-phase flash of methane, n-decane and water, its SSI stage with
//   the multiphase Rachford-Rice solver, warm-started likewise.
// Counters: allocs_per_flash (heap allocations per timed flash, after an
// untimed first call; must be 0), allocs_setup (those of building the fluid
// and the flash and the first calls: shows that the counter counts), ssi
// and newton (iterations of the last
// flash), nu0 (first phase fraction, to show the mixture splits).
//
// Run: build/bench/flash/flash_bench [--benchmark_filter=...]
// Pin to one core (taskset -c N) for the per-flash time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "EOSTestFluid.h"
#include "Fluids/MultiPhaseFlash.h"

using namespace fluid_test;

namespace {

struct Case {
    std::vector<std::string> names;
    std::vector<double> z;
    double p, t;
};

// Mixtures that split in two phases at (p, t); z is normalised on use.
Case twoPhaseCase(int nc)
{
    switch (nc) {
    case 3:
        return {{"C1", "C3", "NC10"}, {0.5, 0.2, 0.3}, 80.0, 360.0};
    case 6:
        return {{"N2", "C1", "CO2", "C3", "C6", "NC10"}, {0.05, 0.45, 0.05, 0.1, 0.15, 0.2}, 120.0, 400.0};
    case 10:
        return {{"N2", "CO2", "C1", "C2", "C3", "NC4", "NC5", "C6", "C8", "NC10"},
                {0.01, 0.03, 0.40, 0.08, 0.06, 0.05, 0.04, 0.05, 0.12, 0.16},
                100.0, 380.0};
    default:
        return {{"N2", "CO2", "H2S", "C1", "C2", "C3", "IC4", "NC4", "IC5", "NC5",
                 "C6", "C7", "C8", "C9", "C10", "NC10", "C15", "C16", "C20", "C4"},
                {0.01, 0.02, 0.01, 0.36, 0.07, 0.05, 0.02, 0.03, 0.02, 0.02,
                 0.03, 0.04, 0.04, 0.04, 0.04, 0.04, 0.05, 0.05, 0.04, 0.02},
                100.0, 400.0};
    }
}

struct Problem {
    int nc, np;
    std::vector<int> order;
    Case c;
    std::unique_ptr<EOSTestFluid> fluid;
    std::unique_ptr<MultiPhaseFlash> flash;
    std::vector<double> startK, K, x, nu;
    int ssi = 0, newton = 0;

    Problem(const Case& mixture, int phases) : nc(static_cast<int>(mixture.names.size())), np(phases), c(mixture)
    {
        freshInput(nc, np, 1);
        double s = 0.0;
        for (double v : c.z) s += v;
        for (double& v : c.z) v /= s;
        order = np == 2 ? std::vector<int>{1, 0} : std::vector<int>{1, 0, 2};
        fluid = std::make_unique<EOSTestFluid>(c.names, np);
        flash = std::make_unique<MultiPhaseFlash>(nc, np);
        flash->owner = fluid.get();
        K.resize(static_cast<std::size_t>((np - 1) * nc));
        x.resize(static_cast<std::size_t>(np * nc));
        nu.resize(static_cast<std::size_t>(np));
        // The neighbouring state: converged from Wilson's K-values (and, with
        // three phases, water over oil ratios), 2 bar below.
        wilsonKValues(fluid->data, nc, c.p - 2.0, c.t, K.data());
        if (np == 3) {
            const double waterOverOil[3] = {1e-2, 1e-6, 1e3};
            for (int i = 0; i < nc; ++i) K[static_cast<std::size_t>(nc + i)] = waterOverOil[i];
        }
        if (run(c.p - 2.0) != 0) std::fprintf(stderr, "the neighbouring flash of %d components failed\n", nc);
        startK = K;
    }

    int run(double p)
    {
        return flash->flash(np, p, c.t, c.z.data(), order.data(), K.data(), x.data(), nu.data(), ssi, newton, true,
                            1e-4, 1e-6, true, 100);
    }

    // One warm-started flash at the case's pressure.
    int warmFlash()
    {
        K = startK;
        return run(c.p);
    }
};

void report(benchmark::State& st, Problem& problem, std::size_t setup, std::size_t allocations)
{
    st.counters["allocs_setup"] = static_cast<double>(setup);
    st.counters["allocs_per_flash"] =
        static_cast<double>(allocations) / static_cast<double>(st.iterations() > 0 ? st.iterations() : 1);
    st.counters["ssi"] = problem.ssi;
    st.counters["newton"] = problem.newton;
    st.counters["nu0"] = problem.nu[0];
}

void BM_TwoPhaseFlash(benchmark::State& st)
{
    const std::size_t start = trux_test::allocationCount();
    Problem problem(twoPhaseCase(static_cast<int>(st.range(0))), 2);
    if (problem.warmFlash() != 0) {
        st.SkipWithError("flash failed");
        return;
    }
    const std::size_t before = trux_test::allocationCount();
    const std::size_t setup = before - start;
    int failures = 0;
    for (auto _ : st) failures += problem.warmFlash() != 0;
    const std::size_t allocations = trux_test::allocationCount() - before;
    if (failures > 0) st.SkipWithError("flash failed");
    report(st, problem, setup, allocations);
}
BENCHMARK(BM_TwoPhaseFlash)->Arg(3)->Arg(6)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_ThreePhaseFlash(benchmark::State& st)
{
    const std::size_t start = trux_test::allocationCount();
    Problem problem({{"C1", "NC10", "H2O"}, {0.4, 0.3, 0.3}, 100.0, 350.0}, 3);
    if (problem.warmFlash() != 0) {
        st.SkipWithError("flash failed");
        return;
    }
    const std::size_t before = trux_test::allocationCount();
    const std::size_t setup = before - start;
    int failures = 0;
    for (auto _ : st) failures += problem.warmFlash() != 0;
    const std::size_t allocations = trux_test::allocationCount() - before;
    if (failures > 0) st.SkipWithError("flash failed");
    report(st, problem, setup, allocations);
}
BENCHMARK(BM_ThreePhaseFlash)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
