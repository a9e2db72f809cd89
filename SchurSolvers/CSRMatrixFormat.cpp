/*
 * Implements a compressed-row matrix whose structure and values can be owned or borrowed
 * independently. The two ownership flags steer everything that frees or counts memory, so code
 * that installs arrays must set them to match. Lookups scan a row linearly and differ in how they
 * treat a missing entry, while transpose rebuilds all three arrays and leaves the matrix owning
 * them.
 */
#include "SchurSolvers/CSRMatrixFormat.h"

#include <iomanip>
#include <iostream>
#include <string>
#include <utility>

#include "Common/FatalError.h"
#include "SchurSolvers/LibraryVerbosity.h"

namespace schur {

CSRMatrixFormat::~CSRMatrixFormat() { clear(); }

void CSRMatrixFormat::multiplyPlain(const double* x, double* y)
{
    for (int i = 0; i < rows; ++i) {
        double sum = 0.0;
        for (int k = rowPointers[i]; k < rowPointers[i + 1]; ++k) sum += values[k] * x[columnIndices[k]];
        y[i] = sum;
    }
}

void CSRMatrixFormat::multiplyTransposed(const double* x, double* y)
{
    // Rows scatter into y in no particular column order, so y must be zero before the first one.
    // For the same reason x and y must not overlap.
    for (int j = 0; j < columns; ++j) y[j] = 0.0;
    for (int i = 0; i < rows; ++i)
        for (int k = rowPointers[i]; k < rowPointers[i + 1]; ++k) y[columnIndices[k]] += x[i] * values[k];
}

double CSRMatrixFormat::memoryUsage()
{
    double bytes = 0.0;
    // The cast makes the sum a double before nonzeros is added, so large counts cannot overflow
    // int. With 2 rows and 4 nonzeros the structure gives 4 * 6 + 28 = 52 bytes and owned values
    // add 32.
    if (ownsStructure) bytes += 4.0 * (static_cast<double>(rows) + nonzeros) + 28.0;
    if (ownsValues) bytes += 8.0 * nonzeros;
    return bytes;
}

void CSRMatrixFormat::printMemory()
{
    if (!ownsStructure && !ownsValues) return;
    std::cout << std::setw(21) << name << ": " << memoryUsage() / 1024 / 1024 << " MB\n";
}

void CSRMatrixFormat::clear()
{
    const bool report = libraryVerboseLevel == kMatrixClearingLevel;
    if (report) std::cout << "clearing " << name << std::endl;
    if (ownsValues) {
        if (report) std::cout << "its values" << std::endl;
        delete[] values;
        values = nullptr;
    }
    // Borrowed pointers are left as they are. Owned ones become null and both flags drop below, so
    // a second clear, for instance from the destructor, frees nothing twice.
    if (ownsStructure) {
        if (report) std::cout << "and its structure" << std::endl;
        delete[] rowPointers;
        delete[] columnIndices;
        rowPointers = nullptr;
        columnIndices = nullptr;
    }
    ownsStructure = false;
    ownsValues = false;
}

void CSRMatrixFormat::allocate(int rowCount, int columnCount, int nonzeroCount)
{
    rows = rowCount;
    columns = columnCount;
    nonzeros = nonzeroCount;
    rowPointers = new int[rowCount + 1];
    columnIndices = new int[nonzeroCount];
    values = new double[nonzeroCount];
    ownsStructure = true;
    ownsValues = true;
}

void CSRMatrixFormat::findDiagonal(int* pos) const
{
    for (int i = 0; i < rows; ++i) {
        int k = rowPointers[i];
        while (k < rowPointers[i + 1] && columnIndices[k] != i) ++k;
        // Reaching the row's end means that no entry matched; k would then point into the next row
        // or past the arrays, so it must not be stored.
        if (k == rowPointers[i + 1])
            fatalErrorOnStandardOutput("diagonal element in row #" + std::to_string(i) + " was not found\n",
                                       kExitInputError);
        pos[i] = k;
    }
}

namespace {

std::string missingColumnMessage(int row, int column)
{
    return "CSRMatrixFormat::findColumn, column j=" + std::to_string(column) + " not found for row =" +
           std::to_string(row) + "\n";
}

}  // namespace

int CSRMatrixFormat::scanColumn(int row, int column) const
{
    for (int k = rowPointers[row]; k < rowPointers[row + 1]; ++k)
        if (columnIndices[k] == column) return k;
    return -1;
}

int CSRMatrixFormat::findColumn(int row, int column) const
{
    const int position = scanColumn(row, column);
    if (position < 0) std::cout << missingColumnMessage(row, column);
    return position;
}

int CSRMatrixFormat::requireColumn(int row, int column) const
{
    const int position = scanColumn(row, column);
    if (position < 0) fatalErrorOnStandardOutput(missingColumnMessage(row, column), kExitInputError);
    return position;
}

void CSRMatrixFormat::transpose()
{
    int* newRowPointers = new int[columns + 1];
    int* newColumnIndices = new int[nonzeros];
    double* newValues = new double[nonzeros];

    // Entries per old column, then each column's start.
    for (int j = 0; j <= columns; ++j) newRowPointers[j] = 0;
    // Counting one place late lets the prefix sum turn counts into starts. Column indices 0, 2, 0
    // with three columns give 0, 2, 0, 1 and then 0, 2, 2, 3.
    for (int k = 0; k < nonzeros; ++k) ++newRowPointers[columnIndices[k] + 1];
    for (int j = 0; j < columns; ++j) newRowPointers[j + 1] += newRowPointers[j];
    // Old rows in ascending order append to their columns: every new row
    // lists its columns in ascending order.  The starts advance while
    // filling and are shifted back afterwards.
    for (int i = 0; i < rows; ++i) {
        for (int k = rowPointers[i]; k < rowPointers[i + 1]; ++k) {
            const int slot = newRowPointers[columnIndices[k]]++;
            newColumnIndices[slot] = i;
            newValues[slot] = values[k];
        }
    }
    // After filling, entry j holds the end of new row j, which is the start of row j + 1. Going
    // downwards moves each value before it is overwritten: 2, 2, 3, 3 becomes 0, 2, 2, 3.
    for (int j = columns; j > 0; --j) newRowPointers[j] = newRowPointers[j - 1];
    newRowPointers[0] = 0;

    // The old arrays were read until here. Borrowed ones are merely let go and remain their
    // owner's to free.
    if (ownsValues) delete[] values;
    if (ownsStructure) {
        delete[] rowPointers;
        delete[] columnIndices;
    }
    rowPointers = newRowPointers;
    columnIndices = newColumnIndices;
    values = newValues;
    std::swap(rows, columns);
    ownsStructure = true;
    ownsValues = true;
    name = "Transpose of an UnNamed";
    matrixMode = kApplyAsStored;
}

}  // namespace schur
