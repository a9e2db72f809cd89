// Functional types and domains, and the coefficient tables of the objectives.

#include <gtest/gtest.h>

#include "ObjectivesTestSupport.h"

namespace {

using namespace objectives_test;

// Checks which functional names and domains are accepted, and how the input lists of objectives
// and constraints become weight tables, active steps and problem sizes. The first part takes table
// rows like this one, builds the wells and controls, sets the active steps, then the type and
// finally the domain, and compares the outcome and the logged text. The second part fills the
// parallel input lists in the settings, runs the set-up once and reads the tables it leaves in the
// shared objectives. The order matters in both: the domain check needs the active steps, and the
// set-up needs the wells and settings.
struct DomainCase {
    std::string name;             // functional name
    std::string domain;
    std::vector<TestWell> wells;
    std::vector<std::pair<std::string, std::vector<int>>> controls;  // key, schedule steps
    int kind;                     // -1: setType refuses the name
    bool accepted;
    std::string message;          // expected in the log ("" : nothing)
};

// Name, group and kind of well, where -1 is a producer and 1 an injector.
const TestWell kP1{"P1", "G1", -1};
const TestWell kP10{"P10", "G1", -1};
const TestWell kInjector{"I1", "G2", 1, InjectedFluid::kWater};
// Shares its name with the producer, so a row can show that a production constraint is refused
// because of the kind of well although the name matches.
const TestWell kInjectorNamedP1{"P1", "G1", 1, InjectedFluid::kWater};

class FunctionalDomains : public ObjectivesTest {};

TEST_F(FunctionalDomains, TypesAndDomainsOfOneTable)
{
    const std::string warning = " is inconsistent.";
    // The active steps are 0 to 2 in every row. A control of the same well therefore conflicts
    // when one of its steps lies in that range: WGPR at step 1 refuses the oil rate constraint, at
    // step 5 it does not. Rows with a W keyword over FIELD, or an F keyword over a well, are
    // refused as well.
    const std::vector<DomainCase> cases = {
        {"FNPV", "FIELD", {kP1}, {}, Fn_NPV, true, ""},
        {"FLSM", "FIELD", {kP1}, {}, Fn_LSM, true, ""},
        {"MAX WWCT @ P1", "P1", {kP1}, {}, Fn_WCT, true, ""},
        {"MAX WWCT @ P1", "P1", {kInjectorNamedP1}, {}, Fn_WCT, false, "Warning: Constraint MAX WWCT @ P1" + warning},
        {"MAX WOPR @ P1", "P1", {kP1}, {{"WGPR:P1", {1}}}, Fn_OPR, false, "Warning: Constraint MAX WOPR @ P1" + warning},
        {"MAX WOPR @ P1", "P1", {kP1}, {{"WGPR:P1", {5}}}, Fn_OPR, true, ""},
        {"MAX WOPR @ P1", "P1", {kP1}, {{"WOPR:P1", {0, 2}}}, Fn_OPR, false, "Warning: Constraint MAX WOPR @ P1" + warning},
        {"MIN WBHP @ P1", "P1", {kP1}, {}, Fn_BHP, true, ""},
        {"MIN WBHP @ G1", "G1", {kP1}, {}, Fn_BHP, true, ""},
        {"MIN WBHP @ P1", "P1", {kP1}, {{"WBHP:P1", {2}}}, Fn_BHP, false, "Warning: Constraint MIN WBHP @ P1" + warning},
        {"MAX WOPR @ FIELD", "FIELD", {kP1}, {}, Fn_OPR, false, "Warning: Constraint MAX WOPR @ FIELD" + warning},
        {"MAX FOPR @ P1", "P1", {kP1}, {}, Fn_OPR, false, "Warning: Constraint MAX FOPR @ P1" + warning},
        {"MAX FGOR @ FIELD", "FIELD", {kP1}, {}, Fn_GOR, true, ""},
        {"MAX FWIT @ FIELD", "FIELD", {kP1}, {}, Fn_WIT, true, ""},
        {"MAX WWPR @ *", "*", {kP1, kP10}, {}, Fn_WPR, true, ""},
        {"MAX WWPR @ *", "*", {kP1, kP10}, {{"WWPR:P10", {0}}}, Fn_WPR, false,
         "Warning: Constraint MAX WWPR @ *" + warning},
        // Whole names: P10 is no well when only P1 exists, and the reverse.
        {"MAX WOPR @ P10", "P10", {kP1}, {}, Fn_OPR, false, "Warning: Constraint MAX WOPR @ P10" + warning},
        {"MAX WOPR @ P10", "P10", {kP1, kP10}, {}, Fn_OPR, true, ""},
        {"MAX WOPR @ P1", "P1", {kP10}, {}, Fn_OPR, false, "Warning: Constraint MAX WOPR @ P1" + warning},
        {"MAX WWIR @ I1", "I1", {kInjector}, {}, Fn_WIR, true, ""},
        {"MAX WGIR @ I1", "I1", {kInjector}, {}, Fn_GIR, false, "Warning: Constraint MAX WGIR @ I1" + warning},
        {"MAX WOPR @ I1", "I1", {kInjector}, {}, Fn_OPR, false, "Warning: Constraint MAX WOPR @ I1" + warning},
        {"MAX WXYZ @ P1", "P1", {kP1}, {}, -1, false, "objective WXYZ is not supported"},
        {"MAX ZERO @ P1", "P1", {kP1}, {}, Fn_ZERO, false, "Warning: Constraint MAX ZERO @ P1" + warning},
    };
    for (const DomainCase& c : cases) {
        SCOPED_TRACE(c.name + " over " + c.domain);
        // Six schedule steps, so that step 5 of one row exists but lies outside the active range.
        setWells(c.wells, 6);
        // The problem lives on between the rows, and a control left from one row could refuse the
        // next.
        problem->controls.clear();
        for (const auto& [key, steps] : c.controls) {
            ControlParameter p;
            p.key = key;
            // One control step that covers all the listed schedule steps.
            p.scheduleStepsOfStep = {steps};
            problem->controls.push_back(p);
        }
        Functional f(c.name, objectives.get());
        // Must come before setDomain, which compares these steps with those of the controls and
        // ends the run if they are not set.
        f.setActiveAt(0, 2);
        // Lets the warnings reach the screen so they can be captured; set back to 0 right after,
        // because the logger is shared by all tests.
        Logger::instance().setScreenLevel(2);
        testing::internal::CaptureStdout();
        const bool typed = f.setType();
        // The domain is tried only for a known type, so an unsupported name yields just the
        // message of setType.
        const bool accepted = typed && f.setDomain(c.domain);
        const std::string out = testing::internal::GetCapturedStdout();
        Logger::instance().setScreenLevel(0);
        EXPECT_EQ(typed, c.kind >= 0);
        if (typed) {
            EXPECT_EQ(f.kind, c.kind);
        }
        EXPECT_EQ(accepted, c.accepted);
        // An accepted functional has to stay silent, so any output at all fails the row.
        if (c.message.empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        if (accepted && (c.name == "FNPV" || c.name == "FLSM")) {
            // These two cover the whole field anyway, so the given FIELD is accepted but not
            // stored.
            EXPECT_EQ(f.domain, "");
        }
    }
}

TEST_F(FunctionalDomains, ADomainCheckBeforeTheStepsAreSetEndsTheRun)
{
    setWells({kP1});
    // The check compares the active steps with those of the controls, so the well gets one control
    // here.
    ControlParameter p;
    p.key = "WOPR:P1";
    p.scheduleStepsOfStep = {{0}};
    problem->controls.push_back(p);
    Functional f("MAX WOPR @ P1", objectives.get());
    ASSERT_TRUE(f.setType());
    EXPECT_EXIT(
        {
            outputToStderr();
            f.setDomain("P1");
        },
        testing::ExitedWithCode(255), "Error: setActiveAt should be called before setDomain");
}

class ObjectiveTables : public ObjectivesTest {
protected:
    // Adds one objective over the field, running to the last step. Entry i of phases, injection,
    // wells, weights and discounts together describes one price component, so these lists must
    // have the same length.
    void objective(const std::string& type, int first, std::vector<std::string> phases, std::vector<bool> injection,
                   std::vector<std::string> wells, std::vector<double> weights, std::vector<double> discounts = {})
    {
        // The lists are parallel: each call adds one entry to each of them, and the position in
        // them identifies the objective.
        s.objectiveTypes.push_back(type);
        s.objectiveDomains.push_back("FIELD");
        s.objectiveFirstSteps.push_back(first);
        s.objectiveLastSteps.push_back(OptimizationSettings::kLastStep);
        s.objectivePhases.push_back(phases);
        s.objectiveInjection.push_back(injection);
        s.objectiveWells.push_back(wells);
        s.objectiveWeights.push_back(weights);
        // Without discounts each component gets a rate of 0, which keeps the list as long as the
        // weights.
        if (discounts.empty()) discounts.assign(weights.size(), 0.0);
        s.objectiveDiscounts.push_back(discounts);
    }
};

TEST_F(ObjectiveTables, PricesApplyByGroupOrFieldAndByWellKind)
{
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    setWells({{"P1", "G1", -1}, {"I1", "G2", 1}, {"P2", "G2", -1}});
    // The second and third components are both water: -5 for water produced in G2, and -2 for
    // water injected anywhere in the field. P2 therefore gets -5 and I1 gets -2, although both are
    // in G2.
    objective("FNPV", 0, {"OIL", "WATER", "WATER", "GAS"}, {false, false, true, false}, {"FIELD", "G2", "FIELD", "P1"},
              {50.0, -5.0, -2.0, 9.0}, {0.1, 0.2, 0.3, 0.4});
    objectives->setup();
    ASSERT_EQ(objectives->objectives.size(), 1u);
    const std::vector<double>& w = objectives->wellPhaseWeights[0];
    const std::vector<double>& r = objectives->discountRates[0];
    // Entry p x 3 + k; oil 1, water 2; the GAS component names a well, no group.
    EXPECT_EQ(w, (std::vector<double>{0, 0, 0, 50, 0, 50, 0, -2, -5}));
    // The discount rate lands in the same entry as its price, so the water of I1 has 0.3 and that
    // of P2 has 0.2.
    EXPECT_EQ(r, (std::vector<double>{0, 0, 0, 0.1, 0, 0.1, 0, 0.3, 0.2}));
    EXPECT_EQ(objectives->numFunctions, 1);
}

TEST_F(ObjectiveTables, NormobjScalesPhaseWeightsByTheSquaredRelativeDensityButNotPressure)
{
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.normalizeObjective = true;
    // Densities are taken relative to water: oil has 800 / 1000 = 0.8, so its weight of 1 becomes
    // 0.64, while water keeps 1.
    d.fluid.waterPvt.surfaceDensity = 1000.0;
    d.fluid.oilPvt.surfaceDensity = 800.0;
    d.fluid.gasPvt.surfaceDensity = 1.0;
    setWells({{"P1", "G1", -1}});
    objective("FLSM", 0, {"WATER", "OIL", "PRESSURE", "SATWATER"}, {false, false, false, false},
              {"FIELD", "FIELD", "FIELD", "FIELD"}, {1.0, 1.0, 2.0, 3.0});
    objectives->setup();
    const std::vector<double>& w = objectives->wellPhaseWeights[0];
    ASSERT_EQ(w.size(), 4u);
    EXPECT_DOUBLE_EQ(w[2], 1.0);
    EXPECT_DOUBLE_EQ(w[1], 0.8 * 0.8);
    EXPECT_DOUBLE_EQ(w[3], 2.0);
    // Saturation weights have a table of their own with one entry per phase, and the 3 arrives
    // there unscaled.
    EXPECT_EQ(objectives->saturationWeights[0], (std::vector<double>{0.0, 0.0, 3.0}));
}

TEST_F(ObjectiveTables, AnObjectiveLeftOutDoesNotMoveTheNextOntoItsPrices)
{
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    setWells({{"P1", "G1", -1}});
    // The schedule has fewer than five steps, so no active step is left and the objective is
    // dropped.
    objective("FNPV", 4, {"OIL"}, {false}, {"FIELD"}, {1.0});  // starts after the last step
    objective("FNPV", 0, {"OIL"}, {false}, {"FIELD"}, {7.0});
    objectives->setup();
    ASSERT_EQ(objectives->objectives.size(), 1u);
    // The index still refers to the position in the input, not in the shortened list. With index 0
    // the evaluation below would use the price 1 and give 100 instead of 700.
    EXPECT_EQ(objectives->objectives[0].tableIndex, 1);
    setReports({{wellState(-1, {0.0, 10.0, 0.0})}}, {0});
    std::vector<double> values;
    objectives->evaluateObjectives(values);
    // 7 x 10 days x 10: the second objective's own price.
    EXPECT_DOUBLE_EQ(values.at(0), 700.0);
}

TEST_F(ObjectiveTables, ConstraintsTakeTheirBoundsStepsAndTheDomainAfterTheKeyword)
{
    s.optimizationType = OptimizationSettings::kProductionOptimization;
    setWells({{"P1", "G1", -1}}, 4);
    problem->variableCount = 5;
    // Two of the four survive: the third has no MIN or MAX, and the fourth starts at step 9 of a
    // schedule with four steps.
    s.constraintNames = {"MIN WBHP @ P1", "MAX WOPR @ P1", "WOPR @ P1", "MAX WOPR @ P1"};
    s.constraintBounds = {-50.0, 300.0, 1.0, 0.0};
    s.constraintSteps = {{}, {1, 3}, {}, {}};
    s.constraintFirstSteps = {2, 0, 0, 9};
    objectives->setup();
    ASSERT_EQ(objectives->constraints.size(), 2u);
    EXPECT_EQ(objectives->constraints[0].bound, -50.0);
    // An empty step list means all steps from the first one on, here 2 and 3; a given list such as
    // {1, 3} is used as it stands.
    EXPECT_EQ(objectives->constraints[0].activeAt, (std::vector<int>{2, 3}));
    EXPECT_EQ(objectives->constraints[0].domain, "P1");
    EXPECT_EQ(objectives->constraints[1].activeAt, (std::vector<int>{1, 3}));
    // One for the objective function plus one for each of the two constraints.
    EXPECT_EQ(objectives->numFunctions, 3);
    // One entry per constraint and variable: 2 x 5.
    EXPECT_EQ(objectives->numJacobianEntries, 10);
}

TEST_F(ObjectiveTables, AConstraintOnANetPresentValueOrAMisfitEndsTheSetUpNamingIt)
{
    for (const std::string name : {"MAX FNPV @ FIELD", "MIN FLSM @ P1"}) {
        SCOPED_TRACE(name);
        s.optimizationType = OptimizationSettings::kProductionOptimization;
        setWells({{"P1", "G1", -1}}, 4);
        // A valid constraint comes first, so the message has to name the second one rather than
        // whichever is at the front.
        s.constraintNames = {"MAX WOPR @ P1", name};
        s.constraintBounds = {300.0, 1.0};
        s.constraintSteps = {{}, {}};
        s.constraintFirstSteps = {0, 0};
        // The set-up runs and exits in a child process, so the objectives here stay untouched for
        // the next name.
        EXPECT_EXIT(
            {
                outputToStderr();
                objectives->setup();
            },
            testing::ExitedWithCode(255),
            "Error: the constraint \"" + name +
                "\" bounds a net present value or a history misfit, which can only be an objective");
    }
}

} // namespace
