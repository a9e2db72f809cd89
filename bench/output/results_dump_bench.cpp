// Cost of writing one record of block states to GRIDPROPTIME: the results
// writer's state dump (one hyperslab per dataset, plus the record's other
// datasets) against a reference that writes the same slice one block row at
// a time, as a row-per-block writer would.  Compare the two times of a cell
// count; the ratio is the point, not the absolute times.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Layout/OutputSettings.h"
#include "Output/ResultsWriter.h"

namespace {

struct Model : ResultsSource {
    // Two statuses with four entries each, -1 where a variable is absent: status 0 has variables 0
    // and 1, status 1 has 0 and 2. The config array of the row-per-block reference lists the same
    // sets and must change along with it.
    StatusVariableTable table{2, 4, {0, 1, -1, -1, 0, -1, 1, -1}};
    int blocks = 0;
    std::vector<StreamlinePolyline> lines;
    std::vector<WellStateRecord> states;
    std::string name;
    StatusVariableTable statusVariableTable() const override { return table; }
    int levelZeroBlockCount() const override { return blocks; }
    ChangeMaxima largestChanges() const override { return {}; }
    void setLargestChanges(const ChangeMaxima&) override {}
    const std::vector<StreamlinePolyline>& streamlines() const override { return lines; }
    void residualMaxima(std::vector<double>&) override {}
    const std::vector<WellStateRecord>& wellStates() const override { return states; }
    int wellCount() const override { return 0; }
    const std::string& wellName(int) const override { return name; }
    ReportCounters reportCounters() const override { return {}; }
};

// A scratch directory, an nx x 100 x 1 grid of active cells and a results
// file with its model group.
struct Setup {
    std::filesystem::path dir;
    std::filesystem::path old;
    Model model;
    // Declared after model because members are initialised in declaration order and this
    // initialiser uses model.
    ResultsWriter writer{model, "FLOW_TRANSPORT"};
    std::vector<std::int32_t> status;
    std::vector<double> values;

    explicit Setup(int cells)
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "trux_bench_XXXXXX").string();
        dir = mkdtemp(pattern.data());
        old = std::filesystem::current_path();
        // The relative name b.H5 used from here on resolves inside the scratch directory.
        std::filesystem::current_path(dir);
        SimulatorData& data = SimulatorData::instance();
        // Integer division: cells must be a multiple of 100 for nx * ny * nz to equal nb (10000
        // gives 100 x 100 x 1).
        data.grid.nx = cells / 100;
        data.grid.ny = 100;
        data.grid.nz = 1;
        data.grid.nb = cells;
        data.grid.cellIndex.resize(cells);
        for (int i = 0; i < cells; ++i) data.grid.cellIndex[i] = i;
        GlobalCountsSetup::setComponentCount(2);
        GlobalCountsSetup::setPhaseCount(2);
        model.blocks = cells;
        OutputSettings::instance().setFormat(kHdf5Output);
        OutputSettings::instance().hdf5FileName = "b.H5";
        {
            // The inner scope ends both handles before the writer opens the same file.
            H5File file = createFileTruncated("b.H5");
            H5Group group(H5Gcreate2(file, "RESTART", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
            H5Helpers::createExtendable1D(group, "TIMES", H5T_NATIVE_DOUBLE, 1);
        }
        writer.open("b.H5");
        status.resize(cells);
        values.resize(static_cast<std::size_t>(cells) * 4);
        for (int b = 0; b < cells; ++b) {
            // Alternating statuses exercise both table rows; block 3 gets status 1 and values 3,
            // 3.25, 3.5, 3.75.
            status[b] = b % 2;
            for (int v = 0; v < 4; ++v) values[b * 4 + v] = b + 0.25 * v;
        }
    }
    ~Setup()
    {
        // Leave the directory before deleting it.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    // Both benchmarks call this inside the timed loop, so its cost is in both times.
    void addRecord()
    {
        H5File file = openFileReadWrite("b.H5");
        H5Helpers::appendElement(file, "RESTART/TIMES", 0.0);
    }
};

void BM_StateDumpHyperslab(benchmark::State& st)
{
    Setup s(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        s.addRecord();
        s.writer.dumpStateHdf5(BlockStateView{s.model.blocks, 4, s.status.data(), s.values.data(), nullptr});
    }
}

// The reference: the same GRIDPROPTIME slice, one block row per write.
void BM_StateSliceRowPerBlock(benchmark::State& st)
{
    Setup s(static_cast<int>(st.range(0)));
    // Column 0 of a row holds the status, so variable v lands in column v + 1. Each status has
    // four config entries: a count, then that many variable numbers.
    const int index[5] = {1, 2, 3, 0, 0};
    const int config[8] = {2, 0, 1, -1, 2, 0, 2, -1};
    hsize_t record = 0;
    for (auto _ : st) {
        s.addRecord();
        H5File file = openFileReadWrite("b.H5");
        H5Dataset grid = openDataset(file, "FLOW_TRANSPORT/GRIDPROPTIME");
        const hsize_t extent[3] = {hsize_t(s.model.blocks), 4, record + 1};
        H5Dset_extent(grid, extent);
        // Taken after the extent grows, since a dataspace obtained earlier would not include the
        // new record.
        H5Space fileSpace(H5Dget_space(grid));
        const hsize_t count[3] = {1, 4, 1};
        H5Space memSpace(H5Screate_simple(3, count, nullptr));
        for (int b = 0; b < s.model.blocks; ++b) {
            // Columns of absent variables stay 0: block 3 writes {1, 3, 0, 3.5}.
            double row[4] = {0, 0, 0, 0};
            const int st0 = s.status[b];
            row[0] = st0;
            for (int j = 1; j <= config[st0 * 4]; ++j) row[index[config[st0 * 4 + j]]] = s.values[b * 4 + config[st0 * 4 + j]];
            const hsize_t start[3] = {hsize_t(b), 0, record};
            // H5S_SELECT_SET replaces the previous selection, so one file space serves every
            // block.
            H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
            H5Dwrite(grid, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, row);
        }
        ++record;
    }
}

} // namespace

BENCHMARK(BM_StateDumpHyperslab)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateSliceRowPerBlock)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
