#include "Output/H5Helpers.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "Output/H5FileBytes.h"
#include "Output/H5Handle.h"
#include "Output/H5HeapCheck.h"
#include "Output/H5LayoutCheck.h"

namespace H5Helpers {

namespace {

// Extent of an open dataset; a rank other than `rank` (when given) ends the
// run.
std::vector<hsize_t> extentOf(hid_t dataset, hid_t location, const std::string& name, int rank = -1)
{
    H5Space space(H5Dget_space(dataset));
    const int n = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    if (n < 0) h5Failure(location, name, "read the extent of");
    if (rank >= 0 && n != rank)
        h5Failure(location, name, "use", " (rank " + std::to_string(n) + ", expected " + std::to_string(rank) + ")");
    std::vector<hsize_t> dims(static_cast<std::size_t>(n));
    if (n > 0) H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    return dims;
}

void setExtent(hid_t dataset, hid_t location, const std::string& name, const std::vector<hsize_t>& dims)
{
    if (H5Dset_extent(dataset, dims.data()) < 0) h5Failure(location, name, "extend dataset");
}

// Grows `current` to cover `wanted` in every dimension (never shrinks).
std::vector<hsize_t> grown(std::vector<hsize_t> current, const std::vector<hsize_t>& wanted)
{
    for (std::size_t i = 0; i < current.size(); ++i) current[i] = std::max(current[i], wanted[i]);
    return current;
}

bool hasVariableLength(hid_t memType)
{
    return H5Tdetect_class(memType, H5T_VLEN) > 0 || H5Tis_variable_str(memType) > 0;
}

// Selects the block start/count in the file space of `dataset` and reads or
// writes it from/to `buffer` through a memory space of the block's shape.
// The name of member i of a compound type (empty when it has none).
std::string memberName(hid_t compound, int i)
{
    char* name = H5Tget_member_name(compound, static_cast<unsigned>(i));
    if (name == nullptr) return std::string();
    std::string text(name);
    H5free_memory(name);
    return text;
}

// Whether a file element type is of the kind of the program's memory type:
// the same class and size and, for compounds and variable-length sequences,
// members or base of the same kinds.  Compound members pair by name (as HDF5
// converts them): every file member names a distinct member of the memory
// type.  (HDF5 converts between types of one class; a stored element of
// another kind - a mutated or foreign file - must not reach the conversion:
// two file members of one name would both be converted into the same
// memory member.)
bool sameKind(hid_t fileType, hid_t memType)
{
    const H5T_class_t kind = H5Tget_class(fileType);
    if (kind == H5T_NO_CLASS || kind != H5Tget_class(memType)) return false;
    if (kind == H5T_VLEN) {
        const H5Type fileBase(H5Tget_super(fileType));
        const H5Type memBase(H5Tget_super(memType));
        return fileBase.valid() && memBase.valid() && sameKind(fileBase, memBase);
    }
    // Numbers of another width (a 15-byte float read as a double) make
    // libhdf5 read past the stored chunk.
    if (kind != H5T_COMPOUND) return H5Tget_size(fileType) == H5Tget_size(memType);
    const int n = H5Tget_nmembers(fileType);
    if (n < 0 || n != H5Tget_nmembers(memType)) return false;
    std::vector<bool> paired(static_cast<std::size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        const std::string name = memberName(fileType, i);
        const int m = name.empty() ? -1 : H5Tget_member_index(memType, name.c_str());
        if (m < 0 || m >= n || paired[static_cast<std::size_t>(m)]) return false;
        paired[static_cast<std::size_t>(m)] = true;
        const H5Type fileMember(H5Tget_member_type(fileType, static_cast<unsigned>(i)));
        const H5Type memMember(H5Tget_member_type(memType, static_cast<unsigned>(m)));
        if (!fileMember.valid() || !memMember.valid() || !sameKind(fileMember, memMember)) return false;
    }
    return true;
}

// The arrays that the library allocates for the variable-length parts of the
// elements of one read.  A read that fails part-way has allocated arrays for
// the elements converted so far, in its own conversion buffer, where no
// reclaim reaches them: the read frees them itself.  After a read that
// succeeded they belong to the caller's buffer (released with free, as the
// library's default allocator's arrays are).
struct VariableLengthArrays {
    std::unordered_set<void*> blocks;
    static void* allocate(std::size_t size, void* info)
    {
        void* block = std::malloc(size);
        if (block != nullptr) static_cast<VariableLengthArrays*>(info)->blocks.insert(block);
        return block;
    }
    static void release(void* block, void* info)
    {
        static_cast<VariableLengthArrays*>(info)->blocks.erase(block);
        std::free(block);
    }
    void releaseAll()
    {
        for (void* block : blocks) std::free(block);
        blocks.clear();
    }
};

// The transfer property list of this thread's writes, with a conversion
// buffer of `bytes`: made once per thread and resized when a write needs
// another size (making a list copies every default property: a tenth of the
// time of a one-element write, and a record writes some twenty).  Never
// closed: it lives to the end of the process, which does not call the
// library at exit.  Reads make their own (they install an allocator on it).
hid_t writeTransfer(std::size_t bytes)
{
    thread_local const hid_t list = H5Pcreate(H5P_DATASET_XFER);
    thread_local std::size_t size = 0;
    if (list < 0) return list;
    if (size != bytes) {
        if (H5Pset_buffer(list, bytes, nullptr, nullptr) < 0) return kInvalidHid;
        size = bytes;
    }
    return list;
}

void transferBlock(hid_t dataset, hid_t location, const std::string& name, hid_t memType,
                   const std::vector<hsize_t>& start, const std::vector<hsize_t>& count, void* buffer, bool write)
{
    H5Space fileSpace(H5Dget_space(dataset));
    H5Space memSpace(H5Screate_simple(static_cast<int>(count.size()), count.data(), nullptr));
    if (!fileSpace.valid() || !memSpace.valid() ||
        H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr) < 0)
        h5Failure(location, name, write ? "write dataset" : "read dataset");
    // HDF5 converts between the memory and the file type through a scratch
    // buffer of 1 MB by default, allocated and cleared afresh on every
    // transfer: for the one-record writes of every report step that cost more
    // than the rest of a small run. A buffer sized to the block does the same
    // conversion in one pass.
    hsize_t elements = 1;
    for (const hsize_t c : count) elements *= c;
    const H5Type fileType(H5Dget_type(dataset));
    if (!write) requireElementKind(dataset, location, name, memType);
    if (!write) requireWholeChunks(dataset, location, name, start, count);
    if (!write && hasVariableLength(memType)) requireSoundHeapReferences(dataset, location, name, fileType, start, count);
    const std::size_t elementSize =
        std::max(H5Tget_size(memType), fileType.valid() ? H5Tget_size(fileType) : std::size_t(0));
    const std::size_t bufferBytes = std::max<std::size_t>(elements * elementSize, 64);
    if (elementSize == 0) h5Failure(location, name, write ? "write dataset" : "read dataset");
    if (write) {
        const hid_t transfer = writeTransfer(bufferBytes);
        if (transfer < 0 || H5Dwrite(dataset, memType, memSpace, fileSpace, transfer, buffer) < 0)
            h5Failure(location, name, "write dataset");
        return;
    }
    H5PropertyList transfer(H5Pcreate(H5P_DATASET_XFER));
    if (!transfer.valid() || H5Pset_buffer(transfer, bufferBytes, nullptr, nullptr) < 0)
        h5Failure(location, name, "read dataset");
    VariableLengthArrays arrays;
    if (hasVariableLength(memType) &&
        H5Pset_vlen_mem_manager(transfer, &VariableLengthArrays::allocate, &arrays, &VariableLengthArrays::release,
                                &arrays) < 0)
        h5Failure(location, name, "read dataset");
    if (H5Dread(dataset, memType, memSpace, fileSpace, transfer, buffer) < 0) {
        arrays.releaseAll();
        h5Failure(location, name, "read dataset");
    }
}

// Releases the arrays that a read of variable-length elements allocated.
void reclaim(hid_t memType, const std::vector<hsize_t>& count, void* buffer)
{
    if (!hasVariableLength(memType)) return;
    H5Space space(H5Screate_simple(static_cast<int>(count.size()), count.data(), nullptr));
    H5Dvlen_reclaim(memType, space, H5P_DEFAULT, buffer);
}

void createFixed1D(hid_t location, const std::string& name, hid_t type, hsize_t n, const void* data)
{
    h5Initialize();
    H5Space space(H5Screate_simple(1, &n, nullptr));
    H5Dataset dataset(H5Dcreate2(location, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!dataset.valid()) h5Failure(location, name, "create dataset");
    if (H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0)
        h5Failure(location, name, "write dataset");
}

void overwrite1D(hid_t location, const std::string& name, hid_t type, hsize_t n, const void* data)
{
    H5Dataset dataset = openDataset(location, name);
    const std::vector<hsize_t> dims = extentOf(dataset, location, name, 1);
    if (dims[0] != n)
        h5Failure(location, name, "write dataset",
                  " (it holds " + std::to_string(dims[0]) + " elements, " + std::to_string(n) + " given)");
    if (H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0)
        h5Failure(location, name, "write dataset");
}

template <class T>
void readWhole(hid_t location, const std::string& name, hid_t type, std::vector<T>& values)
{
    H5Dataset dataset = openDataset(location, name);
    const std::vector<hsize_t> dims = extentOf(dataset, location, name, 1);
    if (dims[0] == 0) {
        values.clear();
        return;
    }
    requireElementKind(dataset, location, name, type);
    requireStorableExtent(dataset, location, name, dims[0], sizeof(T));
    requireWholeChunks(dataset, location, name, {0}, dims);
    values.resize(dims[0]);
    if (H5Dread(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
        h5Failure(location, name, "read dataset");
}

} // namespace

// Ends the run unless `elements` values of `elementSize` bytes could be
// stored in the dataset's file: uncompressed they need that many bytes of
// it, compressed by HDF5's deflate filter at most about a thousandth.  A
// damaged extent must not become an allocation of its size.
void requireStorableExtent(hid_t dataset, hid_t location, const std::string& name, hsize_t elements,
                           std::size_t elementSize)
{
    hsize_t fileSize = 0;
    const H5File file(H5Iget_file_id(dataset));
    if (!file.valid() || H5Fget_filesize(file, &fileSize) < 0) h5Failure(location, name, "read dataset");
    const H5PropertyList creation(H5Dget_create_plist(dataset));
    const int filters = creation.valid() ? H5Pget_nfilters(creation) : -1;
    if (filters < 0) h5Failure(location, name, "read dataset");
    const hsize_t room = filters == 0 ? fileSize : fileSize * kLargestDeflateRatio;
    if (elementSize == 0 || elements > room / elementSize)
        h5Failure(location, name, "read dataset",
                  " (its " + std::to_string(elements) + " elements cannot be stored in a file of " +
                      std::to_string(fileSize) + " bytes)");
    // Compact storage keeps the values in the dataset's header: it must
    // hold them all (libhdf5 copies the extent's size out of it).
    if (H5Pget_layout(creation) == H5D_COMPACT && H5Dget_storage_size(dataset) < elements * elementSize)
        h5Failure(location, name, "read dataset",
                  " (its compact storage holds fewer than its " + std::to_string(elements) + " elements)");
}

void requireElementKind(hid_t dataset, hid_t location, const std::string& name, hid_t memType)
{
    const H5Type fileType(H5Dget_type(dataset));
    if (!fileType.valid() || !sameKind(fileType, memType))
        h5Failure(location, name, "read dataset", " (its elements are not of the type the program stores there)");
}

void createExtendable(hid_t location, const std::string& name, hid_t type, const std::vector<hsize_t>& dims,
                      const std::vector<hsize_t>& chunk)
{
    h5Initialize();
    const std::vector<hsize_t> maximum(dims.size(), H5S_UNLIMITED);
    H5Space space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), maximum.data()));
    H5PropertyList properties(H5Pcreate(H5P_DATASET_CREATE));
    if (!space.valid() || !properties.valid() ||
        H5Pset_chunk(properties, static_cast<int>(chunk.size()), chunk.data()) < 0)
        h5Failure(location, name, "create dataset");
    H5Dataset dataset(H5Dcreate2(location, name.c_str(), type, space, H5P_DEFAULT, properties, H5P_DEFAULT));
    if (!dataset.valid()) h5Failure(location, name, "create dataset");
}

void createExtendable1D(hid_t location, const std::string& name, hid_t type, hsize_t chunk)
{
    createExtendable(location, name, type, {0}, {chunk});
}

void createExtendable2D(hid_t location, const std::string& name, hid_t type, hsize_t chunk0, hsize_t chunk1)
{
    if (chunk0 * chunk1 == 0) return;
    createExtendable(location, name, type, {0, 0}, {chunk0, chunk1});
}

int datasetDims(hid_t location, const std::string& name, std::vector<hsize_t>& dims)
{
    H5Dataset dataset = tryOpenDataset(location, name);
    if (!dataset.valid()) return -1;
    H5Space space(H5Dget_space(dataset));
    const int n = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    if (n < 0) return -1;
    dims.assign(static_cast<std::size_t>(n), 0);
    if (n > 0) H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    return 0;
}

std::int32_t datasetLength(hid_t location, const std::string& name)
{
    std::vector<hsize_t> dims;
    if (datasetDims(location, name, dims) < 0 || dims.empty()) return 0;
    return static_cast<std::int32_t>(dims[0]);
}

bool datasetExists(hid_t location, const std::string& name)
{
    return tryOpenDataset(location, name).valid();
}

std::vector<hsize_t> requiredDims(hid_t location, const std::string& name, int rank)
{
    H5Dataset dataset = openDataset(location, name);
    return extentOf(dataset, location, name, rank);
}

void writeDoubleDataset(hid_t location, const std::string& name, const std::vector<double>& values, bool reopen)
{
    if (values.empty()) return;
    if (reopen) overwrite1D(location, name, H5T_NATIVE_DOUBLE, values.size(), values.data());
    else createFixed1D(location, name, H5T_NATIVE_DOUBLE, values.size(), values.data());
}

void writeIntDataset(hid_t location, const std::string& name, const std::vector<int>& values, bool reopen)
{
    if (values.empty()) return;
    if (reopen) overwrite1D(location, name, H5T_NATIVE_INT, values.size(), values.data());
    else createFixed1D(location, name, H5T_NATIVE_INT, values.size(), values.data());
}

void writeIntArray(hid_t location, const std::string& name, const int* values, int count)
{
    if (count <= 0) return;
    createFixed1D(location, name, H5T_NATIVE_INT, static_cast<hsize_t>(count), values);
}

void readDoubleDataset(hid_t location, const std::string& name, std::vector<double>& values)
{
    readWhole(location, name, H5T_NATIVE_DOUBLE, values);
}

void readIntDataset(hid_t location, const std::string& name, std::vector<int>& values)
{
    readWhole(location, name, H5T_NATIVE_INT, values);
}

void writeColumnMaximum(hid_t location, const std::string& source, const std::string& target, int column)
{
    H5Dataset dataset = openDataset(location, source);
    const std::vector<hsize_t> dims = extentOf(dataset, location, source, 3);
    const hsize_t n = dims[0];
    if (column < 0 || static_cast<hsize_t>(column) >= dims[1])
        h5Failure(location, source, "read column " + std::to_string(column) + " of",
                  " (it has " + std::to_string(dims[1]) + " columns)");
    std::vector<double> result(n, 0.0);
    std::vector<double> slice(n, 0.0);
    if (n > 0 && dims[2] > 0) {
        const std::vector<hsize_t> count{n, 1, 1};
        transferBlock(dataset, location, source, H5T_NATIVE_DOUBLE, {0, hsize_t(column), 0}, count, result.data(),
                      false);
        for (hsize_t s = 1; s < dims[2]; ++s) {
            transferBlock(dataset, location, source, H5T_NATIVE_DOUBLE, {0, hsize_t(column), s}, count,
                          slice.data(), false);
            for (hsize_t i = 0; i < n; ++i) result[i] = std::max(result[i], slice[i]);
        }
    }
    if (n > 0) createFixed1D(location, target, H5T_NATIVE_DOUBLE, n, result.data());
}

namespace detail {

void readElement(hid_t location, const std::string& name, hsize_t index, hid_t memType, void* destination)
{
    H5Dataset dataset = openDataset(location, name);
    const std::vector<hsize_t> dims = extentOf(dataset, location, name, 1);
    if (index >= dims[0])
        h5Failure(location, name, "read record " + std::to_string(index) + " of",
                  " (it holds " + std::to_string(dims[0]) + " records)");
    transferBlock(dataset, location, name, memType, {index}, {1}, destination, false);
}

void writeElement(hid_t location, const std::string& name, hid_t memType, const void* value, const hsize_t* record)
{
    H5Dataset dataset = openDataset(location, name);
    const std::vector<hsize_t> dims = extentOf(dataset, location, name, 1);
    const hsize_t index = record ? *record : dims[0];
    setExtent(dataset, location, name, {std::max(dims[0], index + 1)});
    transferBlock(dataset, location, name, memType, {index}, {1}, const_cast<void*>(value), true);
}

hsize_t writeColumn(hid_t location, const std::string& name, hid_t memType, const void* data, hsize_t count,
                    const hsize_t* record)
{
    H5Dataset dataset = openDataset(location, name);
    const std::vector<hsize_t> dims = extentOf(dataset, location, name, 2);
    const hsize_t column = record ? *record : dims[1];
    const std::vector<hsize_t> extent{std::max(dims[0], count), std::max(dims[1], column + 1)};
    setExtent(dataset, location, name, extent);
    if (count > 0) transferBlock(dataset, location, name, memType, {0, column}, {count, 1}, const_cast<void*>(data), true);
    return column + 1;
}

void readColumn(hid_t location, const std::string& name, hid_t memType, hsize_t column, std::size_t elementSize,
                std::vector<unsigned char>& buffer, hsize_t& count)
{
    H5Dataset dataset = openDataset(location, name);
    const std::vector<hsize_t> dims = extentOf(dataset, location, name, 2);
    if (column >= dims[1])
        h5Failure(location, name, "read column " + std::to_string(column) + " of",
                  " (it holds " + std::to_string(dims[1]) + " columns)");
    count = dims[0];
    requireStorableExtent(dataset, location, name, count, elementSize);
    buffer.assign(count * elementSize, 0);
    if (count > 0) transferBlock(dataset, location, name, memType, {0, column}, {count, 1}, buffer.data(), false);
}

void copyLeadingRecords(hid_t source, hid_t destination, const std::string& name, hsize_t count, hid_t memType,
                        std::size_t elementSize, int rank)
{
    if (count == 0) return;
    H5Dataset from = openDataset(source, name);
    std::vector<hsize_t> dims = extentOf(from, source, name, rank);
    if (dims.back() < count)
        h5Failure(source, name, "copy " + std::to_string(count) + " records of",
                  " (it holds " + std::to_string(dims.back()) + ")");
    dims.back() = count;
    hsize_t elements = 1;
    for (hsize_t d : dims) elements = d == 0 || elements <= std::numeric_limits<hsize_t>::max() / d ? elements * d : std::numeric_limits<hsize_t>::max();
    requireStorableExtent(from, source, name, elements, elementSize);
    std::vector<unsigned char> buffer(elements * elementSize, 0);
    const std::vector<hsize_t> start(dims.size(), 0);
    if (elements > 0) transferBlock(from, source, name, memType, start, dims, buffer.data(), false);

    H5Dataset to = openDataset(destination, name);
    const std::vector<hsize_t> current = extentOf(to, destination, name, rank);
    setExtent(to, destination, name, grown(current, dims));
    if (elements > 0) {
        transferBlock(to, destination, name, memType, start, dims, buffer.data(), true);
        reclaim(memType, dims, buffer.data());
    }
}

} // namespace detail

int appendToDataset(const std::vector<WellStateTransfer>& column, hid_t location, const std::string& name)
{
    std::vector<WellStateArrays> packed;
    packed.reserve(column.size());
    for (const WellStateTransfer& t : column) packed.push_back(t.arrays);
    return appendToDataset(packed, location, name);
}

int appendToDataset(const std::vector<StreamlineTransfer>& column, hid_t location, const std::string& name)
{
    std::vector<StreamlineArrays> packed;
    packed.reserve(column.size());
    for (const StreamlineTransfer& t : column) packed.push_back(t.arrays);
    return appendToDataset(packed, location, name);
}

void writeRecordColumn(const std::vector<WellStateTransfer>& column, hid_t location, const std::string& name,
                       hsize_t record)
{
    std::vector<WellStateArrays> packed;
    packed.reserve(column.size());
    for (const WellStateTransfer& t : column) packed.push_back(t.arrays);
    writeRecordColumn(packed, location, name, record);
}

void readColumn(hid_t location, const std::string& name, hsize_t column, std::vector<WellStateTransfer>& values)
{
    std::vector<unsigned char> buffer;
    hsize_t count = 0;
    detail::readColumn(location, name, wellStateMemoryType(), column, sizeof(WellStateArrays), buffer, count);
    values.resize(count);
    const auto* packed = reinterpret_cast<const WellStateArrays*>(buffer.data());
    for (hsize_t i = 0; i < count; ++i) values[i].arrays = packed[i];
}

void copyLeadingSlices(hid_t source, hid_t destination, const std::string& name, hsize_t count)
{
    if (count == 0) return;
    H5Dataset from = openDataset(source, name);
    const std::vector<hsize_t> dims = extentOf(from, source, name, 3);
    if (dims[2] < count)
        h5Failure(source, name, "copy " + std::to_string(count) + " records of",
                  " (it holds " + std::to_string(dims[2]) + ")");
    H5Dataset to = openDataset(destination, name);
    const std::vector<hsize_t> current = extentOf(to, destination, name, 3);
    requireStorableExtent(from, source, name, dims[0] * dims[1], sizeof(double));
    setExtent(to, destination, name, grown(current, {dims[0], dims[1], count}));
    std::vector<double> slice(dims[0] * dims[1]);
    if (slice.empty()) return;
    const std::vector<hsize_t> block{dims[0], dims[1], 1};
    for (hsize_t j = 0; j < count; ++j) {
        transferBlock(from, source, name, H5T_NATIVE_DOUBLE, {0, 0, j}, block, slice.data(), false);
        transferBlock(to, destination, name, H5T_NATIVE_DOUBLE, {0, 0, j}, block, slice.data(), true);
    }
}

} // namespace H5Helpers
