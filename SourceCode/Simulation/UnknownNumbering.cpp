#include "Simulation/UnknownNumbering.h"

#include <string>

#include "Common/FatalError.h"

namespace {

// Ranges shorter than this are renumbered on the calling thread: the wells'
// ranges hold a few blocks, and a parallel region costs more than them.
constexpr std::int64_t kParallelBlocks = 2048;

// Unknowns of `status` in `record`; a status outside the layout's table is
// an internal error (a block whose status could not be determined must
// never reach the numbering).
std::int64_t unknownsOf(const LevelRecord& record, std::int32_t status, std::uint64_t level, std::uint64_t block)
{
    if (status < 0 || static_cast<std::uint64_t>(status) >= record.layout.statusCount())
        fatalError("Unknown numbering: block " + std::to_string(block) + " of level " + std::to_string(level) +
                       " has status " + std::to_string(status) + " outside 0.." +
                       std::to_string(static_cast<long long>(record.layout.statusCount()) - 1) + "\n",
                   kExitInternalError);
    return static_cast<std::int64_t>(record.layout.unknownsPerStatus[static_cast<std::size_t>(status)]);
}

// Variable j of `block` becomes the unknown `first` + entry (status, j), or
// loses its derivatives when it is no unknown in that status.  A variable
// without derivatives is only read: the blocks behind a change of unknown
// count are re-seeded in every update, and the lines of their entries that
// hold no derivatives then stay clean.
void seedBlock(ovrix::ADscalar* block, const std::int32_t* indicatorRow, std::uint64_t width, std::uint64_t first)
{
    for (std::uint64_t j = 0; j < width; ++j) {
        const std::int32_t m = indicatorRow[j];
        if (m >= 0) block[j].makeIndependent(first + static_cast<std::uint64_t>(m));
        else if (!block[j].isConstant()) block[j].clearDerivatives();
    }
}

} // namespace

void renumberUnknowns(LevelRecordSet& levels, const std::vector<std::vector<std::int32_t>>& blockStatus,
                      std::vector<std::int64_t>& shift)
{
    std::int64_t carry = 0;
    for (const LevelBlockRange& range : levels.ranges) {
        const std::uint64_t level = range.level;
        if (level >= levels.levels.size() || level >= blockStatus.size())
            fatalError("Unknown numbering: a range of level " + std::to_string(level) + " without its records\n",
                       kExitInternalError);
        LevelRecord& record = levels.levels[level];
        const std::vector<std::int32_t>& current = blockStatus[level];
        if (range.last > record.blockCount() || range.last > current.size() || range.first > range.last)
            fatalError("Unknown numbering: range [" + std::to_string(range.first) + ", " +
                           std::to_string(range.last) + ") of level " + std::to_string(level) +
                           " lies beyond its " + std::to_string(record.blockCount()) + " blocks\n",
                       kExitInternalError);

        const std::uint64_t count = range.last - range.first;
        if (shift.size() < count + 1) shift.resize(count + 1);
        shift[0] = carry;
        bool anyWork = carry != 0;
        for (std::uint64_t j = 0; j < count; ++j) {
            const std::uint64_t b = range.first + j;
            const std::int32_t now = current[b];
            const std::int32_t old = record.status[b];
            std::int64_t delta = 0;
            if (now != old) {
                delta = unknownsOf(record, now, level, b) - unknownsOf(record, old, level, b);
                anyWork = true;
            }
            shift[j + 1] = shift[j] + delta;
        }
        carry = shift[count];
        if (!anyWork) continue;

        const std::uint64_t width = record.width();
        const std::int64_t first = static_cast<std::int64_t>(range.first);
        const std::int64_t blocks = static_cast<std::int64_t>(count);
        const std::int64_t* shifts = shift.data();
#pragma omp parallel for schedule(static) if (blocks >= kParallelBlocks)
        for (std::int64_t j = 0; j < blocks; ++j) {
            const std::size_t b = static_cast<std::size_t>(first + j);
            const std::int64_t s = shifts[j];
            const std::int32_t now = current[b];
            const std::int32_t old = record.status[b];
            if (now == old && s == 0) continue;
            record.offset[b] = static_cast<std::uint64_t>(static_cast<std::int64_t>(record.offset[b]) + s);
            // A changed block is seeded for its new status; an unchanged one
            // keeps its unknowns at the shifted indices, which re-seeding with
            // the same status gives exactly.
            seedBlock(&record.variables[b * width], record.layout.m_indicator_tbl[static_cast<std::size_t>(now)],
                      width, record.offset[b]);
            record.status[b] = now;
        }
    }
}
