#pragma once
// Helpers of the input tests: literal messages as death-test patterns, the
// screen output of a piece of code, a scratch directory for deck files, and
// the owner of the regions that reading a deck text gives.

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
#include "Input/InputRegion.h"
#include "Input/SimulatorInputReader.h"

namespace input_test {

// Regular-expression form of a literal message.
inline std::string quoted(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string_view(".[]{}()*+?^$|\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Message of a keyword given fewer parameters than it needs.
inline std::string parameterMessage(const std::string& keyword, int minimum, int given)
{
    return keyword + " keyword: At least " + std::to_string(minimum) +
           " parameters have to be specified for this keyword. You have specified " + std::to_string(given) +
           " parameters. Exit...\n";
}

// Scratch directories alive in this process.
inline std::set<std::string> liveScratchDirs;

// Scratch directory removed with the object.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "trux_deck_XXXXXX").string();
        path = mkdtemp(pattern.data());
        liveScratchDirs.insert(path.string());
    }
    ~ScratchDir()
    {
        liveScratchDirs.erase(path.string());
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string file = (path / name).string();
        std::ofstream(file) << text;
        return file;
    }
};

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

// Standard output of `body` run with screen messages up to `screenLevel`.
template <class F>
std::string captureStdout(int screenLevel, F body)
{
    Logger& log = Logger::instance();
    const int saved = log.getScreenLevel();
    log.setScreenLevel(screenLevel);
    testing::internal::CaptureStdout();
    body();
    std::cout.flush();
    std::string out = testing::internal::GetCapturedStdout();
    log.setScreenLevel(saved);
    return out;
}

inline void removeLiveScratchDirs()
{
    for (const std::string& dir : liveScratchDirs) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

// Before a read that must end the process: standard output goes to
// standard error, where the death test looks for the message, and the
// screen shows messages up to `screenLevel`.  No destructor runs once the
// process ends inside the read, so the scratch directories still alive
// (the dying read's and a fixture's) are removed at exit.
inline void prepareDyingRead(int screenLevel = 1)
{
    dup2(2, 1);
    Logger::instance().setScreenLevel(screenLevel);
    std::atexit(removeLiveScratchDirs);
}

}  // namespace input_test
