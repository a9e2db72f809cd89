// The built program on a small permeability history match with the
// multiscale reduction: a dead-oil water flood whose history is made with
// 200 mD, matched from 80 mD.  Under IPOPT the multiscale loop regroups the
// five cell controls by the adjoint gradient before every run and lowers
// the misfit by orders of magnitude; steepest descent regroups them itself
// at every iteration.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/Optimization/Problem/DeadOilDeckText.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

namespace {


class MultiscaleRun : public trux_test::TempDirTest {
protected:
    // The history of the 200 mD deck, with deviations (a template of zero
    // deviates), then the match of the 80 mD deck.  PERM bounds of a
    // multiscale group are permeabilities: 10 to 1000 mD.
    trux_test::ProgramOutcome match(const std::string& optimizer, const std::string& budget,
                                    const std::string& tuning = "")
    {
        trux_test::writeFile("TRUE.txt", deck_text::rowFloodWithPermeability(200.0));
        trux_test::writeFile("GUESS.txt", deck_text::rowFloodWithPermeability(80.0));
        std::string zeros;
        for (int i = 0; i < 16; ++i) zeros += "0\n";
        trux_test::writeFile("ZERO.TXT", zeros);
        trux_test::writeFile("MAKE.txt", "SIMULATOR\nTRUE.txt\n/\nMAKEHIST\n  HISTORY.TXT /\n"
                                         "  NOISE 1.0 50.0 0.05 1.0 ZERO.TXT /\n/\n");
        const trux_test::ProgramOutcome made = trux_test::runTruxBinary("MAKE.txt 1");
        EXPECT_EQ(made.exitCode, 0) << made.output;
        trux_test::writeFile("HM.txt", "SIMULATOR\nGUESS.txt\n/\nOPTPARS\nPERM * 10 1000 /\n/\n"
                                       "OPTFUNC\nHMOP /\nHMPI /\n/\n"
                                       "OPTDIMS\n" + budget + " /\nOPTOPTS\n" + optimizer + " /\n" +
                                       (tuning.empty() ? "" : "OPTTUNE\n" + tuning + " /\n") +
                                       "OPTMAP\nMPEPERM GRAD NONUNIF 3 2 /\n/\nOPTFOUT\nOBJ_HIST MPE_HIST /\n" +
                                       trux_test::readFile("HISTORY.TXT") + "\n");
        const trux_test::ProgramOutcome outcome = trux_test::runTruxBinary("HM.txt 1");
        name = "GUESS_FLSM_with_" + optimizer + "_DISCRETE";
        return outcome;
    }
    // The objective of every evaluation, in order.
    std::vector<double> misfits() const
    {
        std::istringstream in(trux_test::readFile(name + ".obj_hist.dat"));
        std::vector<double> values;
        int gradients = 0, simulation = 0;
        for (double v; in >> gradients >> simulation >> v;) values.push_back(v);
        return values;
    }
    std::string name;
};

TEST_F(MultiscaleRun, IpoptRegroupsBeforeEveryRunAndLowersTheMisfit)
{
    const trux_test::ProgramOutcome outcome = match("IPOPT", "12 80");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    // Three iterations a run: the gradient budget of 12 takes the loop past
    // its second round; every back-end records its final objective, so the
    // rounds are not taken for stagnation.
    const int rounds = trux_test::occurrences(outcome.output, "After multiscale filtering control space has been "
                                                              "reduced from 5 to ");
    EXPECT_GE(rounds, 3) << outcome.output;
    EXPECT_EQ(trux_test::occurrences(outcome.output, "Optimizing using IPOPT"), rounds);
    EXPECT_NE(outcome.output.find("-- MPE finished:\nTotal number of gradient evaluations "), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("inability to reduce"), std::string::npos);
    const std::vector<double> values = misfits();
    ASSERT_GE(values.size(), 10u);
    EXPECT_LT(*std::min_element(values.begin(), values.end()), values.front() / 100.0);
    // The map of the last reduction: a group (or -1) per control value.
    EXPECT_EQ(trux_test::occurrences(trux_test::readFile(name + ".opt.mpe_map.dat"), "\n"), 5);
}

// Steepest descent reduces the control space at every iteration (a small
// bracket keeps its unclamped trial points positive); the bounds of each
// new set of groups are read anew, so no group is clamped to bounds that
// belonged to another (or to none: here the count grows from 2 to 3 at the
// last iteration).
TEST_F(MultiscaleRun, SteepestDescentRegroupsAtEveryIterationWithFreshBounds)
{
    const trux_test::ProgramOutcome outcome =
        match("STEEPEST_DESCENT", "4 60", "1.0 1e-6 0.01 1e-4 1e20 999999 0.0 1e-4 3 0 0.01");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_GE(trux_test::occurrences(outcome.output, "After multiscale filtering control space has been reduced"),
              4);
    const std::vector<double> values = misfits();
    ASSERT_GE(values.size(), 4u);
    EXPECT_LT(*std::min_element(values.begin(), values.end()), values.front() / 100.0);
    // Every evaluated group multiplier lies inside 10 .. 1000 mD of some
    // base between 80 and 1000 mD: positive and at most 12.5.
    std::istringstream pars(trux_test::readFile(name + ".opt.pars"));
    for (std::string line; std::getline(pars, line);) {
        if (line.find("mpePERM:") == std::string::npos) continue;
        std::istringstream fields(line);
        int index = 0;
        std::string variable;
        double value = 0.0;
        fields >> index >> variable >> value;
        EXPECT_GT(value, 0.0) << line;
        EXPECT_LE(value, 12.5 + 1e-9) << line;
    }
}

} // namespace
