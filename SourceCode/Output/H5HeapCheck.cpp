#include "Output/H5HeapCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "Output/H5FileBytes.h"
#include "Output/H5Handle.h"
#include "Output/H5LayoutCheck.h"

namespace H5Helpers {

namespace {

// Stored forms: a sequence reference is its length (4 bytes), the address
// of its collection (8 bytes) and its object index (4 bytes); a collection
// starts with "GCOL", version 1, three reserved bytes and its size
// (8 bytes); each object with its index (2 bytes), reference count
// (2 bytes), four reserved bytes and its size (8 bytes), then its data
// padded to a multiple of 8 bytes; object 0, the free space, gives the size
// of the whole rest, its header included.  All little-endian.
constexpr std::size_t kReferenceSize = 16;
constexpr std::uint64_t kCollectionHeaderSize = 16;
constexpr std::uint64_t kObjectHeaderSize = 16;

// One variable-length part of the stored element: its offset in the element
// and the size of one sequence element.
struct SequencePart {
    std::size_t offset;
    std::size_t elementSize;
};

class HeapReferenceCheck {
public:
    HeapReferenceCheck(hid_t location, const std::string& name) : file_(location, name, "read dataset") {}

    std::uint64_t fileSize() const { return file_.size(); }

    [[noreturn]] void refuse(const std::string& what) const { file_.refuse(what); }

    std::vector<unsigned char> bytesAt(std::uint64_t address, std::uint64_t size, const char* what)
    {
        return file_.bytesAt(address, size, what);
    }

    // Checks every reference of the stored elements in `raw`.
    void checkElements(const unsigned char* raw, std::size_t elements, std::size_t elementSize,
                       const std::vector<SequencePart>& parts)
    {
        for (std::size_t e = 0; e < elements; ++e)
            for (const SequencePart& part : parts) checkReference(raw + e * elementSize + part.offset, part.elementSize);
    }

private:
    void checkReference(const unsigned char* reference, std::size_t elementSize)
    {
        const std::uint64_t length = littleEndian(reference, 4);
        const std::uint64_t address = littleEndian(reference + 4, 8);
        const std::uint64_t index = littleEndian(reference + 12, 4);
        if (address == 0) return;  // an empty sequence
        const std::map<std::uint64_t, std::uint64_t>& objects = collection(address);
        const auto object = objects.find(index);
        if (object == objects.end() || index == 0)
            refuse("a sequence names object " + std::to_string(index) + " of the heap collection at address " +
                   std::to_string(address) + ", which holds no such object");
        if (length * elementSize > object->second)
            refuse("a sequence of " + std::to_string(length) + " elements is longer than its heap object (" +
                   std::to_string(object->second) + " bytes)");
    }

    // The objects (index -> size) of the collection at `address`, checked.
    const std::map<std::uint64_t, std::uint64_t>& collection(std::uint64_t address)
    {
        const auto known = collections_.find(address);
        if (known != collections_.end()) return known->second;
        const std::vector<unsigned char> header = bytesAt(address, kCollectionHeaderSize, "a heap collection");
        if (std::memcmp(header.data(), "GCOL", 4) != 0 || header[4] != 1)
            refuse("a sequence refers to address " + std::to_string(address) + ", where no heap collection starts");
        const std::uint64_t size = littleEndian(header.data() + 8, 8);
        if (size < kCollectionHeaderSize)
            refuse("the heap collection at address " + std::to_string(address) + " gives its size as " +
                   std::to_string(size) + " bytes");
        const std::vector<unsigned char> bytes = bytesAt(address, size, "the heap collection");
        std::map<std::uint64_t, std::uint64_t>& objects = collections_[address];
        std::uint64_t p = kCollectionHeaderSize;
        while (size - p >= kObjectHeaderSize) {
            const std::uint64_t index = littleEndian(&bytes[p], 2);
            const std::uint64_t objectSize = littleEndian(&bytes[p + 8], 8);
            // Object 0 is the free space; its size counts its header too.
            const std::uint64_t room = size - p;
            const bool fits = index == 0 ? objectSize >= kObjectHeaderSize && objectSize <= room
                                         : objectSize <= room && (objectSize + 7) / 8 * 8 <= room - kObjectHeaderSize;
            if (!fits)
                refuse("object " + std::to_string(index) + " of the heap collection at address " +
                       std::to_string(address) + " gives its size as " + std::to_string(objectSize) +
                       " bytes, which does not fit the collection");
            if (index != 0) objects[index] = objectSize;
            p += index == 0 ? objectSize : kObjectHeaderSize + (objectSize + 7) / 8 * 8;
        }
        return objects;
    }

    H5FileBytes file_;
    std::map<std::uint64_t, std::map<std::uint64_t, std::uint64_t>> collections_;
};

// The variable-length parts of the stored element type; false when one is
// not a sequence of fixed-size elements or is not stored as a 16-byte
// reference.
bool sequenceParts(hid_t fileType, std::vector<SequencePart>& parts)
{
    const auto add = [&parts](hid_t type, std::size_t offset) {
        const H5Type base(H5Tget_super(type));
        if (!base.valid() || H5Tdetect_class(base, H5T_VLEN) > 0 || H5Tget_size(type) != kReferenceSize)
            return false;
        parts.push_back({offset, H5Tget_size(base)});
        return true;
    };
    const H5T_class_t kind = H5Tget_class(fileType);
    if (kind == H5T_VLEN) return add(fileType, 0);
    if (kind != H5T_COMPOUND) return true;
    const int n = H5Tget_nmembers(fileType);
    for (int i = 0; i < n; ++i) {
        const H5Type member(H5Tget_member_type(fileType, static_cast<unsigned>(i)));
        if (!member.valid()) return false;
        const H5T_class_t memberKind = H5Tget_class(member);
        if (memberKind == H5T_COMPOUND) return false;
        if (memberKind == H5T_VLEN && !add(member, H5Tget_member_offset(fileType, static_cast<unsigned>(i))))
            return false;
    }
    return true;
}

} // namespace

void requireSoundHeapReferences(hid_t dataset, hid_t location, const std::string& name, hid_t fileType,
                                const std::vector<hsize_t>& start, const std::vector<hsize_t>& count)
{
    // The check reads the file's bytes: what the library still holds of a
    // file this process writes goes there first.
    H5Fflush(dataset, H5F_SCOPE_GLOBAL);
    HeapReferenceCheck check(location, name);
    std::vector<SequencePart> parts;
    if (!sequenceParts(fileType, parts)) check.refuse("its variable-length elements are not of the program's kind");
    if (parts.empty()) return;
    const std::size_t elementSize = H5Tget_size(fileType);
    // Every selected reference is stored in the file (the program writes
    // these datasets whole and uncompressed): a selection that could not fit
    // in it comes from a damaged extent, and the library would allocate
    // buffers of its size.
    std::uint64_t selected = 1;
    for (hsize_t c : count) selected = c == 0 || selected <= check.fileSize() / c ? selected * c : check.fileSize() + 1;
    if (selected > check.fileSize() / std::max<std::size_t>(elementSize, 1))
        check.refuse(std::to_string(selected) + " stored elements of " + std::to_string(elementSize) +
                     " bytes cannot fit in a file of " + std::to_string(check.fileSize()) + " bytes");
    const int rank = static_cast<int>(start.size());
    H5PropertyList creation(H5Dget_create_plist(dataset));
    if (!creation.valid()) check.refuse("its storage cannot be read");
    const H5D_layout_t layout = H5Pget_layout(creation);

    if (layout == H5D_CONTIGUOUS) {
        const haddr_t address = H5Dget_offset(dataset);
        if (address == HADDR_UNDEF) return;  // never written: fill values
        H5Space space(H5Dget_space(dataset));
        const hssize_t elements = space.valid() ? H5Sget_simple_extent_npoints(space) : -1;
        if (elements < 0) check.refuse("its extent cannot be read");
        const std::vector<unsigned char> raw =
            check.bytesAt(address, static_cast<std::uint64_t>(elements) * elementSize, "its stored elements");
        check.checkElements(raw.data(), static_cast<std::size_t>(elements), elementSize, parts);
        return;
    }
    if (layout != H5D_CHUNKED || H5Pget_nfilters(creation) != 0)
        check.refuse("its variable-length elements are not stored as the program stores them");

    std::vector<hsize_t> chunk(static_cast<std::size_t>(rank), 0);
    if (H5Pget_chunk(creation, rank, chunk.data()) != rank) check.refuse("its chunks cannot be read");
    std::size_t chunkElements = 1;
    for (hsize_t c : chunk) chunkElements *= static_cast<std::size_t>(c);
    // Every stored chunk holds a whole chunk (checked by the walk).
    std::vector<unsigned char> raw;
    forEachStoredChunk(dataset, location, name, start, count, [&](const StoredChunk& stored) {
        raw.assign(static_cast<std::size_t>(stored.size), 0);
        std::uint32_t filters = 0;
        if (H5Dread_chunk(dataset, H5P_DEFAULT, stored.offset.data(), &filters, raw.data()) < 0)
            check.refuse("a chunk cannot be read");
        check.checkElements(raw.data(), chunkElements, elementSize, parts);
    });
}

} // namespace H5Helpers
