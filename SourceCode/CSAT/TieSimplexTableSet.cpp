/*
 * Keeps the nodes of the composition tables in sorted, parallel arrays and looks them up by
 * nearest sweep value. A call first resolves its table index through tableAt, then picks the row,
 * then a tie-triangle, and for side nodes one of its three side lists. A table has to be added
 * before its nodes, and a tie-triangle before the side nodes that hang on it. Calls that store
 * something set modified_, which marks the set as unsaved.
 */
#include "CSAT/TieSimplexTableSet.h"

#include <algorithm>

namespace {

bool isSide(int side)
{
    return side >= 0 && side < kSideCount;
}

}  // namespace

// nc must not be negative, since the cast to size_t would turn it into a huge length. The arrays
// get their full 3nc or 2nc length here because getNode and moveSideNode copy into a_ and b_
// without resizing them.
TieSimplexTableSet::TieSimplexTableSet(int nc, int nP)
    : nc_(nc), nP_(nP), a_(3 * static_cast<std::size_t>(nc)), b_(3 * static_cast<std::size_t>(nc)),
      e_(2 * static_cast<std::size_t>(nc))
{
    for (std::vector<double>& c : corners_) c.assign(3 * static_cast<std::size_t>(nc), 0.0);
}

CompositionTable* TieSimplexTableSet::tableAt(int t)
{
    const int n = tableCount();
    // With no tables, -1 fails this test and ends as nullptr on the next line.
    if (t == -1 && n > 0) return &tables_.back();
    if (t < 0 || t >= n) return nullptr;
    return &tables_[static_cast<std::size_t>(t)];
}

const CompositionTable* TieSimplexTableSet::tableAt(int t) const
{
    // The cast is harmless because the other overload changes nothing; it keeps the index rule in
    // one place.
    return const_cast<TieSimplexTableSet*>(this)->tableAt(t);
}

const CompositionTable* TieSimplexTableSet::table(int t) const
{
    return tableAt(t);
}

void TieSimplexTableSet::appendEmptyTable()
{
    CompositionTable& table = tables_.emplace_back();
    table.rows.resize(static_cast<std::size_t>(std::max(nP_, 0)));
    // One cell more than rows: nP = 4 gives 4 rows and 5 cells, and a negative nP gives no rows
    // and one cell.
    table.cells.resize(static_cast<std::size_t>(std::max(nP_, 0)) + 1);
}

int TieSimplexTableSet::addTable()
{
    appendEmptyTable();
    modified_ = true;
    return kTableOk;
}

// Leaves modified_ to the callers. `values` must point to at least 3nc doubles, and `row` is used
// as an index unchecked.
int TieSimplexTableSet::storeNode(CompositionTable& table, double T, int kind, double L, const double* values,
                                  int row)
{
    TableRow& r = table.rows[static_cast<std::size_t>(row)];
    const std::size_t size = 3 * static_cast<std::size_t>(nc_);
    if (kind == kTieTriangleKind) {
        // One position serves both insertions, which keeps nodes parallel to sweepValues. With
        // 280, 300, 320 stored, a new 300 goes to position 1, ahead of the old one.
        const int p = lowerBound(r.sweepValues, T);
        r.sweepValues.insert(r.sweepValues.begin() + p, T);
        TieTriangleNode node;
        node.values.assign(values, values + size);
        r.nodes.insert(r.nodes.begin() + p, std::move(node));
        return kTableOk;
    }
    // The empty test has to come before the nearest search, whose result is used directly as an
    // index into nodes.
    if (!isSide(kind) || r.nodes.empty()) return kTableInvalid;
    // T need not match a stored value: with tie-triangles at 300 and 310, a side node given at 303
    // joins the one at 300.
    SideTieLines& side = r.nodes[static_cast<std::size_t>(nearestPosition(r.sweepValues, T))].sides[kind];
    const int p = lowerBound(side.L, L);
    side.L.insert(side.L.begin() + p, L);
    side.nodes.insert(side.nodes.begin() + p, std::vector<double>(values, values + size));
    return kTableOk;
}

int TieSimplexTableSet::addNode(int t, double T, int kind, double L, const double* values, int row)
{
    CompositionTable* table = tableAt(t);
    if (table == nullptr) return kTableInvalid;
    const int result = storeNode(*table, T, kind, L, values, row);
    if (result == kTableOk) modified_ = true;
    return result;
}

int TieSimplexTableSet::countTieTriangles(int t, int row) const
{
    const CompositionTable* table = tableAt(t);
    if (table == nullptr) return 0;
    return static_cast<int>(table->rows[static_cast<std::size_t>(row)].nodes.size());
}

int TieSimplexTableSet::sweepValueAt(int t, int k, double& T, int row) const
{
    const CompositionTable* table = tableAt(t);
    if (table == nullptr) return kTableInvalid;
    const std::vector<double>& sweep = table->rows[static_cast<std::size_t>(row)].sweepValues;
    if (k < 0 || k >= static_cast<int>(sweep.size())) return kTableInvalid;
    T = sweep[static_cast<std::size_t>(k)];
    return kTableOk;
}

int TieSimplexTableSet::nearestTieTriangle(int t, double T, int& k, int row) const
{
    const CompositionTable* table = tableAt(t);
    if (table == nullptr) return kTableInvalid;
    // An empty row also reports success, so k = 0 does not prove that a tie-triangle exists;
    // countTieTriangles tells the two apart.
    k = nearestPosition(table->rows[static_cast<std::size_t>(row)].sweepValues, T);
    return kTableOk;
}

int TieSimplexTableSet::countNodes(int t, double T, int side, int row) const
{
    const CompositionTable* table = tableAt(t);
    // An invalid side gives -1 too, so a caller must not use the result as a count before checking
    // its sign.
    if (table == nullptr || !isSide(side)) return kTableInvalid;
    const TableRow& r = table->rows[static_cast<std::size_t>(row)];
    if (r.nodes.empty()) return 0;
    const TieTriangleNode& node = r.nodes[static_cast<std::size_t>(nearestPosition(r.sweepValues, T))];
    return static_cast<int>(node.sides[side].L.size());
}

int TieSimplexTableSet::getNode(int t, double T, int side, int k, const double*& values, double& L, int row)
{
    const CompositionTable* table = tableAt(t);
    if (table == nullptr || !isSide(side)) return kTableInvalid;
    const TableRow& r = table->rows[static_cast<std::size_t>(row)];
    if (r.nodes.empty()) return kTableInvalid;
    const SideTieLines& s = r.nodes[static_cast<std::size_t>(nearestPosition(r.sweepValues, T))].sides[side];
    if (k < 0 || k >= static_cast<int>(s.L.size())) return kTableInvalid;
    // Handing out a copy keeps `values` usable when later insertions shift or reallocate the row's
    // nodes.
    std::copy(s.nodes[static_cast<std::size_t>(k)].begin(), s.nodes[static_cast<std::size_t>(k)].end(), a_.begin());
    values = a_.data();
    L = s.L[static_cast<std::size_t>(k)];
    return kTableOk;
}

// Works in the order copy, insert, erase. All indices are checked before the first change, so a
// rejected call leaves the table as it was.
int TieSimplexTableSet::moveSideNode(int t, int k, int j, int fromSide, int toSide, double newL, int row)
{
    CompositionTable* table = tableAt(t);
    if (table == nullptr || !isSide(fromSide) || fromSide == toSide) return kTableInvalid;
    if (toSide != kTieTriangleKind && !isSide(toSide)) return kTableInvalid;
    TableRow& r = table->rows[static_cast<std::size_t>(row)];
    if (k < 0 || k >= static_cast<int>(r.nodes.size())) return kTableInvalid;
    {
        const SideTieLines& from = r.nodes[static_cast<std::size_t>(k)].sides[fromSide];
        if (j < 0 || j >= static_cast<int>(from.L.size())) return kTableInvalid;
        // The copy is needed because inserting a tie-triangle can move the whole nodes vector, and
        // the source list with it.
        std::copy(from.nodes[static_cast<std::size_t>(j)].begin(), from.nodes[static_cast<std::size_t>(j)].end(),
                  b_.begin());
    }
    // The source tie-triangle, followed through the insertion: a new
    // tie-triangle at its sweep value goes before it (and before any equal
    // sweep values), so the source then sits one place further on.
    int source = k;
    if (toSide == kTieTriangleKind) {
        const double Tk = r.sweepValues[static_cast<std::size_t>(k)];
        // Found before storeNode inserts, while positions still refer to the old order. For sweep
        // values 280, 300, 300 and k = 2, p is 1, so the new node lands at 1 and the source moves
        // to 3.
        const int p = lowerBound(r.sweepValues, Tk);
        storeNode(*table, Tk, kTieTriangleKind, newL, b_.data(), row);
        if (p <= k) ++source;
    } else {
        // Within tie-triangle k itself, also when neighbours share its sweep value.
        SideTieLines& to = r.nodes[static_cast<std::size_t>(k)].sides[toSide];
        // The two sides differ, so this insertion cannot shift index j in the source list.
        const int p = lowerBound(to.L, newL);
        to.L.insert(to.L.begin() + p, newL);
        to.nodes.insert(to.nodes.begin() + p, b_);
    }
    // Looked up again through `source`, since a reference taken before the insertion could dangle.
    SideTieLines& from = r.nodes[static_cast<std::size_t>(source)].sides[fromSide];
    from.L.erase(from.L.begin() + j);
    from.nodes.erase(from.nodes.begin() + j);
    modified_ = true;
    return kTableOk;
}

int TieSimplexTableSet::rowValue(int t, int set, int col, double value, double& out, int row)
{
    CompositionTable* table = tableAt(t);
    if (table == nullptr || col < 0 || col > 3) return kTableInvalid;
    double& stored = table->rows[static_cast<std::size_t>(row)].rowValues[static_cast<std::size_t>(col)];
    // Storing leaves `out` unwritten, and reading leaves modified_ as it is.
    if (set != 0) {
        stored = value;
        modified_ = true;
    } else {
        out = stored;
    }
    return kTableOk;
}

int TieSimplexTableSet::copyTable(int t, CompositionTableView& view)
{
    CompositionTable* table = tableAt(t);
    if (table == nullptr) return kTableInvalid;
    // These pointers stay valid while further tables are appended, because the deque does not move
    // its elements. Whoever edits through them must keep sweep values ascending and nodes parallel
    // to them.
    view.rows = &table->rows;
    view.cells = &table->cells;
    modified_ = true;
    return kTableOk;
}

// The node keeps its place in its row and its sweep value stays stored, so nearest searches can
// still land on it and find no side nodes.
void TieSimplexTableSet::resetTieTriangle(TieTriangleNode& node)
{
    node.values.clear();
    node.sides = {};
}
