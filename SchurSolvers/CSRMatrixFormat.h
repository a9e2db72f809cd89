#pragma once
// The compressed-row matrix of the transposed-system library: the Schur
// solver's reduced matrix J_pp, the CPR pressure matrix, the BILU0 block
// pattern (rows = cells, one dense block per entry; the operations here treat
// every entry as one scalar) and the explicit transposes that the AMG stages
// need.  Kept apart from the simulator's CSR system by the namespace.
//
// Indices are 0-based; the entries of a row may stand in any order unless an
// operation says otherwise.  The arrays are either the matrix's own
// (allocate, transpose: freed by clear and the destructor) or someone
// else's, as a rule the Allocator's (both ownership flags false: the owner
// sets the counts and pointers itself and the matrix never frees them).
// Clearing writes "clearing <name>" and what it frees to standard output at
// libraryVerboseLevel kMatrixClearingLevel.  Main thread only.

#include <string>

#include "SchurSolvers/MatrixFormat.h"

namespace schur {

class CSRMatrixFormat : public MatrixFormat {
public:
    // Mode NOT_SET, no arrays, nothing owned, name "UnNamed".
    CSRMatrixFormat() = default;
    virtual ~CSRMatrixFormat();
    CSRMatrixFormat(const CSRMatrixFormat&) = delete;
    CSRMatrixFormat& operator=(const CSRMatrixFormat&) = delete;

    // y[i] = sum over row i of values[k] * x[columnIndices[k]] (rows entries).
    void multiplyPlain(const double* x, double* y) override;
    // y (columns entries) = 0, then y[columnIndices[k]] += x[i] * values[k].
    void multiplyTransposed(const double* x, double* y) override;
    // 4 (rows + nonzeros) + 28 bytes for an owned structure, plus
    // 8 nonzeros for owned values.
    double memoryUsage() override;
    // "<name right-aligned in 21>: <MB> MB"; nothing when nothing is owned.
    void printMemory() override;
    // Frees the owned arrays; the name and the counts stay.
    virtual void clear();

    // Stores the counts and allocates the three arrays uninitialised, owned;
    // for a matrix that holds no arrays.
    void allocate(int rowCount, int columnCount, int nonzeroCount);
    // pos[i] = position of the first entry of row i in column i; a row
    // without one writes "diagonal element in row #<i> was not found" and
    // ends the process with exit code 1.
    void findDiagonal(int* pos) const;
    // Position of the first entry of `column` in `row`; without one writes
    // "CSRMatrixFormat::findColumn, column j=<column> not found for row =<row>"
    // and returns -1.
    int findColumn(int row, int column) const;
    // The same position for an entry the caller cannot do without (a
    // diagonal to move first, a pressure entry to store): a missing one
    // writes the findColumn message and ends the process with exit code 1,
    // so that no write ever lands at position -1.
    int requireColumn(int row, int column) const;
    // Position of the first entry of `column` in `row`, or -1; silent (for
    // the threaded loops, which report a missing entry after the loop).
    int scanColumn(int row, int column) const;
    // Replaces the matrix by its transpose (rows listing their columns in
    // ascending order), owned, named "Transpose of an UnNamed", mode 0: a
    // matrix in mode 1 keeps standing for the same operator.
    void transpose();

    std::string name = "UnNamed";
    int nonzeros = 0;
    // rows + 1 entries; rowPointers[rows] ends the last row.
    int* rowPointers = nullptr;
    int* columnIndices = nullptr;
    double* values = nullptr;
    bool ownsStructure = false;
    bool ownsValues = false;
};

}  // namespace schur
