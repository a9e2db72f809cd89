/*
 * Replaces, frees, restarts and dumps the three arrays of a compressed-row matrix, whose rows are
 * otherwise filled through the inline append and finishRow.
 */
#include "LinearSolvers/CsrMatrix.h"

#include "Common/WrittenFile.h"
#include <cstdio>
#include <fstream>
#include <iostream>
#include <utility>

void CsrMatrix::setArrays(int n, int m, std::vector<int> rowPointer, std::vector<int> columnIndex,
                          std::vector<double> values)
{
    n_ = n;
    m_ = m;
    rowPointer_ = std::move(rowPointer);
    columnIndex_ = std::move(columnIndex);
    values_ = std::move(values);
}

void CsrMatrix::releaseArrays()
{
    n_ = 0;
    m_ = 0;
    // Swapping with a temporary gives the memory back, which clear() would not. The single 0 keeps
    // the n + 1 row pointers valid for n = 0.
    std::vector<int>{0}.swap(rowPointer_);
    std::vector<int>().swap(columnIndex_);
    std::vector<double>().swap(values_);
}

void CsrMatrix::startBuild(int n, int m)
{
    n_ = n;
    m_ = m;
    rowPointer_.clear();
    // Each finishRow adds the running entry count: rows of 2 and 3 entries give 0, 2, 5.
    rowPointer_.push_back(0);
    columnIndex_.clear();
    values_.clear();
}

bool CsrMatrix::write(const std::string& fileName) const
{
    std::ofstream out(fileName, std::ios_base::out | std::ios_base::trunc);
    if (!out) {
        std::cout << "could not open file " << fileName << " for output\n";
        return false;
    }
    out << n_ << "\n" << m_ << "\n" << nnz() << "\n";
    for (int p : rowPointer_) out << p << "\n";
    for (int c : columnIndex_) out << c << "\n";
    char buffer[64];
    for (double v : values_) {
        // Seventeen significant digits are enough to read the same double back.
        std::snprintf(buffer, sizeof buffer, "%.16e\n", v);
        out << buffer;
    }
    closeWrittenFile(out, fileName);
    return true;
}
