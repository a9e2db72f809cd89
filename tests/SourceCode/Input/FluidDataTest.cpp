// The fluid record and the tables it holds: defaults, KVALMETH order, CSAT
// settings and deep copies.

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "FluidTables/ComponentData.h"
#include "FluidTables/PVTPhase.h"
#include "FluidTables/RelPermTable.h"
#include "Input/Connection.h"
#include "Input/FluidData.h"
#include "Input/GridData.h"
#include "Input/InputRegion.h"
#include "Input/WellOptions.h"
#include "FluidTables/RockCompressibility.h"

namespace {

// A default-constructed record already describes a usable three-component, three-phase model. The
// index-like fields start at -1 and not 0, because 0 is a real value for them: PVTG stores phase 0
// in the gas table, and EOS type 0 is RK.
TEST(FluidData, Defaults)
{
    const FluidData f;
    EXPECT_EQ(f.nc, 3);
    EXPECT_EQ(f.np, 3);
    EXPECT_EQ(f.grav, 9.80665e-5);
    EXPECT_EQ(f.pres_sc, 1.0);
    EXPECT_EQ(f.temp_sc, 288.0);
    EXPECT_FALSE(f.isCSAT);
    EXPECT_EQ(f.componentNames, (std::vector<std::string>{"GAS", "OIL", "WATER"}));
    EXPECT_EQ(f.oilPvt.surfaceDensity, 600.0);
    EXPECT_EQ(f.waterPvt.surfaceDensity, 1.0);
    EXPECT_EQ(f.gasPvt.surfaceDensity, 999.014);
    // The eight columns exist before a table has been read, though they hold no rows. Code such as
    // CopyIsDeep below can therefore assign columns[0] without resizing the outer vector first.
    for (const PVTPhase* p : {&f.oilPvt, &f.waterPvt, &f.gasPvt}) {
        EXPECT_EQ(p->rowCount, 0);
        EXPECT_EQ(p->columns.size(), 8u);
        EXPECT_EQ(p->phase, -1);
        EXPECT_EQ(p->dissolvedIndex, -1);
    }
    EXPECT_EQ(f.referenceTemperature, 273.15);
    EXPECT_FALSE(f.water_flag);
    EXPECT_FALSE(f.jfuncGiven);
    EXPECT_EQ(f.jfuncPhase, "BOTH");
    EXPECT_EQ(f.jfuncDirection, "XY");
    EXPECT_EQ(f.jfuncPorosityPower, 0.5);
    EXPECT_EQ(f.jfuncPermeabilityPower, 0.5);
    EXPECT_TRUE(f.jfuncWaterOil.empty());
    EXPECT_TRUE(f.jfuncGasOil.empty());
    // Two groups of six: the first serves the gas-oil table when the model has gas, the second the
    // water-oil table. The sixth entry of a group is its row count, so a COREY record of five
    // values still builds 11 rows.
    EXPECT_EQ(f.coreyParameters, (std::vector<double>{0, 0, 0, 0, 1, 11, 0, 0, 0, 0, 1, 11}));
    // CSAT overwrites this list from the front, so what a short record does not reach keeps these
    // values. Entry 9, the 20, is the tenth item of the record.
    EXPECT_EQ(f.csatParameters,
              (std::vector<double>{0, 0, 0, 1, 0, 0, 0.02, 0.02, 1, 20, 10, 0, 0.1}));
    EXPECT_EQ(f.diffusionCoefficients, std::vector<double>(9, 0.0));
    EXPECT_EQ(f.eosSsiTolerance, 1e-4);
    EXPECT_EQ(f.eosTolerance, 1e-6);
    EXPECT_EQ(f.eosMaxIterations, 100);
    EXPECT_TRUE(f.simplexTable.empty());
    EXPECT_TRUE(f.kvalueData.empty());
    EXPECT_EQ(f.kvalueMethod, 0);
    EXPECT_EQ(f.kvalueNodeCount, 0);
    EXPECT_EQ(f.components.eosType, -1);
    EXPECT_EQ(f.components.nc, 0);
    EXPECT_TRUE(f.components.tcrit.empty());
    EXPECT_TRUE(f.gasOilTable.saturation.empty());
    EXPECT_EQ(f.waterOilTable.rowCount, 0);
}

// setDefaults must undo changes on a record in use, including those inside the nested phase
// tables: the oil density goes from 800 back to 600.
TEST(FluidData, SetDefaultsAgainRestoresTheDefaults)
{
    FluidData f;
    f.nc = 2;
    f.grav = 1.0;
    f.componentNames = {"C1"};
    f.oilPvt.setProperty("SurfaceDensity", 800.0);
    f.setDefaults();
    EXPECT_EQ(f.nc, 3);
    EXPECT_EQ(f.grav, 9.80665e-5);
    EXPECT_EQ(f.componentNames, (std::vector<std::string>{"GAS", "OIL", "WATER"}));
    EXPECT_EQ(f.oilPvt.surfaceDensity, 600.0);
}

// The second number of the record is the node count, which is the last member; the numbers after
// it therefore land one member earlier than their position suggests. Fractions are cut towards
// zero: in the third case 2.7 gives method 2, -1.5 gives node count -1 and 1.99 gives fallback 1.
TEST(FluidData, KvalmethItemsLandInMemberOrder)
{
    struct Case {
        std::array<double, 10> values;
        std::array<int, 10> members;  // in member order
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 3, 4, 5, 6, 7, 8, 9, 10, 2}},
        {{2.9, 0, 50, 400, 36, 300, 400, 11, 1, 0}, {2, 50, 400, 36, 300, 400, 11, 1, 0, 0}},
        {{2.7, -1.5, 0.2, 0, 0, 0, 0, 0, 0, 1.99}, {2, 0, 0, 0, 0, 0, 0, 0, 1, -1}},
    };
    for (const Case& k : cases) {
        FluidData f;
        f.setKvalueSettings(k.values);
        const int actual[10] = {f.kvalueMethod,     f.kvaluePressureMin, f.kvaluePressureMax,
                                f.kvaluePressureNodes, f.kvalueTemperatureMin, f.kvalueTemperatureMax,
                                f.kvalueTemperatureNodes, f.kvalueKeyComponent,      f.kvalueEndFallback,
                                f.kvalueNodeCount};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(actual[i], k.members[i]) << "member " << i;
    }
}

// fillCsatSettings derives csatSettings from np, nc and csatParameters as they stand at the call.
// Changing one of them has no effect on the settings until it is called again, as the two refills
// below do.
TEST(FluidData, CsatSettingsByPhaseCount)
{
    FluidData f;
    f.np = 2;
    f.nc = 4;
    f.csatParameters = {50.7, 15, 400, 3.2, 350, 360, 0.03, 0.04, 2, 20, 11.8, 5.5, 0.2};
    f.fillCsatSettings();
    // This is a reference to the member and not a copy, so the checks after a later refill see the
    // new values.
    const CsatSettings& s = f.csatSettings;
    EXPECT_EQ(s.phaseCount, 2);
    EXPECT_EQ(s.componentCount, 4);
    EXPECT_EQ(s.pressureNodes, 50);
    EXPECT_EQ(s.pressureMin, 15);
    EXPECT_EQ(s.pressureMax, 400);
    EXPECT_EQ(s.temperatureNodes, 3);
    EXPECT_EQ(s.temperatureMin, 350);
    EXPECT_EQ(s.temperatureMax, 360);
    EXPECT_EQ(s.csatItem7, 0.03);
    EXPECT_EQ(s.twoPhaseItem8, 0.04);
    EXPECT_EQ(s.twoPhaseItem9, 2);
    EXPECT_EQ(s.twoPhaseItem10, 14);  // min(20, 15 - 1)
    EXPECT_EQ(s.twoPhaseItem11, 11);
    EXPECT_EQ(s.twoPhaseItem12, 5);
    EXPECT_EQ(s.twoPhaseItem13, 0.2);
    EXPECT_EQ(s.multiPhaseItem8, 0.0);

    // Now the tenth item is the smaller one: min(5, 15 - 1) = 5.
    f.csatParameters[9] = 5;
    f.fillCsatSettings();
    EXPECT_EQ(f.csatSettings.twoPhaseItem10, 5);

    // Three phases: the multiphase members change, the two-phase ones keep
    // their previous values.
    f.np = 3;
    // With three phases, items 8 to 11 go to the multiphase members, and the counts lose their
    // fraction (7.9 becomes 7). The two 99s are items 12 and 13, which must not reach the
    // two-phase members; those still hold 5 and 0.2 from the two-phase fill.
    f.csatParameters = {60, 10, 300, 2, 340, 345, 0.05, 0.06, 3, 7.9, 4.2, 99, 99};
    f.fillCsatSettings();
    EXPECT_EQ(s.phaseCount, 3);
    EXPECT_EQ(s.pressureNodes, 60);
    EXPECT_EQ(s.csatItem7, 0.05);
    EXPECT_EQ(s.multiPhaseItem8, 0.06);
    EXPECT_EQ(s.multiPhaseItem9, 3);
    EXPECT_EQ(s.multiPhaseItem10, 7);
    EXPECT_EQ(s.multiPhaseItem11, 4);
    EXPECT_EQ(s.twoPhaseItem8, 0.04);
    EXPECT_EQ(s.twoPhaseItem10, 5);
    EXPECT_EQ(s.twoPhaseItem12, 5);
    EXPECT_EQ(s.twoPhaseItem13, 0.2);
}

TEST(FluidData, CopyIsDeep)
{
    FluidData a;
    a.oilPvt.columns[0] = {1.0, 2.0};
    a.components.tcrit = {300.0};
    a.gasOilTable.saturation = {0.0, 1.0};
    a.simplexTable = {{0, 1}, {1, 2}};
    FluidData b = a;
    FluidData c;
    c = a;
    // The edits come after both copies, one made by construction and one by assignment. If either
    // shared storage with the source, the new values would show through in it.
    a.oilPvt.columns[0][0] = 5.0;
    a.components.tcrit[0] = 1.0;
    a.simplexTable[0][0] = 9;
    EXPECT_EQ(b.oilPvt.columns[0], (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(c.components.tcrit, std::vector<double>{300.0});
    EXPECT_EQ(c.gasOilTable.saturation, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(b.simplexTable[0][0], 0);
    EXPECT_EQ(c.componentNames.size(), 3u);
}

// The saturatedOnly flag is left out of both kinds of copying, with different results. A
// copy-constructed table starts with false even though its source has true, while an assigned
// table keeps the flag it had before and takes over the rest, such as rowCount.
TEST(PVTPhase, SaturatedOnlyFlagOnCopyAndAssignment)
{
    PVTPhase p(3);
    EXPECT_EQ(p.rowCount, 3);
    // The size given to the constructor applies to columns[3] but not to columns[4], which stays
    // empty and must be sized before it is indexed.
    EXPECT_EQ(p.columns[3], std::vector<double>(3, 0.0));
    EXPECT_TRUE(p.columns[4].empty());
    p.saturatedOnly = true;
    p.setProperty("SurfaceDensity", 800.0);
    p.setProperty("MolarWeight", 18.0);
    // Names are case-sensitive and an unknown one is ignored without an error, so the density
    // stays 800.
    p.setProperty("surfacedensity", 1.0);  // not a property name
    PVTPhase copy = p;
    EXPECT_FALSE(copy.saturatedOnly);
    EXPECT_EQ(copy.surfaceDensity, 800.0);
    EXPECT_EQ(copy.molarWeight, 18.0);

    PVTPhase target;
    target.saturatedOnly = true;
    target = PVTPhase(2);
    EXPECT_TRUE(target.saturatedOnly);
    EXPECT_EQ(target.rowCount, 2);
    PVTPhase other;
    other = p;
    EXPECT_FALSE(other.saturatedOnly);
    EXPECT_EQ(other.rowCount, 3);
}

TEST(ComponentData, DefaultSizedAndCopied)
{
    ComponentData d;
    EXPECT_EQ(d.nc, 0);
    EXPECT_EQ(d.eosType, -1);
    EXPECT_TRUE(d.bic.empty());
    EXPECT_TRUE(d.Ai.empty());
    EXPECT_EQ(d.delta1, 0.0);

    // Per-component vectors get nc entries and pair matrices nc * nc, here 3 and 9. zcrit stays
    // empty even in a sized record.
    ComponentData w(3);
    EXPECT_EQ(w.tcrit, std::vector<double>(3, 0.0));
    EXPECT_EQ(w.bic.size(), 9u);
    EXPECT_EQ(w.Aij.size(), 9u);
    EXPECT_EQ(w.Bi.size(), 3u);
    EXPECT_TRUE(w.zcrit.empty());

    w.delta1 = 2.414213562373095;
    w.delta2 = -0.41421356237309515;
    // The products and sums of the two deltas are recomputed from delta1 and delta2 when the
    // record is copied. The stale 123 therefore becomes -(2.414... * -0.414...) = 1 in the copy.
    w.minusDelta1Delta2 = 123.0;  // recomputed by a copy
    w.Ai[1] = 2.0;
    // The entry becomes an independent variable with derivative 1 in slot 5. The copy must carry
    // the derivative as well as the value, and must keep both when the source entry is overwritten
    // below.
    w.Ai[1].makeIndependent(5);
    ComponentData c = w;
    EXPECT_DOUBLE_EQ(c.minusDelta1Delta2, -(w.delta1 * w.delta2));
    EXPECT_DOUBLE_EQ(c.delta1PlusDelta2, 2.0);
    EXPECT_DOUBLE_EQ(c.delta1MinusDelta2, w.delta1 - w.delta2);
    EXPECT_EQ(c.Ai[1].derivative(5), 1.0);
    w.Ai[1] = 0.0;
    EXPECT_EQ(c.Ai[1].value, 2.0);
}

}  // namespace
