// Fuzz target: the solver partition file of the block-Jacobi
// preconditioner (raw 32-bit part numbers, one per cell).  Input byte 0
// gives the block count (2 to 9), byte 1 the cell count (0 to 255); the
// rest is the file.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "LinearSolvers/BlockJacobiPre.h"
#include "LinearSolvers/BlockPtrMatrix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const int blocks = 2 + data[0] % 8;
    const int cells = data[1];
    const std::string path = trux_fuzz::writeScratchFile("partition.bin", data + 2, size - 2);
    trux_fuzz::runInput([&] {
        BlockPtrMatrix A;
        A.allocate(cells, cells, 1);
        BlockJacobiPre pre(blocks, 0, path);
        pre.partition(A);
    });
    return 0;
}
