/*
 * Carries a well state between its record of vectors and HDF5 variable-length descriptors. A write
 * copies the state in with assignFrom and then calls bindArrays; a read fills the descriptors and
 * unpackArrays moves their contents into the record. One member table drives both the file and the
 * memory compound, which keeps names and element types the same in the two.
 */
#include "Output/WellStateTransfer.h"

#include <vector>

#include "Output/H5Handle.h"

namespace {

// The seven stored members in file order: name, element type of the file's
// and memory's sequences.
struct Member {
    const char* name;
    bool isInt;
    std::size_t memoryOffset;
};

// The order here sets the file offsets, so moving or inserting an entry shifts the stored layout;
// the memory offsets follow the struct instead.
constexpr Member kMembers[] = {
    {"vPressures", false, offsetof(WellStateArrays, vPressures)},
    {"vTemperatures", false, offsetof(WellStateArrays, vTemperatures)},
    {"vPhaseRates", false, offsetof(WellStateArrays, vPhaseRates)},
    {"vPhaseRatesAtSC", false, offsetof(WellStateArrays, vPhaseRatesAtSC)},
    {"vAverageDensity", false, offsetof(WellStateArrays, vAverageDensity)},
    {"vIntData", true, offsetof(WellStateArrays, vIntData)},
    {"vDoubleData", false, offsetof(WellStateArrays, vDoubleData)},
};

// Lends the vector's storage without copying, so the list must outlive the descriptor's use and
// not be resized meanwhile.
template <class T>
void bind(std::vector<T>& list, hvl_t& descriptor)
{
    descriptor.len = list.size();
    descriptor.p = list.empty() ? nullptr : list.data();
}

template <class T>
void unpack(hvl_t& descriptor, std::vector<T>& list)
{
    const T* first = static_cast<const T*>(descriptor.p);
    if (descriptor.len > 0 && first) list.assign(first, first + descriptor.len);
    else list.clear();
    // The copy above must come first. Clearing the descriptor afterwards prevents a double free,
    // though a second call would empty the list.
    if (descriptor.p) H5free_memory(descriptor.p);
    descriptor.p = nullptr;
    descriptor.len = 0;
}

hid_t buildCompound(std::size_t size, bool fileLayout)
{
    h5Initialize();
    const hid_t type = H5Tcreate(H5T_COMPOUND, size);
    // File members are packed one descriptor apart: vIntData, the sixth, lies 5 * 16 = 80 bytes
    // after the first. The running offset is ignored for the memory layout.
    std::size_t fileOffset = kWellStateFirstMemberOffset;
    for (const Member& m : kMembers) {
        const std::size_t offset = fileLayout ? fileOffset : m.memoryOffset;
        H5Tinsert(type, m.name, offset,
                  m.isInt ? H5Helpers::vlenIntType() : H5Helpers::vlenDoubleType());
        fileOffset += sizeof(hvl_t);
    }
    return type;
}

} // namespace

void WellStateTransfer::assignFrom(const WellStateRecord& source)
{
    // Assignment may reallocate the lists, so descriptors bound earlier are stale until bindArrays
    // runs again.
    record = source;
}

void WellStateTransfer::bindArrays()
{
    bind(record.vPressures, arrays.vPressures);
    bind(record.vTemperatures, arrays.vTemperatures);
    bind(record.vPhaseRates, arrays.vPhaseRates);
    bind(record.vPhaseRatesAtSC, arrays.vPhaseRatesAtSC);
    bind(record.vAverageDensity, arrays.vAverageDensity);
    bind(record.vIntData, arrays.vIntData);
    bind(record.vDoubleData, arrays.vDoubleData);
}

void WellStateTransfer::unpackArrays()
{
    unpack(arrays.vPressures, record.vPressures);
    unpack(arrays.vTemperatures, record.vTemperatures);
    unpack(arrays.vPhaseRates, record.vPhaseRates);
    unpack(arrays.vPhaseRatesAtSC, record.vPhaseRatesAtSC);
    unpack(arrays.vAverageDensity, record.vAverageDensity);
    unpack(arrays.vIntData, record.vIntData);
    unpack(arrays.vDoubleData, record.vDoubleData);
}

hid_t makeWellStateCompoundType()
{
    static_assert(sizeof(hvl_t) == 16, "the file layout assumes 16-byte descriptors");
    return buildCompound(kWellStateFileSize, true);
}

hid_t wellStateMemoryType()
{
    // Built once on the first call and shared by later ones, so callers must not close it.
    static const hid_t type = buildCompound(sizeof(WellStateArrays), false);
    return type;
}
