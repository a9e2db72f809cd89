/*
 * Reads raw byte ranges through its own file stream, bounded by the size measured once at
 * construction; a failed measurement, open or read ends the run through refuse.
 */
#include "Output/H5FileBytes.h"

#include <filesystem>
#include <utility>

#include "Output/H5Handle.h"

namespace H5Helpers {

// Only a reference to name is kept, so the caller's string must outlive this object.
H5FileBytes::H5FileBytes(hid_t location, const std::string& name, std::string action)
    : location_(location), name_(name), action_(std::move(action))
{
    const std::string fileName = h5FileName(location);
    std::error_code ec;
    size_ = std::filesystem::file_size(fileName, ec);
    if (ec) refuse("its file cannot be measured");
    file_.open(fileName, std::ios::binary);
    if (!file_) refuse("its file cannot be opened");
}

void H5FileBytes::refuse(const std::string& what) const
{
    h5Failure(location_, name_, action_, " (" + what + ")");
}

std::vector<unsigned char> H5FileBytes::bytesAt(std::uint64_t address, std::uint64_t size, const char* what)
{
    // Subtracting rather than adding keeps a huge size from wrapping past the check, before
    // anything is allocated: in a 100-byte file, address 90 allows at most 10 bytes.
    if (address > size_ || size > size_ - address)
        refuse(std::string(what) + " at address " + std::to_string(address) + " of " + std::to_string(size) +
               " bytes lies beyond the end of the file");
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(address));
    if (!file_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        refuse(std::string("cannot read ") + what + " at address " + std::to_string(address));
    return bytes;
}

std::uint64_t littleEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    // Starts from the last, most significant byte: {0x34, 0x12} gives 0x12, then 0x1234.
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

} // namespace H5Helpers
