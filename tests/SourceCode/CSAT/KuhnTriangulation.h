#pragma once
// The Kuhn triangulation of the unit hypercube, the simplex list of the
// gamma-space tests and of bench/simplex-locate.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace trux_test {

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

}  // namespace trux_test
