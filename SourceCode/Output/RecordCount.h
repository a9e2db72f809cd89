#pragma once
// The record count of an HDF5 output file: the length of /RESTART/TIMES.
// Record k of every model group belongs to /RESTART/TIMES[k], and the record
// being written is the last restart record.

#include <hdf5.h>

// Length of /RESTART/TIMES below the file (any location in it); 0 when the
// file has no restart group yet.
hsize_t storedRecordCount(hid_t file);
// storedRecordCount - 1; a file without restart records ends the run
// (there is no record to attach results to).
hsize_t currentRecordIndex(hid_t file);
