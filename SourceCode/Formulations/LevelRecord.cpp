#include "Formulations/LevelRecord.h"

#include <string>

#include "Common/FatalError.h"
#include "Common/LargeArrays.h"
#include "Common/ParallelLoop.h"

LevelRecord::LevelRecord(const LevelLayout& levelLayout)
    // Storage of megabytes is advised for huge pages before the scalars are
    // written into it: its first touch then faults in 2 MB pages, and the
    // collapse of collapseLargeRows finds them in place instead of copying
    // every 4 KB page over on one thread (0.1-0.2 s of the start of the
    // 36,000-cell flood).  The team faults the pages in before this thread
    // writes the scalars.
    : variables(levelLayout.blockCount * levelLayout.width(), ovrix::ADscalar(), 0,
                [](void* buffer, std::size_t bytes) {
                    if (bytes < kLargeArrayBytes) return;
                    adviseHugePages(buffer, bytes);
                    populatePagesByTeam(buffer, bytes);
                }),
      status(levelLayout.blockCount),
      offset(levelLayout.blockCount),
      layout(levelLayout)
{
}

void LevelRecord::adaptBlockCount(std::uint64_t blocks)
{
    if (blocks <= layout.blockCount) {
        layout.blockCount = blocks;
        return;
    }
    status.allocate(blocks);
    offset.allocate(blocks);
    const std::size_t target = blocks * width();
    // Growing appends constant zeros after the existing scalars.
    while (variables.size() < target) variables.push_back(ovrix::ADscalar());
    // Shrinking keeps the spare scalars (and their storage) constructed
    // beyond the end; the container only moves its end marker.
    if (variables.size() > target) variables.p_eos = variables.p_bob + target;
    layout.blockCount = blocks;
    collapseLargeRows();
}

void LevelRecord::collapseLargeRows()
{
    const std::size_t bytes = variables.capacity() * sizeof(ovrix::ADscalar);
    if (bytes >= kLargeArrayBytes) collapseHugePages(variables.p_bob, bytes);
}

std::uint64_t LevelRecordSet::numberUnknowns()
{
    // The offsets first (a running sum), then each block's variables from
    // its own offset: the blocks are independent and share the threads.
    std::uint64_t sum = 0;
    for (const LevelBlockRange& range : ranges) {
        LevelRecord& record = levels[range.level];
        for (std::uint64_t k = range.first; k < range.last; ++k) {
            record.offset[k] = sum;
            sum += record.layout.unknownsPerStatus[static_cast<std::size_t>(record.status[k])];
        }
    }
    for (const LevelBlockRange& range : ranges) {
        LevelRecord& record = levels[range.level];
        const std::uint64_t width = record.width();
        const long long first = static_cast<long long>(range.first);
        const long long last = static_cast<long long>(range.last);
#pragma omp parallel for schedule(static) num_threads(loopThreads(last - first, omp_get_max_threads(), kCellLoopWeight))
        for (long long b = first; b < last; ++b) {
            const std::uint64_t k = static_cast<std::uint64_t>(b);
            const std::int32_t* row = record.layout.m_indicator_tbl[static_cast<std::size_t>(record.status[k])];
            ovrix::ADscalar* block = &record.variables[k * width];
            const std::uint64_t offset = record.offset[k];
            for (std::uint64_t j = 0; j < width; ++j) {
                const std::int32_t i = row[j];
                if (i < 0) block[j].clearDerivatives();
                else block[j].makeIndependent(offset + static_cast<std::uint64_t>(i));
            }
        }
    }
    return sum;
}

void LevelRecordSet::compactRanges()
{
    std::vector<LevelBlockRange> compacted;
    compacted.reserve(ranges.size());
    for (const LevelBlockRange& range : ranges) {
        if (range.first == range.last) continue;
        if (!compacted.empty() && compacted.back().level == range.level) compacted.back().last = range.last;
        else compacted.push_back(range);
    }
    ranges.swap(compacted);
}

void LevelRecordSet::copyStatuses(const std::vector<std::vector<std::int32_t>>& blockStatus)
{
    for (std::size_t level = 0; level < levels.size(); ++level) {
        LevelRecord& record = levels[level];
        const std::int64_t blocks = static_cast<std::int64_t>(record.blockCount());
        if (blocks == 0) continue;
        if (level >= blockStatus.size() || static_cast<std::int64_t>(blockStatus[level].size()) < blocks)
            fatalError("LevelRecordSet: fewer block statuses than the " + std::to_string(blocks) +
                           " blocks of level " + std::to_string(level) + "\n",
                       kExitInternalError);
        const std::int32_t* source = blockStatus[level].data();
        std::int32_t* target = record.status.data();
#pragma omp parallel for schedule(static) if (blocks >= kParallelLoopThreshold)
        for (std::int64_t b = 0; b < blocks; ++b) target[b] = source[b];
    }
}

void LevelRecordSet::initialize(const std::vector<std::vector<std::int32_t>>& blockStatus)
{
    compactRanges();
    copyStatuses(blockStatus);
    numberUnknowns();
    initialized = true;
}
