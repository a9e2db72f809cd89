// The built program on the 1D decks of GammaRunSupport.h, the gamma
// formulation against the natural-variable formulation with the
// compositional fluid, as an engineer runs them:
//   - the depletion of three, four, five and six components, each in two
//     orders at the default Newton tolerance: cumulative gas and oil within
//     1 % (0.02 % measured), the same in both orders (to 1e-6), every
//     component conserved to 2e-5 of the moles in place over the run (1e-5
//     measured; the natural run leaves 4e-6: both are the default
//     tolerance's);
//   - the deck started at 350 bar with the CSAT range up to 400 bar (the
//     fixed [20, 300] bar clamp took it to 300 bar and ended it): within
//     1 %;
//   - the CO2 injection of three, four, five and six components, each in
//     two orders, at a Newton tolerance of 1e-6 in both formulations: the
//     injector puts in its 6 million sm3 (one Newton overshoot used to shut
//     it for the rest of the run), cumulative gas within 0.1 % (0.04 %
//     measured) and oil within 0.5 % with three and four components
//     (-0.07 %, +0.19 % measured), 1 % with five and six (+0.66 %,
//     +0.76 %).  The oil produced follows the step sequence: the natural
//     runs once cut steps the gamma runs did not (62 steps against 40 with
//     four components at the default tolerance, 51 with five at 1e-6: the
//     injector's cell, relabelled from liquid to vapour, lost its mixture),
//     and four components were 4.0 % apart there although both formulations
//     agree to 0.2 % on the same 40 steps.  Both now take 40 steps at
//     either tolerance; the tighter one is kept.  With the cells
//     within 15 bar of their simplex's critical pressure estimate single
//     phase (at the CO2 front the tie-lines are still 0.15 long there) the
//     oil was 11 % off with six components;
//   - the CO2 injection of four components in steps of at most a day, in
//     which the injector's cell is relabelled from liquid to vapour while
//     single phase (by the molar variables' stability test, and by the
//     gamma fluid's label in MOLAR mode): molar and gamma variables within
//     1e-6 and 0.1 % of the natural ones (309 steps each);
//   - the CO2 injection of six components in steps of at most a day (309
//     steps in both runs): oil within 1 % (+0.83 % measured), gas within
//     0.1 % (0.03 %).  The gamma run used to end at day 293 with "Out of
//     bounds problem" when a cell returning from single phase had a gamma
//     coordinate within twice the box margin of a face;
//   - the same with five components in two orders in steps of at most 1
//     and 2 days (309 and 160 steps in every run): oil +0.84 % and
//     +0.82 %, gas +0.05 % and +0.04 %.  Both gamma runs used to stop at
//     day 92 with "Time step is too small": a nearly pure CO2 cell kept in
//     GAMMA mode at nu 2.2 cycled between two gamma points.
// Each line printed is a row of the agreement table: cumulatives, steps,
// Newton iterations, the run's own time.

#include <chrono>
#include <regex>

#include "GammaRunSupport.h"

namespace {

using gamma_run::DeckSpec;
using gamma_run::RunResult;

class GammaRunMatrix : public simulation_test::SimulationTest {};

struct Timed {
    RunResult result;
    double seconds = 0.0;
};

Timed timedRun(const DeckSpec& spec)
{
    const auto start = std::chrono::steady_clock::now();
    Timed t{gamma_run::run(spec), 0.0};
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return t;
}

// "<steps> steps, <newton> Newton, <seconds> s" of the run's totals line.
std::string workOf(const std::string& output)
{
    std::smatch m;
    if (std::regex_search(output, m,
                          std::regex("Totals: ([0-9.]+) s, (\\d+) steps \\(\\d+ wasted\\), (\\d+) Newton iterations")))
        return m[2].str() + " steps, " + m[3].str() + " Newton, " + m[1].str() + " s";
    return "no totals";
}

void report(const std::string& what, const Timed& run, std::size_t well)
{
    std::cout << what << ": gas " << std::setprecision(8) << run.result.cumulative[well][0] << " oil "
              << run.result.cumulative[well][1] << ", " << workOf(run.result.outcome.output) << " (with the read-back "
              << std::setprecision(3) << run.seconds << " s), imbalance " << run.result.runImbalance << "\n";
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
    return text;
}

// Natural, then each of `models` (the MODEL words) in each order; their
// cumulatives of the producer within gasShare / oilShare of natural's, and
// alike in every order.
void compare(const std::vector<std::vector<std::string>>& orders, bool injector, double gasShare, double oilShare,
             DeckSpec base = {}, const std::vector<std::string>& models = {"GAMMA GAMMA"})
{
    base.components = orders[0];
    base.model = "COMPOSITIONAL NATURAL";
    base.injector = injector;
    const Timed natural = timedRun(base);
    ASSERT_EQ(natural.result.outcome.exitCode, 0) << natural.result.outcome.output;
    const std::size_t producer = static_cast<std::size_t>(natural.result.producer);
    report("NATURAL " + joined(orders[0]) + (injector ? " with CO2" : ""), natural, producer);
    for (const std::string& tested : models) {
        SCOPED_TRACE(tested);
        std::vector<std::array<double, 2>> first;
        for (const std::vector<std::string>& order : orders) {
            SCOPED_TRACE(joined(order));
            DeckSpec spec = base;
            spec.components = order;
            spec.model = tested;
            const Timed other = timedRun(spec);
            ASSERT_EQ(other.result.outcome.exitCode, 0) << other.result.outcome.output;
            report(tested + " " + joined(order) + (injector ? " with CO2" : ""), other, producer);
            const auto& g = other.result.cumulative;
            const auto& n = natural.result.cumulative;
            EXPECT_NEAR(g[producer][0], n[producer][0], gasShare * n[producer][0]);
            EXPECT_NEAR(g[producer][1], n[producer][1], oilShare * n[producer][1]);
            ASSERT_EQ(static_cast<std::size_t>(other.result.producer), producer);
            if (injector) {
                EXPECT_NEAR(g[static_cast<std::size_t>(other.result.injector)][0], -6.0e6, 1.0);
            }
            if (first.empty()) first = g;
            for (std::size_t p = 0; p < 2; ++p)
                EXPECT_NEAR(g[producer][p], first[producer][p], 1e-6 * std::fabs(first[producer][p]));
            EXPECT_LT(other.result.runImbalance, 2e-5);
        }
    }
}

TEST_F(GammaRunMatrix, DepletionOfThreeToSixComponentsInTwoOrders)
{
    compare({{"C1", "C3", "NC10"}, {"NC10", "C1", "C3"}}, false, 0.01, 0.01);
    compare({{"C1", "C3", "C6", "NC10"}, {"C6", "NC10", "C3", "C1"}}, false, 0.01, 0.01);
    compare({{"C1", "C3", "C6", "NC10", "CO2"}, {"CO2", "NC10", "C1", "C6", "C3"}}, false, 0.01, 0.01);
    compare({{"C1", "C3", "C6", "NC10", "CO2", "N2"}, {"N2", "C1", "C3", "C6", "NC10", "CO2"}}, false, 0.01, 0.01);
}

TEST_F(GammaRunMatrix, DepletionFrom350BarWithTablesUpTo400Bar)
{
    DeckSpec spec;
    spec.pressure = 350.0;
    spec.tableMax = 400.0;
    spec.tableNodes = 39;
    compare({{"C1", "C3", "C6", "NC10", "CO2", "N2"}}, false, 0.01, 0.01, spec);
}

TEST_F(GammaRunMatrix, CarbonDioxideInjectionOfThreeToSixComponentsInTwoOrders)
{
    DeckSpec spec;
    // The same tolerance in both runs: the step sequence alone moves the
    // oil by several per cent on this deck.
    spec.extra = "NONLINEAR\n  APPL\n  1e-6 20 /\n";
    struct Case {
        std::vector<std::vector<std::string>> orders;
        double oilShare;
    };
    const Case cases[] = {
        {{{"C1", "NC10", "CO2"}, {"CO2", "NC10", "C1"}}, 0.005},
        {{{"C1", "C3", "NC10", "CO2"}, {"CO2", "NC10", "C3", "C1"}}, 0.005},
        {{{"C1", "C3", "C6", "NC10", "CO2"}, {"CO2", "C6", "NC10", "C1", "C3"}}, 0.01},
        {{{"C1", "C3", "C6", "NC10", "CO2", "N2"}, {"N2", "C1", "C3", "C6", "NC10", "CO2"}}, 0.01},
    };
    for (const Case& c : cases) compare(c.orders, true, 0.001, c.oilShare, spec);
}

// Steps of at most a day or two: near the injector a cell returning from
// single phase has gamma coordinates on the faces of the gamma box (the
// six-component run once ended at day 293 with "Out of bounds problem"),
// and behind the CO2 front cells lie far beyond the vapour end of their
// tie-lines (the five-component runs stopped at day 92).
TEST_F(GammaRunMatrix, CarbonDioxideInjectionInStepsOfADay)
{
    struct Case {
        std::vector<std::vector<std::string>> orders;
        const char* largestStep;
    };
    const std::vector<std::vector<std::string>> five = {{"C1", "C3", "C6", "NC10", "CO2"},
                                                        {"CO2", "C6", "NC10", "C1", "C3"}};
    const Case cases[] = {
        {{{"C1", "C3", "C6", "NC10", "CO2", "N2"}}, "1.0"},
        {five, "1.0"},
        {five, "2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("largest step ") + c.largestStep);
        DeckSpec spec;
        spec.extra = std::string("TUNING\n  0.001 ") + c.largestStep + " /\nNONLINEAR\n  APPL\n  1e-6 20 /\n";
        compare(c.orders, true, 0.001, 0.01, spec);
    }
}

// Steps of a day with four components: the injector's cell is relabelled
// from liquid to vapour while single phase (the natural variables once kept
// the oil composition in its new vapour and died at day 16).  The molar
// variables and the MOLAR mode of the gamma variables give the one phase the
// overall composition whatever its label.
TEST_F(GammaRunMatrix, TheInjectorCellRelabelledFromLiquidToVapourKeepsItsMixture)
{
    DeckSpec spec;
    spec.extra = "TUNING\n  0.001 1.0 /\nNONLINEAR\n  APPL\n  1e-6 20 /\n";
    compare({{"C1", "C3", "NC10", "CO2"}}, true, 0.001, 0.01, spec, {"COMPOSITIONAL MOLAR", "GAMMA GAMMA"});
}

}  // namespace
