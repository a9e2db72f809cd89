#pragma once
// The growing part of the gamma-space interpolation: the octree identifier
// counter, the leaf cells by leaf identifier, and the tabulated gamma points
// with their index by corner grid position.
//
// Threads: the store is shared by every thread that locates points through
// the same CSP_SimplexTable.  All growth (the counter and the octree splits
// that use it, new leaf cells, new points) happens under the store's
// exclusive lock; look-ups of leaves during a search take it shared.  A
// leaf cell once inserted is never changed or removed, and std::map keeps
// its entries in place, so a pointer to an entry stays valid and readable
// without the lock for the life of the store: the per-cell caches of
// CSP_SimplexTable keep such pointers, and a cache answer takes no lock.
// The read accessors below (leaves, points, pointIndex) are for use outside
// parallel work.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "CSAT/OctreeLeafCell.h"

class CSP_SimplexTable;

class CSP_PointStore {
public:
    using LeafMap = std::map<int, std::shared_ptr<OctreeLeafCell>>;
    // One entry of `leaves`: the leaf identifier and its cell.
    using LeafEntry = LeafMap::value_type;

    // Counter 0, no leaves, no points.
    CSP_PointStore() = default;
    CSP_PointStore(const CSP_PointStore&) = delete;
    CSP_PointStore& operator=(const CSP_PointStore&) = delete;

    int nextNodeId() const { return nextNodeId_; }
    const LeafMap& leaves() const { return leaves_; }
    const std::vector<std::vector<double>>& points() const { return points_; }
    const std::map<std::vector<int>, int>& pointIndex() const { return pointIndex_; }

    // The number of the point at corner grid position `grid`; a position
    // not yet present is appended to `points` with the coordinates `gamma`
    // under the next number and `added` is set.  Takes the exclusive lock.
    int findOrAddPoint(const std::vector<int>& grid, std::span<const double> gamma, bool& added);

private:
    friend class CSP_SimplexTable;

    // The entry of leaf `id`, or nullptr; the caller holds the lock.
    const LeafEntry* leafEntry(int id) const;
    // The entry of leaf `id`: `cell` is inserted unless the leaf has one
    // already (then `cell` is dropped).  Takes the exclusive lock.
    const LeafEntry& insertLeaf(int id, std::shared_ptr<OctreeLeafCell> cell);

    int nextNodeId_ = 0;
    std::vector<std::vector<double>> points_;
    LeafMap leaves_;
    std::map<std::vector<int>, int> pointIndex_;
    mutable std::shared_mutex growth_;
};
