/*
 * Holds a block-sparse Jacobian over cell pairs, multiplies it by vectors and copies it into
 * compressed-row matrices. Construction fixes the pattern: cell pairs are filtered and split into
 * upper and lower connections, from which sorted cell lists and two product lists are built. The
 * values lie in one array, diagonal blocks first, then upper, then lower ones, and the
 * active-variable count sets where the off-diagonal part starts. That count and the values must
 * therefore be in place before a product or an extraction.
 */
#include "SchurSolvers/Jacobian.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "Common/FatalError.h"
#include "Common/DenseMatVec.h"
#include "Common/ParallelLoop.h"
#include "LinearSolvers/BlockKernels.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/DenseKernels.h"

namespace schur {

namespace {

// Which cell pairs get a block: for each pair in order (graph entries, then
// extra pairs), true unless it couples a cell with itself or repeats an
// earlier pair.  Pairs are grouped by row cell (stable) and checked against
// a mark per column cell, so the cost is linear in the number of pairs.
std::vector<char> distinctPairs(int nCells, const std::vector<int>& pairRows, const std::vector<int>& pairColumns)
{
    const std::size_t count = pairRows.size();
    // Counting sort by row cell: counts are stored one place late so that the prefix sum yields
    // the start of each row's group.
    std::vector<int> rowStart(static_cast<std::size_t>(nCells) + 1, 0);
    for (int row : pairRows) ++rowStart[static_cast<std::size_t>(row) + 1];
    for (int i = 0; i < nCells; ++i) rowStart[i + 1] += rowStart[i];
    std::vector<int> byRow(count);
    std::vector<int> next(rowStart.begin(), rowStart.end() - 1);
    for (std::size_t p = 0; p < count; ++p) byRow[next[pairRows[p]]++] = static_cast<int>(p);

    std::vector<char> accepted(count, 0);
    // The mark stores the row that last used a column, so it needs no reset between rows. Pairs
    // (0, 1), (0, 0), (0, 1), (1, 0) give 1, 0, 0, 1: the second is a self-coupling and the third
    // a repeat.
    std::vector<int> lastRowOfColumn(nCells, -1);
    for (int i = 0; i < nCells; ++i) {
        for (int q = rowStart[i]; q < rowStart[i + 1]; ++q) {
            const int p = byRow[q];
            const int j = pairColumns[p];
            if (j == i || lastRowOfColumn[j] == i) continue;
            lastRowOfColumn[j] = i;
            accepted[p] = 1;
        }
    }
    return accepted;
}

}  // namespace

Jacobian::Jacobian(int a, const std::vector<LevelRecord>& levelRecords, int nCells, const int* graphRowPointers,
                   const int* graphColumns, const std::vector<int>& extraColumns, const std::vector<int>& extraRows)
    : blockSize(a), nCells(nCells), levelRecords(levelRecords)
{
    // The class must be registered first because fillPairs allocates under its ID. The two list
    // builders then read the connection arrays that fillPairs wrote.
    classID = Allocator::instance().registerClass("Jacobian");
    fillPairs(graphRowPointers[nCells], graphRowPointers, graphColumns, extraColumns, extraRows);
    buildCellLists();
    buildProductLists();
}

void Jacobian::buildProductLists()
{
    // The same routine builds both lists with the roles of a pair's cells exchanged. Grouping by
    // row serves the plain product and grouping by column the transposed one, so in both cases all
    // contributions to the result of cell i stand together and a thread can own that cell's
    // output.
    for (ProductLists* lists : {&byRows_, &byColumns_}) {
        const bool rows = lists == &byRows_;
        // The cell whose list a pair enters, and the cell it couples.
        const auto owner = [rows](const int* pair) { return rows ? pair[0] : pair[1]; };
        const auto other = [rows](const int* pair) { return rows ? pair[1] : pair[0]; };
        lists->start.assign(static_cast<std::size_t>(nCells) + 1, 0);
        for (int k = 0; k < nConnectionsL; ++k) ++lists->start[owner(pConnectionsL + 2 * k) + 1];
        for (int k = 0; k < nConnectionsU; ++k) ++lists->start[owner(pConnectionsU + 2 * k) + 1];
        for (int i = 0; i < nCells; ++i) lists->start[i + 1] += lists->start[i];
        const std::size_t entries = static_cast<std::size_t>(lists->start[nCells]);
        lists->block.resize(entries);
        lists->cell.resize(entries);
        // A copy of the starts serves as the write cursors, so lists->start stays intact for the
        // products.
        std::vector<int> next(lists->start.begin(), lists->start.end() - 1);
        for (int k = 0; k < nConnectionsL; ++k) {
            const int at = next[owner(pConnectionsL + 2 * k)]++;
            // Lower connections are numbered after the upper ones, as offDiagonalBlock expects:
            // with 3 upper connections, lower connection 0 is block 3.
            lists->block[at] = nConnectionsU + k;
            lists->cell[at] = other(pConnectionsL + 2 * k);
        }
        for (int k = 0; k < nConnectionsU; ++k) {
            const int at = next[owner(pConnectionsU + 2 * k)]++;
            lists->block[at] = k;
            lists->cell[at] = other(pConnectionsU + 2 * k);
        }
    }
}

const double* Jacobian::offDiagonalBlock(int e) const
{
    // The diagonal part takes nActiveVariables * blockSize doubles. For 4 cells with 3 active
    // variables each and blockSize 3 that is 36, so block 2 starts at 36 + 2 * 9 = 54. The casts
    // keep the offsets out of int arithmetic.
    return blockValues + static_cast<long>(nActiveVariables) * blockSize + static_cast<long>(e) * blockSize * blockSize;
}

Jacobian::~Jacobian()
{
    Allocator& registry = Allocator::instance();
    registry.clearClass(registry.classWithID_(classID));
}

void Jacobian::fillPairs(int nGraphEntries, const int* graphRowPointers, const int* graphColumns,
                         const std::vector<int>& extraColumns, const std::vector<int>& extraRows)
{
    // Entry k of extraRows and entry k of extraColumns form one pair, so the lengths must agree
    // before the lists are joined.
    if (extraColumns.size() != extraRows.size())
        failedCheck("Jacobian: " + std::to_string(extraRows.size()) + " extra rows for " +
                    std::to_string(extraColumns.size()) + " extra columns");
    std::vector<int> pairRows;
    std::vector<int> pairColumns;
    pairRows.reserve(static_cast<std::size_t>(nGraphEntries) + extraRows.size());
    pairColumns.reserve(pairRows.capacity());
    for (int i = 0; i < nCells; ++i) {
        for (int e = graphRowPointers[i]; e < graphRowPointers[i + 1]; ++e) {
            pairRows.push_back(i);
            pairColumns.push_back(graphColumns[e]);
        }
    }
    pairRows.insert(pairRows.end(), extraRows.begin(), extraRows.end());
    pairColumns.insert(pairColumns.end(), extraColumns.begin(), extraColumns.end());
    // The range check has to come before distinctPairs, which uses both cell numbers directly as
    // array indices.
    for (std::size_t p = 0; p < pairRows.size(); ++p) {
        if (pairRows[p] < 0 || pairRows[p] >= nCells || pairColumns[p] < 0 || pairColumns[p] >= nCells)
            failedCheck("Jacobian: cell pair (" + std::to_string(pairRows[p]) + ", " +
                        std::to_string(pairColumns[p]) + ") outside the " + std::to_string(nCells) + " cells");
    }

    const std::vector<char> accepted = distinctPairs(nCells, pairRows, pairColumns);
    nConnectionsU = 0;
    nConnectionsL = 0;
    // The counts are needed first because they size the arrays. Self-couplings were rejected, so a
    // pair that is not upper has row > column.
    for (std::size_t p = 0; p < pairRows.size(); ++p) {
        if (!accepted[p]) continue;
        if (pairRows[p] < pairColumns[p]) ++nConnectionsU;
        else ++nConnectionsL;
    }

    Allocator& registry = Allocator::instance();
    AllocatorClass& record = registry.classWithID_(classID);
    registry.allocateIntArray(record, pConnectionsU, 2 * nConnectionsU, "pConnectionsU");
    registry.allocateIntArray(record, pConnectionsL, 2 * nConnectionsL, "pConnectionsL");
    registry.allocateIntArray(record, pNumberOfActiveVariablesPerCell, nCells, "pNumberOfActiveVariablesPerCell");

    int upper = 0;
    int lower = 0;
    for (std::size_t p = 0; p < pairRows.size(); ++p) {
        if (!accepted[p]) continue;
        // The condition matches the counting pass, so neither array is overrun. Connections keep
        // the order of their accepted pairs, and only the counter of the chosen branch advances.
        int* pair = pairRows[p] < pairColumns[p] ? pConnectionsU + 2 * upper++ : pConnectionsL + 2 * lower++;
        pair[0] = pairRows[p];
        pair[1] = pairColumns[p];
    }
}

void Jacobian::buildCellLists()
{
    cellColumns.assign(nCells, {});
    cellBlocks.assign(nCells, {});
    for (int k = 0; k < nConnectionsU; ++k) {
        cellColumns[pConnectionsU[2 * k]].push_back(pConnectionsU[2 * k + 1]);
        cellBlocks[pConnectionsU[2 * k]].push_back(k);
    }
    for (int k = 0; k < nConnectionsL; ++k) {
        cellColumns[pConnectionsL[2 * k]].push_back(pConnectionsL[2 * k + 1]);
        cellBlocks[pConnectionsL[2 * k]].push_back(k);
    }
    // Every column of a cell's list is distinct, so the sort by column is
    // unambiguous.
    std::vector<std::pair<int, int>> entries;
    for (int m = 0; m < nCells; ++m) {
        cellColumns[m].push_back(m);
        // The diagonal has no connection number. The -1 is a placeholder that blockAt does not
        // use, because it tests for j == i first.
        cellBlocks[m].push_back(-1);
        entries.clear();
        for (std::size_t p = 0; p < cellColumns[m].size(); ++p)
            entries.emplace_back(cellColumns[m][p], cellBlocks[m][p]);
        // Sorting pairs keeps each block number with its column. If cell 1 has upper connection 0
        // to cell 2 and lower connection 0 to cell 0, columns 2, 0, 1 with blocks 0, 0, -1 become
        // 0, 1, 2 with blocks 0, -1, 0.
        std::sort(entries.begin(), entries.end());
        for (std::size_t p = 0; p < entries.size(); ++p) {
            cellColumns[m][p] = entries[p].first;
            cellBlocks[m][p] = entries[p].second;
        }
    }
}

// Looks up each cell's unknown count by its status in the first level record. The total moves the
// start of the off-diagonal blocks, so a changed total changes the addresses returned by
// upperBlock, lowerBlock and offDiagonalBlock.
void Jacobian::countActiveVariables()
{
    const LevelRecord& cells = levelRecords[0];
    nActiveVariables = 0;
    for (int m = 0; m < nCells; ++m) {
        const int count = static_cast<int>(cells.layout.unknownsPerStatus[static_cast<std::size_t>(cells.status[m])]);
        pNumberOfActiveVariablesPerCell[m] = count;
        nActiveVariables += count;
    }
}

double* Jacobian::diagonalBlock(int k) const
{
    return blockValues + static_cast<long>(k) * blockSize * blockSize;
}

double* Jacobian::upperBlock(int k) const
{
    return blockValues + static_cast<long>(nActiveVariables) * blockSize +
           static_cast<long>(k) * blockSize * blockSize;
}

double* Jacobian::lowerBlock(int k) const
{
    // This is the address of offDiagonalBlock(nConnectionsU + k); the two formulas and the
    // numbering in buildProductLists must change together.
    return blockValues + static_cast<long>(nActiveVariables) * blockSize +
           static_cast<long>(nConnectionsU + k) * blockSize * blockSize;
}

const double* Jacobian::blockAt(int i, int p) const
{
    const int j = cellColumns[i][p];
    const int b = cellBlocks[i][p];
    if (j == i) return diagonalBlock(i);
    // Upper and lower connections are both numbered from 0, so the block number alone is ambiguous
    // and the cell order has to pick the triangle.
    return i < j ? upperBlock(b) : lowerBlock(b);
}

// Builds the scalar pattern of all blocks, with values set to zero. The arrays are registered with
// the given owner, or with this object's own class when owner is null; extractPrimaryToCSR fills
// in the values later.
void Jacobian::createPrimaryCSR(CSRMatrixFormat& M, AllocatorClass* owner)
{
    const int a = blockSize;
    M.rows = nCells * a;
    M.columns = nCells * a;
    Allocator& registry = Allocator::instance();
    AllocatorClass& record = owner != nullptr ? *owner : registry.classWithID_(classID);
    registry.allocateIntArray(record, M.rowPointers, M.rows + 1, "App.pRows");
    M.rowPointers[0] = 0;
    // The arrays belong to the registry class, so both flags must be false or the matrix would
    // free them as well.
    M.ownsStructure = false;
    M.ownsValues = false;
    M.name = "J_pp CSR";
    for (int i = 0; i < nCells; ++i) {
        const int length = static_cast<int>(cellColumns[i].size());
        // All a scalar rows of a cell have the same length, a entries for each block in the cell's
        // list.
        for (int k = 0; k < a; ++k) M.rowPointers[i * a + k + 1] = M.rowPointers[i * a + k] + a * length;
    }
    const int blocks = nCells + nConnectionsU + nConnectionsL;
    M.nonzeros = a * a * blocks;
    registry.allocateIntArray(record, M.columnIndices, M.nonzeros, "App.pCols");
    registry.allocateDoubleArray(record, M.values, M.nonzeros, "App.pData");
    for (int e = 0; e < M.nonzeros; ++e) M.values[e] = 0.0;

    long start = 0;
    for (int i = 0; i < nCells; ++i) {
        const int length = static_cast<int>(cellColumns[i].size());
        for (int p = 0; p < length; ++p) {
            const int j = cellColumns[i][p];
            // Scalar row k of the cell starts k * length * a entries after start, and block p
            // begins p * a entries further on. With a = 2 and length = 3, k = 1, p = 2, l = 0
            // gives (3 + 2) * 2 = 10. Since cellColumns is sorted, the columns of a row ascend.
            for (int k = 0; k < a; ++k)
                for (int l = 0; l < a; ++l) M.columnIndices[start + (static_cast<long>(k) * length + p) * a + l] = j * a + l;
        }
        start += static_cast<long>(length) * a * a;
    }

    std::cout << "number of all  block matrices = " << blocks << "\n";
    std::cout << "number of rows of CSR         = " << M.rows << "\n";
    std::cout << "nonzeros                      = " << M.nonzeros << "\n";
}

// Writes values by position without consulting M's indices, so M must have the pattern made by
// createPrimaryCSR for these cell lists. The offset formula is the same in both, while block[k + l
// * a] reads the column-major block by rows.
void Jacobian::extractPrimaryToCSR(CSRMatrixFormat& M)
{
    const int a = blockSize;
    long start = 0;
    for (int i = 0; i < nCells; ++i) {
        const int length = static_cast<int>(cellColumns[i].size());
        for (int p = 0; p < length; ++p) {
            const double* block = blockAt(i, p);
            for (int k = 0; k < a; ++k)
                for (int l = 0; l < a; ++l)
                    M.values[start + (static_cast<long>(k) * length + p) * a + l] = block[k + l * a];
        }
        start += static_cast<long>(length) * a * a;
    }
}

void Jacobian::extractPrimaryToBCSR(CSRMatrixFormat& M)
{
    long blocks = 0;
    for (const std::vector<int>& columnsOfCell : cellColumns) blocks += static_cast<long>(columnsOfCell.size());
    // Here nonzeros counts blocks, not scalars. On a mismatch the values are left untouched and
    // the caller learns of it only through the message.
    if (blocks != M.nonzeros) {
        std::cout << "Jacobian::extractPrimaryToBCSR found index!=A.nonzeros\n";
        return;
    }
    // Blocks of a few doubles each: a plain copy, since a parallel-loop
    // call per block would cost more than the copy.
    const int blockLength = blockSize * blockSize;
    double* target = M.values;
    for (int i = 0; i < nCells; ++i) {
        for (std::size_t p = 0; p < cellColumns[i].size(); ++p) {
            // copy_n returns the end of what it wrote, so blocks follow one another in cell-list
            // order. They stay column-major, unlike in the scalar extraction.
            target = std::copy_n(blockAt(i, static_cast<int>(p)), blockLength, target);
        }
    }
}

namespace {

// y_c += B x_c (or B^T x_c) for one column-major a x a block, with the
// operations and their order of denseMatVecAccumulate (and of
// denseTransposedMatVecAccumulate: each entry of y_c summed from 0 over the
// block's column, then added).  A product's blocks are of a few unknowns:
// compiled for the block size the loops unroll, where the kernels' calls
// and loops were most of a product (36,000-cell flood, one thread: 4 ms a
// transposed product, two of them an iteration of the adjoint's Krylov
// solve).
template <int A, bool Transposed>
inline void accumulateBlock(const double* block, const double* x, double* y)
{
    if constexpr (Transposed) {
#pragma GCC unroll 4
        for (int i = 0; i < A; ++i) {
            double sum = 0.0;
#pragma GCC unroll 4
            for (int j = 0; j < A; ++j) sum += block[A * i + j] * x[j];
            y[i] += sum;
        }
    } else {
        denseMatVecUpdateFixed<false, A, A>(y, block, x);
    }
}

}  // namespace

// Computes y block row by block row from the given lists. Block sizes with a compiled version go
// to productOfBlockSize; the rest use the general kernels with the size known at run time.
template <bool Transposed>
void Jacobian::product(const ProductLists& lists, const double* x, double* y) const
{
    const int a = blockSize;
    const bool fixedSize = block_kernels::dispatchWidth(block_kernels::widthOf(a), [&](auto width) {
        constexpr int A = decltype(width)::value;
        // The width arrives as a type, so A is a compile-time constant. A value of 0 means that no
        // fixed size applies, and the false result leads on to the general loop.
        if constexpr (A > 0) productOfBlockSize<A, Transposed>(lists, x, y);
        return A > 0;
    });
    if (fixedSize) return;
    const auto accumulate = [a](const double* block, const double* xc, double* yc) {
        if (Transposed)
            denseTransposedMatVecAccumulate(a, a, a, block, xc, yc);
        else
            denseMatVecAccumulate(a, a, a, block, xc, yc);
    };
#pragma omp parallel for schedule(static) if (nCells * a >= kParallelLoopThreshold)
    // An iteration writes only the a entries of its own cell, so threads need no locking. x is
    // read across cells, so it must not overlap y.
    for (int i = 0; i < nCells; ++i) {
        double* yi = y + static_cast<long>(i) * a;
        for (int r = 0; r < a; ++r) yi[r] = 0.0;
        accumulate(diagonalBlock(i), x + static_cast<long>(i) * a, yi);
        for (int p = lists.start[i]; p < lists.start[i + 1]; ++p)
            accumulate(offDiagonalBlock(lists.block[p]), x + static_cast<long>(lists.cell[p]) * a, yi);
    }
}

// The same loop as in product with A fixed at compile time. A must equal blockSize, since the
// block and vector offsets are computed from A.
template <int A, bool Transposed>
void Jacobian::productOfBlockSize(const ProductLists& lists, const double* x, double* y) const
{
    const double* diagonal = blockValues;
    // Taking the address of block 0 once leaves a single multiplication per block inside the loop.
    const double* offDiagonal = offDiagonalBlock(0);
    const int* start = lists.start.data();
    const int* block = lists.block.data();
    const int* cell = lists.cell.data();
#pragma omp parallel for schedule(static) if (nCells * A >= kParallelLoopThreshold)
    for (int i = 0; i < nCells; ++i) {
        double* yi = y + static_cast<long>(i) * A;
        for (int r = 0; r < A; ++r) yi[r] = 0.0;
        accumulateBlock<A, Transposed>(diagonal + static_cast<long>(i) * A * A, x + static_cast<long>(i) * A, yi);
        for (int p = start[i]; p < start[i + 1]; ++p)
            accumulateBlock<A, Transposed>(offDiagonal + static_cast<long>(block[p]) * A * A,
                                           x + static_cast<long>(cell[p]) * A, yi);
    }
}

void Jacobian::multiplyPlain(const double* x, double* y) { product<false>(byRows_, x, y); }

// Cell i of the result sums B^T x_r over the blocks B in block column i, r being the row cell of
// B. The lists by column gather these blocks, which avoids scattering into other cells' results.
void Jacobian::multiplyTransposed(const double* x, double* y) { product<true>(byColumns_, x, y); }

double Jacobian::memoryUsage() { return 0.0; }

void Jacobian::printMemory() {}

// Returns the class's arrays to the registry and empties the per-cell lists, while the outer
// vectors keep one empty list per cell. The product lists and connection counts remain, so they do
// not show that the matrix was cleared; no product or extraction may follow.
void Jacobian::clear()
{
    Allocator& registry = Allocator::instance();
    registry.clearClass(registry.classWithID_(classID));
    for (std::vector<int>& list : cellColumns) list.clear();
    for (std::vector<int>& list : cellBlocks) list.clear();
}

}  // namespace schur
