/*
 * Stores points and leaf cells once per key, so a repeated request gets the first entry back.
 */
#include "CSAT/CSP_PointStore.h"

#include <utility>

int CSP_PointStore::findOrAddPoint(const std::vector<int>& grid, std::span<const double> gamma, bool& added)
{
    std::unique_lock lock(growth_);
    // With 3 points stored, a new grid gets number 3, its index in points_ after the append.
    const auto [entry, inserted] = pointIndex_.try_emplace(grid, static_cast<int>(points_.size()));
    added = inserted;
    if (inserted) points_.emplace_back(gamma.begin(), gamma.end());
    return entry->second;
}

const CSP_PointStore::LeafEntry* CSP_PointStore::leafEntry(int id) const
{
    const auto at = leaves_.find(id);
    return at == leaves_.end() ? nullptr : &*at;
}

const CSP_PointStore::LeafEntry& CSP_PointStore::insertLeaf(int id, std::shared_ptr<OctreeLeafCell> cell)
{
    std::unique_lock lock(growth_);
    // When two threads build the same leaf, both get the first one's entry.
    return *leaves_.try_emplace(id, std::move(cell)).first;
}
