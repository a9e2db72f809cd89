#include "CSAT/TieLineTableIndex.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Cells per axis: mole fractions from 0 to 1 (a fraction of exactly 1 goes
// into the last cell).
constexpr int kCellsPerAxis = 41;

}  // namespace

TieLineTableIndex::TieLineTableIndex(int nc) : nc_(nc), axes_(std::clamp(nc - 1, 0, kMostAxes)) {}

std::array<int, TieLineTableIndex::kMostAxes> TieLineTableIndex::cellOf(std::span<const double> z) const
{
    std::array<int, kMostAxes> cell{};
    for (int i = 0; i < axes_; ++i) {
        const double c = std::floor(z[static_cast<std::size_t>(i)] / kCellWidth);
        // NaN and negative fractions go into the first cell.
        cell[static_cast<std::size_t>(i)] = c > 0.0 ? static_cast<int>(std::min(c, kCellsPerAxis - 1.0)) : 0;
    }
    return cell;
}

std::uint64_t TieLineTableIndex::key(const std::array<int, kMostAxes>& cell) const
{
    std::uint64_t k = 0;
    for (int i = 0; i < axes_; ++i) k = k * kCellsPerAxis + static_cast<std::uint64_t>(cell[static_cast<std::size_t>(i)]);
    return k;
}

void TieLineTableIndex::add(int table, std::span<const double> feed)
{
    const std::size_t first = static_cast<std::size_t>(table) * static_cast<std::size_t>(nc_);
    if (feeds_.size() < first + static_cast<std::size_t>(nc_)) feeds_.resize(first + static_cast<std::size_t>(nc_), 0.0);
    std::copy_n(feed.begin(), nc_, feeds_.begin() + static_cast<std::ptrdiff_t>(first));
    // Filed in its own cell and every neighbouring one, so that a look-up
    // reads one cell and still finds the tables across a cell face.
    const std::array<int, kMostAxes> home = cellOf(feed);
    int neighbours = 1;
    for (int i = 0; i < axes_; ++i) neighbours *= 3;
    for (int n = 0; n < neighbours; ++n) {
        std::array<int, kMostAxes> cell = home;
        bool inside = true;
        for (int i = 0, rest = n; i < axes_; ++i, rest /= 3) {
            int& c = cell[static_cast<std::size_t>(i)];
            c += rest % 3 - 1;
            inside = inside && c >= 0 && c < kCellsPerAxis;
        }
        if (!inside) continue;
        std::vector<int>& tables = cells_[key(cell)];
        tables.insert(std::upper_bound(tables.begin(), tables.end(), table), table);
    }
}

std::span<const int> TieLineTableIndex::near(std::span<const double> z) const
{
    const auto found = cells_.find(key(cellOf(z)));
    if (found == cells_.end()) return {};
    return found->second;
}

double TieLineTableIndex::feedDistanceSquared(int table, std::span<const double> z) const
{
    const double* feed = feeds_.data() + static_cast<std::size_t>(table) * static_cast<std::size_t>(nc_);
    double d2 = 0.0;
    for (int i = 0; i < nc_; ++i) {
        const double d = z[static_cast<std::size_t>(i)] - feed[i];
        d2 += d * d;
    }
    return d2;
}
