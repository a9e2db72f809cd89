#pragma once
// Helpers of the input tests: the parameter-count message, the owner of
// the regions that reading a deck text gives, and the set-up of a read that
// must end the process (scratch directories, output capture and literal
// patterns come from the shared support in tests/support).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "Common/Logger.h"
#include "OutputCapture.h"
#include "ScratchDir.h"
#include "Input/InputRegion.h"
#include "Input/SimulatorInputReader.h"

namespace input_test {

// Message of a keyword given fewer parameters than it needs.
inline std::string parameterMessage(const std::string& keyword, int minimum, int given)
{
    return keyword + " keyword: At least " + std::to_string(minimum) +
           " parameters have to be specified for this keyword. You have specified " + std::to_string(given) +
           " parameters. Exit...\n";
}

using trux_test::captureStdout;
using trux_test::literal;
using trux_test::ScratchDir;

// Regions read from deck texts written to a scratch directory; they stay
// available until the next read or the end of the test.
class DeckRegions {
public:
    DeckRegions() = default;
    DeckRegions(const DeckRegions&) = delete;
    DeckRegions& operator=(const DeckRegions&) = delete;
    ~DeckRegions() { clear(); }

    InputRegion& region(std::size_t i = 0) { return *regions.at(i); }

    ScratchDir dir;
    std::vector<InputRegion*> regions;

protected:
    // Writes `text` as `fileName` and reads it with `table`.  A whole deck
    // is read as the simulator reads it (the region opened by the last TSTEP
    // is discarded, and a deck without TSTEP is refused); otherwise every
    // region the keywords opened is kept.  Returns the reader's input
    // directory.
    std::string readFile(const std::string& fileName, const std::string& text, const SimulatorKeywordTable& table,
                         bool wholeDeck)
    {
        clear();
        const std::string path = dir.write(fileName, text);
        SimulatorInputReader reader(path, regions, table);
        if (wholeDeck)
            reader.readAll();
        else
            reader.InputFileReader::readAll();
        return reader.inputDirectory;
    }

private:
    void clear()
    {
        for (InputRegion* r : regions) delete r;
        regions.clear();
    }
};

// Before a read that must end the process: standard output goes to
// standard error, where the death test looks for the message, and the
// screen shows messages up to `screenLevel`.  (The scratch directories still
// alive when the process ends inside the read are removed at exit.)
inline void prepareDyingRead(int screenLevel = 1)
{
    trux_test::stdoutToStderr();
    Logger::instance().setScreenLevel(screenLevel);
}

}  // namespace input_test
