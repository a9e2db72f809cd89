/*
 * Supplies the parts shared by all block matrices: a product built from each type's own axpy,
 * parallel zeroing, and the header and record formats of the dumps. Since axpy only adds, both
 * product forms clear their target first.
 */
#include "LinearSolvers/BlockMatrix.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include <omp.h>

#include "LinearSolvers/BlockWorkspace.h"

// Indexed by typeId, so the order must follow BlockTypeId.
const char* const blockTypeNames[8] = {"SubRRBlk",      "SubCOOBlk",     "SysRFJwrapper",        "SysFRJwrapper",
                                       "SysFFJwrapper", "SysMatwrapper", "SysMatwrapper_System", "SysMatwrapper_GenWell"};

BlockMatrix::BlockMatrix(int rows, int cols, int type) : nRows(rows), nCols(cols), typeId(type)
{
}

void BlockMatrix::printHeader(std::ostream& stream) const
{
    stream << "----------------------------------" << std::endl;
    stream << "* " << blockTypeNames[typeId] << ": nRows = " << nRows << ", nCols = " << nCols;
}

void BlockMatrix::print(std::ostream& stream) const
{
    printHeader(stream);
}

void zeroEntries(double* v, int n)
{
    if (runParallelOverEntries(n)) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) v[i] = 0.0;
    } else if (n > 0) {
        // The guard leaves v untouched when n is zero or negative.
        std::fill(v, v + n, 0.0);
    }
}

MV_Vector_double& BlockMatrix::zeroedResult()
{
    result.newsize(nRows);
    zeroEntries(result.data, result.size);
    return result;
}

MV_Vector_double& BlockMatrix::operator*(const MV_Vector_double& x)
{
    axpy(x, zeroedResult());
    return result;
}

void BlockMatrix::ax(const MV_Vector_double& x, MV_Vector_double& y) const
{
    // Taking x's length suits a square matrix; a y that refers to other storage keeps its own
    // size.
    if (!y.isReference) y.newsize(x.size);
    zeroEntries(y.data, y.size);
    axpy(x, y);
}

void writeBlockRecord(std::ostream& stream, std::int32_t row, std::int32_t col, double value)
{
    // Copying field by field gives 4 + 4 + 8 bytes without padding, in the machine's byte order.
    char record[16];
    std::memcpy(record, &row, 4);
    std::memcpy(record + 4, &col, 4);
    std::memcpy(record + 8, &value, 8);
    stream.write(record, 16);
}
