// Splitting the constraints whose extreme several wells or steps reach,
// after a first simulation.

#include <gtest/gtest.h>

#include "ObjectivesTestSupport.h"

namespace {

using namespace objectives_test;

// One constraint as it should stand after the refinement: its name, which lists the wells still in
// it, and the steps where it stays active.
struct Expected {
    std::string name;
    std::vector<int> steps;
};

struct RefinementCase {
    std::string title;
    std::vector<TestWell> wells;
    // Per report step (= schedule step), per well: gas, oil, water.
    std::vector<std::vector<std::vector<double>>> rates;
    std::vector<std::pair<std::string, double>> constraints;  // name, bound; active at every step
    std::vector<Expected> expected;
    // Stays false when equal constraints are merely merged, since that is no split.
    bool resolves;  // "Resolving multiplicities" is reported
};

class ConstraintRefinement : public ObjectivesTest {};

// A constraint whose extreme is reached more than once is replaced by one copy for each place it
// is reached. Each copy keeps one of the tied places and drops the others, while steps and wells
// that do not tie stay in all copies.
TEST_F(ConstraintRefinement, SplitsAndDeduplicationOfOneTable)
{
    const TestWell p1{"P1", "G", -1}, p2{"P2", "G", -1}, p3{"P3", "G", -1};
    // In the first case the oil rate peaks at 50 in steps 2 and 5, so one copy lacks step 5 and
    // the other lacks step 2. In the second, P1 has a water cut of 80 / 100 = 0.8 at step 0 and P2
    // the same at step 1, while P3 stays at 0.5; P3 therefore appears in both copies. In the
    // third, the field makes 100 at both steps and still is not split. In the last, every water
    // rate is zero, and a zero maximum counts as no tie.
    const std::vector<RefinementCase> cases = {
        {"one well, maximum at steps 2 and 5",
         {p1},
         {{{0, 10, 0}}, {{0, 20, 0}}, {{0, 50, 0}}, {{0, 30, 0}}, {{0, 40, 0}}, {{0, 50, 0}}},
         {{"MAX WOPR @ P1", 100.0}},
         {{"MAX WOPR @ P1", {0, 1, 2, 3, 4}}, {"MAX WOPR @ P1", {0, 1, 3, 4, 5}}},
         true},
        {"two wells reach the same water cut",
         {p1, p2, p3},
         {{{0, 20, 80}, {0, 70, 30}, {0, 50, 50}}, {{0, 80, 20}, {0, 20, 80}, {0, 50, 50}},
          {{0, 80, 20}, {0, 70, 30}, {0, 50, 50}}},
         {{"MAX WWCT @ *", 0.9}},
         {{"MAX WWCT @ P1 P3", {0, 1, 2}}, {"MAX WWCT @ P2 P3", {0, 1, 2}}},
         true},
        {"the field is never split, equal constraints are kept once",
         {p1, p2},
         {{{0, 50, 0}, {0, 50, 0}}, {{0, 50, 0}, {0, 50, 0}}},
         {{"MAX FOPR @ FIELD", 500.0}, {"MAX FOPR @ FIELD", 500.0}},
         {{"MAX FOPR @ FIELD", {0, 1}}},
         false},
        {"wells without the quantity never tie",
         {p1, p2},
         {{{0, 50, 0}, {0, 50, 0}}, {{0, 50, 0}, {0, 50, 0}}},
         {{"MAX WWPR @ *", 500.0}},
         {{"MAX WWPR @ *", {0, 1}}},
         false},
    };
    for (const RefinementCase& c : cases) {
        SCOPED_TRACE(c.title);
        const int steps = static_cast<int>(c.rates.size());
        setWells(c.wells, steps);
        std::vector<std::vector<WellStateRecord>> states;
        std::vector<int> scheduleOfStep;
        // Each report step is mapped to the schedule step of the same number, so the step numbers
        // in the rates and in the expected lists agree.
        for (int k = 0; k < steps; ++k) {
            std::vector<WellStateRecord> step;
            for (const std::vector<double>& r : c.rates[static_cast<std::size_t>(k)]) step.push_back(wellState(-1, r));
            states.push_back(step);
            scheduleOfStep.push_back(k);
        }
        setReports(states, scheduleOfStep);
        // Drops the constraints left by the case before, which the loop would otherwise add to.
        objectives->constraints.clear();
        std::vector<int> all;
        for (int k = 0; k < steps; ++k) all.push_back(k);
        for (const auto& [name, bound] : c.constraints) objectives->constraints.push_back(constraint(name, bound, all));

        // The refinement reports its work only at a raised screen level. It is lowered again after
        // the capture so that the next case's set-up stays quiet.
        Logger::instance().setScreenLevel(2);
        testing::internal::CaptureStdout();
        // Needs the reports and the constraints in place, since the ties are found in the
        // simulated rates.
        objectives->setupConstraints();
        const std::string out = testing::internal::GetCapturedStdout();
        Logger::instance().setScreenLevel(0);

        // Stops here on a wrong count, because the loop below indexes both lists together and
        // expects the same order.
        ASSERT_EQ(objectives->constraints.size(), c.expected.size()) << out;
        EXPECT_EQ(objectives->numConstraints, static_cast<std::int64_t>(c.expected.size()));
        for (std::size_t j = 0; j < c.expected.size(); ++j) {
            EXPECT_EQ(objectives->constraints[j].name, c.expected[j].name);
            EXPECT_EQ(objectives->constraints[j].activeAt, c.expected[j].steps);
            // A line of the final list, for example "MAX WOPR @ P1 CS= 0 1 2 3 4 " after a tab,
            // with a space left behind the last step.
            std::string key = "\t" + c.expected[j].name + " CS= ";
            for (int k : c.expected[j].steps) key += std::to_string(k) + " ";
            EXPECT_NE(out.find(key + "\n"), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("-- Resolving multiplicities in constraint: ") != std::string::npos, c.resolves) << out;
        EXPECT_NE(out.find("\n-----------------\nFinal constraints\n-----------------\n"), std::string::npos);
    }
}

TEST_F(ConstraintRefinement, TheDataTableHoldsExtremesAndTheirSteps)
{
    setWells({{"P1", "G", -1}, {"I1", "G", 1}}, 3);
    // Worked values for P1: the gas-oil ratio is 100/10 = 10, 300/30 = 10 and 100/20 = 5, so its
    // maximum ties at steps 0 and 1. The liquid rate is 15, 35 and 25. The pressure of 90, 80 and
    // 80 has its minimum at steps 1 and 2.
    setReports({{wellState(-1, {100, 10, 5}, 90), wellState(1, {0, 0, -40}, 200)},
                {wellState(-1, {300, 30, 5}, 80), wellState(1, {0, 0, -60}, 210)},
                {wellState(-1, {100, 20, 5}, 80), wellState(1, {0, 0, -60}, 190)}},
               {0, 1, 2});
    std::vector<std::vector<double>> maxTable, minTable;
    std::vector<std::vector<int>> maxSteps, minSteps;
    Logger::instance().setScreenLevel(1);
    testing::internal::CaptureStdout();
    objectives->constraintDataTable(maxTable, minTable, maxSteps, minSteps);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(maxTable[Fn_OPR][0], 30.0);
    EXPECT_EQ(minTable[Fn_OPR][0], 10.0);
    EXPECT_EQ(maxTable[Fn_GOR][0], 10.0);
    // The value tables are indexed by quantity and then well, but the step lists lie in one flat
    // array, by well first and then quantity.
    EXPECT_EQ(maxSteps[0 * kFunctionalKindCount + Fn_GOR], (std::vector<int>{0, 1}));
    EXPECT_EQ(minSteps[0 * kFunctionalKindCount + Fn_BHP], (std::vector<int>{1, 2}));
    // Injected water is negative in the well state and positive in the table.
    EXPECT_EQ(maxTable[Fn_WIR][1], 60.0);
    EXPECT_EQ(maxSteps[1 * kFunctionalKindCount + Fn_WIR], (std::vector<int>{1, 2}));
    EXPECT_EQ(maxTable[Fn_OPR][1], 0.0);  // an injector has no production entry
    // The field takes the column after the last well, here 2 for two wells.
    EXPECT_EQ(maxTable[Fn_WIR][2], 60.0);  // field
    EXPECT_EQ(maxTable[Fn_LPR][2], 35.0);
    // The printed columns are the minimum and then the maximum.
    EXPECT_NE(out.find("Oil production rate     |       10.000000 |       30.000000 |\n"), std::string::npos) << out;
    EXPECT_NE(out.find("----------------------------------------------------Well P1-"), std::string::npos) << out;
}

} // namespace
