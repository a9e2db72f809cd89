// Interpolation over a finished tie-simplex table: tie-triangles and side
// tie-lines within a row, and side tie-lines across a cell through its
// segments.
//
// Side tie-lines of neighbouring tie-triangles are stored at different L
// values, so for every cell, side and interval between the merged sweep
// values of the cell's two rows a segment keeps the union of the L values of
// the up to four corner tie-triangles (two L values within 1e-5 count as
// one; the first corner keeps its entry):
//   corner 0  lower bracketing tie-triangle in the lower row,
//   corner 1  upper one in the lower row (when it differs from corner 0),
//   corner 2  lower one in the upper row (when the rows differ),
//   corner 3  upper one in the upper row (when the rows differ and it
//             differs from corner 2).
// A side tie-line is then interpolated at each of those L values: bilinear in
// (sweep value, row weight) between the corners, each corner's value taken
// at L from its own side list (the exact node for the corner the L came from).

#include "CSAT/TieSimplexTableSet.h"

#include <cmath>

namespace {

constexpr double kMergeTolerance = 1e-5;

// Cell c's rows: (0, 0), (c - 1, c), (nP - 1, nP - 1).
void cellRows(int cell, int nP, int& lower, int& upper)
{
    if (cell == 0) {
        lower = upper = 0;
    } else if (cell >= nP) {
        lower = upper = nP - 1;
    } else {
        lower = cell - 1;
        upper = cell;
    }
}

// v_a + h (v_b - v_a) over `count` values.
void blend(const double* va, const double* vb, double h, int count, double* out)
{
    for (int i = 0; i < count; ++i) out[i] = va[i] + h * (vb[i] - va[i]);
}

// Inserts x (with its corner and node index) unless a stored L lies within
// the merge tolerance.
void mergeInto(SideSegment& segment, double x, int corner, int index)
{
    if (!segment.L.empty()) {
        const double nearest = segment.L[static_cast<std::size_t>(nearestPosition(segment.L, x))];
        if (std::fabs(x - nearest) <= kMergeTolerance) return;
    }
    const int p = lowerBound(segment.L, x);
    segment.L.insert(segment.L.begin() + p, x);
    segment.corner.insert(segment.corner.begin() + p, corner);
    segment.nodeIndex.insert(segment.nodeIndex.begin() + p, index);
}

}  // namespace

int TieSimplexTableSet::sideAt(const TieTriangleNode& node, int side, double L, double* values, int count) const
{
    const SideTieLines& s = node.sides[side];
    if (s.L.empty()) return kTableInvalid;
    const SweepBracket b = bracketPositions(s.L, L);
    blend(s.nodes[static_cast<std::size_t>(b.lower)].data(), s.nodes[static_cast<std::size_t>(b.upper)].data(),
          bracketWeight(s.L, b, L), count, values);
    return kTableOk;
}

int TieSimplexTableSet::interpolateNode(int t, double T, int kind, double L, const double*& nearest, double* values,
                                        int row) const
{
    const CompositionTable* table = tableAt(t);
    if (table == nullptr) return kTableInvalid;
    const TableRow& r = table->rows[static_cast<std::size_t>(row)];
    if (r.nodes.empty()) return kTableInvalid;
    const int size = 3 * nc_;
    const TieTriangleNode& closest = r.nodes[static_cast<std::size_t>(nearestPosition(r.sweepValues, T))];
    if (kind == kTieTriangleKind) {
        const SweepBracket b = bracketPositions(r.sweepValues, T);
        blend(r.nodes[static_cast<std::size_t>(b.lower)].values.data(),
              r.nodes[static_cast<std::size_t>(b.upper)].values.data(), bracketWeight(r.sweepValues, b, T), size,
              values);
        nearest = closest.values.data();
        return kTableOk;
    }
    if (kind < 0 || kind >= kSideCount) return kTableInvalid;
    if (sideAt(closest, kind, L, values, size) != kTableOk) return kTableInvalid;
    const SideTieLines& s = closest.sides[kind];
    nearest = s.nodes[static_cast<std::size_t>(nearestPosition(s.L, L))].data();
    return kTableOk;
}

void TieSimplexTableSet::buildSegment(const TableRow& lower, const TableRow* upper, int side, double x,
                                      SideSegment& segment) const
{
    const TieTriangleNode* corners[4] = {nullptr, nullptr, nullptr, nullptr};
    const SweepBracket bl = bracketPositions(lower.sweepValues, x);
    corners[0] = &lower.nodes[static_cast<std::size_t>(bl.lower)];
    if (bl.upper != bl.lower) corners[1] = &lower.nodes[static_cast<std::size_t>(bl.upper)];
    if (upper != nullptr) {
        const SweepBracket bu = bracketPositions(upper->sweepValues, x);
        corners[2] = &upper->nodes[static_cast<std::size_t>(bu.lower)];
        if (bu.upper != bu.lower) corners[3] = &upper->nodes[static_cast<std::size_t>(bu.upper)];
    }
    for (int corner = 0; corner < 4; ++corner) {
        if (corners[corner] == nullptr) continue;
        const std::vector<double>& Ls = corners[corner]->sides[side].L;
        for (std::size_t i = 0; i < Ls.size(); ++i) mergeInto(segment, Ls[i], corner, static_cast<int>(i));
    }
}

int TieSimplexTableSet::buildSegments(int t)
{
    CompositionTable* table = tableAt(t);
    if (table == nullptr) return kTableInvalid;
    for (const TableRow& r : table->rows)
        if (r.nodes.empty()) return kTableInvalid;
    for (int cell = 0; cell <= nP_; ++cell) {
        int lowerRow = 0, upperRow = 0;
        cellRows(cell, nP_, lowerRow, upperRow);
        const TableRow& lower = table->rows[static_cast<std::size_t>(lowerRow)];
        const TableRow* upper = upperRow != lowerRow ? &table->rows[static_cast<std::size_t>(upperRow)] : nullptr;
        TableCell& c = table->cells[static_cast<std::size_t>(cell)];
        // A second build starts afresh rather than appending behind the first.
        for (std::vector<SideSegment>& list : c.segments) {
            for (const SideSegment& segment : list)
                if (&segment == currentSegment_) currentSegment_ = nullptr;
            list.clear();
        }
        std::vector<double>& merged = c.mergedSweepValues;
        merged = lower.sweepValues;
        if (upper != nullptr) {
            for (double v : upper->sweepValues) {
                if (!merged.empty() &&
                    std::fabs(v - merged[static_cast<std::size_t>(nearestPosition(merged, v))]) <= kMergeTolerance)
                    continue;
                merged.insert(merged.begin() + lowerBound(merged, v), v);
            }
        }
        // Segment k serves the sweep values above m_(k-1) and up to m_k.
        const std::size_t n = merged.size();
        for (int side = 0; side < kSideCount; ++side) {
            std::vector<SideSegment>& list = c.segments[static_cast<std::size_t>(side)];
            for (std::size_t k = 0; k <= n; ++k) {
                const double x = k == 0 ? merged[0] - 1.0
                                 : k == n ? merged[n - 1] + 1.0
                                          : 0.5 * (merged[k - 1] + merged[k]);
                buildSegment(lower, upper, side, x, list.emplace_back());
            }
        }
    }
    return kTableOk;
}

int TieSimplexTableSet::selectSegment(int t, int lowerRow, int upperRow, double T, int side)
{
    CompositionTable* table = tableAt(t);
    if (table == nullptr || side < 0 || side >= kSideCount) return kTableInvalid;
    const int cell = lowerRow == nP_ - 1 ? nP_ : upperRow;
    const TableCell& c = table->cells[static_cast<std::size_t>(cell)];
    const std::vector<double>& merged = c.mergedSweepValues;
    std::size_t k = 0;
    if (merged.size() == 1) {
        k = 1;
    } else {
        while (k < merged.size() && merged[k] < T) ++k;
    }
    const std::vector<SideSegment>& list = c.segments[static_cast<std::size_t>(side)];
    if (k >= list.size()) return kTableInvalid;  // segments not built
    currentSegment_ = &list[k];
    return kTableOk;
}

int TieSimplexTableSet::segmentSize() const
{
    return currentSegment_ == nullptr ? 0 : static_cast<int>(currentSegment_->L.size());
}

int TieSimplexTableSet::interpolateSegmentNode(int t, int side, int j, double T, double w, int lowerRow,
                                               int upperRow, double* result)
{
    const CompositionTable* table = tableAt(t);
    if (table == nullptr || currentSegment_ == nullptr || side < 0 || side >= kSideCount) return kTableInvalid;
    if (j < 0 || j >= segmentSize()) return kTableInvalid;
    const TableRow& lower = table->rows[static_cast<std::size_t>(lowerRow)];
    const TableRow& upper = table->rows[static_cast<std::size_t>(upperRow)];
    if (lower.nodes.empty() || upper.nodes.empty()) return kTableInvalid;
    const int corner = currentSegment_->corner[static_cast<std::size_t>(j)];
    const int index = currentSegment_->nodeIndex[static_cast<std::size_t>(j)];
    const double L = currentSegment_->L[static_cast<std::size_t>(j)];
    const int size = 3 * nc_;
    const int half = 2 * nc_;

    SweepBracket bl = bracketPositions(lower.sweepValues, T);
    SweepBracket bu = bracketPositions(upper.sweepValues, T);
    const TieTriangleNode* nodes[4] = {&lower.nodes[static_cast<std::size_t>(bl.lower)],
                                       &lower.nodes[static_cast<std::size_t>(bl.upper)],
                                       &upper.nodes[static_cast<std::size_t>(bu.lower)],
                                       &upper.nodes[static_cast<std::size_t>(bu.upper)]};
    bool allSidesHeld = true;
    for (const TieTriangleNode* n : nodes) allSidesHeld = allSidesHeld && !n->sides[side].L.empty();

    double h0 = 0.0, h1 = 0.0;
    if (allSidesHeld) {
        h0 = bracketWeight(lower.sweepValues, bl, T);
        h1 = bracketWeight(upper.sweepValues, bu, T);
    } else {
        // The side ends within the cell: follow it relative to where it ends
        // in each row (row value side + 1), shifted so that the two rows meet
        // T at weight w.
        const double u = lower.rowValues[static_cast<std::size_t>(side) + 1];
        const double v = upper.rowValues[static_cast<std::size_t>(side) + 1];
        const double shift = u + w * (v - u) - T;
        bl = bracketPositions(lower.sweepValues, u - shift);
        bu = bracketPositions(upper.sweepValues, v - shift);
        h0 = bracketWeight(lower.sweepValues, bl, u - shift);
        h1 = bracketWeight(upper.sweepValues, bu, v - shift);
        nodes[0] = &lower.nodes[static_cast<std::size_t>(bl.lower)];
        nodes[1] = &lower.nodes[static_cast<std::size_t>(bl.upper)];
        nodes[2] = &upper.nodes[static_cast<std::size_t>(bu.lower)];
        nodes[3] = &upper.nodes[static_cast<std::size_t>(bu.upper)];
    }
    const double* X[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int c = 0; c < 4; ++c) {
        const SideTieLines& s = nodes[c]->sides[side];
        if (allSidesHeld && c == corner && index >= 0 && index < static_cast<int>(s.nodes.size())) {
            X[c] = s.nodes[static_cast<std::size_t>(index)].data();
            continue;
        }
        if (sideAt(*nodes[c], side, L, corners_[static_cast<std::size_t>(c)].data(), size) != kTableOk)
            return kTableInvalid;
        X[c] = corners_[static_cast<std::size_t>(c)].data();
    }
    for (int i = 0; i < half; ++i) {
        const double lowerRowValue = X[0][i] + h0 * (X[1][i] - X[0][i]);
        const double upperRowValue = X[2][i] + h1 * (X[3][i] - X[2][i]);
        result[i] = lowerRowValue + w * (upperRowValue - lowerRowValue);
    }
    return kTableOk;
}

int TieSimplexTableSet::interpolateEdgeTieLine(int t, int row, int first, int last, double T,
                                               const double*& result)
{
    const CompositionTable* table = tableAt(t);
    if (table == nullptr) return kTableInvalid;
    const TableRow& r = table->rows[static_cast<std::size_t>(row)];
    const int count = static_cast<int>(r.nodes.size());
    if (first < 0 || first >= count || last >= count) return kTableInvalid;
    const std::span<const double> range(r.sweepValues.data() + first,
                                        last < first ? 0 : static_cast<std::size_t>(last - first + 1));
    const SweepBracket b = bracketPositions(range, T);
    const SideTieLines& ya = r.nodes[static_cast<std::size_t>(first + b.lower)].sides[kSideGO];
    const SideTieLines& yb = r.nodes[static_cast<std::size_t>(first + b.upper)].sides[kSideGO];
    if (ya.nodes.empty() || yb.nodes.empty()) return kTableInvalid;
    blend(ya.nodes.back().data(), yb.nodes.back().data(), bracketWeight(range, b, T), 2 * nc_, e_.data());
    result = e_.data();
    return kTableOk;
}
