// Where a newcomer stops: the built program asked for help, given an
// optimisation input that selects no run mode, or given the deck itself in
// place of the optimisation input.  Each is told what to do, and only the
// help request ends with exit code 0.

#include "Optimization/Drivers/RunModeGuidance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Optimization/Settings/ControlKind.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "tests/Optimization/Problem/ProblemTestSupport.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"

namespace {

using trux_test::runTruxBinary;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RunModeGuidance : public problem_test::ProblemTest {};

TEST_F(RunModeGuidance, HelpPrintsTheUsageOfARunWithoutArgumentsAndEndsWithCodeZero)
{
    const trux_test::ProgramOutcome bare = runTruxBinary("");
    ASSERT_EQ(bare.exitCode, 1);
    for (const char* option : {"--help", "-h"}) {
        const trux_test::ProgramOutcome help = runTruxBinary(option);
        EXPECT_EQ(help.exitCode, 0) << option;
        EXPECT_EQ(help.output, bare.output) << option;
    }
}

// The example deck of the history run as TRUX.txt.
void writeExampleDeck()
{
    trux_test::writeFile("TRUX.txt",
                         trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/TRUX.txt"));
}

TEST_F(RunModeGuidance, AnInputWithoutARunModeIsToldToAddMakehistBeforeTheDeckIsRead)
{
    writeExampleDeck();
    // SIMULATOR only, and SIMULATOR with an OPTDIMS of no iterations.
    for (const std::string opt : {"SIMULATOR\nTRUX.txt\n/\n", "SIMULATOR\nTRUX.txt\n/\nOPTDIMS\n0 10 /\n"}) {
        trux_test::writeFile("OPT.txt", opt);
        const trux_test::ProgramOutcome r = runTruxBinary("OPT.txt 1");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_TRUE(contains(r.output, "Error: the optimisation input file OPT.txt selects no run mode")) << r.output;
        EXPECT_TRUE(contains(r.output, "add to OPT.txt:\n\nMAKEHIST\n  HISTORY.TXT /\n/\n")) << r.output;
        // Nothing of the deck was read, and nothing later failed.
        EXPECT_FALSE(contains(r.output, "nc = ")) << r.output;
        EXPECT_FALSE(contains(r.output, "no control parameter")) << r.output;
    }
    // What the message asks for runs.
    trux_test::writeFile("OPT.txt", "SIMULATOR\nTRUX.txt\n/\nMAKEHIST\n  HISTORY.TXT /\n/\n");
    const trux_test::ProgramOutcome made = runTruxBinary("OPT.txt 1");
    EXPECT_EQ(made.exitCode, 0) << made.output;
    EXPECT_TRUE(contains(trux_test::readFile("HISTORY.TXT"), "HISTORY")) << made.output;
}

TEST_F(RunModeGuidance, ADeckGivenInPlaceOfTheOptimisationInputIsNamedAsADeck)
{
    writeExampleDeck();
    const trux_test::ProgramOutcome r = runTruxBinary("TRUX.txt 1");
    EXPECT_EQ(r.exitCode, 255) << r.output;
    EXPECT_TRUE(contains(r.output, "Error: TRUX.txt is a simulator deck (it holds the deck keywords MODEL"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "SIMULATOR\n  TRUX.txt\n/\nMAKEHIST\n  HISTORY.TXT /\n/\n\nand run trux OPT.txt."))
        << r.output;
}

TEST_F(RunModeGuidance, AnyRunModeOrSomethingToCheckSelectsARun)
{
    // A table of settings that select a run; the default settings select none.
    EXPECT_TRUE(selectsNoRunMode(OptimizationSettings{}));
    struct Case {
        const char* what;
        void (*set)(OptimizationSettings&);
    };
    const Case cases[] = {
        {"MAKEHIST", [](OptimizationSettings& s) { s.makeHistory = true; }},
        {"MAKESMPL", [](OptimizationSettings& s) { s.makeSamples = true; }},
        {"OPTDIMS", [](OptimizationSettings& s) { s.maxIterations = 5; }},
        {"OPTFUNC", [](OptimizationSettings& s) { s.objectiveTypes.push_back("FNPV"); }},
        {"OPTCONS", [](OptimizationSettings& s) { s.constraintNames.push_back("MAX WBHP @ I1"); }},
        {"OPTPARS", [](OptimizationSettings& s) { s.controlKinds.push_back(kControlWBHP); }},
    };
    for (const Case& c : cases) {
        OptimizationSettings s;
        c.set(s);
        EXPECT_FALSE(selectsNoRunMode(s)) << c.what;
    }
}

}  // namespace
