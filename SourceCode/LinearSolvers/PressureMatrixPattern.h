#pragma once
// Pattern of the scalar pressure matrix P of the two-stage (CPR)
// preconditioner: one row per reservoir cell and, unless the wells are
// eliminated, one row per well coupling record.
//
// Rows 0 .. nCells-1 are cells.  Without elimination row (and column)
// nCells + w belongs to record w: a cell row holds its diagonal, its graph
// neighbours and one column per record that perforates the cell; a record
// row holds its diagonal and one column per perforated cell.  With
// elimination there are only cell rows, and a cell row also holds every
// other cell perforated by a record that perforates it (the fill of the
// well's Schur complement).
//
// Every row stores its diagonal first, then its other columns strictly
// ascending, each column once: a cell listed twice by one record, or
// perforated by two records, or both a graph neighbour and a fellow
// perforated cell, gives one entry.  Records may list their cells in any
// order.  The graph rows must not contain the cell itself.
//
// Sizes P with CompRowMatrix::newsize and fills its row pointers and column
// indices; the values are set to 0.  Runs on the calling thread; it
// allocates, so it is meant for changes of the well structure only.  A
// record cell outside 0 .. nCells-1 ends the run (internal error).

#include <vector>

class CompRowMatrix;
struct FacilityMatrixRecord;

void buildPressureMatrixPattern(CompRowMatrix& P, const int* graphRowStart, const int* graphColumns, int nCells,
                                const std::vector<FacilityMatrixRecord>& records, bool eliminateWells);

// Position of column `column` in row `row` of a matrix built above (the
// diagonal, or a binary search over the ascending rest of the row); -1 when
// the row has no such column.
int pressureEntryPosition(const CompRowMatrix& P, int row, int column);
