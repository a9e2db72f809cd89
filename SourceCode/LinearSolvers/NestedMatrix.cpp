/*
 * Stores the pressure matrix as vertical cell lines grouped by colour and multiplies with it on
 * the CPU. The grid size and colouring are set first; then grid lines are numbered per domain and
 * colour, and those numbers fix the block offsets, the index maps and a destination pointer for
 * each matrix entry. Later value updates only write through these pointers, so they need the same
 * sparsity pattern and storage that has not been reallocated. Entries that fit neither a line's
 * tridiagonal nor a neighbouring colour's slots are partly lumped into the diagonal and also
 * listed apart, which lets the product undo the lumping.
 */
#include "LinearSolvers/NestedMatrix.h"

#include <algorithm>
#include <string>

#include <omp.h>

#include "Common/FatalError.h"
#include "LinearSolvers/CompRowMatrix.h"

namespace {

// Share of every outside value that copyValues lumps into its row's
// diagonal slot.
constexpr double kOutsideLump = 0.7;
constexpr int kMostDomains = 8;

// Which of the two ELL blocks of a row's colour takes a coupling. Zero means neither, and the
// entry then becomes an outside entry.
enum EllPlace : int { kNoEllPlace = 0, kLowerEllPlace = 1, kUpperEllPlace = 2 };


// Inserts `column` into the ascending slots [first, first + width) (empties
// -1 and last), once; a full line drops its largest number.
void insertColumn(int* slots, int width, int column)
{
    // Slots {2, 7, -1} with column 5 stop at position 1 and become {2, 5, 7}. Adding 4 to that
    // full line gives {2, 4, 5}; the lost 7 is no longer found by findColumn, so its couplings are
    // treated as outside entries.
    int at = 0;
    while (at < width && slots[at] != -1 && slots[at] < column) ++at;
    if (at == width || slots[at] == column) return;
    for (int s = width - 1; s > at; --s) slots[s] = slots[s - 1];
    slots[at] = column;
}

// Slot of `column` among the filled slots of one line, or -1.
int findColumn(const int* slots, int width, int column)
{
    // Stopping at the first -1 is valid because insertColumn keeps the empty slots behind the
    // filled ones.
    for (int s = 0; s < width && slots[s] != -1; ++s)
        if (slots[s] == column) return s;
    return -1;
}

}  // namespace

// Resets everything derived from a previous layout and marks the structure as missing, so
// createCoordMapping and createNestedStructure have to run before values can be copied.
void NestedMatrix::configure(int domains, int colors, int gridX, int gridY, int gridZ, const int* activeCells,
                             int rows, int method)
{
    // At least two colours are needed because the reflected colourings take a remainder by 2 N -
    // 2, which is zero for one colour.
    if (domains < 1 || domains > kMostDomains || colors < 2)
        fatalError(kExitInternalError, "NestedMatrix: ", domains, " domains and ", colors,
                   " colours are not supported (1 to 8 domains, at least 2 colours)\n");
    nDomains = domains;
    nColors = colors;
    nx = gridX;
    ny = gridY;
    nz = gridZ;
    // Only the pointer is kept; the array has to stay alive until createCoordMapping has read it.
    activeCellIndex = activeCells;
    nRows = rows;
    coloringMethod = method;
    entryCapacity = 0;
    needsStructure = true;
    // One offset row per domain: N own colour blocks, N low-halo blocks, N high-halo blocks and
    // the end position.
    colorOffsets.assign(static_cast<std::size_t>(nDomains) * (3 * nColors + 1), 0);
    ownCellCount.assign(static_cast<std::size_t>(nDomains), 0);
    localCellCount.assign(static_cast<std::size_t>(nDomains), 0);
    lineBlocks.assign(static_cast<std::size_t>(nDomains) * nColors, LineBlock());
    lowerEll.assign(static_cast<std::size_t>(nDomains) * nColors, EllBlock());
    upperEll.assign(static_cast<std::size_t>(nDomains) * nColors, EllBlock());
    entryTarget.clear();
    outsideRows.assign(static_cast<std::size_t>(nRows), OutsideRow());
    rowsWithOutside.clear();
    outsideStorage.clear();
    localToCell.assign(static_cast<std::size_t>(nDomains), {});
    cellToLocal.assign(static_cast<std::size_t>(nDomains), {});
}

// Colours grid column (I, J) so that a step to a lateral neighbour changes the colour by one up or
// down, cyclically for the modulo methods. This is what lets a line couple only to the colours
// before and after its own.
int NestedMatrix::getColor(int I, int J) const
{
    const int N = nColors;
    int s = 0;
    switch (coloringMethod) {
    case kColorSumModulo: return (I + J) % N;
    case kColorAlternateJModulo: return (I + J % 2) % N;
    case kColorAlternateIModulo: return (I % 2 + J) % N;
    case kColorSumReflected: s = (I + J) % (2 * N - 2); break;
    case kColorAlternateJReflected: s = (I + J % 2) % (2 * N - 2); break;
    case kColorAlternateIReflected: s = (I % 2 + J) % (2 * N - 2); break;
    default: fatalErrorOnStandardError("Wrong coloring method in getColor()!\n", kExitInternalError);
    }
    // Folds the period 2 N - 2 back on itself: with N = 4, s = 0 to 5 gives 0, 1, 2, 3, 2, 1. The
    // first and last colour are therefore not neighbours by way of a wrap.
    return s < N ? s : 2 * N - 2 - s;
}

// Slots per line of colour c for couplings to colour o, counted from the four lateral neighbours.
// In the alternating methods both neighbours across the alternating axis share one colour, so one
// side can need 2 + 1 = 3 slots. At an end colour of a reflected method all four neighbours lie on
// the single existing side.
int NestedMatrix::getEllWidth(int c, int o) const
{
    const int N = nColors;
    const bool ends = (c == 0 && o == 1) || (c == N - 1 && o == N - 2);
    // The caller passes c - 1 and c + 1 unwrapped, so -1 and N do arrive here; the modulo methods
    // ignore o.
    const bool outOfRange = o < 0 || o >= N;
    switch (coloringMethod) {
    case kColorSumModulo: return 2;
    case kColorAlternateJModulo:
    case kColorAlternateIModulo: return 3;
    case kColorSumReflected: return ends ? 4 : outOfRange ? 0 : 2;
    case kColorAlternateJReflected:
    case kColorAlternateIReflected: return ends ? 4 : outOfRange ? 0 : 3;
    default: fatalErrorOnStandardError("Wrong coloring method in getEllWidth()!\n", kExitInternalError);
    }
}

// Colour preceding c, or -1 for colour 0 when the colours do not wrap. Callers test for a negative
// result before using it as an index; upperColor follows the same convention.
int NestedMatrix::lowerColor(int c) const
{
    if (colorsWrap()) return (c + nColors - 1) % nColors;
    return c - 1;
}

int NestedMatrix::upperColor(int c) const
{
    if (colorsWrap()) return (c + 1) % nColors;
    return c + 1 < nColors ? c + 1 : -1;
}

// ---- Coordinates -----------------------------------------------------------

void NestedMatrix::createCoordMapping(std::vector<CellCoordinate>& records, std::vector<int>& counts)
{
    // Cuts the grid into slabs along its longer axis (y on a tie) and numbers the lines of each
    // colour by counting up in `counts`, which must therefore arrive zeroed with 3 N entries per
    // domain. A line takes a number even if none of its cells is active.
    const bool alongX = nx > ny;
    const int L = alongX ? nx : ny;
    const int S = alongX ? ny : nx;
    const int D = nDomains;
    const int N = nColors;
    for (int d = 0; d < D; ++d) {
        const int own = (d + 1) * L / D - d * L / D;
        // An inner domain needs two planes because its first and last own planes are numbered
        // separately and each serves as halo of a different neighbour. With one plane the same
        // cells would be numbered twice, and a record has room for only one halo domain.
        const int least = D > 1 && d > 0 && d < D - 1 ? 2 : 1;
        if (own < least)
            fatalError(kExitInternalError, "NestedMatrix: domain ", d, " of ", D, " owns ", own,
                       " grid lines along the long axis (extent ", L, "); it needs at least ", least, "\n");
    }

#pragma omp parallel for schedule(static) if (D > 1)
    // Domains can run concurrently: each has its own counters, and where two touch the same
    // record, the owner writes the own coordinates while the neighbour writes the halo fields.
    for (int d = 0; d < D; ++d) {
        // lo and hi include the halo planes. With L = 10 and D = 3, domain 1 owns planes 3 to 5
        // and gets lo = 2 and hi = 6.
        const int lo = std::max(d * L / D - 1, 0);
        const int hi = std::min((d + 1) * L / D, L - 1);
        int* count = counts.data() + static_cast<std::size_t>(d) * 3 * N;
        // Counts positions rather than active cells, since inactive cells keep their place in a
        // line.
        ownCellCount[d] = localCellCount[d] = (hi - lo + 1) * nz * S;
        const bool first = d == 0;
        const bool last = d == D - 1;
        if (!first) ownCellCount[d] -= S * nz;
        if (!last) ownCellCount[d] -= S * nz;

        // Visits every active cell of the line at long-axis position `along`
        // and short-axis position `across`.
        auto forLine = [&](int along, int across, auto&& visit) {
            const int I = alongX ? along : across;
            const int J = alongX ? across : along;
            const int color = getColor(I, J);
            visit(color, [&](auto&& cellVisit) {
                for (int k = 0; k < nz; ++k) {
                    const int cell = activeCellIndex[I + nx * J + nx * ny * k];
                    if (cell >= 0) cellVisit(records[static_cast<std::size_t>(cell)], k);
                }
            });
        };
        auto haloPlane = [&](int along, int block, int haloDomain) {
            for (int across = 0; across < S; ++across)
                forLine(along, across, [&](int color, auto&& cells) {
                    // The halo plane is walked in the same order as the owner walks it in
                    // ownPlane, so the k-th halo line of a colour matches the k-th line the owner
                    // numbered on that plane.
                    const int line = count[block * N + color]++;
                    cells([&](CellCoordinate& r, int) {
                        r.haloDomain = haloDomain;
                        r.haloLine = line;
                    });
                });
        };
        auto ownPlane = [&](int along, bool clearHalo) {
            for (int across = 0; across < S; ++across)
                forLine(along, across, [&](int color, auto&& cells) {
                    const int line = count[color]++;
                    cells([&](CellCoordinate& r, int k) {
                        r.domain = d;
                        r.color = color;
                        r.line = line;
                        r.layer = k;
                        // Only interior planes may clear the halo fields. On a boundary plane the
                        // neighbouring domain sets them, possibly at the same time, and clearing
                        // would erase its entry.
                        if (clearHalo) r.haloDomain = r.haloLine = -1;
                    });
                });
        };
        if (!first) haloPlane(lo, 1, d);
        // Adding D to the domain number marks a high halo, which keeps it distinct from a low halo
        // in the single haloDomain field.
        if (!last) haloPlane(hi, 2, d + D);
        // Boundary planes are numbered before the interior, low plane first. Within a colour, the
        // lines to send are thus the leading ones: the low lines from 0, then the high lines.
        if (!first) ownPlane(lo + 1, false);
        if (!last) ownPlane(hi - 1, false);
        const int from = first ? lo : lo + 2;
        const int to = last ? hi : hi - 2;
        for (int along = from; along <= to; ++along) ownPlane(along, true);
    }
}

// ---- Structure -------------------------------------------------------------

int NestedMatrix::ellPlace(const CellCoordinate& r, const CellCoordinate& n, int& column) const
{
    // Decides from coordinates alone whether the coupling of r to n fits an ELL block, and sets
    // `column` only if it does. Couplings between different layers do not fit, since a slot
    // multiplies values of equal layer.
    if (n.layer != r.layer) return kNoEllPlace;
    const int below = lowerColor(r.color);
    const int above = upperColor(r.color);
    int place = kNoEllPlace;
    if (n.color == above)
        place = kUpperEllPlace;
    else if (n.color == below)
        place = kLowerEllPlace;
    if (place == kNoEllPlace) return kNoEllPlace;
    // A zero width means this colour has no such side, so there is no slot to fill.
    const EllBlock& ell = (place == kUpperEllPlace ? upperEll : lowerEll)[nColors * r.domain + r.color];
    if (ell.width == 0) return kNoEllPlace;
    if (n.domain == r.domain) {
        column = n.line;
        return place;
    }
    int block;
    if (n.haloDomain == r.domain)
        block = nColors + n.color;
    else if (n.haloDomain == r.domain + nDomains)
        block = 2 * nColors + n.color;
    else
        return kNoEllPlace;
    const int* off = offsets(r.domain);
    column = (off[block] - off[n.color]) / nz + n.haloLine;
    return place;
}

// Stops unless each row is non-empty and begins with its diagonal. The structure and copyValues
// both take entry rp[i] as the diagonal and start the couplings at rp[i] + 1.
void NestedMatrix::checkPattern(const CompRowMatrix& A) const
{
    if (A.rows != nRows || A.rowPointers.size < nRows + 1)
        fatalError(kExitInternalError, "NestedMatrix: the pressure matrix has ", A.rows, " rows, the nested layout ",
                   nRows, "\n");
    const int* rp = A.rowPointers.data;
    for (int i = 0; i < nRows; ++i)
        if (rp[i] >= rp[i + 1] || A.columnIndices.data[rp[i]] != i)
            fatalError(kExitInternalError, "NestedMatrix: row ", i,
                       " of the pressure matrix does not start with its diagonal\n");
}

// Needs the records and counts filled by createCoordMapping for the same grid. Storage is
// allocated first, then the slots are chosen, and only then are pointers to values taken, because
// a later reallocation would leave those pointers dangling.
void NestedMatrix::createNestedStructure(const std::vector<CellCoordinate>& records, const std::vector<int>& counts,
                                         const CompRowMatrix& A)
{
    checkPattern(A);
    const int N = nColors;
    const int D = nDomains;
    const int n = nRows;
    const bool parallelRows = nestedLoopsParallel(n);
    for (int d = 0; d < D; ++d) {
        int* off = offsets(d);
        const int* count = counts.data() + static_cast<std::size_t>(d) * 3 * N;
        off[0] = 0;
        // Blocks follow each other in counting order, nz positions per line, so off[N] is the
        // number of own positions.
        for (int b = 0; b < 3 * N; ++b) off[b + 1] = off[b] + nz * count[b];
        std::vector<int>& toLocal = cellToLocal[d];
        std::vector<int>& toCell = localToCell[d];
        toLocal.assign(static_cast<std::size_t>(n), -1);
        toCell.assign(static_cast<std::size_t>(ownCellCount[d]), -1);
#pragma omp parallel for schedule(static) if (parallelRows)
        for (int i = 0; i < n; ++i) {
            const CellCoordinate& r = records[static_cast<std::size_t>(i)];
            int local = -1;
            if (r.domain == d) {
                local = off[r.color] + nz * r.line + r.layer;
                toCell[static_cast<std::size_t>(local)] = i;
            } else if (r.haloDomain == d) {
                local = off[N + r.color] + nz * r.haloLine + r.layer;
            } else if (r.haloDomain == d + D) {
                local = off[2 * N + r.color] + nz * r.haloLine + r.layer;
            }
            // Stays -1 for a cell that domain d neither owns nor holds as halo.
            toLocal[static_cast<std::size_t>(i)] = local;
        }
        for (int c = 0; c < N; ++c) {
            LineBlock& line = lineBlocks[N * d + c];
            line.nLines = count[c];
            line.nValues = count[c] * nz;
            line.nLowHaloLines = count[N + c];
            line.nHighHaloLines = count[2 * N + c];
            line.storage.assign(3 * static_cast<std::size_t>(line.nValues), 0.0);
            line.lower = line.storage.data();
            line.diag = line.lower + line.nValues;
            line.upper = line.diag + line.nValues;
            // A unit diagonal with zero couplings turns positions without an active cell into
            // identity rows, so factorising a line does not divide by zero there. Active positions
            // are overwritten by copyValues.
            std::fill(line.diag, line.diag + line.nValues, 1.0);
            const int widths[2] = {lowerColor(c) < 0 ? 0 : getEllWidth(c, c - 1),
                                   upperColor(c) < 0 ? 0 : getEllWidth(c, c + 1)};
            EllBlock* ells[2] = {&lowerEll[N * d + c], &upperEll[N * d + c]};
            for (int side = 0; side < 2; ++side) {
                EllBlock& ell = *ells[side];
                ell.width = widths[side];
                ell.nLines = count[c];
                ell.nz = nz;
                ell.columns.assign(static_cast<std::size_t>(ell.width) * ell.nLines, -1);
                ell.values.assign(static_cast<std::size_t>(ell.width) * ell.nLines * nz, 0.0);
            }
        }
    }

    // ELL pattern: the neighbouring lines that the cells of a line couple to
    // at their own layer.  Every cell's row is read: with inactive blocks
    // in a line, its first cell may miss neighbours of the others, whose
    // couplings would then be lumped as outside entries.
    const int* rp = A.rowPointers.data;
    const int* ci = A.columnIndices.data;
    // Runs serially because all cells of one line insert into the same slots.
    for (int g = 0; g < n; ++g) {
        const CellCoordinate& r = records[static_cast<std::size_t>(g)];
        const int e = N * r.domain + r.color;
        for (int l = rp[g] + 1; l < rp[g + 1]; ++l) {
            int column = 0;
            const int place = ellPlace(r, records[static_cast<std::size_t>(ci[l])], column);
            if (place == kNoEllPlace) continue;
            EllBlock& ell = place == kUpperEllPlace ? upperEll[e] : lowerEll[e];
            insertColumn(ell.columns.data() + static_cast<std::size_t>(ell.width) * r.line, ell.width, column);
        }
    }

    // Targets and outside counts.
    entryCapacity = rp[n];
    // A null target marks an outside entry, both for the lists below and for copyValues.
    entryTarget.assign(static_cast<std::size_t>(entryCapacity), nullptr);
    std::vector<int> outsideCount(static_cast<std::size_t>(n), 0);
#pragma omp parallel for schedule(static) if (parallelRows)
    for (int i = 0; i < n; ++i) {
        const CellCoordinate& r = records[static_cast<std::size_t>(i)];
        const int e = N * r.domain + r.color;
        // Position within the colour's own block, without the block offset, because the targets
        // point into per-colour arrays.
        const int p = nz * r.line + r.layer;
        LineBlock& line = lineBlocks[e];
        entryTarget[rp[i]] = line.diag + p;
        int outside = 0;
        for (int l = rp[i] + 1; l < rp[i + 1]; ++l) {
            const int cell = ci[l];
            const CellCoordinate& c = records[static_cast<std::size_t>(cell)];
            double* target = nullptr;
            const bool sameLine = cell != i && c.domain == r.domain && c.color == r.color && c.line == r.line;
            int column = 0;
            if (sameLine) {
                // Cells of one line that are not in adjacent layers keep a null target, as the
                // tridiagonal block has no place for them.
                if (c.layer == r.layer + 1) target = line.upper + p;
                if (c.layer == r.layer - 1) target = line.lower + p;
            } else if (cell != i) {
                const int place = ellPlace(r, c, column);
                if (place != kNoEllPlace) {
                    EllBlock& ell = place == kUpperEllPlace ? upperEll[e] : lowerEll[e];
                    const int s = findColumn(ell.columns.data() + static_cast<std::size_t>(ell.width) * r.line,
                                             ell.width, column);
                    // The slot is missing if insertColumn dropped this column from a full line;
                    // the coupling then counts as outside.
                    if (s >= 0)
                        target = ell.values.data() +
                                 static_cast<std::size_t>(nz) * (static_cast<std::size_t>(ell.width) * r.line + s) +
                                 r.layer;
                }
            }
            entryTarget[l] = target;
            if (!target) ++outside;
        }
        outsideCount[static_cast<std::size_t>(i)] = outside;
    }

    // Outside lists, carved from one array.
    rowsWithOutside.clear();
    std::size_t total = 0;
    for (int i = 0; i < n; ++i) {
        const int k = outsideCount[static_cast<std::size_t>(i)];
        outsideRows[i] = OutsideRow();
        if (k == 0) continue;
        rowsWithOutside.push_back(i);
        // One entry more than the outside couplings: entry 0 belongs to the row itself and takes
        // back the lumped share. Two couplings give three entries.
        total += static_cast<std::size_t>(k) + 1;
    }
    // Sized once before any row takes its pointer, so the rows' pointers remain valid.
    outsideStorage.assign(total, OutsideEntry());
    std::size_t at = 0;
    for (int i : rowsWithOutside) {
        OutsideRow& row = outsideRows[i];
        row.count = outsideCount[static_cast<std::size_t>(i)] + 1;
        row.entries = outsideStorage.data() + at;
        at += static_cast<std::size_t>(row.count);
    }
    // The lists use domain 0's positions; cells it does not hold get -1, which axpy skips.
    const std::vector<int>& toLocal = cellToLocal[0];
    const int listed = static_cast<int>(rowsWithOutside.size());
#pragma omp parallel for schedule(static) if (nestedLoopsParallel(listed))
    for (int q = 0; q < listed; ++q) {
        const int i = rowsWithOutside[q];
        OutsideRow& row = outsideRows[i];
        row.entries[0].localColumn = toLocal[i];
        int next = 1;
        // Visits the entries in the same order as copyValues, which is what pairs each column with
        // its value.
        for (int l = rp[i] + 1; l < rp[i + 1]; ++l)
            if (!entryTarget[l]) row.entries[next++].localColumn = toLocal[ci[l]];
    }
    needsStructure = false;
}

// ---- Values and product ----------------------------------------------------

void NestedMatrix::copyValues(const CompRowMatrix& A)
{
    // Refreshes all values without allocating. Only the row and nonzero counts are compared, so a
    // pattern that changed with equal counts must be announced by setting needsStructure.
    const int* rp = A.rowPointers.data;
    const int count = A.rowPointers.size > nRows && A.rows == nRows ? rp[nRows] : -1;
    if (A.rows != nRows || count != entryCapacity || A.nnz != entryCapacity)
        fatalError(kExitInternalError, "NestedMatrix: the pressure matrix has ", A.rows, " rows and ", A.nnz,
                   " nonzeros, the nested structure was built for ", nRows, " rows and ", entryCapacity,
                   " nonzeros\n");
    const double* v = A.values.data;
    const int n = nRows;
#pragma omp parallel for schedule(static) if (nestedLoopsParallel(n))
    for (int i = 0; i < n; ++i) {
        double* diagonal = entryTarget[rp[i]];
        *diagonal = v[rp[i]];
        // Each row writes only its own diagonal, couplings and outside entries, so rows can be
        // processed in parallel.
        OutsideRow& row = outsideRows[i];
        int next = 1;
        double lumped = 0.0;
        for (int l = rp[i] + 1; l < rp[i + 1]; ++l) {
            if (double* target = entryTarget[l]) {
                *target = v[l];
                continue;
            }
            *diagonal += kOutsideLump * v[l];
            // Entry 0 gets the opposite of what the diagonal gained. Diagonal 10 with outside
            // values -2 and -1 becomes 7.9 and entry 0 becomes 2.1, so the factorisation sees 7.9
            // while the product still applies 10.
            lumped -= kOutsideLump * v[l];
            row.entries[next++].value = v[l];
        }
        if (row.count > 0) row.entries[0].value = lumped;
    }
}

// Adds A x to y for domain 0 and does not clear y first. x and y must not overlap, since lines
// read x of other colours while y is being written. x uses local positions, including halo blocks
// if there are several domains.
void NestedMatrix::axpy(const double* x, double* y) const
{
    const int N = nColors;
    const int* off = offsets(0);
    const int Z = nz;
    // Without a structure y is left unchanged.
    if (needsStructure) return;
    const int listed = static_cast<int>(rowsWithOutside.size());
    const std::vector<int>& toLocal = cellToLocal[0];
    const int own = ownCellCount[0];
    // Adds the couplings of one ELL line (slots against the block at
    // `neighbour`) into yLine.
    auto ellProduct = [Z, x](const EllBlock& ell, int m, const double* neighbour, double* yLine) {
        const int* slots = ell.columns.data() + static_cast<std::size_t>(ell.width) * m;
        // Filled slots come first, so the first -1 ends the line.
        for (int s = 0; s < ell.width && slots[s] != -1; ++s) {
            const double* a = ell.values.data() + static_cast<std::size_t>(Z) * (static_cast<std::size_t>(ell.width) * m + s);
            const double* xs = neighbour + static_cast<std::size_t>(Z) * slots[s];
            for (int k = 0; k < Z; ++k) yLine[k] += a[k] * xs[k];
        }
    };
#pragma omp parallel if (nestedLoopsParallel(off[N]))
    {
        // Colours need no order here, unlike in a sweep: each line updates its own part of y and
        // only reads x. Threads can therefore move on to the next colour without waiting.
        for (int c = 0; c < N; ++c) {
            const LineBlock& line = lineBlocks[c];
            const int below = lowerColor(c);
            const int above = upperColor(c);
#pragma omp for schedule(static) nowait
            for (int m = 0; m < line.nLines; ++m) {
                const std::size_t q = static_cast<std::size_t>(Z) * m;
                double* yLine = y + off[c] + q;
                const double* xLine = x + off[c] + q;
                if (below >= 0) ellProduct(lowerEll[c], m, x + off[below], yLine);
                const double* lo = line.lower + q;
                const double* di = line.diag + q;
                const double* up = line.upper + q;
                yLine[0] += di[0] * xLine[0];
                // The lower loop starts at 1 and the upper one stops before the last layer, so
                // neither reads x beyond the line; with one layer only the diagonal term remains.
                for (int k = 1; k < Z; ++k) yLine[k] += lo[k] * xLine[k - 1] + di[k] * xLine[k];
                for (int k = 0; k + 1 < Z; ++k) yLine[k] += up[k] * xLine[k + 1];
                if (above >= 0) ellProduct(upperEll[c], m, x + off[above], yLine);
            }
        }
#pragma omp barrier
#pragma omp for schedule(static)
        // Starts only after the barrier, because these rows add to y positions that another thread
        // may still be updating in the line loop. Each row is listed once, so no two threads add
        // to the same position.
        for (int q = 0; q < listed; ++q) {
            // Rows and columns that domain 0 does not hold are skipped (with
            // one domain there are none).
            const int i = rowsWithOutside[q];
            const int at = toLocal[i];
            // Positions from `own` upwards are halo cells, whose rows belong to another domain.
            if (at < 0 || at >= own) continue;
            const OutsideRow& row = outsideRows[i];
            double sum = 0.0;
            for (int e = 0; e < row.count; ++e)
                if (row.entries[e].localColumn >= 0) sum += row.entries[e].value * x[row.entries[e].localColumn];
            y[at] += sum;
        }
    }
}
