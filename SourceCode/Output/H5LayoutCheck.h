#pragma once
// Checks the stored layout of a chunked dataset, from the file's own bytes,
// before the library opens the dataset and before it reads a chunk.
//
// The library (libhdf5 1.10) trusts the chunk dimensions of a dataset's
// layout message: on opening it divides the extent by them (a dimension of
// 0 ends the process with a division by zero), and on reading it sizes a
// chunk's buffer by their product, the last dimension being the size of one
// element, but copies elements of the dataset's type out of it (a damaged
// last dimension makes it copy past the buffer) or allocates that product
// whatever it is.  requireSoundChunkDimensions walks the dataset's object
// header (either version, with its continuation blocks) to the layout
// message and refuses a chunked layout whose dimensions are 0 or do not fit
// in the message; requireChunksOfElements, once the dataset is open,
// refuses chunks whose dimensions are not one per dimension of the extent
// plus the element size of the stored type, or whose size could not be
// stored in the file.  A refusal ends the run:
//   "HDF5 error: cannot open dataset '<path>' in file '<file>' (<what>)\n"
// (exit code kExitInputError).  Main thread only.

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace H5Helpers {

// The chunk dimensions of a stored layout, the element size last; empty for
// a dataset that is not chunked (or whose header the check could not walk:
// the library then refuses it on its own).
struct StoredChunks {
    std::vector<std::uint64_t> dimensions;
};

// Whether the file of `location` was opened for reading only.
bool openedForReading(hid_t location);

StoredChunks requireSoundChunkDimensions(hid_t location, const std::string& name);
void requireChunksOfElements(hid_t dataset, hid_t location, const std::string& name, const StoredChunks& chunks);

} // namespace H5Helpers

namespace H5Helpers {

// One stored chunk of a dataset: its first element, its address and its
// stored size as the chunk index gives them, and whether it is filtered.
struct StoredChunk {
    std::vector<hsize_t> offset;
    haddr_t address;
    hsize_t size;
    bool filtered;
};

// Calls `visit` for every stored chunk of the chunked `dataset` that holds
// an element of the block start/count (row-major order); nothing for
// another layout.  Unfiltered chunks are checked first: the library sizes
// the buffer of a chunk it reads by the stored size but copies a whole
// chunk out of it, so the stored size must be the chunk's; a chunk must lie
// inside the file.  A refusal ends the run:
//   "HDF5 error: cannot read dataset '<path>' in file '<file>' (<what>)\n"
template <class Visit>
void forEachStoredChunk(hid_t dataset, hid_t location, const std::string& name, const std::vector<hsize_t>& start,
                        const std::vector<hsize_t>& count, Visit&& visit);

// The same check without a visit, in a file opened for reading only (the
// files the run writes are its own); every read of a chunked dataset calls
// it before the library reads.
void requireWholeChunks(hid_t dataset, hid_t location, const std::string& name, const std::vector<hsize_t>& start,
                        const std::vector<hsize_t>& count);

namespace detail {
// Non-template core of forEachStoredChunk.
void walkStoredChunks(hid_t dataset, hid_t location, const std::string& name, const std::vector<hsize_t>& start,
                      const std::vector<hsize_t>& count, void (*visit)(const StoredChunk&, void*), void* context);
} // namespace detail

template <class Visit>
void forEachStoredChunk(hid_t dataset, hid_t location, const std::string& name, const std::vector<hsize_t>& start,
                        const std::vector<hsize_t>& count, Visit&& visit)
{
    detail::walkStoredChunks(
        dataset, location, name, start, count,
        [](const StoredChunk& chunk, void* context) { (*static_cast<std::remove_reference_t<Visit>*>(context))(chunk); },
        &visit);
}

} // namespace H5Helpers
