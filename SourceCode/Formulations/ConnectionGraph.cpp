#include "Formulations/ConnectionGraph.h"

void ConnectionGraph::build(int rowCount, const std::vector<std::pair<int, int>>& pairs)
{
    rowStart.assign(static_cast<std::size_t>(rowCount) + 1, 0);
    neighbours.resize(pairs.size());
    // Count the pairs of each row into rowStart[row + 1], then prefix-sum.
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        ++rowStart[static_cast<std::size_t>(pairs[k].first) + 1];
        neighbours[k] = pairs[k].second;
    }
    for (int r = 0; r < rowCount; ++r) rowStart[r + 1] += rowStart[r];
}
