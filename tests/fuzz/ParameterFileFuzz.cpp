// Fuzz target: keyword = value parameter files, read as the settings of the
// library solver, whose readFile looks every key up with its conversion.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = trux_fuzz::writeScratchFile("LibrarySolverParameters", data, size);
    trux_fuzz::runInput([&path] { ParametersForLibrarySolvers parameters(path); });
    return 0;
}
