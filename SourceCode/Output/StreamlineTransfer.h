#pragma once
// The STREAMLINES element: one traced streamline (StreamlinePolyline) and the
// variable-length descriptors through which its cells and points are
// written.
//
// File layout (a contract with other tools), built by
// makeIndexPointCompoundType: a compound of 128 bytes whose first 96 bytes
// belong to no member, then
//   Indices 96   variable-length sequence of native int (the cells),
//   Point   112  variable-length sequence of the point compound
// where the point compound (24 bytes) holds the native doubles "x" at 0,
// "y" at 8 and "z" at 16.  In memory the two descriptors form their own
// packed record, StreamlineArrays (streamlineMemoryType); HDF5 converts by
// member name.
//
// Ownership as for WellStateTransfer: bound descriptors point into the
// line's lists; after a read unpackArrays copies and releases the library's
// arrays.  The stop cells are never stored.

#include <cstddef>

#include <hdf5.h>

#include "Output/H5CommonTypes.h"
#include "Output/StreamlinePolyline.h"

struct StreamlineArrays {
    hvl_t Indices{0, nullptr};
    hvl_t Point{0, nullptr};
};

class StreamlineTransfer {
public:
    StreamlinePolyline line;
    StreamlineArrays arrays;

    // Indices from the cell list, Point from the point list (null address
    // for an empty list).
    void bindArrays();
    // After a read: the cell and point lists take the descriptors' elements;
    // the library's arrays are released and the descriptors cleared.
    void unpackArrays();
};

inline constexpr std::size_t kStreamlineFileSize = 128;
inline constexpr std::size_t kStreamlineIndicesOffset = 96;
inline constexpr std::size_t kStreamlinePointOffset = 112;
inline constexpr std::size_t kStreamPointFileSize = 24;

// New types with the file layouts above; the caller owns them.
hid_t makePointCompoundType();
hid_t makeIndexPointCompoundType();
// The in-memory type of StreamlineArrays; process-wide, never closed.
hid_t streamlineMemoryType();

template <>
struct H5MemoryType<StreamlineArrays> {
    static hid_t get() { return streamlineMemoryType(); }
};
