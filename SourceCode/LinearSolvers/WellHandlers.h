#pragma once
// Per-well handlers of the block linear system.
//
// When the wells are attached to a block linear system, every perforated
// well gets a handler that adds the well's blocks to the system matrix:
//   StdWellMLSBHandler (facility model 0): the well's SubRRBlk (one block
//     row per well block, all unknowns implicit) to the FF wrapper, and a
//     SubCOOBlk per direction over the perforations (cells x well blocks to
//     RF, well blocks x cells to FR).
//   GenWellMLSBHandler (facility model 1): the well's own two-by-two matrix
//     SysMatwrapper_GenWell (nodes, connections and their couplings) to FF;
//     to RF a wrapper with the perforation coupling and an empty
//     reservoir-to-connection list, to FR a wrapper with the transposed
//     perforation coupling and the connection-to-cell coupling of the
//     well's connection-perforation pairs (empty without pairs).
// The blocks belong to the system's wrappers; a handler owns only its count
// vectors (which the well's blocks borrow) and is owned by its well.
//
// BlockRowPlacement: where a well's rows lie, advanced well after well
// (with or without a handler) by its level-0 blocks, level-1 blocks,
// unknowns and equations; it starts at {nCells, 0, solution + nCells *
// nEquations, reducedVector + nCells * nPrimary}.

#include <cstdint>
#include <vector>

#include "Wells/MLSBHandler.h"

class BlockLinearSystem;
class SubCOOBlk;
class SubRRBlk;
class SysFRJwrapper;
class SysMatwrapper_GenWell;
class SysMatwrapper_System;
class SysRFJwrapper;
class Well;
struct LevelRecord;

struct BlockRowPlacement {
    std::int32_t firstBlock = 0;
    std::int32_t firstConnection = 0;
    double* fullVector = nullptr;
    double* reducedVector = nullptr;
    std::vector<LevelRecord>* levelRecords = nullptr;
};

class StdWellMLSBHandler : public MLSBHandler {
public:
    StdWellMLSBHandler(Well& well, SysMatwrapper_System& system, BlockRowPlacement& placement);
    ~StdWellMLSBHandler() override = default;

    // What the well reads for its pressure-stage record.
    int blockSize() const override { return reservoirBlockSize_; }
    const double* reservoirFacilityBlock(int perforation) const override;
    const double* facilityReservoirBlock(int perforation) const override;
    const double* wellDiagonalBlock(int block) const override;

    int reservoirBlockSize() const { return reservoirBlockSize_; }
    int couplingBlockEntries() const;
    const double* reservoirFacilityValues() const;
    const double* facilityReservoirValues() const;
    const double* wellDiagonalValues() const;
    const double* wellGraphValues() const;
    const double* connectionDiagonalValues() const { return nullptr; }

    std::int32_t wellBlockSize = 0;
    std::vector<int> wellImplicitCounts;
    SubRRBlk* wellBlockMatrix = nullptr;
    SubCOOBlk* reservoirWellCoupling = nullptr;
    SubCOOBlk* wellReservoirCoupling = nullptr;

private:
    int reservoirBlockSize_ = 0;
};

class GenWellMLSBHandler : public MLSBHandler {
public:
    GenWellMLSBHandler(Well& well, SysMatwrapper_System& system, BlockRowPlacement& placement);
    ~GenWellMLSBHandler() override = default;

    // What the well reads for its pressure-stage record.
    int blockSize() const override { return reservoirBlockSize_; }
    const double* reservoirFacilityBlock(int perforation) const override;
    const double* facilityReservoirBlock(int perforation) const override;
    const double* wellDiagonalBlock(int block) const override;
    const double* wellOffDiagonalBlock(int entry) const override;
    const double* connectionBlock() const override { return connectionDiagonalValues(); }

    int reservoirBlockSize() const { return reservoirBlockSize_; }
    int couplingBlockEntries() const;
    const double* reservoirFacilityValues() const;
    const double* facilityReservoirValues() const;
    const double* wellDiagonalValues() const;
    const double* wellGraphValues() const;
    const double* connectionDiagonalValues() const;

    std::int32_t wellBlockSize = 0;
    std::vector<int> wellImplicitCounts;
    std::vector<int> connectionImplicitCounts;
    SysMatwrapper_GenWell* wellMatrix = nullptr;
    SysRFJwrapper* reservoirWellWrapper = nullptr;
    SysFRJwrapper* wellReservoirWrapper = nullptr;

private:
    SubRRBlk* nodes_ = nullptr;
    SubRRBlk* connections_ = nullptr;
    SubCOOBlk* reservoirNodeCoupling_ = nullptr;
    SubCOOBlk* nodeReservoirCoupling_ = nullptr;
    int reservoirBlockSize_ = 0;
};

// The handler of `well` by its facility model (0 standard, 1 multisegment),
// stored in the well (the well's previous handler is deleted first) and
// returned.  Any other model: "Wrong facility model for MLSB handler!" at
// level 0 and exit code -1.
MLSBHandler* createMLSBHandler(Well& well, SysMatwrapper_System& system, BlockRowPlacement& placement);

// The factory the block system registers with the wells: the handler of
// `well` at the facility manager's index cursor `placement` in the block
// system `system` (its solution and reduced-vector rows are found from the
// cursor's unknown and equation offsets).
MLSBHandler* createBlockSystemHandler(Well& well, LinearSystem& system, const WellRowPlacement& placement);

// The placement of the first well of `system`.
BlockRowPlacement firstWellPlacement(BlockLinearSystem& system, std::vector<LevelRecord>& levelRecords);
// Moves the placement past `well`.
void advanceWellPlacement(BlockRowPlacement& placement, const Well& well);

// Attaches the wells in order: a handler for every well with perforations,
// the placement advanced past every well.  Does nothing for a system that
// is not a block system or has no system matrix yet.
class LinearSystem;
void attachWellHandlers(LinearSystem& system, const std::vector<Well*>& wells,
                        std::vector<LevelRecord>& levelRecords);
