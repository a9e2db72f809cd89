/*
 * Routes a point down a 2^d-tree of hypercube boxes to its leaf, growing the tree where the caller
 * allows it. Growing and read-only searches share one descent loop: with a counter it numbers and
 * splits nodes, without one it gives null where a change would be needed. A split creates a full
 * set of children, and the child index then selects among them with the same half-edge arithmetic,
 * so routing and boxes agree. The digit table is built for the root and handed down by pointer.
 */
#include "CSAT/Octree.h"

#include <cstddef>
#include <type_traits>
#include <utility>

#include "CSAT/GammaSpaceFailure.h"
#include "Common/FatalError.h"

namespace {

// For dim = 3, row 5 is {1, 0, 1}: the upper half on axes 0 and 2, the lower half on axis 1.
std::shared_ptr<const Octree::CornerBits> cornerBitsOf(unsigned dim)
{
    const std::size_t count = std::size_t{1} << dim;
    auto bits = std::make_shared<Octree::CornerBits>(count, std::vector<int>(dim, 0));
    for (std::size_t i = 0; i < count; ++i)
        for (unsigned k = 0; k < dim; ++k) (*bits)[i][k] = static_cast<int>((i >> k) & 1U);
    return bits;
}

// The dimension of a root, checked before anything is sized by it.  A
// precision of zero or below (or NaN) would never make a leaf.
unsigned checkedRootDimension(unsigned dim, double precision, std::size_t lowerSize, std::size_t upperSize)
{
    // Thirty is the largest dimension for which 1 << dim still fits a signed 32-bit int as the
    // child count.
    if (dim < 1 || dim > 30 || !(precision > 0.0) || lowerSize != dim || upperSize != dim)
        failedCheck("Octree: the dimension must be 1 to 30, the precision above 0 and the box of that dimension");
    return dim;
}

}  // namespace

// childCount_ is declared first and so initialised first: the check reads both sizes before the
// vectors are moved from and before the digit table is allocated.
Octree::Octree(unsigned dim, double precision, std::vector<double> lower, std::vector<double> upper)
    : childCount_(1 << checkedRootDimension(dim, precision, lower.size(), upper.size())),
      lower_(std::move(lower)), upper_(std::move(upper)), dim_(dim), precision_(precision),
      childBits_(cornerBitsOf(dim))
{
}

Octree::Octree(const std::shared_ptr<Octree>& parent, double precision, std::vector<double> lower,
               std::vector<double> upper)
    : childCount_(parent->childCount_), parent_(parent), lower_(std::move(lower)), upper_(std::move(upper)),
      dim_(parent->dim_), precision_(precision), childBits_(parent->childBits_)
{
}

void Octree::requireInside(std::span<const double> point) const
{
    for (unsigned k = 0; k < dim_; ++k) {
        // Written so that a NaN coordinate fails too.
        if (!(lower_[k] <= point[k] && point[k] <= upper_[k])) gammaSpaceFailure("Out of bounds problem\n");
    }
}

// Node is const for findLeaf, and if constexpr then discards the branches that write, which would
// not compile on a const node.
template <class Node>
Node* Octree::descend(Node* node, std::span<const double> point, int* counter)
{
    // The loop ends because each level halves the edge while the precision stays fixed: with edge
    // 1 and precision 0.3 the root splits (0.3 <= 0.5) and its children are leaves (0.3 > 0.25).
    for (;;) {
        node->requireInside(point);
        if (node->isLeafBox()) {
            if (node->id_ == kNoId) {
                // Only the root can be a leaf without a number.
                if constexpr (std::is_const_v<Node>) return nullptr;
                else {
                    if (counter == nullptr) return nullptr;
                    node->id_ = (*counter)++;
                }
            }
            return node;
        }
        if (node->children_.empty()) {
            if constexpr (std::is_const_v<Node>) return nullptr;
            else {
                if (counter == nullptr) return nullptr;
                // The result can be ignored: split refuses on the same comparison as isLeafBox,
                // which has just been false.
                node->split(*counter);
            }
        }
        node = node->children_[node->childIndex(point)].get();
    }
}

const Octree* Octree::locateLeaf(std::span<const double> point, int& counter)
{
    return descend(this, point, &counter);
}

bool Octree::locate(std::span<const double> point, unsigned& outId, std::vector<double>& outLower, double& outEdge,
                    int& counter)
{
    const Octree* leaf = locateLeaf(point, counter);
    outId = static_cast<unsigned>(leaf->id_);
    outLower = leaf->lower_;
    outEdge = leaf->edge();
    return true;
}

const Octree* Octree::findLeaf(std::span<const double> point) const
{
    return descend(this, point, nullptr);
}

bool Octree::split(int& counter)
{
    if (!children_.empty()) return true;
    const double half = 0.5 * edge();
    if (precision_ > half) return false;
    // The children need a shared pointer to this node for their weak parent link; lock() gives
    // null for an unowned node, which is then reported.
    const std::shared_ptr<Octree> self = weak_from_this().lock();
    if (!self) failedCheck("Octree::split: the node is not owned by a shared pointer");

    const CornerBits& bits = *childBits_;
    children_.reserve(static_cast<std::size_t>(childCount_));
    for (int i = 0; i < childCount_; ++i) {
        std::vector<double> lower(dim_), upper(dim_);
        for (unsigned k = 0; k < dim_; ++k) {
            lower[k] = bits[i][k] * half + lower_[k];
            // The upper half ends at the parent's own upper corner, so that
            // the children tile the parent box exactly.
            upper[k] = bits[i][k] ? upper_[k] : lower[k] + half;
        }
        // With dim = 2 and the counter at 7, the children get 7 to 10 and the counter is left at
        // 11.
        const int id = counter++;
        children_.push_back(std::make_shared<Octree>(self, precision_, std::move(lower), std::move(upper)));
        children_.back()->id_ = id;
    }
    return true;
}

unsigned Octree::childIndex(std::span<const double> point) const
{
    const double half = 0.5 * edge();
    unsigned index = 0;
    for (unsigned k = 0; k < dim_; ++k)
        if (point[k] >= lower_[k] + half) index |= 1U << k;
    return index;
}
