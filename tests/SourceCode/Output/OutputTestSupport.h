#pragma once
// Helpers of the output tests: a fresh directory per test with the output,
// input-data and count state put back to defaults; a model and a controller
// that stand in for the simulation's; independent raw-HDF5 readers of
// datasets; the h5dump header of a file; literal death-test patterns.

#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Common/FatalError.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Output/H5CommonTypes.h"
#include "Output/H5Handle.h"
#include "Layout/OutputSettings.h"
#include "Output/ResultsSource.h"
#include "Output/ResultsWriter.h"
#include "Output/RestartController.h"
#include "Output/RunOutputData.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"

namespace output_test {

// Regular-expression form of a literal message.
inline std::string quoted(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string_view(".[]{}()*+?^$|\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The grid of a run: nx * ny * nz cells, `map` the active index of each
// (-1 inactive; empty: all active in order).
inline void setGrid(int nx, int ny, int nz, std::vector<std::int32_t> map = {})
{
    SimulatorData& data = SimulatorData::instance();
    data.grid.nx = nx;
    data.grid.ny = ny;
    data.grid.nz = nz;
    if (map.empty())
        for (int i = 0; i < nx * ny * nz; ++i) map.push_back(i);
    int active = 0;
    for (std::int32_t a : map) active += a >= 0 ? 1 : 0;
    data.grid.cellIndex = map;
    data.grid.nb = active;
    GlobalCountsSetup::setActiveCellCount(active);
}

// Everything the writers read from process-wide state, at its defaults:
// HDF5 format, report frequency, no restart, 2 components and 2 phases,
// a 2 x 2 x 1 grid of active cells.
inline void resetRunState()
{
    OutputSettings& settings = OutputSettings::instance();
    settings = OutputSettings();
    settings.format = kHdf5Output;
    SimulatorData& data = SimulatorData::instance();
    data.controls = ControlSettings();
    data.controls.output.outputFormat = kHdf5Output;
    data.currentRegion = 0;
    data.restartRegion = 0;
    GlobalCountsSetup::setComponentCount(2);
    GlobalCountsSetup::setPhaseCount(2);
    GlobalCountsSetup::setEquationsPerCell(2);
    setGrid(2, 2, 1);
}

// Level-0 table of two statuses over four variables: status 0 uses 0 and 1,
// status 1 uses 0 and 2 (variable 3 is used by none).
inline StatusVariableTable twoStatusTable()
{
    StatusVariableTable t;
    t.nconf = 2;
    t.nvar = 4;
    t.table = {0, 1, -1, -1, 0, -1, 1, -1};
    return t;
}

// A model: everything it hands over is a public member.
struct FakeModel : ResultsSource {
    StatusVariableTable table = twoStatusTable();
    int blocks = 4;
    ChangeMaxima changes;
    std::vector<StreamlinePolyline> lines;
    std::vector<double> rhs;
    std::vector<WellStateRecord> states;
    std::vector<std::string> names;
    ReportCounters counters;

    StatusVariableTable statusVariableTable() const override { return table; }
    int levelZeroBlockCount() const override { return blocks; }
    ChangeMaxima largestChanges() const override { return changes; }
    void setLargestChanges(const ChangeMaxima& c) override { changes = c; }
    const std::vector<StreamlinePolyline>& streamlines() const override { return lines; }
    void residualMaxima(std::vector<double>& maxima) override { maxima = rhs; }
    const std::vector<WellStateRecord>& wellStates() const override { return states; }
    int wellCount() const override { return static_cast<int>(names.size()); }
    const std::string& wellName(int w) const override { return names[w]; }
    ReportCounters reportCounters() const override { return counters; }
};

// A controller with one results writer per model; a dump calls `onDump`.
struct FakeController : RestartController {
    RestartRecord record;
    RestartRecord applied;
    bool continuing = false;
    std::vector<FakeModel*> models;
    std::vector<std::unique_ptr<ResultsWriter>> writers;
    std::vector<std::pair<int, int>> dumps;
    std::function<void(int model, int index)> onDump;

    void addModel(FakeModel& model, const std::string& name = "FLOW_TRANSPORT")
    {
        models.push_back(&model);
        writers.push_back(std::make_unique<ResultsWriter>(model, name));
    }
    RestartRecord currentRestartRecord() override { return record; }
    void applyRestartRecord(const RestartRecord& r) override { applied = r; }
    bool continuingRun() const override { return continuing; }
    int modelCount() const override { return static_cast<int>(writers.size()); }
    ResultsWriter& modelResults(int m) override { return *writers[m]; }
    void dumpModel(int m, int index) override
    {
        dumps.emplace_back(m, index);
        if (onDump) onDump(m, index);
    }
};

// Raw reads of a dataset given by its path from the file's root.
inline std::vector<hsize_t> extentOf(const std::string& file, const std::string& path)
{
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t d = H5Dopen2(f, path.c_str(), H5P_DEFAULT);
    const hid_t s = H5Dget_space(d);
    std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(H5Sget_simple_extent_ndims(s), 0)));
    H5Sget_simple_extent_dims(s, dims.data(), nullptr);
    H5Sclose(s);
    H5Dclose(d);
    H5Fclose(f);
    return dims;
}

template <class T>
std::vector<T> readAll(const std::string& file, const std::string& path)
{
    const hid_t type = std::is_same_v<T, double> ? H5T_NATIVE_DOUBLE : H5T_NATIVE_INT;
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t d = H5Dopen2(f, path.c_str(), H5P_DEFAULT);
    const hid_t s = H5Dget_space(d);
    const hssize_t n = H5Sget_simple_extent_npoints(s);
    std::vector<T> values(static_cast<std::size_t>(std::max<hssize_t>(n, 0)));
    if (n > 0) H5Dread(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Sclose(s);
    H5Dclose(d);
    H5Fclose(f);
    return values;
}

inline bool objectExists(const std::string& file, const std::string& path)
{
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5E_auto2_t fn = nullptr;
    void* data = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &fn, &data);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t o = f < 0 ? -1 : H5Oopen(f, path.c_str(), H5P_DEFAULT);
    H5Eset_auto2(H5E_DEFAULT, fn, data);
    if (o >= 0) H5Oclose(o);
    if (f >= 0) H5Fclose(f);
    return o >= 0;
}

// Chunk dimensions of a dataset (empty when not chunked).
inline std::vector<hsize_t> chunkOf(const std::string& file, const std::string& path)
{
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t d = H5Dopen2(f, path.c_str(), H5P_DEFAULT);
    const hid_t p = H5Dget_create_plist(d);
    std::vector<hsize_t> chunk(8);
    const int n = H5Pget_layout(p) == H5D_CHUNKED ? H5Pget_chunk(p, 8, chunk.data()) : 0;
    chunk.resize(static_cast<std::size_t>(std::max(n, 0)));
    H5Pclose(p);
    H5Dclose(d);
    H5Fclose(f);
    return chunk;
}

inline bool haveH5dump()
{
    return std::system("command -v h5dump > /dev/null 2>&1") == 0;
}

// The header listing that h5dump gives for a file (its exit code in `status`).
inline std::string h5dumpHeader(const std::string& file, int& status)
{
    const std::string out = file + ".h5dump.txt";
    status = std::system(("h5dump -H " + file + " > " + out + " 2>&1").c_str());
    return trux_test::readFile(out);
}

// An output file with its restart group holding `records` records (times
// 0, 10, 20, ...), made the current HDF5 output file.
inline void makeOutputFile(const std::string& file, int records)
{
    const hid_t f = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t g = H5Gcreate2(f, "RESTART", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[1] = {static_cast<hsize_t>(records)};
    const hsize_t maximum[1] = {H5S_UNLIMITED};
    const hsize_t chunk[1] = {1};
    const hid_t s = H5Screate_simple(1, dims, maximum);
    const hid_t p = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(p, 1, chunk);
    const hid_t d = H5Dcreate2(g, "TIMES", H5T_NATIVE_DOUBLE, s, H5P_DEFAULT, p, H5P_DEFAULT);
    std::vector<double> times;
    for (int k = 0; k < records; ++k) times.push_back(10.0 * k);
    if (records > 0) H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, times.data());
    H5Dclose(d);
    H5Pclose(p);
    H5Sclose(s);
    H5Gclose(g);
    H5Fclose(f);
    OutputSettings::instance().hdf5FileName = file;
}

// Adds one record (time `time`) to the restart group of a file.
inline void addRecord(const std::string& file, double time)
{
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hid_t d = H5Dopen2(f, "/RESTART/TIMES", H5P_DEFAULT);
    hid_t s = H5Dget_space(d);
    hsize_t n = 0;
    H5Sget_simple_extent_dims(s, &n, nullptr);
    H5Sclose(s);
    const hsize_t extent = n + 1;
    H5Dset_extent(d, &extent);
    s = H5Dget_space(d);
    const hsize_t one = 1;
    H5Sselect_hyperslab(s, H5S_SELECT_SET, &n, nullptr, &one, nullptr);
    const hid_t m = H5Screate_simple(1, &one, nullptr);
    H5Dwrite(d, H5T_NATIVE_DOUBLE, m, s, H5P_DEFAULT, &time);
    H5Sclose(m);
    H5Sclose(s);
    H5Dclose(d);
    H5Fclose(f);
}

// Path of a dataset of the model group "FLOW_TRANSPORT".
inline std::string path(const char* name)
{
    return std::string("/FLOW_TRANSPORT/") + name;
}

class OutputTest : public trux_test::TempDirTest {
protected:
    void SetUp() override
    {
        trux_test::TempDirTest::SetUp();
        resetRunState();
    }
    void TearDown() override
    {
        // No file of this test's folder stays open on the writer thread.
        finishWritingBehind();
        resetRunState();
        trux_test::TempDirTest::TearDown();
    }
};

} // namespace output_test
