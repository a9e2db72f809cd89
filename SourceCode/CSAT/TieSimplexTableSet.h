#pragma once
// The tie-simplex tables of the multiphase compositional tabulation: for
// each parameterised feed composition one CompositionTable over nP pressure
// rows.  A row holds its tie-triangle nodes in ascending order of sweep value
// (the temperature at which each was computed), four row values, and, on
// each side of every tie-triangle, the two-phase side tie-line nodes in
// ascending order of L.
//
// Terms:
//   nc    the component count; every node carries 3nc values (phase 0's nc
//         compositions, then phase 1's, then phase 2's);
//   side  a phase pair of a tie-triangle: 0 GO (phases 0, 1), 1 GW (0, 2),
//         2 OW (1, 2); the pair (i, j), i < j, is side i + j - 1;
//   kind  -1 for a tie-triangle node, 0 to 2 for a side tie-line node;
//   cell  one of nP + 1 pressure intervals: cell 0 uses row 0 alone, cell c
//         (1 to nP - 1) lies between rows c - 1 and c, cell nP uses row
//         nP - 1 alone.  Cells hold the merged sweep values and segments
//         built for interpolation (TieSimplexInterpolation.cpp).
//
// Every operation taking a table index t reads t = -1 as the last table and
// returns kTableInvalid (-1) with no change for t < -1 or t >= tableCount();
// kTableOk (0) is success.  Rows (0 to nP - 1) and cells (0 to nP) are not
// range-checked.  A new tie-triangle goes before the stored sweep values equal
// to its own, and the nearest search for an equal value returns that first
// position, so side nodes stored right after their tie-triangle at the same
// sweep value attach to it.
//
// Files: save / load of "CSAT_tables.txt" and the diagnostic writers
// (TieSimplexTableFiles.cpp).
//
// One caller at a time: the working arrays A, B, E, C0 to C3 and the current
// segment are shared by all calls.  Owned by TieSimplexTables.

#include <array>
#include <deque>
#include <iosfwd>
#include <vector>

#include "CSAT/SortedSearch.h"

inline constexpr int kTableOk = 0;
inline constexpr int kTableInvalid = -1;

// Node kinds and sides.
inline constexpr int kTieTriangleKind = -1;
inline constexpr int kSideGO = 0;
inline constexpr int kSideGW = 1;
inline constexpr int kSideOW = 2;
inline constexpr int kSideCount = 3;

// Side tie-line nodes of one side: L values ascending, nodes parallel.
struct SideTieLines {
    std::vector<double> L;
    std::vector<std::vector<double>> nodes;  // 3nc each
};

struct TieTriangleNode {
    std::vector<double> values;  // 3nc: component i of phase j at j nc + i
    std::array<SideTieLines, kSideCount> sides;
};

// One row of a table.
struct TableRow {
    std::vector<double> sweepValues;      // ascending
    std::vector<TieTriangleNode> nodes;   // parallel to sweepValues
    // Row value 0 and the three side values (set by the sweep); -1 when new.
    std::array<double, 4> rowValues = {-1.0, -1.0, -1.0, -1.0};
};

// L values of one side at the up to four corner tie-triangles of a cell and
// sweep interval, ascending in L; each entry names its corner (0 to 3) and
// the node's index in that corner's side list.
struct SideSegment {
    std::vector<int> corner;
    std::vector<int> nodeIndex;
    std::vector<double> L;
};

struct TableCell {
    std::array<std::vector<SideSegment>, kSideCount> segments;
    std::vector<double> mergedSweepValues;  // ascending
};

struct CompositionTable {
    std::vector<TableRow> rows;    // nP
    std::vector<TableCell> cells;  // nP + 1
};

// The storage of one table, shared with it (copyTable): a change through the
// view changes the table.
struct CompositionTableView {
    std::vector<TableRow>* rows = nullptr;    // sweep values, nodes, row values
    std::vector<TableCell>* cells = nullptr;  // segments, merged sweep values
};

class TieSimplexTableSet {
public:
    TieSimplexTableSet(int nc, int nP);
    TieSimplexTableSet(const TieSimplexTableSet&) = delete;
    TieSimplexTableSet& operator=(const TieSimplexTableSet&) = delete;

    int componentCount() const { return nc_; }
    int rowCount() const { return nP_; }
    int tableCount() const { return static_cast<int>(tables_.size()); }
    // Table t (-1: the last); nullptr for an invalid index.
    const CompositionTable* table(int t) const;

    // Appends an empty table (no nodes, row values -1).  Returns 0.
    int addTable();
    // Kind -1: a new tie-triangle node (copy of the 3nc values) at sweep value
    // T; L ignored.  Kind s: a side tie-line node with parameter L on side s of
    // the row's tie-triangle nearest to T (-1 when the row has none).
    int addNode(int t, double T, int kind, double L, const double* values, int row);
    // Tie-triangle nodes of the row; 0 for an invalid t.
    int countTieTriangles(int t, int row) const;
    // The sweep value of tie-triangle k; -1 when k is out of range.
    int sweepValueAt(int t, int k, double& T, int row) const;
    // Index of the tie-triangle nearest to T (0 for an empty row).
    int nearestTieTriangle(int t, double T, int& k, int row) const;
    // Side nodes on `side` of the tie-triangle nearest to T (0 for an empty
    // row); -1 for an invalid t.
    int countNodes(int t, double T, int side, int row) const;
    // Side node k of `side` of the tie-triangle nearest to T, copied into
    // working array A (values points to it until the next call), and its L;
    // -1 when k is out of range (A unchanged).
    int getNode(int t, double T, int side, int k, const double*& values, double& L, int row);
    // Moves side node j of fromSide of tie-triangle k to side toSide of the
    // same tie-triangle with parameter newL, or, with toSide = -1, makes it a
    // new tie-triangle node at tie-triangle k's sweep value (stored before
    // it).  -1 when k or j is out of range or the sides are equal.
    int moveSideNode(int t, int k, int j, int fromSide, int toSide, double newL, int row);
    // set != 0: stores value as row value col (0 to 3); set = 0: writes it to out.
    int rowValue(int t, int set, int col, double value, double& out, int row);
    // The storage of table t into `view`, shared with the table; -1 for an
    // invalid t (view unchanged).  The set then counts as changed (the
    // holder of the view may change the table), so that save() writes it.
    int copyTable(int t, CompositionTableView& view);
    // Empties the node's values and gives it three empty sides.
    static void resetTieTriangle(TieTriangleNode& node);

    // ---- Interpolation (TieSimplexInterpolation.cpp) ----
    // Kind -1: the tie-triangle at sweep value T, linear between the two
    // tie-triangles bracketing T; nearest points at the nearest one's values.
    // Kind s: the side-s tie-line at parameter L of the tie-triangle nearest
    // to T alone, linear between the side nodes bracketing L; nearest points
    // at the side node nearest to L (-1 when that side holds no node).
    // Outside the stored range the end node is taken unchanged.
    int interpolateNode(int t, double T, int kind, double L, const double*& nearest, double* values, int row) const;
    // Merged sweep values and segments of every cell and side of table t
    // (built afresh; a current segment of the table is deselected).  -1 also
    // when a row of the table holds no tie-triangle (nothing built).
    int buildSegments(int t);
    // Makes the segment of the cell of (lowerRow, upperRow), the side and the
    // interval of T the current segment.
    int selectSegment(int t, int lowerRow, int upperRow, double T, int side);
    // Entries of the current segment (0 when none is selected).
    int segmentSize() const;
    const SideSegment* currentSegment() const { return currentSegment_; }
    // The first 2nc values of the side tie-line at the j-th L of the current
    // segment, at sweep value T and row weight w (0 at lowerRow, 1 at
    // upperRow).  -1 also without a current segment, for j out of range or
    // when a side needed holds no node.
    int interpolateSegmentNode(int t, int side, int j, double T, double w, int lowerRow, int upperRow,
                               double* result);
    // The last (largest L) GO tie-line interpolated in T between the
    // tie-triangles of positions first to last of the row that bracket T
    // (first alone when last < first); result points at working array E (2nc).
    // -1 also when a bracketing tie-triangle has no GO node.
    int interpolateEdgeTieLine(int t, int row, int first, int last, double T, const double*& result);

    // ---- Files (TieSimplexTableFiles.cpp) ----
    // Writes every table to "CSAT_tables.txt" when the set changed since it
    // was created or loaded (a table or node added, a node moved, a row value
    // set); otherwise leaves the file alone.  A failed write ends the run
    // naming the file.  Returns 0.
    int save();
    // Appends every table of "CSAT_tables.txt"; a missing or malformed file
    // ends the run with a message naming the file and the value (exit 1).
    int load();
    // Writes the row values 0 to 2 of table t, one row a line, to
    // "crit_pt.txt" (zeros for an invalid t).  Returns 0.
    int printCriticalPoints(int t, double firstRowValue, double rowStep);
    // Text tables of table t for plotting and other tools, rows at pressures
    // firstRowValue + r rowStep: a header line of column names, then one
    // line per record, values separated by blanks (precision 17: read back
    // as the same doubles).  writeSideTieLines: one line per side tie-line
    // node, "row pressure temperature side L" (the node's tie-triangle's
    // sweep value, the side's name GO, GW or OW) and its 3nc values (the
    // side's two phase compositions and the third composition the search
    // stored); writeCriticalLocus: one line per row, "row pressure T_end
    // T_GO T_GW T_OW", the sweep value at which the three-phase region ends
    // and those at which each side's tie-line vanishes (row values 0 to 3).
    // -1 for an invalid t (nothing written).
    int writeSideTieLines(std::ostream& out, int t, double firstRowValue, double rowStep) const;
    int writeCriticalLocus(std::ostream& out, int t, double firstRowValue, double rowStep) const;
    // Writes the tie-triangle of the row nearest to T and the side tie-lines
    // of one of its sides.  -1 for an invalid t or an empty row.
    int printSimplexInfo(std::ostream& tieTriangleStream, std::ostream& tieLineStream, std::ostream& thirdStream,
                         int t, double T, int row, int side) const;

    // True when the set holds tables or nodes that save() has not written.
    bool hasUnsavedChanges() const { return modified_; }

private:
    CompositionTable* tableAt(int t);
    const CompositionTable* tableAt(int t) const;
    void appendEmptyTable();
    int storeNode(CompositionTable& table, double T, int kind, double L, const double* values, int row);
    void buildSegment(const TableRow& lower, const TableRow* upper, int side, double x, SideSegment& segment) const;
    int sideAt(const TieTriangleNode& node, int side, double L, double* values, int count) const;
    void loadTables(std::istream& in);
    void writeTables(std::ostream& out) const;

    int nc_;
    int nP_;
    const SideSegment* currentSegment_ = nullptr;
    // Tables in the order of creation; a deque keeps each table in place as
    // tables are appended (the current segment points into one).
    std::deque<CompositionTable> tables_;
    std::vector<double> a_;   // 3nc: getNode
    std::vector<double> b_;   // 3nc: moveSideNode
    std::vector<double> e_;   // 2nc: interpolateEdgeTieLine
    std::array<std::vector<double>, 4> corners_;  // C0 to C3, 3nc each
    bool modified_ = false;
};
