// Reading stored records of a results group back into the running model:
// block states, well states with the record's time, and AIM state.  Every
// size read from the file is checked against the model before it is used.

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "Common/FatalError.h"
#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Output/H5LayoutCheck.h"
#include "Output/ResultsDatasets.h"
#include "Output/ResultsWriter.h"
#include "Output/RunOutputData.h"

namespace RD = ResultsDatasets;

namespace {

// The message of stored results that do not fit the model.
std::string refusal(const std::string& fileName, const std::string& what)
{
    // Used for contents that were read but contradict the model or cannot be used as a state;
    // failing HDF5 calls are reported through h5Failure instead.
    return "Stored results in file '" + fileName + "': " + what + "\n";
}

// Reads rows [0, rowCount) of slice `record` of a 3-D double dataset into
// `destination` (rowCount * width values).
void readSliceRows(hid_t group, const char* name, hsize_t record, hsize_t rowCount, hsize_t width,
                   double* destination)
{
    // An empty slice returns before the dataset is opened, so nothing about the dataset is checked
    // then and `destination` is not touched.
    if (rowCount == 0 || width == 0) return;
    H5Dataset dataset = openDataset(group, name);
    H5Helpers::requireElementKind(dataset, group, name, H5T_NATIVE_DOUBLE);
    H5Helpers::requireStorableExtent(dataset, group, name, rowCount * width, sizeof(double));
    H5Space fileSpace(H5Dget_space(dataset));
    // The record is the last of the three dimensions, so a count of 1 there selects one record.
    // HDF5 pairs file and memory elements in row-major order, which packs the rows one after
    // another: value (r, c) lands at destination[r * width + c], so with width 3 the value (1, 2)
    // lands at index 5.
    const hsize_t start[3] = {0, 0, record};
    const hsize_t count[3] = {rowCount, width, 1};
    H5Space memSpace(H5Screate_simple(3, count, nullptr));
    H5Helpers::requireWholeChunks(dataset, group, name, {start, start + 3}, {count, count + 3});
    // The selection starts at row 0 and may cover fewer rows than the dataset has; readState
    // relies on this for the well blocks.
    if (H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dread(dataset, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, destination) < 0)
        h5Failure(group, name, "read dataset");
}

// The extent of a 3-D dataset that must hold slice `record`.
std::vector<hsize_t> dimsWithRecord(hid_t group, const char* name, hsize_t record)
{
    std::vector<hsize_t> dims = H5Helpers::requiredDims(group, name, 3);
    // Records count from 0, so a dataset of 5 records accepts 0 to 4. Callers run this before
    // readSliceRows, which does not compare the record with the extent itself.
    if (record >= dims[2])
        h5Failure(group, name, "read record " + std::to_string(record) + " of",
                  " (it holds " + std::to_string(dims[2]) + " records)");
    return dims;
}

} // namespace

// Fills `values` block by block, `width` values each, active cells first and well blocks after
// them, then takes each block's status from its column 0. The stored layout and both tables are
// checked first, since the caller receives them for interpreting the rows. The caller's vectors
// are filled along the way, but a refusal ends the run, so a partly read state is not returned.
void ResultsWriter::readState(const std::string& fileName, int record, std::vector<int>& statuses,
                              std::vector<double>& values, std::vector<int>& configTable,
                              std::vector<int>& indexTable, int& nconf)
{
    // Tested before the conversion below, because a negative int turned into the unsigned hsize_t
    // would become a huge index.
    if (record < 0) fatalError(kExitInputError, refusal(fileName, "negative record index " + std::to_string(record)));
    const hsize_t k = static_cast<hsize_t>(record);
    const RunOutputData run = RunOutputData::current();
    const StatusVariableTable model = model_.statusVariableTable();
    H5File file = openFileReadOnly(fileName);
    H5Group group = openGroup(file, "/" + prefix_);

    std::vector<int> nconfNvar;
    H5Helpers::readIntDataset(group, RD::kNconfNvar, nconfNvar);
    // The size is tested first, so neither element is read from a shorter dataset. Both counts
    // must equal the model's, because statuses and variable numbers are stored as plain indices
    // that mean something only under the same layout.
    if (nconfNvar.size() != 2 || nconfNvar[0] != model.nconf || nconfNvar[1] != model.nvar)
        fatalError(
            kExitInputError,
            refusal(fileName, "group '/" + prefix_ + "' was written for another variable layout than the model's (" +
                                  std::to_string(model.nconf) + " statuses, " + std::to_string(model.nvar) +
                                  " variables)"));
    nconf = nconfNvar[0];
    const int nvar = nconfNvar[1];

    const std::vector<hsize_t> gridDims = dimsWithRecord(group, RD::kGridPropTime, k);
    const hsize_t rows = gridDims[0];
    const hsize_t width = gridDims[1];
    H5Helpers::readIntDataset(group, RD::kCompactConfigTable, configTable);
    H5Helpers::readIntDataset(group, RD::kIndexTable, indexTable);
    // The table is a flat array with one row per status, each as wide as a grid row. The product
    // is formed in unsigned 64-bit arithmetic, and its match with the size keeps the row pointers
    // below inside the vector.
    if (configTable.size() != static_cast<std::size_t>(nconf) * width)
        fatalError(kExitInputError, refusal(fileName, std::string(RD::kCompactConfigTable) + " has " +
                                                          std::to_string(configTable.size()) + " entries for " +
                                                          std::to_string(nconf) + " rows of " + std::to_string(width)));
    // fillStateRows looks up the column of a variable as indexTable[variable], so variables 0 to
    // nvar - 1 must all have an entry; the table is stored with one entry more than that.
    if (indexTable.size() != static_cast<std::size_t>(nvar) + 1)
        fatalError(kExitInputError,
                   refusal(fileName, std::string(RD::kIndexTable) + " has " + std::to_string(indexTable.size()) +
                                         " entries for " + std::to_string(nvar) + " variables"));
    for (int column : indexTable)
        if (column < 0 || static_cast<hsize_t>(column) >= width)
            fatalError(kExitInputError, refusal(fileName, std::string(RD::kIndexTable) + " names column " +
                                                              std::to_string(column) + " of " + std::to_string(width)));
    for (int s = 0; s < nconf; ++s) {
        const int* row = &configTable[s * width];
        // Element 0 of a row is the number of variables that follow it at positions 1 to row[0].
        // The count must therefore stay below the width: a row of width 5 can list at most 4.
        // Checking it first keeps the loop below inside the row.
        if (row[0] < 0 || static_cast<hsize_t>(row[0]) >= width)
            fatalError(kExitInputError,
                       refusal(fileName, std::string(RD::kCompactConfigTable) + " row " + std::to_string(s) +
                                             " lists " + std::to_string(row[0]) + " variables"));
        for (int j = 1; j <= row[0]; ++j)
            if (row[j] < 0 || row[j] >= nvar)
                fatalError(kExitInputError,
                           refusal(fileName, std::string(RD::kCompactConfigTable) + " row " + std::to_string(s) +
                                                 " names variable " + std::to_string(row[j])));
    }

    // The model's level-0 blocks: its active cells, then its well blocks.
    const int cells = run.activeCells;
    // With 1012 level-0 blocks and 1000 active cells, 12 well blocks remain.
    const int wellBlocks = model_.levelZeroBlockCount() - cells;
    if (wellBlocks < 0)
        fatalError(kExitInputError, refusal(fileName, "the model has fewer level-0 blocks than active cells"));
    if (rows != static_cast<hsize_t>(run.cellRows()))
        fatalError(kExitInputError, refusal(fileName, std::string(RD::kGridPropTime) + " has " + std::to_string(rows) +
                                                          " rows, the model " + std::to_string(run.cellRows())));
    const std::size_t blocks = static_cast<std::size_t>(cells) + static_cast<std::size_t>(wellBlocks);
    // Block i occupies values[i * width] onwards. With 100 cells and width 5 the first well block
    // starts at index 500.
    values.assign(blocks * width, 0.0);

    if (!run.activeWindow) {
        readSliceRows(group, RD::kGridPropTime, k, rows, width, values.data());
    } else {
        // Full-grid rows: row u belongs to active cell map[u], if any.
        const std::vector<std::int32_t>& map = *run.activeCellMap;
        // The map is indexed by stored row below, so it needs exactly one entry for each.
        if (map.size() != rows)
            fatalError(kExitInputError, refusal(fileName, "the active-cell map has " + std::to_string(map.size()) +
                                                              " entries for " + std::to_string(rows) + " stored rows"));
        // The stored rows include inactive cells, which have no place in `values`, so the slice
        // goes through a temporary of full-grid size.
        std::vector<double> full(rows * width);
        readSliceRows(group, RD::kGridPropTime, k, rows, width, full.data());
        std::size_t mapped = 0;
        for (hsize_t u = 0; u < rows; ++u) {
            // A negative entry marks an inactive cell and its row is dropped. With the map {0, -1,
            // 1}, rows 0 and 2 go to blocks 0 and 1, and `mapped` ends at 2.
            const int a = map[u];
            if (a < 0) continue;
            if (a >= cells)
                fatalError(kExitInputError, refusal(fileName, "the active-cell map names cell " + std::to_string(a)));
            std::copy_n(&full[u * width], width, &values[static_cast<std::size_t>(a) * width]);
            ++mapped;
        }
        // An active cell that received no row would still hold the zeros from the assign above, so
        // the number of copied rows is compared with the number of cells.
        if (mapped != static_cast<std::size_t>(cells))
            fatalError(kExitInputError, refusal(fileName, "the active-cell map covers " + std::to_string(mapped) +
                                                              " of " + std::to_string(cells) + " active cells"));
    }
    if (wellBlocks > 0) {
        const std::vector<hsize_t> wellDims = dimsWithRecord(group, RD::kWells, k);
        // More stored rows than needed are accepted: writeSlice only ever enlarges the row extent,
        // so a record with fewer well blocks can lie in a taller dataset. The width must match
        // exactly, because the well rows share `values` with the cell rows.
        if (wellDims[1] != width || wellDims[0] < static_cast<hsize_t>(wellBlocks))
            fatalError(kExitInputError,
                       refusal(fileName, std::string(RD::kWells) + " holds " + std::to_string(wellDims[0]) +
                                             " rows of " + std::to_string(wellDims[1]) + ", the model needs " +
                                             std::to_string(wellBlocks) + " rows of " + std::to_string(width)));
        readSliceRows(group, RD::kWells, k, static_cast<hsize_t>(wellBlocks), width,
                      &values[static_cast<std::size_t>(cells) * width]);
    }

    // A stored state that is not finite would run on as NaN or end only as
    // "Time step is too small": refused here, naming where it lies.
    for (std::size_t i = 0; i < blocks; ++i) {
        for (std::size_t j = 0; j < width; ++j) {
            const double v = values[i * width + j];
            if (std::isfinite(v)) continue;
            // The message counts cells and well blocks from 1, each within its own dataset, while
            // the column counts from 0. With 100 cells, i = 102 is reported as well block 3.
            const bool cell = i < static_cast<std::size_t>(cells);
            fatalError(kExitInputError,
                       refusal(fileName, "dataset '/" + prefix_ + "/" + (cell ? RD::kGridPropTime : RD::kWells) +
                                             "', record " + std::to_string(record) + ": " +
                                             (cell ? "cell " : "well block ") +
                                             std::to_string(cell ? i + 1 : i - cells + 1) + ", column " +
                                             std::to_string(j) + " holds the value " + std::to_string(v) +
                                             "; a state to start from must be finite"));
        }
    }

    statuses.resize(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        const double stored = values[i * width];
        // The range is tested on the double, before the cast, since converting a value that int
        // cannot hold is undefined. A status selects a row of the configuration table, hence the
        // upper bound: with nconf = 3 a stored 3 is refused.
        if (!(stored >= 0.0 && stored < nconf))
            fatalError(kExitInputError,
                       refusal(fileName, "block " + std::to_string(i) + " of record " + std::to_string(record) +
                                             " has status " + std::to_string(stored)));
        statuses[i] = static_cast<int>(stored);
    }

    // The largest changes of the same record go straight into the model rather than to the caller,
    // and only after the block states have passed their checks.
    ChangeMaxima changes;
    H5Helpers::readDatasetElement(group, RD::kMaxDp, k, changes.pressure);
    H5Helpers::readDatasetElement(group, RD::kMaxDs, k, changes.saturation);
    H5Helpers::readDatasetElement(group, RD::kMaxDx, k, changes.composition);
    model_.setLargestChanges(changes);
}

// Replaces `records` with the well states of the record and returns the record's time. The well
// states come from this writer's group, the time from a dataset addressed from the file's root,
// both with the same record index.
double ResultsWriter::readWellStates(const std::string& fileName, int record, std::vector<WellStateRecord>& records)
{
    if (record < 0) fatalError(kExitInputError, refusal(fileName, "negative record index " + std::to_string(record)));
    const hsize_t k = static_cast<hsize_t>(record);
    H5File file = openFileReadOnly(fileName);
    H5Group group = openGroup(file, "/" + prefix_);
    // Cleared up front, so that a model without wells and without a stored dataset yields an empty
    // list instead of the caller's old entries.
    records.clear();
    // A model without wells has no WELL_STATES; a model with wells needs it.
    if (model_.wellCount() > 0 || H5Helpers::datasetExists(group, RD::kWellStates)) {
        std::vector<WellStateTransfer> transfers;
        H5Helpers::readColumn(group, RD::kWellStates, k, transfers);
        records.reserve(transfers.size());
        for (WellStateTransfer& t : transfers) {
            // Unpacking has to come before the move, which may leave the transfer's own record
            // empty.
            t.unpackArrays();
            records.push_back(std::move(t.record));
        }
    }
    double time = 0.0;
    H5Helpers::readDatasetElement(file, std::string("/") + RestartDatasets::kTimesPath, k, time);
    return time;
}

// Reverses writeAimStatisticsHdf5, which multiplies the CFL numbers and components by the record's
// ratio before storing them. The target's vectors must already have the model's sizes, as they are
// compared and not resized. Nothing is written through `target` until the whole record has been
// checked.
void ResultsWriter::readAimState(const std::string& fileName, int record, const AimStateView& target)
{
    if (record < 0) fatalError(kExitInputError, refusal(fileName, "negative record index " + std::to_string(record)));
    const hsize_t k = static_cast<hsize_t>(record);
    H5File file = openFileReadOnly(fileName);
    H5Group group = openGroup(file, "/" + prefix_);

    double ratio = 0.0;
    int count = 0;
    double limit = 0.0;
    double maximum = 0.0;
    H5Helpers::readDatasetElement(group, RD::kAimRatio, k, ratio);
    H5Helpers::readDatasetElement(group, RD::kAimCflPerNode, k, count);
    H5Helpers::readDatasetElement(group, RD::kAimCflLimit, k, limit);
    H5Helpers::readDatasetElement(group, RD::kAimMaxCfl, k, maximum);
    // The ratio is a divisor below. The negated comparison refuses NaN along with zero and
    // negative values, and the second test refuses infinity.
    if (!(ratio > 0.0) || !std::isfinite(ratio))
        fatalError(kExitInputError, refusal(fileName, std::string(RD::kAimRatio) + "[" + std::to_string(record) +
                                                          "] is " + std::to_string(ratio)));

    const std::vector<hsize_t> dims = dimsWithRecord(group, RD::kAim, k);
    const std::size_t rows = dims[0];
    const std::size_t width = dims[1];
    // Each row holds the implicit level, the CFL number and then the components, so 3 components
    // need 5 columns. The sign is tested first because a count of -1 would wrap around in the
    // unsigned sum and match a width of 1.
    if (count < 0 || width != static_cast<std::size_t>(count) + 2)
        fatalError(kExitInputError,
                   refusal(fileName, std::string(RD::kAim) + " has " + std::to_string(width) + " columns for " +
                                         std::to_string(count) + " CFL components per cell"));
    const std::size_t components = static_cast<std::size_t>(count);
    if (count != target.cflComponentCount || target.implicitCounts->size() != rows ||
        target.cflNumbers->size() != rows || target.cflComponents->size() != rows * components)
        fatalError(kExitInputError, refusal(fileName, "the AIM state of record " + std::to_string(record) + " holds " +
                                                          std::to_string(rows) + " cells with " +
                                                          std::to_string(count) + " CFL components, the model has " +
                                                          std::to_string(target.implicitCounts->size()) +
                                                          " cells with " + std::to_string(target.cflComponentCount)));

    std::vector<double> stored(rows * width);
    readSliceRows(group, RD::kAim, k, rows, width, stored.data());
    // A pass over all cells before the target is changed. A level must be a whole number within
    // the run's range: for 1 to 4, a stored 2 passes while 2.5 and 5 are refused. NaN fails every
    // comparison and so is refused too.
    for (std::size_t i = 0; i < rows; ++i) {
        const double level = stored[i * width];
        if (level >= target.lowestLevel && level <= target.highestLevel && level == std::floor(level)) continue;
        std::ostringstream what;
        what << "dataset '/" << prefix_ << "/" << RD::kAim << "', record " << record << ": cell " << i + 1
             << " holds the implicit level " << level << "; the run's cells have ";
        if (target.lowestLevel == target.highestLevel)
            what << target.highestLevel << " implicit unknowns";
        else
            what << target.lowestLevel << " to " << target.highestLevel << " implicit unknowns";
        fatalError(kExitInputError, refusal(fileName, what.str()));
    }
    *target.cflLimit = limit;
    *target.maxCfl = maximum;
    *target.scaledCflLimit = limit / ratio;
    // Dividing by the ratio undoes the stored scaling: a CFL number stored as 10 with ratio 4
    // becomes 2.5. The cast to int loses nothing, as the levels were found to be whole numbers
    // above.
    for (std::size_t i = 0; i < rows; ++i) {
        const double* row = &stored[i * width];
        (*target.implicitCounts)[i] = static_cast<int>(row[0]);
        (*target.cflNumbers)[i] = row[1] / ratio;
        // Components are packed cell by cell without the two leading columns. With 3 components,
        // component 1 of cell 2 goes from row[3] to index 7.
        for (std::size_t j = 0; j < components; ++j) (*target.cflComponents)[i * components + j] = row[2 + j] / ratio;
    }
}
