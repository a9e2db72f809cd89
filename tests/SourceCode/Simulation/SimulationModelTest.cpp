// Base behaviour of SimulationModel: level layouts and records, the printed
// level-0 table, re-initialisation, finish and loadSolution.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimulationTestSupport.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using namespace simulation_test;

// A model whose "formulation" makes PRES and SAT_0 the unknowns of every
// status but the first (no unknowns), and writes 5 into the PRES column of
// the last status.
class LayoutModel : public SimulationModel {
public:
    // Names of the hooks in the order the base class called them. Tests compare the whole list, so
    // logging in another hook changes the expected values.
    std::vector<std::string> calls;
    // Block count per level that the next rebuildSystem installs. Set it before reInitialize, with
    // at least one entry, because initGlobalVariableAndBackupSet reads levelBlockCount[0].
    std::vector<std::int32_t> nextBlockCounts;
    // Not owned; kept only so that a test can compare the address.
    ADvariableVector* loadedInto = nullptr;

    void newRegion() override {}
    void loadSolutionInto(const std::string& file, int index, ADvariableVector& variables) override
    {
        calls.push_back("loadSolutionInto " + file + " " + std::to_string(index));
        loadedInto = &variables;
    }
    void openResults(const std::string&) override {}
    void dump(const StepRecord&, int) override {}
    void proposeTimeStep(double&, double) override {}
    void initGlobalVariableAndBackupSet() override
    {
        calls.push_back("initGlobalVariableAndBackupSet");
        // Built from the current levelBlockCount, so the rebuild must come first: after a rebuild
        // to six blocks this is {0, 0, 6}.
        levels.ranges = {{0, 0, static_cast<std::uint64_t>(levelBlockCount[0])}};
        // Every block gets status 1, whatever it held before. On level 0 that status has two
        // unknowns, which the offsets checked after reInitialize rely on.
        for (std::size_t k = 0; k < blockStatus.size(); ++k)
            blockStatus[k].assign(static_cast<std::size_t>(levelBlockCount[k]), 1);
        levels.initialize(blockStatus);
    }
    void rebuildSystem() override
    {
        calls.push_back("rebuildSystem");
        levelBlockCount = nextBlockCounts;
        blockStatus.resize(levelBlockCount.size());
        for (std::size_t k = 0; k < blockStatus.size(); ++k)
            blockStatus[k].resize(static_cast<std::size_t>(levelBlockCount[k]));
        // Must come after the resizes, which can move the status array: level0Status has to equal
        // blockStatus[0].data() again.
        refreshLevel0View();
    }
    bool solveStep(const StepRecord&) override { return true; }
    void reportWells(double) override {}
    void initializeActiveWindow() override {}

protected:
    void buildVariableTable(std::int32_t* table, int statusCount, int variableCount) override
    {
        calls.push_back("buildVariableTable " + std::to_string(statusCount) + "x" + std::to_string(variableCount));
        // The table is flat, one row of variableCount entries per status. Starting at 1 leaves row
        // 0 as the caller filled it, so status 0 has no unknowns.
        for (int s = 1; s < statusCount; ++s) {
            table[s * variableCount + CellPropertyLayout::PRES] = 0;
            table[s * variableCount + CellPropertyLayout::SAT] = 1;
        }
        // Replaces the 0 just written in the last row. The tests still expect 0 there, which shows
        // that the base class sets this entry itself after the hook returns.
        table[(statusCount - 1) * variableCount + CellPropertyLayout::PRES] = 5;
    }
    void reinitializeNewtonSolver() override { calls.push_back("reinitializeNewtonSolver"); }
};

class SimulationModelTest : public SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        setCellPropertyLayout(2, 2, 3);
        GlobalCountsSetup::setPhaseStatusCount(4);
        // Starts at a value other than the expected one, so the 3 found later must come from
        // applyInitialConditions.
        GlobalCountsSetup::setWellBlockStatus(0);
    }
};

TEST_F(SimulationModelTest, ApplyInitialConditionsBuildsOneZeroedRecordPerLevel)
{
    LayoutModel model;
    // The records are sized from these counts, so they must be set before applyInitialConditions.
    model.levelBlockCount = {5, 2};
    model.applyInitialConditions();
    ASSERT_EQ(model.levels.levels.size(), 2u);
    const int width = GlobalCounts::propertyCount;

    const LevelRecord& cells = model.levels.levels[0];
    EXPECT_EQ(cells.blockCount(), 5u);
    EXPECT_EQ(cells.width(), static_cast<std::uint64_t>(width));
    EXPECT_EQ(cells.variables.size(), static_cast<std::size_t>(5 * width));
    EXPECT_EQ(cells.status.size(), 5u);
    ASSERT_EQ(cells.layout.statusCount(), 4u);
    EXPECT_EQ(cells.layout.unknownsPerStatus[0], 0u);
    EXPECT_EQ(cells.layout.unknownsPerStatus[1], 2u);
    // The last status is the well blocks': pressure is its first unknown
    // whatever the formulation wrote.
    EXPECT_EQ(cells.layout.m_indicator_tbl[3][CellPropertyLayout::PRES], 0);
    // The last of the four statuses, counted from 0.
    EXPECT_EQ(GlobalCounts::wellBlockStatus, 3);

    const LevelRecord& facility = model.levels.levels[1];
    EXPECT_EQ(facility.blockCount(), 2u);
    EXPECT_EQ(facility.width(), 3u);  // np + 1
    ASSERT_EQ(facility.layout.statusCount(), 2u);
    EXPECT_EQ(facility.layout.unknownsPerStatus[0], 1u);
    EXPECT_EQ(facility.layout.unknownsPerStatus[1], 0u);
    EXPECT_EQ(facility.layout.m_indicator_tbl[0][0], 0);
    EXPECT_EQ(facility.layout.m_indicator_tbl[0][1], -1);
    // A single entry: the two-status table of level 1 is built without this hook.
    EXPECT_EQ(model.calls, (std::vector<std::string>{"buildVariableTable 4x" + std::to_string(width)}));
}

TEST_F(SimulationModelTest, LevelZeroTableGolden)
{
    // One component, one phase: a narrow row.
    setCellPropertyLayout(1, 1, 3);
    // With two statuses, row 1 is also the last row, so the hook's 5 lands in it. The 0 expected
    // in the printout means the table is printed after that entry is corrected.
    GlobalCountsSetup::setPhaseStatusCount(2);
    const int width = GlobalCounts::propertyCount;
    LayoutModel model;
    model.levelBlockCount = {3, 0};
    Logger::instance().setScreenLevel(2);
    CaptureStdout();
    model.applyInitialConditions();
    const std::string out = GetCapturedStdout();

    std::string row0 = "STATUS  0 :  ";
    std::string row1 = "STATUS  1 :  ";
    for (int v = 0; v < width; ++v) {
        row0 += " -";
        // A column that is not an unknown prints as a dash, the others as their index among the
        // unknowns.
        row1 += v == CellPropertyLayout::PRES ? " 0" : v == CellPropertyLayout::SAT ? " 1" : " -";
    }
    const std::string expected = "applyInitialConditions...\n"
                                 "TOTAL NUMBER OF BLOCKS = 3\n"
                                 "NUMBER OF POSSIBLE VARIABLES PER BLOCK = " +
                                 std::to_string(width) +
                                 "\n"
                                 "NUMBER OF POSSIBLE STATUSES PER BLOCK = 2\n" +
                                 row0 + "\n" + row1 + "\n\n\n";
    EXPECT_EQ(out, expected);

    // Nothing at screen level 1.
    LayoutModel quiet;
    quiet.levelBlockCount = {3, 0};
    Logger::instance().setScreenLevel(1);
    CaptureStdout();
    quiet.applyInitialConditions();
    EXPECT_EQ(GetCapturedStdout(), "");
    // A level without blocks: empty arrays, full table.
    EXPECT_EQ(quiet.levels.levels[1].variables.size(), 0u);
    EXPECT_EQ(quiet.levels.levels[1].layout.statusCount(), 2u);
}

TEST_F(SimulationModelTest, ReInitializeAdaptsTheRecordsAndNumbersAgain)
{
    LayoutModel model;
    model.levelBlockCount = {4, 1};
    model.applyInitialConditions();
    // A marker in the first block, to see that its value survives the growth from 4 to 6 blocks.
    model.levels.levels[0].variables[0].value = 3.0;
    // Set by hand, since applyInitialConditions does not call the hook that fills the ranges.
    model.levels.ranges = {{0, 0, 4}};
    model.calls.clear();

    model.nextBlockCounts = {6, 1};
    model.reInitialize();
    // The numbering needs the rebuilt counts, so this order matters. The variable table is not
    // built again.
    EXPECT_EQ(model.calls, (std::vector<std::string>{"rebuildSystem", "initGlobalVariableAndBackupSet",
                                                     "reinitializeNewtonSolver"}));
    EXPECT_EQ(model.levels.levels[0].blockCount(), 6u);
    EXPECT_EQ(model.levels.levels[0].variables[0].value, 3.0);
    // Block 5 follows five blocks of two unknowns each: 5 * 2 = 10.
    EXPECT_EQ(model.levels.levels[0].offset[5], 10u);  // two unknowns per block
    EXPECT_EQ(model.level0BlockCount, 6);
    EXPECT_EQ(model.level0Status, model.blockStatus[0].data());

    model.nextBlockCounts = {2, 0};
    model.reInitialize();
    EXPECT_EQ(model.levels.levels[0].blockCount(), 2u);
    // Shrinking to 2 blocks keeps the 6 status entries, so loop to blockCount() and not to the
    // size of the array.
    EXPECT_EQ(model.levels.levels[0].status.size(), 6u);
    EXPECT_EQ(model.levels.levels[1].blockCount(), 0u);
}

TEST_F(SimulationModelTest, FinishPrintsTheEquilibriumTotal)
{
    // Process-wide value; the fixture resets the statistics before and after each test.
    Statistics::instance().equilibriumIterations = 12.5;
    LayoutModel model;
    Logger::instance().setScreenLevel(1);
    CaptureStdout();
    model.finish();
    EXPECT_EQ(GetCapturedStdout(), "----------------------------------------------\n\n"
                                   "Total equilibrium [0.7 * SSI + Newton] iterations: 12.5\n");
}

TEST_F(SimulationModelTest, LoadSolutionFillsTheLevelZeroVariables)
{
    LayoutModel model;
    model.levelBlockCount = {2, 0};
    model.applyInitialConditions();
    model.loadSolution("OLD.SIM.H5", 3);
    EXPECT_EQ(model.calls.back(), "loadSolutionInto OLD.SIM.H5 3");
    // The level-0 array itself is handed over, not a copy, so a formulation writes straight into
    // the model's state.
    EXPECT_EQ(model.loadedInto, &model.levels.levels[0].variables);
    EXPECT_EQ(model.name, "FLOW_TRANSPORT");
}

} // namespace
