// Cost per cell of the black-oil fluid's property work with derivatives
// (densities of the three phases and rock-fluid properties) against the
// value-only forms of the same densities and relative permeabilities, and
// of the EOS phase density and viscosity with and without derivatives.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Fluids/BlackOilFluid.h"
#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/EOSPhase.h"
#include "FluidTables/PVTPhase.h"
#include "Layout/PhaseIndices.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

// A black-oil input with small tables (bar, sm3/sm3, rm3/sm3, kg/m3, cP).
std::unique_ptr<BlackOilFluid> blackOilFluid()
{
    // The workspace comes before the first ADscalar, and the layout before any row is sized from
    // propertyCount.
    ovrix::ADworkspace::initializeThisThread();
    setCellPropertyLayout(3, 3, 1);
    setPhaseIndices(0, 1, 2);
    FluidData& f = SimulatorData::instance().fluid;
    // Four numbers a row: dissolved gas, pressure, volume factor, viscosity. The last two rows
    // share 180 sm3/sm3: from 345 to 620 bar the oil is undersaturated, its volume factor falling
    // from 1.83 to 1.73. The cell's 150 bar lies between the nodes at 70 and 170 bar, here and in
    // the gas table.
    f.oilPvt.setTable({1.0, 1.0, 1.06, 1.04, 30.0, 70.0, 1.30, 0.83, 100.0, 170.0, 1.56, 0.59,
                       180.0, 345.0, 1.83, 0.45, 180.0, 620.0, 1.73, 0.53},
                      "PVTO");
    f.gasPvt.setTable({1.0, 0.94, 0.008, 70.0, 0.018, 0.014, 170.0, 0.0061, 0.0228, 620.0, 0.0022, 0.047}, "PVDG");
    f.waterPvt.setTable({276.8, 1.029, 4.5e-5, 0.31, 0.0}, "PVTW");
    setSurfaceDensities({740.8, 997.0, 1.04}, f.oilPvt, f.waterPvt, f.gasPvt);
    f.waterOilTable.loadRows({0.2, 0.0, 0.8, 2.0, 0.5, 0.2, 0.3, 1.0, 0.8, 0.6, 0.0, 0.0});
    f.gasOilTable.loadRows({0.0, 0.0, 1.0, 0.0, 0.3, 0.1, 0.4, 0.5, 0.7, 0.5, 0.0, 1.5});
    // The constructor takes no arguments, so the shared input above has to be complete before this
    // call.
    return std::make_unique<BlackOilFluid>();
}

std::vector<ADscalar> blackOilRow(BlackOilFluid& f)
{
    std::vector<ADscalar> row(static_cast<std::size_t>(GlobalCounts::propertyCount));
    row[L::PRES] = 150.0;
    row[L::PRES].makeIndependent(0);
    // The saturations add up to one with all three phases present. Each is an independent of its
    // own, which makes four with pressure.
    const double s[3] = {0.2, 0.45, 0.35};
    for (int p = 0; p < 3; ++p) {
        row[L::SAT + p] = s[p];
        row[L::SAT + p].makeIndependent(static_cast<std::uint64_t>(1 + p));
    }
    // Gets nothing but the row, so pressure and saturations have to be set before it.
    f.setSaturatedCompositions(row.data());
    return row;
}

void BM_BlackOilCellAD(benchmark::State& st)
{
    auto f = blackOilFluid();
    std::vector<ADscalar> row = blackOilRow(*f);
    const std::vector<int> all = {0, 1, 2};
    for (auto _ : st) {
        for (int p : all) f->table(p).computeCellDensity(row.data(), nullptr);
        f->computeRockFluidProperties(row.data(), all);
        benchmark::DoNotOptimize(row[L::MOBILITY + 1].value);
    }
}

void BM_BlackOilCellValues(benchmark::State& st)
{
    auto f = blackOilFluid();
    std::vector<ADscalar> row = blackOilRow(*f);
    // Allocated outside the loop, so the timed passes reuse the same storage.
    std::vector<double> s = {0.2, 0.45, 0.35}, kr(3);
    double mu = 0.0;
    for (auto _ : st) {
        for (int p = 0; p < 3; ++p) {
            f->table(p).computeDensitySimple(row.data(), row[L::DENSITY + p]);
            f->table(p).computeViscosity(row.data(), mu);
        }
        f->relPermValues(s, kr);
        // mu is overwritten phase by phase and holds that of phase 2 here; the quotient only keeps
        // both results in use.
        benchmark::DoNotOptimize(kr[1] / mu);
    }
}

// Four components in two phases, one cell. The layout is global and replaces the black-oil one,
// which is why each benchmark function builds its own setup before it touches a row.
struct EOSSetup {
    ComponentData cd{4};
    std::vector<ADscalar> row;
    EOSSetup()
    {
        ovrix::ADworkspace::initializeThisThread();
        setCellPropertyLayout(4, 2, 1);
        cd.loadComponentLibrary({"C1", "C3", "C6", "C10"});
        cd.eosType = 2;
        cd.setEosConstants();
        row.resize(static_cast<std::size_t>(GlobalCounts::propertyCount));
        row[L::PRES] = 150.0;
        row[L::PRES].makeIndependent(0);
        row[L::TEMP] = 380.0;
        row[L::TEMP].makeIndependent(1);
        for (int c = 0; c < 4; ++c) {
            // Compositions are stored phase by phase, so the offset 4 skips the four entries of
            // phase 0 and fills phase 1, the one both EOS benchmarks evaluate. The independents
            // run from 0 to 5.
            row[L::XCP + 4 + c] = 0.25;
            row[L::XCP + 4 + c].makeIndependent(static_cast<std::uint64_t>(2 + c));
        }
        // Done once for this pressure and temperature, so neither EOS loop times it. A change of
        // either in the row calls for new coefficients.
        computeEOSCoefficients(cd, row[L::PRES], row[L::TEMP]);
    }
};

void BM_EOSPhaseAD(benchmark::State& st)
{
    EOSSetup s;
    EOSPhase liquid(&s.cd, 1);
    ADscalar mu;
    for (auto _ : st) {
        liquid.computeCellDensity(s.row.data(), nullptr);
        liquid.computeViscosityAD(s.row.data(), mu);
        benchmark::DoNotOptimize(mu.value);
    }
}

void BM_EOSPhaseValues(benchmark::State& st)
{
    EOSSetup s;
    EOSPhase liquid(&s.cd, 1);
    // One untimed call with derivatives before the loop, which then times the value-only forms
    // alone.
    liquid.computeCellDensity(s.row.data(), nullptr);
    double mu = 0.0;
    for (auto _ : st) {
        liquid.computeDensitySimple(s.row.data(), s.row[L::DENSITY + 1]);
        liquid.computeViscosity(s.row.data(), mu);
        benchmark::DoNotOptimize(mu);
    }
}

} // namespace

BENCHMARK(BM_BlackOilCellAD);
BENCHMARK(BM_BlackOilCellValues);
BENCHMARK(BM_EOSPhaseAD);
BENCHMARK(BM_EOSPhaseValues);
BENCHMARK_MAIN();
