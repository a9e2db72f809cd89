#pragma once
// The HDF5 element types that the output files share, and the mapping from
// a C++ element type to the HDF5 type that describes it in memory.
//
// The common handles (variable-length sequences of native int and native
// double, the variable-length string type) are created on first use and
// live until the process ends; callers never close them.  Types returned by
// the make... functions belong to the caller.
//
// H5MemoryType<T>::get() gives the in-memory type of an element of type T;
// the templates of H5Helpers use it to size their buffers and to convert.
// Specialisations exist for int, double and the transfer elements of the
// compound datasets (WellStateTransfer.h, StreamlineTransfer.h).

#include <hdf5.h>

// A new type: a copy of the library's null-terminated one-byte string type
// with variable size.  The caller owns it.
hid_t makeVariableStringType();

// True when the file opens as an HDF5 file (read-only); prints nothing.
bool isHdf5File(const char* fileName);

namespace H5Helpers {

// Variable-length sequence of native int / native double; variable string.
hid_t vlenIntType();
hid_t vlenDoubleType();
hid_t varStringType();

} // namespace H5Helpers

template <class T>
struct H5MemoryType;

template <>
struct H5MemoryType<int> {
    static hid_t get() { return H5T_NATIVE_INT; }
};

template <>
struct H5MemoryType<double> {
    static hid_t get() { return H5T_NATIVE_DOUBLE; }
};
