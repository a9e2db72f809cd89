#pragma once
// Dataset utilities over HDF5 that the restart writer, the results writer and
// the model's state dumps share: growable datasets, whole-dataset writes and
// reads, single-element reads, record-indexed element and column writes,
// column appends and the copy of the leading records of a dataset from one
// file into another (a restarted run carries the history it resumes).
//
// Every function works on a location that the caller opened (a file or a
// group) and a dataset path relative to it; each opens and closes its own
// dataset and dataspace handles.
//
// Shapes: growable 1-D {n} (max unlimited, one element per record); growable
// 2-D {width, records} (a record is a column); fixed 1-D (contiguous); 3-D
// with records along the third dimension.  Chunk dimensions are the only
// creation property ever set: no fill value, filter or compression.
//
// Failures: the probes (datasetDims, datasetLength, datasetExists) report
// nothing.  Every other failure - a missing dataset, a rank or size that
// does not fit, a record beyond the stored ones, a failed create, extend,
// read or write - ends the run with a message that names the file and the
// dataset (h5Failure, exit code kExitInputError).  Writes never shrink a
// dimension.
//
// Element types: int and double (native), WellStateArrays and
// StreamlineArrays (the compound records); H5MemoryType<T> gives the
// in-memory type.  Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include <hdf5.h>

#include "Output/H5CommonTypes.h"
#include "Output/StreamlineTransfer.h"
#include "Output/WellStateTransfer.h"

namespace H5Helpers {

// Creation.  A growable 1-D dataset {0} with chunk {chunk}.
void createExtendable1D(hid_t location, const std::string& name, hid_t type, hsize_t chunk);
// A growable 2-D dataset {0, 0} with chunk {chunk0, chunk1}; nothing when
// chunk0 * chunk1 is 0.
void createExtendable2D(hid_t location, const std::string& name, hid_t type, hsize_t chunk0,
                        hsize_t chunk1);
// A growable dataset of any rank with the given initial dimensions and chunk
// (maximum unlimited in every dimension), stored without filters: deflating
// the per-cell chunks of a 36,000-cell flood cost 13 s of processor time in a
// 65 s run (zlib's level 1 packs these values at about 37 MB/s, to two
// thirds of their size), and on a run that uses every processor it took
// them from the simulation's team (8 threads ran that flood in 38 s against
// 25 s for 7).
void createExtendable(hid_t location, const std::string& name, hid_t type,
                      const std::vector<hsize_t>& dims, const std::vector<hsize_t>& chunk);

// Probes.  datasetDims: -1 when the dataset does not open, else 0 with dims
// resized to its rank and filled with its extent.  datasetLength: the first
// dimension, 0 when the dataset does not open.  datasetExists: it opens.
int datasetDims(hid_t location, const std::string& name, std::vector<hsize_t>& dims);
std::int32_t datasetLength(hid_t location, const std::string& name);
bool datasetExists(hid_t location, const std::string& name);

// Ends the run unless `elements` stored values of `elementSize` bytes fit in
// the open `dataset`'s file (uncompressed, or deflated at most about a
// thousandfold) and, for compact storage, in the dataset's header; every
// read sizes its buffers only after this check.
void requireStorableExtent(hid_t dataset, hid_t location, const std::string& name, hsize_t elements,
                           std::size_t elementSize);
// The extent of a dataset that must exist and have the given rank.
std::vector<hsize_t> requiredDims(hid_t location, const std::string& name, int rank);
// Ends the run unless the elements of the open `dataset` are of the kind of
// `memType` (same type class; for compounds and variable-length sequences
// the same kinds of members and base).  Every read checks it before HDF5
// converts a single element.
void requireElementKind(hid_t dataset, hid_t location, const std::string& name, hid_t memType);

// Whole 1-D datasets.  The writers do nothing for an empty vector; without
// `reopen` they create a fixed dataset of the vector's length, with it they
// write over the existing dataset, which must have that length.
void writeDoubleDataset(hid_t location, const std::string& name, const std::vector<double>& values,
                        bool reopen);
void writeIntDataset(hid_t location, const std::string& name, const std::vector<int>& values, bool reopen);
void writeIntArray(hid_t location, const std::string& name, const int* values, int count);
// The readers resize the vector to the dataset's length and read it all.
void readDoubleDataset(hid_t location, const std::string& name, std::vector<double>& values);
void readIntDataset(hid_t location, const std::string& name, std::vector<int>& values);

// Over a 3-D double dataset {n, m, t}: per row i the maximum over the third
// dimension of column k, written as a new fixed 1-D dataset of n doubles
// under `target` (nothing when n is 0).
void writeColumnMaximum(hid_t location, const std::string& source, const std::string& target, int column);

// Raw forms behind the templates below (element type given by memType).
namespace detail {
void readElement(hid_t location, const std::string& name, hsize_t index, hid_t memType, void* destination);
void writeElement(hid_t location, const std::string& name, hid_t memType, const void* value,
                  const hsize_t* record);
hsize_t writeColumn(hid_t location, const std::string& name, hid_t memType, const void* data, hsize_t count,
                    const hsize_t* record);
void readColumn(hid_t location, const std::string& name, hid_t memType, hsize_t column, std::size_t elementSize,
                std::vector<unsigned char>& buffer, hsize_t& count);
void copyLeadingRecords(hid_t source, hid_t destination, const std::string& name, hsize_t count, hid_t memType,
                        std::size_t elementSize, int rank);
} // namespace detail

// Reads element `index` of a 1-D dataset; an index beyond the extent ends
// the run.
template <class T>
void readDatasetElement(hid_t location, const std::string& name, hsize_t index, T& destination)
{
    detail::readElement(location, name, index, H5MemoryType<T>::get(), &destination);
}

// Appends one element to a growable 1-D dataset.
template <class T>
void appendElement(hid_t location, const std::string& name, const T& value)
{
    detail::writeElement(location, name, H5MemoryType<T>::get(), &value, nullptr);
}

// Writes element `record` of a growable 1-D dataset, extending it to
// record + 1 elements when it is shorter (elements in between keep the
// fill value); a later write of the same record replaces the value.
template <class T>
void writeRecordElement(hid_t location, const std::string& name, const T& value, hsize_t record)
{
    detail::writeElement(location, name, H5MemoryType<T>::get(), &value, &record);
}

// Appends the vector as the new last column of a growable 2-D dataset: the
// extent becomes {max(width, n), columns + 1}; rows beyond n of the new
// column keep the fill value.  Returns the new column count, or 0 without
// writing for an empty vector.
template <class T>
int appendToDataset(const std::vector<T>& column, hid_t location, const std::string& name)
{
    if (column.empty()) return 0;
    return static_cast<int>(
        detail::writeColumn(location, name, H5MemoryType<T>::get(), column.data(), column.size(), nullptr));
}

// Writes the vector as column `record` of a growable 2-D dataset, extending
// it to at least record + 1 columns (an empty vector only extends).
template <class T>
void writeRecordColumn(const std::vector<T>& column, hid_t location, const std::string& name, hsize_t record)
{
    detail::writeColumn(location, name, H5MemoryType<T>::get(), column.data(), column.size(), &record);
}

// The compound columns: the transfers' descriptors are gathered into packed
// records and written with the in-memory compound type.
int appendToDataset(const std::vector<WellStateTransfer>& column, hid_t location, const std::string& name);
int appendToDataset(const std::vector<StreamlineTransfer>& column, hid_t location, const std::string& name);
void writeRecordColumn(const std::vector<WellStateTransfer>& column, hid_t location, const std::string& name,
                       hsize_t record);

// Reads column k of a 2-D WELL_STATES dataset into the transfers'
// descriptors: the vector is resized to the dataset's width; the caller
// then calls unpackArrays on every element.  A column beyond the stored
// ones ends the run.
void readColumn(hid_t location, const std::string& name, hsize_t column, std::vector<WellStateTransfer>& values);

// Copies the first `count` records (along the last dimension) of a dataset
// from `source` to the dataset of the same name below `destination`, which
// is extended to the source's extent with the record dimension set to count
// (never shrinking).  Nothing when count is 0; a source with fewer records
// ends the run.
template <class T>
void copyLeadingRecords(hid_t source, hid_t destination, const std::string& name, hsize_t count, int rank)
{
    detail::copyLeadingRecords(source, destination, name, count, H5MemoryType<T>::get(), sizeof(T), rank);
}

// The same for a 3-D double dataset, one slice of the third dimension at a
// time.
void copyLeadingSlices(hid_t source, hid_t destination, const std::string& name, hsize_t count);

} // namespace H5Helpers
