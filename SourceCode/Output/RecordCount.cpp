/*
 * Reads the length of the restart times dataset afresh on each call; where it is missing or not
 * one-dimensional, the count is 0 but the index ends the run.
 */
#include "Output/RecordCount.h"

#include <string>
#include <vector>

#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Output/ResultsDatasets.h"

hsize_t storedRecordCount(hid_t file)
{
    std::vector<hsize_t> dims;
    if (H5Helpers::datasetDims(file, std::string("/") + RestartDatasets::kTimesPath, dims) < 0 || dims.size() != 1)
        return 0;
    return dims[0];
}

hsize_t currentRecordIndex(hid_t file)
{
    const std::string times = std::string("/") + RestartDatasets::kTimesPath;
    const std::vector<hsize_t> dims = H5Helpers::requiredDims(file, times, 1);
    // hsize_t is unsigned, so 0 - 1 would wrap to a huge index.
    if (dims[0] == 0) h5Failure(file, times, "attach results to", " (it holds no restart record)");
    return dims[0] - 1;
}
