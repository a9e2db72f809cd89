// The results writer's records: per-step datasets, block-state slices, AIM
// statistics and well states of the current record.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>

#include "Common/FatalError.h"
#include "Common/ParallelLoop.h"
#include "Common/Logger.h"
#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Layout/OutputSettings.h"
#include "Output/RecordCount.h"
#include "Output/ResultsDatasets.h"
#include "Output/ResultsWriter.h"
#include "Output/RunOutputData.h"

namespace RD = ResultsDatasets;

namespace {

// Units of work of one stored row (a gather of some ten values from the
// model's blocks) for loopThreads.
constexpr int kRowWeight = 8;

// The buffer `kept` again when the writer thread has let go of the record
// it was handed with (this writer holds the only reference), else a new one
// in its place.  The acquire fence pairs with the release of that thread's
// last reference, so its reads of the old record come before the new
// record's writes.
std::shared_ptr<std::vector<double>> recycled(std::shared_ptr<std::vector<double>>& kept)
{
    if (kept && kept.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        return kept;
    }
    kept = std::make_shared<std::vector<double>>();
    return kept;
}

void writeUnsupportedFormat(const char* message)
{
    Logger& logger = Logger::instance();
    logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel()) << message;
}

// Ends the run naming a dataset of the model group whose stored tables do
// not fit: "HDF5 error: cannot use '<group>/<name>' in file '<file>'<detail>".
[[noreturn]] void useFailure(const std::string& fileName, const std::string& groupName, const char* name,
                             const std::string& detail)
{
    fatalError("HDF5 error: cannot use '" + groupName + "/" + name + "' in file '" + fileName + "'" + detail + "\n",
               kExitInputError);
}

// Checks the two stored tables of a group against its GRIDPROPTIME width and
// the model's row width before any row is built from them.
int checkedConfigurationCount(const std::string& fileName, const std::string& groupName,
                              const std::vector<int>& configTable, const std::vector<int>& indexTable, int ncol,
                              int nvar)
{
    auto refuse = [&](const char* name, const std::string& detail) { useFailure(fileName, groupName, name, detail); };
    const std::size_t width = static_cast<std::size_t>(ncol);
    if (ncol < 1 || configTable.size() % width != 0)
        refuse(RD::kCompactConfigTable,
               " (" + std::to_string(configTable.size()) + " entries for rows of " + std::to_string(ncol) + ")");
    if (indexTable.size() != static_cast<std::size_t>(nvar) + 1)
        refuse(RD::kIndexTable,
               " (" + std::to_string(indexTable.size()) + " entries for " + std::to_string(nvar) + " variables)");
    for (int column : indexTable)
        if (column < 0 || column >= ncol) refuse(RD::kIndexTable, " (column out of range)");
    const int nconf = static_cast<int>(configTable.size() / width);
    for (int s = 0; s < nconf; ++s) {
        const int* row = &configTable[s * width];
        if (row[0] < 0 || row[0] >= ncol) refuse(RD::kCompactConfigTable, " (bad variable count)");
        for (int j = 1; j <= row[0]; ++j)
            if (row[j] < 0 || row[j] >= nvar) refuse(RD::kCompactConfigTable, " (bad variable)");
    }
    return nconf;
}

// Whether slice `record` of `sliceRows` x `columns` doubles is one whole
// chunk of `dataset` that the library would not keep in its chunk cache:
// unfiltered chunks of that shape, stored as native doubles, larger than the
// dataset's cache.  Such a chunk written through H5Dwrite goes to the file
// at once anyway, but first through a buffer of the chunk's size that the
// library allocates, clears (the fill value) and copies the values into,
// and frees again (the AIM statistics of the 36,000-cell flood, 2.9 MB a
// record: half the writer thread's time).  Written as a raw chunk, the same
// bytes are placed in the same file space, from the caller's rows.
bool rawChunkWrite(hid_t dataset, hsize_t sliceRows, hsize_t columns)
{
    const H5PropertyList creation(H5Dget_create_plist(dataset));
    if (!creation.valid() || H5Pget_layout(creation) != H5D_CHUNKED || H5Pget_nfilters(creation) != 0) return false;
    hsize_t chunk[3] = {0, 0, 0};
    if (H5Pget_chunk(creation, 3, chunk) != 3 || chunk[0] != sliceRows || chunk[1] != columns || chunk[2] != 1)
        return false;
    const H5Type type(H5Dget_type(dataset));
    if (!type.valid() || H5Tequal(type, H5T_NATIVE_DOUBLE) <= 0) return false;
    const H5PropertyList access(H5Dget_access_plist(dataset));
    std::size_t slots = 0, cacheBytes = 0;
    double w0 = 0.0;
    if (!access.valid() || H5Pget_chunk_cache(access, &slots, &cacheBytes, &w0) < 0) return false;
    return sliceRows * columns * sizeof(double) > cacheBytes;
}

// Writes `rows` (sliceRows x dims[1] values) as slice `record` of a 3-D
// dataset of extent `dims`, which grows to hold it.
void writeSlice(hid_t group, hid_t dataset, const char* name, hsize_t sliceRows, const std::vector<hsize_t>& dims,
                hsize_t record, const std::vector<double>& rows)
{
    const std::vector<hsize_t> extent{std::max(dims[0], sliceRows), dims[1], std::max(dims[2], record + 1)};
    if (H5Dset_extent(dataset, extent.data()) < 0) h5Failure(group, name, "extend dataset");
    if (sliceRows == 0) return;
    if (rawChunkWrite(dataset, sliceRows, dims[1])) {
        const hsize_t offset[3] = {0, 0, record};
        if (H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, offset, sliceRows * dims[1] * sizeof(double), rows.data()) < 0)
            h5Failure(group, name, "write dataset");
        return;
    }
    H5Space fileSpace(H5Dget_space(dataset));
    const hsize_t start[3] = {0, 0, record};
    const hsize_t count[3] = {sliceRows, dims[1], 1};
    H5Space memSpace(H5Screate_simple(3, count, nullptr));
    if (H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dwrite(dataset, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, rows.data()) < 0)
        h5Failure(group, name, "write dataset");
}

// Runs `write` now, or keeps it for the writer thread while a session that
// finishes behind is live (H5Handle.h).
void writeOrKeep(std::function<void()> write)
{
    if (!H5WriteSession::keepForWriterThread(write)) write();
}

} // namespace

// What writeTimeStep stores for a record: values taken from the model and
// the input when the record is written, so that the store may run later.
struct ResultsWriter::RecordValues {
    ChangeMaxima changes;
    int equationsPerCell = 0;
    std::vector<std::int32_t> activeCellMap;
    std::vector<int> layerOffsets;
    bool streamlines = false;
    std::vector<StreamlinePolyline> lines;
    bool maxRhs = false;
    std::vector<double> maxRhsColumn;
};

void ResultsWriter::storeTimeStep(hid_t file, hid_t group, const RecordValues& v)
{
    const hsize_t record = currentRecordIndex(file);
    H5Helpers::writeRecordElement(group, RD::kMaxDp, v.changes.pressure, record);
    H5Helpers::writeRecordElement(group, RD::kMaxDs, v.changes.saturation, record);
    H5Helpers::writeRecordElement(group, RD::kMaxDx, v.changes.composition, record);
    H5Helpers::writeRecordElement(group, RD::kAimNa, v.equationsPerCell, record);
    H5Helpers::writeRecordColumn(v.activeCellMap, group, RD::kActiveCells, record);
    H5Helpers::writeRecordColumn(v.layerOffsets, group, RD::kLayerActiveCellOffset, record);
    if (v.streamlines) {
        std::vector<StreamlineTransfer> transfers(v.lines.size());
        for (std::size_t i = 0; i < v.lines.size(); ++i) {
            transfers[i].line.cells = v.lines[i].cells;
            transfers[i].line.points = v.lines[i].points;
            transfers[i].bindArrays();
        }
        H5Helpers::appendToDataset(transfers, group, RD::kStreamlines);
    }
    if (v.maxRhs) H5Helpers::writeRecordColumn(v.maxRhsColumn, group, RD::kMaxRhs, record);
}

void ResultsWriter::gatherTimeStep(RecordValues& v)
{
    const RunOutputData run = RunOutputData::current();
    v.changes = model_.largestChanges();
    v.equationsPerCell = run.equationsPerCell;
    const std::vector<std::int32_t>& map = *run.activeCellMap;
    v.activeCellMap = map;

    // Per layer the running count of active cells, layers included.
    const std::size_t layerSize = static_cast<std::size_t>(run.nx) * static_cast<std::size_t>(run.ny);
    if (map.size() != layerSize * static_cast<std::size_t>(run.nz))
        fatalError("Results writer: the active-cell map has " + std::to_string(map.size()) + " entries for " +
                       std::to_string(layerSize * run.nz) + " grid cells\n",
                   kExitInternalError);
    v.layerOffsets.assign(static_cast<std::size_t>(run.nz), 0);
    int active = 0;
    for (int layer = 0; layer < run.nz; ++layer) {
        const auto first = map.begin() + static_cast<std::ptrdiff_t>(layer * layerSize);
        active += static_cast<int>(layerSize) - static_cast<int>(std::count(first, first + layerSize, -1));
        v.layerOffsets[layer] = active;
    }
    v.streamlines = writeStreamlines;
    if (writeStreamlines) v.lines = model_.streamlines();
    v.maxRhs = writeMaxRhs;
    if (writeMaxRhs) model_.residualMaxima(v.maxRhsColumn);
}

void ResultsWriter::writeTimeStep(hid_t file, hid_t group)
{
    RecordValues v;
    gatherTimeStep(v);
    storeTimeStep(file, group, v);
}

const ResultsWriter::StoredLayout& ResultsWriter::storedLayout()
{
    const std::string& fileName = OutputSettings::instance().hdf5FileName;
    if (layout_.known && layout_.fileName == fileName) return layout_;
    StoredLayout layout;
    H5File file = openFileReadWrite(fileName);
    H5Group group = openGroup(file, "/" + prefix_);
    H5Helpers::readIntDataset(group, RD::kCompactConfigTable, layout.configTable);
    H5Helpers::readIntDataset(group, RD::kIndexTable, layout.indexTable);
    const std::vector<hsize_t> gridDims = H5Helpers::requiredDims(group, RD::kGridPropTime, 3);
    layout.rows = static_cast<int>(gridDims[0]);
    layout.ncol = static_cast<int>(gridDims[1]);
    layout.aimWidth = static_cast<std::size_t>(H5Helpers::requiredDims(group, RD::kAim, 3)[1]);
    layout.fileName = fileName;
    layout.known = true;
    layout_ = std::move(layout);
    return layout_;
}

void ResultsWriter::fillStateRows(const BlockStateView& blocks, int firstBlock, int rowCount,
                                  const StoredLayout& layout, int nconf, std::vector<double>& rows)
{
    for (int r = 0; r < rowCount; ++r) {
        const int b = firstBlock + r;
        const int s = blocks.status[b];
        if (s < 0 || s >= nconf)
            fatalError("Results writer: block " + std::to_string(b) + " has status " + std::to_string(s) +
                           " outside the " + std::to_string(nconf) + " statuses of its model\n",
                       kExitInternalError);
    }
    const std::size_t width = static_cast<std::size_t>(layout.ncol);
    // A recycled buffer keeps its pages: no zero fill and no page faults on
    // the main thread while the team waits; every row is cleared where it is
    // filled.  The rows are independent, so the team shares them.
    rows.resize(static_cast<std::size_t>(rowCount) * width);
#pragma omp parallel for schedule(static) num_threads(loopThreads(rowCount, omp_get_max_threads(), kRowWeight))
    for (int r = 0; r < rowCount; ++r) {
        const int b = firstBlock + r;
        const int s = blocks.status[b];
        double* row = &rows[r * width];
        std::fill(row, row + width, 0.0);
        const int* config = &layout.configTable[s * width];
        row[0] = s;
        for (int j = 1; j <= config[0]; ++j) row[layout.indexTable[config[j]]] = blocks.value(b, config[j]);
    }
}

void ResultsWriter::dumpStateHdf5(const BlockStateView& blocks)
{
    const StoredLayout& layout = storedLayout();
    const std::string groupName = "/" + prefix_;
    const int nconf = checkedConfigurationCount(layout.fileName, groupName, layout.configTable, layout.indexTable,
                                                layout.ncol, blocks.width);
    const int rows = layout.rows;
    if (blocks.blockCount < rows)
        fatalError("Results writer: " + std::to_string(blocks.blockCount) + " blocks for the " +
                       std::to_string(rows) + " rows of " + prefix_ + "/" + RD::kGridPropTime + "\n",
                   kExitInternalError);
    auto v = std::make_shared<RecordValues>();
    gatherTimeStep(*v);
    std::shared_ptr<std::vector<double>> gridRows = recycled(gridRowsBuffer_);
    std::shared_ptr<std::vector<double>> wellRows = recycled(wellRowsBuffer_);
    const int wellRowCount = blocks.blockCount - rows;
    fillStateRows(blocks, 0, rows, layout, nconf, *gridRows);
    if (wellRowCount > 0) fillStateRows(blocks, rows, wellRowCount, layout, nconf, *wellRows);

    writeOrKeep([fileName = layout.fileName, groupName, v, gridRows,
                 wellRows, rows, wellRowCount] {
        H5File file = openFileReadWrite(fileName);
        H5Group group = openGroup(file, groupName);
        storeTimeStep(file, group, *v);
        const hsize_t record = currentRecordIndex(file);
        H5Dataset grid = openDataset(group, RD::kGridPropTime);
        const std::vector<hsize_t> gridDims = H5Helpers::requiredDims(group, RD::kGridPropTime, 3);
        writeSlice(group, grid, RD::kGridPropTime, static_cast<hsize_t>(rows), gridDims, record, *gridRows);
        if (wellRowCount <= 0) return;
        H5Dataset wells = openDataset(group, RD::kWells);
        const std::vector<hsize_t> wellDims = H5Helpers::requiredDims(group, RD::kWells, 3);
        if (wellDims[1] != gridDims[1])
            h5Failure(group, RD::kWells, "use",
                      " (" + std::to_string(wellDims[1]) + " columns, GRIDPROPTIME has " +
                          std::to_string(gridDims[1]) + ")");
        writeSlice(group, wells, RD::kWells, static_cast<hsize_t>(wellRowCount), wellDims, record, *wellRows);
    });
}

void ResultsWriter::writeAimStatistics(double ratio, const std::vector<int>& implicitCounts,
                                       const std::vector<double>& cflNumbers,
                                       const std::vector<double>& cflComponents, int cflComponentCount,
                                       double cflLimit, double maxCfl)
{
    switch (OutputSettings::instance().format) {
    case kAsciiOutput:
        writeAimStatisticsAscii(ratio, implicitCounts, cflNumbers, cflComponents, cflComponentCount);
        return;
    case kHdf5Output:
        writeAimStatisticsHdf5(ratio, implicitCounts, cflNumbers, cflComponents, cflComponentCount, cflLimit,
                               maxCfl);
        return;
    case kNoOutput:
        return;
    default:
        writeUnsupportedFormat("dumping in others format than ASCII and HDF5 formats is not yet supported\n");
    }
}

void ResultsWriter::writeAimStatisticsHdf5(double ratio, const std::vector<int>& implicitCounts,
                                           const std::vector<double>& cflNumbers,
                                           const std::vector<double>& cflComponents, int cflComponentCount,
                                           double cflLimit, double maxCfl)
{
    const std::size_t cells = implicitCounts.size();
    const std::size_t nCfl = static_cast<std::size_t>(std::max(cflComponentCount, 0));
    if (cflNumbers.size() < cells || cflComponents.size() < cells * nCfl)
        fatalError("Results writer: AIM statistics of " + std::to_string(cells) + " cells with " +
                       std::to_string(cflNumbers.size()) + " CFL numbers and " +
                       std::to_string(cflComponents.size()) + " CFL components\n",
                   kExitInternalError);
    const StoredLayout& layout = storedLayout();
    const std::string groupName = "/" + prefix_;
    const std::size_t width = layout.aimWidth;
    if (width < nCfl + 2)
        fatalError("HDF5 error: cannot write dataset '" + groupName + "/" + RD::kAim + "' in file '" +
                       layout.fileName + "' (" + std::to_string(width) + " columns for " + std::to_string(nCfl) +
                       " CFL components)\n",
                   kExitInputError);

    // Stored values are scaled by ratio = 1 / step size; a read divides by the
    // ratio of the same record.
    std::shared_ptr<std::vector<double>> rows = recycled(aimRowsBuffer_);
    rows->resize(cells * width);
    double* const stored = rows->data();
    const long long cellCount = static_cast<long long>(cells);
#pragma omp parallel for schedule(static) num_threads(loopThreads(cellCount, omp_get_max_threads(), kRowWeight))
    for (long long i = 0; i < cellCount; ++i) {
        double* row = stored + static_cast<std::size_t>(i) * width;
        std::fill(row, row + width, 0.0);
        row[0] = implicitCounts[i];
        row[1] = cflNumbers[i] * ratio;
        for (std::size_t j = 0; j < nCfl; ++j) row[2 + j] = cflComponents[i * nCfl + j] * ratio;
    }
    writeOrKeep([fileName = layout.fileName, groupName, rows, cells, ratio,
                 cflComponentCount, cflLimit, maxCfl] {
        H5File file = openFileReadWrite(fileName);
        H5Group group = openGroup(file, groupName);
        const hsize_t record = currentRecordIndex(file);
        H5Helpers::writeRecordElement(group, RD::kAimRatio, ratio, record);
        H5Helpers::writeRecordElement(group, RD::kAimCflPerNode, cflComponentCount, record);
        H5Helpers::writeRecordElement(group, RD::kAimCflLimit, cflLimit, record);
        H5Helpers::writeRecordElement(group, RD::kAimMaxCfl, maxCfl, record);
        H5Dataset aim = openDataset(group, RD::kAim);
        const std::vector<hsize_t> dims = H5Helpers::requiredDims(group, RD::kAim, 3);
        writeSlice(group, aim, RD::kAim, static_cast<hsize_t>(cells), dims, record, *rows);
    });
}

void ResultsWriter::writeWellStates()
{
    switch (OutputSettings::instance().format) {
    case kAsciiOutput:
        writeWellStatesAscii();
        return;
    case kHdf5Output:
        writeWellStatesHdf5();
        return;
    case kNoOutput:
        return;
    default:
        writeUnsupportedFormat("Dumping in others format than ASCII and HDF5 formats is not yet supported\n");
    }
}

void ResultsWriter::writeWellStatesHdf5()
{
    const std::vector<WellStateRecord>& states = model_.wellStates();
    if (states.empty()) return;
    auto transfers = std::make_shared<std::vector<WellStateTransfer>>(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) (*transfers)[i].assignFrom(states[i]);
    writeOrKeep([fileName = OutputSettings::instance().hdf5FileName, groupName = "/" + prefix_, transfers] {
        H5File file = openFileReadWrite(fileName);
        H5Group group = openGroup(file, groupName);
        for (WellStateTransfer& t : *transfers) t.bindArrays();
        H5Helpers::writeRecordColumn(*transfers, group, RD::kWellStates, currentRecordIndex(file));
    });
}
