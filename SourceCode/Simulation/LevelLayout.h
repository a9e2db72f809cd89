#pragma once
// Shape of one level of block unknowns.
//
// A level is a family of blocks that share one table of possible variables:
// level 0 holds the reservoir cells followed by the well blocks, level 1 the
// facility unknowns of the wells.  The indicator table has one row per block
// status and one column per variable slot of a block; entry (s, v) is the
// position of variable v among the unknowns of a block in status s, or a
// negative value when v is not an unknown in that status.  For every status
// the non-negative entries of its row are 0, 1, ..., unknownsPerStatus[s] - 1
// in some order.
//
// A layout owns its arrays; copying it copies them.

#include <cstdint>

#include "kemlo/containers/pod_array.h"
#include "kemlo/containers/pod_array_2D.h"

struct LevelLayout {
    // Number of blocks of the level.
    std::uint64_t blockCount = 0;
    // Status x variable slot -> local unknown index, or -1.
    kemlo::pod_array_2D<std::int32_t> m_indicator_tbl;
    // Number of non-negative entries of each status row.
    kemlo::pod_array<std::uint64_t> unknownsPerStatus;

    LevelLayout() = default;
    LevelLayout(const LevelLayout& other);
    LevelLayout& operator=(const LevelLayout& other);
    ~LevelLayout() = default;

    // Stores the block count and copies the row-major table of
    // statusCount x variableCount entries.  A table without storage is given
    // those dimensions; an allocated one keeps its own, and a status or
    // variable beyond them fails the container check (the process aborts).
    void setIndicatorTable(std::uint64_t blocks, std::uint64_t statusCount, std::uint64_t variableCount,
                           const std::int32_t* table);

    // Variable slots per block (the table's column count).
    std::uint64_t width() const { return m_indicator_tbl.cols(); }
    std::uint64_t statusCount() const { return m_indicator_tbl.rows(); }
};
