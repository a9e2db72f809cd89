#pragma once
// Reader of the simulator deck.  It fills the list of input regions of the
// simulator input data: the constructor appends a first region with default
// parts and makes it the working region; every TSTEP handler closes the
// working region and opens the next one (startNewRegion); after the deck is
// read the last region, which no TSTEP closed, is removed, with a warning
// naming the keywords read into it (they take no effect).  A deck without
// TSTEP therefore defines no input region and is refused (exit code 1).
//
// processKeyword dispatches through a table; the deck keyword module
// registers its section dispatchers in simulatorKeywordTable() before the
// deck is read, in their order:
//
//     simulatorKeywordTable().addGroup(readGridKeyword);   // grid first
//     ...
//
// with `bool readGridKeyword(SimulatorInputReader& reader,
// const std::string& keyword)` writing into *reader.workingRegion.

#include <cstddef>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Input/InputFileReader.h"
#include "Input/KeywordTable.h"

struct InputRegion;
class SimulatorInputReader;
using SimulatorKeywordTable = KeywordTable<SimulatorInputReader>;

// The process-wide table of deck keywords (empty until filled).
SimulatorKeywordTable& simulatorKeywordTable();

class SimulatorInputReader : public InputFileReader, public FatalErrorContext {
public:
    // Appends a region with default parts to `regionList`, makes it the
    // working region and opens the deck (exit code -1 when it cannot be
    // opened).
    SimulatorInputReader(const std::string& deckPath, std::vector<InputRegion*>& regionList,
                         const SimulatorKeywordTable& table = simulatorKeywordTable());
    // The reader keeps a reference to its table: a temporary table is refused.
    SimulatorInputReader(const std::string&, std::vector<InputRegion*>&, SimulatorKeywordTable&&) = delete;

    // Reads the whole deck, then destroys and removes the last region.  A
    // deck without TSTEP ends the process with a message and exit code 1;
    // one whose first region has no ROCK gets a warning naming the default
    // (incompressible rock).
    void readAll() override;
    // Runs the keyword's handler; a fatal message of the handler that does
    // not name its place is preceded by "File F, line L, keyword K:".
    bool processKeyword(const std::string& keyword) override;
    std::string describe() const override { return stream.place(); }
    bool tableKnows(std::string_view keyword) const override { return table_->knows(keyword); }

    // Creates a region with default parts, appends it to the list and makes
    // it the working region; returns it.  The region closed stays in the
    // list (regions->end()[-2]).  Used by the TSTEP handler.
    InputRegion* startNewRegion();

    const std::string& deckPath() const { return deckPath_; }
    const SimulatorKeywordTable& table() const { return *table_; }

    // The region that the deck's keyword handlers fill.
    InputRegion* workingRegion = nullptr;
    // The region list of the simulator input data, which owns the regions.
    std::vector<InputRegion*>* regions = nullptr;

private:
    const SimulatorKeywordTable* table_;
    std::string deckPath_;
    std::size_t regionsBefore_ = 0;
    // Keywords read into the working region since it was opened.
    std::vector<std::string> keywordsInWorkingRegion_;
};
