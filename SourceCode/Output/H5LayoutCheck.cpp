#include "Output/H5LayoutCheck.h"

#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include <zlib.h>

#include "Output/H5FileBytes.h"
#include "Output/H5Handle.h"

namespace H5Helpers {

namespace {

// Stored forms (all little-endian).  An object header of version 1: version
// 1, a reserved byte, the message count (2 bytes), the reference count
// (4 bytes), the size of its first block (4 bytes), 4 bytes of padding, then
// the block; each message: type (2 bytes), size (2 bytes), flags, 3 reserved
// bytes, then its data.  Version 2: "OHDR", version 2, flags, the times
// (16 bytes, flag 0x20), the attribute limits (4 bytes, flag 0x10), the size
// of the first block (1, 2, 4 or 8 bytes by flags & 3), then the block and a
// checksum; each message: type (1 byte), size (2 bytes), flags, the creation
// order (2 bytes, header flag 0x04), then its data; a later block starts
// with "OCHK" and ends with a checksum.  A continuation message (type 0x10)
// gives the address and length (8 bytes each) of a later block.
constexpr unsigned kLayoutMessage = 0x0008;
constexpr unsigned kContinuationMessage = 0x0010;
// Blocks of one header that the walk follows at most.
constexpr std::size_t kMostHeaderBlocks = 4096;
// The library's largest chunk rank, the element size included.
constexpr std::size_t kMostChunkDimensions = 33;
constexpr int kChunkedClass = 2;

class HeaderWalk {
public:
    HeaderWalk(H5FileBytes& file, std::uint64_t address) : file_(file), address_(address) {}

    // The data of the header's layout message; nothing when the header is of
    // no version the walk knows or holds no layout message.
    std::optional<std::vector<unsigned char>> layoutMessage()
    {
        const std::vector<unsigned char> start = file_.bytesAt(address_, 6, "the dataset's object header");
        if (start[0] == 1) {
            const std::vector<unsigned char> prefix = file_.bytesAt(address_, 16, "the dataset's object header");
            pending_.push_back({address_ + 16, littleEndian(&prefix[8], 4)});
            return walk(false, 0);
        }
        if (std::memcmp(start.data(), "OHDR", 4) != 0 || start[4] != 2) return std::nullopt;
        const unsigned flags = start[5];
        std::uint64_t offset = 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
        const int sizeBytes = 1 << (flags & 3);
        const std::vector<unsigned char> size = file_.bytesAt(address_ + offset, sizeBytes, "the dataset's object header");
        offset += static_cast<std::uint64_t>(sizeBytes);
        pending_.push_back({address_ + offset, littleEndian(size.data(), sizeBytes)});
        return walk(true, (flags & 0x04) ? 6 : 4);
    }

private:
    // Walks the pending blocks' messages; `headerSize` is the size of a
    // message's header in version 2.
    std::optional<std::vector<unsigned char>> walk(bool version2, std::uint64_t headerSize)
    {
        if (!version2) headerSize = 8;
        bool first = true;
        while (!pending_.empty()) {
            auto [address, length] = pending_.front();
            pending_.erase(pending_.begin());
            if (!visited_.insert(address).second || visited_.size() > kMostHeaderBlocks)
                file_.refuse("its object header's blocks form a loop");
            std::vector<unsigned char> block = file_.bytesAt(address, length, "a block of the dataset's object header");
            std::uint64_t p = 0;
            std::uint64_t end = length;
            if (version2 && !first) {
                // "OCHK", the messages, a checksum.
                if (length < 8 || std::memcmp(block.data(), "OCHK", 4) != 0) return std::nullopt;
                p = 4;
                end = length - 4;
            }
            first = false;
            while (end - p >= headerSize) {
                const unsigned type = static_cast<unsigned>(littleEndian(&block[p], version2 ? 1 : 2));
                const std::uint64_t size = littleEndian(&block[p + (version2 ? 1 : 2)], 2);
                const std::uint64_t data = p + headerSize;
                if (size > end - data) file_.refuse("a message of its object header runs past its block");
                if (type == kLayoutMessage)
                    return std::vector<unsigned char>(block.begin() + static_cast<std::ptrdiff_t>(data),
                                                      block.begin() + static_cast<std::ptrdiff_t>(data + size));
                if (type == kContinuationMessage) {
                    if (size < 16) file_.refuse("a continuation message of its object header is too short");
                    pending_.push_back({littleEndian(&block[data], 8), littleEndian(&block[data + 8], 8)});
                }
                p = data + size;
            }
        }
        return std::nullopt;
    }

    H5FileBytes& file_;
    std::uint64_t address_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pending_;
    std::set<std::uint64_t> visited_;
};

// The chunk dimensions of a layout message (empty when it is not chunked or
// of no version the check knows).  Versions 1 and 2: rank, class, 5 reserved
// bytes, an address, 4-byte dimensions.  Version 3: class, rank, an address,
// 4-byte dimensions.  Version 4: class, flags, rank, the width of a
// dimension (1 to 8 bytes), the dimensions.
std::vector<std::uint64_t> chunkDimensions(H5FileBytes& file, const std::vector<unsigned char>& message)
{
    if (message.size() < 2) file.refuse("its layout message is empty");
    const unsigned version = message[0];
    std::size_t rank = 0;
    std::size_t first = 0;
    int width = 4;
    if (version == 1 || version == 2) {
        if (message.size() < 3 || message[2] != kChunkedClass) return {};
        rank = message[1];
        first = 16;
    } else if (version == 3) {
        if (message[1] != kChunkedClass) return {};
        if (message.size() < 3) file.refuse("its layout message is shorter than its chunk rank");
        rank = message[2];
        first = 11;
    } else if (version == 4) {
        if (message[1] != kChunkedClass) return {};
        if (message.size() < 5) file.refuse("its layout message is shorter than its chunk rank");
        rank = message[3];
        width = message[4];
        first = 5;
        if (width < 1 || width > 8)
            file.refuse("its layout message stores chunk dimensions of " + std::to_string(width) + " bytes");
    } else {
        return {};
    }
    if (rank < 2 || rank > kMostChunkDimensions)
        file.refuse("its layout message gives its chunks " + std::to_string(rank) + " dimensions");
    if (first + rank * static_cast<std::size_t>(width) > message.size())
        file.refuse("its layout message is shorter than its chunk dimensions");
    std::vector<std::uint64_t> dimensions(rank);
    for (std::size_t d = 0; d < rank; ++d) {
        dimensions[d] = littleEndian(&message[first + d * static_cast<std::size_t>(width)], width);
        if (dimensions[d] == 0) file.refuse("chunk dimension " + std::to_string(d) + " is 0");
    }
    return dimensions;
}

// The size of the deflate stream `raw` inflated, counted up to one block
// beyond `limit`; a stream that is damaged or ends early counts as
// limit + 1.
std::uint64_t inflatedSize(std::vector<unsigned char>& raw, std::uint64_t limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return limit + 1;
    stream.next_in = raw.data();
    stream.avail_in = static_cast<uInt>(raw.size());
    unsigned char out[16384];
    int status = Z_OK;
    while (status == Z_OK && stream.total_out <= limit) {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const std::uint64_t size = status == Z_STREAM_END ? stream.total_out : limit + 1;
    inflateEnd(&stream);
    return size;
}

} // namespace

StoredChunks requireSoundChunkDimensions(hid_t location, const std::string& name)
{
    H5O_info_t info{};
    if (H5Oget_info_by_name2(location, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
        info.type != H5O_TYPE_DATASET)
        return {};  // missing, or not a dataset: the open fails on its own
    // Addresses count from the end of the user block.
    const H5File file(H5Iget_file_id(location));
    const H5PropertyList creation(file.valid() ? H5Fget_create_plist(file) : kInvalidHid);
    hsize_t userBlock = 0;
    if (!creation.valid() || H5Pget_userblock(creation, &userBlock) < 0) h5Failure(location, name, "open dataset");
    H5FileBytes bytes(location, name, "open dataset");
    const std::optional<std::vector<unsigned char>> layout = HeaderWalk(bytes, userBlock + info.addr).layoutMessage();
    if (!layout) return {};
    return {chunkDimensions(bytes, *layout)};
}

void requireChunksOfElements(hid_t dataset, hid_t location, const std::string& name, const StoredChunks& chunks)
{
    if (chunks.dimensions.empty()) return;
    H5FileBytes bytes(location, name, "open dataset");
    const H5Space space(H5Dget_space(dataset));
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    if (rank < 0 || chunks.dimensions.size() != static_cast<std::size_t>(rank) + 1)
        bytes.refuse("its chunks have " + std::to_string(chunks.dimensions.size() - 1) +
                     " dimensions for an extent of rank " + std::to_string(rank));
    const H5Type type(H5Dget_type(dataset));
    const std::size_t elementSize = type.valid() ? H5Tget_size(type) : 0;
    if (chunks.dimensions.back() != elementSize)
        bytes.refuse("its chunks hold elements of " + std::to_string(chunks.dimensions.back()) +
                     " bytes, its type " + std::to_string(elementSize) + " bytes");
    // A chunk is stored in the file, deflated at most.
    const std::uint64_t room = bytes.size() * kLargestDeflateRatio;
    std::uint64_t chunkBytes = 1;
    for (std::uint64_t d : chunks.dimensions) {
        if (d > room || chunkBytes > room / d)
            bytes.refuse("a chunk of its stored dimensions cannot be stored in a file of " +
                         std::to_string(bytes.size()) + " bytes");
        chunkBytes *= d;
    }
}

bool openedForReading(hid_t location)
{
    const H5File file(H5Iget_file_id(location));
    unsigned intent = 0;
    return file.valid() && H5Fget_intent(file, &intent) >= 0 && (intent & H5F_ACC_RDWR) == 0;
}

void requireWholeChunks(hid_t dataset, hid_t location, const std::string& name, const std::vector<hsize_t>& start,
                        const std::vector<hsize_t>& count)
{
    if (openedForReading(dataset)) forEachStoredChunk(dataset, location, name, start, count, [](const StoredChunk&) {});
}

namespace detail {

void walkStoredChunks(hid_t dataset, hid_t location, const std::string& name, const std::vector<hsize_t>& start,
                      const std::vector<hsize_t>& count, void (*visit)(const StoredChunk&, void*), void* context)
{
    const H5PropertyList creation(H5Dget_create_plist(dataset));
    if (!creation.valid()) h5Failure(location, name, "read dataset", " (its storage cannot be read)");
    if (H5Pget_layout(creation) != H5D_CHUNKED) return;
    const int rank = static_cast<int>(start.size());
    for (hsize_t c : count)
        if (c == 0) return;
    std::vector<hsize_t> chunk(static_cast<std::size_t>(rank), 0);
    if (H5Pget_chunk(creation, rank, chunk.data()) != rank)
        h5Failure(location, name, "read dataset", " (its chunks cannot be read)");
    const H5Type type(H5Dget_type(dataset));
    std::uint64_t chunkBytes = type.valid() ? H5Tget_size(type) : 0;
    for (hsize_t c : chunk) {
        if (c == 0) h5Failure(location, name, "read dataset", " (its chunks cannot be read)");
        chunkBytes *= c;
    }
    const bool filtered = H5Pget_nfilters(creation) != 0;
    H5FileBytes bytes(location, name, "read dataset");
    // The program deflates large chunks and uses no other filter.
    if (filtered && (H5Pget_nfilters(creation) != 1 ||
                     H5Pget_filter2(creation, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr) != H5Z_FILTER_DEFLATE))
        bytes.refuse("its chunks are filtered otherwise than by deflate alone");
    std::vector<unsigned char> raw;

    std::vector<hsize_t> first(chunk.size());
    std::vector<hsize_t> last(chunk.size());
    for (std::size_t d = 0; d < chunk.size(); ++d) {
        first[d] = start[d] / chunk[d] * chunk[d];
        last[d] = (start[d] + count[d] - 1) / chunk[d] * chunk[d];
    }
    StoredChunk stored{first, HADDR_UNDEF, 0, filtered};
    for (;;) {
        unsigned filterMask = 0;
        stored.address = HADDR_UNDEF;
        stored.size = 0;
        if (H5Dget_chunk_info_by_coord(dataset, stored.offset.data(), &filterMask, &stored.address, &stored.size) >= 0 &&
            stored.address != HADDR_UNDEF) {
            if (stored.address > bytes.size() || stored.size > bytes.size() - stored.address)
                bytes.refuse("a chunk at address " + std::to_string(stored.address) + " of " +
                             std::to_string(stored.size) + " bytes lies beyond the end of the file");
            // A deflated chunk must inflate to a whole chunk: the library
            // copies a whole chunk out of whatever it inflated.
            std::uint64_t holds = stored.size;
            if (filtered && (filterMask & 1u) == 0) {
                raw.assign(static_cast<std::size_t>(stored.size), 0);
                std::uint32_t mask = 0;
                if (H5Dread_chunk(dataset, H5P_DEFAULT, stored.offset.data(), &mask, raw.data()) < 0)
                    bytes.refuse("a chunk cannot be read");
                holds = inflatedSize(raw, chunkBytes);
            }
            if (holds != chunkBytes && filtered && (filterMask & 1u) == 0)
                bytes.refuse("a deflated chunk does not inflate to a chunk of " + std::to_string(chunkBytes) +
                             " bytes");
            if (holds != chunkBytes)
                bytes.refuse("a stored chunk holds " + std::to_string(holds) + " bytes, a chunk of it " +
                             std::to_string(chunkBytes));
            visit(stored, context);
        }
        int d = rank - 1;
        while (d >= 0 && stored.offset[static_cast<std::size_t>(d)] == last[static_cast<std::size_t>(d)]) {
            stored.offset[static_cast<std::size_t>(d)] = first[static_cast<std::size_t>(d)];
            --d;
        }
        if (d < 0) break;
        stored.offset[static_cast<std::size_t>(d)] += chunk[static_cast<std::size_t>(d)];
    }
}

} // namespace detail

} // namespace H5Helpers
