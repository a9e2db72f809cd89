// The results writer's records: per-step datasets, block-state slices, AIM
// statistics and well states of the current record.

#include <algorithm>
#include <ostream>

#include "Common/FatalError.h"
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

void writeUnsupportedFormat(const char* message)
{
    Logger& logger = Logger::instance();
    logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel()) << message;
}

// Checks the two tables of a group against its GRIDPROPTIME width and the
// model's row width before any row is built from them.
int checkedConfigurationCount(hid_t group, const std::vector<int>& configTable, const std::vector<int>& indexTable,
                              int ncol, int nvar)
{
    const std::size_t width = static_cast<std::size_t>(ncol);
    if (ncol < 1 || configTable.size() % width != 0)
        h5Failure(group, RD::kCompactConfigTable, "use",
                  " (" + std::to_string(configTable.size()) + " entries for rows of " + std::to_string(ncol) + ")");
    if (indexTable.size() != static_cast<std::size_t>(nvar) + 1)
        h5Failure(group, RD::kIndexTable, "use",
                  " (" + std::to_string(indexTable.size()) + " entries for " + std::to_string(nvar) + " variables)");
    for (int column : indexTable)
        if (column < 0 || column >= ncol) h5Failure(group, RD::kIndexTable, "use", " (column out of range)");
    const int nconf = static_cast<int>(configTable.size() / width);
    for (int s = 0; s < nconf; ++s) {
        const int* row = &configTable[s * width];
        if (row[0] < 0 || row[0] >= ncol) h5Failure(group, RD::kCompactConfigTable, "use", " (bad variable count)");
        for (int j = 1; j <= row[0]; ++j)
            if (row[j] < 0 || row[j] >= nvar) h5Failure(group, RD::kCompactConfigTable, "use", " (bad variable)");
    }
    return nconf;
}

} // namespace

void ResultsWriter::writeTimeStep(hid_t file, hid_t group)
{
    const RunOutputData run = RunOutputData::current();
    const hsize_t record = currentRecordIndex(file);
    const ChangeMaxima changes = model_.largestChanges();
    H5Helpers::writeRecordElement(group, RD::kMaxDp, changes.pressure, record);
    H5Helpers::writeRecordElement(group, RD::kMaxDs, changes.saturation, record);
    H5Helpers::writeRecordElement(group, RD::kMaxDx, changes.composition, record);
    H5Helpers::writeRecordElement(group, RD::kAimNa, run.equationsPerCell, record);

    const std::vector<std::int32_t>& map = *run.activeCellMap;
    H5Helpers::writeRecordColumn(map, group, RD::kActiveCells, record);

    // Per layer the running count of active cells, layers included.
    const std::size_t layerSize = static_cast<std::size_t>(run.nx) * static_cast<std::size_t>(run.ny);
    if (map.size() != layerSize * static_cast<std::size_t>(run.nz))
        fatalError("Results writer: the active-cell map has " + std::to_string(map.size()) + " entries for " +
                       std::to_string(layerSize * run.nz) + " grid cells\n",
                   kExitInternalError);
    layerOffsets_.assign(static_cast<std::size_t>(run.nz), 0);
    int active = 0;
    for (int layer = 0; layer < run.nz; ++layer) {
        const auto first = map.begin() + static_cast<std::ptrdiff_t>(layer * layerSize);
        active += static_cast<int>(layerSize) - static_cast<int>(std::count(first, first + layerSize, -1));
        layerOffsets_[layer] = active;
    }
    H5Helpers::writeRecordColumn(layerOffsets_, group, RD::kLayerActiveCellOffset, record);

    if (writeStreamlines) {
        const std::vector<StreamlinePolyline>& lines = model_.streamlines();
        std::vector<StreamlineTransfer> transfers(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            transfers[i].line.cells = lines[i].cells;
            transfers[i].line.points = lines[i].points;
            transfers[i].bindArrays();
        }
        H5Helpers::appendToDataset(transfers, group, RD::kStreamlines);
    }
    if (writeMaxRhs) {
        model_.residualMaxima(column_);
        H5Helpers::writeRecordColumn(column_, group, RD::kMaxRhs, record);
    }
}

void ResultsWriter::fillStateRows(const BlockStateView& blocks, int firstBlock, int rowCount, int ncol,
                                  const std::vector<int>& configTable, const std::vector<int>& indexTable, int nconf)
{
    const std::size_t width = static_cast<std::size_t>(ncol);
    rows_.assign(static_cast<std::size_t>(rowCount) * width, 0.0);
    for (int r = 0; r < rowCount; ++r) {
        const int b = firstBlock + r;
        const int s = blocks.status[b];
        if (s < 0 || s >= nconf)
            fatalError("Results writer: block " + std::to_string(b) + " has status " + std::to_string(s) +
                           " outside the " + std::to_string(nconf) + " statuses of its model\n",
                       kExitInternalError);
        double* row = &rows_[r * width];
        const int* config = &configTable[s * width];
        row[0] = s;
        for (int j = 1; j <= config[0]; ++j) row[indexTable[config[j]]] = blocks.value(b, config[j]);
    }
}

void ResultsWriter::dumpStateHdf5(const BlockStateView& blocks)
{
    H5File file = openFileReadWrite(OutputSettings::instance().hdf5FileName);
    H5Group group = openGroup(file, "/" + prefix_);
    writeTimeStep(file, group);
    const hsize_t record = currentRecordIndex(file);

    std::vector<int>& configTable = configTable_;
    std::vector<int>& indexTable = indexTable_;
    H5Helpers::readIntDataset(group, RD::kCompactConfigTable, configTable);
    H5Helpers::readIntDataset(group, RD::kIndexTable, indexTable);
    H5Dataset grid = openDataset(group, RD::kGridPropTime);
    const std::vector<hsize_t> gridDims = H5Helpers::requiredDims(group, RD::kGridPropTime, 3);
    const int rows = static_cast<int>(gridDims[0]);
    const int ncol = static_cast<int>(gridDims[1]);
    const int nconf = checkedConfigurationCount(group, configTable, indexTable, ncol, blocks.width);
    if (blocks.blockCount < rows)
        fatalError("Results writer: " + std::to_string(blocks.blockCount) + " blocks for the " +
                       std::to_string(rows) + " rows of " + prefix_ + "/" + RD::kGridPropTime + "\n",
                   kExitInternalError);

    auto writeSlice = [&](hid_t dataset, const char* name, hsize_t sliceRows, const std::vector<hsize_t>& dims) {
        const std::vector<hsize_t> extent{std::max(dims[0], sliceRows), dims[1], std::max(dims[2], record + 1)};
        if (H5Dset_extent(dataset, extent.data()) < 0) h5Failure(group, name, "extend dataset");
        if (sliceRows == 0) return;
        H5Space fileSpace(H5Dget_space(dataset));
        const hsize_t start[3] = {0, 0, record};
        const hsize_t count[3] = {sliceRows, dims[1], 1};
        H5Space memSpace(H5Screate_simple(3, count, nullptr));
        if (H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            H5Dwrite(dataset, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, rows_.data()) < 0)
            h5Failure(group, name, "write dataset");
    };

    fillStateRows(blocks, 0, rows, ncol, configTable, indexTable, nconf);
    writeSlice(grid, RD::kGridPropTime, static_cast<hsize_t>(rows), gridDims);

    const int wellRows = blocks.blockCount - rows;
    if (wellRows > 0) {
        H5Dataset wells = openDataset(group, RD::kWells);
        const std::vector<hsize_t> wellDims = H5Helpers::requiredDims(group, RD::kWells, 3);
        if (wellDims[1] != gridDims[1])
            h5Failure(group, RD::kWells, "use",
                      " (" + std::to_string(wellDims[1]) + " columns, GRIDPROPTIME has " + std::to_string(ncol) + ")");
        fillStateRows(blocks, rows, wellRows, ncol, configTable, indexTable, nconf);
        writeSlice(wells, RD::kWells, static_cast<hsize_t>(wellRows), wellDims);
    }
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
    if (cflNumbers.size() != cells || cflComponents.size() < cells * nCfl)
        fatalError("Results writer: AIM statistics of " + std::to_string(cells) + " cells with " +
                       std::to_string(cflNumbers.size()) + " CFL numbers and " +
                       std::to_string(cflComponents.size()) + " CFL components\n",
                   kExitInternalError);

    H5File file = openFileReadWrite(OutputSettings::instance().hdf5FileName);
    H5Group group = openGroup(file, "/" + prefix_);
    const hsize_t record = currentRecordIndex(file);
    H5Helpers::writeRecordElement(group, RD::kAimRatio, ratio, record);
    H5Helpers::writeRecordElement(group, RD::kAimCflPerNode, cflComponentCount, record);
    H5Helpers::writeRecordElement(group, RD::kAimCflLimit, cflLimit, record);
    H5Helpers::writeRecordElement(group, RD::kAimMaxCfl, maxCfl, record);

    H5Dataset aim = openDataset(group, RD::kAim);
    const std::vector<hsize_t> dims = H5Helpers::requiredDims(group, RD::kAim, 3);
    const std::size_t width = dims[1];
    if (width < nCfl + 2)
        h5Failure(group, RD::kAim, "write dataset",
                  " (" + std::to_string(width) + " columns for " + std::to_string(nCfl) + " CFL components)");
    const std::vector<hsize_t> extent{std::max<hsize_t>(dims[0], cells), dims[1], std::max(dims[2], record + 1)};
    if (H5Dset_extent(aim, extent.data()) < 0) h5Failure(group, RD::kAim, "extend dataset");
    if (cells == 0) return;

    // Stored values are scaled by ratio = 1 / step size; a read divides by the
    // ratio of the same record.
    rows_.assign(cells * width, 0.0);
    for (std::size_t i = 0; i < cells; ++i) {
        double* row = &rows_[i * width];
        row[0] = implicitCounts[i];
        row[1] = cflNumbers[i] * ratio;
        for (std::size_t j = 0; j < nCfl; ++j) row[2 + j] = cflComponents[i * nCfl + j] * ratio;
    }
    H5Space fileSpace(H5Dget_space(aim));
    const hsize_t start[3] = {0, 0, record};
    const hsize_t count[3] = {cells, width, 1};
    H5Space memSpace(H5Screate_simple(3, count, nullptr));
    if (H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dwrite(aim, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, rows_.data()) < 0)
        h5Failure(group, RD::kAim, "write dataset");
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
    H5File file = openFileReadWrite(OutputSettings::instance().hdf5FileName);
    H5Group group = openGroup(file, "/" + prefix_);
    std::vector<WellStateTransfer> transfers(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        transfers[i].assignFrom(states[i]);
        transfers[i].bindArrays();
    }
    H5Helpers::writeRecordColumn(transfers, group, RD::kWellStates, currentRecordIndex(file));
}
