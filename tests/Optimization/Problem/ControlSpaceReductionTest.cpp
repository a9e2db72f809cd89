// The number of optimiser variables and their names; fault cell pairs:
// boxes to pairs, disjoint faults, names of connections; and the set-up that
// refuses mappings this build cannot do.

#include "Optimization/Problem/ControlSpaceReduction.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "ProblemTestSupport.h"

namespace {

using namespace problem_test;
using Pairs = std::vector<std::pair<int, int>>;

// Fixture with a grid of 4 x 3 x 2 cells. A cell (i, j, k) counted from 1 has the index (i - 1) +
// 4 * (j - 1) + 12 * (k - 1), which gives all the cell pairs expected below.
class FaultPairs : public ProblemTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so that it cannot replace the grid dimensions set here.
        ProblemTest::SetUp();
        d.grid.nx = 4;
        d.grid.ny = 3;
        d.grid.nz = 2;
    }
    // Adds one entry to three parallel lists, which must stay equally long. The box holds lower
    // and upper i, j and k, counted from 1; face 0, 1 or 2 pairs each cell with its next neighbour
    // in x, y or z, at an index higher by 1, 4 or 12.
    void fault(const std::string& name, std::vector<int> box, int face)
    {
        s.faultNames.push_back(name);
        s.faultBoxes.push_back(std::move(box));
        s.faultFaces.push_back(face);
    }
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
};

TEST_F(FaultPairs, BoxesGiveCellPairsAcrossTheirFace)
{
    // X face of i = 2, j = 1..2, k = 1..2; Y face of (1,1,1); Z face of (4,3,1).
    fault("X", {2, 2, 1, 2, 1, 2}, 0);
    fault("Y", {1, 1, 1, 1, 1, 1}, 1);
    fault("Z", {4, 4, 3, 3, 1, 1}, 2);
    csr.buildFaultCellPairs();
    EXPECT_EQ(csr.faultNames, (std::vector<std::string>{"X", "Y", "Z"}));
    // Cell (2,1,1) has index 1, one row on adds 4 and one layer on adds 12, which gives the first
    // cells 1, 5, 13 and 17.
    EXPECT_EQ(csr.faultCellPairs[0], (Pairs{{1, 2}, {5, 6}, {13, 14}, {17, 18}}));
    EXPECT_EQ(csr.faultCellPairs[1], (Pairs{{0, 4}}));
    // Cell (4,3,1) is 3 + 4 * 2 = 11, and the cell below it in the next layer is 11 + 12 = 23.
    EXPECT_EQ(csr.faultCellPairs[2], (Pairs{{11, 23}}));
    // The order of the two cells does not matter to the lookup: 6 and 5 find the pair stored as
    // (5, 6). A connection on no fault gives an empty name.
    EXPECT_EQ(csr.faultNameOfConnection(6, 5), "X");
    EXPECT_EQ(csr.faultNameOfConnection(0, 4), "Y");
    EXPECT_EQ(csr.faultNameOfConnection(0, 1), "");
}

TEST_F(FaultPairs, OverlappingFaultsKeepTheirOwnPairsAndTheOverlapBecomesAFault)
{
    // A = {p1, p2}, B = {p2, p3} with p1 = (0,1), p2 = (1,2), p3 = (2,3).
    fault("A", {1, 2, 1, 1, 1, 1}, 0);
    fault("B", {2, 3, 1, 1, 1, 1}, 0);
    // C inside D: C loses nothing, D loses the common pair.
    fault("C", {1, 1, 2, 2, 1, 1}, 0);
    fault("D", {1, 2, 2, 2, 1, 1}, 0);
    // E and F equal: both keep their pairs.
    fault("E", {1, 1, 3, 3, 2, 2}, 0);
    fault("F", {1, 1, 3, 3, 2, 2}, 0);
    csr.buildFaultCellPairs();
    // Only the partial overlap of A and B makes a new fault, which is added after the entered
    // ones. Containment and equality create none, so there is no "C&D" or "E&F".
    EXPECT_EQ(csr.faultNames, (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "A&B"}));
    EXPECT_EQ(csr.faultCellPairs[0], (Pairs{{0, 1}}));
    EXPECT_EQ(csr.faultCellPairs[1], (Pairs{{2, 3}}));
    EXPECT_EQ(csr.faultCellPairs[2], (Pairs{{4, 5}}));
    // D covered (4, 5) and (5, 6). The first pair belongs to C, which lies wholly inside D, so D
    // keeps just the second.
    EXPECT_EQ(csr.faultCellPairs[3], (Pairs{{5, 6}}));
    EXPECT_EQ(csr.faultCellPairs[4], (Pairs{{20, 21}}));
    EXPECT_EQ(csr.faultCellPairs[5], (Pairs{{20, 21}}));
    EXPECT_EQ(csr.faultCellPairs[6], (Pairs{{1, 2}}));
    EXPECT_EQ(csr.faultNameOfConnection(1, 2), "A&B");
    // E and F both hold this pair, and the lookup gives the first fault in the list.
    EXPECT_EQ(csr.faultNameOfConnection(20, 21), "E");
}

TEST_F(FaultPairs, EntriesOfOneNameJoinAndIndicesOutsideTheGridEndTheRun)
{
    fault("A", {1, 1, 1, 1, 1, 1}, 0);
    fault("A", {3, 3, 1, 1, 1, 1}, 0);
    // Empty in x (lower above upper): contributes nothing, not refused.
    fault("A", {4, 2, 9, 9, 1, 1}, 0);
    csr.buildFaultCellPairs();
    EXPECT_EQ(csr.faultNames, (std::vector<std::string>{"A"}));
    EXPECT_EQ(csr.faultCellPairs[0], (Pairs{{0, 1}, {2, 3}}));

    // Grid 4 x 3 x 2: i = 5 would be cell (1, 2, 1), j = 0 the last row of
    // the layer below, k = 3 beyond the cells: each is refused by itself.
    struct Case {
        std::vector<int> box;
        const char* message;
    };
    for (const Case& c : {Case{{5, 5, 1, 1, 1, 1}, "Error: fault B (entry #3: 5 5 1 1 1 1) refers to cells outside "
                                                    "the 4 x 3 x 2 grid!\n"},
                          Case{{1, 1, 0, 1, 2, 2}, "Error: fault B (entry #3: 1 1 0 1 2 2) refers to cells outside "
                                                    "the 4 x 3 x 2 grid!\n"},
                          Case{{1, 1, 1, 1, 1, 3}, "Error: fault B (entry #3: 1 1 1 1 1 3) refers to cells outside "
                                                    "the 4 x 3 x 2 grid!\n"},
                          Case{{-1, 1, 1, 1, 1, 1}, "Error: fault B (entry #3: -1 1 1 1 1 1) refers to cells outside "
                                                     "the 4 x 3 x 2 grid!\n"}}) {
        // Cuts the lists back to the three A entries and so removes the B of the previous case.
        // Each bad box is then the fourth entry, numbered #3 from 0 as the messages expect.
        s.faultNames.resize(3);
        s.faultBoxes.resize(3);
        s.faultFaces.resize(3);
        fault("B", c.box, 2);
        EXPECT_EXIT(
            {
                std::cout.flush();
                dup2(STDERR_FILENO, STDOUT_FILENO);
                csr.buildFaultCellPairs();
            },
            testing::ExitedWithCode(255), trux_test::literal(c.message));
    }
}

class FaultTranFilter : public HandBuiltProblemTest {};

// Controls 1 and 3 share fault B and become one variable. Controls 0 and 4 have no fault and drop
// out of the optimiser's space, which leaves 2 variables for 5 controls.
TEST_F(FaultTranFilter, ControlsAreGroupedByTheirFaultInOrderOfFirstControl)
{
    setControls({{1.0}, {1.0}, {1.0}, {1.0}, {1.0}});
    const std::vector<std::string> faults{"", "B", "A&B", "B", ""};
    for (std::size_t i = 0; i < faults.size(); ++i) problem->controls[i].faultName = faults[i];
    reduction.faultsActive = true;
    ::testing::internal::CaptureStdout();
    reduction.filterFaultTran();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "After FAULT TRAN filtering control space has been reduced from 5 to 2 dimensions.\n\n");
    EXPECT_EQ(reduction.variableNames, (std::vector<std::string>{"B", "A&B"}));
    EXPECT_EQ(reduction.variableGroups, (std::vector<std::vector<int>>{{1, 3}, {2}}));
    // The reverse of variableGroups: for each control the number of its variable, or -1 when no
    // group contains it.
    EXPECT_EQ(reduction.variableOfControl, (std::vector<int>{-1, 0, 1, 0, -1}));
    EXPECT_EQ(reduction.numberOfVariables(), 2);
}

// The switches of OPTMAP and the stage list they give.
TEST(MappingChainStages, OneReductionStageAfterTheLogarithm)
{
    struct Case {
        const char* what;
        bool log, pca, full, ordup, faults, mpe;
        std::vector<int> chain;
    };
    // The stage numbers can be read off the cases: 0 logarithm, 1 PCA, 2 full-space PCA, 3 ORDUP,
    // 4 MPEPERM, 5 FAULTS. The logarithm comes first and at most one reduction follows; ORDUP
    // takes precedence over FAULTS, and FAULTS over MPEPERM.
    for (const Case& c : {Case{"LOGPARS", true, false, false, false, false, false, {0}},
                          Case{"LOGPARS PCAPARAM", true, true, false, false, false, false, {0, 1}},
                          Case{"full-space PCA built", true, false, true, false, false, false, {0, 2}},
                          Case{"ORDUP and FAULTS", false, false, false, true, true, false, {3}},
                          Case{"LOGPARS ORDUP", true, false, false, true, false, false, {0, 3}},
                          Case{"FAULTS and MPEPERM", false, false, false, false, true, true, {5}},
                          Case{"MPEPERM", false, false, false, false, false, true, {4}},
                          Case{"nothing", false, false, false, false, false, false, {}}}) {
        // A new object for each case, so that no switch carries over from the one before.
        ControlSpaceReduction r;
        r.mappingActive = true;
        r.logScale = c.log;
        r.pcaActive = c.pca;
        r.pcaFullSpace = c.full;
        r.ordupActive = c.ordup;
        r.faultsActive = c.faults;
        r.mpeActive = c.mpe;
        r.buildMappingChain();
        EXPECT_EQ(r.mappingChain, c.chain) << c.what;
        // The flag was set to true above; an empty chain has to switch it off, since there is
        // nothing left to map.
        EXPECT_EQ(r.mappingActive, !c.chain.empty()) << c.what;
    }
}

class Setup : public HandBuiltProblemTest {};

TEST_F(Setup, SizesTheDataKindsAndLeavesControlsWithoutMappingAlone)
{
    setControls({{2.0}, {3.0}});
    reduction.setup();
    // The list is sized and zeroed even though no mapping is active, so it is ready for use in
    // either case.
    EXPECT_EQ(reduction.objectiveByDataKind, std::vector<double>(4, 0.0));
    EXPECT_TRUE(reduction.mappingChain.empty());
    EXPECT_EQ(reduction.numberOfVariables(), 2);

    // LOGPARS alone: [0], names with "log".
    reduction.mappingActive = true;
    reduction.logScale = true;
    reduction.setup();
    EXPECT_EQ(reduction.mappingChain, std::vector<int>{0});
    EXPECT_EQ(reduction.variableNames, (std::vector<std::string>{"logC0", "logC1"}));
    // One pass through ln and exp.
    EXPECT_DOUBLE_EQ(controlValues()[0], 2.0);
    EXPECT_DOUBLE_EQ(controlValues()[1], 3.0);
}

TEST_F(Setup, MpeWithTranControlsEndsTheRunAndTheOrdupSheetShowsItsSettings)
{
    setControls({{1.0}});
    reduction.mappingActive = true;
    reduction.mpeActive = true;
    s.propertyControlKind = kControlTRAN;
    // The set-up ends only the child process, so the test can go on with the same object and
    // different switches.
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            reduction.setup();
        },
        testing::ExitedWithCode(255),
        trux_test::literal("Error: TRAN controls do not work with MPE as both <ControlSpaceReduction>\n"
                           "       functions established for PERM (cell-wise) controls only.\n"));
    // reportSetup() reads the switches as they stand, so no set-up is needed before it. MPE is
    // turned off to let the sheet describe ORDUP alone, for which the frequency and the maximum
    // size do not apply.
    reduction.mpeActive = false;
    reduction.ordupActive = true;
    reduction.ordupBlockSize = {2, 1, 3};
    reduction.ordupKey = "HVTRAN";
    ::testing::internal::CaptureStdout();
    reduction.reportSetup();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nPerforming control space re-parameterization ...\n"
              "--------------------------------------------------\n"
              "Type of reduction applied             :  ORDUP\n"
              "Log-scale added                       :  NO\n"
              "Size of the upscaled blocks           :  2 x 1 x 3\n"
              "Frequency of control space reduction  :  n/a\n"
              "Ordinary upscaling key                :  HVTRAN\n"
              "Max size of new control space         :  n/a\n\n");
    reduction.ordupActive = false;
    reduction.mpeActive = true;
    reduction.logScale = true;
    ::testing::internal::CaptureStdout();
    // No MPE option has been set here, so the sheet shows the defaults: the GRAD scheme, a
    // reduction frequency of 1 and no limit below the full space.
    reduction.reportSetup();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nPerforming control space re-parameterization ...\n"
              "--------------------------------------------------\n"
              "Type of reduction applied             :  NONUNIF\n"
              "MPE scheme in use                     :  GRAD\n"
              "Log-scale added                       :  YES\n"
              "Frequency of control space reduction  :  1\n"
              "Max size of new control space         :  full space\n\n");
}

// One setting of the re-parameterisation and the variables it gives.
struct VariableCase {
    const char* what;
    // Applied to a freshly reset object, so a case states only what differs from the defaults.
    std::function<void(ControlSpaceReduction&)> settings;
    int propertyKind;
    // Put in front of each variable name by saveFields().
    const char* prefix;
    int count;
    std::vector<std::string> names;
};

class Variables : public HandBuiltProblemTest {};

TEST_F(Variables, CountAndNamesFollowTheReductionInForce)
{
    // Two groups that together cover all six control values, so a count of 2 comes from the groups
    // and a count of 6 from the values.
    const std::vector<std::vector<int>> twoGroups{{0, 1}, {2, 3, 4, 5}};
    const std::vector<VariableCase> cases{
        {"no OPTMAP row: Nv = n, record names", [](ControlSpaceReduction&) {}, kControlPERM, "log", 6,
         {"logWBHP:P1", "logWBHP:P1", "logWBHP:P1", "logWWIR:I1", "logWWIR:I1", "logWWIR:I1"}},
        {"reduced-space PCA of 4 components, whatever groups exist",
         [&](ControlSpaceReduction& r) {
             r.pcaActive = true;
             // Four components win over the two groups and the MPE switch, which are set here only
             // to show that they have no influence on the count.
             r.pcaDimension = 4;
             r.mpeActive = true;
             r.variableGroups = twoGroups;
         },
         kControlPERM, "pca", 4, {"pcaPERM:0", "pcaPERM:1", "pcaPERM:2", "pcaPERM:3"}},
        {"MPEPERM before the first grouping: no variable",
         [](ControlSpaceReduction& r) { r.mpeActive = true; }, kControlPERM, "mpe", 0, {}},
        {"ORDUP groups of TRAN controls",
         [&](ControlSpaceReduction& r) {
             r.ordupActive = true;
             r.variableGroups = twoGroups;
         },
         kControlTRAN, "new", 2, {"newTRAN:0", "newTRAN:1"}},
        {"FAULTS groups", [&](ControlSpaceReduction& r) {
             r.faultsActive = true;
             // With groups in force each one is a variable, whatever its size, and the names are
             // numbered by group with the kind of the property control.
             r.variableGroups = {{0}, {1}, {2, 3, 4, 5}};
         },
         kControlTRAN, "", 3, {"TRAN:0", "TRAN:1", "TRAN:2"}},
        {"full-space PCA keeps Nv = n",
         [](ControlSpaceReduction& r) {
             r.pcaFullSpace = true;
             // The dimension is smaller than the number of values but must not reduce the count,
             // since this form of PCA stays in the full space.
             r.pcaDimension = 2;
         },
         kControlPERM, "Fpca", 6,
         {"FpcaWBHP:P1", "FpcaWBHP:P1", "FpcaWBHP:P1", "FpcaWWIR:I1", "FpcaWWIR:I1", "FpcaWWIR:I1"}},
    };
    for (const VariableCase& c : cases) {
        SCOPED_TRACE(c.what);
        reduction = ControlSpaceReduction();
        // The assignment above also wiped the link to the problem, which has to be restored before
        // the controls and their names can be reached.
        reduction.problem = problem.get();
        // Two records of three control steps each: names go by the record
        // that holds the value, never past the last record.
        setControls({{100, 110, 120}, {-5, -6, -7}}, {"WBHP:P1", "WWIR:I1"});
        s.propertyControlKind = c.propertyKind;
        c.settings(reduction);
        EXPECT_EQ(reduction.numberOfVariables(), c.count);
        // An old name in the list shows that saveFields() replaces the names and does not append
        // to them, also when there are no variables.
        reduction.variableNames = {"stale"};
        reduction.saveFields(c.prefix);
        EXPECT_EQ(reduction.variableNames, c.names);
    }
}

} // namespace
