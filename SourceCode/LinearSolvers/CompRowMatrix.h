#pragma once
// Scalar compressed-row matrix, zero-based: the pressure matrix of the
// two-stage preconditioner.  newsize stores the counts and resizes the
// three vectors (their contents are then undefined).

#include "Common/MVVector.h"

class CompRowMatrix {
public:
    void newsize(int rowCount, int colCount, int entryCount)
    {
        rows = rowCount;
        cols = colCount;
        nnz = entryCount;
        values.newsize(entryCount);
        rowPointers.newsize(rowCount + 1);
        columnIndices.newsize(entryCount);
    }

    MV_Vector_double values;
    MV_Vector_int rowPointers;
    MV_Vector_int columnIndices;
    int nnz = 0;
    int rows = 0;
    int cols = 0;
};
