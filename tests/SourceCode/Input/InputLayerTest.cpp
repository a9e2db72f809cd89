// A program that links only the input library and the libraries below it
// (no wells, no fluid framework): it reads a deck, loads the first region,
// removes the inactive cells and switches regions.  Making a well object
// needs the wells library's seam, which this program does not install.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "Input/DeckKeywords.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "Input/WellObjects.h"

#include "InputTestSupport.h"

namespace {

using namespace input_test;

const std::string kGridDeck =
    "DIMENS\n4 3 1 /\n"
    "DX\n10.0 /\nDY\n10.0 /\nDZ\n5.0 /\n"
    "PERMX\n100.0 /\nPERMY\n100.0 /\nPERMZ\n10.0 /\n"
    "PORO\n0.2 /\nDEPTH\n2000.0 /\nPRESSURE\n200.0 /\n"
    "ACTIVEWINDOW\nMANUAL /\nACTNUMBOX\n0 4 /\n"
    "TSTEP\n10.0 /\n"
    "ACTNUM\n5*1 0 6*1 /\n"
    "TSTEP\n20.0 /\n";

// Reads `deck` into the simulator data's regions.
void readDeck(const std::string& deck)
{
    ScratchDir dir;
    const std::string path = dir.write("DECK.txt", deck);
    SimulatorKeywordTable table;
    registerDeckKeywords(table);
    SimulatorInputReader reader(path, SimulatorData::instance().regions(), table);
    captureStdout(0, [&] { reader.readAll(); });
}

TEST(InputLayer, ReadsADeckAndSetsUpTheGridWithoutTheWellsLibrary)
{
    EXPECT_FALSE(wellObjectOpsInstalled());
    readDeck(kGridDeck);
    SimulatorData& d = SimulatorData::instance();
    ASSERT_EQ(d.regions().size(), 2u);

    d.currentRegion = 0;
    captureStdout(0, [&] {
        d.loadFirstRegion();
        d.updateActiveGrid();
        d.computeWellIndices();  // no well record: no well object needed
    });
    EXPECT_EQ(d.grid.nb, 12);
    EXPECT_EQ(GlobalCounts::nb, 12);
    // 4 x 3 cells: 3 * 3 connections along x, 4 * 2 along y.
    EXPECT_EQ(d.grid.nconns, 17);
    ASSERT_EQ(d.grid.VOLUME.size(), 12u);
    EXPECT_DOUBLE_EQ(d.grid.VOLUME[0], 500.0);
    EXPECT_TRUE(d.wells.empty());

    captureStdout(0, [&] {
        d.advanceRegion();
        d.prepareGridAndWells();
    });
    EXPECT_TRUE(d.gridChanged);
    EXPECT_EQ(d.grid.nb, 11);
    // The switched-off cell (column 1, row 1) had four connections.
    EXPECT_EQ(d.grid.nconns, 13);
}

TEST(InputLayerDeathTest, AWellNeedsTheWellsLibrary)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            SimulatorData& d = SimulatorData::instance();
            readDeck("DIMENS\n2 1 1 /\nDX\n10.0 /\nDY\n10.0 /\nDZ\n5.0 /\n"
                     "PERMX\n100.0 /\nPERMY\n100.0 /\nPERMZ\n10.0 /\nPORO\n0.2 /\nDEPTH\n2000.0 /\n"
                     "WELSPECS\nP1 G1 1 1 * /\n/\nCOMPDAT\nP1 1 1 1 1 /\n/\n"
                     "WCONPROD\nP1 OPEN ORAT 100 * * * * 50 /\n/\nTSTEP\n10.0 /\n");
            d.currentRegion = 0;
            d.loadFirstRegion();
            d.updateActiveGrid();
            d.computeWellIndices();
        },
        testing::KilledBySignal(SIGABRT),
        "no well library is installed: the program must call installWellObjects\\(\\) at start-up");
}

}  // namespace
