/*
 * Goes over the residual twice: first to find one width common to all rows, then to print each
 * row, spreading its sparse blocks of four derivatives over dense columns.
 */
#include "Simulation/ResidualRowDump.h"

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <ostream>

namespace {

void writeNumber(std::ostream& os, double x)
{
    os << std::scientific << std::showpoint << std::setprecision(8) << std::setw(16) << x << std::fixed
       << std::noshowpoint;
}

std::uint64_t reachedUnknown(const ovrix::ADscalar& x)
{
    if (x.derivatives.empty()) return 0;
    const ovrix::ADentry& last = x.derivatives.back();
    int slot = 0;
    for (int s = 3; s >= 1; --s) {
        if (last.v[s] != 0.0) {
            slot = s;
            break;
        }
    }
    // Example: a last entry with block 2 and v = {5, 0, 1, 0} stops at slot 2 and gives 4 * 2 + 2
    // = 10, so the width is at least 11.
    return 4 * last.block + static_cast<std::uint64_t>(slot);
}

} // namespace

void writeResidualRows(std::ostream& os, const ADvariableVector& residual)
{
    std::uint64_t reach = 0;
    for (const ovrix::ADscalar& x : residual) reach = std::max(reach, reachedUnknown(x));
    const std::uint64_t width = reach + 1;

    for (const ovrix::ADscalar& x : residual) {
        if (x.derivatives.empty()) continue;
        os << "[ ";
        writeNumber(os, x.value);
        os << " ]   " << "[ ";
        const ovrix::ADentry* entry = x.derivatives.begin();
        const ovrix::ADentry* end = x.derivatives.end();
        // The entry pointer only moves forward, so the blocks of a row must ascend; a smaller
        // block after a larger one would print as zeros.
        for (std::uint64_t g = 0; g < width; ++g) {
            const std::uint64_t block = g / 4;
            while (entry != end && entry->block < block) ++entry;
            const double d = entry != end && entry->block == block ? entry->v[g % 4] : 0.0;
            writeNumber(os, d);
            os << ' ';
        }
        os << "]" << "\n";
    }
}
