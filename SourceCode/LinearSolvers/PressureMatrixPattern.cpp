/*
 * Builds the sparsity pattern of a pressure matrix from a cell graph and well records, and finds
 * entries in it. Each record is first reduced to its distinct sorted cells, and these become extra
 * (row, column) items grouped by cell row. Each cell row then merges its graph neighbours with its
 * extras behind a leading diagonal. The lookup relies on exactly that layout, so the two must
 * change together.
 */
#include "LinearSolvers/PressureMatrixPattern.h"

#include <algorithm>
#include <string>

#include "Common/FatalError.h"
#include "LinearSolvers/CompRowMatrix.h"
#include "LinearSolvers/FacilityMatrixRecord.h"

namespace {

// The distinct cells of every record, ascending, in one flat list.
void distinctRecordCells(const std::vector<FacilityMatrixRecord>& records, int nCells, std::vector<int>& start,
                         std::vector<int>& cells)
{
    // The cells of record w end up in cells[start[w]] to cells[start[w + 1] - 1]. Records {5, 2,
    // 5} and {2} give cells 2, 5, 2 and start 0, 2, 3.
    const std::size_t count = records.size();
    start.assign(count + 1, 0);
    cells.clear();
    for (std::size_t w = 0; w < count; ++w) {
        const FacilityMatrixRecord& r = records[w];
        const std::size_t first = cells.size();
        for (int i = 0; i < r.cellCount; ++i) {
            const int c = r.cells[i];
            // Cell numbers later serve as row indices in groupByRow, which does no range check of
            // its own.
            if (c < 0 || c >= nCells)
                fatalError("Pressure matrix pattern: well record " + std::to_string(w) + " names cell " +
                               std::to_string(c) + " of " + std::to_string(nCells) + "\n",
                           kExitInternalError);
            cells.push_back(c);
        }
        // Sorting from first onwards leaves earlier records alone and brings duplicates together,
        // as std::unique needs.
        std::sort(cells.begin() + static_cast<std::ptrdiff_t>(first), cells.end());
        cells.erase(std::unique(cells.begin() + static_cast<std::ptrdiff_t>(first), cells.end()), cells.end());
        start[w + 1] = static_cast<int>(cells.size());
    }
}

// Groups (row, column) items by row with a counting sort that keeps the
// order of the items within a row.
void groupByRow(int rows, const std::vector<std::pair<int, int>>& items, std::vector<int>& start,
                std::vector<int>& columns)
{
    start.assign(static_cast<std::size_t>(rows) + 1, 0);
    // Counts go one slot up, so that the running sum turns them into row starts. With 3 rows and
    // items (2,7), (0,4), (2,1) the counts 0, 1, 0, 2 become starts 0, 1, 1, 3, and the columns 4,
    // 7, 1.
    for (const auto& [row, column] : items) ++start[static_cast<std::size_t>(row) + 1];
    for (int r = 0; r < rows; ++r) start[r + 1] += start[r];
    columns.resize(items.size());
    // A separate write cursor per row, so that start itself stays unchanged for the caller.
    std::vector<int> next(start.begin(), start.end() - 1);
    for (const auto& [row, column] : items) columns[static_cast<std::size_t>(next[row]++)] = column;
}

}  // namespace

// Example: 3 cells in a chain 0-1-2 and one record with cells 0 and 2. Without elimination the
// rows are {0,1,3}, {1,0,2}, {2,1,3}, {3,0,2}; with it they are {0,1,2}, {1,0,2}, {2,0,1}.
void buildPressureMatrixPattern(CompRowMatrix& P, const int* graphRowStart, const int* graphColumns, int nCells,
                                const std::vector<FacilityMatrixRecord>& records, bool eliminateWells)
{
    const int recordCount = static_cast<int>(records.size());
    std::vector<int> recordStart;
    std::vector<int> recordCells;
    distinctRecordCells(records, nCells, recordStart, recordCells);

    // Extra columns of every cell row beyond its graph row: the records that
    // perforate it (their columns, ascending) or, with elimination, the
    // other cells of those records.
    std::vector<std::pair<int, int>> items;
    for (int w = 0; w < recordCount; ++w)
        for (int a = recordStart[w]; a < recordStart[w + 1]; ++a) {
            if (!eliminateWells) {
                items.push_back({recordCells[a], nCells + w});
                continue;
            }
            // A record with k distinct cells adds k(k - 1) items, so long wells dominate the cost.
            // Pairs shared by two records are repeated here and removed during the row merge.
            for (int b = recordStart[w]; b < recordStart[w + 1]; ++b)
                if (b != a) items.push_back({recordCells[a], recordCells[b]});
        }
    std::vector<int> extraStart;
    std::vector<int> extra;
    groupByRow(nCells, items, extraStart, extra);

    const int rows = eliminateWells ? nCells : nCells + recordCount;
    std::vector<int> rowPointers(static_cast<std::size_t>(rows) + 1, 0);
    std::vector<int> columns;
    std::vector<int> row;
    for (int x = 0; x < nCells; ++x) {
        row.clear();
        // A null graph means no neighbours. A cell listed as its own neighbour is skipped, since
        // the diagonal is written separately.
        if (graphRowStart)
            for (int j = graphRowStart[x]; j < graphRowStart[x + 1]; ++j)
                if (graphColumns[j] != x) row.push_back(graphColumns[j]);
        row.insert(row.end(), extra.begin() + extraStart[x], extra.begin() + extraStart[x + 1]);
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
        // Written even when the cell has no other column, so no row is empty.
        columns.push_back(x);
        columns.insert(columns.end(), row.begin(), row.end());
        rowPointers[x + 1] = static_cast<int>(columns.size());
    }
    if (!eliminateWells)
        for (int w = 0; w < recordCount; ++w) {
            columns.push_back(nCells + w);
            // Already ascending and distinct, so no merge is needed; a record without cells leaves
            // just its diagonal.
            columns.insert(columns.end(), recordCells.begin() + recordStart[w], recordCells.begin() + recordStart[w + 1]);
            rowPointers[nCells + w + 1] = static_cast<int>(columns.size());
        }

    const int nnz = static_cast<int>(columns.size());
    P.newsize(rows, rows, nnz);
    std::copy(rowPointers.begin(), rowPointers.end(), P.rowPointers.data);
    std::copy(columns.begin(), columns.end(), P.columnIndices.data);
    std::fill(P.values.data, P.values.data + nnz, 0.0);
}

int pressureEntryPosition(const CompRowMatrix& P, int row, int column)
{
    const int first = P.rowPointers.data[row];
    const int end = P.rowPointers.data[row + 1];
    // Without this test the next line would read an entry of the following row, or one past the
    // end.
    if (first == end) return -1;
    if (P.columnIndices.data[first] == column) return first;
    // The diagonal is out of order and must stay outside the binary search. The result is a
    // position in the whole matrix: in row {2,1,3} starting at 6, column 3 is at 8 and column 0
    // gives -1.
    const int* begin = P.columnIndices.data + first + 1;
    const int* stop = P.columnIndices.data + end;
    const int* at = std::lower_bound(begin, stop, column);
    return at != stop && *at == column ? static_cast<int>(at - P.columnIndices.data) : -1;
}
