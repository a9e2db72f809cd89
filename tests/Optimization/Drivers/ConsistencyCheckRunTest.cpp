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
    }
}

} // namespace
