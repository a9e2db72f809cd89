// Fuzz target: the text vector-file loader.  The first byte of the input
// gives the number of values to load (0 to 255); the rest is the file.
#include <cstdint>
#include <string>
#include <vector>

#include "Common/VectorFiles.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const int n = data[0];
    const std::string path = trux_fuzz::writeScratchFile("vector.txt", data + 1, size - 1);
    trux_fuzz::runInput([&] {
        std::vector<double> values(static_cast<std::size_t>(n));
        loadVectorFromFile(path, n, values.data());
    });
    return 0;
}
