#pragma once
// Location of a point of the gamma space (the hypercube of d = nc - np
// coordinates between 0 and 1) in the simplices of the gamma-space
// interpolation, with its barycentric weights.
//
// Geometry: an Octree over the root box [m, 1 - m]^d (margin m = 0.01
// tolerance) gives every point a leaf box; every leaf box is cut by the one
// simplex list of the ACSP_SIMPLEXES keyword (simplices of the unit
// hypercube, corner i at the binary digits of i, axis 0 least significant),
// scaled and moved onto the box.  OctreeLeafCell holds a leaf's corners,
// their indices on a grid of 2048 steps per axis (equal for corners that
// neighbouring leaves share) and one barycentric matrix per simplex.
//
// locate: from the cell's cache when the point is still in the simplex
// where the cell's point was last found, otherwise by descending the octree
// (growing it), fetching or building the leaf cell, and scanning the
// simplices from the cell's previous simplex number forward, then backward.
// The first simplex whose weights all lie in [0, 1] (no tolerance) holds
// the point; when none does, a second scan in the same order accepts
// weights within 1e-12 of [0, 1], so that rounding cannot refuse a point on
// a face or corner of a leaf.  Weights: lambda_m = B[m][d] + sum_k B[m][k] gamma_k, as AD
// values carrying the derivatives of the gamma variables (sum_k B[m][k]
// d gamma_k, formed over the union of the gammas' derivative blocks); a
// cache answer forms the weight values once, in the containment test, and
// adds only their derivatives.  The cache keeps a copy of each cell's
// matrix, in cell order (cell loops go in order; the leaf cells lie
// anywhere in memory).
//
// Threads: locate is called from parallel loops over cells; one table and
// one store serve all threads, and one cell is located by one thread at a
// time.
//   - Per-cell caches (leaf, simplex, a pointer to the leaf's store entry
//     and a copy of the simplex's matrix) are written only by the thread
//     locating that cell.
//   - A cache answer reads the cell's cache and the gamma values: it takes
//     no lock.
//   - A search keeps its point on the calling thread; it descends the octree
//     and looks the leaf up under the store's shared lock; when the octree
//     must grow, it splits under the store's exclusive lock; a new leaf cell
//     is built without the lock and inserted under the exclusive lock (a
//     cell another thread inserted first wins, the new one is dropped).
//   - The AD arithmetic uses the calling thread's workspace.
// This keeps one octree and one set of leaf cells for the run (per-thread
// tables would build every leaf once per thread).  What a location gives
// (simplex, corner numbers, weights and derivatives, leaf box, corner grid
// indices) does not depend on the thread count; the identifiers of leaves
// follow the order in which threads first reach them and may differ from
// run to run.
//
// Failures (exit code 1, through gammaSpaceFailure unless said): an empty
// simplex list; a simplex of other than d + 1 corners or a corner outside
// 0 .. 2^d - 1 (at kErrorLevel, naming ACSP_SIMPLEXES, the simplex and the
// value); a precision that would make leaves finer than the corner grid
// allows (precision <= E0 / 4096, E0 = 1 - 2 m, including 0 and NaN): "Precision
// for Octree is too high\n" when the table is initialised; a leaf corner
// off the grid; fewer than 2^d - 2 simplices or a point in no simplex at a
// search; a point outside the root box ("Out of bounds problem\n").

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "CSAT/CSP_PointStore.h"
#include "CSAT/Octree.h"
#include "CSAT/OctreeLeafCell.h"
#include "ovrix/AD.h"

// The slack of the second scan of a leaf (CSP_SimplexTable::kFaceSlack).
constexpr double kSimplexFaceSlack = 1e-12;

class CSP_SimplexTable {
public:
    using SimplexList = std::vector<std::vector<int>>;
    using LeafEntry = CSP_PointStore::LeafEntry;

    static constexpr int kGridSize = 2048;
    // Distance within which a leaf corner lies on the corner grid.
    static constexpr double kGridTolerance = 1e-15;
    // How far outside [0, 1] a weight may lie in the second scan of a leaf,
    // which runs only when no simplex holds the point exactly.
    static constexpr double kFaceSlack = kSimplexFaceSlack;

    // Dimension d; no octree, no simplices, no cells.
    explicit CSP_SimplexTable(int d);
    CSP_SimplexTable(const CSP_SimplexTable&) = delete;
    CSP_SimplexTable& operator=(const CSP_SimplexTable&) = delete;

    // Sets up the table once, for the cells of the current input's grid and
    // its ACSP_SIMPLEXES list.
    void initialize(int nc, int np, double precision, double tolerance);
    // The same for `cellCount` cells and the given list.
    void initialize(int nc, int np, double precision, double tolerance, int cellCount,
                    const SimplexList& simplices);
    // Takes the simplex list of the current input / the given list; refuses
    // an empty list and malformed simplices.
    void loadSimplexList();
    void loadSimplexList(const SimplexList& simplices);

    // Builds the cell of the leaf with lower corner `lowerCorner` and edge
    // `edge` (corner digits from the root `octree`) and inserts it into the
    // store under `leafId` unless that leaf has a cell already; returns the
    // store's entry for `leafId`.
    const LeafEntry& buildLeafCell(int leafId, const Octree& octree, CSP_PointStore& store,
                                   std::span<const double> lowerCorner, double edge) const;

    // Locates the point of the cell's gamma variables (the values of the
    // first d entries of `gammas`).  outLambda (at least d + 1 entries)
    // receives the weights, outVertices the simplex's d + 1 corner numbers,
    // outLeaf the store entry of the leaf; outFromCache tells whether the
    // cell's cache answered.  valuesOnly: a cache answer writes the weights
    // without derivatives (a search always gives them).  `store` is the same
    // store on every call.  Returns true (every failure ends the run).
    bool locate(const ovrix::ADscalar* gammas, unsigned cell, CSP_PointStore& store, ovrix::ADvector_T& outLambda,
                std::vector<int>& outVertices, const LeafEntry*& outLeaf, bool& outFromCache, bool valuesOnly);

    // The search inside one leaf cell for cell `cell`: scans from the cell's
    // previous simplex (0 when none) forward, then backward from the one
    // before it; writes the corner numbers, the simplex number and the
    // weights with derivatives.
    void findSimplexInLeaf(const ovrix::ADscalar* gammas, unsigned cell, const LeafEntry& leaf,
                           std::vector<int>& outVertices, int& outSimplex, ovrix::ADvector_T& outLambda) const;

    // outLambda[m] = B[m][d] + sum_k B[m][k] gammas[k] in AD arithmetic, for
    // the row-major (d + 1)^2 matrix B.
    void evaluateBarycentric(const ovrix::ADscalar* gammas, const std::vector<double>& matrix,
                             ovrix::ADvector_T& outLambda) const;

    int dim() const { return dim_; }
    double precision() const { return precision_; }
    double margin() const { return margin_; }
    int cornerCount() const { return cornerCount_; }
    int vertexCount() const { return vertexCount_; }
    int gridSize() const { return gridSize_; }
    double gridStep() const { return gridStep_; }
    const Octree::CornerBits& cornerBits() const { return cornerBits_; }
    const SimplexList& simplices() const { return simplices_; }
    const std::shared_ptr<Octree>& octree() const { return octree_; }
    int cellCount() const { return static_cast<int>(cellCache_.size()); }
    // The cell's cache: the leaf and simplex of its last search (simplex -1
    // before the first).
    unsigned cellLeaf(unsigned cell) const { return cellCache_[cell].leaf; }
    // Empties the cell's cache: its next location searches the octree.
    // Called by the thread that locates the cell.
    void forgetCell(unsigned cell);
    int cellSimplex(unsigned cell) const { return cellCache_[cell].simplex; }

private:
    // Whether all d + 1 weights of the point in the simplex of matrix B lie
    // in [-slack, 1 + slack] (a NaN weight fails).  `weights`, when given,
    // receives the weights up to the first one outside (all d + 1 when the
    // point is inside).
    bool containsPoint(const double* matrix, const ovrix::ADscalar* gammas, double slack,
                       double* weights = nullptr) const;
    void evaluateBarycentric(const ovrix::ADscalar* gammas, const double* matrix, ovrix::ADvector_T& outLambda) const;
    // The same with the d + 1 weight values already formed from the matrix
    // (containsPoint): only the derivatives are formed here.
    void evaluateBarycentric(const ovrix::ADscalar* gammas, const double* matrix, const double* weights,
                             ovrix::ADvector_T& outLambda) const;
    // The store entry of the leaf that holds `point`, growing the octree and
    // building the leaf cell as needed.
    const LeafEntry& leafOfPoint(std::span<const double> point, CSP_PointStore& store);

    int dim_ = 0;
    double precision_ = 0.0;
    std::shared_ptr<Octree> octree_;
    int cornerCount_ = 0;
    Octree::CornerBits cornerBits_;
    SimplexList simplices_;
    int vertexCount_ = 0;
    double margin_ = 0.0;
    // Per-cell cache, one record per cell: the leaf's store entry, the
    // simplex number (-1 before the first search) and the leaf identifier.
    struct CellCache {
        const LeafEntry* entry = nullptr;
        int simplex = -1;
        unsigned leaf = 0U;
    };
    std::vector<CellCache> cellCache_;
    // A copy of the barycentric matrix of every cell's cached simplex,
    // (d + 1)^2 doubles per cell in cell order: a cell loop reads them one
    // after the other (a stream the processor fetches ahead by itself)
    // instead of one matrix of a leaf cell anywhere in memory per cell.
    std::vector<double> cellMatrices_;
    // Doubles of one barycentric matrix, (d + 1)^2.
    std::size_t matrixSize_ = 0;
    int gridSize_ = 0;
    double gridStep_ = 0.0;
};
