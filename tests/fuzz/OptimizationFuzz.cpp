// Fuzz target: the optimisation input file, read with every optimisation
// keyword registered.  The input is the file "OPT.txt"; it may INCLUDE
// itself or names that do not exist.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Input/OptimizationInputReader.h"
#include "Optimization/Keywords/OptimizationKeywords.h"
#include "OptimizationKeywordFuzz.h"
#include "ReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (trux_fuzz::namesSystemFiles(text)) return 0;
    const std::string path = trux_fuzz::writeScratchFile("OPT.txt", data, size);
    trux_fuzz::runInput([&path] {
        trux_fuzz::ConfinedReader<OptimizationInputReader> reader(trux_fuzz::optimizationTable());
        reader.open(path);
        reader.readAll();
    });
    return 0;
}
