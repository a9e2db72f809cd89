// Production optimisation by the built program with IPOPT and
// finite-difference gradients on a small dead-oil water flood, where a
// lower producer pressure always produces more oil: the producer's
// bottom-hole pressure ends at its lower bound (with the objective's sign
// lost it would end at the upper one), and every evaluation made has its
// block in ".opt.pars" and its line in ".obj_hist.dat".  A second run
// varies the injection rate, stored negative, between negative bounds.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/Optimization/Problem/DeadOilDeckText.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

namespace {

const std::string kDeck = deck_text::deadOilRow(5, 1, 10.0) + deck_text::rowFloodSchedule();

// Blocks of the formatted parameters file: the objective value and the
// variable values of each.
struct Evaluation {
    double objective = 0.0;
    std::vector<double> variables;
};

std::vector<Evaluation> parametersBlocks(const std::string& text)
{
    std::vector<Evaluation> blocks;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(" Gradient  # ", 0) == 0) {
            blocks.emplace_back();
            continue;
        }
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "FNPV") {
            fields >> blocks.back().objective;
        } else if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0])) && !blocks.empty() &&
                   line.find('-') != 0) {
            std::string name;
            double value = 0.0;
            if (fields >> name >> value) blocks.back().variables.push_back(value);
        }
    }
    return blocks;
}

class IpoptRun : public trux_test::TempDirTest {
protected:
    // `tuning`: an OPTTUNE record; `oneRegion`: the deck's three steps in
    // one schedule region, so that a producer control has one value.
    trux_test::ProgramOutcome run(const std::string& controls, const std::string& budget,
                                  const std::string& outputs = "OBJ_HIST", const std::string& optimizer = "IPOPT",
                                  const std::string& tuning = "", bool oneRegion = false)
    {
        std::string deck = kDeck;
        const std::string twoRegions = "10.0 10.0 /\nTSTEP\n  20.0 /";
        if (oneRegion) deck.replace(deck.find(twoRegions), twoRegions.size(), "10.0 10.0 20.0 /");
        trux_test::writeFile("TRUX.txt", deck);
        trux_test::writeFile("OPT.txt", "SIMULATOR\nTRUX.txt\n/\n"
                                        "OPTPARS\n" + controls + "/\n"
                                        "OPTFUNC\nFOPT FIELD 1.0 /\n/\n"
                                        "OPTDIMS\n" + budget + " /\n"
                                        "OPTOPTS\n" + optimizer + " FINITE_DIFFERENCES /\n" +
                                        (tuning.empty() ? "" : "OPTTUNE\n" + tuning + " /\n") +
                                        "OPTFOUT\n" + outputs + " /\n");
        trux_test::ProgramOutcome outcome = trux_test::runTruxBinary("OPT.txt 1");
        // The outputs are named after the deck's output prefix and the run.
        for (const auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().string().ends_with("_FNPV_with_" + optimizer + "_FINITE_DIFFERENCES.opt.pars")) {
                const std::string file = entry.path().filename().string();
                name = file.substr(0, file.size() - std::string(".opt.pars").size());
            }
        return outcome;
    }
    std::string name;
};

TEST_F(IpoptRun, LoweringTheProducerPressureRaisesTheValueSoItEndsAtTheLowerBound)
{
    const trux_test::ProgramOutcome outcome = run("WBHP PROD 110 250 /\n", "15 200");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Optimizing using IPOPT"), std::string::npos);

    const std::vector<Evaluation> blocks = parametersBlocks(trux_test::readFile(name + ".opt.pars"));
    ASSERT_GE(blocks.size(), 3u);
    // The start: the deck's 150 bar in both schedule steps.
    ASSERT_EQ(blocks.front().variables.size(), 2u);
    EXPECT_EQ(blocks.front().variables, (std::vector<double>{150.0, 150.0}));
    // The end: both control steps at the lower bound, with a larger value.
    const Evaluation& last = blocks.back();
    for (double bhp : last.variables) {
        EXPECT_NEAR(bhp, 110.0, 0.5) << outcome.output;
        EXPECT_GE(bhp, 110.0 - 1e-5);
    }
    EXPECT_GT(last.objective, blocks.front().objective);

    // One history line per simulation of the problem object, numbered in
    // order, with the objective of its parameters block.
    std::istringstream history(trux_test::readFile(name + ".obj_hist.dat"));
    std::string line;
    std::size_t k = 0;
    while (std::getline(history, line)) {
        std::istringstream fields(line);
        int gradients = -1, simulation = -1;
        double value = 0.0;
        fields >> gradients >> simulation >> value;
        ASSERT_LT(k, blocks.size());
        EXPECT_EQ(simulation, static_cast<int>(k));
        EXPECT_EQ(value, blocks[k].objective) << k;
        ++k;
    }
    EXPECT_EQ(k, blocks.size());
    EXPECT_EQ(trux_test::occurrences(outcome.output, "-- NLP SOLVER: simulation number "),
              static_cast<int>(blocks.size()));
}

TEST_F(IpoptRun, AnInjectionRateControlTakesItsNegativeBounds)
{
    const trux_test::ProgramOutcome outcome = run("WWIR INJ -150 -30 /\n", "3 40", "OBJ_HIST SCHED OBJ_DETAILS");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(trux_test::occurrences(outcome.output, "Parameter is negative\n"), 2);
    const std::vector<Evaluation> blocks = parametersBlocks(trux_test::readFile(name + ".opt.pars"));
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks.front().variables, (std::vector<double>{-90.0, -90.0}));
    for (const Evaluation& b : blocks)
        for (double rate : b.variables) {
            EXPECT_GE(rate, -150.0 - 1e-5);
            EXPECT_LE(rate, -30.0 + 1e-5);
        }
    // More water pushes out more oil: the rates move toward the most
    // negative bound, the largest injection.
    for (double rate : blocks.back().variables) EXPECT_LT(rate, -140.0);
    EXPECT_GT(blocks.back().objective, blocks.front().objective);

    // Every simulation wrote its schedule, the first with the deck's rate;
    // the objective history has the columns of an oil-water model.
    const std::string schedule = trux_test::readFile(name + ".opt.sched");
    EXPECT_EQ(schedule.rfind("--Simulation #0\n", 0), 0u);
    EXPECT_NE(schedule.find("INJ WATER OPEN RATE 90 1* 400 /\n"), std::string::npos);
    EXPECT_GE(trux_test::occurrences(schedule, "--Simulation #"), static_cast<int>(blocks.size()));
    std::istringstream details(trux_test::readFile(name + ".opt.obj"));
    std::string header;
    std::getline(details, header);
    std::istringstream columns(header);
    std::vector<std::string> words;
    for (std::string w; columns >> w;) words.push_back(w);
    EXPECT_EQ(words, (std::vector<std::string>{"OBJ", "OPT", "WIT", "WPT"}));
    double value = 0.0, oil = 0.0;
    details >> value >> oil;
    // The objective prices the field oil at 1: both columns agree.
    EXPECT_DOUBLE_EQ(value, oil);
    EXPECT_DOUBLE_EQ(value, blocks.front().objective);
}

// The other optimisers on the same production case: each ends with the
// producer pressure at its lower bound, and a budget of 3 simulations
// (finite-difference ones included) stops each of them early.  Steepest
// descent runs on one control value, with a bracket that reaches the bound
// in its few line evaluations.
TEST_F(IpoptRun, EveryOtherOptimizerEndsAtTheLowerBoundAndStopsAtItsBudget)
{
    const struct {
        const char* optimizer;
        const char* tuning;
        bool oneRegion;
        const char* announcement;
        const char* budgetStop;
    } cases[] = {
        {"SNOPT", "", false, "Optimizing using  SNOPT", "SNOPTA EXIT  71"},
        {"NLOPT_LD_MMA", "", false, "Optimizing using NLOPT", "Finished successfully (maxeval was reached)"},
        {"NLOPT_LD_SLSQP", "", false, "Optimizing using NLOPT", "Finished successfully (maxeval was reached)"},
        {"STEEPEST_DESCENT", "1.0 1e-6 0.01 1e-4 1e20 999999 0.0 3.0 3 0 0.01", true,
         "Optimizing using STEEPEST DESCENT", "Maximum number of objective function evaluations reached!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.optimizer);
        trux_test::ProgramOutcome outcome =
            run("WBHP PROD 110 250 /\n", "8 200", "OBJ_HIST", c.optimizer, c.tuning, c.oneRegion);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_NE(outcome.output.find(c.announcement), std::string::npos);
        // At least the start and the bound; a point evaluated again is not
        // simulated again.
        const std::vector<Evaluation> blocks = parametersBlocks(trux_test::readFile(name + ".opt.pars"));
        ASSERT_GE(blocks.size(), 2u);
        for (std::size_t k = 1; k < blocks.size(); ++k)
            EXPECT_NE(blocks[k].variables, blocks[k - 1].variables) << "simulation " << k;
        EXPECT_EQ(blocks.front().variables.size(), c.oneRegion ? 1u : 2u);
        for (double bhp : blocks.back().variables) EXPECT_NEAR(bhp, 110.0, 0.5) << outcome.output;
        EXPECT_GT(blocks.back().objective, blocks.front().objective);
        const int unlimited = trux_test::occurrences(outcome.output, "-- NLP SOLVER: simulation number ");

        outcome = run("WBHP PROD 110 250 /\n", "50 3", "OBJ_HIST", c.optimizer, c.tuning, c.oneRegion);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_NE(outcome.output.find(c.budgetStop), std::string::npos) << outcome.output;
        const int limited = trux_test::occurrences(outcome.output, "-- NLP SOLVER: simulation number ");
        EXPECT_LE(limited, 5);
        EXPECT_LE(limited, unlimited);
    }
}

// NLopt names outside the table, and algorithms the library was built
// without, end the run before any optimisation (exit code -1).
TEST_F(IpoptRun, UnknownAndMissingNloptAlgorithmsAreRefused)
{
    const struct {
        const char* optimizer;
        const char* message;
    } cases[] = {
        {"NLOPT_XYZ", "Error: Unknown NLOPT algorithm NLOPT_XYZ\n See https://"},
        {"NLOPT_GD_STOGO", "Error:  Algorithm NLOPT_GD_STOGO is not supported.  Recompile NLOPT package.\n"},
    };
    for (const auto& c : cases) {
        const trux_test::ProgramOutcome outcome = run("WBHP PROD 110 250 /\n", "8 200", "OBJ_HIST", c.optimizer);
        EXPECT_EQ(outcome.exitCode, 255) << c.optimizer;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("Optimizing using"), std::string::npos);
    }
}

// The multilevel optimisation over the deck's two schedule steps: a level
// of one control step, then one of two that starts from where the first
// ended; the budgets stay whole (d = 1).  Both end at the lower bound.
TEST_F(IpoptRun, TheMultilevelOptimisationRefinesOneControlStepIntoTwo)
{
    for (const char* optimizer : {"IPOPT_ML", "SNOPT_ML"}) {
        SCOPED_TRACE(optimizer);
        const trux_test::ProgramOutcome outcome = run("WBHP PROD 110 250 /\n", "8 100", "OBJ_HIST", optimizer);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_NE(outcome.output.find("-- Multilevel optimisation: level 1 of 2, 1 control step, at most 8 iterations "
                                      "and 100 simulations\n"),
                  std::string::npos)
            << outcome.output;
        EXPECT_NE(outcome.output.find("-- Multilevel optimisation: level 2 of 2, 2 control steps"), std::string::npos);
        const std::vector<Evaluation> blocks = parametersBlocks(trux_test::readFile(name + ".opt.pars"));
        std::size_t first = 0;
        while (first < blocks.size() && blocks[first].variables.size() == 1) ++first;
        ASSERT_GT(first, 1u) << "no level of one control step";
        ASSERT_LT(first, blocks.size()) << "no level of two control steps";
        for (std::size_t k = first; k < blocks.size(); ++k) EXPECT_EQ(blocks[k].variables.size(), 2u) << k;
        // The second level starts where the first ended, not at the deck's
        // 150 bar (IPOPT pushes a start on a bound 1 % into the box).
        for (double bhp : blocks[first].variables) EXPECT_NEAR(bhp, blocks[first - 1].variables.front(), 1.2);
        for (double bhp : blocks.back().variables) EXPECT_NEAR(bhp, 110.0, 0.5);
        EXPECT_GT(blocks.back().objective, blocks.front().objective);
    }
}

// Steepest descent holds every point of its line search inside the bounds:
// a bracket whose second trial step would take the producer's pressure far
// below 0 evaluates only points within [110, 250] and ends at the lower
// bound.  Every trial step beyond the bound projects onto it, and the
// problem object simulates that point once: the start and the bound are
// the only points simulated.
TEST_F(IpoptRun, SteepestDescentKeepsItsTrialPointsInsideTheBounds)
{
    const trux_test::ProgramOutcome outcome = run("WBHP PROD 110 250 /\n", "3 40", "OBJ_HIST", "STEEPEST_DESCENT",
                                                  "1.0 1e-6 0.01 1e-4 1e20 999999 0.0 1e3 4 3 0.01");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::vector<Evaluation> blocks = parametersBlocks(trux_test::readFile(name + ".opt.pars"));
    ASSERT_EQ(blocks.size(), 2u) << outcome.output;
    for (const Evaluation& b : blocks)
        for (double bhp : b.variables) {
            EXPECT_GE(bhp, 110.0);
            EXPECT_LE(bhp, 250.0);
        }
    for (double bhp : blocks.back().variables) EXPECT_EQ(bhp, 110.0);
    EXPECT_GT(blocks.back().objective, blocks.front().objective);
    EXPECT_NE(trux_test::readFile(name + ".opt.prnt").find("  bn\n"), std::string::npos);
}

// A simulation budget of 0 sets no limit for steepest descent, as for the
// other optimisers: the iteration budget ends it.
TEST_F(IpoptRun, SteepestDescentWithoutASimulationBudgetRunsItsIterations)
{
    const trux_test::ProgramOutcome outcome = run("WBHP PROD 110 250 /\n", "2 0", "OBJ_HIST", "STEEPEST_DESCENT",
                                                  "1.0 1e-6 0.01 1e-4 1e20 999999 0.0 3.0 3 0 0.01", true);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("# 2: J = "), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("Maximum number of gradient evaluations reached!!!"), std::string::npos);
    EXPECT_EQ(outcome.output.find("Maximum number of objective function evaluations reached"), std::string::npos);
}

} // namespace
