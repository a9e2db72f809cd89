/*
 * Maps each unknown of the compact numbering to its row in the stride numbering and ends the run
 * when the two do not fit together. The facility list is first turned into running block,
 * connection and row starts; build then places the cells and those wells through placeBlocks,
 * which writes rows_ at the offsets of the level records. Positions that nothing was placed on
 * keep kNoRow until the closing checks of build find them. The well places have to match the
 * current level records before build runs.
 */
#include "LinearSolvers/UnknownRowMap.h"

#include <algorithm>
#include <string>

#include "Common/FatalError.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/Facility.h"

namespace {

constexpr int kNoRow = -1;

// The message of a map that does not fit its level records.
std::string mapProblem(const std::string& what)
{
    return "Unknown row map: " + what + "\n";
}

}  // namespace

void UnknownRowMap::setWells(const FacilityList& wells, int nCells, int nEquations)
{
    wells_.clear();
    // The same walk as the facility manager's: every well keeps its place,
    // perforated or not.
    int block = nCells;
    int connection = 0;
    int row = nCells * nEquations;
    for (std::size_t i = 0; i < wells.size(); ++i) {
        const Facility& w = wells[i];
        wells_.push_back({block, connection, row, w.blockCount, w.unknownsPerBlock, w.connectionCount,
                          w.unknownsPerConnection});
        block += w.blockCount;
        connection += w.connectionCount;
        // unknownCount has to cover the well's block rows and connection rows together, or the
        // next well's rows would overlap this one's.
        row += w.unknownCount;
    }
}

void UnknownRowMap::growTo(std::uint64_t unknowns)
{
    // The map grows but never shrinks here, so blocks can be placed in any order of their offsets;
    // entries skipped over hold kNoRow.
    if (unknowns > rows_.size()) rows_.resize(static_cast<std::size_t>(unknowns), kNoRow);
}

void UnknownRowMap::placeBlocks(const LevelRecord& record, int firstBlock, int count, int firstRow,
                                int rowsPerBlock)
{
    // A count of 0 passes whatever firstBlock is, as for a well without blocks standing at the end
    // of the level.
    if (count > 0 && static_cast<std::uint64_t>(firstBlock + count) > record.blockCount())
        fatalError(kExitInternalError,
                   mapProblem("blocks " + std::to_string(firstBlock) + " .. " + std::to_string(firstBlock + count - 1) +
                              " beyond the " + std::to_string(record.blockCount()) + " blocks of their level"));
    for (int j = 0; j < count; ++j) {
        const std::uint64_t b = static_cast<std::uint64_t>(firstBlock + j);
        const int n = blockUnknownCount(record, b);
        // One unknown too many would land in the first row of the next block.
        if (n > rowsPerBlock)
            fatalError(kExitInternalError, mapProblem("block " + std::to_string(b) + " has " + std::to_string(n) +
                                                      " unknowns for " + std::to_string(rowsPerBlock) + " rows"));
        const std::uint64_t first = record.offset[static_cast<std::size_t>(b)];
        growTo(first + static_cast<std::uint64_t>(n));
        // With firstRow 0 and rowsPerBlock 3, block 2 with 2 unknowns at offset 5 gives rows_[5] =
        // 6 and rows_[6] = 7; row 8 gets no unknown.
        for (int k = 0; k < n; ++k) rows_[static_cast<std::size_t>(first) + k] = firstRow + j * rowsPerBlock + k;
    }
}

int UnknownRowMap::build(const std::vector<LevelRecord>& levels, int nCells, int nEquations, int rowCount)
{
    // Dropping the old entries makes growTo fill with kNoRow again, so no row from earlier
    // statuses survives.
    rows_.clear();
    if (levels.empty()) {
        if (nCells > 0) fatalError(kExitInternalError, mapProblem("no level records"));
        return 0;
    }
    // Wider than any map it has held before only on a new set-up.
    if (rows_.capacity() < static_cast<std::size_t>(rowCount)) rows_.reserve(static_cast<std::size_t>(rowCount));
    placeBlocks(levels[0], 0, nCells, 0, nEquations);
    for (const WellPlace& w : wells_) {
        placeBlocks(levels[0], w.firstBlock, w.blockCount, w.firstRow, w.rowsPerBlock);
        // A well without connections needs no level-1 record.
        if (w.connectionCount > 0) {
            if (levels.size() < 2) fatalError(kExitInternalError, mapProblem("connections without a level-1 record"));
            placeBlocks(levels[1], w.firstConnection, w.connectionCount,
                        w.firstRow + w.blockCount * w.rowsPerBlock, w.rowsPerConnection);
        }
    }

    // Every unknown of the records has one row of its own inside the system.
    std::uint64_t recorded = 0;
    // rows_ ends at the highest unknown placed, so a trailing block that was never placed shows up
    // in this sum and not in the loop below.
    for (const LevelRecord& record : levels)
        for (std::uint64_t b = 0; b < record.blockCount(); ++b) recorded += blockUnknownCount(record, b);
    if (recorded != rows_.size())
        fatalError(kExitInternalError, mapProblem(std::to_string(recorded) + " unknowns in the level records, " +
                                                  std::to_string(rows_.size()) + " in the cells and wells placed"));
    rowTaken_.assign(static_cast<std::size_t>(std::max(rowCount, 0)), 0);
    for (std::size_t g = 0; g < rows_.size(); ++g) {
        const int r = rows_[g];
        // Tested first because the negative kNoRow would pass the range test below and then index
        // rowTaken_.
        if (r == kNoRow)
            fatalError(kExitInternalError,
                       mapProblem("unknown " + std::to_string(g) + " belongs to no cell or well block"));
        if (r >= rowCount)
            fatalError(kExitInternalError, mapProblem("unknown " + std::to_string(g) + " at row " + std::to_string(r) +
                                                      " of " + std::to_string(rowCount)));
        if (rowTaken_[static_cast<std::size_t>(r)])
            fatalError(kExitInternalError, mapProblem("two unknowns at row " + std::to_string(r)));
        rowTaken_[static_cast<std::size_t>(r)] = 1;
    }
    return static_cast<int>(rows_.size());
}
