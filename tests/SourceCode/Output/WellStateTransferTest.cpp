/*
 * Checks how well states are stored in HDF5 and read back. For a write, assignFrom copies a record
 * into a transfer, bindArrays points the descriptors at the transfer's own lists, and the append
 * adds one column with a row per well. A read goes the other way: HDF5 fills the descriptors and
 * unpackArrays copies them into the record's lists. Controls stay in memory only, so comparisons
 * after a read cover the seven lists.
 */
#include "Output/WellStateTransfer.h"

#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "OutputTestSupport.h"

using namespace output_test;

namespace {

// The caller chooses the length of three lists; shift changes the first entry of three others, so
// that records of different wells and columns can be told apart.
WellStateRecord recordWith(std::vector<double> p, std::vector<int> i, std::vector<double> d, double shift = 0.0)
{
    WellStateRecord r;
    r.vPressures = std::move(p);
    r.vTemperatures = {350.0 + shift};
    r.vPhaseRates = {1.0 + shift, -2.0, 3.5, 4.25};
    r.vPhaseRatesAtSC = {10.0 + shift, 20.0};
    r.vAverageDensity = {800.5};
    r.vIntData = std::move(i);
    r.vDoubleData = std::move(d);
    WellControl control;
    control.type = 0;
    // One control is present so that a test can see it missing after a read.
    r.controls = {control};
    return r;
}

// Writes one column per list of records to WELL_STATES of "w.h5".
void writeColumns(const std::vector<std::vector<WellStateRecord>>& columns, hsize_t width)
{
    H5File file = createFileTruncated("w.h5");
    H5Type type(makeWellStateCompoundType());
    H5Helpers::createExtendable2D(file, "WELL_STATES", type, width, 1);
    for (const auto& records : columns) {
        // Sized in full before any binding, so no transfer is moved or copied while its
        // descriptors point into its own lists.
        std::vector<WellStateTransfer> transfers(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            transfers[i].assignFrom(records[i]);
            transfers[i].bindArrays();
        }
        H5Helpers::appendToDataset(transfers, file, "WELL_STATES");
    }
}

std::vector<WellStateRecord> readColumnOf(hsize_t column)
{
    H5File file = openFileReadOnly("w.h5");
    std::vector<WellStateTransfer> transfers;
    H5Helpers::readColumn(file, "WELL_STATES", column, transfers);
    std::vector<WellStateRecord> records;
    for (WellStateTransfer& t : transfers) {
        t.unpackArrays();
        // Unpacking clears the descriptor, so it no longer refers to the memory of the read.
        EXPECT_EQ(t.arrays.vPressures.p, nullptr);
        records.push_back(t.record);
    }
    return records;
}

void expectStoredListsEqual(const WellStateRecord& a, const WellStateRecord& b)
{
    EXPECT_EQ(a.vPressures, b.vPressures);
    EXPECT_EQ(a.vTemperatures, b.vTemperatures);
    EXPECT_EQ(a.vPhaseRates, b.vPhaseRates);
    EXPECT_EQ(a.vPhaseRatesAtSC, b.vPhaseRatesAtSC);
    EXPECT_EQ(a.vAverageDensity, b.vAverageDensity);
    EXPECT_EQ(a.vIntData, b.vIntData);
    EXPECT_EQ(a.vDoubleData, b.vDoubleData);
}

} // namespace

using WellStateTransferTest = OutputTest;

TEST_F(WellStateTransferTest, FileTypeKeepsTheStoredLayout)
{
    H5Type type(makeWellStateCompoundType());
    ASSERT_EQ(H5Tget_class(type), H5T_COMPOUND);
    // 256 bytes before the first member plus seven descriptors of 16 bytes: 256 + 112 = 368.
    EXPECT_EQ(H5Tget_size(type), 368u);
    ASSERT_EQ(H5Tget_nmembers(type), 7);
    const char* names[] = {"vPressures",      "vTemperatures", "vPhaseRates", "vPhaseRatesAtSC",
                           "vAverageDensity", "vIntData",      "vDoubleData"};
    for (unsigned m = 0; m < 7; ++m) {
        char* name = H5Tget_member_name(type, m);
        EXPECT_STREQ(name, names[m]);
        H5free_memory(name);
        // For example, vIntData is member 5 and starts at 256 + 80 = 336.
        EXPECT_EQ(H5Tget_member_offset(type, m), 256u + 16u * m);
        EXPECT_EQ(H5Tget_member_class(type, m), H5T_VLEN);
        H5Type member(H5Tget_member_type(type, m));
        // The super type of a variable-length type is the type of its elements: int for member 5,
        // double for the others.
        H5Type base(H5Tget_super(member));
        EXPECT_TRUE(H5Tequal(base, m == 5 ? H5T_NATIVE_INT : H5T_NATIVE_DOUBLE) > 0) << names[m];
    }
    // The in-memory element is the packed descriptor record, not the file's.
    EXPECT_EQ(H5Tget_size(wellStateMemoryType()), sizeof(WellStateArrays));
    // HDF5 matches compound members by name, so this list can sit at 0 in memory and at 256 in the
    // file, and the library converts between them.
    EXPECT_EQ(H5Tget_member_offset(wellStateMemoryType(), 0), 0u);
}

TEST_F(WellStateTransferTest, BindPointsAtTheListsAndUnpackCopiesBack)
{
    WellStateTransfer t;
    t.assignFrom(recordWith({1, 2, 3}, {4, 5}, {}));
    t.bindArrays();
    EXPECT_EQ(t.arrays.vPressures.len, 3u);
    // Equal pointers mean that binding copies nothing; a list resized afterwards would leave its
    // descriptor stale.
    EXPECT_EQ(t.arrays.vPressures.p, t.record.vPressures.data());
    EXPECT_EQ(t.arrays.vIntData.p, t.record.vIntData.data());
    EXPECT_EQ(t.arrays.vDoubleData.len, 0u);
    // An empty list is bound as length 0 with a null pointer.
    EXPECT_EQ(t.arrays.vDoubleData.p, nullptr);
    EXPECT_EQ(t.record.controls.size(), 1u);
}

TEST_F(WellStateTransferTest, RecordsRoundTripThroughTheFile)
{
    const WellStateRecord counted = recordWith({210.5, 200.25, 199.0}, {-1, 3}, {1, 2, 3, 4, 5});
    const WellStateRecord empty;
    writeColumns({{counted, empty}}, 2);
    const std::vector<WellStateRecord> back = readColumnOf(0);
    ASSERT_EQ(back.size(), 2u);
    expectStoredListsEqual(back[0], counted);
    EXPECT_EQ(back[0].vPressures.size(), 3u);
    EXPECT_EQ(back[0].vIntData.size(), 2u);
    EXPECT_EQ(back[0].vDoubleData.size(), 5u);
    EXPECT_TRUE(back[0].controls.empty());
    // Seven empty sequences come back as seven empty lists.
    expectStoredListsEqual(back[1], empty);
    EXPECT_TRUE(back[1].vPressures.empty());
}

TEST_F(WellStateTransferTest, ColumnOfThreeWellsReadsInWellOrder)
{
    std::vector<std::vector<WellStateRecord>> columns;
    for (int k = 0; k < 3; ++k) {
        std::vector<WellStateRecord> wells;
        // Well 2 in column 1 gets pressure 201, integers {2, 1} and shift 21, hence temperature
        // 371; swapped wells or columns would show.
        for (int w = 0; w < 3; ++w) wells.push_back(recordWith({100.0 * w + k}, {w, k}, {0.5 * k}, 10.0 * w + k));
        columns.push_back(wells);
    }
    writeColumns(columns, 3);
    EXPECT_EQ(extentOf("w.h5", "WELL_STATES"), (std::vector<hsize_t>{3, 3}));
    const std::vector<WellStateRecord> back = readColumnOf(2);
    ASSERT_EQ(back.size(), 3u);
    for (int w = 0; w < 3; ++w) expectStoredListsEqual(back[w], columns[2][w]);
}

TEST_F(WellStateTransferTest, ColumnBeyondTheStoredOnesIsRefused)
{
    // One stored column makes 0 the only valid index, so 1 is the first one refused. The file is
    // written before the child process reads it.
    writeColumns({{recordWith({1}, {1}, {1})}}, 1);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            readColumnOf(1);
        },
        testing::ExitedWithCode(kExitInputError),
        "^" + quoted("HDF5 error: cannot read column 1 of '/WELL_STATES' in file 'w.h5' (it holds 1 columns)\n") +
            "$");
}
