/*
 * Runs the H5Helpers functions on real HDF5 files and checks what ends up stored: datasets that
 * grow by record, whole datasets, copies between files, maxima and the messages of failures. The
 * fixture creates t.h5 anew for each test, and the tests write through its handle file_. Readers
 * such as readAll and extentOf take a file name instead, so flush() first hands the buffered data
 * over while file_ stays open. In the growing datasets the records run along the last dimension,
 * so row-major read-backs list the records of one cell side by side.
 */
#include "Output/H5Helpers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <zlib.h>

#include "Output/H5Handle.h"
#include "Output/H5LayoutCheck.h"
#include "OutputTestSupport.h"

using namespace output_test;

namespace {

// The base fixture is set up before the file is created and torn down after it is closed, so the
// open file lies wholly within the base fixture's lifetime.
class H5HelpersTest : public OutputTest {
protected:
    // A new file "t.h5", open read-write for the test's writes.
    void SetUp() override
    {
        OutputTest::SetUp();
        file_ = createFileTruncated("t.h5");
    }
    void TearDown() override
    {
        // Tests that expect the process to end have reset file_ themselves, so this line also runs
        // on a handle that is already closed.
        file_.reset();
        OutputTest::TearDown();
    }
    // Closes the file so that the raw readers see everything written.
    void flush() { H5Fflush(file_, H5F_SCOPE_GLOBAL); }

    H5File file_;
};

} // namespace

TEST_F(H5HelpersTest, ColumnAppendsGrowTheWidthAndLeaveFillBelowShortColumns)
{
    // Five rows and no columns yet; the last argument is the chunk width, one column. The appends
    // below return the new width, so the results count 1, 2, 3.
    H5Helpers::createExtendable2D(file_, "A", H5T_NATIVE_DOUBLE, 5, 1);
    EXPECT_EQ(H5Helpers::appendToDataset(std::vector<double>{1, 2, 3, 4, 5}, file_, "A"), 1);
    EXPECT_EQ(H5Helpers::appendToDataset(std::vector<double>{6, 7, 8, 9, 10}, file_, "A"), 2);
    // Three values for a column of five: rows 3 and 4 are never written and read as the fill value
    // 0, at elements 3 * 3 + 2 = 11 and 4 * 3 + 2 = 14.
    EXPECT_EQ(H5Helpers::appendToDataset(std::vector<double>{11, 12, 13}, file_, "A"), 3);
    // An empty column returns 0 instead of a width and adds nothing, so the extent stays {5, 3}.
    EXPECT_EQ(H5Helpers::appendToDataset(std::vector<double>{}, file_, "A"), 0);
    flush();
    EXPECT_EQ(extentOf("t.h5", "A"), (std::vector<hsize_t>{5, 3}));
    // Row-major {5, 3}: column c of row r is element r * 3 + c.
    EXPECT_EQ(readAll<double>("t.h5", "A"),
              (std::vector<double>{1, 6, 11, 2, 7, 12, 3, 8, 13, 4, 9, 0, 5, 10, 0}));
}

TEST_F(H5HelpersTest, ZeroWidthCreatesNothing)
{
    // With zero rows no dataset is created at all. Callers then meet an absent dataset, for which
    // datasetLength gives 0 but datasetDims gives a negative status.
    H5Helpers::createExtendable2D(file_, "Z", H5T_NATIVE_INT, 0, 1);
    EXPECT_FALSE(H5Helpers::datasetExists(file_, "Z"));
    EXPECT_EQ(H5Helpers::datasetLength(file_, "Z"), 0);
    std::vector<hsize_t> dims;
    EXPECT_LT(H5Helpers::datasetDims(file_, "Z", dims), 0);
}

TEST_F(H5HelpersTest, RecordWritesReplaceTheirRecordAndKeepLaterOnesAligned)
{
    H5Helpers::createExtendable1D(file_, "E", H5T_NATIVE_DOUBLE, 1);
    H5Helpers::createExtendable2D(file_, "C", H5T_NATIVE_INT, 2, 1);
    H5Helpers::writeRecordElement(file_, "E", 1.5, 0);
    // The last argument is the record index, so writing record 0 twice leaves one record with the
    // later value, where an append would have made two.
    H5Helpers::writeRecordElement(file_, "E", 2.5, 0);  // same record again
    // Writing index 2 while only one record exists grows the dataset to three. The skipped record
    // 1 reads as 0.0, which keeps the index equal to the record number.
    H5Helpers::writeRecordElement(file_, "E", 4.5, 2);  // record 1 never written
    // The same rule for columns: record 1 is the first one written, so column 0 is left as fill.
    // The second write replaces column 1, and the rows read 0, 3 and 0, 4.
    H5Helpers::writeRecordColumn(std::vector<int>{1, 2}, file_, "C", 1);
    H5Helpers::writeRecordColumn(std::vector<int>{3, 4}, file_, "C", 1);
    // The append lands behind the highest record written, at index 3, and not in the gap at index
    // 1.
    H5Helpers::appendElement(file_, "E", 5.5);
    flush();
    EXPECT_EQ(readAll<double>("t.h5", "E"), (std::vector<double>{2.5, 0.0, 4.5, 5.5}));
    EXPECT_EQ(extentOf("t.h5", "C"), (std::vector<hsize_t>{2, 2}));
    EXPECT_EQ(readAll<int>("t.h5", "C"), (std::vector<int>{0, 3, 0, 4}));
}

TEST_F(H5HelpersTest, WholeDatasetsRoundTrip)
{
    const std::vector<double> d{0.5, -1.25, 1e300, std::numeric_limits<double>::infinity()};
    const std::vector<int> i{7, -8, 9};
    // The last argument chooses between creating the dataset (false) and overwriting an existing
    // one (true).
    H5Helpers::writeDoubleDataset(file_, "D", d, false);
    H5Helpers::writeIntDataset(file_, "I", i, false);
    const int raw[2] = {4, 5};
    H5Helpers::writeIntArray(file_, "R", raw, 2);
    // Nothing to write means no dataset, whether a count of 0 or an empty vector says so; readers
    // must be ready to find the name absent.
    H5Helpers::writeIntArray(file_, "NONE", raw, 0);
    H5Helpers::writeDoubleDataset(file_, "EMPTY", {}, false);
    // The overwrite keeps the element count of 4. FailuresNameTheFileAndTheDataset shows that
    // three values for a dataset of two end the run.
    H5Helpers::writeDoubleDataset(file_, "D", {1, 2, 3, 4}, true);
    std::vector<double> dBack;
    std::vector<int> iBack;
    std::vector<int> rBack;
    H5Helpers::readDoubleDataset(file_, "D", dBack);
    H5Helpers::readIntDataset(file_, "I", iBack);
    H5Helpers::readIntDataset(file_, "R", rBack);
    EXPECT_EQ(dBack, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(iBack, i);
    EXPECT_EQ(rBack, (std::vector<int>{4, 5}));
    EXPECT_FALSE(H5Helpers::datasetExists(file_, "NONE"));
    EXPECT_FALSE(H5Helpers::datasetExists(file_, "EMPTY"));
    // Fixed datasets are contiguous.
    flush();
    EXPECT_TRUE(chunkOf("t.h5", "I").empty());
}

TEST_F(H5HelpersTest, EmptyDatasetReadsAsEmptyVector)
{
    H5Helpers::createExtendable1D(file_, "E", H5T_NATIVE_INT, 1);
    // The vector starts filled so that the test can tell a read that empties it from one that
    // leaves it untouched.
    std::vector<int> values{1, 2, 3};
    H5Helpers::readIntDataset(file_, "E", values);
    EXPECT_TRUE(values.empty());
    // A dataset without records and an absent one both have length 0; only datasetExists tells
    // them apart.
    EXPECT_EQ(H5Helpers::datasetLength(file_, "E"), 0);
}

TEST_F(H5HelpersTest, ElementsReadByIndex)
{
    H5Helpers::createExtendable1D(file_, "E", H5T_NATIVE_DOUBLE, 1);
    H5Helpers::createExtendable1D(file_, "N", H5T_NATIVE_INT, 1);
    // E becomes 0, 10, 20, 30 and N becomes 0, -1, -2, -3, so index 2 of E is 20 and index 3 of N
    // is -3.
    for (int k = 0; k < 4; ++k) {
        H5Helpers::appendElement(file_, "E", 10.0 * k);
        H5Helpers::appendElement(file_, "N", -k);
    }
    double d = 0;
    int n = 0;
    H5Helpers::readDatasetElement(file_, "E", 2, d);
    H5Helpers::readDatasetElement(file_, "N", 3, n);
    EXPECT_EQ(d, 20.0);
    EXPECT_EQ(n, -3);
    // The chunk length in the file is the last argument given to createExtendable1D, one element
    // per chunk.
    EXPECT_EQ(chunkOf("t.h5", "E"), std::vector<hsize_t>{1});
}

TEST_F(H5HelpersTest, LeadingRecordsAndSlicesCopyIntoAnotherFile)
{
    H5Helpers::createExtendable1D(file_, "E", H5T_NATIVE_INT, 1);
    for (int k = 0; k < 5; ++k) H5Helpers::appendElement(file_, "E", 100 + k);
    H5Helpers::createExtendable2D(file_, "C", H5T_NATIVE_DOUBLE, 3, 1);
    for (int k = 0; k < 4; ++k) H5Helpers::appendToDataset(std::vector<double>{k + 0.1, k + 0.2, k + 0.3}, file_, "C");
    // The first list is the starting extent and the second the chunk shape. The last dimension
    // starts at 0 because no records exist yet, and one chunk holds one 2 x 2 record.
    H5Helpers::createExtendable(file_, "S", H5T_NATIVE_DOUBLE, {2, 2, 0}, {2, 2, 1});
    {
        H5Dataset s = openDataset(file_, "S");
        const hsize_t extent[3] = {2, 2, 3};
        // S was created without records, so the extent has to grow to three before the whole array
        // can be written with H5S_ALL.
        H5Dset_extent(s, extent);
        const std::vector<double> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // [r][c][t]
        H5Dwrite(s, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, all.data());
    }
    H5File target = createFileTruncated("u.h5");
    H5Helpers::createExtendable1D(target, "E", H5T_NATIVE_INT, 1);
    H5Helpers::createExtendable2D(target, "C", H5T_NATIVE_DOUBLE, 3, 1);
    H5Helpers::createExtendable(target, "S", H5T_NATIVE_DOUBLE, {2, 2, 0}, {2, 2, 1});
    // The record count comes first after the name; the last argument matches the rank of the
    // dataset, 1 for E and 2 for C.
    H5Helpers::copyLeadingRecords<int>(file_, target, "E", 2, 1);
    H5Helpers::copyLeadingRecords<double>(file_, target, "C", 3, 2);
    // Two of three slices are copied, so each run of three along the last dimension loses its
    // third value: 3, 6, 9 and 12 are missing from the target.
    H5Helpers::copyLeadingSlices(file_, target, "S", 2);
    // Copying zero records is allowed and leaves the two records already in the target alone.
    H5Helpers::copyLeadingRecords<int>(file_, target, "E", 0, 1);
    // Closing the target writes it out before the readers open it by name.
    target.reset();
    EXPECT_EQ(readAll<int>("u.h5", "E"), (std::vector<int>{100, 101}));
    EXPECT_EQ(extentOf("u.h5", "C"), (std::vector<hsize_t>{3, 3}));
    EXPECT_EQ(readAll<double>("u.h5", "C"), (std::vector<double>{0.1, 1.1, 2.1, 0.2, 1.2, 2.2, 0.3, 1.3, 2.3}));
    EXPECT_EQ(extentOf("u.h5", "S"), (std::vector<hsize_t>{2, 2, 2}));
    EXPECT_EQ(readAll<double>("u.h5", "S"), (std::vector<double>{1, 2, 4, 5, 7, 8, 10, 11}));
}

TEST_F(H5HelpersTest, ColumnMaximumOverRecords)
{
    H5Helpers::createExtendable(file_, "G", H5T_NATIVE_DOUBLE, {3, 2, 0}, {3, 2, 1});
    {
        H5Dataset g = openDataset(file_, "G");
        const hsize_t extent[3] = {3, 2, 3};
        H5Dset_extent(g, extent);
        // Column 1 of rows 0..2 over the three records: (1, 5, 2), (-4, -3, -9), (0, 0, 7).
        const std::vector<double> all{9, 9, 9, 1, 5, 2, 9, 9, 9, -4, -3, -9, 9, 9, 9, 0, 0, 7};
        // Element [r][c][t] sits at r * 6 + c * 3 + t, so column 1 of row 1 starts at 9 with -4,
        // -3, -9.
        H5Dwrite(g, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, all.data());
    }
    // The 9s in column 0 are larger than anything in column 1, so taking the wrong column would
    // show. Row 1 is all negative, so a maximum that started from 0 would give 0 and not -3.
    H5Helpers::writeColumnMaximum(file_, "G", "GMAX", 1);
    std::vector<double> maxima;
    H5Helpers::readDoubleDataset(file_, "GMAX", maxima);
    EXPECT_EQ(maxima, (std::vector<double>{5, -3, 7}));
}

TEST_F(H5HelpersTest, HdfFileProbeIsSilent)
{
    trux_test::writeFile("plain.txt", "not an HDF5 file\n");
    // The HDF5 library prints its error stack to stderr by default when a call fails. The probe is
    // expected to answer false for a text file and for a missing one without a word on either
    // stream.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(isHdf5File("plain.txt"));
    EXPECT_FALSE(isHdf5File("missing.h5"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The probe goes by file name while file_ is still open, so the file's header has to be on
    // disk before it can be recognised.
    flush();
    EXPECT_TRUE(isHdf5File("t.h5"));
}

TEST_F(H5HelpersTest, VariableStringTypeIsVariableSized)
{
    H5Type type(makeVariableStringType());
    EXPECT_EQ(H5Tget_class(type), H5T_STRING);
    // H5Tis_variable_str returns a positive number for yes, 0 for no and a negative one on
    // failure; comparing with > 0 keeps a failure from passing as yes.
    EXPECT_TRUE(H5Tis_variable_str(type) > 0);
    EXPECT_TRUE(H5Tis_variable_str(H5Helpers::varStringType()) > 0);
}

TEST_F(H5HelpersTest, FailuresNameTheFileAndTheDataset)
{
    // E ends up with rank 1 and one record, F with two elements; the messages below quote these
    // numbers.
    H5Helpers::createExtendable1D(file_, "E", H5T_NATIVE_DOUBLE, 1);
    H5Helpers::appendElement(file_, "E", 1.0);
    H5Helpers::writeIntDataset(file_, "F", {1, 2}, false);
    // The file is closed before the death tests: HDF5 locks open files, and
    // each death test's child runs this test again from its start.
    file_.reset();
    struct Case {
        // Runs in the death test's child on t.h5 opened again, and is expected to end the process
        // from inside the helper.
        std::function<void(hid_t file)> action;
        std::string message;
    };
    // F is refused in two ways: overwriting with three values fails on the count, and creating it
    // again fails because the name is taken. appendToDataset adds a column and so wants rank 2,
    // which E does not have.
    const std::vector<Case> cases{
        {[](hid_t f) {
             std::vector<double> v;
             H5Helpers::readDoubleDataset(f, "MISSING", v);
         },
         "HDF5 error: cannot open dataset '/MISSING' in file 't.h5'\n"},
        {[](hid_t f) {
             // E holds only record 0, so index 1 is the first one out of range.
             double d;
             H5Helpers::readDatasetElement(f, "E", 1, d);
         },
         "HDF5 error: cannot read record 1 of '/E' in file 't.h5' (it holds 1 records)\n"},
        {[](hid_t f) { H5Helpers::writeIntDataset(f, "F", {1, 2, 3}, true); },
         "HDF5 error: cannot write dataset '/F' in file 't.h5' (it holds 2 elements, 3 given)\n"},
        {[](hid_t f) { H5Helpers::writeIntDataset(f, "F", {1}, false); },
         "HDF5 error: cannot create dataset '/F' in file 't.h5'\n"},
        {[](hid_t f) { H5Helpers::appendToDataset(std::vector<int>{1}, f, "E"); },
         "HDF5 error: cannot use '/E' in file 't.h5' (rank 1, expected 2)\n"},
        {[](hid_t f) {
             // The target is valid and empty, so the refusal can only come from the source, which
             // has one record where three are asked for; the message names the source file.
             H5File other = createFileTruncated("v.h5");
             H5Helpers::createExtendable1D(other, "E", H5T_NATIVE_DOUBLE, 1);
             H5Helpers::copyLeadingRecords<double>(f, other, "E", 3, 1);
         },
         "HDF5 error: cannot copy 3 records of '/E' in file 't.h5' (it holds 1)\n"},
        {[](hid_t) { openFileReadOnly("nowhere/x.h5"); }, "HDF5 error: cannot open file 'nowhere/x.h5' for reading\n"},
    };
    // EXPECT_EXIT matches the child's stderr, and the pattern is anchored at both ends, so any
    // further output, such as the library's own error stack, would fail the case.
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                H5File f = openFileReadWrite("t.h5");
                c.action(f);
            },
            testing::ExitedWithCode(kExitInputError), "^" + quoted(c.message) + "$");
}

// Per-cell chunks, large and small, are stored without filters (deflating
// them took a core's worth of a threaded run) and read back the same bits,
// NaN and infinity included.
TEST_F(H5HelpersTest, ChunksAreStoredPlainAndReadBackUnchanged)
{
    const int cells = 5000;
    std::vector<double> column(static_cast<std::size_t>(cells));
    // The values vary from cell to cell: cell 0 is 200 + 0 - 1 = 199, cell 1 is 200 + 0.001 - 0.5
    // = 199.501.
    for (int i = 0; i < cells; ++i) column[static_cast<std::size_t>(i)] = 200.0 + 1e-3 * (i % 97) - 1.0 / (i + 1);
    column[7] = std::numeric_limits<double>::quiet_NaN();
    column[8] = -std::numeric_limits<double>::infinity();
    H5Helpers::createExtendable2D(file_, "LARGE", H5T_NATIVE_DOUBLE, static_cast<hsize_t>(cells), 1);
    H5Helpers::createExtendable2D(file_, "SMALL", H5T_NATIVE_DOUBLE, 5, 1);
    EXPECT_EQ(H5Helpers::appendToDataset(column, file_, "LARGE"), 1);
    // The same column is appended twice, so records 0 and 1 must both match it in the comparison
    // below.
    EXPECT_EQ(H5Helpers::appendToDataset(column, file_, "LARGE"), 2);
    EXPECT_EQ(H5Helpers::appendToDataset(std::vector<double>{1, 2, 3, 4, 5}, file_, "SMALL"), 1);
    flush();

    // Collects the filter ids from the dataset's creation properties. A count of 0 and the null
    // pointers tell H5Pget_filter2 that neither the filter's parameters nor its name are wanted.
    const auto filters = [this](const char* name) {
        H5Dataset dataset(H5Dopen2(file_, name, H5P_DEFAULT));
        H5PropertyList properties(H5Dget_create_plist(dataset));
        std::vector<H5Z_filter_t> found;
        for (int f = 0; f < H5Pget_nfilters(properties); ++f) {
            unsigned flags = 0;
            std::size_t count = 0;
            found.push_back(H5Pget_filter2(properties, static_cast<unsigned>(f), &flags, &count, nullptr, 0,
                                           nullptr, nullptr));
        }
        return found;
    };
    EXPECT_TRUE(filters("LARGE").empty());
    EXPECT_TRUE(filters("SMALL").empty());

    const std::vector<double> stored = readAll<double>("t.h5", "LARGE");
    // Asserted and not just expected, because the loop below indexes stored up to 2 * cells - 1.
    ASSERT_EQ(stored.size(), 2u * cells);
    for (int i = 0; i < cells; ++i)
        for (int record = 0; record < 2; ++record) {
            // The extent is {5000, 2} in row-major order, so both records of a cell are
            // neighbours: cell 7 is at elements 14 and 15.
            const double a = stored[static_cast<std::size_t>(2 * i + record)];
            const double b = column[static_cast<std::size_t>(i)];
            // Compares the bytes because the NaN in cell 7 is unequal to itself under ==.
            EXPECT_TRUE(std::memcmp(&a, &b, sizeof a) == 0) << "cell " << i << " record " << record;
        }
}

// The layout check reads object headers and layout messages itself before
// the library opens a dataset of a file opened for reading: it must accept
// every header and layout version and chunk index that the library writes
// (the oldest format, which the program writes, and the newest, with
// version-2 headers, version-4 layouts and the newer chunk indexes), and
// the values read back are the ones written.
TEST_F(H5HelpersTest, StoredLayoutsOfEveryFormatAreAccepted)
{
    for (const H5F_libver_t low : {H5F_LIBVER_EARLIEST, H5F_LIBVER_LATEST}) {
        SCOPED_TRACE(low == H5F_LIBVER_EARLIEST ? "earliest format" : "latest format");
        {
            H5PropertyList access(H5Pcreate(H5P_FILE_ACCESS));
            // Only the lower bound changes between the two passes. It sets the oldest format the
            // library may choose, so EARLIEST yields the old structures and LATEST forces the new
            // ones.
            ASSERT_GE(H5Pset_libver_bounds(access, low, H5F_LIBVER_LATEST), 0);
            H5File file(H5Fcreate("formats.h5", H5F_ACC_TRUNC, H5P_DEFAULT, access));
            ASSERT_TRUE(file.valid());
            // An empty chunk list keeps the default contiguous layout. The ASSERT macros return
            // from this lambda only, not from the test.
            const auto create = [&file](const char* name, hid_t type, std::vector<hsize_t> dims,
                                        std::vector<hsize_t> maximum, std::vector<hsize_t> chunk, bool deflate,
                                        const void* values) {
                H5Space space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), maximum.data()));
                H5PropertyList creation(H5Pcreate(H5P_DATASET_CREATE));
                if (!chunk.empty()) H5Pset_chunk(creation, static_cast<int>(chunk.size()), chunk.data());
                if (deflate) H5Pset_deflate(creation, 1);
                H5Dataset dataset(H5Dcreate2(file, name, type, space, H5P_DEFAULT, creation, H5P_DEFAULT));
                ASSERT_TRUE(dataset.valid()) << name;
                ASSERT_GE(H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values), 0) << name;
            };
            std::vector<int> ints(10);
            std::vector<double> doubles(2048);
            for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<int>(3 * i + 1);
            for (std::size_t i = 0; i < doubles.size(); ++i) doubles[i] = 0.5 * static_cast<double>(i);
            const hsize_t unlimited = H5S_UNLIMITED;
            // In the newest format the shape decides the chunk index: one unlimited dimension
            // gives an extensible array, a chunk as large as the dataset a single-chunk index,
            // fixed limits a fixed array, and two unlimited dimensions a version-2 B-tree.
            create("GROWING", H5T_NATIVE_INT, {10}, {unlimited}, {4}, false, ints.data());
            create("SINGLE", H5T_NATIVE_INT, {10}, {10}, {10}, false, ints.data());
            // Only the leading values of doubles are used here, 6 * 3 = 18, and 3 * 4 = 12 for the
            // next dataset.
            create("FIXED", H5T_NATIVE_DOUBLE, {6, 3}, {6, 3}, {2, 3}, false, doubles.data());
            create("TWO_UNLIMITED", H5T_NATIVE_DOUBLE, {3, 4}, {unlimited, unlimited}, {2, 2}, false, doubles.data());
            create("DEFLATED", H5T_NATIVE_DOUBLE, {2048}, {2048}, {1024}, true, doubles.data());
            create("PLAIN", H5T_NATIVE_INT, {10}, {10}, {}, false, ints.data());
        }
        // The block above has closed the file and everything in it. It is opened for reading here
        // because that is the case the layout check covers.
        H5File file = openFileReadOnly("formats.h5");
        std::vector<int> readInts;
        std::vector<double> readDoubles;
        for (const char* name : {"GROWING", "SINGLE", "PLAIN"}) {
            H5Helpers::readIntDataset(file, name, readInts);
            EXPECT_EQ(readInts.size(), 10u) << name;
            // The last element is 3 * 9 + 1 = 28; with chunks of 4 in GROWING it lies in the
            // third, partly filled chunk.
            EXPECT_EQ(readInts[9], 28) << name;
        }
        H5Helpers::readDoubleDataset(file, "DEFLATED", readDoubles);
        ASSERT_EQ(readDoubles.size(), 2048u);
        // The last element, 0.5 * 2047, lies in the second of the two deflated chunks.
        EXPECT_EQ(readDoubles[2047], 1023.5);
        for (const char* name : {"FIXED", "TWO_UNLIMITED"}) {
            H5Dataset dataset = openDataset(file, name);
            const std::vector<hsize_t> dims = H5Helpers::requiredDims(file, name, 2);
            // Starting at {0, 0} with the full dims covers the whole dataset, including the partly
            // filled edge chunk of TWO_UNLIMITED, where 3 rows meet chunks of 2.
            H5Helpers::requireWholeChunks(dataset, file, name, {0, 0}, dims);
        }
    }
}

// libhdf5 copies a whole chunk out of whatever a deflated chunk inflated to
// (a heap overflow for a damaged chunk): a chunk of a file opened for
// reading that inflates to less than a chunk, or a stored unfiltered chunk
// shorter than a chunk, is refused before the library reads it.
TEST_F(H5HelpersTest, ChunksThatAreNotWholeAreRefusedBeforeTheRead)
{
    // Each death test's child runs this test again from its start: the
    // fixture's file is closed first (HDF5 locks open files).
    file_.reset();
    // The chunk length is in elements while the messages count bytes: 1024 doubles are 8192 bytes,
    // and 128 are 1024.
    struct Case {
        const char* name;
        bool deflate;
        hsize_t chunk;
        const char* message;
    };
    // The plain dataset is small enough for its extent to fit in the file.
    for (const Case& c : {Case{"DEFLATED", true, 1024, "(a deflated chunk does not inflate to a chunk of 8192 bytes)"},
                          Case{"PLAIN", false, 128, "(a stored chunk holds 8 bytes, a chunk of it 1024)"}}) {
        SCOPED_TRACE(c.name);
        {
            H5File file = createFileTruncated("short.h5");
            // The dataset spans two chunks, but only the first is ever stored.
            const hsize_t dims = 2 * c.chunk;
            H5Space space(H5Screate_simple(1, &dims, nullptr));
            H5PropertyList creation(H5Pcreate(H5P_DATASET_CREATE));
            H5Pset_chunk(creation, 1, &c.chunk);
            if (c.deflate) H5Pset_deflate(creation, 1);
            H5Dataset dataset(H5Dcreate2(file, c.name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, creation, H5P_DEFAULT));
            ASSERT_TRUE(dataset.valid());
            // One double's bytes stored as the first chunk (deflated or not).
            const unsigned char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            unsigned char stored[64];
            // Goes into compress2 as the room in the buffer and comes back as the compressed
            // length. The plain branch sets it to 8 within the memcpy call.
            uLongf storedSize = sizeof stored;
            if (c.deflate) ASSERT_EQ(compress2(stored, &storedSize, value, sizeof value, 1), Z_OK);
            else std::memcpy(stored, value, storedSize = sizeof value);
            const hsize_t offset = 0;
            // H5Dwrite_chunk stores the bytes as they are, past the filter pipeline, which is how
            // a chunk of the wrong size gets into the file. The filter mask 0 says that no filter
            // was skipped, so a reader will inflate the DEFLATED chunk.
            ASSERT_GE(H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, &offset, storedSize, stored), 0);
        }
        // The file was closed at the end of the block above, so the child can open it for reading.
        // Only the child ends; the loop goes on to the next case.
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                H5File file = openFileReadOnly("short.h5");
                std::vector<double> values;
                H5Helpers::readDoubleDataset(file, c.name, values);
            },
            testing::ExitedWithCode(kExitInputError),
            "^" + quoted(std::string("HDF5 error: cannot read dataset '/") + c.name + "' in file 'short.h5' " +
                         c.message + "\n") + "$");
    }
}
