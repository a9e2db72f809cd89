// Loading a stored solution record into the level-0 blocks, and the records
// that do not fit the model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Common/CommonTestSupport.h"
#include "Simulation/StoredSolution.h"

namespace {

// Checks which model variables a stored record overwrites and which records are refused. A small
// record of three blocks is applied to a Model whose variables start as independents, so a loaded
// slot shows both by its value and by its lost derivative. The refusal tests spoil the record or
// shrink the model in one way at a time and expect exit code 1 with a message naming the misfit.
constexpr std::size_t kWidth = 5;
constexpr int kStatuses = 3;

// Two configurations of rows of b = 3 entries: status 0 stores slots 0 and
// 3; status 1 stores slot 2; status 2 stores nothing.  Index table: slot 0
// at position 1, slot 2 at 2, slot 3 at 2 (shared with slot 2 by design of
// this record), the others unused (0).
StoredSolution threeBlockRecord()
{
    StoredSolution r;
    r.nConfigurations = 3;
    // Each row is a count followed by that many slots, padded with -1: {2, 0, 3} lists slots 0 and
    // 3.
    r.configTable = {2, 0, 3, 1, 2, -1, 0, -1, -1};
    r.indexTable = {1, 0, 2, 2, 0, 0};
    r.statuses = {0, 1, 2};
    // No listed slot points at position 0, so 0.0, 1.0 and 2.0 must not turn up in the model.
    r.values = {0.0, 10.0, 11.0, 1.0, 20.0, 21.0, 2.0, 30.0, 31.0};
    return r;
}

// The starting value -1 and status 7 do not occur in the record, which makes untouched entries
// recognisable.
struct Model {
    ADvariableVector variables;
    std::vector<std::int32_t> statuses;
    explicit Model(std::size_t blocks) : variables(blocks * kWidth, ovrix::ADscalar(-1.0)), statuses(blocks, 7)
    {
        for (std::size_t i = 0; i < variables.size(); ++i) variables[i].makeIndependent(i);
    }
};

TEST(StoredSolutionTest, StoredVariablesTakeTheirValuesWithoutDerivatives)
{
    Model m(4);
    applyStoredSolution(threeBlockRecord(), "run.SIM.H5", 2, m.variables, kWidth, m.statuses, kStatuses);
    EXPECT_EQ(m.statuses, (std::vector<std::int32_t>{0, 1, 2, 7}));
    // Block 0 (status 0): slot 0 <- position 1, slot 3 <- position 2.
    EXPECT_EQ(m.variables[0].value, 10.0);
    EXPECT_TRUE(m.variables[0].isConstant());
    EXPECT_EQ(m.variables[3].value, 11.0);
    EXPECT_TRUE(m.variables[3].isConstant());
    EXPECT_EQ(m.variables[1].value, -1.0);
    EXPECT_FALSE(m.variables[1].isConstant());
    // Block 1 (status 1): slot 2 <- position 2.
    EXPECT_EQ(m.variables[kWidth + 2].value, 21.0);
    // The index table has a position for slot 0, but status 1 does not list that slot, so the
    // stored 20.0 is not taken.
    EXPECT_EQ(m.variables[kWidth + 0].value, -1.0);
    // Block 2 (no stored variables) and block 3 (not stored) keep theirs.
    for (std::size_t j = 0; j < kWidth; ++j) {
        EXPECT_EQ(m.variables[2 * kWidth + j].value, -1.0);
        EXPECT_EQ(m.variables[3 * kWidth + j].value, -1.0);
    }
}

// The spoil member is a plain function pointer, so the lambdas cannot capture; message is the tail
// of a regular expression.
struct Refusal {
    const char* what;
    void (*spoil)(StoredSolution&);
    std::size_t modelBlocks;
    const char* message;
};

class StoredSolutionDeathTest : public trux_test::TempDirTest {};

TEST_F(StoredSolutionDeathTest, RecordsThatDoNotFitAreRefusedNamingTheFile)
{
    // The limits are exclusive: with a width of 5 slot 5 is out, with 3 values per block position
    // 3 is out, and a row of 3 entries has room for 2 slots after its count.
    const Refusal refusals[] = {
        {"no configurations", [](StoredSolution& r) { r.nConfigurations = 0; }, 4, "it has 0 configurations"},
        {"rows that do not divide", [](StoredSolution& r) { r.configTable.push_back(0); }, 4,
         "configuration table of 10 entries"},
        {"values not per block", [](StoredSolution& r) { r.values.pop_back(); }, 4, "8 stored values are not 3 per block"},
        {"more blocks than the model", [](StoredSolution&) {}, 2, "3 blocks, the model has 2"},
        {"a status beyond the configurations", [](StoredSolution& r) { r.statuses[1] = 3; }, 4,
         "block 1 has status 3"},
        {"a negative status", [](StoredSolution& r) { r.statuses[0] = -1; }, 4, "block 0 has status -1"},
        {"a count beyond the row", [](StoredSolution& r) { r.configTable[0] = 3; }, 4,
         "configuration 0 lists 3 variables"},
        {"a slot beyond the row", [](StoredSolution& r) { r.configTable[1] = 5; }, 4, "names variable 5"},
        {"a position beyond the block", [](StoredSolution& r) { r.indexTable[3] = 3; }, 4,
         "variable 3 is stored at position 3 of 3"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Refusal& refusal : refusals) {
        // A fresh record for each case keeps one spoiled field from adding to the next.
        StoredSolution record = threeBlockRecord();
        refusal.spoil(record);
        Model m(refusal.modelBlocks);
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                applyStoredSolution(record, "old/run.SIM.H5", 4, m.variables, kWidth, m.statuses, kStatuses);
            },
            testing::ExitedWithCode(1),
            std::string("Stored solution 4 of file old/run.SIM.H5 does not fit the model: .*") + refusal.message)
            << refusal.what;
    }
}

TEST_F(StoredSolutionDeathTest, AStatusTheModelDoesNotHaveIsRefused)
{
    StoredSolution record = threeBlockRecord();
    Model m(4);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The record is consistent in itself; only the model's 2 statuses put status 2 out of range.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            applyStoredSolution(record, "r.H5", 0, m.variables, kWidth, m.statuses, 2);
        },
        testing::ExitedWithCode(1), "block 2 has status 2 \\(the record has 3 configurations, the model 2 statuses\\)");
}

} // namespace
