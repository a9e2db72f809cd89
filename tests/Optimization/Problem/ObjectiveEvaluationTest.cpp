// Evaluation of the functionals over hand-built well states: the worked
// examples as one table, the derivative layout, the derivatives of the
// smooth extremes and aggregates against central finite differences, the
// net-present-value and misfit rules, and the aggregation report.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ObjectivesTestSupport.h"
#include "ProgramRunSupport.h"
#include "Optimization/Problem/FunctionalLayout.h"
#include "ovrix/ADvector.h"

namespace {

using namespace objectives_test;
using ovrix::ADscalar;
using trux_test::occurrences;

// Feeds hand-made well rates and pressures to the objective code and compares the values and
// derivatives that come back with hand-worked numbers or finite differences. A test first sets the
// wells, then the report steps with the schedule step each belongs to, and only then evaluates,
// since the evaluation reads both. The helpers rebuild the constraint or objective list on each
// call and leave it in the fixture, so derivatives are read from its first entry afterwards,
// before another call replaces it. Settings, problem and objectives are shared through the
// fixture, while the logger and the control space reduction are process-wide singletons.
class Evaluation : public ObjectivesTest {
public:
    // Two producers P1, P2 (group G1) and two water injectors I1, I2 (G2).
    void fourWells(int scheduleSteps = 1)
    {
        setWells({{"P1", "G1", -1}, {"P2", "G1", -1}, {"I1", "G2", 1}, {"I2", "G2", 1}}, scheduleSteps);
    }
    // Rates are ordered gas, oil, water. A producer's rates are positive, so producer(3000, 60, 0)
    // holds 3000 of gas and 60 of oil.
    static WellStateRecord producer(double gas, double oil, double water) { return wellState(-1, {gas, oil, water}); }
    // Takes the injected water as a positive number and stores it negated, because flow into the
    // reservoir carries a minus sign in the well state: injector(5) holds a water rate of -5.
    static WellStateRecord injector(double water) { return wellState(1, {0.0, 0.0, -water}); }

    // Objective values 100 and 300 (two NPV objectives, or misfits).
    std::vector<double> aggregate(const std::string& method, std::vector<double> numbers,
                                  std::vector<double> values = {100.0, 300.0}, int kind = Fn_NPV)
    {
        // The list is rebuilt on each call, so the number of objectives follows from the number of
        // values and nothing is left from the previous method.
        objectives->objectives.clear();
        for (std::size_t u = 0; u < values.size(); ++u) {
            Functional f(kind == Fn_NPV ? "FNPV" : "FLSM", objectives.get());
            f.setType();
            objectives->objectives.push_back(f);
        }
        objectives->updateCounts();
        s.decisionMaker = method;
        s.decisionMakerParameters = numbers;
        // Works in place: entry 0 becomes the aggregate and the other entries keep their own
        // values. The derivatives with respect to each objective stay behind in
        // objectives->objectives[0].value.
        objectives->aggregateObjectives(values);
        return values;
    }

    double constraintAt(const std::string& name, double bound, std::vector<int> steps)
    {
        // Replaces the whole list, so the constraint under test is always entry 0 and its value,
        // with derivatives, can be read there after the call. The wells and report steps must be
        // set beforehand.
        objectives->constraints = {constraint(name, bound, steps)};
        objectives->updateCounts();
        std::vector<double> values;
        objectives->appendConstraintValues(values);
        // The vector started empty, so entry 0 belongs to this constraint; at() throws if nothing
        // was appended instead of reading past the end.
        return values.at(0);
    }
};

struct WorkedExample {
    std::string name;
    // Receives the fixture, so a case can set its own wells and reports and return the one number
    // that is compared.
    std::function<double(Evaluation&)> run;
    double expected;
};

TEST_F(Evaluation, WorkedExamplesOfOneTable)
{
    const std::vector<WorkedExample> cases = {
        {"MAX WWPR @ * over two steps",
         [](Evaluation& e) {
             auto& t = e;
             t.fourWells();
             t.setReports({{Evaluation::producer(0, 1, 10), Evaluation::producer(0, 1, 20), Evaluation::injector(5), Evaluation::injector(5)},
                           {Evaluation::producer(0, 1, 30), Evaluation::producer(0, 1, 5), Evaluation::injector(5), Evaluation::injector(5)}},
                          {0, 0});
             // The largest of 10, 20, 30 and 5. Both reports belong to schedule step 0, so one
             // active step covers them both.
             return t.constraintAt("MAX WWPR @ *", 1e6, {0});
         },
         30.0},
        {"MAX FGOR @ FIELD",
         [](Evaluation& e) {
             auto& t = e;
             t.fourWells();
             t.setReports({{Evaluation::producer(3000, 60, 0), Evaluation::producer(2000, 40, 0), Evaluation::injector(5), Evaluation::injector(5)}}, {0});
             // The field ratio divides the sums, (3000 + 2000) / (60 + 40) = 50; it is not a mean
             // or maximum of the ratios of single wells.
             return t.constraintAt("MAX FGOR @ FIELD", 1e6, {0});
         },
         50.0},
        {"MAX FGOR @ FIELD without oil adds nothing",
         [](Evaluation& e) {
             auto& t = e;
             t.fourWells();
             t.setReports({{Evaluation::producer(3000, 0, 0), Evaluation::producer(2000, 0, 0), Evaluation::injector(5), Evaluation::injector(5)}}, {0});
             // The oil sum is zero, so the ratio has no finite value; the step is passed over and
             // the result stays at 0.
             return t.constraintAt("MAX FGOR @ FIELD", 1e6, {0});
         },
         0.0},
        {"MIN FOPR @ FIELD tracks the minimum",
         [](Evaluation& e) {
             auto& t = e;
             t.fourWells();
             t.setReports({{Evaluation::producer(0, 300, 0), Evaluation::producer(0, 300, 0), Evaluation::injector(5), Evaluation::injector(5)},
                           {Evaluation::producer(0, 200, 0), Evaluation::producer(0, 250, 0), Evaluation::injector(5), Evaluation::injector(5)}},
                          {0, 0});
             // The field sums are 600 and then 450, and the smaller one is kept. The bound of a
             // MIN constraint is given as a negative number here.
             return t.constraintAt("MIN FOPR @ FIELD", -500.0, {0});
         },
         450.0},
        {"an injector in a production constraint adds nothing",
         [](Evaluation& e) {
             auto& t = e;
             t.fourWells();
             t.setReports({{Evaluation::producer(0, 1, 4), Evaluation::producer(0, 1, 3), Evaluation::injector(900), Evaluation::injector(800)}}, {0});
             return t.constraintAt("MAX WWPR @ *", 1e6, {0});
         },
         4.0},
        {"a zero bound gives zero",
         [](Evaluation& e) {
             auto& t = e;
             t.fourWells();
             t.setReports({{Evaluation::producer(0, 1, 4), Evaluation::producer(0, 1, 3), Evaluation::injector(9), Evaluation::injector(8)}}, {0});
             // The rates would give 4; the zero bound alone turns the result into 0.
             return t.constraintAt("MAX WWPR @ *", 0.0, {0});
         },
         0.0},
        {"a constraint active at no report step keeps 0",
         [](Evaluation& e) {
             auto& t = e;
             t.fourWells(2);
             t.setReports({{Evaluation::producer(0, 1, 4), Evaluation::producer(0, 1, 3), Evaluation::injector(9), Evaluation::injector(8)}}, {0});
             // The single report belongs to schedule step 0 while the constraint is active at step
             // 1, so no report contributes.
             return t.constraintAt("MAX WWPR @ *", 1e6, {1});
         },
         0.0},
        {"WIT of two injectors over 10 days",
         [](Evaluation& e) {
             auto& t = e;
             t.fourWells();
             t.setReports({{Evaluation::producer(0, 1, 4), Evaluation::producer(0, 1, 3), Evaluation::injector(100), Evaluation::injector(50)}}, {0});
             // The sum of the rates times the length of the report step: (100 + 50) x 10.
             return t.constraintAt("MAX FWIT @ FIELD", 1e9, {0});
         },
         1500.0},
        {"NPV of 100 oil at price 50, 30 days, 10% a year, one year",
         [](Evaluation& e) {
             auto& t = e;
             t.setWells({{"P1", "G1", -1}});
             t.setReports({{Evaluation::producer(0, 100, 0)}}, {0}, 30.0);
             // Set after the reports so that it replaces the time they gave the record. The volume
             // still covers 30 days, but the discount now covers a full year: 50 x 100 x 30 / 1.1,
             // about 136363.6.
             t.problem->recordTimes[1] = 365.0;
             return t.objectives->npvAndMisfitTerm(0, Fn_NPV, {0, 50, 0}, {0, 0.1, 0});
         },
         50.0 * 30.0 * 100.0 / 1.1},
        {"NPV of a back-flowing producer",
         [](Evaluation& e) {
             auto& t = e;
             t.setWells({{"P1", "G1", -1}});
             t.setReports({{Evaluation::producer(0, -1, 0)}}, {0}, 30.0);
             // An oil rate of -1 in a producer would cost 50 x 30 before discounting if it were
             // counted; it earns and costs nothing instead.
             return t.objectives->npvAndMisfitTerm(0, Fn_NPV, {0, 50, 0}, {0, 0.1, 0});
         },
         0.0},
        {"WEIGHTSUM without numbers", [](Evaluation& e) { return e.aggregate("WEIGHTSUM", {})[0]; },
         200.0},
        {"WEIGHTSUM 0.25 0.75",
         [](Evaluation& e) { return e.aggregate("WEIGHTSUM", {0.25, 0.75})[0]; }, 250.0},
        {"P-METRIC", [](Evaluation& e) { return e.aggregate("P-METRIC", {400, 400, 100, 100, 2})[0]; },
         -10.0},
        {"SQPROD of non-positive NPV terms",
         [](Evaluation& e) { return e.aggregate("SQPROD", {0, 0, 1, 1, 1})[0]; }, -1.0},
        {"SQPROD of non-positive misfit terms",
         [](Evaluation& e) {
             // For misfits the difference runs the other way: 100 - 500 and 300 - 500 are
             // negative, and the product stays at 1 with a plus sign.
             return e.aggregate("SQPROD", {500, 500, 1, 1, 1}, {100, 300}, Fn_LSM)[0];
         },
         1.0},
        {"SOFTMINMAX of misfits 4 and 9",
         [](Evaluation& e) { return e.aggregate("SOFTMINMAX", {1e-3}, {4, 9}, Fn_LSM)[0]; }, 9.0},
    };
    for (const WorkedExample& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh objectives, so constraints and derivatives of the case before
        // cannot leak into it.
        objectives = std::make_unique<Objectives>(problem.get(), controller.get());
        // Needed because WEIGHTSUM without numbers writes its equal weights back into the
        // settings.
        s.decisionMakerParameters.clear();
        testing::internal::CaptureStdout();
        const double value = c.run(*this);
        testing::internal::GetCapturedStdout();
        // The tolerance is relative for results larger than 1 and absolute below, so it also works
        // for the cases that expect 0.
        EXPECT_NEAR(value, c.expected, 1e-9 * std::max(1.0, std::fabs(c.expected)));
    }
}

TEST_F(Evaluation, TheMaximumOverWellsAndStepsIsExactAndItsDerivativeNamesEveryWellAndStep)
{
    fourWells();
    setReports({{producer(0, 1, 10), producer(0, 1, 20), injector(5), injector(5)},
                {producer(0, 1, 30), producer(0, 1, 5), injector(5), injector(5)}},
               {0, 0});
    objectives->constraints = {constraint("MAX WWPR @ *", 1e6, {0})};
    objectives->updateCounts();
    std::vector<double> values;
    objectives->appendConstraintValues(values);
    const ADscalar& v = objectives->constraints[0].value;
    // Exact equality: the smoothing used for the derivatives must not shift the reported maximum.
    EXPECT_EQ(v.value, 30.0);
    // Per well: s x 4 x 3 + k x 3 + water slot 2.
    const auto at = [](int step, int well) { return rateVariableIndex(DomainMatch::kPerWell, step, well, 2, 4, 3); };
    // The maximum sits at report step 1, well P1, which is entry 1 x 12 + 0 x 3 + 2 = 14; it takes
    // the whole derivative.
    EXPECT_NEAR(v.derivative(at(1, 0)), 1.0, 1e-6);
    for (const auto& [step, well] : std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 1}})
        EXPECT_NEAR(v.derivative(at(step, well)), 0.0, 1e-6);
    // Exactly zero, unlike the producers that lost the comparison, which may keep a tiny remainder
    // from the smoothing.
    EXPECT_EQ(v.derivative(at(0, 2)), 0.0);  // injectors do not enter
}

TEST_F(Evaluation, AWellTakesPartByItsWholeNameOnly)
{
    setWells({{"P1", "G1", -1}, {"P10", "G1", -1}, {"P3", "G3", -1}});
    setReports({{producer(0, 50, 0), producer(0, 20, 0), producer(0, 35, 0)}}, {0});
    // A match on part of a name would also let P1 in, because "P10" contains "P1", and would give
    // 50 instead of 20.
    EXPECT_EQ(constraintAt("MAX WOPR @ P10", 1e6, {0}), 20.0);
    EXPECT_EQ(constraintAt("MAX WOPR @ P1", 1e6, {0}), 50.0);
    // A list of names (the refinement writes such domains).
    EXPECT_EQ(constraintAt("MAX WOPR @ P10 P3", 1e6, {0}), 35.0);
    // The group holds P1 with 50 and P10 with 20; P3 belongs to G3 and stays out.
    EXPECT_EQ(constraintAt("MAX WOPR @ G1", 1e6, {0}), 50.0);
    // The name's own domain uses the step entries, a list the well entries.
    EXPECT_NEAR(objectives->constraints[0].value.derivative(rateVariableIndex(DomainMatch::kPerWell, 0, 0, 1, 3, 3)),
                1.0, 1e-9);
    // Evaluated again because the call for G1 replaced the constraint. With the well's own name as
    // domain the oil entry is 0 x 3 + 1 = 1; in the layout per well P10 would use entry 1 x 3 + 1
    // = 4.
    constraintAt("MAX WOPR @ P10", 1e6, {0});
    EXPECT_EQ(objectives->constraints[0].value.derivative(1), 1.0);
}

TEST(FunctionalLayout, DomainWordsAndIndices)
{
    // The arguments are the domain, the well and its group. A single well name and FIELD need one
    // set of entries per step, while a list, the star and a group need one set per well.
    EXPECT_EQ(wellDomainMatch("P10", "P1", "G"), DomainMatch::kNone);
    EXPECT_EQ(wellDomainMatch("P10 P3", "P1", "G"), DomainMatch::kNone);
    EXPECT_EQ(wellDomainMatch("P10 P1", "P1", "G"), DomainMatch::kPerWell);
    EXPECT_EQ(wellDomainMatch("P1", "P1", "G"), DomainMatch::kPerStep);
    EXPECT_EQ(wellDomainMatch("FIELD", "P1", "G"), DomainMatch::kPerStep);
    EXPECT_EQ(wellDomainMatch("*", "P1", "G"), DomainMatch::kPerWell);
    EXPECT_EQ(wellDomainMatch("G", "P1", "G"), DomainMatch::kPerWell);
    EXPECT_EQ(rateVariableIndex(DomainMatch::kPerWell, 2, 1, 2, 4, 3), 2u * 4u * 3u + 1u * 3u + 2u);
    // The well index and the number of wells drop out in this layout: 2 x 3 + 2 = 8, against 29
    // for the layout per well above.
    EXPECT_EQ(rateVariableIndex(DomainMatch::kPerStep, 2, 1, 2, 4, 3), 2u * 3u + 2u);
}

// ---- Derivatives against central finite differences ---------------------------

// Central difference of f at x in direction of entry i.
double centralDifference(const std::function<double(std::vector<double>)>& f, std::vector<double> x, std::size_t i,
                         double h)
{
    // Both points start from the same x and differ in entry i alone. The error of the quotient
    // shrinks with h squared, but too small an h lets rounding in f(up) - f(down) take over.
    std::vector<double> up = x, down = x;
    up[i] += h;
    down[i] -= h;
    return (f(up) - f(down)) / (2.0 * h);
}

TEST(SmoothExtreme, DerivativesOfTheSmoothedExtremeMatchFiniteDifferences)
{
    // Values below 1, so the smoothing radius is sqrt((x - y)^2 + eps).
    const double eps = 0.01;
    for (const bool isMin : {true, false}) {
        // The last pair is almost equal, where the plain minimum or maximum has its kink and the
        // smoothing matters most.
        for (const auto& [x0, y0] : std::vector<std::pair<double, double>>{{0.3, 0.35}, {0.5, 0.2}, {0.4, 0.4001}}) {
            ADscalar x = x0, y = y0;
            // Gives x derivative slot 0 and y slot 1, the same order as the entries of the vector
            // passed to the difference quotient.
            x.makeIndependent(0);
            y.makeIndependent(1);
            // The result is written into x, so x carries the derivatives with respect to both
            // starting values from here on.
            ovrix::adSmoothMinMax(isMin, x, y, eps);
            const auto smoothed = [&](std::vector<double> v) {
                const double a = v[0], b = v[1];
                // Example for the minimum of 0.5 and 0.2: R = sqrt(0.09 + 0.01) = 0.316, which
                // gives about 0.208, slightly above the true minimum of 0.2.
                const double R = std::sqrt((a - b) * (a - b) + eps);
                return isMin ? 0.5 * a * (1 + (b - a) / R) + 0.5 * b * (1 + (a - b) / R)
                             : 0.5 * a * (1 + (a - b) / R) + 0.5 * b * (1 + (b - a) / R);
            };
            for (std::size_t i = 0; i < 2; ++i)
                EXPECT_NEAR(x.derivative(i), centralDifference(smoothed, {x0, y0}, i, 1e-6), 1e-6)
                    << isMin << " " << x0 << " " << y0 << " " << i;
        }
    }
}

TEST_F(Evaluation, DerivativesOfRateRatioAndPressureExtremesMatchFiniteDifferences)
{
    struct Case {
        std::string name;
        int well;   // well whose rate (slot) is perturbed
        int slot;   // phase slot, or -1 for the bottom-hole pressure
        int step;
    };
    const std::vector<Case> cases = {
        {"MAX WWPR @ *", 1, 2, 0},   {"MAX WWCT @ *", 1, 2, 0},  {"MAX WWCT @ *", 1, 1, 0},
        {"MAX FGOR @ FIELD", 0, 0, 1}, {"MAX FGOR @ FIELD", 1, 1, 1}, {"MIN FOPR @ FIELD", 0, 1, 0},
        {"MAX WLPR @ P2", 1, 1, 0},  {"MIN WBHP @ *", 1, -1, 1},  {"MAX FWCT @ FIELD", 0, 2, 0},
        {"MAX WWIR @ *", 2, 2, 0},
    };
    fourWells();
    // The numbers make each perturbed entry part of the extreme. The water cut of P2 at step 0,
    // 30/55 = 0.545, is the largest; the field gas-oil ratio is 1350/67 at step 1 against 1300/65
    // at step 0; the lowest pressure is 95, at P2 in step 1.
    const std::vector<std::vector<WellStateRecord>> base = {
        {wellState(-1, {800, 40, 15}, 120), wellState(-1, {500, 25, 30}, 110), injector(100), injector(60)},
        {wellState(-1, {900, 35, 25}, 118), wellState(-1, {450, 32, 12}, 95), injector(90), injector(70)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " well " + std::to_string(c.well) + " slot " + std::to_string(c.slot));
        // Any bound other than zero would do for the derivative, but a zero bound would force the
        // value to 0. The sign follows the kind of bound.
        const double bound = c.name.rfind("MIN", 0) == 0 ? -1.0 : 1.0;
        const auto evaluate = [&](double delta) {
            std::vector<std::vector<WellStateRecord>> states = base;
            WellStateRecord& r = states[static_cast<std::size_t>(c.step)][static_cast<std::size_t>(c.well)];
            // Injection rates are stored negative while the constraint reports them positive, so
            // the change is subtracted for an injector: -100 becomes -100.0001 and the reported
            // rate rises by 0.0001.
            if (c.slot < 0) r.vPressures[0] += delta;
            else r.vPhaseRatesAtSC[static_cast<std::size_t>(c.slot)] += (r.vIntData[0] == 1 ? -delta : delta);
            setReports(states, {0, 0});
            return constraintAt(c.name, bound, {0});
        };
        // Leaves the derivatives at the unperturbed state in the constraint. They have to be read
        // before the difference quotient below, because each further evaluation replaces that
        // constraint.
        evaluate(0.0);
        // The domain starts after a three-letter bound, a four-letter keyword and the separators:
        // "MAX WWPR @ " has 11 characters.
        const std::string domain = c.name.substr(11);
        const DomainMatch match = wellDomainMatch(domain, problem->wellNames[static_cast<std::size_t>(c.well)],
                                                  problem->wellGroups[static_cast<std::size_t>(c.well)]);
        // A pressure constraint has one variable per well and a rate constraint three, which
        // changes the stride of the index: the pressure of P2 at step 1 is entry 1 x 4 + 1 = 5.
        const int nv = c.slot < 0 ? 1 : 3;
        const double ad = objectives->constraints[0].value.derivative(
            rateVariableIndex(match, c.step, c.well, c.slot < 0 ? 0 : c.slot, 4, nv));
        const double h = 1e-4;
        const double fd = (evaluate(h) - evaluate(-h)) / (2.0 * h);
        EXPECT_NEAR(ad, fd, 1e-6 * std::max(1.0, std::fabs(fd)));
        // Guards against an empty test: if the entry had no influence, both derivatives would be
        // zero and the comparison would pass without showing anything.
        EXPECT_NE(fd, 0.0);
    }
}

TEST_F(Evaluation, DerivativesOfEveryAggregateMatchFiniteDifferences)
{
    struct Case {
        std::string method;
        std::vector<double> numbers;
        std::vector<double> values;
        int kind;
    };
    // For the methods with references, the net present values lie below them and the misfits
    // above, so the terms are positive, as in (400 - 100) / 100 = 3, and stay away from the
    // cut-off for non-positive terms.
    const std::vector<Case> cases = {
        {"WEIGHTSUM", {0.2, 0.3, 0.5}, {100, 300, 250}, Fn_NPV},
        {"P-METRIC", {400, 450, 500, 100, 120, 80, 2.5}, {100, 300, 250}, Fn_NPV},
        {"SQPROD", {400, 450, 500, 100, 120, 80, 1.5}, {100, 300, 250}, Fn_NPV},
        {"INF-METRIC", {400, 450, 500, 100, 120, 80, 0.5}, {100, 300, 250}, Fn_NPV},
        {"P-METRIC", {1, 2, 3, 2, 2, 2, 2}, {10, 30, 25}, Fn_LSM},
        {"SOFTMINMAX", {1e-10}, {4, 9, 6}, Fn_LSM},
        {"SOFTMINMAX", {1e-10}, {40, 90, 60}, Fn_NPV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        testing::internal::CaptureStdout();
        const auto value = [&](std::vector<double> v) { return aggregate(c.method, c.numbers, v, c.kind)[0]; };
        value(c.values);
        // A copy, not a reference: the evaluations for the difference quotient below rebuild the
        // objective list.
        const ADscalar a = objectives->objectives[0].value;
        for (std::size_t u = 0; u < c.values.size(); ++u) {
            const double fd = centralDifference(value, c.values, u, 1e-4);
            EXPECT_NEAR(a.derivative(u), fd, 1e-6 * std::max(1.0, std::fabs(fd))) << u;
        }
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(Evaluation, TheAggregationReportShowsTheOwnValuesAndTheShares)
{
    // The report is printed at this screen level. The logger is a singleton, so the level is put
    // back to 0 at the end of the test.
    Logger::instance().setScreenLevel(1);
    testing::internal::CaptureStdout();
    const std::vector<double> v = aggregate("WEIGHTSUM", {0.25, 0.75});
    const std::string out = testing::internal::GetCapturedStdout();
    // Only entry 0 changes: 0.25 x 100 + 0.75 x 300 = 250. The second objective keeps its 300.
    EXPECT_EQ(v, (std::vector<double>{250.0, 300.0}));
    EXPECT_EQ(objectives->objectives[0].value.value, 100.0);
    EXPECT_EQ(objectives->aggregateValue, 250.0);
    const std::string rule(51, '=');
    EXPECT_EQ(out, "\n" + rule + "\nMultiobjective: 2.50000e+02\n" +
                       "Objective #0:    1.00000e+02, Articulation:  0.25\n" +
                       "Objective #1:    3.00000e+02, Articulation:  0.75\n" + rule + "\n\n");

    // Without numbers every objective weighs 1/n.
    testing::internal::CaptureStdout();
    EXPECT_EQ(aggregate("WEIGHTSUM", {})[0], 200.0);
    const std::string equal = testing::internal::GetCapturedStdout();
    // The equal weights are stored in the settings, so later code finds one number per objective.
    EXPECT_EQ(s.decisionMakerParameters, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(occurrences(equal, ", Articulation:   0.5\n"), 2) << equal;
    Logger::instance().setScreenLevel(0);
}

TEST_F(Evaluation, AnUnknownMethodAndASoftMinMaxWithoutItsNumberEndTheRun)
{
    // The statement runs in a child process, so the exit and any changed settings do not reach
    // this process. The message is matched against standard error, which is why the output is
    // redirected first.
    EXPECT_EXIT(
        {
            outputToStderr();
            aggregate("BESTGUESS", {});
        },
        testing::ExitedWithCode(1), "Undefined Decision Maker: BESTGUESS");
    EXPECT_EXIT(
        {
            outputToStderr();
            aggregate("SOFTMINMAX", {});
        },
        testing::ExitedWithCode(1), "OPTMCDM SOFTMINMAX needs its smoothing parameter");
}

// ---- Net present value, totals and misfit ----------------------------------------

TEST_F(Evaluation, TotalsAreTimeWeightedVolumesOfTheRightWellsAndNonFiniteRatesCountAsZero)
{
    fourWells();
    // One NaN or infinite rate would spoil the whole sum if it were added as it is. The last
    // injector has a positive water rate at the first step, the sign of production.
    setReports({{producer(0, 1, 10), producer(0, 1, std::numeric_limits<double>::quiet_NaN()), injector(100),
                 wellState(1, {0.0, 0.0, 40.0})},
                {producer(0, 1, 20), producer(0, 1, 5), injector(50), injector(std::numeric_limits<double>::infinity())}},
               {0, 0});
    // Water production: (10 + 0) x 10 + (20 + 5) x 10.
    EXPECT_DOUBLE_EQ(constraintAt("MAX FWPT @ FIELD", 1.0, {0}), 350.0);
    // Water injection: the producers never enter; an injector's positive
    // (producing) water rate does not count; infinite counts as 0.
    EXPECT_DOUBLE_EQ(constraintAt("MAX FWIT @ FIELD", 1.0, {0}), 1500.0);
}

TEST_F(Evaluation, MisfitTermsUseDeviationsStatusAndObservationSteps)
{
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    setWells({{"P1", "G1", -1}, {"P2", "G1", -1}});
    // Both reports belong to schedule step 0, which has a single row of observations.
    setReports({{producer(1, 2, 3), producer(5, 5, 5)}, {wellState(-1, {2, 4, 6}, 110), producer(5, 5, 5)}}, {0, 0});
    // Ordered by well and then by quantity, so the first four entries are gas, oil, water and
    // pressure of P1. The weights below run the other way, by quantity and then by well.
    problem->observedHistory = {{1, 1, 1, 100, 0, 0, 0, 0}};
    // A deviation of 0 means no scaling: gas and water of P1 are divided by 1, oil by 2 squared
    // and pressure by 5 squared.
    problem->historyDeviations = {{0, 2, 0, 5, 0, 0, 0, 0}};
    problem->historyWellStates = {{"ACTIVE", "IGNORED"}};
    // Entry p x 2 + w: gas, oil, water and pressure of P1 and P2.
    const std::vector<double> weights = {1, 0, 1, 0, 1, 0, 3, 0};
    // Only the last report step of the schedule step is observed.
    EXPECT_EQ(objectives->npvAndMisfitTerm(0, Fn_LSM, weights, {}), 0.0);
    EXPECT_TRUE(objectives->isObservationStep(1));
    // (2-1)^2 + (4-1)^2/4 + (6-1)^2 + 3 (110-100)^2/25; P2 is ignored.
    EXPECT_DOUBLE_EQ(objectives->npvAndMisfitTerm(1, Fn_LSM, weights, {}), 1 + 9.0 / 4 + 25 + 3 * 100.0 / 25);

    s.outputPhaseObjectiveHistory = true;
    std::vector<double> sink;
    // Fills by hand what the evaluation looks up: the active steps and, through the table index,
    // the row of weights that belongs to the objective.
    objectives->objectives = {Functional("FLSM", objectives.get())};
    objectives->objectives[0].setType();
    objectives->objectives[0].activeAt = {0};
    objectives->objectives[0].tableIndex = 0;
    objectives->wellPhaseWeights = {weights};
    objectives->saturationWeights = {{0, 0, 0}};
    objectives->updateCounts();
    objectives->evaluateObjectives(sink);
    // The squares are kept per kind without weight or deviation: pressure gives (110 - 100)^2 =
    // 100, although it adds only 12 to the misfit.
    EXPECT_EQ(ControlSpaceReduction::instance().objectiveByDataKind, (std::vector<double>{1, 9, 25, 100}));
}

// The saturation misfit reloads the step's record and compares the
// measured cells; an unmeasured cell gets the observed data's marker in the
// simulated data, so it adds nothing to the data misfit either.
TEST_F(Evaluation, SaturationMisfitReloadsTheStepAndMarksUnmeasuredCells)
{
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.saturationHistory = true;
    s.outputPhaseObjectiveHistory = true;
    setWells({{"P1", "G1", -1}});
    setReports({{producer(0, 0, 0)}}, {0});
    problem->observedHistory = {{0, 0, 0, 90}};
    problem->historyDeviations = {{0, 0, 0, 0}};
    problem->historyWellStates = {{"ACTIVE"}};
    // Ordered by phase and then by cell, with -1 for an unmeasured cell. Entry 6 is the third
    // phase in the first cell: 0.3 measured against 0.4 simulated.
    problem->saturationHistory = {{0.15, -1, -1, -1, 0.35, -1, 0.3, -1, 0.5}};
    const double saturations[3][3] = {{0.1, 0.5, 0.4}, {0.2, 0.3, 0.5}, {0.0, 0.6, 0.4}};
    controller->rebuildModels("stand-in");
    std::vector<int> loaded;
    // Replaces the loading of a stored record: it notes which record was asked for and fills in
    // the saturations above.
    problem->results.loadCellState = [&](SimulationModel& model, const std::string&, int record) {
        loaded.push_back(record);
        setThreeCellSaturations(model, [&](std::size_t m, std::size_t p) { return saturations[m][p]; }, 3);
    };
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    csr.dataPcaActive = true;
    // Four well values and nine saturations, three phases in three cells. The arrays are given
    // their full size before the evaluation writes into them.
    csr.dataCount = 13;
    csr.observedDataOffsets = {4};
    csr.simulatedData.assign(13, 0.0);
    csr.objectiveByDataKind.assign(7, 0.0);
    const double term = objectives->npvAndMisfitTerm(0, Fn_LSM, {0, 0, 0, 0}, {1, 2, 3});
    // Report step 0 ends at record 1, so the record number is one above the step index, and the
    // record is loaded once.
    EXPECT_EQ(loaded, (std::vector<int>{1}));
    EXPECT_NEAR(term, 0.05 * 0.05 + 2 * 0.05 * 0.05 + 3 * (0.01 + 0.01), 1e-15);
    const std::vector<double> simulated = {0, 0, 0, 100, 0.1, -1, -1, -1, 0.3, -1, 0.4, -1, 0.4};
    ASSERT_EQ(csr.simulatedData.size(), simulated.size());
    for (std::size_t i = 0; i < simulated.size(); ++i) EXPECT_DOUBLE_EQ(csr.simulatedData[i], simulated[i]) << i;
    // The sums per phase are unweighted: the second phase gives 0.05 squared even though its
    // weight in the misfit is 2.
    EXPECT_NEAR(csr.objectiveByDataKind[4], 0.0025, 1e-15);
    EXPECT_NEAR(csr.objectiveByDataKind[5], 0.0025, 1e-15);
    EXPECT_NEAR(csr.objectiveByDataKind[6], 0.02, 1e-15);
    EXPECT_EQ(csr.objectiveByDataKind[3], 10.0 * 10.0);
}

TEST_F(Evaluation, AnActiveWellAgainstANonActiveHistoryEndsTheRun)
{
    setWells({{"P1", "G1", -1}});
    setReports({{producer(1, 2, 3)}}, {0});
    problem->observedHistory = {{0, 0, 0, 0}};
    problem->historyDeviations = {{0, 0, 0, 0}};
    // The well produces in the simulation while the history says it is not active. That
    // contradiction ends the run with status 255 instead of entering the misfit.
    problem->historyWellStates = {{"NON_ACTIVE"}};
    EXPECT_EXIT(
        {
            outputToStderr();
            objectives->npvAndMisfitTerm(0, Fn_LSM, {1, 1, 1, 1}, {});
        },
        testing::ExitedWithCode(255), "Error: well state ACTIVE is inconsistent with the history!");
}

} // namespace
