#pragma once
// Square or rectangular sparse matrix in compressed sparse rows, zero-based.
//
// Holds n rows, m columns and nnz stored entries: rowPointer (n + 1 entries,
// first 0, last nnz) gives the start of each row in columnIndex and values
// (nnz entries each).  The matrix owns its three arrays.  It neither sorts nor
// checks the entries; the CSR linear system fills every row in ascending
// column order.
//
// A builder refills the matrix in place (startBuild, append, finishRow), so
// that the storage of the previous content is reused and refilling a matrix of
// the same size allocates nothing.  The library solvers read the arrays through
// the data pointers, and the PARDISO solver shifts rowPointer and columnIndex
// to one-based in place for the duration of each library call (they are
// zero-based again whenever it returns).
//
// write() gives the plain-text dump "%s.csr": one number per line, each line
// ending in "\n": n, m, nnz, the n + 1 row pointers, the nnz column indices
// (integers in plain decimal), then the nnz values in scientific notation
// with 16 digits after the point ("%.16e").
//
// Not copyable; one thread at a time.

#include <string>
#include <vector>

class CsrMatrix {
public:
    CsrMatrix() = default;
    virtual ~CsrMatrix() = default;
    CsrMatrix(const CsrMatrix&) = delete;
    CsrMatrix& operator=(const CsrMatrix&) = delete;

    // Takes the three arrays as the new content of an n x m matrix; nnz is
    // the length of columnIndex.  rowPointer must hold n + 1 entries and
    // values as many as columnIndex.
    void setArrays(int n, int m, std::vector<int> rowPointer, std::vector<int> columnIndex,
                   std::vector<double> values);
    // Frees the arrays; the matrix becomes 0 x 0 with no entries.
    void releaseArrays();

    // Empties the matrix (keeping its storage) to be refilled as n x m: rows
    // are appended in order, each by its entries then finishRow().
    void startBuild(int n, int m);
    void append(int column, double value)
    {
        columnIndex_.push_back(column);
        values_.push_back(value);
    }
    void finishRow() { rowPointer_.push_back(static_cast<int>(columnIndex_.size())); }
    // Whether all n rows have been finished.
    bool isComplete() const { return static_cast<int>(rowPointer_.size()) == n_ + 1; }

    int n() const { return n_; }
    int m() const { return m_; }
    int nnz() const { return static_cast<int>(columnIndex_.size()); }
    const std::vector<int>& rowPointer() const { return rowPointer_; }
    const std::vector<int>& columnIndex() const { return columnIndex_; }
    const std::vector<double>& values() const { return values_; }
    // For the library calls (whose interfaces take non-const arrays) and the
    // one-based shift around them.
    int* rowPointerData() { return rowPointer_.data(); }
    int* columnIndexData() { return columnIndex_.data(); }
    double* valuesData() { return values_.data(); }

    // Writes the text dump into fileName (created or emptied).  When the file
    // cannot be opened: "could not open file <fileName> for output\n" on
    // standard output, nothing written, false returned; the run goes on.
    bool write(const std::string& fileName) const;

private:
    int n_ = 0;
    int m_ = 0;
    std::vector<int> rowPointer_{0};
    std::vector<int> columnIndex_;
    std::vector<double> values_;
};
