// The multilevel optimisation of examples/optimisation through the built
// program: three levels of 1, 2 and 4 control steps with the budgets
// divided by the two refinements, each level's controls one value per
// well and control step, and a net present value that no level loses.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

namespace {

const std::string kExample = std::string(TRUX_SOURCE_DIR) + "/examples/optimisation/";

class OptimisationExample : public trux_test::TempDirTest {};

// The NPV of every evaluation of ".obj_hist.dat", one list per level (the
// simulation counter restarts at 0 with every level).
std::vector<std::vector<double>> levelsOfHistory(const std::string& text)
{
    std::vector<std::vector<double>> levels;
    std::istringstream in(text);
    int gradients = 0, simulation = 0;
    double value = 0.0;
    while (in >> gradients >> simulation >> value) {
        if (simulation == 0) levels.emplace_back();
        levels.back().push_back(value);
    }
    return levels;
}

// The number of variables of every block of ".opt.pars", in order.
std::vector<int> variablesPerEvaluation(const std::string& text)
{
    std::vector<int> counts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(" Gradient  # ", 0) == 0) counts.push_back(0);
        else if (line.find(" WBHP:") != std::string::npos && !counts.empty()) ++counts.back();
    }
    return counts;
}

TEST_F(OptimisationExample, TheMultilevelOptimisationRefinesItsControlStepsLevelByLevel)
{
    for (const char* file : {"TRUX.txt", "OPT_MULTILEVEL.txt"})
        trux_test::writeFile(file, trux_test::readFile(kExample + file));
    const trux_test::ProgramOutcome outcome = trux_test::runTruxBinary("OPT_MULTILEVEL.txt 2");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    for (const char* level : {"level 1 of 3, 1 control step, ", "level 2 of 3, 2 control steps, ",
                              "level 3 of 3, 4 control steps, "})
        EXPECT_NE(outcome.output.find(std::string("-- Multilevel optimisation: ") + level +
                                      "at most 2 iterations and 15 simulations\n"),
                  std::string::npos)
            << level << "\n" << outcome.output;
    EXPECT_EQ(trux_test::occurrences(outcome.output, "Optimizing using IPOPT"), 3);

    const std::string name = "FLOOD_FNPV_with_IPOPT_ML_DISCRETE";
    const std::vector<std::vector<double>> levels = levelsOfHistory(trux_test::readFile(name + ".obj_hist.dat"));
    ASSERT_EQ(levels.size(), 3u);
    // Five wells: 5, 10 and 20 variables.
    const std::vector<int> counts = variablesPerEvaluation(trux_test::readFile(name + ".opt.pars"));
    std::size_t k = 0;
    for (std::size_t level = 0; level < levels.size(); ++level)
        for (std::size_t e = 0; e < levels[level].size(); ++e, ++k) {
            ASSERT_LT(k, counts.size());
            EXPECT_EQ(counts[k], 5 << level) << "level " << level + 1 << ", evaluation " << e;
        }
    EXPECT_EQ(k, counts.size());
    // Each level ends at least as well as the one before, and the whole run
    // raises the NPV of the deck's controls by more than a quarter.
    double best = 0.0;
    for (const std::vector<double>& level : levels) {
        const double levelBest = *std::max_element(level.begin(), level.end());
        EXPECT_GE(levelBest, best);
        best = levelBest;
    }
    EXPECT_GT(best, 1.25 * levels.front().front());
}

} // namespace
