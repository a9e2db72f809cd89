// The results writer's model group: its creation when an output file is made
// (or continued) and the copy of the leading records of a restart source.

#include <algorithm>
#include <limits>

#include "Common/FatalError.h"
#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Layout/OutputSettings.h"
#include "Output/RecordCount.h"
#include "Output/ResultsDatasets.h"
#include "Output/ResultsWriter.h"
#include "Output/RunOutputData.h"

namespace RD = ResultsDatasets;

namespace {

// A growable dataset with `dims` (record dimension last) unless it exists.
void ensureDataset(hid_t group, const std::string& name, hid_t type, const std::vector<hsize_t>& dims,
                   const std::vector<hsize_t>& chunk)
{
    // An existing dataset is taken as it is: neither its type nor its extents are compared with
    // the ones asked for.
    if (H5Helpers::datasetExists(group, name)) return;
    H5Helpers::createExtendable(group, name, type, dims, chunk);
}

// Chunks of the per-cell datasets; a dimension of 0 (a model without cells)
// would make the creation fail, and one row of chunk costs nothing then.
hsize_t chunkOf(hsize_t n)
{
    return std::max<hsize_t>(n, 1);
}

// Returning the values lets the layout checks compare whole stored tables in one expression, where
// a different length counts as a difference too.
std::vector<int> readInts(hid_t group, const std::string& name)
{
    std::vector<int> values;
    H5Helpers::readIntDataset(group, name, values);
    return values;
}

} // namespace

ResultsWriter::ResultsWriter(ResultsSource& model, const std::string& modelName)
    : OutputWriter(modelName), model_(model)
{
}

// Prepares the model's group in a file that must already exist. It works for a new file and for a
// kept one: a group found there is checked against the model first, and then createGroupDatasets
// adds whatever is missing.
void ResultsWriter::open(const std::string& fileName)
{
    // The writer may be opened on another file later in the run, so anything held about the
    // previous file's layout is dropped first.
    layout_ = StoredLayout();
    const RunOutputData run = RunOutputData::current();
    // These two switches are only ever turned on here; a flag set earlier stays set even when the
    // current settings do not ask for it.
    if (run.streamlineSeeds > 0) writeStreamlines = true;
    if (OutputSettings::instance().withMaxRhs) writeMaxRhs = true;

    h5Initialize();
    H5check();
    H5File file(H5Fopen(fileName.c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
    if (!file.valid()) fatalError("Filename '" + fileName + "' does not exist\n", kExitInternalError);

    const StatusVariableTable statuses = model_.statusVariableTable();
    const ResultsTables tables = buildResultsTables(statuses);
    // Datasets made now start with as many records as the file already has. In a kept file with 12
    // reports a missing series begins with 12 entries, so the next append lands at index 12 like
    // the others.
    const hsize_t records = storedRecordCount(file);
    const std::string groupName = "/" + prefix_;

    H5Group group = tryOpenGroup(file, groupName);
    if (group.valid()) {
        // The check comes before anything is added, so a group with a different layout ends the
        // run before this writer changes it.
        checkStoredLayout(group, tables, statuses.nvar, statuses.nconf);
    } else {
        group = H5Group(H5Gcreate2(file, groupName.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        if (!group.valid()) h5Failure(file, groupName, "create group");
    }
    // The AIM datasets have paths such as AIM/AIM_NA, so their subgroup must exist before
    // createGroupDatasets makes them. It is tested apart from the model group, as a kept group may
    // lack it.
    if (!tryOpenGroup(group, RD::kAimGroup).valid()) {
        H5Group aim(H5Gcreate2(group, RD::kAimGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        if (!aim.valid()) h5Failure(group, RD::kAimGroup, "create group");
    }
    createGroupDatasets(group, tables, statuses.nvar, statuses.nconf, records);
}

// Rows of stored states can only be read with the tables they were written by. A difference in the
// variable counts or in either table therefore ends the run, rather than mixing two layouts in one
// dataset. The pair is stored with nconf first and nvar second.
void ResultsWriter::checkStoredLayout(hid_t group, const ResultsTables& tables, int nvar, int nconf)
{
    const std::vector<int> nconfNvar = readInts(group, RD::kNconfNvar);
    if (nconfNvar != std::vector<int>{nconf, nvar} || readInts(group, RD::kIndexTable) != tables.indexTable ||
        readInts(group, RD::kCompactConfigTable) != tables.compactConfigTable)
        fatalError("Results group '/" + prefix_ + "' in file '" + h5FileName(group) +
                       "' holds another variable layout than the model\n",
                   kExitInputError);
}

// Creates what the group lacks and leaves the rest alone, so it can run on a new group and on a
// kept one. Datasets with a row per cell or well come from the model's current sizes, and the
// records argument gives the starting length.
void ResultsWriter::createGroupDatasets(hid_t group, const ResultsTables& tables, int nvar, int nconf,
                                        hsize_t records)
{
    const RunOutputData run = RunOutputData::current();
    const hsize_t ncells = static_cast<hsize_t>(run.cellRows());
    // The level-0 blocks that are not active cells are counted as well blocks: 1005 blocks with
    // 1000 active cells leave 5.
    const int wellBlocks = model_.levelZeroBlockCount() - run.activeCells;
    // Tested while the number is still signed; after the cast below, a negative one would ask for
    // an enormous dataset.
    if (wellBlocks < 0)
        fatalError("Results writer: the model has " + std::to_string(model_.levelZeroBlockCount()) +
                       " level-0 blocks for " + std::to_string(run.activeCells) + " active cells\n",
                   kExitInternalError);
    const hsize_t nwb = static_cast<hsize_t>(wellBlocks);
    const hsize_t ncol = static_cast<hsize_t>(tables.ncol);
    const hsize_t aimWidth = static_cast<hsize_t>(run.cflComponents() + 2);
    const hsize_t nwells = static_cast<hsize_t>(model_.wellCount());

    // The fixed datasets exist exactly when the group existed before.
    const bool fresh = !H5Helpers::datasetExists(group, RD::kNconfNvar);
    // In a kept group these tables have already been compared with the model by checkStoredLayout,
    // so they are not written again.
    if (fresh) {
        H5Helpers::writeIntDataset(group, RD::kCompactConfigTable, tables.compactConfigTable, false);
        H5Helpers::writeIntDataset(group, RD::kIndexTable, tables.indexTable, false);
    }
    // One chunk holds one whole record, so appending a report adds a chunk of its own and leaves
    // those of earlier reports alone.
    ensureDataset(group, RD::kGridPropTime, H5T_NATIVE_DOUBLE, {ncells, ncol, records},
                  {chunkOf(ncells), ncol, 1});
    // Without well blocks the dataset is left out, and copyRecordsFrom has to allow for its
    // absence.
    if (nwb > 0) ensureDataset(group, RD::kWells, H5T_NATIVE_DOUBLE, {nwb, ncol, records}, {nwb, ncol, 1});
    ensureDataset(group, RD::kAim, H5T_NATIVE_DOUBLE, {ncells, aimWidth, records}, {chunkOf(ncells), aimWidth, 1});
    // The scalar series hold one value per report and start at the file's record count, so that
    // index k means the same report in each of them.
    ensureDataset(group, RD::kAimRatio, H5T_NATIVE_DOUBLE, {records}, {1});
    ensureDataset(group, RD::kAimCflPerNode, H5T_NATIVE_INT, {records}, {1});
    ensureDataset(group, RD::kAimNa, H5T_NATIVE_INT, {records}, {1});
    ensureDataset(group, RD::kMaxDp, H5T_NATIVE_DOUBLE, {records}, {1});
    ensureDataset(group, RD::kMaxDs, H5T_NATIVE_DOUBLE, {records}, {1});
    ensureDataset(group, RD::kMaxDx, H5T_NATIVE_DOUBLE, {records}, {1});
    if (fresh) {
        // NCONF_NVAR is the dataset by which fresh was decided, so that test has to come before
        // this write.
        H5Helpers::writeIntDataset(group, RD::kNconfNvar, {nconf, nvar}, false);
        // The first nvar + 1 entries are the minima and the rest the maxima: nvar = 2 gives three
        // times +infinity, then three times -infinity. Any finite value compared with such a bound
        // replaces it.
        std::vector<double> minMax(static_cast<std::size_t>(nvar + 1), std::numeric_limits<double>::infinity());
        // resize keeps the entries already there and gives the new value only to those it adds.
        minMax.resize(static_cast<std::size_t>(2 * nvar + 2), -std::numeric_limits<double>::infinity());
        H5Helpers::writeDoubleDataset(group, RD::kGptMinMax, minMax, false);
    }
    // The 2-D datasets: not created at all for a width of 0.
    auto ensureColumns = [&](const char* name, hid_t type, hsize_t width, hsize_t initialRecords) {
        if (width == 0) return;
        // The width shapes only the chunk; the dataset itself starts with 0 rows and the given
        // number of records.
        ensureDataset(group, name, type, {0, initialRecords}, {width, 1});
    };
    ensureColumns(RD::kActiveCells, H5T_NATIVE_INT, ncells, records);
    // The compound type is needed only for this dataset, so a model without wells does not build
    // it.
    if (nwells > 0) {
        H5Type wellStates(makeWellStateCompoundType());
        ensureColumns(RD::kWellStates, wellStates, nwells, records);
    }
    ensureColumns(RD::kLayerActiveCellOffset, H5T_NATIVE_INT, static_cast<hsize_t>(run.nz), records);
    if (writeMaxRhs) ensureColumns(RD::kMaxRhs, H5T_NATIVE_DOUBLE, ncells, records);
    if (writeStreamlines) {
        // STREAMLINES follows the traces, not the records: it starts empty.
        H5Type streamlines(makeIndexPointCompoundType());
        // With 1000 active cells and 20 seeds the chunk is 1080 rows high.
        ensureColumns(RD::kStreamlines, streamlines,
                      static_cast<hsize_t>(run.activeCells + 4 * run.streamlineSeeds), 0);
    }
    ensureDataset(group, RD::kAimCflLimit, H5T_NATIVE_DOUBLE, {records}, {1});
    ensureDataset(group, RD::kAimMaxCfl, H5T_NATIVE_DOUBLE, {records}, {1});
}

// Brings the first count records of the same model's group from the restart source into the output
// file. The destination group must have been made by open. Layout and grid size are compared
// before the first write, so a source that does not fit ends the run with no record copied.
void ResultsWriter::copyRecordsFrom(const std::string& sourceFile, int count)
{
    // A restart from record 0 has nothing to bring over, and the source is not even opened.
    if (count <= 0) return;
    const hsize_t k = static_cast<hsize_t>(count);
    const std::string groupName = "/" + prefix_;
    H5File source = openFileReadOnly(sourceFile);
    H5Group from = openGroup(source, groupName);
    H5File destination = openFileReadWrite(OutputSettings::instance().hdf5FileName);
    H5Group to = openGroup(destination, groupName);

    // Stored states are only meaningful to a model of the same layout.
    if (readInts(from, RD::kNconfNvar) != readInts(to, RD::kNconfNvar) ||
        readInts(from, RD::kIndexTable) != readInts(to, RD::kIndexTable) ||
        readInts(from, RD::kCompactConfigTable) != readInts(to, RD::kCompactConfigTable))
        fatalError("Restart file '" + sourceFile + "': results group '" + groupName +
                       "' holds another variable layout than the model\n",
                   kExitInputError);
    // The layout tables say nothing about the number of cells, so the rows are compared
    // separately. The third extent is the number of records, which may well differ between the two
    // files.
    const std::vector<hsize_t> sourceGrid = H5Helpers::requiredDims(from, RD::kGridPropTime, 3);
    const std::vector<hsize_t> grid = H5Helpers::requiredDims(to, RD::kGridPropTime, 3);
    if (sourceGrid[0] != grid[0] || sourceGrid[1] != grid[1])
        fatalError("Restart file '" + sourceFile + "': " + groupName + "/" + RD::kGridPropTime + " has " +
                       std::to_string(sourceGrid[0]) + " rows of " + std::to_string(sourceGrid[1]) +
                       " columns, the model writes " + std::to_string(grid[0]) + " rows of " +
                       std::to_string(grid[1]) + "\n",
                   kExitInputError);

    // Each copy names its element type, so the series of doubles and the two int series, AIM_NA
    // and AIM_CFL_PER_NODE, are handled separately.
    for (const char* name : {RD::kMaxDp, RD::kMaxDs, RD::kMaxDx})
        H5Helpers::copyLeadingRecords<double>(from, to, name, k, 1);
    H5Helpers::copyLeadingRecords<int>(from, to, RD::kAimNa, k, 1);
    for (const char* name : {RD::kAimCflLimit, RD::kAimMaxCfl, RD::kAimRatio})
        H5Helpers::copyLeadingRecords<double>(from, to, name, k, 1);
    H5Helpers::copyLeadingRecords<int>(from, to, RD::kAimCflPerNode, k, 1);

    std::vector<double> minMax;
    // The bounds are one table for the whole group, not one per record, so they are copied
    // complete whatever count is. They replace the infinities written when the group was made.
    H5Helpers::readDoubleDataset(from, RD::kGptMinMax, minMax);
    H5Helpers::writeDoubleDataset(to, RD::kGptMinMax, minMax, true);

    H5Helpers::copyLeadingRecords<int>(from, to, RD::kActiveCells, k, 2);
    H5Helpers::copyLeadingRecords<int>(from, to, RD::kLayerActiveCellOffset, k, 2);

    // Datasets that the source may lack (written without WITH_MAX_RHS,
    // without wells): the destination's records are then left at the fill
    // value, so later records stay aligned with /RESTART/TIMES.
    auto copyOrPad = [&](const char* name, int rank, auto copy) {
        // The destination decides: a dataset this run does not write is skipped even when the
        // source has it.
        if (!H5Helpers::datasetExists(to, name)) return;
        if (H5Helpers::datasetExists(from, name)) {
            copy(name);
            return;
        }
        H5Dataset dataset = openDataset(to, name);
        std::vector<hsize_t> dims = H5Helpers::requiredDims(to, name, rank);
        // The record extent only grows. With k = 5 an extent of 0 becomes 5, while one of 8 stays
        // 8; a smaller value passed to H5Dset_extent would cut records off.
        dims.back() = std::max(dims.back(), k);
        if (H5Dset_extent(dataset, dims.data()) < 0) h5Failure(to, name, "extend dataset");
    };
    // The lambda passes the element type and rank of this dataset to copyOrPad, which itself only
    // chooses between copying and padding.
    if (writeMaxRhs)
        copyOrPad(RD::kMaxRhs, 2, [&](const char* n) { H5Helpers::copyLeadingRecords<double>(from, to, n, k, 2); });

    // The states and the AIM table are 3-D, so whole slices of rows and columns are copied, one
    // for each of the first k records.
    H5Helpers::copyLeadingSlices(from, to, RD::kGridPropTime, k);
    H5Helpers::copyLeadingSlices(from, to, RD::kAim, k);

    if (model_.wellCount() > 0) {
        // A model can have wells but no well blocks; WELLS is then missing from the destination,
        // and copyOrPad passes over it.
        copyOrPad(RD::kWells, 3, [&](const char* n) { H5Helpers::copyLeadingSlices(from, to, n, k); });
        copyOrPad(RD::kWellStates, 2,
                  [&](const char* n) { H5Helpers::copyLeadingRecords<WellStateArrays>(from, to, n, k, 2); });
    }
}
