// The values alone of the dense pack's flux quantities, copied next to each
// other for the pass of the CFL fluxes over the connections.

#include <omp.h>

#include <cstdint>
#include <memory>

#include "Simulation/DenseFlux.h"
#include "Simulation/Reservoir.h"

const DenseCellPack& Reservoir::packValuesForCfl(const DenseCellPack& pack)
{
    // The pass over the connections reads each cell's quantities from some
    // six connections; in the pack every value sits with its derivatives,
    // one line or more apart from the next value, and the pass waited for
    // those lines.  One pass over the cells copies the values next to each
    // other first (the same doubles: the fluxes come out the same bits).
    if (!cflPackValues_) cflPackValues_ = std::make_unique<DenseCellPack>();
    DenseCellPack& values = *cflPackValues_;
    values.np = pack.np;
    values.nc = pack.nc;
    values.v = 0;
    values.k = pack.k;
    values.head = pack.head;
    values.cells = pack.cells;
    const std::size_t cells = pack.cells;
    const std::size_t head = static_cast<std::size_t>(pack.head);
    const std::size_t compositions = static_cast<std::size_t>(pack.np) * static_cast<std::size_t>(pack.nc);
    // The moles, which the fluxes do not read, are left out: the copy
    // ends with the compositions.
    const std::size_t size = cells * (head + compositions);
    if (values.entries.size() != size) values.entries.assign(size, 0.0);
    const std::size_t stride = static_cast<std::size_t>(pack.v) + 1;
    const double* from = pack.entries.data();
    double* to = values.entries.data();
    const std::int64_t count = static_cast<std::int64_t>(cells);
#pragma omp parallel for schedule(static) num_threads(cellLoopThreads(threadFluidCount()))
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t cell = static_cast<std::size_t>(i);
        for (std::size_t q = 0; q < head; ++q) to[cell * head + q] = from[(cell * head + q) * stride];
        const std::size_t x = cells * head + cell * compositions;
        for (std::size_t m = 0; m < compositions; ++m) to[x + m] = from[(x + m) * stride];
    }
    return values;
}
