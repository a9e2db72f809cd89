/*
 * Fills a level's table of local unknown indices, counts the unknowns of each status from it, and
 * copies both between layouts so that no two share storage.
 */
#include "Simulation/LevelLayout.h"

#include <algorithm>
#include <new>

#include "kemlo/containers/detail/check.h"

LevelLayout::LevelLayout(const LevelLayout& other)
{
    *this = other;
}

LevelLayout& LevelLayout::operator=(const LevelLayout& other)
{
    // Without this return, self-assignment would call allocate on the very table it is about to
    // copy from.
    if (this == &other) return *this;
    blockCount = other.blockCount;
    if (other.m_indicator_tbl.data() != nullptr) {
        m_indicator_tbl.allocate(other.m_indicator_tbl.rows(), other.m_indicator_tbl.cols());
        std::copy(other.m_indicator_tbl.data(), other.m_indicator_tbl.data() + other.m_indicator_tbl.size(),
                  m_indicator_tbl.data());
    } else {
        // Destroying and rebuilding in place drops any old storage, so a later setIndicatorTable
        // takes its dimensions from its arguments.
        m_indicator_tbl.~pod_array_2D();
        new (&m_indicator_tbl) kemlo::pod_array_2D<std::int32_t>();
    }
    unknownsPerStatus = other.unknownsPerStatus;
    return *this;
}

void LevelLayout::setIndicatorTable(std::uint64_t blocks, std::uint64_t statusCount, std::uint64_t variableCount,
                                    const std::int32_t* table)
{
    blockCount = blocks;
    if (m_indicator_tbl.data() == nullptr) m_indicator_tbl.allocate(statusCount, variableCount);
    unknownsPerStatus.allocate(statusCount);
    // The loop only increments these counts, so each call must start them from zero.
    unknownsPerStatus.zero();
    for (std::uint64_t s = 0; s < statusCount; ++s) {
        std::int32_t* row = m_indicator_tbl[s];
        for (std::uint64_t v = 0; v < variableCount; ++v) {
            // Row access is checked by the table; the column is checked here.
            KEMLO_CHECK(v < m_indicator_tbl.cols(), kemlo::detail::hdr_pod_array_2D);
            const std::int32_t entry = table[s * variableCount + v];
            row[v] = entry;
            // A row of 0, -1, 1 counts 2 unknowns, with local indices 0 and 1.
            if (entry >= 0) ++unknownsPerStatus[s];
        }
    }
}
