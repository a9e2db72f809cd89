// Set-up of the simplex table and construction of leaf cells.

#include "CSAT/CSP_SimplexTable.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "CSAT/GammaSpaceFailure.h"
#include "Common/FatalError.h"
#include "Input/SimulatorData.h"

CSP_SimplexTable::CSP_SimplexTable(int d) : dim_(d), vertexCount_(d + 1) {}

void CSP_SimplexTable::initialize(int nc, int np, double precision, double tolerance)
{
    const SimulatorData& data = SimulatorData::instance();
    initialize(nc, np, precision, tolerance, data.grid.nb, data.fluid.simplexTable);
}

void CSP_SimplexTable::initialize(int nc, int np, double precision, double tolerance, int cellCount,
                                  const SimplexList& simplices)
{
    dim_ = nc - np;
    if (dim_ < 1 || dim_ > 30) failedCheck("CSP_SimplexTable: the gamma space needs 1 to 30 axes (NC - NP)");
    vertexCount_ = dim_ + 1;
    matrixSize_ = static_cast<std::size_t>(vertexCount_ * vertexCount_);
    precision_ = precision;
    margin_ = 0.01 * tolerance;
    cornerCount_ = 1 << dim_;
    const std::size_t n = static_cast<std::size_t>(cellCount);
    cellCache_.assign(n, CellCache{});
    cellMatrices_.assign(n * matrixSize_, 0.0);
    loadSimplexList(simplices);

    gridSize_ = kGridSize;
    const double lower = margin_;
    const double upper = 1.0 - margin_;
    gridStep_ = (upper - lower) / gridSize_;
    // Leaves must not be finer than the corner grid: a leaf of half a grid
    // step or less has corners off the grid.  A precision of 0 or below
    // (or NaN) would refine without end.
    if (!(precision > 0.5 * gridStep_)) gammaSpaceFailure("Precision for Octree is too high\n");
    const std::size_t d = static_cast<std::size_t>(dim_);
    octree_ = std::make_shared<Octree>(static_cast<unsigned>(dim_), precision, std::vector<double>(d, lower),
                                       std::vector<double>(d, upper));
    cornerBits_ = octree_->childBits();
}

void CSP_SimplexTable::loadSimplexList()
{
    loadSimplexList(SimulatorData::instance().fluid.simplexTable);
}

void CSP_SimplexTable::loadSimplexList(const SimplexList& simplices)
{
    if (simplices.empty())
        gammaSpaceFailure("Simplex Table have not been specified. Please use ACSP_SIMPLEXES keyword.\n");
    // A simplex is d + 1 corners of the unit hypercube; anything else would
    // index the corner rows of every leaf cell out of range.
    const int corners = 1 << dim_;
    for (std::size_t r = 0; r < simplices.size(); ++r) {
        const std::vector<int>& s = simplices[r];
        if (static_cast<int>(s.size()) != dim_ + 1)
            fatalError(kExitInputError, "ACSP_SIMPLEXES keyword: simplex ", r + 1, " has ", s.size(),
                       " corners; a simplex of the gamma space has NC - NP + 1 = ", dim_ + 1, " corners. Exit...\n");
        for (int c : s)
            if (c < 0 || c >= corners)
                fatalError(kExitInputError, "ACSP_SIMPLEXES keyword: simplex ", r + 1, " has the corner ", c,
                           "; the corners of the unit hypercube of NC - NP = ", dim_, " axes are numbered 0 to ",
                           corners - 1, ". Exit...\n");
    }
    simplices_ = simplices;
}

const CSP_SimplexTable::LeafEntry& CSP_SimplexTable::buildLeafCell(int leafId, const Octree& octree,
                                                                   CSP_PointStore& store,
                                                                   std::span<const double> lowerCorner,
                                                                   double edge) const
{
    const Octree::CornerBits& bits = octree.childBits();
    const std::size_t d = static_cast<std::size_t>(dim_);
    auto cell = std::make_shared<OctreeLeafCell>(dim_);
    cell->corners.assign(static_cast<std::size_t>(cornerCount_), std::vector<double>(d));
    for (std::size_t i = 0; i < cell->corners.size(); ++i)
        for (std::size_t j = 0; j < d; ++j) cell->corners[i][j] = bits[i][j] * edge + lowerCorner[j];
    cell->edge = edge;

    // Corner 0 on the grid j gridStep + margin, axis by axis (only the
    // nearest grid point can lie within the tolerance).
    std::vector<int>& origin = cell->cornerGrid[0];
    for (std::size_t i = 0; i < d; ++i) {
        const double c = cell->corners[0][i];
        const double j = std::nearbyint((c - margin_) / gridStep_);
        if (!(j >= 0.0 && j <= gridSize_ && std::fabs(c - (j * gridStep_ + margin_)) < kGridTolerance))
            gammaSpaceFailure("Problems in assign index\n");
        origin[i] = static_cast<int>(j);
    }
    // The edge in grid steps, rounded to the nearest whole number.
    const int steps = static_cast<int>(std::floor((edge - 0.5 * gridStep_) / gridStep_)) + 1;
    if (steps <= 0) gammaSpaceFailure("Precision for Octree is too high\n");
    for (std::size_t i = 1; i < cell->cornerGrid.size(); ++i)
        for (std::size_t l = 0; l < d; ++l) cell->cornerGrid[i][l] = steps * cornerBits_[i][l] + origin[l];

    cell->buildSimplexMatrices(simplices_);
    return store.insertLeaf(leafId, std::move(cell));
}
