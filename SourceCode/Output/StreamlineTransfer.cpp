/*
 * Moves a streamline's cell and point lists through HDF5 variable-length descriptors and builds
 * the matching compound types. For a write, the descriptors are bound to the lists; after a read,
 * the library's arrays are copied into the lists and released. File and memory types come from one
 * builder and differ only in size and offsets.
 */
#include "Output/StreamlineTransfer.h"

#include <vector>

#include "Output/H5Handle.h"

namespace {

template <class T>
void unpack(hvl_t& descriptor, std::vector<T>& list)
{
    const T* first = static_cast<const T*>(descriptor.p);
    if (descriptor.len > 0 && first) list.assign(first, first + descriptor.len);
    else list.clear();
    // Freed only after the copy above. The memory must come from an HDF5 read: descriptors still
    // bound to a vector must not reach this call.
    if (descriptor.p) H5free_memory(descriptor.p);
    descriptor.p = nullptr;
    descriptor.len = 0;
}

// The point compound of the file; in memory StreamlinePoint has the same
// layout, which the static_asserts below make sure of.
hid_t buildPointType()
{
    h5Initialize();
    const hid_t type = H5Tcreate(H5T_COMPOUND, kStreamPointFileSize);
    H5Tinsert(type, "x", 0, H5T_NATIVE_DOUBLE);
    H5Tinsert(type, "y", 8, H5T_NATIVE_DOUBLE);
    H5Tinsert(type, "z", 16, H5T_NATIVE_DOUBLE);
    return type;
}

// Point lists go to HDF5 without conversion into another struct, so padding or reordered members
// would put coordinates at wrong offsets.
static_assert(sizeof(StreamlinePoint) == kStreamPointFileSize);
static_assert(offsetof(StreamlinePoint, x) == 0 && offsetof(StreamlinePoint, y) == 8 &&
              offsetof(StreamlinePoint, z) == 16);

hid_t buildStreamlineType(std::size_t size, std::size_t indicesOffset, std::size_t pointOffset)
{
    h5Initialize();
    H5Type point(buildPointType());
    H5Type pointSequence(H5Tvlen_create(point));
    const hid_t type = H5Tcreate(H5T_COMPOUND, size);
    // The compound keeps its own copy of each member type, so it does not depend on the local
    // handles.
    H5Tinsert(type, "Indices", indicesOffset, H5Helpers::vlenIntType());
    H5Tinsert(type, "Point", pointOffset, pointSequence);
    return type;
}

} // namespace

void StreamlineTransfer::bindArrays()
{
    // Any later change that reallocates a list leaves its descriptor dangling, so bind again after
    // editing the line.
    arrays.Indices.len = line.cells.size();
    arrays.Indices.p = line.cells.empty() ? nullptr : line.cells.data();
    arrays.Point.len = line.points.size();
    arrays.Point.p = line.points.empty() ? nullptr : line.points.data();
}

void StreamlineTransfer::unpackArrays()
{
    unpack(arrays.Indices, line.cells);
    unpack(arrays.Point, line.points);
}

hid_t makePointCompoundType()
{
    return buildPointType();
}

hid_t makeIndexPointCompoundType()
{
    return buildStreamlineType(kStreamlineFileSize, kStreamlineIndicesOffset, kStreamlinePointOffset);
}

hid_t streamlineMemoryType()
{
    static const hid_t type = buildStreamlineType(sizeof(StreamlineArrays), offsetof(StreamlineArrays, Indices),
                                                  offsetof(StreamlineArrays, Point));
    return type;
}
