/*
 * Writes an AD scalar as text, expanding its block-sparse derivatives into a dense row in one pass
 * that relies on ascending blocks.
 */
#include "ovrix/ADscalar.h"

#include <iomanip>
#include <ostream>

namespace ovrix {

std::ostream& operator<<(std::ostream& os, const ADscalar& x)
{
    os << "[ " << x.value << " ]   " << "[ ";
    os << std::scientific << std::setprecision(8);
    std::uint64_t next = 0;
    for (const ADentry& e : x.derivatives) {
        // With entries at blocks 1 and 3, this fills blocks 0 and 2 with zeros.
        for (; next < e.block; ++next)
            for (int s = 0; s < 4; ++s) os << std::setw(16) << 0.0 << ' ';
        for (int s = 0; s < 4; ++s) os << std::setw(16) << e.v[s] << ' ';
        next = e.block + 1;
    }
    os << "]";
    os << std::fixed;
    return os;
}

}  // namespace ovrix
