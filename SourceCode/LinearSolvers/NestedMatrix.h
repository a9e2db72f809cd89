#pragma once
// The pressure matrix of the CPR preconditioner laid out for nested
// factorisation on the structured nx x ny x nz grid.
//
// The unit of the layout is the line: the nz blocks of one grid column
// (I, J), in layer order.  Lines are coloured (getColor) so that the
// horizontal neighbours of a line of colour c have the colours next to c.
// A line holds a tridiagonal block (couplings to layers k - 1 and k + 1 of
// the same column); the couplings of a line to lines of the next lower and
// next higher colour at the same layer are kept in ELL form, one column
// number per slot and nz values per slot; a line's slots are the
// neighbouring lines that any of its cells couples to at its own layer
// (ascending; beyond the width the lowest numbers stay).  Every other entry
// of the CSR
// matrix (couplings between lines of one colour, between colours further
// apart, to another layer of a neighbouring line, to more neighbouring lines
// than the ELL width, well couplings between distant blocks, a repeated
// diagonal) has no slot: it is an outside entry of its row.  copyValues
// lumps 0.7 times every outside value into the row's diagonal slot, which
// the factorisation sees; axpy adds the outside values exactly and takes
// the lump back out through entry 0 of the row's outside list, so the
// product equals the CSR product to rounding.
//
// Local numbering of domain d (vectors in "nested order"): the own lines of
// colour 0, 1, ..., then the low-halo lines of each colour, then the
// high-halo lines of each colour, nz positions per line in layer order.
// offsets(d)[b] starts block b (b = c own, nColors + c low halo, 2 nColors
// + c high halo) and offsets(d)[3 nColors] is the local count.  With one
// domain every grid column is own and local vectors have nx ny nz entries;
// positions of inactive blocks are identity rows.  Slab domains along the
// longer horizontal axis (Y for a square grid) carry one halo plane on each
// inner side; the outside lists and axpy serve domain 0.
//
// Structure: built once (createCoordMapping, createNestedStructure) from
// the first matrix, whose nonzero count becomes entryCapacity; every later
// matrix must have that pattern.  copyValues refuses a matrix of another
// row or nonzero count (internal error, exit -1) rather than write through
// stale targets.  After the structure is built, copyValues and axpy
// allocate nothing.
//
// Threading: createCoordMapping runs one domain per iteration, the ELL
// pattern is built sequentially, targets, outside lists, copyValues and
// axpy run over rows or lines in parallel (each row or line written by one
// thread).  Called from serial code.

#include <vector>

#include <omp.h>

class CompRowMatrix;

// Whether a loop of the nested stage over `positions` grid positions (or
// rows) opens a team.  A position's work in a product, a sweep or a copy
// is a few nanoseconds, and one BiCGSTAB iteration makes a dozen such
// passes with one barrier per colour in each: below this size the teams'
// start, barriers and join (milliseconds for a sleeping team on a busy
// machine) cost more than the work.
constexpr int kNestedParallelMinimumPositions = 32768;
inline bool nestedLoopsParallel(int positions)
{
    return positions >= kNestedParallelMinimumPositions && omp_get_max_threads() > 1 && !omp_in_parallel();
}

// How lines are coloured; s is the colour's sum, N the colour count.
enum ColoringMethod : int {
    kColorSumModulo = 0,           // s = I + J, colour s mod N
    kColorAlternateJModulo = 1,    // s = I + (J mod 2), colour s mod N
    kColorAlternateIModulo = 2,    // s = (I mod 2) + J, colour s mod N
    kColorSumReflected = 3,        // s = (I + J) mod (2N - 2), reflected above N - 1
    kColorAlternateJReflected = 4, // s = (I + (J mod 2)) mod (2N - 2), reflected
    kColorAlternateIReflected = 5, // s = ((I mod 2) + J) mod (2N - 2), reflected
};

// The tridiagonal blocks of the own lines of one colour in one domain:
// line m, layer k at index nz m + k of lower, diag and upper (views of
// `storage`).  Fresh blocks hold diag 1 and zero couplings.
struct LineBlock {
    int nLines = 0;
    int nValues = 0;
    int nLowHaloLines = 0;
    int nHighHaloLines = 0;
    double* lower = nullptr;
    double* diag = nullptr;
    double* upper = nullptr;
    std::vector<double> storage;
};

// Couplings of the lines of one colour to lines of a neighbouring colour:
// slot s of line m is slot index j = width m + s; columns[j] names the
// neighbouring line (its distance in lines from the start of its colour's
// block in the local numbering) or is -1; filled slots ascend, empties
// last.  The coupling of slot j at layer k is values[nz j + k].
struct EllBlock {
    int width = 0;
    std::vector<int> columns;
    std::vector<double> values;
    int nLines = 0;
    int nz = 0;
};

// Where an active cell sits (temporary of the structure build).
struct CellCoordinate {
    int domain = 0;
    int color = 0;
    int line = 0;
    int layer = 0;
    int haloDomain = 0;  // -1; d: low halo of domain d; d + nDomains: high halo of domain d
    int haloLine = 0;    // position among the halo lines of its colour, or -1
};

struct OutsideEntry {
    int localColumn = 0;
    double value = 0.0;
};

// Entry 0 is the row's own position (it carries -0.7 times the sum of the
// others); entries 1 ... are the row's entries without a slot, in row order.
struct OutsideRow {
    int count = 0;
    OutsideEntry* entries = nullptr;
};

class NestedMatrix {
public:
    // The owner's construction: sizes the per-domain arrays and the empty
    // blocks.  activeCellIndex (nx ny nz entries, I + nx J + nx ny k) is
    // borrowed.  nDomains outside 1 .. 8 or fewer than 2 colours is an
    // internal error (exit -1).
    void configure(int domains, int colors, int gridX, int gridY, int gridZ, const int* activeCells, int rows,
                   int method);

    const int* offsets(int d) const { return colorOffsets.data() + static_cast<std::size_t>(d) * (3 * nColors + 1); }
    int* offsets(int d) { return colorOffsets.data() + static_cast<std::size_t>(d) * (3 * nColors + 1); }

    // Colour of grid column (I, J); width of the ELL block of colour c
    // towards colour o.  An unknown method writes "Wrong coloring method in
    // getColor()!" (or getEllWidth()) to standard error and ends the run
    // (exit -1).
    int getColor(int I, int J) const;
    int getEllWidth(int c, int o) const;
    // Whether the colours wrap around (methods 0-2): then colour 0's lower
    // neighbour is colour nColors - 1 and the other way round.
    bool colorsWrap() const { return coloringMethod < kColorSumReflected; }
    // Colour of the lower / upper neighbours of colour c, or -1.
    int lowerColor(int c) const;
    int upperColor(int c) const;

    // records: nRows zeroed coordinates; counts: nDomains 3 nColors zeros
    // (per domain: own, low-halo, high-halo line counts per colour).  A
    // domain narrower than two positions along the long axis (one for the
    // first and last) is an internal error (exit -1).
    void createCoordMapping(std::vector<CellCoordinate>& records, std::vector<int>& counts);
    // Everything else, from the coordinates and the pattern of A (rows =
    // nRows, the diagonal first in every row, else internal error).
    void createNestedStructure(const std::vector<CellCoordinate>& records, const std::vector<int>& counts,
                               const CompRowMatrix& A);
    // The values of A into the structure (see the header comment).
    void copyValues(const CompRowMatrix& A);
    // y += A x for local vectors of domain 0 (localCellCount[0] entries),
    // exact with one domain; with several, the outside entries of domain 0
    // that reach beyond its halo are left out.
    void axpy(const double* x, double* y) const;

    int nDomains = 1;
    int nColors = 4;
    int nx = 1;
    int ny = 1;
    int nz = 1;
    std::vector<int> colorOffsets;
    std::vector<int> ownCellCount;
    std::vector<int> localCellCount;
    std::vector<LineBlock> lineBlocks;  // nColors domain + colour
    std::vector<EllBlock> lowerEll;
    std::vector<EllBlock> upperEll;
    bool needsStructure = true;
    const int* activeCellIndex = nullptr;
    int nRows = 0;
    // Nonzeros of the matrix the structure was built from.
    int entryCapacity = 0;
    std::vector<std::vector<int>> localToCell;
    std::vector<std::vector<int>> cellToLocal;
    // Per nonzero the slot that receives its value, or null (outside).
    std::vector<double*> entryTarget;
    int coloringMethod = kColorSumReflected;
    std::vector<OutsideRow> outsideRows;
    // Rows with an outside list, ascending, and the lists' storage.
    std::vector<int> rowsWithOutside;
    std::vector<OutsideEntry> outsideStorage;

private:
    // Where the coupling of cell r to cell n goes in ELL form: block 1
    // (lowerEll) or 2 (upperEll) with column number `column`; 0 when it
    // has no ELL place (other line of a neighbouring colour, same layer,
    // reachable from r's domain).
    int ellPlace(const CellCoordinate& r, const CellCoordinate& n, int& column) const;
    void checkPattern(const CompRowMatrix& A) const;
};
