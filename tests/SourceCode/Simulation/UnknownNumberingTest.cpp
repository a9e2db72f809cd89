// Global numbering of the unknowns on a grid with wells, and the incremental
// renumbering after status changes against a numbering made from scratch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "../Common/CommonTestSupport.h"
#include "Formulations/LevelRecord.h"
#include "Simulation/UnknownNumbering.h"
#include "ovrix/AD.h"

namespace {

constexpr int kCells = 10;

// Level 0: six variable slots; status 0 {0, 2}, 1 {0, 3}, 2 {0, 2, 3} (two
// unknowns after the pressure, in the order 3 then 2), 3 (well block) {0}.
// Level 1: three slots; status 0 {0}, status 1 none.
LevelLayout levelZeroLayout(std::uint64_t blocks)
{
    const std::int32_t table[4 * 6] = {
        0, -1, 1,  -1, -1, -1,  //
        0, -1, -1, 1,  -1, -1,  //
        0, -1, 2,  1,  -1, -1,  //
        0, -1, -1, -1, -1, -1,
    };
    LevelLayout layout;
    layout.setIndicatorTable(blocks, 4, 6, table);
    return layout;
}

LevelLayout levelOneLayout(std::uint64_t blocks)
{
    const std::int32_t table[2 * 3] = {0, -1, -1, -1, -1, -1};
    LevelLayout layout;
    layout.setIndicatorTable(blocks, 2, 3, table);
    return layout;
}

// Ten cells and three wells: a standard well (one block), a multisegment
// well (two nodes, three connections) and another standard well, with the
// ranges appended the way the model and the well manager append them.
struct GridWithWells {
    LevelRecordSet levels;
    std::vector<std::vector<std::int32_t>> status;

    GridWithWells()
    {
        const std::uint64_t blocks0 = kCells + 1 + 2 + 1;
        const std::uint64_t blocks1 = 3;
        levels.levels.push_back(LevelRecord(levelZeroLayout(blocks0)));
        levels.levels.push_back(LevelRecord(levelOneLayout(blocks1)));
        levels.ranges = {{0, 0, kCells}, {0, 10, 11}, {1, 0, 0}, {0, 11, 13}, {1, 0, 3}, {0, 13, 14}, {1, 3, 3}};
        status.resize(2);
        status[0].assign(blocks0, 2);
        for (std::uint64_t b = kCells; b < blocks0; ++b) status[0][b] = 3;
        status[1].assign(blocks1, 0);
        // Values that the numbering must not touch.
        for (std::size_t i = 0; i < levels.levels[0].variables.size(); ++i)
            levels.levels[0].variables[i].value = 0.5 + static_cast<double>(i);
        levels.initialize(status);
    }
};

// Global index of every variable that is an unknown, checking that it holds
// exactly one unit entry.
std::vector<std::uint64_t> unknownIndices(const LevelRecordSet& levels)
{
    std::vector<std::uint64_t> indices;
    for (const LevelBlockRange& range : levels.ranges) {
        const LevelRecord& record = levels.levels[range.level];
        for (std::uint64_t b = range.first; b < range.last; ++b) {
            const std::int32_t* row = record.layout.m_indicator_tbl[static_cast<std::size_t>(record.status[b])];
            for (std::uint64_t j = 0; j < record.width(); ++j) {
                const ovrix::ADscalar& x = record.variables[b * record.width() + j];
                if (row[j] < 0) {
                    EXPECT_TRUE(x.isConstant()) << "level " << range.level << " block " << b << " slot " << j;
                    continue;
                }
                const std::uint64_t g = record.offset[b] + static_cast<std::uint64_t>(row[j]);
                EXPECT_EQ(x.derivatives.size(), 1u);
                EXPECT_EQ(x.derivative(g), 1.0);
                double sum = 0.0;
                for (const auto& e : x.derivatives)
                    for (double v : e.v) sum += v;
                EXPECT_EQ(sum, 1.0);
                indices.push_back(g);
            }
        }
    }
    return indices;
}

// Every unknown exactly once, and the blocks' first unknowns ascending in
// range order.
void expectCompleteAscendingNumbering(const LevelRecordSet& levels)
{
    std::vector<std::uint64_t> indices = unknownIndices(levels);
    std::sort(indices.begin(), indices.end());
    for (std::size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(indices[i], i);
    std::uint64_t previous = 0;
    for (const LevelBlockRange& range : levels.ranges)
        for (std::uint64_t b = range.first; b < range.last; ++b) {
            EXPECT_GE(levels.levels[range.level].offset[b], previous);
            previous = levels.levels[range.level].offset[b];
        }
}

// The same numbering and seeds as a numbering of `status` from scratch.
void expectSameAsFreshNumbering(const LevelRecordSet& renumbered, const std::vector<std::vector<std::int32_t>>& status)
{
    LevelRecordSet fresh;
    fresh.levels = std::vector<LevelRecord>(renumbered.levels);
    fresh.ranges = renumbered.ranges;
    fresh.copyStatuses(status);
    fresh.numberUnknowns();
    for (std::size_t L = 0; L < fresh.levels.size(); ++L) {
        const LevelRecord& a = renumbered.levels[L];
        const LevelRecord& b = fresh.levels[L];
        for (std::uint64_t k = 0; k < a.blockCount(); ++k) {
            ASSERT_EQ(a.status[k], b.status[k]) << "level " << L << " block " << k;
            ASSERT_EQ(a.offset[k], b.offset[k]) << "level " << L << " block " << k;
        }
        for (std::size_t i = 0; i < a.variables.size(); ++i) {
            const ovrix::ADscalar& x = a.variables[i];
            const ovrix::ADscalar& y = b.variables[i];
            ASSERT_EQ(x.value, y.value);
            ASSERT_EQ(x.derivatives.size(), y.derivatives.size()) << "level " << L << " scalar " << i;
            for (std::size_t e = 0; e < x.derivatives.size(); ++e) {
                ASSERT_EQ(x.derivatives[e].block, y.derivatives[e].block);
                for (int s = 0; s < 4; ++s) ASSERT_EQ(x.derivatives[e].v[s], y.derivatives[e].v[s]);
            }
        }
    }
}

TEST(UnknownNumberingTest, InitialNumberingOfCellsAndWellsCoversEveryUnknownOnce)
{
    GridWithWells g;
    // Compaction: the cell range merges with the first wells' blocks.
    ASSERT_EQ(g.levels.ranges.size(), 3u);
    EXPECT_EQ(g.levels.ranges[0].last, 13u);
    expectCompleteAscendingNumbering(g.levels);
    // 10 cells x 3, four well blocks x 1, three connections x 1.
    EXPECT_EQ(unknownIndices(g.levels).size(), 30u + 4u + 3u);
    // The multisegment well's connections follow its nodes, then the last
    // standard well.
    EXPECT_EQ(g.levels.levels[1].offset[0], 33u);
    EXPECT_EQ(g.levels.levels[0].offset[13], 36u);
}

TEST(UnknownNumberingTest, StatusChangesRenumberLikeAFreshNumbering)
{
    GridWithWells g;
    std::vector<std::int64_t> shift;
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> cellStatus(0, 2);
    std::uniform_int_distribution<int> facilityStatus(0, 1);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int round = 0; round < 20; ++round) {
        for (int b = 0; b < kCells; ++b)
            if (pick(random) < 30) g.status[0][static_cast<std::size_t>(b)] = cellStatus(random);
        for (std::int32_t& s : g.status[1])
            if (pick(random) < 30) s = facilityStatus(random);
        renumberUnknowns(g.levels, g.status, shift);
        expectCompleteAscendingNumbering(g.levels);
        expectSameAsFreshNumbering(g.levels, g.status);
    }
    for (std::size_t i = 0; i < g.levels.levels[0].variables.size(); ++i)
        EXPECT_EQ(g.levels.levels[0].variables[i].value, 0.5 + static_cast<double>(i));
}

TEST(UnknownNumberingTest, AShrinkingBlockShiftsEveryLaterUnknownAcrossRanges)
{
    GridWithWells g;
    std::vector<std::int64_t> shift;
    const std::uint64_t connectionStart = g.levels.levels[1].offset[0];
    const std::uint64_t lastWellStart = g.levels.levels[0].offset[13];
    g.status[0][4] = 0;  // 3 unknowns -> 2
    renumberUnknowns(g.levels, g.status, shift);
    EXPECT_EQ(g.levels.levels[0].offset[5], 5u * 3u - 1u);
    EXPECT_EQ(g.levels.levels[1].offset[0], connectionStart - 1);
    EXPECT_EQ(g.levels.levels[0].offset[13], lastWellStart - 1);
    expectSameAsFreshNumbering(g.levels, g.status);
}

TEST(UnknownNumberingTest, SwappedStatusesOfEqualCountsLeaveLaterBlocksUntouched)
{
    GridWithWells g;
    std::vector<std::int64_t> shift;
    g.status[0].assign(g.status[0].size(), 0);
    for (std::size_t b = kCells; b < g.status[0].size(); ++b) g.status[0][b] = 3;
    renumberUnknowns(g.levels, g.status, shift);

    // Blocks 2 and 3 swap statuses 0 and 1 (two unknowns each): nothing
    // after them moves or is re-seeded.
    const ovrix::ADentry* laterSeed = g.levels.levels[0].variables[6 * 6].derivatives.begin();
    const std::uint64_t laterOffset = g.levels.levels[0].offset[6];
    g.status[0][2] = 1;
    g.status[0][3] = 0;
    renumberUnknowns(g.levels, g.status, shift);
    EXPECT_EQ(g.levels.levels[0].offset[6], laterOffset);
    EXPECT_EQ(g.levels.levels[0].variables[6 * 6].derivatives.begin(), laterSeed);
    expectSameAsFreshNumbering(g.levels, g.status);

    // A status set back to the numbered one before renumbering is no change.
    g.status[0][7] = 2;
    g.status[0][7] = 0;
    const std::uint64_t before = g.levels.levels[0].offset[8];
    renumberUnknowns(g.levels, g.status, shift);
    EXPECT_EQ(g.levels.levels[0].offset[8], before);
}

// Between two updates the variables that are no unknowns carry the
// derivatives of the properties.  A re-seeded block (a changed one, and
// every one behind a change of unknown count) loses them, whether they are
// held by the slot of a former unknown or by a slot that never was one; a
// block ahead of the change keeps them.
TEST(UnknownNumberingTest, ReSeededBlocksDropThePropertyDerivativesOthersKeepThem)
{
    GridWithWells g;
    std::vector<std::int64_t> shift;
    LevelRecord& cells = g.levels.levels[0];
    const std::uint64_t width = cells.width();
    const auto slot = [&](std::uint64_t block, std::uint64_t j) -> ovrix::ADscalar& {
        return cells.variables[block * width + j];
    };
    // Slot 1 is no unknown in any status, slot 4 neither; slot 2 and 3 are
    // unknowns only in some.
    const auto giveProperties = [&](std::uint64_t block) {
        const std::int32_t* row = cells.layout.m_indicator_tbl[static_cast<std::size_t>(cells.status[block])];
        for (std::uint64_t j = 0; j < width; ++j)
            if (row[j] < 0) slot(block, j).makeIndependent(40 + j, 2.5);
    };
    for (std::uint64_t b = 0; b < kCells; ++b) giveProperties(b);

    g.status[0][4] = 0;  // 3 unknowns -> 2: cells 5 .. 9 shift
    renumberUnknowns(g.levels, g.status, shift);
    for (std::uint64_t b = 0; b < kCells; ++b) {
        const std::int32_t* row = cells.layout.m_indicator_tbl[static_cast<std::size_t>(cells.status[b])];
        for (std::uint64_t j = 0; j < width; ++j) {
            if (row[j] >= 0) continue;
            if (b < 4) EXPECT_EQ(slot(b, j).derivative(40 + j), 2.5) << "block " << b << " slot " << j;
            else EXPECT_TRUE(slot(b, j).isConstant()) << "block " << b << " slot " << j;
        }
    }
    // The unknowns behind the change are seeded at their shifted indices.
    for (std::uint64_t b = 5; b < kCells; ++b) {
        EXPECT_EQ(cells.offset[b], b * 3u - 1u);
        EXPECT_EQ(slot(b, 0).derivative(cells.offset[b]), 1.0);
    }
    for (std::size_t i = 0; i < cells.variables.size(); ++i)
        EXPECT_EQ(cells.variables[i].value, 0.5 + static_cast<double>(i));
}

TEST(UnknownNumberingDeathTest, AnUndeterminedStatusIsRefused)
{
    GridWithWells g;
    std::vector<std::int64_t> shift;
    g.status[0][3] = -1;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            renumberUnknowns(g.levels, g.status, shift);
        },
        testing::ExitedWithCode(255), "block 3 of level 0 has status -1 outside 0..3");
}

} // namespace
