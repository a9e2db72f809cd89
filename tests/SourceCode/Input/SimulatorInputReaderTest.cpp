// Simulator deck reader: one input region per TSTEP, dispatch through the
// section table, the refusal of a deck without TSTEP.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unistd.h>
#include <vector>

#include "Input/InputRegion.h"
#include "Input/SimulatorInputReader.h"
#include "OutputCapture.h"
#include "ScratchDir.h"

namespace {

// Drives SimulatorInputReader with a two-keyword table, so that region handling is tested apart
// from the full deck vocabulary. The reader appends heap-allocated regions to the caller's vector
// and handlers write into its working region; TSTEP closes that region and opens another, and
// readAll drops the one left open at the end. Tests that return normally free the remaining
// regions with deleteAll, while refusals end the process and therefore run in death-test children.
const std::string kData = std::string(TRUX_TEST_DATA_DIR) + "/keyword/";

// A small deck vocabulary: NX sets the working region's nx; TSTEP stores the
// step lengths, closes the working region and opens the next one.
SimulatorKeywordTable testTable()
{
    SimulatorKeywordTable table;
    // A handler returns false for a keyword it does not know, leaving it to the other groups, and
    // true once it has read the keyword's data from the stream.
    table.addGroup([](SimulatorInputReader& reader, const std::string& keyword) {
        if (keyword != "NX") return false;
        std::vector<int> v;
        reader.stream >> v;
        // at() throws if NX came with no value, where plain indexing would read past the end.
        reader.workingRegion->grid.nx = v.at(0);
        return true;
    });
    table.addGroup([](SimulatorInputReader& reader, const std::string& keyword) {
        if (keyword != "TSTEP") return false;
        std::vector<double> steps;
        reader.stream >> steps;
        // Kept in a local because startNewRegion moves workingRegion on to the new region.
        InputRegion* closed = reader.workingRegion;
        closed->controls.reportSteps = steps;
        InputRegion* next = reader.startNewRegion();
        // The new region is last in the list, so the one just closed must be second to last.
        EXPECT_EQ(reader.regions->end()[-2], closed);
        EXPECT_EQ(reader.workingRegion, next);
        // Carries nx forward, so a region whose deck section has no NX keeps the previous value
        // instead of the default 1.
        next->grid.nx = closed->grid.nx;
        return true;
    });
    return table;
}

// The vector holds owning raw pointers; clearing it afterwards leaves no dangling ones behind.
void deleteAll(std::vector<InputRegion*>& regions)
{
    for (InputRegion* r : regions) delete r;
    regions.clear();
}

TEST(SimulatorInputReader, ConstructorOpensTheFirstRegion)
{
    // The reader refers to this table rather than copying it, so the table must outlive the
    // reader.
    const SimulatorKeywordTable table = testTable();
    std::vector<InputRegion*> regions;
    SimulatorInputReader reader(kData + "deck.txt", regions, table);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(reader.workingRegion, regions[0]);
    EXPECT_EQ(reader.regions, &regions);
    EXPECT_EQ(regions[0]->grid.nx, 1);  // defaults
    EXPECT_TRUE(regions[0]->controls.reportSteps.empty());
    // The directory keeps its trailing slash, just as kData ends with one.
    EXPECT_EQ(reader.inputDirectory, kData);
    deleteAll(regions);
}

TEST(SimulatorInputReader, OneRegionPerTstep)
{
    const SimulatorKeywordTable table = testTable();
    std::vector<InputRegion*> regions;
    SimulatorInputReader reader(kData + "deck.txt", regions, table);
    reader.readAll();
    // Three TSTEP keywords are read (the one after END in the included file
    // is not): three regions, the one opened by the last TSTEP is discarded.
    ASSERT_EQ(regions.size(), 3u);
    // The region opened by the last TSTEP is gone, so the reader must not keep a pointer to it.
    EXPECT_EQ(reader.workingRegion, nullptr);
    EXPECT_EQ(regions[0]->grid.nx, 4);
    EXPECT_EQ(regions[0]->controls.reportSteps, (std::vector<double>{10.0, 10.0}));
    EXPECT_EQ(regions[1]->grid.nx, 5);
    EXPECT_EQ(regions[1]->controls.reportSteps, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(regions[2]->grid.nx, 7);
    EXPECT_EQ(regions[2]->controls.reportSteps, (std::vector<double>{5.0}));
    deleteAll(regions);
}

// Keywords after the last TSTEP take no effect; the reader names them.
TEST(SimulatorInputReader, KeywordsAfterTheLastTstepAreReported)
{
    trux_test::ScratchDir dir;
    const SimulatorKeywordTable table = testTable();
    struct Case {
        const char* deck;
        const char* warning;  // empty: no warning
    };
    // In the first deck TSTEP closes a region with nx 4; the NX values 5 and 6 then go to the
    // region that is discarded. So one region with nx 4 remains, and the warning lists NX twice,
    // once per occurrence.
    const Case cases[] = {
        {"NX\n4 /\nTSTEP\n1 /\nNX\n5 /\nNX\n6 /\n", "Warning: no TSTEP follows the keywords NX NX at the end "
                                                        "of the simulator deck "},
        {"NX\n4 /\nTSTEP\n1 /\n", ""},
        // An unknown keyword is reported as such, not again here.
        {"NX\n4 /\nTSTEP\n1 /\nWHAT\n", ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("deck.txt", c.deck);
        std::vector<InputRegion*> regions;
        // The reader lives only inside the lambda, while the regions belong to the vector outside
        // and can still be checked afterwards.
        const std::string out = trux_test::captureStdout(1, [&] {
            SimulatorInputReader reader(path, regions, table);
            reader.readAll();
        });
        ASSERT_EQ(regions.size(), 1u) << c.deck;
        EXPECT_EQ(regions[0]->grid.nx, 4);
        if (*c.warning == '\0') {
            EXPECT_EQ(out.find("Warning: no TSTEP"), std::string::npos) << out;
        } else {
            // The deck path is known only at run time, so it and the closing words are joined to
            // the case's text here.
            EXPECT_NE(out.find(std::string(c.warning) + path + "; they take no effect.\n"), std::string::npos)
                << out;
        }
        deleteAll(regions);
    }
}

TEST(SimulatorInputReader, ProcessKeywordUsesTheTable)
{
    const SimulatorKeywordTable table = testTable();
    std::vector<InputRegion*> regions;
    SimulatorInputReader reader(kData + "deck.txt", regions, table);
    EXPECT_FALSE(reader.processKeyword("PERMX"));
    // Keyword matching at this level is case-sensitive: "nx" is not taken for NX, and an unhandled
    // keyword yields false rather than ending the run.
    EXPECT_FALSE(reader.processKeyword("nx"));
    EXPECT_EQ(&reader.table(), &table);
    // Two calls must return the same table object, not a new one each time.
    EXPECT_EQ(&simulatorKeywordTable(), &simulatorKeywordTable());
    deleteAll(regions);
}

TEST(SimulatorInputReaderDeathTest, DeckWithoutTstepIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            const SimulatorKeywordTable table = testTable();
            std::vector<InputRegion*> regions;
            SimulatorInputReader reader(kData + "deck_no_tstep.txt", regions, table);
            reader.readAll();
        },
        testing::ExitedWithCode(1),
        "ERROR! The simulator deck .*deck_no_tstep\\.txt has no TSTEP keyword, so it defines no input region\\. "
        "Exit\\.\\.\\.");
}

TEST(SimulatorInputReaderDeathTest, UnitSystemsOtherThanMetricAreRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    trux_test::ScratchDir dir;
    for (const std::string units : {"FIELD", "LAB", "PVT-M", "field"}) {
        const std::string path = dir.write("deck.txt", "-- ECLIPSE-style deck\nNX\n 2 /\n" + units + "\nTSTEP\n 1 /\n");
        // The message shows the keyword in capitals even when the deck has "field", so the pattern
        // is built from a capitalised copy. The cast to unsigned char is needed because toupper is
        // undefined for negative values.
        std::string upper = units;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EXIT(
            {
                dup2(2, 1);
                const SimulatorKeywordTable table = testTable();
                std::vector<InputRegion*> regions;
                SimulatorInputReader reader(path, regions, table);
                reader.readAll();
            },
            testing::ExitedWithCode(1),
            "ERROR! File .*deck\\.txt, line 4, keyword " + upper + ": the deck asks for " + upper +
                " units, but TRUX reads every deck in metric units .* Convert the deck to metric units and remove " +
                upper + "\\. Exit\\.\\.\\.\n")
            << units;
    }
}

// The constructor alone must end the process, as readAll is never called. The exit code here is
// 255, not the 1 of the other refusals.
TEST(SimulatorInputReaderDeathTest, DeckNotOpened)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            const SimulatorKeywordTable table = testTable();
            std::vector<InputRegion*> regions;
            SimulatorInputReader reader(kData + "no_such_deck.txt", regions, table);
        },
        testing::ExitedWithCode(255), "Could not open file .*no_such_deck\\.txt for input!");
}

}  // namespace
