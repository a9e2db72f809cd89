#pragma once
// Per-well handlers of the block linear system, and the pressure-stage
// records the system builds from them.
//
// When the wells are attached to a block linear system
// (BlockLinearSystem::createMLSBHandlers), every perforated well gets a
// handler that adds the well's blocks to the system matrix:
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
// What both kinds share (the node blocks, the two perforation couplings and
// the reads of their values) is WellBlockHandler.  The blocks belong to the
// system's wrappers; a handler owns only its count vectors (which the
// well's blocks borrow) and is owned by its well.  A handler takes what it
// needs of the well when it is made; afterwards it reads only its own
// blocks and the control-row weight the well hands it (MLSBHandler).
//
// Block layouts (column-major, as the system stores them), per perforation
// k: reservoirFacilityBlock(k) the reservoir equations of k's cell by the
// well's unknowns (block size x equations per well block), and
// facilityReservoirBlock(k) the well's equations by that cell's unknowns
// (equations per well block x block size); wellDiagonalBlock(i) the
// diagonal block of well block (node) i.
//
// BlockRowPlacement: where a well's rows lie, advanced well after well
// (with or without a handler) by its level-0 blocks, level-1 blocks,
// unknowns and equations; it starts at {nCells, 0, solution + nCells *
// nEquations, reducedVector + nCells * nPrimary}.

#include <cstdint>
#include <vector>

#include "LinearSolvers/FacilityMatrixRecord.h"
#include "Formulations/Facility.h"

class BlockLinearSystem;
class SubCOOBlk;
class SubRRBlk;
class SysFRJwrapper;
class SysMatwrapper_GenWell;
class SysMatwrapper_System;
class SysRFJwrapper;
struct LevelRecord;

struct BlockRowPlacement {
    std::int32_t firstBlock = 0;
    std::int32_t firstConnection = 0;
    double* fullVector = nullptr;
    double* reducedVector = nullptr;
    std::vector<LevelRecord>* levelRecords = nullptr;
};

class WellBlockHandler : public MLSBHandler {
public:
    ~WellBlockHandler() override = default;
    WellBlockHandler(const WellBlockHandler&) = delete;
    WellBlockHandler& operator=(const WellBlockHandler&) = delete;

    // Block size of the system's reservoir block matrix.
    int blockSize() const { return reservoirBlockSize_; }
    int perforationCount() const { return perforationCount_; }
    const double* reservoirFacilityBlock(int perforation) const;
    const double* facilityReservoirBlock(int perforation) const;
    const double* wellDiagonalBlock(int block) const;
    // The block of entry m of the well's block graph, and the
    // connection-to-connection part (its first value the first connection's
    // diagonal entry); null for a well without them (the standard well).
    virtual const double* wellOffDiagonalBlock(int entry) const { return nullptr; }
    virtual const double* connectionBlock() const { return nullptr; }

    // The well's pressure-stage record from the current values of its blocks
    // and the control-row weight the well handed over last.  The record is
    // shaped at its first fill (rows, perforated cells, block size); later
    // fills only rewrite values.
    virtual void setupFacilityMatrix(FacilityMatrixRecord& record) const = 0;

    // Equations per well block, and every well block's implicit count.
    std::int32_t wellBlockSize = 0;
    std::vector<int> wellImplicitCounts;

protected:
    // The node blocks of `well` at `placement` (not yet added to a wrapper)
    // and what the record needs of the well.  A well with fewer perforation
    // cells or blocks than perforations ends the run (internal error).
    WellBlockHandler(const Facility& well, SysMatwrapper_System& system, const BlockRowPlacement& placement);
    // The perforation couplings: the cells' equations by the nodes'
    // unknowns, and the other way round.
    void couplePerforations(const Facility& well, SubRRBlk& reservoir);
    // Per perforation into the shaped record: the block-size values of the
    // reservoir-facility block, and for every cell unknown b the sum of the
    // `wellRows` entries of column b of the facility-reservoir block (a
    // single row copied as it is).
    void copyCouplings(FacilityMatrixRecord& record, int wellRows) const;

    SubRRBlk* nodes_ = nullptr;
    SubCOOBlk* reservoirNodeCoupling_ = nullptr;
    SubCOOBlk* nodeReservoirCoupling_ = nullptr;
    int reservoirBlockSize_ = 0;
    // Taken from the well when the handler is made.
    int perforationCount_ = 0;
    const int* perforationCells_ = nullptr;
    int nodeCount_ = 0;
    int equationCount_ = 0;
    int nodeGraphEntries_ = 0;
};

// Record of a standard well: its single row (marker 1, weight 1), per
// perforation the block-size values of both coupling blocks, and the first
// value of its diagonal block.
class StdWellMLSBHandler : public WellBlockHandler {
public:
    StdWellMLSBHandler(Facility& well, SysMatwrapper_System& system, BlockRowPlacement& placement);

    void setupFacilityMatrix(FacilityMatrixRecord& record) const override;
};

// Record of a multisegment well, with E the equations per node, N the nodes
// and R = N x E the node rows: rowCount = the well's equation count, marker
// 1 on the first row of every node.  Under a flowing control with weight w:
// node rows weight 1, the control row (row R, the first connection's) w,
// the rest 0; per perforation the block-size values of the
// reservoir-facility block and, for every cell unknown b, the sum of the E
// entries of column b of the facility-reservoir block; the diagonal is w
// times the first connection's diagonal entry plus the first E values
// (column 0) of every node's diagonal block and of every block-graph block.
// With the control row alone: weight w on row R, 0 elsewhere, both coupling
// vectors 0 and diagonal 1.
class GenWellMLSBHandler : public WellBlockHandler {
public:
    GenWellMLSBHandler(Facility& well, SysMatwrapper_System& system, BlockRowPlacement& placement);

    const double* wellOffDiagonalBlock(int entry) const override;
    const double* connectionBlock() const override;
    void setupFacilityMatrix(FacilityMatrixRecord& record) const override;

    std::vector<int> connectionImplicitCounts;
    SysMatwrapper_GenWell* wellMatrix = nullptr;
    SysRFJwrapper* reservoirWellWrapper = nullptr;
    SysFRJwrapper* wellReservoirWrapper = nullptr;

private:
    SubRRBlk* connections_ = nullptr;
};

// The pressure-stage records of a block system's wells: one per handler
// (perforated well), in well order.  The system refills them for the
// two-stage preconditioner at every set-up (preconditionMatricies), from
// the handlers alone.  The handlers are borrowed: the system drops them
// whenever its wells get new ones.
class WellMatrixRecords {
public:
    // No handlers, no records.
    void clear();
    // Appends a handler and an empty record for it.
    void add(const WellBlockHandler& handler);
    // Every record from its handler's blocks, in an OpenMP loop over the
    // handlers (one record per thread at a time).
    void preconditionMatricies();

    // One per handler, in the order they were added.
    std::vector<FacilityMatrixRecord> matrixRecords;

private:
    std::vector<const WellBlockHandler*> handlers_;
    long long perforations_ = 0;
};

// The handler of `well` by its facility model (0 standard, 1 multisegment),
// stored in the well (the well's previous handler is deleted first) and
// returned.  Any other model: "Wrong facility model for MLSB handler!" at
// level 0 and exit code -1.
WellBlockHandler* createMLSBHandler(Facility& well, SysMatwrapper_System& system, BlockRowPlacement& placement);

// The placement of the first well of `system`.
BlockRowPlacement firstWellPlacement(BlockLinearSystem& system, std::vector<LevelRecord>& levelRecords);
// Moves the placement past `well`.
void advanceWellPlacement(BlockRowPlacement& placement, const Facility& well);
