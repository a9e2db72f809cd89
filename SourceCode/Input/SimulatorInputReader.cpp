#include "Input/SimulatorInputReader.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/InputRegion.h"

namespace {

// Values per grid cell that one deck record may hold, repeats expanded, once
// the grid is large enough to raise the stream's record value limit
// (kDefaultRecordValueLimit) at all: per-cell arrays of every component,
// connection lists.
constexpr std::size_t kRecordValuesPerCell = 64;

// Keywords by which a deck written for another simulator names its unit
// system.  TRUX reads every number in its metric units (bar, m, mD, sm3,
// kg/m3, cP, K, days): such a deck would be run with every value misread.
constexpr std::string_view kForeignUnitSystems[] = {"FIELD", "LAB", "PVT-M"};

}  // namespace

SimulatorKeywordTable& simulatorKeywordTable()
{
    static SimulatorKeywordTable table;
    return table;
}

SimulatorInputReader::SimulatorInputReader(const std::string& deckPath, std::vector<InputRegion*>& regionList,
                                           const SimulatorKeywordTable& table)
    : regions(&regionList), table_(&table), deckPath_(deckPath), regionsBefore_(regionList.size())
{
    startNewRegion();
    open(deckPath);
}

InputRegion* SimulatorInputReader::startNewRegion()
{
    workingRegion = new InputRegion();
    regions->push_back(workingRegion);
    keywordsInWorkingRegion_.clear();
    return workingRegion;
}

void SimulatorInputReader::readAll()
{
    InputFileReader::readAll();
    // The region opened last (by the constructor or the last TSTEP) is closed
    // by no TSTEP: whatever followed the last TSTEP takes no effect.
    if (regions->size() > regionsBefore_) {
        if (!keywordsInWorkingRegion_.empty()) {
            LogChannel& log = Logger::instance().channel(kErrorLevel);
            log << "Warning: no TSTEP follows the keywords";
            for (const std::string& k : keywordsInWorkingRegion_) log << " " << k;
            log << " at the end of the simulator deck " << deckPath_ << "; they take no effect.\n";
        }
        delete regions->back();
        regions->pop_back();
    }
    keywordsInWorkingRegion_.clear();
    workingRegion = nullptr;
    if (regions->size() == regionsBefore_) {
        fatalError("ERROR! The simulator deck " + deckPath_ +
                       " has no TSTEP keyword, so it defines no input region. Exit...\n",
                   kExitInputError);
    }
    // The rock record of the deck's first region is the run's; a ROCK
    // keyword given later takes no effect.
    if (!(*regions)[regionsBefore_]->grid.rockGiven) {
        Logger::instance().channel(kErrorLevel)
            << "Warning: no ROCK keyword before the first TSTEP of the simulator deck " << deckPath_
            << ": rock compressibility 0 (incompressible rock, every pore volume stays at PORO times bulk"
               " volume).\n";
    }
}

bool SimulatorInputReader::processKeyword(const std::string& keyword)
{
    for (std::string_view units : kForeignUnitSystems) {
        if (keyword != units) continue;
        stream.refuse(0, "the deck asks for " + keyword +
                             " units, but TRUX reads every deck in metric units (pressures in bar, lengths in m, "
                             "permeabilities in mD, surface volumes in sm3, densities in kg/m3, viscosities in cP, "
                             "temperatures in K, times in days) and would take each " +
                             keyword + " number as a metric one. Convert the deck to metric units and remove " +
                             keyword + ".");
    }
    // A record of the deck may hold as many values as the grid can use, and
    // never fewer than the default.
    std::size_t limit = kDefaultRecordValueLimit;
    if (workingRegion && workingRegion->grid.nb > 0)
        limit = std::max(limit, kRecordValuesPerCell * static_cast<std::size_t>(workingRegion->grid.nb));
    stream.setRecordValueLimit(limit);
    const InputRegion* region = workingRegion;
    // The context is dropped however the handler is left (a test harness
    // leaves a refused input by an exception).
    struct ContextScope {
        explicit ContextScope(const FatalErrorContext* context) { setFatalErrorContext(context); }
        ~ContextScope() { clearFatalErrorContext(); }
    } scope(this);
    const bool known = table_->dispatch(*this, keyword);
    // Keywords read into the region that is still open (TSTEP opens a new one).
    if (known && workingRegion == region) keywordsInWorkingRegion_.push_back(keyword);
    return known;
}
