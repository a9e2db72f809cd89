#include "CSAT/OctreeLeafCell.h"

#include <cstddef>

#include "CSAT/GammaSpaceFailure.h"
#include "Common/DenseBlock.h"

OctreeLeafCell::OctreeLeafCell(int d)
    : dim(d), cornerGrid(std::size_t{1} << d, std::vector<int>(static_cast<std::size_t>(d), 0))
{
}

void OctreeLeafCell::buildSimplexMatrices(const std::vector<std::vector<int>>& simplices)
{
    const int n = dim + 1;
    const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<int> pivots(2 * static_cast<std::size_t>(n));
    matrices.clear();
    matrices.reserve(simplices.size());
    for (const std::vector<int>& s : simplices) {
        // Column-major M (element (m, j) at m + j n); inverted in place it
        // is M^-1 column-major, which read row-major is (M^T)^-1.
        std::vector<double> a(size);
        for (int m = 0; m < n; ++m) {
            const std::vector<double>& corner = corners[static_cast<std::size_t>(s[m])];
            for (int j = 0; j < dim; ++j) a[m + j * n] = corner[j];
            a[m + dim * n] = 1.0;
        }
        if (!invertDenseBlock(n, a.data(), n, pivots.data())) gammaSpaceFailure();
        matrices.push_back(std::move(a));
    }
}
