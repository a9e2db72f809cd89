// What a deck may ask of the reader's memory: repeat counts bounded by what
// a record can use, the record limit that grows with the grid, and a grid
// whose arrays cannot be allocated.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "Common/AllocationFailure.h"
#include "Input/KeywordStream.h"
#include "KeywordTestSupport.h"
#include "SanitizerBuild.h"

namespace {

using namespace keyword_test;

TEST(DeckRecordLimitDeathTest, HugeRepeatCountIsRefusedNamingTheKeyword)
{
    EXPECT_DECK_EXIT("DIMENS\n 2 2 2 /\nPORO\n 2147483647*0.2 /\n",
                     "ERROR! A record of keyword PORO in file /");
    EXPECT_DECK_EXIT("DIMENS\n 2 2 2 /\nPORO\n 2147483647*0.2 /\n",
                     "holds more than 1048576 values once its repeat counts are expanded, more than the keyword can "
                     "use. Exit...\n");
    // A table, counted over all its rows.
    EXPECT_DECK_EXIT("JFUNC\nWATER /\n 600000*1 /\n 600000*1 /\n/\n", "A record of keyword JFUNC in file");
}

// Records the record value limit in force when PROBE is read.
std::vector<std::size_t> probedLimits;
bool probeLimit(SimulatorInputReader& reader, const std::string& keyword)
{
    if (keyword != "PROBE") return false;
    probedLimits.push_back(reader.stream.recordValueLimit());
    return true;
}

TEST(DeckRecordLimit, LimitGrowsWithTheGrid)
{
    SimulatorKeywordTable table;
    table.addGroup(probeLimit);
    registerDeckKeywords(table);
    DeckRegions regions;
    probedLimits.clear();
    const std::string deck = "PROBE\nDIMENS\n 10 10 10 /\nPROBE\nDIMENS\n 1000 1000 1 /\nPROBE\nTSTEP\n 1 /\nPROBE\n";
    std::vector<InputRegion*> list;
    {
        SimulatorInputReader reader(regions.dir.write("DECK.txt", deck), list, table);
        reader.readAll();
    }
    for (InputRegion* r : list) delete r;
    // The region after TSTEP keeps the grid size of the one before.
    EXPECT_EQ(probedLimits, (std::vector<std::size_t>{kDefaultRecordValueLimit, kDefaultRecordValueLimit,
                                                      64u * 1000000u, 64u * 1000000u}));
}

TEST(DeckRecordLimit, RepeatsUpToTheGridAreRead)
{
    Deck deck;
    InputRegion& region = deck.first("DIMENS\n 300 200 10 /\nPORO\n 600000*0.25 /\n");
    ASSERT_EQ(region.grid.PORO.size(), 600000u);
    EXPECT_EQ(region.grid.PORO.front(), 0.25);
    EXPECT_EQ(region.grid.PORO.back(), 0.25);
}

// Reads a deck whose grid cannot be allocated in 1 GB of address space.
void readHugeGrid()
{
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 1ul << 30;
    setrlimit(RLIMIT_AS, &limit);
    AllocationFailureScope scope;
    readDeckToDeath("DIMENS\n 2147483647 1 1 /\n");
}

TEST(DeckAllocationDeathTest, GridThatCannotBeAllocatedNamesDimensAndTheCellCount)
{
    if (trux_test::kAddressSanitizerBuild)
        GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any address-space limit and reports a "
                        "failed allocation itself instead of calling the new handler";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readHugeGrid(), ExitedWithCode(1),
                literal("ERROR! Not enough memory for the arrays of the grid of DIMENS 2147483647 x 1 x 1 = "
                        "2147483647 cells. Exit...\n"));
}

}  // namespace
