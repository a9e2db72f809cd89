#pragma once
// Helpers of the tie-simplex table tests: node values built from a rule.

#include <vector>

#include "CSAT/TieSimplexTableSet.h"

namespace trux_test {

// 3nc values, value i = base + i.
inline std::vector<double> nodeValues(int nc, double base)
{
    std::vector<double> v(3 * static_cast<std::size_t>(nc));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = base + static_cast<double>(i);
    return v;
}

// Side-s nodes of the row's tie-triangle nearest to T at the given L values,
// node values base(L) = 100 L + i.
inline void addSideNodes(TieSimplexTableSet& set, int row, double T, int side, const std::vector<double>& Ls)
{
    for (double L : Ls) set.addNode(-1, T, side, L, nodeValues(set.componentCount(), 100.0 * L).data(), row);
}

}  // namespace trux_test
