#pragma once
// Helpers of the tabulation tests: node values built from a rule, standard
// output inside death tests, the Kuhn triangulation of the unit hypercube and
// gamma points as AD variables.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "CSAT/TieSimplexTableSet.h"
#include "OutputCapture.h"
#include "ovrix/AD.h"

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

// Inside a death test: the body with standard output sent where the death
// test reads.
template <class F>
void quietly(F body)
{
    stdoutToStderr();
    body();
}

// The d! simplices of the Kuhn triangulation of the unit hypercube, one per
// permutation p of the axes in lexicographic order: corner 0, then the
// corners reached by adding the unit steps of axes p[0], p[1], ... in turn
// (corner numbers by binary digits, axis 0 least significant).  For d = 2:
// {0, 1, 3}, {0, 2, 3}.
inline std::vector<std::vector<int>> kuhnSimplices(int d)
{
    std::vector<int> axes(static_cast<std::size_t>(d));
    std::iota(axes.begin(), axes.end(), 0);
    std::vector<std::vector<int>> simplices;
    do {
        std::vector<int> s{0};
        for (int axis : axes) s.push_back(s.back() | (1 << axis));
        simplices.push_back(s);
    } while (std::next_permutation(axes.begin(), axes.end()));
    return simplices;
}

// Gamma variables of the values x, variable k the independent unknown
// `firstUnknown` + k.
inline std::vector<ovrix::ADscalar> gammaVariables(std::span<const double> x, std::uint64_t firstUnknown = 0)
{
    std::vector<ovrix::ADscalar> g(x.begin(), x.end());
    for (std::size_t k = 0; k < g.size(); ++k) g[k].makeIndependent(firstUnknown + k);
    return g;
}

}  // namespace trux_test
