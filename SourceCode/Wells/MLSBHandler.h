#pragma once
// The per-well handler of the block linear system, as the wells see it, and
// the hook through which the linear-solver library makes handlers.
//
// The block linear system (above the wells) keeps, for every perforated
// well, the well's own matrix blocks and its coupling blocks with the
// perforated cells; the concrete handlers live with it.  A well owns the
// handler the facility manager gives it (Facility::mlsbHandler) and deletes
// it through the virtual destructor; it reads the handler's values when it
// packs its pressure-stage record (setupFacilityMatrix).
//
// Value layouts are the linear system's; the wells copy them in storage
// order:
//   reservoirFacilityBlock(k)  the reservoir equations of perforation k's
//                              cell by the well's unknowns (standard well:
//                              block-size values; multisegment well:
//                              equations per cell x block size)
//   facilityReservoirBlock(k)  the well's equations by that cell's unknowns
//                              (same sizes)
//   wellDiagonalBlock(i)       the diagonal block of well block (node) i
//   wellOffDiagonalBlock(m)    the block of entry m of the well's block
//                              graph (multisegment wells only)
//   connectionBlock()          the connection-to-connection part, its first
//                              value the first connection's diagonal entry
//                              (multisegment wells only)
//
// The factory is registered once by the linear-solver library (the block
// system does it when it is built); it is read on the calling thread while
// the facility manager creates handlers.

#include <cstdint>

class LinearSystem;
class Well;
struct LevelRecordSet;

class MLSBHandler {
public:
    virtual ~MLSBHandler() = default;

    // Block size of the system's reservoir block matrix.
    virtual int blockSize() const = 0;
    virtual const double* reservoirFacilityBlock(int perforation) const = 0;
    virtual const double* facilityReservoirBlock(int perforation) const = 0;
    virtual const double* wellDiagonalBlock(int block) const = 0;
    // Null for a well without them (the standard well).
    virtual const double* wellOffDiagonalBlock(int entry) const { return nullptr; }
    virtual const double* connectionBlock() const { return nullptr; }
};

// Where the rows and blocks of one well start in the linear system, as the
// facility manager walks the wells: the well's first level-0 block and
// level-1 connection, and its offsets in the system's unknown-indexed and
// equation-indexed arrays (the reservoir's cells come first).
struct WellRowPlacement {
    int firstBlock = 0;
    int firstConnection = 0;
    std::int64_t unknownOffset = 0;
    std::int64_t equationOffset = 0;
    // The model's variable set.
    LevelRecordSet* variables = nullptr;
};

// Makes the handler of `well` (a standard well for facility model 0, a
// multisegment well for 1) in the block system `system`; the caller stores
// it in the well.
using MLSBHandlerFactory = MLSBHandler* (*)(Well& well, LinearSystem& system, const WellRowPlacement& placement);

// Registers the factory (null unregisters).
void setMLSBHandlerFactory(MLSBHandlerFactory factory);
// The registered factory, null when none is.
MLSBHandlerFactory registeredMLSBHandlerFactory();
