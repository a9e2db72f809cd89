#pragma once
// Block variables of a model, level by level, and the global numbering of
// their unknowns.
//
// LevelRecord: every variable of every block of one level as an ADscalar,
// `width` scalars per block, block-major (variable j of block k is element
// k * width + j), with each block's status (the indicator row that applies
// to it), the global index of its first unknown and a copy of the level's
// layout.  Level 0 rows are property rows laid out by CellPropertyLayout.
//
// LevelBlockRange: the half-open block range [first, last) of one level.
// The order of the ranges of a LevelRecordSet is the order of the global
// unknowns: ranges in order, blocks in order within a range, a block's
// unknowns consecutive in the order of its status row.  Unknown g is slot
// g mod 4 of derivative block g / 4 of every ADscalar.
//
// LevelBackup: the statuses and variable values of one level (the start of
// a time step, or the full solution kept by the active window).
//
// All of these are owned by their model and used on the main thread; only
// the status copy of LevelRecordSet::initialize runs as a parallel loop.

#include <cstdint>
#include <vector>

#include "Formulations/LevelLayout.h"
#include "kemlo/containers/obj_vector_unbounded.h"
#include "kemlo/containers/pod_array.h"
#include "ovrix/ADscalar.h"

using ADvariableVector = kemlo::obj_vector_unbounded<ovrix::ADscalar>;

struct LevelRecord {
    ADvariableVector variables;
    // One status per block (a row of the layout's indicator table).
    kemlo::pod_array<std::int32_t> status;
    // Global index of each block's first unknown.
    kemlo::pod_array<std::uint64_t> offset;
    LevelLayout layout;

    LevelRecord() = default;
    // A record of the layout's block count: blockCount x width scalars of
    // value 0 without derivatives; status and offset allocated, not filled.
    explicit LevelRecord(const LevelLayout& levelLayout);
    // Deep copy of every array.
    LevelRecord(const LevelRecord&) = default;
    LevelRecord& operator=(const LevelRecord&) = delete;

    std::uint64_t blockCount() const { return layout.blockCount; }
    std::uint64_t width() const { return layout.width(); }

    // Changes the number of blocks for new block counts: a count not above
    // the current one only lowers the number (arrays kept); a larger one
    // replaces status and offset by unset arrays of that count and resizes
    // the variables, keeping the scalars of the existing blocks.
    void adaptBlockCount(std::uint64_t blocks);
    // The scalars' storage, when it takes megabytes, in huge pages (every
    // Newton iteration walks all of it; no value changes).  The record's
    // owner calls it once the record is in its final place (a copy holds
    // storage of its own); adaptBlockCount calls it after growing.
    void collapseLargeRows();
};

struct LevelBlockRange {
    std::uint64_t level = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

struct LevelRecordSet {
    // Index = level.
    std::vector<LevelRecord> levels;
    // In numbering order.
    std::vector<LevelBlockRange> ranges;
    // The unknowns have been numbered.
    bool initialized = false;

    // Numbers the unknowns of every range in order: each block's offset is
    // the running sum of the unknowns before it; every variable that is an
    // unknown in the block's status becomes the independent variable of its
    // global index, every other variable loses its derivatives (storage
    // kept).  Values are not touched.  Returns the number of unknowns.
    std::uint64_t numberUnknowns();

    // Compacts the ranges, copies the per-level statuses (indexed by level
    // and block) into the records, numbers the unknowns and sets
    // `initialized`.
    void initialize(const std::vector<std::vector<std::int32_t>>& blockStatus);

    // Removes the empty ranges, then merges every range into the one before
    // it while both are of the same level (the merged range runs from the
    // earlier first block to the later last block).
    void compactRanges();

    // Status of every block of every record from the per-level statuses.
    void copyStatuses(const std::vector<std::vector<std::int32_t>>& blockStatus);
};

struct LevelBackup {
    std::uint64_t blockCount = 0;
    std::uint64_t width = 0;
    // One per block.
    kemlo::pod_array<std::int32_t> status;
    // blockCount x width, block-major.
    kemlo::pod_array<double> values;
};
