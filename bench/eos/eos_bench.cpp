// Cost of the cubic equation-of-state kernels per call: coefficients at a
// pressure and temperature, and the phase solve with fugacities, with
// derivatives and as values only, for a few component counts.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "ovrix/AD.h"

using ovrix::ADscalar;

namespace {

// A mixture of nc components in equal mole fractions at 150 bar and 380 K, with pressure as
// independent 0, temperature as 1 and mole fraction i as 2 + i. With 8 components a result can so
// carry up to 10 derivatives.
struct Setup {
    ComponentData cd;
    std::vector<ADscalar> x;
    ADscalar P, T;
    explicit Setup(int nc) : cd(nc), P(150.0), T(380.0)
    {
        const char* pool[] = {"CO2", "N2", "C1", "C2", "C3", "NC4", "NC5", "C6", "C7", "C10"};
        std::vector<std::string> names;
        // The pool holds ten names, so the index wraps: 20 components take each name twice, 3
        // components take CO2, N2 and C1.
        for (int i = 0; i < nc; ++i) names.push_back(pool[i % 10]);
        cd.eosType = 2;
        cd.loadComponentLibrary(names);
        cd.setEosConstants();
        P.makeIndependent(0);
        T.makeIndependent(1);
        for (int i = 0; i < nc; ++i) {
            x.emplace_back(1.0 / nc);
            x.back().makeIndependent(2 + i);
        }
    }
};

void BM_CoefficientsAD(benchmark::State& st)
{
    Setup s(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(computeEOSCoefficients(s.cd, s.P, s.T));
}
void BM_CoefficientsValues(benchmark::State& st)
{
    Setup s(static_cast<int>(st.range(0)));
    const double P = 150.0, T = 380.0;
    for (auto _ : st) benchmark::DoNotOptimize(computeEOSCoefficients(s.cd, P, T));
}
void BM_SolveAD(benchmark::State& st)
{
    Setup s(static_cast<int>(st.range(0)));
    // Computed once outside the loop, so that only the phase solve is timed. solveEOS gets no
    // temperature; it reaches the solve through the coefficients kept in cd, which must therefore
    // be filled first.
    computeEOSCoefficients(s.cd, s.P, s.T);
    EOSPhaseState ph(&s.cd, 1);
    std::vector<ADscalar> fug(s.cd.nc);
    for (auto _ : st) benchmark::DoNotOptimize(solveEOS(ph, s.x.data(), s.P, fug.data()));
}
void BM_SolveValues(benchmark::State& st)
{
    Setup s(static_cast<int>(st.range(0)));
    const double P = 150.0;
    computeEOSCoefficients(s.cd, P, 380.0);
    EOSPhaseState ph(&s.cd, 1);
    std::vector<ADscalar> fug(s.cd.nc);
    // Pressure is a plain double here and in the coefficients above, but the mole fractions and
    // fugacities keep their AD type.
    for (auto _ : st) benchmark::DoNotOptimize(solveEOS(ph, s.x.data(), P, fug.data()));
}

}  // namespace

BENCHMARK(BM_CoefficientsAD)->Arg(3)->Arg(8)->Arg(20);
BENCHMARK(BM_CoefficientsValues)->Arg(3)->Arg(8)->Arg(20);
BENCHMARK(BM_SolveAD)->Arg(3)->Arg(8)->Arg(20);
BENCHMARK(BM_SolveValues)->Arg(3)->Arg(8)->Arg(20);
BENCHMARK_MAIN();
