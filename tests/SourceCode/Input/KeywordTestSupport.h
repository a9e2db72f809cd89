#pragma once
// Helpers of the fluid and control keyword tests: short decks read through
// the simulator deck reader (with a test-only TESTWELL keyword), reads that
// must end the process, and the fixture that starts without phase indices.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Common/Logger.h"
#include "Layout/PhaseIndices.h"
#include "Input/ControlKeywords.h"
#include "Input/DeckKeywords.h"
#include "Input/FluidKeywords.h"
#include "Input/InputRegion.h"
#include "Input/SimulatorInputReader.h"
#include "Layout/LinearSolverNames.h"
#include "Layout/OutputSettings.h"

#include "InputTestSupport.h"

namespace keyword_test {

using namespace input_test;
using testing::ExitedWithCode;

inline const std::string kNegative = "Input data for the current keyword must be greater than zero. Exit...\n";

// Test-only keyword that adds a well with controls, completions and an
// injected stream to the working region.
inline bool addTestWell(SimulatorInputReader& reader, const std::string& keyword)
{
    if (keyword != "TESTWELL") return false;
    std::vector<std::string> words;
    reader.stream >> words;
    WellSpecRecord& w = reader.workingRegion->wellOptions.wellSpecs[words.at(0)];
    w.name = words.at(0);
    w.controlsChanged = true;
    w.completionsChanged = true;
    w.injectionComposition = {0.5, 0.5};
    w.completions.resize(2);
    w.controlMode = 1;
    w.gasRate = 100.0;
    reader.workingRegion->wellOptions.wellRateUseSTC = false;
    reader.workingRegion->wellOptions.pseudoWells.resize(1);
    return true;
}

// Reads a whole deck (the region opened by the last TSTEP is discarded).
class Deck : public DeckRegions {
public:
    std::vector<InputRegion*>& read(const std::string& text)
    {
        static const SimulatorKeywordTable table = [] {
            SimulatorKeywordTable t;
            registerDeckKeywords(t);
            t.addGroup(addTestWell);
            return t;
        }();
        readFile("DECK.DAT", text, table, true);
        return regions;
    }
    // The first region of a deck that ends with one TSTEP.
    InputRegion& first(const std::string& text) { return *read(text + "\nTSTEP\n1 /\n").at(0); }
};

// Reads a deck that must end the process; its standard output goes to
// stderr, where the death test looks for the message.
inline void readDeckToDeath(const std::string& text)
{
    Deck deck;
    prepareDyingRead();
    deck.read(text + "\nTSTEP\n1 /\n");
}

#define EXPECT_DECK_EXIT(deck, message)                                                                       \
    do {                                                                                                      \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                       \
        EXPECT_EXIT(readDeckToDeath(deck), ExitedWithCode(1), literal(message)) << (deck);                    \
    } while (0)

class FluidKeywords : public testing::Test {
protected:
    void SetUp() override { setPhaseIndices(-1, -1, -1); }
    void TearDown() override { setPhaseIndices(-1, -1, -1); }
    Deck deck;
};

using ControlKeywords = FluidKeywords;

}  // namespace keyword_test
