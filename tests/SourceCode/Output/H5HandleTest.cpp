#include "Output/H5Handle.h"

#include "Output/H5Helpers.h"
#include "OutputTestSupport.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

using namespace output_test;

namespace {

class H5HandleTest : public OutputTest {};

// Number of file identifiers open in this process.
ssize_t openFileCount()
{
    return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
}

} // namespace

TEST_F(H5HandleTest, WriteSessionSharesOneOpenFileAndClosesItAtTheEnd)
{
    {
        H5File created = createFileTruncated("t.h5");
        H5Helpers::createExtendable1D(created, "E", H5T_NATIVE_DOUBLE, 1);
    }
    ASSERT_EQ(openFileCount(), 0);
    {
        const H5WriteSession session("t.h5");
        const ssize_t kept = openFileCount();
        EXPECT_GE(kept, 1);
        hid_t first = kInvalidHid;
        for (double value : {1.5, 2.5}) {
            H5File file = openFileReadWrite("t.h5");
            // The session's open file, not a second open.
            if (first == kInvalidHid) first = file.get();
            EXPECT_EQ(file.get(), first);
            EXPECT_EQ(openFileCount(), kept);
            H5Helpers::appendElement(file, "E", value);
        }
        // The writers' identifiers are gone, the session's open stays.
        EXPECT_EQ(openFileCount(), kept);
        // A session for the same file inside just shares the outer open.
        { const H5WriteSession inner("t.h5"); }
        EXPECT_EQ(openFileCount(), kept);
        H5File again = openFileReadWrite("t.h5");
        H5Helpers::appendElement(again, "E", 3.5);
    }
    EXPECT_EQ(openFileCount(), 0);
    EXPECT_EQ(readAll<double>("t.h5", "E"), (std::vector<double>{1.5, 2.5, 3.5}));
    // Without a session every open is its own again.
    H5File a = openFileReadWrite("t.h5");
    EXPECT_EQ(openFileCount(), 1);
}

TEST_F(H5HandleTest, ReadSessionSharesOneOpenFileAndClosesItAtTheEnd)
{
    {
        H5File created = createFileTruncated("t.h5");
        H5Helpers::createExtendable1D(created, "E", H5T_NATIVE_DOUBLE, 1);
        for (double value : {1.5, 2.5}) H5Helpers::appendElement(created, "E", value);
    }
    createFileTruncated("u.h5").reset();
    ASSERT_EQ(openFileCount(), 0);
    {
        const H5ReadSession session("t.h5");
        EXPECT_EQ(openFileCount(), 1);
        hid_t first = kInvalidHid;
        for (int k = 0; k < 3; ++k) {
            H5File file = openFileReadOnly("t.h5");
            if (first == kInvalidHid) first = file.get();
            EXPECT_EQ(file.get(), first);
            EXPECT_EQ(openFileCount(), 1);
            double value = 0.0;
            H5Helpers::readDatasetElement(file, "E", static_cast<hsize_t>(k % 2), value);
            EXPECT_EQ(value, k % 2 == 0 ? 1.5 : 2.5);
        }
        // Another file, or the same one for writing, is opened on its own.
        H5File other = openFileReadOnly("u.h5");
        EXPECT_EQ(openFileCount(), 2);
        other.reset();
        { const H5ReadSession inner("t.h5"); }
        EXPECT_EQ(openFileCount(), 1);
    }
    EXPECT_EQ(openFileCount(), 0);
    H5File a = openFileReadOnly("t.h5");
    H5File b = openFileReadOnly("t.h5");
    EXPECT_NE(a.get(), b.get());
}

TEST_F(H5HandleTest, ReadSessionForAnotherFileIsRefused)
{
    createFileTruncated("t.h5").reset();
    createFileTruncated("u.h5").reset();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            const H5ReadSession session("t.h5");
            const H5ReadSession other("u.h5");
        },
        testing::ExitedWithCode(255),
        "^" + quoted("HDF5 error: cannot keep file 'u.h5' open for reading while 't.h5' is kept open\n") + "$");
}

TEST_F(H5HandleTest, WriteSessionOpensEachDatasetOnce)
{
    {
        H5File created = createFileTruncated("t.h5");
        H5Helpers::createExtendable1D(created, "E", H5T_NATIVE_DOUBLE, 1);
        H5Group group(H5Gcreate2(created, "G", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        H5Helpers::createExtendable1D(group, "F", H5T_NATIVE_INT, 1);
    }
    auto openDatasets = [] { return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_DATASET); };
    {
        const H5WriteSession session("t.h5");
        hid_t first = kInvalidHid;
        for (double value : {1.0, 2.0, 3.0}) {
            H5File file = openFileReadWrite("t.h5");
            H5Dataset dataset = openDataset(file, "E");
            if (first == kInvalidHid) first = dataset.get();
            EXPECT_EQ(dataset.get(), first);
            H5Helpers::appendElement(file, "E", value);
            // Through a group and through the file: one dataset each.
            H5Group group = openGroup(file, "G");
            H5Helpers::appendElement(group, "F", static_cast<int>(value));
            H5Helpers::appendElement(file, "/G/F", static_cast<int>(10 * value));
        }
        EXPECT_EQ(openDatasets(), 2);
        EXPECT_FALSE(tryOpenDataset(openFileReadWrite("t.h5"), "MISSING").valid());
    }
    EXPECT_EQ(openDatasets(), 0);
    EXPECT_EQ(openFileCount(), 0);
    EXPECT_EQ(readAll<double>("t.h5", "E"), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(readAll<int>("t.h5", "G/F"), (std::vector<int>{1, 10, 2, 20, 3, 30}));
    // Outside a session a dataset open is its own.
    H5File file = openFileReadWrite("t.h5");
    H5Dataset a = openDataset(file, "E");
    H5Dataset b = openDataset(file, "E");
    EXPECT_NE(a.get(), b.get());
}

TEST_F(H5HandleTest, WriteSessionForAnotherFileIsRefused)
{
    createFileTruncated("t.h5").reset();
    createFileTruncated("u.h5").reset();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            const H5WriteSession session("t.h5");
            const H5WriteSession other("u.h5");
        },
        testing::ExitedWithCode(255),
        "^" + quoted("HDF5 error: cannot keep file 'u.h5' open for writing while 't.h5' is kept open\n") + "$");
}

// A full disk shows when the library writes what it holds back: at the
// close of a dataset (its chunk cache) or of the file (its metadata).  The
// run ends with a message naming the dataset and the file, with exit code 1
// and no crash on the way out (the library is not called again).
TEST_F(H5HandleTest, ACloseThatCannotWriteEndsTheRunNamingTheFile)
{
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            // The file may grow to 64 KB; the dataset's 400 KB stay in the
            // chunk cache until the dataset is closed.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
            H5File file = createFileTruncated("t.h5");
            H5Helpers::createExtendable2D(file, "E", H5T_NATIVE_DOUBLE, 50000, 1);
            // Values that would not deflate either, should a dataset ever
            // be stored deflated.
            std::vector<double> values(50000);
            std::uint64_t state = 12345;
            for (double& v : values) {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                v = static_cast<double>(state >> 11) * 0x1.0p-53;
            }
            H5Helpers::appendToDataset(values, file, "E");
            file.reset();
            std::exit(0);
        },
        testing::ExitedWithCode(1),
        "^" + quoted("HDF5 error: cannot close dataset '/E' in file 't.h5' (File too large)\n") + "$");
}
