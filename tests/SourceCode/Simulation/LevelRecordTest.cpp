// Level layouts, level records, range compaction and the numbering of the
// unknowns.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../Common/CommonTestSupport.h"
#include "Formulations/LevelLayout.h"
#include "Formulations/LevelRecord.h"

namespace {

// Three statuses over three variable slots: status 0 has slots 0 and 2 as
// unknowns (in that order), status 1 none, status 2 all three in the order
// 1, 2, 0.
const std::int32_t kTable[] = {0, -1, 1, -1, -1, -1, 2, 0, 1};

LevelLayout threeSlotLayout(std::uint64_t blocks)
{
    LevelLayout layout;
    layout.setIndicatorTable(blocks, 3, 3, kTable);
    return layout;
}

std::vector<std::uint64_t> flat(const std::vector<LevelBlockRange>& ranges)
{
    std::vector<std::uint64_t> out;
    for (const LevelBlockRange& r : ranges) {
        out.push_back(r.level);
        out.push_back(r.first);
        out.push_back(r.last);
    }
    return out;
}

// Global unknown of a scalar that is one: its single derivative entry.
std::int64_t unknownOf(const ovrix::ADscalar& x)
{
    if (x.derivatives.size() != 1) return -1;
    const ovrix::ADentry& e = x.derivatives[0];
    std::int64_t found = -1;
    for (int s = 0; s < 4; ++s) {
        if (e.v[s] == 1.0 && found < 0) found = static_cast<std::int64_t>(4 * e.block) + s;
        else if (e.v[s] != 0.0) return -2;
    }
    return found;
}

TEST(LevelLayoutTest, CountsUnknownsPerStatusAndCopiesDeeply)
{
    const LevelLayout layout = threeSlotLayout(7);
    EXPECT_EQ(layout.blockCount, 7u);
    EXPECT_EQ(layout.width(), 3u);
    EXPECT_EQ(layout.statusCount(), 3u);
    ASSERT_EQ(layout.unknownsPerStatus.size(), 3u);
    EXPECT_EQ(layout.unknownsPerStatus[0], 2u);
    EXPECT_EQ(layout.unknownsPerStatus[1], 0u);
    EXPECT_EQ(layout.unknownsPerStatus[2], 3u);

    LevelLayout copy = layout;
    copy.m_indicator_tbl[0][0] = 9;
    copy.unknownsPerStatus[0] = 9;
    EXPECT_EQ(layout.m_indicator_tbl[0][0], 0);
    EXPECT_EQ(layout.unknownsPerStatus[0], 2u);
}

TEST(LevelLayoutTest, AnAllocatedTableKeepsItsDimensions)
{
    LevelLayout layout = threeSlotLayout(1);
    const std::int32_t smaller[] = {0, 1};
    layout.setIndicatorTable(4, 1, 2, smaller);
    EXPECT_EQ(layout.statusCount(), 3u);
    EXPECT_EQ(layout.width(), 3u);
    EXPECT_EQ(layout.blockCount, 4u);
    ASSERT_EQ(layout.unknownsPerStatus.size(), 1u);
    EXPECT_EQ(layout.unknownsPerStatus[0], 2u);
}

TEST(LevelLayoutDeathTest, AVariableBeyondTheAllocatedColumnsFailsTheCheck)
{
    LevelLayout layout = threeSlotLayout(1);
    const std::int32_t wider[] = {0, 1, 2, 3};
    EXPECT_DEATH(layout.setIndicatorTable(1, 1, 4, wider), "Assertion failed.*IMPL_pod_array_2D");
}

TEST(LevelRecordTest, NewRecordHoldsZeroConstants)
{
    const LevelRecord record(threeSlotLayout(4));
    EXPECT_EQ(record.blockCount(), 4u);
    EXPECT_EQ(record.width(), 3u);
    ASSERT_EQ(record.variables.size(), 12u);
    for (const ovrix::ADscalar& x : record.variables) {
        EXPECT_EQ(x.value, 0.0);
        EXPECT_TRUE(x.isConstant());
    }
    EXPECT_EQ(record.status.size(), 4u);
    EXPECT_EQ(record.offset.size(), 4u);

    const LevelRecord empty(threeSlotLayout(0));
    EXPECT_EQ(empty.variables.size(), 0u);
    EXPECT_EQ(empty.status.size(), 0u);
    EXPECT_EQ(empty.layout.unknownsPerStatus.size(), 3u);
}

TEST(LevelRecordTest, AdaptingTheBlockCount)
{
    LevelRecord record(threeSlotLayout(4));
    record.variables[4].value = 7.0;
    record.variables[4].makeIndependent(9);
    // Smaller: only the count changes.
    record.adaptBlockCount(2);
    EXPECT_EQ(record.blockCount(), 2u);
    EXPECT_EQ(record.variables.size(), 12u);
    EXPECT_EQ(record.status.size(), 4u);
    // Larger: status and offset new, the scalars of the lower blocks kept.
    record.adaptBlockCount(6);
    EXPECT_EQ(record.blockCount(), 6u);
    EXPECT_EQ(record.status.size(), 6u);
    EXPECT_EQ(record.offset.size(), 6u);
    ASSERT_EQ(record.variables.size(), 18u);
    EXPECT_EQ(record.variables[4].value, 7.0);
    EXPECT_EQ(unknownOf(record.variables[4]), 9);
    EXPECT_EQ(record.variables[17].value, 0.0);
    EXPECT_TRUE(record.variables[17].isConstant());
    // Larger than the lowered count but below the arrays held: exact size.
    record.adaptBlockCount(1);
    record.adaptBlockCount(5);
    EXPECT_EQ(record.variables.size(), 15u);
    EXPECT_EQ(record.status.size(), 5u);
}

struct CompactionCase {
    const char* name;
    std::vector<LevelBlockRange> ranges;
    std::vector<std::uint64_t> expected;
};

TEST(LevelRecordSetTest, RangeCompaction)
{
    const std::vector<CompactionCase> cases = {
        {"empty range dropped", {{0, 0, 5}, {1, 3, 3}, {0, 5, 7}}, {0, 0, 7}},
        {"only empty ranges", {{0, 2, 2}, {1, 0, 0}}, {}},
        {"adjacent same level merged", {{0, 0, 5}, {0, 5, 8}}, {0, 0, 8}},
        {"merged whether or not they touch", {{0, 0, 5}, {0, 9, 12}}, {0, 0, 12}},
        {"chain of merges", {{0, 0, 2}, {0, 2, 3}, {0, 3, 4}, {1, 0, 1}, {1, 1, 3}}, {0, 0, 4, 1, 0, 3}},
        // Cells, then per well (blocks, facility unknowns); the second well
        // has no facility unknowns and merges with the third well's blocks.
        {"wells",
         {{0, 0, 10}, {0, 10, 12}, {1, 0, 1}, {0, 12, 13}, {1, 1, 1}, {0, 13, 15}, {1, 1, 2}},
         {0, 0, 12, 1, 0, 1, 0, 12, 15, 1, 1, 2}},
        {"no wells", {{0, 0, 10}}, {0, 0, 10}},
    };
    for (const CompactionCase& c : cases) {
        SCOPED_TRACE(c.name);
        LevelRecordSet set;
        set.ranges = c.ranges;
        set.compactRanges();
        EXPECT_EQ(flat(set.ranges), c.expected);
    }
}

TEST(LevelRecordSetTest, NumberingFollowsRangesBlocksAndStatusRows)
{
    LevelRecordSet set;
    set.levels.push_back(LevelRecord(threeSlotLayout(4)));
    set.levels.push_back(LevelRecord(threeSlotLayout(2)));
    // Level 0 block 1 held derivatives of several unknowns; level 1 block 0
    // a value that numbering must keep.
    LevelRecord& level0 = set.levels[0];
    level0.variables[3].value = 4.5;
    level0.variables[3] += ovrix::ADscalar(1.0);
    for (std::uint64_t u : {1u, 6u, 13u}) {
        ovrix::ADscalar d;
        d.makeIndependent(u);
        level0.variables[3] += d;
    }
    set.levels[1].variables[0].value = -3.0;

    // Ranges: cells 0..1, the facility block 0, cells 2..3, then a range that
    // compaction removes.
    set.ranges = {{0, 0, 2}, {1, 0, 1}, {0, 2, 4}, {1, 1, 1}};
    const std::vector<std::vector<std::int32_t>> statuses = {{2, 0, 1, 2}, {0, 1}};
    set.initialize(statuses);
    EXPECT_TRUE(set.initialized);
    EXPECT_EQ(flat(set.ranges), (std::vector<std::uint64_t>{0, 0, 2, 1, 0, 1, 0, 2, 4}));
    EXPECT_EQ(set.levels[0].status[3], 2);
    EXPECT_EQ(set.levels[1].status[1], 1);

    // Hand numbering: block 0 (status 2): 0..2; block 1 (status 0): 3..4;
    // facility block 0 (status 0): 5..6; block 2 (status 1): none, offset 7;
    // block 3 (status 2): 7..9.
    EXPECT_EQ(level0.offset[0], 0u);
    EXPECT_EQ(level0.offset[1], 3u);
    EXPECT_EQ(set.levels[1].offset[0], 5u);
    EXPECT_EQ(level0.offset[2], 7u);
    EXPECT_EQ(level0.offset[3], 7u);
    const std::int64_t expected0[] = {2, 0, 1, 3, -1, 4, -1, -1, -1, 9, 7, 8};
    for (std::size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        if (expected0[i] < 0) EXPECT_TRUE(level0.variables[i].isConstant());
        else EXPECT_EQ(unknownOf(level0.variables[i]), expected0[i]);
    }
    EXPECT_EQ(unknownOf(set.levels[1].variables[0]), 5);
    EXPECT_EQ(unknownOf(set.levels[1].variables[2]), 6);
    EXPECT_TRUE(set.levels[1].variables[1].isConstant());
    // Values are not touched; an unknown ends with exactly one entry.
    EXPECT_EQ(level0.variables[3].value, 5.5);
    EXPECT_EQ(level0.variables[3].derivatives.size(), 1u);
    EXPECT_EQ(set.levels[1].variables[0].value, -3.0);
    // Unknown 9 is slot 1 of derivative block 2.
    EXPECT_EQ(level0.variables[9].derivatives[0].block, 2u);
    EXPECT_EQ(level0.variables[9].derivatives[0].v[1], 1.0);

    // Numbering again from other statuses reuses the storage and gives the
    // new numbers.
    const ovrix::ADentry* storage = level0.variables[0].derivatives.p_bob;
    set.levels[0].status[0] = 1;
    EXPECT_EQ(set.numberUnknowns(), 7u);
    EXPECT_TRUE(level0.variables[0].isConstant());
    EXPECT_EQ(level0.variables[0].derivatives.p_bob, storage);
    EXPECT_EQ(level0.offset[1], 0u);
}

TEST(LevelRecordSetTest, WithoutWellsOnlyTheCellsAreNumbered)
{
    LevelRecordSet set;
    set.levels.push_back(LevelRecord(threeSlotLayout(3)));
    set.levels.push_back(LevelRecord(threeSlotLayout(0)));
    set.ranges = {{0, 0, 3}};
    set.initialize({{0, 0, 0}, {}});
    EXPECT_EQ(set.numberUnknowns(), 6u);
    EXPECT_EQ(set.levels[0].offset[2], 4u);
}

TEST(LevelRecordSetDeathTest, TooFewStatusesEndTheRun)
{
    LevelRecordSet set;
    set.levels.push_back(LevelRecord(threeSlotLayout(3)));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            set.copyStatuses({{0, 0}});
        },
        testing::ExitedWithCode(255),
                "LevelRecordSet: fewer block statuses than the 3 blocks of level 0");
}

TEST(LevelBackupTest, CopyingCopiesBothArrays)
{
    LevelBackup backup;
    backup.blockCount = 2;
    backup.width = 3;
    backup.status.allocate(2);
    backup.status[1] = 4;
    backup.values.allocate(6);
    backup.values[5] = 2.5;
    LevelBackup copy = backup;
    copy.status[1] = 0;
    copy.values[5] = 0.0;
    EXPECT_EQ(backup.status[1], 4);
    EXPECT_EQ(backup.values[5], 2.5);
    EXPECT_EQ(copy.width, 3u);
}

} // namespace
