// Fuzz target: the simulator deck, read with every deck keyword registered,
// then the first input region loaded (transmissibilities, volumes, well
// indices) as the program does before a simulation.  The input is the deck
// file; it may INCLUDE itself (by its name "TRUX.txt") or names that do not
// exist.  Grids beyond kMaxFuzzCells are dropped before they are read.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Input/DeckKeywords.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "ReaderFuzz.h"

namespace {

// Looks at the DIMENS record without consuming it and drops grids beyond
// the target's size.
bool limitGridSize(SimulatorInputReader& reader, const std::string& keyword)
{
    if (keyword != "DIMENS") return false;
    std::istream& in = reader.stream.input();
    const std::streampos at = in.tellg();
    std::vector<int> values;
    reader.stream >> values;
    long long cells = 1;
    for (std::size_t i = 0; i < values.size() && i < 3; ++i) {
        cells *= values[i] < 0 ? 1 : values[i];
        if (cells > trux_fuzz::kMaxFuzzCells) throw trux_fuzz::SkipInput{};
    }
    in.clear();
    in.seekg(at);
    return false;
}

const SimulatorKeywordTable& deckTable()
{
    static const SimulatorKeywordTable table = [] {
        SimulatorKeywordTable t;
        t.addGroup(limitGridSize);
        registerDeckKeywords(t);
        return t;
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (trux_fuzz::namesSystemFiles(text)) return 0;
    const std::string path = trux_fuzz::writeScratchFile("TRUX.txt", data, size);
    trux_fuzz::runInput([&path] {
        SimulatorData& d = SimulatorData::instance();
        {
            trux_fuzz::ConfinedReader<SimulatorInputReader> reader(path, d.regions(), deckTable());
            reader.readAll();
        }
        d.loadFirstRegion();
    });
    return 0;
}
