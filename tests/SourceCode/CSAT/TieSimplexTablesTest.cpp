// The tie-simplex table object: its grid from the multiphase CSAT settings
// (counts and ranges of pressure and temperature exchanged), constants, parts.

#include <gtest/gtest.h>

#include "CSAT/TieSimplexTables.h"
#include "Input/FluidData.h"

namespace {

// The counts and items must be set before fillCsatSettings, which derives the settings from them;
// np = 3 leads to the multiphase reading. The result is returned by value and outlives the local
// fluid.
CsatSettings multiPhaseSettings(std::vector<double> items)
{
    FluidData fluid;
    fluid.np = 3;
    fluid.nc = 4;
    fluid.csatParameters = std::move(items);
    fluid.fillCsatSettings();
    return fluid.csatSettings;
}

}  // namespace

TEST(TieSimplexTables, GridTakesTheMultiphaseItemsExchanged)
{
    // The items list temperature before pressure, while the expected fields name pressure first,
    // so a missing exchange shows as swapped numbers.
    struct Case {
        std::vector<double> items;  // CSAT items 1 to 11
        int nP, nT;
        double pMin, pMax, dP, tMin, tMax, dT;
    };
    // A step is range / (count - 1): (250 - 50) / 2 = 100 and (340 - 280) / 6 = 10. A single row
    // or temperature would divide by zero, so its step is 0.
    const Case cases[] = {
        // Item 1 = 7 temperatures over items 2, 3 = 280 .. 340; item 4 = 3
        // pressure rows over items 5, 6 = 50 .. 250.
        {{7, 280, 340, 3, 50, 250, 0.02, 0.03, 0.04, 5, 1}, 3, 7, 50, 250, 100, 280, 340, 10},
        // One row, one temperature: steps 0.
        {{1, 300, 300, 1, 80, 80, 0.02, 0.03, 0.04, 5, 0}, 1, 1, 80, 80, 0, 300, 300, 0},
    };
    for (const Case& c : cases) {
        const CsatSettings settings = multiPhaseSettings(c.items);
        TieSimplexTables tables(settings, nullptr);
        const TieSimplexGrid& g = tables.grid();
        EXPECT_EQ(g.pressureRows, c.nP);
        EXPECT_EQ(g.temperatureNodes, c.nT);
        EXPECT_EQ(g.pressureMin, c.pMin);
        EXPECT_EQ(g.pressureMax, c.pMax);
        // Exact comparison works because the steps are whole numbers.
        EXPECT_EQ(g.pressureStep, c.dP);
        EXPECT_EQ(g.temperatureMin, c.tMin);
        EXPECT_EQ(g.temperatureMax, c.tMax);
        EXPECT_EQ(g.temperatureStep, c.dT);
        EXPECT_EQ(tables.subStepCount(), 5);
        // Item 9 gives this step, item 10 the sub-step count above and item 11 the load request
        // below.
        EXPECT_EQ(tables.constants().initialSideStep, 0.04);
        EXPECT_EQ(tables.loadRequested(), c.items[10] != 0);

        // Both pointers start null, so a call that reports success without setting them is caught.
        TieSimplexTableSet* set = nullptr;
        SimplexGeometry* geometry = nullptr;
        EXPECT_EQ(tables.getParts(set, geometry), 0);
        ASSERT_NE(set, nullptr);
        ASSERT_NE(geometry, nullptr);
        EXPECT_EQ(set->rowCount(), c.nP);
        EXPECT_EQ(set->componentCount(), 4);
        EXPECT_EQ(geometry->componentCount(), 4);
        // The set is still empty in the first case, where loading is requested: construction
        // records the request but reads no tables.
        EXPECT_EQ(set->tableCount(), 0);
    }
}

TEST(TieSimplexTables, SearchConstants)
{
    TieSimplexTables tables(multiPhaseSettings({7, 280, 340, 3, 50, 250, 0.02, 0.03, 0.04, 5, 1}), nullptr);
    // None of the expected constants occurs among the items passed, so they do not simply repeat
    // the settings.
    const TieSimplexSearchConstants& k = tables.constants();
    EXPECT_EQ(k.areaLow, 0.001);
    EXPECT_EQ(k.areaHigh, 0.01);
    EXPECT_EQ(k.tieLineLengthLow, 0.005);
    EXPECT_EQ(k.tieLineLengthHigh, 0.05);
    EXPECT_EQ(k.compositionFloor, 1e-7);
    EXPECT_EQ(k.lastGammaTolerance, 0.001);
}
