#pragma once
// The stored bytes of an HDF5 file, read past the library: the checks that
// must see what the file holds before the library trusts it (heap
// references, a dataset's storage layout) read them through this.  A read
// outside the file, or one that fails, ends the run:
//   "HDF5 error: cannot <action> '<path>' in file '<file>' (<what>)\n"
// (exit code kExitInputError).  Main thread only.

#include <hdf5.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace H5Helpers {

class H5FileBytes {
public:
    // The file that holds `location`; failures name `name` below it.
    H5FileBytes(hid_t location, const std::string& name, std::string action);

    std::uint64_t size() const { return size_; }

    [[noreturn]] void refuse(const std::string& what) const;

    // `size` bytes at byte `address` of the file, which must lie inside it.
    std::vector<unsigned char> bytesAt(std::uint64_t address, std::uint64_t size, const char* what);

private:
    hid_t location_;
    const std::string& name_;
    std::string action_;
    std::uint64_t size_ = 0;
    std::ifstream file_;
};

// HDF5's deflate filter stores at most about this many bytes in one.
inline constexpr std::uint64_t kLargestDeflateRatio = 1032;

// The unsigned little-endian number of `count` bytes (at most 8).
std::uint64_t littleEndian(const unsigned char* bytes, int count);

} // namespace H5Helpers
