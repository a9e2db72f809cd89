#pragma once
// The WELL_STATES element: one well's WellStateRecord and the variable-length
// descriptors through which its first seven lists are written and read.
//
// File layout (a contract with earlier files and other tools), built by
// makeWellStateCompoundType: a compound of 368 bytes whose first 256 bytes
// belong to no member, then seven variable-length sequences of 16 bytes:
//   vPressures 256, vTemperatures 272, vPhaseRates 288, vPhaseRatesAtSC 304,
//   vAverageDensity 320 (native double), vIntData 336 (native int),
//   vDoubleData 352 (native double).
// In memory the descriptors form their own packed record, WellStateArrays,
// described by wellStateMemoryType; HDF5 converts between the two types by
// member name, so the in-memory layout never has to mimic the file's.
//
// Ownership: before a write (bindArrays) the descriptors point into the
// record's own lists and own nothing; after a read the library allocated the
// arrays behind them, and unpackArrays copies them into the record's lists
// and releases them.  The control list of the record is never stored.

#include <cstddef>

#include <hdf5.h>

#include "Output/H5CommonTypes.h"
#include "Wells/WellStateRecord.h"

// The seven descriptors, in file member order.
struct WellStateArrays {
    hvl_t vPressures{0, nullptr};
    hvl_t vTemperatures{0, nullptr};
    hvl_t vPhaseRates{0, nullptr};
    hvl_t vPhaseRatesAtSC{0, nullptr};
    hvl_t vAverageDensity{0, nullptr};
    hvl_t vIntData{0, nullptr};
    hvl_t vDoubleData{0, nullptr};
};

class WellStateTransfer {
public:
    WellStateRecord record;
    WellStateArrays arrays;

    // Copies all eight members of `source` into `record` (the descriptors
    // are left alone).
    void assignFrom(const WellStateRecord& source);
    // Points every descriptor at its list: count := list size, address :=
    // first element (null for an empty list).
    void bindArrays();
    // After a read: each of the seven lists takes the descriptor's elements;
    // the library's arrays are released and the descriptors cleared.
    void unpackArrays();
};

// Sizes and offsets of the file element.
inline constexpr std::size_t kWellStateFileSize = 368;
inline constexpr std::size_t kWellStateFirstMemberOffset = 256;

// A new compound type with the file layout above; the caller owns it.
hid_t makeWellStateCompoundType();
// The in-memory type of WellStateArrays; process-wide, never closed.
hid_t wellStateMemoryType();

template <>
struct H5MemoryType<WellStateArrays> {
    static hid_t get() { return wellStateMemoryType(); }
};
