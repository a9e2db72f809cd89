// The objective history file ".opt.obj": the value of every objective and
// the field volumes of each phase the model has, worked out by hand on one
// report step; the values are left as they were; a gas-water model writes 0
// for the oil production; history matching writes only the value.

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "ObjectivesTestSupport.h"

namespace {

using namespace objectives_test;

class ObjectiveHistory : public ObjectivesTest {
public:
    // P1 produces gas, oil and water; I1 injects water (rate 20) for one
    // report step of 10 days.  One NPV objective: oil 100, water produced
    // -10, water injected -5.
    void SetUp() override
    {
        ObjectivesTest::SetUp();
        s.optimizationType = OptimizationSettings::kProductionOptimization;
        s.outputPrefix = "CASE";
        s.outputObjectiveDetails = true;
        s.simulationCount = 1;
        setWells({{"P1", "G1", -1}, {"I1", "G2", 1}});
        setReports({{wellState(-1, {3.0, 10.0, 5.0}), wellState(1, {0.0, 0.0, -20.0})}}, {0});
        Functional f("FNPV", objectives.get());
        ASSERT_TRUE(f.setType());
        f.tableIndex = 0;
        f.activeAt = {0};
        objectives->objectives = {f};
        objectives->updateCounts();
        // Slot p x 2 + w: gas, oil, water of P1 and I1.
        objectives->wellPhaseWeights = {{0.0, 0.0, 100.0, 0.0, -10.0, -5.0}};
        objectives->discountRates = {std::vector<double>(6, 0.0)};
    }

    static std::string line(const std::vector<std::string>& fields)
    {
        std::ostringstream out;
        for (const std::string& f : fields) out << std::left << std::setw(25) << f;
        return out.str() + "\n";
    }
    static std::string numbers(const std::vector<double>& values)
    {
        std::ostringstream out;
        out << std::scientific << std::setprecision(16) << std::left;
        for (double v : values) out << std::setw(25) << v;
        return out.str() + "\n";
    }
};

TEST_F(ObjectiveHistory, EachPhaseVolumeIsTheObjectiveWithUnitPricesOnThatPhase)
{
    std::vector<double> values;
    objectives->evaluateObjectives(values);
    // 10 days x (100 x 10 - 10 x 5 + (-5) x (-20)).
    ASSERT_EQ(values, std::vector<double>{10500.0});
    EXPECT_EQ(objectives->objectives[0].value.value, 10500.0);
    // A later evaluation appends its line without the header.
    s.simulationCount = 2;
    objectives->evaluateObjectives(values);
    EXPECT_EQ(values, std::vector<double>{10500.0});
    EXPECT_EQ(objectives->objectives[0].value.value, 10500.0);
    EXPECT_EQ(objectives->wellPhaseWeights[0], (std::vector<double>{0.0, 0.0, 100.0, 0.0, -10.0, -5.0}));

    // OPT 10 x 10, WIT 10 x 20, WPT 10 x 5, GIT 0, GPT 10 x 3.
    const std::string data = numbers({10500.0, 100.0, 200.0, 50.0, 0.0, 30.0});
    EXPECT_EQ(trux_test::readFile("CASE.opt.obj"), line({"OBJ", "OPT", "WIT", "WPT", "GIT", "GPT"}) + data + data);
}

TEST_F(ObjectiveHistory, AGasWaterModelWritesNoOilProduction)
{
    setPhaseIndices(0, -1, 1);
    d.fluid.np = 2;
    setReports({{wellState(-1, {3.0, 5.0}), wellState(1, {0.0, -20.0})}}, {0});
    // Slot p x 2 + w: gas, water of P1 and I1.
    objectives->wellPhaseWeights = {{7.0, 0.0, -10.0, -5.0}};
    objectives->discountRates = {std::vector<double>(4, 0.0)};
    std::vector<double> values;
    objectives->evaluateObjectives(values);
    ASSERT_EQ(values, std::vector<double>{10.0 * (21.0 - 50.0 + 100.0)});
    EXPECT_EQ(trux_test::readFile("CASE.opt.obj"), line({"OBJ", "OPT", "WIT", "WPT", "GIT", "GPT"}) +
                                                      numbers({710.0, 0.0, 200.0, 50.0, 0.0, 30.0}));
}

TEST_F(ObjectiveHistory, HistoryMatchingWritesTheValueOnly)
{
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    std::vector<double> values{42.0};
    objectives->writeObjectiveHistory(values);
    EXPECT_EQ(values, std::vector<double>{42.0});
    EXPECT_EQ(trux_test::readFile("CASE.opt.obj"), line({"OBJ"}) + numbers({42.0}));
}

TEST_F(ObjectiveHistory, AFileThatCannotBeOpenedEndsTheRunNamingIt)
{
    s.outputPrefix = "missing_dir/CASE";
    std::vector<double> values;
    EXPECT_EXIT(
        {
            outputToStderr();
            objectives->evaluateObjectives(values);
        },
        testing::ExitedWithCode(1), "could not open file missing_dir/CASE\\.opt\\.obj for saving\n");
}

} // namespace
