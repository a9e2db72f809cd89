// Block ILU(0): the factors in storage of their own and the factors formed
// in the matrix's blocks give the same preconditioned vector to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Formulations/ConnectionGraph.h"
#include "LinearSolvers/BILU0Pre.h"
#include "LinearSolvers/BlockPtrMatrix.h"

namespace {

// An nx x ny grid of cells with blocks of `width` unknowns: unsymmetric
// couplings, diagonal blocks dominant but full, every entry distinct.
struct GridBlocks {
    int cells;
    int width;
    ConnectionGraph graph;
    std::vector<int> map, sizes, positions;
    std::vector<double> values;
    BlockPtrMatrix A;

    GridBlocks(int nx, int ny, int blockWidth) : cells(nx * ny), width(blockWidth)
    {
        std::vector<std::pair<int, int>> links;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int c = j * nx + i;
                if (i + 1 < nx) links.insert(links.end(), {{c, c + 1}, {c + 1, c}});
                if (j + 1 < ny) links.insert(links.end(), {{c, c + nx}, {c + nx, c}});
            }
        // The graph takes its pairs in row order, each row ascending.
        std::sort(links.begin(), links.end());
        graph.build(cells, links);
        A.buildPattern(map, graph, cells, width);
        for (int c = 0; c < cells; ++c) {
            sizes.push_back(width);
            positions.push_back(c * width);
        }
        A.setBlockSizes(sizes.data(), positions.data());
        const std::size_t entries = static_cast<std::size_t>(width) * width;
        values.resize(static_cast<std::size_t>(A.rowStart[cells]) * entries);
        for (int i = 0; i < cells; ++i)
            for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e) {
                double* block = values.data() + static_cast<std::size_t>(e) * entries;
                A.blocks[e] = block;
                const bool diagonal = A.columns[e] == i;
                for (int k = 0; k < width; ++k)
                    for (int r = 0; r < width; ++r) {
                        const double wave = std::sin(0.37 * (e + 1) + 1.3 * r + 0.7 * k);
                        block[r + k * width] = diagonal ? (r == k ? 6.0 + wave : 0.4 * wave) : -0.5 + 0.3 * wave;
                    }
            }
    }
};

}  // namespace

TEST(BILU0Pre, OwnFactorsAndFactorsInPlaceGiveTheSameSolve)
{
    struct Case {
        int nx, ny, width;
    };
    // Widths with loops of their own (1 to 4, 2 and 3 with a backward sweep
    // of their own), one beyond them, and a single row of cells.
    for (const Case c : {Case{5, 4, 1}, Case{5, 4, 2}, Case{5, 4, 3}, Case{4, 3, 4}, Case{3, 3, 5}, Case{7, 1, 3}}) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + " cells of " + std::to_string(c.width));
        std::vector<double> results[2];
        for (int inPlace = 0; inPlace < 2; ++inPlace) {
            GridBlocks grid(c.nx, c.ny, c.width);
            BILU0Pre pre;
            pre.ownFactorsAllowed = inPlace == 0;
            ASSERT_EQ(pre.setup(grid.A), 0);
            EXPECT_EQ(pre.ownFactors(), inPlace == 0 && c.width <= 4);
            const int n = grid.cells * c.width;
            MV_Vector_double x(n), y(n);
            for (int k = 0; k < n; ++k) x.data[k] = 1.0 + std::cos(0.9 * k);
            pre.solve(x, y);
            results[inPlace].assign(y.data, y.data + n);
            // On a single row of cells the matrix is block tridiagonal, where
            // block ILU(0) is exact: A y = x (the own factors leave the
            // blocks as they were).
            if (c.ny > 1 || inPlace) continue;
            for (int i = 0; i < grid.cells; ++i) {
                std::vector<double> row(static_cast<std::size_t>(c.width), 0.0);
                for (int e = grid.A.rowStart[i]; e < grid.A.rowStart[i + 1]; ++e) {
                    const double* yj = y.data + grid.A.columns[e] * c.width;
                    for (int k = 0; k < c.width; ++k)
                        for (int r = 0; r < c.width; ++r) row[r] += grid.values[e * c.width * c.width + r + k * c.width] * yj[k];
                }
                for (int r = 0; r < c.width; ++r)
                    EXPECT_NEAR(row[r], x.data[i * c.width + r], 1e-12 * (1.0 + std::fabs(x.data[i * c.width + r])))
                        << "cell " << i << ", row " << r;
            }
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        for (std::size_t k = 0; k < results[0].size(); ++k) EXPECT_EQ(results[0][k], results[1][k]) << "entry " << k;
    }
}
