// The grid record: defaults, DIMENS sizing, cell numbering, and the rock
// record it holds.

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "Common/Logger.h"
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
    // ROCK defaults 1.0132, 0, 1, 0, 1 in keyword order: incompressible
    // rock, and ROCK not given.
    EXPECT_EQ(g.rock.referencePressure, 1.0132);
    EXPECT_EQ(g.rock.compressibility, 0.0);
    EXPECT_FALSE(g.rockGiven);
    EXPECT_EQ(g.rock.referenceTemperature, 1.0);
    EXPECT_EQ(g.rock.rockHeatCoefficient, 0.0);
    EXPECT_EQ(g.rock.poreVolumeMultiplier, 1.0);
}

TEST(RockCompressibility, RecordDefaultsAndKeywordOrder)
{
    RockCompressibility r;
    EXPECT_EQ(r.compressibility, 0.0);
    EXPECT_EQ(r.rockHeatCoefficient, 0.0);
    EXPECT_EQ(r.referencePressure, 1.0);
    EXPECT_EQ(r.referenceTemperature, 0.0);
    EXPECT_EQ(r.poreVolumeMultiplier, 1.0);
    r.assign(200.0, 4e-5, 300.0, 2.0, 0.9);
    RockCompressibility c = r;
    EXPECT_EQ(c.referencePressure, 200.0);
    EXPECT_EQ(c.compressibility, 4e-5);
    EXPECT_EQ(c.referenceTemperature, 300.0);
    EXPECT_EQ(c.rockHeatCoefficient, 2.0);
    EXPECT_EQ(c.poreVolumeMultiplier, 0.9);
}

TEST(GridData, SetDimensionsFillsOnlyEmptyArrays)
{
    GridData g;
    g.nx = 2;
    g.ny = 3;
    g.nz = 4;
    g.nb = 24;
    g.setDimensions();
    EXPECT_EQ(g.TEMP, std::vector<double>(24, 373.15));
    EXPECT_EQ(g.ACTNUM, std::vector<std::int32_t>(24, 1));

    GridData h;
    h.TEMP = {350.0, 351.0};
    h.ACTNUM = {0, 1};
    h.nb = 2;
    h.setDimensions();
    EXPECT_EQ(h.TEMP, (std::vector<double>{350.0, 351.0}));
    EXPECT_EQ(h.ACTNUM, (std::vector<std::int32_t>{0, 1}));

    GridData z;
    z.nb = 0;
    z.setDimensions();
    EXPECT_TRUE(z.TEMP.empty());
}

// The refusal is seen whatever the verbosity: with the screen SILENT, or
// with the printing routines' level pair raised above the screen level (a
// gradient replay), it ended the run with exit code 1 and no word.
TEST(GridDataDeathTest, NegativeCellCountEndsTheProcessWithItsMessageAtAnyVerbosity)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int screenLevel;
        int pairFile;
        int pairScreen;  // -1: no level pair pushed
    };
    const Case cases[] = {{1, 0, -1}, {0, 0, -1}, {1, 3, 3}, {0, 3, 0}};
    for (const Case& c : cases) {
        GridData g;
        g.nb = -1;
        // The message goes to standard output; the child sends it to standard
        // error so that the death test can read it.
        EXPECT_EXIT(
            {
                std::cout.rdbuf(std::cerr.rdbuf());
                Logger& log = Logger::instance();
                log.setScreenLevel(c.screenLevel);
                if (c.pairScreen >= 0) log.pushLevelPair(c.pairFile, c.pairScreen);
                g.setDimensions();
            },
            testing::ExitedWithCode(1), "Number of grid blocks is not specified\\. Exit\\.\\.\\.")
            << "screen level " << c.screenLevel << ", pair " << c.pairFile << " " << c.pairScreen;
    }
}

TEST(GridData, ResetCellIndexCountsEveryCellActive)
{
    GridData g;
    g.nb = 5;
    g.cellIndex = {7, 7};
    g.resetCellIndex();
    EXPECT_EQ(g.cellIndex, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
}

}  // namespace
