// Fuzz target: the HISTORY file as a history match reads it back.  A
// history-making run writes it as one HISTORY keyword (rate/BHP records per
// well and control step, SAT records); the optimisation input of the match
// names it, and the optimisation reader takes its table with the settings of
// a history match that makes no history (otherwise the table is ignored).
// The input is the file "HISTORY.TXT", read with every optimisation keyword
// registered.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Input/OptimizationInputReader.h"
#include "Optimization/Keywords/OptimizationKeywords.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "OptimizationKeywordFuzz.h"
#include "ReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (trux_fuzz::namesSystemFiles(text)) return 0;
    const std::string path = trux_fuzz::writeScratchFile("HISTORY.TXT", data, size);
    trux_fuzz::runInput([&path] {
        OptimizationSettings& s = OptimizationSettings::instance();
        s.optimizationType = OptimizationSettings::kHistoryMatching;
        s.makeHistory = false;
        trux_fuzz::ConfinedReader<OptimizationInputReader> reader(trux_fuzz::optimizationTable());
        reader.open(path);
        reader.readAll();
    });
    return 0;
}
