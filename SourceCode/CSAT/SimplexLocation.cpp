// Location of a cell's gamma point: the per-cell cache, the octree search
// and the scan of a leaf's simplices, and the barycentric weights.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "CSAT/CSP_SimplexTable.h"
#include "CSAT/GammaSpaceFailure.h"
#include "Common/FatalError.h"

using ovrix::ADscalar;
using ovrix::ADvector_T;

namespace {

// lambda = row[d] + sum_k row[k] gamma_k, the terms added in the order of
// k, as a double from the values of the gamma variables or as an ADscalar
// with their derivatives (one expression, evaluated once): both forms add
// the same values in the same order and give the same value.
template <class Out>
void barycentricWeight(const double* row, int d, const ADscalar* gammas, Out& out)
{
    if constexpr (std::is_same_v<Out, double>) {
        out = row[d];
        for (int k = 0; k < d; ++k) out += row[k] * gammas[k].value;
    } else {
        ovrix::ADexpression sum(row[d], nullptr, nullptr);
        for (int k = 0; k < d; ++k) sum = std::move(sum) + row[k] * gammas[k];
        out = std::move(sum);
    }
}

// The values of the first d gamma variables, in a buffer of the calling
// thread (valid until its next call).
std::span<const double> pointOf(const ADscalar* gammas, int d)
{
    thread_local std::vector<double> point;
    point.resize(static_cast<std::size_t>(d));
    for (int k = 0; k < d; ++k) point[static_cast<std::size_t>(k)] = gammas[k].value;
    return point;
}

// The most weights of one simplex (d <= 30).
constexpr std::size_t kMaxVertices = 31;

}  // namespace

bool CSP_SimplexTable::containsPoint(const double* matrix, const ADscalar* gammas, double slack,
                                     double* weights) const
{
    const std::size_t n = static_cast<std::size_t>(vertexCount_);
    for (std::size_t m = 0; m < n; ++m) {
        double lambda = 0.0;
        barycentricWeight(&matrix[m * n], dim_, gammas, lambda);
        if (weights) weights[m] = lambda;
        if (!(lambda >= -slack && lambda <= 1.0 + slack)) return false;
    }
    return true;
}

void CSP_SimplexTable::evaluateBarycentric(const ADscalar* gammas, const std::vector<double>& matrix,
                                           ADvector_T& outLambda) const
{
    evaluateBarycentric(gammas, matrix.data(), outLambda);
}

void CSP_SimplexTable::evaluateBarycentric(const ADscalar* gammas, const double* matrix, ADvector_T& outLambda) const
{
    double weights[kMaxVertices];
    const std::size_t n = static_cast<std::size_t>(vertexCount_);
    for (std::size_t m = 0; m < n; ++m) barycentricWeight(&matrix[m * n], dim_, gammas, weights[m]);
    evaluateBarycentric(gammas, matrix, weights, outLambda);
}

void CSP_SimplexTable::evaluateBarycentric(const ADscalar* gammas, const double* matrix, const double* weights,
                                           ADvector_T& outLambda) const
{
    // The weights are linear in the gamma variables: the derivatives of
    // lambda_m are sum_k B[m][k] d gamma_k, formed over the union of the
    // gammas' derivative blocks (a cell's gammas share one or two) without
    // building an expression per weight.
    // The union, ascending, in a small array on the stack (a thread's
    // buffer when the gammas spread over more blocks).
    constexpr std::size_t kStackBlocks = 16;
    std::uint64_t stackBlocks[kStackBlocks];
    thread_local std::vector<std::uint64_t> moreBlocks;
    std::size_t entries = 0;
    for (int k = 0; k < dim_; ++k) entries += gammas[k].derivatives.size();
    std::uint64_t* blocks = stackBlocks;
    if (entries > kStackBlocks) {
        moreBlocks.resize(entries);
        blocks = moreBlocks.data();
    }
    std::size_t count = 0;
    for (int k = 0; k < dim_; ++k)
        for (const ovrix::ADentry* e = gammas[k].derivatives.p_bob; e != gammas[k].derivatives.p_eos; ++e) {
            std::size_t at = count;
            while (at > 0 && blocks[at - 1] > e->block) --at;
            if (at > 0 && blocks[at - 1] == e->block) continue;
            for (std::size_t j = count; j > at; --j) blocks[j] = blocks[j - 1];
            blocks[at] = e->block;
            ++count;
        }
    const std::size_t n = static_cast<std::size_t>(vertexCount_);
    for (std::size_t m = 0; m < n; ++m) {
        ADscalar& out = outLambda[m];
        out.value = weights[m];
        out.derivatives.prepareOverwrite(count);
        out.derivatives.setSize(count);
    }
    // Block by block: the entry of each gamma in the block (none when its
    // list lacks it; the lists are sorted by block), then each weight's
    // entry summed over k in the order of k in registers and written once.
    constexpr std::size_t slots = ovrix::ADderivatives::slots;
    const ovrix::ADentry* next[kMaxVertices];
    for (int k = 0; k < dim_; ++k) next[k] = gammas[k].derivatives.p_bob;
    const ovrix::ADentry* inBlock[kMaxVertices];
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint64_t block = blocks[j];
        for (int k = 0; k < dim_; ++k) {
            const ovrix::ADentry* e = next[k];
            if (e != gammas[k].derivatives.p_eos && e->block == block) {
                inBlock[k] = e;
                next[k] = e + 1;
            } else {
                inBlock[k] = nullptr;
            }
        }
        for (std::size_t m = 0; m < n; ++m) {
            const double* row = &matrix[m * n];
            double sum[slots] = {};
            for (int k = 0; k < dim_; ++k)
                if (const ovrix::ADentry* e = inBlock[k])
                    for (std::size_t v = 0; v < slots; ++v) sum[v] += row[k] * e->v[v];
            ovrix::ADentry& t = outLambda[m].derivatives.p_bob[j];
            t.block = block;
            for (std::size_t v = 0; v < slots; ++v) t.v[v] = sum[v];
        }
    }
}

bool CSP_SimplexTable::locate(const ADscalar* gammas, unsigned cell, CSP_PointStore& store, ADvector_T& outLambda,
                              std::vector<int>& outVertices, const LeafEntry*& outLeaf, bool& outFromCache,
                              bool valuesOnly)
{
    if (cell >= cellCache_.size()) failedCheck("CSP_SimplexTable::locate: cell index beyond the table's cells");
    // The cache: only this cell's record, its copy of the matrix and the
    // gamma values are read.
    const CellCache& cache = cellCache_[cell];
    double* matrix = &cellMatrices_[cell * matrixSize_];
    double weights[kMaxVertices];
    if (cache.simplex >= 0 && containsPoint(matrix, gammas, 0.0, weights)) {
        outLeaf = cache.entry;
        outVertices = simplices_[static_cast<std::size_t>(cache.simplex)];
        if (valuesOnly) {
            const std::size_t n = static_cast<std::size_t>(vertexCount_);
            for (std::size_t m = 0; m < n; ++m) outLambda[m] = weights[m];
        } else {
            evaluateBarycentric(gammas, matrix, weights, outLambda);
        }
        outFromCache = true;
        return true;
    }

    outFromCache = false;
    const LeafEntry& leaf = leafOfPoint(pointOf(gammas, dim_), store);
    outLeaf = &leaf;
    int simplex = -1;
    findSimplexInLeaf(gammas, cell, leaf, outVertices, simplex, outLambda);
    cellCache_[cell] = CellCache{&leaf, simplex, static_cast<unsigned>(leaf.first)};
    const std::vector<double>& found = leaf.second->matrices[static_cast<std::size_t>(simplex)];
    std::copy(found.begin(), found.end(), matrix);
    return true;
}

void CSP_SimplexTable::forgetCell(unsigned cell)
{
    if (cell >= cellCache_.size()) failedCheck("CSP_SimplexTable::forgetCell: cell index beyond the table's cells");
    cellCache_[cell] = CellCache{};
}

const CSP_SimplexTable::LeafEntry& CSP_SimplexTable::leafOfPoint(std::span<const double> point,
                                                                  CSP_PointStore& store)
{
    // Most searches find a grown path and a built leaf: read them together.
    {
        std::shared_lock lock(store.growth_);
        if (const Octree* leaf = octree_->findLeaf(point))
            if (const LeafEntry* entry = store.leafEntry(leaf->id())) return *entry;
    }
    const Octree* leaf = nullptr;
    {
        std::unique_lock lock(store.growth_);
        leaf = octree_->locateLeaf(point, store.nextNodeId_);
        if (const LeafEntry* entry = store.leafEntry(leaf->id())) return *entry;
    }
    // The leaf node's box and identifier no longer change: build its cell
    // without holding the lock.
    return buildLeafCell(leaf->id(), *octree_, store, leaf->lower(), leaf->edge());
}

void CSP_SimplexTable::findSimplexInLeaf(const ADscalar* gammas, unsigned cell, const LeafEntry& leaf,
                                         std::vector<int>& outVertices, int& outSimplex,
                                         ADvector_T& outLambda) const
{
    const int count = static_cast<int>(simplices_.size());
    if (count < cornerCount_ - 2) gammaSpaceFailure("Problems with CGAL\n", "cnt = ", count, "\n");
    const OctreeLeafCell& leafCell = *leaf.second;
    const int start = std::max(cellCache_[cell].simplex, 0);
    // Forward from the start, then backward from the one before it.
    const auto scan = [&](double slack) {
        for (int s = start; s < count; ++s)
            if (containsPoint(leafCell.matrices[static_cast<std::size_t>(s)].data(), gammas, slack)) return s;
        for (int s = start - 1; s >= 0; --s)
            if (containsPoint(leafCell.matrices[static_cast<std::size_t>(s)].data(), gammas, slack)) return s;
        return -1;
    };
    int found = scan(0.0);
    // A point on a face or corner of the leaf can get a weight a rounding
    // error outside [0, 1] in every simplex that holds it (the matrices of
    // leaves at the root's lower faces are not exact binary fractions).
    if (found < 0) found = scan(kFaceSlack);
    if (found < 0)
        gammaSpaceFailure("Problems in CSP interpolation\n", "cnt = ", count, "\n", "ib=", cell, "\n");

    outVertices = simplices_[static_cast<std::size_t>(found)];
    outSimplex = found;
    evaluateBarycentric(gammas, leafCell.matrices[static_cast<std::size_t>(found)], outLambda);
}
