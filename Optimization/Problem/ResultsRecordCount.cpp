/*
 * Opens a results file read-only and returns its stored record count as int.
 */
#include "Optimization/Problem/ModelResults.h"

#include "Output/H5Handle.h"
#include "Output/RecordCount.h"

int resultsRecordCount(const std::string& fileName)
{
    const H5File file = openFileReadOnly(fileName);
    return static_cast<int>(storedRecordCount(file));
}
