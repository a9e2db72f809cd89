// Heap allocations of the fluid evaluations, counted through the linker's
// wrapping of malloc and realloc (see CMakeLists.txt): after a warm-up pass
// the per-cell work of the black-oil and dead-oil fluids and of the EOS
// phase objects allocates nothing.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include "FluidTestSetup.h"
#include "Fluids/BlackOilFluid.h"
#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/DeadOilFluid.h"
#include "Fluids/EOSPhase.h"
#include "FluidTables/PVTPhase.h"


using namespace fluid_test;

namespace {

// One pass over cells of a black-oil run: well stream, phase change, the
// densities of every phase, saturations and rock-fluid properties.
void blackOilPass(BlackOilFluid& f, std::vector<std::vector<ADscalar>>& rows, const std::vector<int>& all)
{
    for (std::size_t c = 0; c < rows.size(); ++c) {
        std::vector<ADscalar>& row = rows[c];
        // Only the value is assigned, so the derivative seeded by the caller survives. The
        // pressures run from 60 for the first row to 182.5 for the fiftieth and are the same in
        // each pass, so a second pass repeats the work of the first.
        row[L::PRES].value = 60.0 + 2.5 * static_cast<double>(c);
        // Reset for each cell, so no cell starts from the state its neighbour ended in.
        int state = BlackOilFluid::kOilWater;
        f.wellFlash(row.data(), 0, state);
        double iterations = 0.0;
        f.detectPhaseChange(row.data(), 0, state, iterations);
        // The saturations below are computed from the density entries of the row, so the densities
        // come first.
        for (int p : all) f.table(p).computeCellDensity(row.data(), nullptr);
        f.computeSaturations(row.data() + L::NU, row.data() + L::DENSITY, row.data() + L::SAT, all);
        f.computeRockFluidProperties(row.data(), all);
    }
}

} // namespace

TEST(FluidAllocation, BlackOilCellWorkIsAllocationFreeAfterWarmUp)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    SimulatorData& data = freshInput(3, 3, 1);
    setBlackOilPhaseIndices();
    spe1::loadBlackOil(data.fluid);
    data.fluid.waterOilTable.loadRows(kSwof);
    data.fluid.gasOilTable.loadRows(kSgof);
    BlackOilFluid f;
    const std::vector<int> all = {0, 1, 2};
    std::vector<std::vector<ADscalar>> rows(50, zeroRow());
    // The fractions sum to 0.1 + 0.5 + 0.4 = 1. Pressure, gas and oil are unknowns 0, 1 and 2;
    // water stays a constant.
    for (auto& row : rows) {
        row[L::PRES] = 100.0;
        row[L::PRES].makeIndependent(0);
        row[L::ZC + kGas] = 0.1;
        row[L::ZC + kGas].makeIndependent(1);
        row[L::ZC + kOil] = 0.5;
        row[L::ZC + kOil].makeIndependent(2);
        row[L::ZC + kWater] = 0.4;
    }
    // Warm-up on the very rows measured below: storage that the row entries and the fluid acquire
    // here is still there for the second pass. Fresh rows or a new fluid in between would bring
    // their own first allocations into the count.
    blackOilPass(f, rows, all);
    const std::size_t before = trux_test::allocationCount();
    blackOilPass(f, rows, all);
    EXPECT_EQ(trux_test::allocationCount(), before);
}

TEST(FluidAllocation, EOSPhaseWorkIsAllocationFreeAfterWarmUp)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    freshInput(2, 2, 1);
    ComponentData d(2);
    d.loadComponentLibrary({"C1", "NC10"});
    d.eosType = 2;
    d.setEosConstants();
    EOSPhase vapour(&d, 0), liquid(&d, 1);
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = 100.0;
    row[L::PRES].makeIndependent(0);
    row[L::TEMP] = 350.0;
    row[L::TEMP].makeIndependent(1);
    // Two compositions back to back, each summing to 1: 0.95 and 0.05 for phase 0, 0.3 and 0.7 for
    // phase 1. They become unknowns 2 to 5, after pressure and temperature.
    const double x[4] = {0.95, 0.05, 0.3, 0.7};
    for (int k = 0; k < 4; ++k) {
        row[L::XCP + k] = x[k];
        row[L::XCP + k].makeIndependent(static_cast<std::uint64_t>(2 + k));
    }
    auto pass = [&] {
        for (int i = 0; i < 20; ++i) {
            // Both phases work from the coefficients held in d, so these are renewed for the row's
            // pressure and temperature before either phase is evaluated.
            computeEOSCoefficients(d, row[L::PRES], row[L::TEMP]);
            for (EOSPhase* phase : {&vapour, &liquid}) {
                phase->computeCellDensity(row.data(), nullptr);
                phase->computeFugacities(row.data());
                // A reference, so the viscosity goes straight into the row entry instead of a
                // temporary with storage of its own.
                ADscalar& mu = row[L::MOBILITY + phase->phaseIndex];
                phase->computeViscosityAD(row.data(), mu);
                double value = 0.0;
                phase->computeViscosity(row.data(), value);
                phase->computeDensitySimple(row.data(), row[L::DENSITY_TOT]);
            }
        }
    };
    pass();
    const std::size_t before = trux_test::allocationCount();
    pass();
    EXPECT_EQ(trux_test::allocationCount(), before);
}
