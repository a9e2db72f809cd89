// Grid, fluid and well records and the records they hold: defaults, copies,
// DIMENS sizing, KVALMETH order and CSAT settings.

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "Fluids/ComponentData.h"
#include "Fluids/PVTPhase.h"
#include "Fluids/RelPermTable.h"
#include "Input/Connection.h"
#include "Input/FluidData.h"
#include "Input/GridData.h"
#include "Input/InputRegion.h"
#include "Input/WellOptions.h"
#include "Simulation/RockCompressibility.h"

namespace {

// A fresh grid record already counts one cell (nx, ny, nz and nb are 1), yet the cell arrays
// checked here are empty. Code must not index them up to nb until they have been filled.
TEST(GridData, Defaults)
{
    const GridData g;
    EXPECT_EQ(g.nx, 1);
    EXPECT_EQ(g.ny, 1);
    EXPECT_EQ(g.nz, 1);
    EXPECT_EQ(g.nb, 1);
    EXPECT_EQ(g.nconns, 0);
    EXPECT_EQ(g.connsBase, 0);
    EXPECT_TRUE(g.connections.empty());
    for (const std::vector<double>* v :
         {&g.VOLUME, &g.PORO, &g.DEPTH, &g.PRESSURE, &g.TEMP, &g.SWAT, &g.SGAS, &g.PBUB, &g.RS,
          &g.ZMF})
        EXPECT_TRUE(v->empty());
    EXPECT_TRUE(g.ACTNUM.empty());
    EXPECT_TRUE(g.cellIndex.empty());
    EXPECT_TRUE(g.reservoirPartitionFile.empty());
    EXPECT_TRUE(g.secondPartitionFile.empty());
    EXPECT_FALSE(g.equilGiven);
    EXPECT_EQ(g.depth_in, 0.0);
    EXPECT_EQ(g.minPoreVolume, 1e-10);
    EXPECT_FALSE(g.fixMinPoreVolume);
    EXPECT_FALSE(g.minPoreVolumeGiven);
    // ROCK defaults 1.0132, 1, 1, 0, 1 in keyword order.
    EXPECT_EQ(g.rock.referencePressure, 1.0132);
    EXPECT_EQ(g.rock.compressibility, 1.0);
    EXPECT_EQ(g.rock.referenceTemperature, 1.0);
    EXPECT_EQ(g.rock.rockHeatCoefficient, 0.0);
    EXPECT_EQ(g.rock.poreVolumeMultiplier, 1.0);
}

// The record's own defaults differ from those a GridData gives its rock member: compressibility 0
// against 1, reference temperature 0 against 1 and reference pressure 1 against 1.0132. A rock
// record created on its own therefore does not stand for the ROCK defaults.
TEST(RockCompressibility, RecordDefaultsAndKeywordOrder)
{
    RockCompressibility r;
    EXPECT_EQ(r.compressibility, 0.0);
    EXPECT_EQ(r.rockHeatCoefficient, 0.0);
    EXPECT_EQ(r.referencePressure, 1.0);
    EXPECT_EQ(r.referenceTemperature, 0.0);
    EXPECT_EQ(r.poreVolumeMultiplier, 1.0);
    // The five arguments are all doubles, so a swapped pair would still compile. Five distinct
    // values make such a swap show up below. The order is reference pressure, compressibility,
    // reference temperature, rock heat coefficient, pore volume multiplier, which is not the order
    // in which the defaults are checked above.
    r.assign(200.0, 4e-5, 300.0, 2.0, 0.9);
    RockCompressibility c = r;
    EXPECT_EQ(c.referencePressure, 200.0);
    EXPECT_EQ(c.compressibility, 4e-5);
    EXPECT_EQ(c.referenceTemperature, 300.0);
    EXPECT_EQ(c.rockHeatCoefficient, 2.0);
    EXPECT_EQ(c.poreVolumeMultiplier, 0.9);
}

// setDimensions supplies TEMP and ACTNUM where nothing was given and must leave given values
// alone, or it would wipe out what was stated before the call.
TEST(GridData, SetDimensionsFillsOnlyEmptyArrays)
{
    GridData g;
    g.nx = 2;
    g.ny = 3;
    g.nz = 4;
    // nb is set by hand to 2 x 3 x 4 = 24 because assigning nx, ny and nz does not update it.
    g.nb = 24;
    g.setDimensions();
    EXPECT_EQ(g.TEMP, std::vector<double>(24, 373.15));
    EXPECT_EQ(g.ACTNUM, std::vector<std::int32_t>(24, 1));

    GridData h;
    // Both arrays are filled before the call and differ from the fill values 373.15 and 1, so an
    // overwrite would be noticed. The inactive first cell must stay 0.
    h.TEMP = {350.0, 351.0};
    h.ACTNUM = {0, 1};
    h.nb = 2;
    h.setDimensions();
    EXPECT_EQ(h.TEMP, (std::vector<double>{350.0, 351.0}));
    EXPECT_EQ(h.ACTNUM, (std::vector<std::int32_t>{0, 1}));

    // nx, ny and nz are still 1, so their product is 1. The empty TEMP shows that the length comes
    // from nb, and that zero cells are accepted, unlike the negative count in the next test.
    GridData z;
    z.nb = 0;
    z.setDimensions();
    EXPECT_TRUE(z.TEMP.empty());
}

TEST(GridDataDeathTest, NegativeCellCountEndsTheProcess)
{
    // The threadsafe style runs the test program again for the child process instead of continuing
    // from a plain fork, so threads of the parent cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GridData g;
    g.nb = -1;
    // The message goes to standard output; the child sends it to standard
    // error so that the death test can read it.
    EXPECT_EXIT(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            g.setDimensions();
        },
        testing::ExitedWithCode(1), "Number of grid blocks is not specified\\. Exit\\.\\.\\.");
}

TEST(GridData, ResetCellIndexCountsEveryCellActive)
{
    GridData g;
    g.nb = 5;
    // The old index has the wrong length and wrong values. The reset must replace it as a whole:
    // with nb = 5 the result is 0 to 4, each cell numbered as itself.
    g.cellIndex = {7, 7};
    g.resetCellIndex();
    EXPECT_EQ(g.cellIndex, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
}

TEST(Connection, ResizeGivesFreshZeroCoefficients)
{
    Connection c;
    EXPECT_EQ(c.size, 0);
    // No cell array exists before the first resize, so cells may be written or read only after it.
    EXPECT_EQ(c.cells, nullptr);
    EXPECT_EQ(c.multiplier.value, 0.0);
    c.resize(3);
    ASSERT_EQ(c.size, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.transCoefficients[i].value, 0.0);
        EXPECT_TRUE(c.transCoefficients[i].isConstant());
        EXPECT_EQ(c.diffCoefficients[i].value, 0.0);
    }
    // A derivative is placed on the first coefficient before shrinking from 3 to 2. If resize kept
    // the old storage and just lowered the size, this coefficient would still depend on variable 9
    // and the last check would fail.
    c.transCoefficients[0].makeIndependent(9);
    c.resize(2);
    EXPECT_EQ(c.size, 2);
    EXPECT_TRUE(c.transCoefficients[0].isConstant());
}

TEST(Connection, CopyOwnsItsOwnArrays)
{
    Connection a;
    a.resize(2);
    a.cells[0] = 4;
    a.cells[1] = 5;
    a.transCoefficients[0] = -8.5;
    // The coefficient keeps its value -8.5 and gets the derivative 1 with respect to variable 6.
    // The copies have to carry both parts.
    a.transCoefficients[0].makeIndependent(6);
    a.transCoefficients[1] = 8.5;
    a.diffCoefficients[1] = 0.25;
    a.direction = 1;
    a.multiplier = 1.0;

    // Copy construction and assignment are separate operations, so each gets its own target. The
    // writes to b and c that follow must not reach a, which would happen if the arrays were shared
    // by pointer.
    Connection b = a;
    Connection c;
    c = a;
    b.transCoefficients[0] = 1.0;
    b.cells[1] = 9;
    c.diffCoefficients[1] = 7.0;

    EXPECT_EQ(a.transCoefficients[0].value, -8.5);
    EXPECT_EQ(a.transCoefficients[0].derivative(6), 1.0);
    EXPECT_EQ(a.cells[1], 5);
    EXPECT_EQ(a.diffCoefficients[1].value, 0.25);
    EXPECT_EQ(c.size, 2);
    EXPECT_EQ(c.cells[0], 4);
    EXPECT_EQ(c.transCoefficients[0].derivative(6), 1.0);
    EXPECT_EQ(c.direction, 1);
    EXPECT_EQ(c.multiplier.value, 1.0);

    // A grid holds its connections by value, so copying a grid has to copy their cell arrays too.
    // Otherwise renumbering cells in one grid would alter the other.
    GridData g;
    g.connections.push_back(a);
    g.nconns = 1;
    GridData h = g;
    h.connections[0].cells[0] = 0;
    EXPECT_EQ(g.connections[0].cells[0], 4);
}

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
    for (const PVTPhase* p : {&f.oilPvt, &f.waterPvt, &f.gasPvt}) {
        // A phase without rows still has its eight column vectors, so a column can be selected
        // before a table is read, but its entries cannot be.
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
    // The twelve values are the same run of six given twice.
    EXPECT_EQ(f.coreyParameters, (std::vector<double>{0, 0, 0, 0, 1, 11, 0, 0, 0, 0, 1, 11}));
    EXPECT_EQ(f.csatParameters,
              (std::vector<double>{0, 0, 0, 1, 0, 0, 0.02, 0.02, 1, 20, 10, 0, 0.1}));
    EXPECT_EQ(f.diffusionCoefficients, std::vector<double>(9, 0.0));
    EXPECT_EQ(f.eosSsiTolerance, 1e-4);
    EXPECT_EQ(f.eosTolerance, 1e-6);
    EXPECT_EQ(f.eosMaxIterations, 100);
    EXPECT_TRUE(f.simplexTable.empty());
    EXPECT_TRUE(f.kvalueData.empty());
    EXPECT_EQ(f.kvalueMethod, 0);
    EXPECT_EQ(f.kvalueItem2, 0);
    // The component data is not sized along with the fluid: nc here is 0 although the fluid itself
    // starts with three components. Its arrays, such as tcrit, are empty until it is sized
    // separately.
    EXPECT_EQ(f.components.eosType, -1);
    EXPECT_EQ(f.components.nc, 0);
    EXPECT_TRUE(f.components.tcrit.empty());
    EXPECT_TRUE(f.gasOilTable.saturation.empty());
    EXPECT_EQ(f.waterOilTable.rowCount, 0);
}

// setDefaults has to work on a record already in use, not just on a new one. The check covers
// plain numbers, the list of names, which grows from one back to three, and a value inside the
// nested oil record.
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

// The first item goes to the first member, the second to the last one, and items 3 to 10 each move
// up one place. The doubles are cut toward zero, not rounded.
TEST(FluidData, KvalmethItemsLandInMemberOrder)
{
    struct Case {
        std::array<double, 10> values;
        std::array<int, 10> members;  // in member order
    };
    // The first row uses ten different values, so each shows where it lands. The third row tests
    // the cut to integers: 2.7 becomes 2, -1.5 becomes -1, 0.2 becomes 0 and 1.99 becomes 1.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 3, 4, 5, 6, 7, 8, 9, 10, 2}},
        {{2.9, 0, 50, 400, 36, 300, 400, 11, 1, 0}, {2, 50, 400, 36, 300, 400, 11, 1, 0, 0}},
        {{2.7, -1.5, 0.2, 0, 0, 0, 0, 0, 0, 1.99}, {2, 0, 0, 0, 0, 0, 0, 0, 1, -1}},
    };
    for (const Case& k : cases) {
        FluidData f;
        f.setKvalueSettings(k.values);
        const int actual[10] = {f.kvalueMethod,     f.kvalueAxis1First, f.kvalueAxis1Last,
                                f.kvalueAxis1Count, f.kvalueAxis2First, f.kvalueAxis2Last,
                                f.kvalueAxis2Count, f.kvalueItem9,      f.kvalueItem10,
                                f.kvalueItem2};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(actual[i], k.members[i]) << "member " << i;
    }
}

// Items 1 to 7 fill members shared by both cases. The later items go to the two-phase members when
// np is 2 and to the multiphase members when np is 3. Items stored as counts lose their fraction:
// 50.7 gives 50, 3.2 gives 3, 11.8 gives 11 and 5.5 gives 5.
TEST(FluidData, CsatSettingsByPhaseCount)
{
    FluidData f;
    f.np = 2;
    f.nc = 4;
    f.csatParameters = {50.7, 15, 400, 3.2, 350, 360, 0.03, 0.04, 2, 20, 11.8, 5.5, 0.2};
    f.fillCsatSettings();
    // This is a reference, so the checks after the later fills see the updated settings without
    // fetching them again.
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

    // Index 9 is the tenth item. With 5 the limit of 14 does not apply, and the value passes
    // through unchanged.
    f.csatParameters[9] = 5;
    f.fillCsatSettings();
    EXPECT_EQ(f.csatSettings.twoPhaseItem10, 5);

    // Three phases: the multiphase members change, the two-phase ones keep
    // their previous values.
    f.np = 3;
    // The last two values, 99, must not arrive anywhere: the two-phase items 12 and 13 still hold
    // 5 and 0.2 from the earlier fills. Item 10 is cut from 7.9 to 7.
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
    // The source is changed after copying, once in each of three nested containers. A copy sharing
    // storage with it would show 5.0, 1.0 or 9 below.
    a.oilPvt.columns[0][0] = 5.0;
    a.components.tcrit[0] = 1.0;
    a.simplexTable[0][0] = 9;
    EXPECT_EQ(b.oilPvt.columns[0], (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(c.components.tcrit, std::vector<double>{300.0});
    EXPECT_EQ(c.gasOilTable.saturation, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(b.simplexTable[0][0], 0);
    EXPECT_EQ(c.componentNames.size(), 3u);
}

// saturatedOnly does not travel with the other data. A copy starts with false even if the source
// has true, and an assignment leaves the flag of the target as it was while taking over the rows
// and properties.
TEST(PVTPhase, SaturatedOnlyFlagOnCopyAndAssignment)
{
    PVTPhase p(3);
    EXPECT_EQ(p.rowCount, 3);
    EXPECT_EQ(p.columns[3], std::vector<double>(3, 0.0));
    EXPECT_TRUE(p.columns[4].empty());
    p.saturatedOnly = true;
    p.setProperty("SurfaceDensity", 800.0);
    p.setProperty("MolarWeight", 18.0);
    // Property names are matched with their case, and an unknown name is passed over without an
    // error. The density therefore stays at 800, and a misspelt name goes unnoticed by the caller.
    p.setProperty("surfacedensity", 1.0);  // not a property name
    PVTPhase copy = p;
    EXPECT_FALSE(copy.saturatedOnly);
    EXPECT_EQ(copy.surfaceDensity, 800.0);
    EXPECT_EQ(copy.molarWeight, 18.0);

    PVTPhase target;
    target.saturatedOnly = true;
    // The flag of the target was true and that of the source is false. It stays true although
    // rowCount changes to 2, and the next assignment shows the opposite case.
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

    // Arrays per component get nc entries and arrays per pair nc x nc, here 3 and 9. The critical
    // z-factor array zcrit stays empty even in the sized record.
    ComponentData w(3);
    EXPECT_EQ(w.tcrit, std::vector<double>(3, 0.0));
    EXPECT_EQ(w.bic.size(), 9u);
    EXPECT_EQ(w.Aij.size(), 9u);
    EXPECT_EQ(w.Bi.size(), 3u);
    EXPECT_TRUE(w.zcrit.empty());

    w.delta1 = 2.414213562373095;
    w.delta2 = -0.41421356237309515;
    // The two deltas are 1 + sqrt(2) and 1 - sqrt(2), so the derived value must be 1 in the copy,
    // not 123. Setting delta1 or delta2 directly does not refresh the derived members of that
    // record.
    w.minusDelta1Delta2 = 123.0;  // recomputed by a copy
    w.Ai[1] = 2.0;
    w.Ai[1].makeIndependent(5);
    ComponentData c = w;
    EXPECT_DOUBLE_EQ(c.minusDelta1Delta2, -(w.delta1 * w.delta2));
    EXPECT_DOUBLE_EQ(c.delta1PlusDelta2, 2.0);
    EXPECT_DOUBLE_EQ(c.delta1MinusDelta2, w.delta1 - w.delta2);
    EXPECT_EQ(c.Ai[1].derivative(5), 1.0);
    w.Ai[1] = 0.0;
    EXPECT_EQ(c.Ai[1].value, 2.0);
}

TEST(WellOptions, Defaults)
{
    const WellOptions w;
    EXPECT_TRUE(w.wellRateUseSTC);
    EXPECT_TRUE(w.pseudoWells.empty());
    EXPECT_TRUE(w.wellSpecs.empty());
    ASSERT_EQ(w.dfParameters.size(), 2u);
    EXPECT_EQ(w.dfParameters[0], (DfParameterSet{1.0, 0.3, 0.06, 0.21, 0.4, 0.7, 1.85, 0.21, 0.95}));
    EXPECT_EQ(w.dfParameters[1], (DfParameterSet{1.06, 0.2, 0.44, 0.77, 0.4, 0.7, 1.6, 0.21, 0.95}));
    EXPECT_EQ(w.kutateladzeDiameters, (std::vector<double>{2, 4, 10, 14, 20, 28, 50}));
    EXPECT_EQ(w.kutateladzeNumbers, (std::vector<double>{0, 1, 2.1, 2.5, 2.8, 3.0, 3.2}));

    const WellSpecRecord r;
    EXPECT_TRUE(r.name.empty());
    EXPECT_TRUE(r.location.empty());
    EXPECT_EQ(r.refDepth, -1.0);
    EXPECT_FALSE(r.controlsChanged);
    EXPECT_FALSE(r.completionsChanged);
    EXPECT_EQ(r.oilRate, 0.0);
    EXPECT_EQ(r.gasRate, 0.0);
    EXPECT_EQ(r.waterRate, 0.0);
    EXPECT_EQ(r.targetBhp, 100.0);
    EXPECT_EQ(r.injectionRate, 0.0);
    EXPECT_EQ(r.injectionTemperature, -1.0);
    EXPECT_EQ(r.controlMode, -1);
    EXPECT_EQ(r.injectedFluid, 1);
    EXPECT_EQ(r.wellType, -1);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.segments.hasSegments);
    EXPECT_EQ(r.segments.flowModel, 0);
    EXPECT_EQ(r.segments.accumulation, 1);
    EXPECT_EQ(r.segments.pressureDropFlag1, 0);
    EXPECT_EQ(r.segments.pressureDropFlag2, 0);
    EXPECT_TRUE(r.segments.nodes.empty());
    EXPECT_TRUE(r.segments.nodePairs.empty());
}

TEST(WellOptions, WellsIterateInByteOrderAndCopyDeeply)
{
    WellOptions w;
    // The map key and the name inside the record are separate, and creating an entry by its key
    // does not fill in the name. Both have to be set to the same text.
    for (const char* name : {"B1", "A2", "C0", "a1"}) w.wellSpecs[name].name = name;
    std::vector<std::string> order;
    for (const auto& [name, spec] : w.wellSpecs) order.push_back(name);
    // Capital letters come before small ones in byte order, so a1 follows C0. A comparison that
    // ignores case would give a different order.
    EXPECT_EQ(order, (std::vector<std::string>{"A2", "B1", "C0", "a1"}));

    CompletionRecord p;
    p.ijk = {1, 2, 3};
    p.cell = 42;
    w.wellSpecs["A2"].completions.push_back(p);
    w.wellSpecs["A2"].segments.nodes.resize(2);
    WellOptions copy = w;
    w.wellSpecs["A2"].completions[0].cell = 7;
    w.wellSpecs["A2"].segments.nodes[0].depth = 10.0;
    EXPECT_EQ(copy.wellSpecs["A2"].completions[0].cell, 42);
    EXPECT_EQ(copy.wellSpecs["A2"].segments.nodes[0].depth, 0.0);
}

TEST(CompletionRecord, EqualWhenEveryMemberIsEqual)
{
    CompletionRecord a;
    a.ijk = {1, 1, 2};
    a.wellIndex = 50.0;
    a.diameter = 0.2;
    CompletionRecord b = a;
    EXPECT_EQ(a, b);
    // Even so tiny a difference counts, because members are compared exactly and without a
    // tolerance.
    b.skin = 1e-300;
    EXPECT_NE(a, b);
    // b is set back to a before each change, so each inequality rests on a single differing
    // member.
    b = a;
    b.ijk[2] = 3;
    EXPECT_NE(a, b);
    b = a;
    b.direction = 2;
    EXPECT_NE(a, b);
}

TEST(InputRegion, PartsStartWithTheirDefaults)
{
    const InputRegion r;
    EXPECT_EQ(r.grid.nb, 1);
    EXPECT_TRUE(r.arrays.DX.empty());
    EXPECT_TRUE(r.arrays.PERMZ.empty());
    EXPECT_TRUE(r.arrays.MULTX.empty());
    EXPECT_TRUE(r.arrays.MULTPERM.empty());
    EXPECT_EQ(r.fluid.nc, 3);
    EXPECT_TRUE(r.wellOptions.wellRateUseSTC);
    EXPECT_EQ(r.controls.implicitScheme, 2);

    InputRegion a;
    // The multipliers carry derivatives, so copying a region must keep these as well as the
    // values. The copy still has value 1 and derivative 1 after the original is overwritten with
    // 5.
    a.arrays.MULTPERM.assign(3, ovrix::ADscalar(1.0));
    a.arrays.MULTPERM[1].makeIndependent(2);
    InputRegion b = a;
    a.arrays.MULTPERM[1] = 5.0;
    EXPECT_EQ(b.arrays.MULTPERM[1].value, 1.0);
    EXPECT_EQ(b.arrays.MULTPERM[1].derivative(2), 1.0);
}

}  // namespace
