#pragma once
// Checks the stored references of a dataset with variable-length elements
// before the library follows them.
//
// A variable-length sequence is stored as a reference into a global heap
// collection of the file (sequence length, collection address, object
// index).  The library trusts both the references and the collections: a
// collection whose stored size is absurd makes it allocate that size, and a
// collection whose objects do not tile it sends its walk over the objects
// into an endless loop; a damaged extent makes it allocate conversion
// buffers of the extent's size.  requireSoundHeapReferences first refuses a
// selection whose stored references could not fit in the file, then reads
// the raw stored
// elements of the chunks (or the contiguous block) that hold the selected
// elements and, for every non-empty sequence, checks from the file's own
// bytes that the collection lies inside the file, starts with its signature,
// is tiled by objects that fit it, and holds the object with room for the
// sequence.  A failed check ends the run:
//   "HDF5 error: cannot read dataset '<path>' in file '<file>' (<what>)\n"
// (exit code kExitInputError).  Main thread only.

#include <hdf5.h>

#include <string>
#include <vector>

namespace H5Helpers {

// `fileType`: the dataset's stored element type (a compound whose members,
// or itself, may be variable-length sequences of fixed-size elements);
// `start`/`count`: the selected block of elements.
void requireSoundHeapReferences(hid_t dataset, hid_t location, const std::string& name, hid_t fileType,
                                const std::vector<hsize_t>& start, const std::vector<hsize_t>& count);

} // namespace H5Helpers
