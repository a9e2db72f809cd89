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

// How many cells ahead a location fetches the cached matrix, and the size
// of a cache line.
constexpr std::size_t kPrefetchCells = 2;
constexpr std::size_t kCacheLine = 64;

}  // namespace

bool CSP_SimplexTable::containsPoint(const double* matrix, const ADscalar* gammas, double slack) const
{
    const std::size_t n = static_cast<std::size_t>(vertexCount_);
    for (std::size_t m = 0; m < n; ++m) {
        double lambda = 0.0;
        barycentricWeight(&matrix[m * n], dim_, gammas, lambda);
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
        const double* row = &matrix[m * n];
        ADscalar& out = outLambda[m];
        barycentricWeight(row, dim_, gammas, out.value);
        ovrix::ADderivatives& target = out.derivatives;
        target.prepareOverwrite(count);
        target.setSize(count);
        for (std::size_t j = 0; j < count; ++j) {
            target[j].block = blocks[j];
            for (double& v : target[j].v) v = 0.0;
        }
        for (int k = 0; k < dim_; ++k) {
            const double coefficient = row[k];
            ovrix::ADentry* t = target.p_bob;
            for (const ovrix::ADentry* e = gammas[k].derivatives.p_bob; e != gammas[k].derivatives.p_eos; ++e) {
                while (t->block != e->block) ++t;
                for (std::size_t v = 0; v < ovrix::ADderivatives::slots; ++v) t->v[v] += coefficient * e->v[v];
            }
        }
    }
}

bool CSP_SimplexTable::locate(const ADscalar* gammas, unsigned cell, CSP_PointStore& store, ADvector_T& outLambda,
                              std::vector<int>& outVertices, const LeafEntry*& outLeaf, bool& outFromCache,
                              bool valuesOnly)
{
    if (cell >= cellSimplex_.size()) failedCheck("CSP_SimplexTable::locate: cell index beyond the table's cells");
    // The cache: only this cell's entries, the leaf cell's matrix (never
    // changed once in the store) and the gamma values are read.
    const int cached = cellSimplex_[cell];
    const double* matrix = cellMatrix_[cell];
    // Cell loops visit cells in order: fetch the next cell's matrix (it lies
    // in another leaf cell, anywhere in memory) while this one is worked.
    for (std::size_t ahead = 1; ahead <= kPrefetchCells && cell + ahead < cellMatrix_.size(); ++ahead)
        if (const double* next = cellMatrix_[cell + ahead])
            for (std::size_t line = 0; line < matrixBytes_; line += kCacheLine)
                __builtin_prefetch(reinterpret_cast<const char*>(next) + line);
    if (cached >= 0 && matrix != nullptr && containsPoint(matrix, gammas, 0.0)) {
        outLeaf = cellEntry_[cell];
        outVertices = simplices_[static_cast<std::size_t>(cached)];
        if (valuesOnly) {
            const std::size_t n = static_cast<std::size_t>(vertexCount_);
            for (std::size_t m = 0; m < n; ++m) {
                double lambda = 0.0;
                barycentricWeight(&matrix[m * n], dim_, gammas, lambda);
                outLambda[m] = lambda;
            }
        } else {
            evaluateBarycentric(gammas, matrix, outLambda);
        }
        outFromCache = true;
        return true;
    }

    outFromCache = false;
    const LeafEntry& leaf = leafOfPoint(pointOf(gammas, dim_), store);
    outLeaf = &leaf;
    int simplex = -1;
    findSimplexInLeaf(gammas, cell, leaf, outVertices, simplex, outLambda);
    cellLeaf_[cell] = static_cast<unsigned>(leaf.first);
    cellSimplex_[cell] = simplex;
    cellEntry_[cell] = &leaf;
    cellMatrix_[cell] = leaf.second->matrices[static_cast<std::size_t>(simplex)].data();
    return true;
}

void CSP_SimplexTable::forgetCell(unsigned cell)
{
    if (cell >= cellSimplex_.size()) failedCheck("CSP_SimplexTable::forgetCell: cell index beyond the table's cells");
    cellLeaf_[cell] = 0U;
    cellSimplex_[cell] = -1;
    cellEntry_[cell] = nullptr;
    cellMatrix_[cell] = nullptr;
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
    const int start = std::max(cellSimplex_[cell], 0);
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
