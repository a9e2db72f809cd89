// The consistency-check run mode of the built program on a small dead-oil
// water flood: the derivative tests with the dumps, the directional check
// and the component table, each ending cleanly with its report; and the
// checks of an optimisation on their schedule.

#include <gtest/gtest.h>

#include <string>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/Optimization/Problem/DeadOilDeckText.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

namespace {

const std::string kDeck =
    deck_text::deadOilRow(5, 1, 10.0) + "NONLINEAR\n  std\n  1e-10 30 /\n" + deck_text::rowFloodSchedule();

class ConsistencyCheckRun : public trux_test::TempDirTest {};

// The steps of the first simulation of a run, from its statistics block.
int stepsOfOneRun(const std::string& output)
{
    const std::string label = "Number of timesteps performed  : ";
    const std::size_t at = output.find(label);
    return at == std::string::npos ? -1 : std::stoi(output.substr(at + label.size(), 8));
}

TEST_F(ConsistencyCheckRun, TheProgramRunsEachCheckAndReportsIt)
{
    const struct {
        const char* name;
        const char* records;
        std::vector<std::string> expected;
    } cases[] = {
        {"derivative tests with the dumps", "OPTCHCK\n  0 0 1e-7 /\nOPTFOUT\n  JAC ACCUM /\n",
         {"|| dF / dx ||_inf = ", "|| dF / du ||_inf", "|| dg / du ||_inf = ", "largest consistency error"}},
        // Without a simulation budget a gradient check turns into the
        // derivative tests.
        {"gradient check without a budget", "OPTCHCK\n  1 0 1e-6 /\n", {"|| dg / du ||_inf = "}},
        {"directional check", "OPTDIMS\n  0 5 /\nOPTCHCK\n  1 0 1e-6 /\n",
         {"           J(u + h) - J(u)", "FNPV\n" + std::string(122, '-')}},
        {"component table", "OPTDIMS\n  0 5 /\nOPTCHCK\n  3 0 1e-6 /\n",
         {"(dF/du,h)", "Maximum relative error = ", "Average relative error = "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trux_test::writeFile("TRUX.txt", kDeck);
        trux_test::writeFile("OPT.txt", std::string("SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD /\n  WWIR INJ /\n/\n"
                                                    "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n/\n") +
                                            c.records);
        const trux_test::ProgramOutcome outcome = trux_test::runTruxBinary("OPT.txt 1");
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_NE(outcome.output.find("Consistency check started..."), std::string::npos);
        for (const std::string& text : c.expected) EXPECT_NE(outcome.output.find(text), std::string::npos) << text << "\n" << outcome.output;
        EXPECT_EQ(outcome.output.find("CONSISTENCY TEST FAILED"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("not available"), std::string::npos) << outcome.output;
        if (std::string(c.name) == "derivative tests with the dumps") {
            // Three report steps: the dumps of steps 0 .. 2.
            for (const char* file : {"J_step_0.dat", "J_step_2.dat", "U_step_1.dat", "A_step_1.dat", "A_step_3.dat"})
                EXPECT_TRUE(trux_test::fileExists(file)) << file;
            EXPECT_FALSE(trux_test::fileExists("A_step_0.dat"));
        }
    }
}

// The component table takes OPTCHCK's scheme: a one-sided step costs one
// simulation per variable, the central one two (besides the simulation of
// the point checked), and a correct adjoint gradient passes with each.  The
// bang-bang gradient, which spreads each entry over the control steps of
// the same sign, is not the objective's gradient: the check fails on it.
// The table names the objective's value at the point checked.
TEST_F(ConsistencyCheckRun, TheComponentCheckTakesItsSchemeAndFailsOnAGradientThatIsNotTheObjectives)
{
    const struct {
        const char* scheme;
        const char* gradientWord;
        int simulations;
        bool fails;
    } cases[] = {
        {"", "DISCRETE_AD", 5, false},
        {"B", "DISCRETE_AD", 5, false},
        {"C", "DISCRETE_AD", 9, false},
        {"C", "DISCRETE_BANGBANG_AD", 9, true},
    };
    std::string pointValue;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.gradientWord);
        trux_test::writeFile("TRUX.txt", kDeck);
        trux_test::writeFile("OPT.txt", std::string("SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD /\n  WWIR INJ /\n/\n"
                                                    "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n/\n"
                                                    "OPTDIMS\n  0 10 /\nOPTOPTS\n  IPOPT ") +
                                            c.gradientWord + " /\nOPTCHCK\n  4 0 1e-6 1e-5 " + c.scheme + " /\n");
        const trux_test::ProgramOutcome outcome = trux_test::runTruxBinary("OPT.txt 1");
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
        // Every simulation ends with its statistics block; the totals line
        // sums the steps of them all.
        EXPECT_EQ(trux_test::occurrences(outcome.output, "Number of timesteps performed"), c.simulations);
        EXPECT_EQ(trux_test::totalsCount(outcome.output, "steps"), c.simulations * stepsOfOneRun(outcome.output));
        EXPECT_NE(outcome.output.find("Maximum relative error = "), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("CONSISTENCY TEST FAILED") != std::string::npos, c.fails) << outcome.output;
        // The same point in every case: the objective's value beside its
        // name is the same, whatever was perturbed last.
        const std::size_t at = outcome.output.find("\nFNPV               | ");
        ASSERT_NE(at, std::string::npos) << outcome.output;
        const std::string value = outcome.output.substr(at, 48);
        if (pointValue.empty()) pointValue = value;
        EXPECT_EQ(value, pointValue);
        EXPECT_EQ(value.find("| 0.0000000000000000e+00"), std::string::npos) << value;
    }
}

// An optimisation runs the checks on its schedule: the directional check
// after the first gradient, the derivative tests after every second one.
TEST_F(ConsistencyCheckRun, AnOptimisationChecksItsGradientsOnItsSchedule)
{
    const struct {
        const char* check;
        const char* mark;
        int count;
    } cases[] = {{"1 0 1e-6", "           J(u + h) - J(u)", 1}, {"0 2 1e-7", "|| dg / du ||_inf = ", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        trux_test::writeFile("TRUX.txt", kDeck);
        trux_test::writeFile("OPT.txt", std::string("SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD 110 250 /\n/\n"
                                                    "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n/\n"
                                                    "OPTDIMS\n  3 20 /\nOPTCHCK\n  ") +
                                            c.check + " /\n");
        const trux_test::ProgramOutcome outcome = trux_test::runTruxBinary("OPT.txt 1");
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_NE(outcome.output.find("Optimizing using IPOPT"), std::string::npos);
        EXPECT_EQ(trux_test::occurrences(outcome.output, c.mark), c.count) << outcome.output;
        EXPECT_EQ(outcome.output.find("CONSISTENCY TEST FAILED"), std::string::npos) << outcome.output;
        // The totals are the optimisation's, with the error of its checks,
        // which the simulations after them reset in the statistics.
        EXPECT_GT(trux_test::totalsCount(outcome.output, "steps"), 3 * stepsOfOneRun(outcome.output));
        const std::size_t totals = outcome.output.rfind("Totals: ");
        ASSERT_NE(totals, std::string::npos);
        EXPECT_NE(outcome.output.find(", largest consistency error ", totals), std::string::npos) << outcome.output;
    }
}

} // namespace
