/*
 * Checks the byte layout of the stored streamline type and a round trip of streamlines through a
 * file. Before a write, bindArrays prepares the variable-length descriptors from the line's lists;
 * after a read, unpackArrays rebuilds the lists from the descriptors HDF5 filled. Skipping either
 * call would leave lists and descriptors out of step.
 */
#include "Output/StreamlineTransfer.h"

#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "OutputTestSupport.h"

using namespace output_test;

using StreamlineTransferTest = OutputTest;

TEST_F(StreamlineTransferTest, FileTypesKeepTheStoredLayout)
{
    H5Type type(makeIndexPointCompoundType());
    EXPECT_EQ(H5Tget_size(type), 128u);
    ASSERT_EQ(H5Tget_nmembers(type), 2);
    char* first = H5Tget_member_name(type, 0);
    char* second = H5Tget_member_name(type, 1);
    EXPECT_STREQ(first, "Indices");
    EXPECT_STREQ(second, "Point");
    // HDF5 allocates the member names, so the caller must release them through the library.
    H5free_memory(first);
    H5free_memory(second);
    EXPECT_EQ(H5Tget_member_offset(type, 0), 96u);
    // A variable-length descriptor takes 16 bytes here: 96 + 16 = 112, and 112 + 16 = 128 is the
    // full size.
    EXPECT_EQ(H5Tget_member_offset(type, 1), 112u);
    H5Type points(H5Tget_member_type(type, 1));
    H5Type point(H5Tget_super(points));
    H5Type expected(makePointCompoundType());
    EXPECT_EQ(H5Tget_size(point), 24u);
    // H5Tequal returns a negative value on failure, so only a result above zero means equal.
    EXPECT_TRUE(H5Tequal(point, expected) > 0);
    ASSERT_EQ(H5Tget_nmembers(point), 3);
    for (unsigned m = 0; m < 3; ++m) {
        char* name = H5Tget_member_name(point, m);
        EXPECT_EQ(std::string(name), std::string(1, char('x' + m)));
        H5free_memory(name);
        EXPECT_EQ(H5Tget_member_offset(point, m), 8u * m);
    }
    EXPECT_EQ(H5Tget_size(streamlineMemoryType()), sizeof(StreamlineArrays));
}

TEST_F(StreamlineTransferTest, LineOfFourCellsAndFivePointsRoundTrips)
{
    StreamlineTransfer line;
    line.line.cells = {3, 1, 4, 1};
    line.line.points = {{0.1, 0.2, 0.5}, {1, 0.3, 0.5}, {0.4, 1, 0.5}, {0, 0.6, 0.5}, {0.7, 0.8, 0.9}};
    // Set only to show below that stop cells are not stored.
    line.line.stopCells = {9};
    line.bindArrays();
    StreamlineTransfer empty;
    empty.bindArrays();
    {
        // The inner scope closes the file before it is opened again for reading.
        H5File file = createFileTruncated("s.h5");
        H5Type type(makeIndexPointCompoundType());
        H5Helpers::createExtendable2D(file, "STREAMLINES", type, 2, 1);
        EXPECT_EQ(H5Helpers::appendToDataset(std::vector<StreamlineTransfer>{line, empty}, file, "STREAMLINES"), 1);
    }
    H5File file = openFileReadOnly("s.h5");
    H5Dataset dataset = openDataset(file, "STREAMLINES");
    // HDF5 fills these with lengths and pointers to memory it allocates during the read.
    std::vector<StreamlineArrays> packed(2);
    ASSERT_GE(H5Dread(dataset, streamlineMemoryType(), H5S_ALL, H5S_ALL, H5P_DEFAULT, packed.data()), 0);
    StreamlineTransfer back;
    back.arrays = packed[0];
    EXPECT_EQ(back.arrays.Indices.len, 4u);
    EXPECT_EQ(back.arrays.Point.len, 5u);
    back.unpackArrays();
    EXPECT_EQ(back.line.cells, line.line.cells);
    ASSERT_EQ(back.line.points.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(back.line.points[i].x, line.line.points[i].x);
        EXPECT_EQ(back.line.points[i].y, line.line.points[i].y);
        EXPECT_EQ(back.line.points[i].z, line.line.points[i].z);
    }
    EXPECT_TRUE(back.line.stopCells.empty());
    StreamlineTransfer second;
    second.arrays = packed[1];
    second.unpackArrays();
    EXPECT_TRUE(second.line.cells.empty());
    EXPECT_TRUE(second.line.points.empty());
}
