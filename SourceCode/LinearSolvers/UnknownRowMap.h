#pragma once
// The row of the stride numbering that belongs to each unknown of the
// compact numbering.
//
// The residual and the Newton update use the stride numbering: cell i owns
// rows i * nEquations .. i * nEquations + nEquations - 1, the wells follow
// from row nCells * nEquations, well after well, each with its level-0
// blocks (unknownsPerBlock rows each) and then its level-1 connections
// (unknownsPerConnection rows each).  The Jacobian columns use the compact
// numbering of the level records: block b of a level has its unknowns at
// offset[b] .. offset[b] + n - 1, n the unknown count of its status.
// Unknown k of a block (its position in the block's status row) belongs to
// row k of the block's rows; the rows beyond its unknowns belong to none.
//
// UnknownRowMap keeps where the wells' rows lie (setWells, once per set-up)
// and rebuilds the map from the current statuses and offsets (build, every
// Newton iteration: statuses change between iterations).  After the first
// build of a system the map's storage is reused; a build allocates only when
// the unknown count exceeds every earlier one.  One thread.

#include <cstdint>
#include <vector>

#include "Formulations/LevelRecord.h"

class FacilityList;

// Unknowns of block `block` of `record` in its current status.  Inline: the
// per-cell loops of the assembly and the linear solver call it for every
// block.
inline int blockUnknownCount(const LevelRecord& record, std::uint64_t block)
{
    const std::int32_t status = record.status[static_cast<std::size_t>(block)];
    return static_cast<int>(record.layout.unknownsPerStatus[static_cast<std::size_t>(status)]);
}

class UnknownRowMap {
public:
    // The wells in the facility manager's order; the system's cells own
    // nCells * nEquations rows before them.  Wells without perforations keep
    // their place.
    void setWells(const FacilityList& wells, int nCells, int nEquations);
    // No wells.
    void clearWells() { wells_.clear(); }
    bool hasWells() const { return !wells_.empty(); }

    // Maps every unknown of the cells (the first nCells level-0 blocks) and
    // of the wells; returns the number of unknowns.  Ends the run (internal
    // error) when an unknown of the records is left without a row (a block
    // that is neither a cell nor a placed well's), two unknowns share one,
    // or a row lies beyond rowCount.
    int build(const std::vector<LevelRecord>& levels, int nCells, int nEquations, int rowCount);

    // Row of each unknown (valid after build).
    const std::vector<int>& rows() const { return rows_; }

private:
    struct WellPlace {
        int firstBlock;
        int firstConnection;
        int firstRow;
        int blockCount;
        int rowsPerBlock;
        int connectionCount;
        int rowsPerConnection;
    };
    // Rows of the unknowns of `count` consecutive blocks of `record` from
    // `firstBlock`, block j from row firstRow + j * rowsPerBlock.
    void placeBlocks(const LevelRecord& record, int firstBlock, int count, int firstRow, int rowsPerBlock);
    void growTo(std::uint64_t unknowns);

    std::vector<WellPlace> wells_;
    std::vector<int> rows_;
    std::vector<unsigned char> rowTaken_;
};
