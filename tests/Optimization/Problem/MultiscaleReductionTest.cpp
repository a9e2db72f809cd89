// The multiscale grouping of control values by the gradient: the GRAD
// criterion on a hand-worked gradient and on random ones, its edge cases
// and errors, the cut-offs, the GRAD_SPATIAL criterion under a renumbering
// of the controls, and the map and group-gradient files.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "ProblemTestSupport.h"

namespace {

using namespace problem_test;

class Multiscale : public HandBuiltProblemTest {
protected:
    // GRAD with d groups and `scheme`; the report is returned.
    std::string group(const std::vector<double>& g, int d, const std::string& scheme = "NONUNIF")
    {
        reduction.mpeMaxSize = d;
        reduction.mpeScheme = scheme;
        testing::internal::CaptureStdout();
        reduction.multiscaleReduceByGradient(static_cast<int>(g.size()), g);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Multiscale, TheWorkedGradientGivesThreeGroupsAndDropsTheZero)
{
    s.outputPrefix = "MPE";
    s.outputMpeHistory = true;
    s.outputMpeGradient = true;
    const std::string report = group({3.0, -1.0, 0.0, 2.0, -2.0, 1.0}, 3);
    EXPECT_EQ(reduction.variableOfControl, (std::vector<int>{1, 0, -1, 2, 0, 2}));
    EXPECT_EQ(reduction.variableGroups, (std::vector<std::vector<int>>{{4, 1}, {0}, {3, 5}}));
    EXPECT_EQ(report,
              "\nAfter multiscale filtering control space has been reduced from 6 to 3 dimensions.\n"
              "(1 zero component(s) removed)\n\n");
    EXPECT_EQ(trux_test::readFile("MPE.opt.mpe_map.dat"), "1\n0\n-1\n2\n0\n2\n");
    EXPECT_EQ(trux_test::readFile("MPE.opt.mpe_grad.dat"),
              "-3.0000000000000000e+00\n3.0000000000000000e+00\n3.0000000000000000e+00\n");
}

TEST_F(Multiscale, EdgeCasesOfTheGradCriterion)
{
    const struct {
        const char* name;
        std::vector<double> g;
        int d;
        const char* scheme;
        std::vector<std::vector<int>> groups;
    } cases[] = {
        {"d = 1: every non-zero component in index order, any scheme", {2.0, 0.0, -1.0, 5.0}, 1, "ANY",
         {{0, 2, 3}}},
        {"no non-zero component, d >= 2: no group", {0.0, 0.0, 0.0}, 3, "NONUNIF", {}},
        {"no non-zero component, d = 1: one empty group", {0.0, 0.0}, 1, "NONUNIF", {{}}},
        {"equal components keep index order", {1.0, 1.0, 1.0, 1.0}, 2, "NONUNIF", {{3, 2}, {1, 0}}},
        // One negative and two positive groups, target 3.5: the runs 3, 3
        // and 1; the last (1) is below half the target and joins the run
        // before it, never the negative group.
        {"a small last positive run joins the previous positive one", {-3.0, 3.0, 3.0, 1.0}, 3, "NONUNIF",
         {{0}, {2}, {1, 3}}},
        // UNIF: the dominant 10 raises both targets to 10; the positive run
        // after it (1 + 1) is small and joins it.
        {"UNIF with a dominant component", {10.0, 1.0, 1.0, -1.0, -1.0}, 4, "UNIF", {{3, 4}, {0, 2, 1}}},
        {"d = -1 asks for n groups", {1.0, 2.0, 3.0}, -1, "NONUNIF", {{2}, {1}, {0}}},
        // UNIF gives the absent negative sign a target: still no empty group.
        {"UNIF without negative components", {1.0, 4.0, 0.0}, 3, "UNIF", {{1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = group(c.g, c.d, c.scheme);
        EXPECT_EQ(reduction.variableGroups, c.groups);
        std::size_t members = 0;
        for (const auto& grp : c.groups) members += grp.size();
        if (members != c.g.size()) {
            EXPECT_NE(report.find("(" + std::to_string(c.g.size() - members) + " zero component(s) removed)"),
                      std::string::npos);
        }
    }
}

TEST_F(Multiscale, RandomGradientsGiveSignHomogeneousGroupsThatPartitionTheNonZeroComponents)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    std::uniform_int_distribution<int> size(1, 40);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<double> g(static_cast<std::size_t>(size(random)));
        for (double& v : g) v = random() % 5 == 0 ? 0.0 : value(random);
        const int d = trial % 7 == 0 ? -1 : 1 + trial % 9;
        group(g, d, trial % 2 == 0 ? "UNIF" : "NONUNIF");
        std::set<int> seen;
        for (std::size_t j = 0; j < reduction.variableGroups.size(); ++j) {
            const std::vector<int>& members = reduction.variableGroups[j];
            if (d != 1) {
                EXPECT_FALSE(members.empty()) << trial;
            }
            for (int i : members) {
                EXPECT_TRUE(seen.insert(i).second) << trial;
                EXPECT_EQ(reduction.variableOfControl[static_cast<std::size_t>(i)], static_cast<int>(j));
                if (d != 1) {
                    EXPECT_EQ(std::signbit(g[static_cast<std::size_t>(i)]),
                              std::signbit(g[static_cast<std::size_t>(members.front())]))
                        << trial;
                }
            }
        }
        for (std::size_t i = 0; i < g.size(); ++i)
            EXPECT_EQ(seen.count(static_cast<int>(i)) == 1, g[i] != 0.0) << trial << " " << i;
    }
}

TEST_F(Multiscale, InvalidDimensionsAndSchemesEndTheRun)
{
    const struct {
        int d;
        const char* scheme;
        int code;
        const char* message;
    } cases[] = {
        {0, "NONUNIF", 255, "Error: dimension 0 chosen for the new control space is not valid!\n"},
        {-2, "NONUNIF", 255, "Error: dimension -2 chosen for the new control space is not valid!\n"},
        {2, "unif", 1, "Error: unknown method unif for multiscale control space reduction!\n"},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                reduction.mpeMaxSize = c.d;
                reduction.mpeScheme = c.scheme;
                reduction.multiscaleReduceByGradient(2, {1.0, -1.0});
            },
            testing::ExitedWithCode(c.code), c.message);
}

TEST_F(Multiscale, CutOffsDropSmallComponentsBeforeTheGrouping)
{
    setControls({{1.0}, {1.0}, {1.0}, {1.0}, {1.0}, {1.0}});
    s.propertyControlKind = kControlPERM;
    reduction.mpeActive = true;
    reduction.mpeMaxSize = 1;
    const struct {
        double p1, p2;
        std::vector<int> kept;
    } cases[] = {
        {0.5, 0.0, {0, 1, 3, 4, 5}},    // positives below 2 go
        {0.0, 0.5, {0, 1, 2, 3, 4, 5}},  // a positive p2 drops nothing
        {0.0, -0.5, {0, 1, 2, 3, 5}},    // negatives of magnitude below 2 go
    };
    for (const auto& c : cases) {
        reduction.mpeParameter1 = c.p1;
        reduction.mpeParameter2 = c.p2;
        std::vector<double> g{4.0, -4.0, 1.0, 2.0, -1.5, 3.0};
        testing::internal::CaptureStdout();
        applyMultiscaleReduction(g);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(reduction.variableGroups, (std::vector<std::vector<int>>{c.kept})) << c.p1 << " " << c.p2;
        EXPECT_EQ(reduction.variableNames, (std::vector<std::string>{"mpePERM:0"}));
    }
    reduction.mpeCriterion = "GRADIENT";
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::vector<double> g{1.0};
            applyMultiscaleReduction(g);
        },
        testing::ExitedWithCode(1), "Error: unknown method GRADIENT for multiscale control space reduction!\n");
}

TEST(MagnitudeClass, ExtremesAreThreeAndSignsSplit)
{
    EXPECT_EQ(gradientMagnitudeClass(8.0, 8.0, -2.0, 3, 3), 3);
    EXPECT_EQ(gradientMagnitudeClass(-2.0, 8.0, -2.0, 3, 3), -3);
    // ln 2 / ln 9 = 0.315: 3 x 0.315 = 0.95 rounds up to 1.
    EXPECT_EQ(gradientMagnitudeClass(1.0, 8.0, -2.0, 3, 3), 1);
    // ln 1.5 / ln 3 = 0.369: 1.1 rounds up to -2.
    EXPECT_EQ(gradientMagnitudeClass(-0.5, 8.0, -2.0, 3, 3), -2);
}

// A row of six cells, each with its PERM control; `order[c]` is the control
// value of cell c.  The grouping must follow the cells, whatever the
// numbering of the controls.
TEST_F(Multiscale, SpatialGroupsFollowTheCellsWhateverTheControlNumbering)
{
    // Cell gradients: two strong negatives, a gap of zero, two strong
    // positives, a weak positive.
    const std::vector<double> cellGradient{-8.0, -7.0, 0.0, 9.0, 8.5, 0.2};
    const auto groupsByCell = [&](const std::vector<int>& order) {
        const std::size_t n = order.size();
        std::vector<std::vector<double>> values(n, {1.0});
        setControls(values);
        problem->cellPermControl.assign(n, -1);
        std::vector<double> g(n);
        for (std::size_t c = 0; c < n; ++c) {
            const auto j = static_cast<std::size_t>(order[c]);
            ControlParameter& record = problem->controls[j];
            record.cells = {static_cast<int>(c)};
            if (c > 0) record.cells.push_back(static_cast<int>(c) - 1);
            if (c + 1 < n) record.cells.push_back(static_cast<int>(c) + 1);
            problem->cellPermControl[c] = static_cast<int>(j);
            g[j] = cellGradient[c];
        }
        testing::internal::CaptureStdout();
        reduction.multiscaleReduceByGradientSpatial(g);
        testing::internal::GetCapturedStdout();
        // The groups as sets of cells.
        std::set<std::set<int>> groups;
        for (const auto& members : reduction.variableGroups) {
            std::set<int> cells;
            for (int j : members)
                cells.insert(static_cast<int>(std::find(order.begin(), order.end(), j) - order.begin()));
            groups.insert(cells);
        }
        return groups;
    };
    const std::set<std::set<int>> expected{{0, 1}, {3, 4}, {5}};
    EXPECT_EQ(groupsByCell({0, 1, 2, 3, 4, 5}), expected);
    EXPECT_EQ(groupsByCell({5, 3, 1, 0, 4, 2}), expected);
    EXPECT_EQ(groupsByCell({2, 4, 0, 5, 1, 3}), expected);
}

TEST(SpatialGrouping, AValueBetweenTwoGroupsOfItsClassMergesThem)
{
    // Values 0 and 1 open two groups of class 3; value 2, connected to
    // both, joins the first and merges the second into it; value 3
    // (connected to 2) then joins the merged group 0, and the negative
    // value 4 opens group 1.
    const std::vector<double> g{5.0, 5.0, 5.0, 5.0, -1.0};
    const std::vector<std::vector<int>> cells{{0}, {1}, {2, 0, 1}, {3, 2}, {4, 3}};
    std::vector<int> variableOfControl;
    std::vector<std::vector<int>> groups;
    groupBySpatialGradient(g, cells, {0, 1, 2, 3, 4}, variableOfControl, groups);
    EXPECT_EQ(groups, (std::vector<std::vector<int>>{{0, 2, 1, 3}, {4}}));
    EXPECT_EQ(variableOfControl, (std::vector<int>{0, 0, 0, 0, 1}));
}

} // namespace
