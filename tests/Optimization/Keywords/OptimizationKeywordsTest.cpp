// Optimisation input keywords of OptimizationKeywords.cpp read through the
// real reader: registration and dispatch, SIMULATOR, MAKEHIST, MAKESMPL,
// MAKENOISE, OPTFUNC, OPTCONS, OPTMCDM, OPTPARS and the order in which the
// keywords set the optimisation type.

#include "OptimizationTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace opt_test;
using ::testing::ExitedWithCode;

// Matching is checked in two ways: directly on the table and the reader, where the word must fit
// exactly, and through a file, where the reader prepares the word before it looks it up.
TEST_F(OptimizationInput, DispatcherComparesWholeUpperCaseKeywords)
{
    for (const char* k : {"SIMULATOR", "MAKEHIST", "MAKESMPL", "MAKENOISE", "OPTCONS", "OPTFUNC",
                          "OPTMCDM", "OPTPARS"})
        EXPECT_TRUE(optimizationKeywordTable().knows(k)) << k;
    registerOptimizationKeywords();  // a second registration adds nothing
    // The table counts 21 entries because its two groups count beside the 19 keywords. A
    // registration that appended blindly would give 42 here.
    EXPECT_EQ(optimizationKeywordTable().size(), 21u);

    OptimizationInputReader reader;
    // Called directly, processKeyword gets the word as it stands, so lower case finds no match.
    // MAKEHISTORY begins with the known word MAKEHIST, so a comparison of the leading letters
    // alone would wrongly accept it.
    EXPECT_FALSE(reader.processKeyword("simulator"));
    EXPECT_FALSE(reader.processKeyword("MAKEHISTORY"));

    // In a file the reader upper-cases the keyword first.
    const std::string out = read("simulator\ndeck.txt /\nMAKEHISTORY\n/\nEND\n");
    EXPECT_EQ(s.simulatorInputPath, inDir("deck.txt"));
    // An unknown keyword is reported with its name, but it does not end the run: the path read
    // before it is still in the settings.
    EXPECT_NE(out.find("****** Keyword not found ******MAKEHISTORY"), std::string::npos) << out;
}

TEST_F(OptimizationInput, SimulatorPathKeepsCaseAndJoinsRelativeNames)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // Relative names are joined to the directory of the input file, absolute ones stay as written,
    // and without the keyword the default stays. Of two SIMULATOR keywords the later one wins. The
    // closing slash of the record may be missing, as in the row with one.txt and Two.txt.
    const std::vector<Case> cases = {
        {"-- no keyword\nEND\n", "./TRUX.txt"},
        {"SIMULATOR\ndeck.txt /\nEND\n", inDir("deck.txt")},
        {"SIMULATOR\nDecks/Case_A.Data /\nEND\n", inDir("Decks/Case_A.Data")},
        {"SIMULATOR\n/abs/Path/Deck.txt /\nEND\n", "/abs/Path/Deck.txt"},
        {"SIMULATOR\none.txt\nSIMULATOR\nTwo.txt\nEND\n", inDir("Two.txt")},
        // A double-quoted name keeps its blanks.
        {"SIMULATOR\n\"My Decks/Case A.txt\" /\nEND\n", inDir("My Decks/Case A.txt")},
        {"SIMULATOR\n\"/abs/My Path/Deck.txt\"/\nEND\n", "/abs/My Path/Deck.txt"},
    };
    for (const Case& c : cases) {
        // Settings carry over from one read to the next within a test, so each case starts from
        // the defaults. Otherwise a path left by the case before could hide a value that was not
        // stored.
        s = OptimizationSettings();
        const std::string out = read(c.input);
        EXPECT_EQ(s.simulatorInputPath, c.expected) << c.input;
        EXPECT_EQ(out, "") << c.input;
        // SIMULATOR says nothing about the kind of run, so the type stays at 0, the value it has
        // before a keyword decides it.
        EXPECT_EQ(s.optimizationType, 0);
    }
}

TEST_F(OptimizationInput, MakehistFileRowAnnouncesHistoryMatching)
{
    const std::string out = read("MAKEHIST\nHist.txt /\n/\nEND\n");
    // The order of the output matters: the type is announced when the keyword sets it, and the
    // line of MAKEHIST itself follows once its rows are read.
    EXPECT_EQ(out, kHistoryAnnouncement + kMakehistLine);
    EXPECT_EQ(s.optimizationType, 2);
    EXPECT_TRUE(s.makeHistory);
    EXPECT_EQ(s.historyFileName, inDir("Hist.txt"));
    // The row has one token, so the simulator path keeps its default. A second token would replace
    // it, as the next input shows.
    EXPECT_EQ(s.simulatorInputPath, "./TRUX.txt");

    s = OptimizationSettings();
    read("MAKEHIST\nh1.txt Deck.TXT /\nh2.txt * /\n/\nEND\n");
    // The second file row replaces the history name of the first, while its "*" leaves the
    // simulator path alone. The result therefore mixes the rows: h2.txt from the second and
    // Deck.TXT from the first.
    EXPECT_EQ(s.historyFileName, inDir("h2.txt"));
    EXPECT_EQ(s.simulatorInputPath, inDir("Deck.TXT"));

    // A file name in another directory: quoted, its '/' stays in the row.
    s = OptimizationSettings();
    read("MAKEHIST\n\"output/hist.txt\" \"decks/My Deck.txt\" /\n/\nEND\n");
    EXPECT_EQ(s.historyFileName, inDir("output/hist.txt"));
    EXPECT_EQ(s.simulatorInputPath, inDir("decks/My Deck.txt"));
    s = OptimizationSettings();
    read("MAKEHIST\n\"/abs/out/hist.txt\" /\n/\nEND\n");
    EXPECT_EQ(s.historyFileName, "/abs/out/hist.txt");
}

TEST_F(OptimizationInput, MakehistNoiseRows)
{
    // The word NOISE is accepted in lower case. The four numbers after it are the smallest and
    // largest rate deviation, the rate deviation and the pressure deviation, followed by a file
    // name whose case is kept.
    std::string out = read("MAKEHIST\nnoise 0.1 0.5 0.05 0 Prod.Noise /\n/\nEND\n");
    EXPECT_EQ(out, kHistoryAnnouncement + kMakehistLine);
    EXPECT_EQ(reg.rateNoiseStdMin, 0.1);
    EXPECT_EQ(reg.rateNoiseStdMax, 0.5);
    EXPECT_EQ(reg.rateNoiseStd, 0.05);
    EXPECT_EQ(reg.pressureNoiseStd, 0.0);
    EXPECT_TRUE(s.addProductionNoise);
    EXPECT_EQ(s.productionNoiseFileName, "Prod.Noise");  // stored as written, no directory

    // "*" keeps the stored levels; both levels 0 only warn.
    out = read("MAKEHIST\nNOISE * * * 0.2 /\n/\nEND\n");
    // Neither s nor reg was reset, so the three "*" find the levels of the row before: 0.1 and
    // 0.05 stay, and only the pressure level changes from 0 to 0.2.
    EXPECT_EQ(reg.rateNoiseStdMin, 0.1);
    EXPECT_EQ(reg.rateNoiseStd, 0.05);
    EXPECT_EQ(reg.pressureNoiseStd, 0.2);

    s = OptimizationSettings();
    reg = Regularization();
    out = read("MAKEHIST\nNOISE 0.1 0.5 0 0 /\n/\nEND\n");
    // The limits 0.1 and 0.5 are set, yet no noise is added: the rate and pressure levels in the
    // third and fourth place decide, and both are 0.
    EXPECT_FALSE(s.addProductionNoise);
    EXPECT_NE(out.find("Warning: parameters for NOISE keyword are not defined, noise will not be added!\n"),
              std::string::npos);

    out = read("MAKEHIST\nNOISESAT 0.02 0.03 realistic yes Sat.Noise /\n/\nEND\n");
    EXPECT_EQ(reg.gasSaturationNoiseStd, 0.02);
    EXPECT_EQ(reg.liquidSaturationNoiseStd, 0.03);
    // The model word is stored in upper case, while the file name in the same row keeps its case.
    // Code that compares the model can rely on upper case, and the file can still be found on a
    // file system that tells case apart.
    EXPECT_EQ(reg.saturationNoiseModel, "REALISTIC");
    EXPECT_TRUE(reg.saturationFilterActive);
    EXPECT_EQ(s.saturationNoiseFileName, "Sat.Noise");
    EXPECT_TRUE(s.addSaturationNoise);

    // Both records are reset because the row before switched saturation noise on. Without the
    // reset the flag could still be true from that read, and the check below would say nothing
    // about the zero levels.
    reg = Regularization();
    s = OptimizationSettings();
    out = read("MAKEHIST\nNOISESAT 0 0 /\n/\nEND\n");
    EXPECT_FALSE(s.addSaturationNoise);
    EXPECT_NE(out.find("Warning: parameters for NOISESAT keyword are not defined, noise will not be added!\n"),
              std::string::npos);
}

// A number that is no number ends the run after the conversion's message,
// naming the file, the line, the keyword and the token: the run would go on
// with a value the input does not hold.
TEST_F(OptimizationInput, MakehistValueThatIsNoNumberEndsTheRun)
{
    const std::string refused = "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
                                ", line 1, keyword MAKEHIST: ";
    expectRefusal("MAKEHIST\nNOISE 0.1 abc 1.5 -2 /\n/\nEND\n", refused + "'abc' is not a number.\n");
    // A token that only starts as a number is refused as a whole. Reading 1.5 and dropping the x
    // would put a value into the run that the user did not write.
    expectRefusal("MAKEHIST\nNOISE 0.1 0.7 1.5x -2 /\n/\nEND\n", refused + "'1.5x' is not a number.\n");
    read("MAKEHIST\nNOISE 0.1 * 0.3 -2 /\n/\nEND\n");
    EXPECT_EQ(reg.rateNoiseStdMin, 0.1);
    EXPECT_EQ(reg.rateNoiseStd, 0.3);
    EXPECT_EQ(reg.pressureNoiseStd, -2.0);  // negative values are allowed here
}

TEST_F(OptimizationInput, MakehistSaturationRows)
{
    struct Case {
        std::string row;
        std::vector<int> regions;
        std::string messages;
    };
    // One number names one region and two give a range with both ends, so 1 3 becomes 1, 2, 3. A
    // falling range, three numbers or a refused "*" leave the list empty without ending the run.
    // The entry 2*4 gives region 4, just as the range 4 to 4 would. Negative numbers are accepted.
    const std::vector<Case> cases = {
        {"SAT 3", {3}, ""},
        {"SAT 1 3", {1, 2, 3}, ""},
        {"SAT 3 1", {}, ""},
        {"SAT 2*4", {4}, ""},
        {"SAT 1 2 3", {}, ""},
        {"SAT", {}, ""},
        {"SAT *", {}, "No default value is available\n"},
        {"SAT 2 *", {}, "No default value is available\n"},
        {"SAT -2 -1", {-2, -1}, ""},
    };
    expectRefusal("MAKEHIST\nSAT x /\n/\nEND\n", "Conversion to Numerical type error\nError: File " +
                                                          inDir("OPT.txt") + ", line 1, keyword MAKEHIST: 'x' is not a number.\n");
    for (const Case& c : cases) {
        s = OptimizationSettings();
        const std::string out = read("MAKEHIST\n" + c.row + " /\n/\nEND\n");
        // The flag shows that a SAT row was present, not that it named regions. It is true for the
        // cases with an empty list too, so a reader of the settings must look at both.
        EXPECT_TRUE(s.saturationHistory) << c.row;
        EXPECT_EQ(s.saturationRegions, c.regions) << c.row;
        EXPECT_EQ(out, kHistoryAnnouncement + c.messages + kMakehistLine) << c.row;
    }
    s = OptimizationSettings();
    read("MAKEHIST\nSAT 1 /\nSAT 4 5 /\nhist /\n/\nEND\n");
    // Several SAT rows add to one list: the first gives 1, the second the range 4 to 5. The file
    // row between them and the end of the keyword does not disturb the list.
    EXPECT_EQ(s.saturationRegions, (std::vector<int>{1, 4, 5}));
}

TEST_F(OptimizationInput, MakehistAfterMakesmplOnlyWarns)
{
    const std::string out = read("MAKESMPL\nin out /\nMAKEHIST\nhist /\n/\nEND\n");
    // MAKESMPL came first and keeps its role: MAKEHIST does not switch history making on and its
    // usual line is replaced by the warning. Its rows are still read, so the file name is stored
    // all the same. The opposite order ends the run, see MakesmplErrors.
    EXPECT_FALSE(s.makeHistory);
    EXPECT_TRUE(s.makeSamples);
    EXPECT_EQ(s.historyFileName, inDir("hist"));
    EXPECT_EQ(out, kHistoryAnnouncement + "Warning: keyword MAKEHIST is used in presence of MAKESMPL!\n");
}

TEST_F(OptimizationInput, MakehistErrors)
{
    EXPECT_EXIT(readForDeath(write("MAKEHIST\n/\nEND\n")), ExitedWithCode(255),
                literal("Error: parameters for MAKEHIST keyword are not defined!"));
    // The row with only a comma is not the end of the keyword, as a lone slash would be. It counts
    // as a file row without a name, and the valid name in the row before does not save it.
    EXPECT_EXIT(readForDeath(write("MAKEHIST\nhist /\n, /\n/\nEND\n")), ExitedWithCode(255),
                literal("Error: history file name is not specified in MAKEHIST!"));
    // The well control WBHP has already made this a production run, and MAKEHIST needs history
    // matching, so the conflict ends the run.
    EXPECT_EXIT(readForDeath(write("OPTPARS\nWBHP P1 /\n/\nMAKEHIST\nhist /\n/\nEND\n")),
                ExitedWithCode(255), literal("Wrong keyword MAKEHIST for Production Optimization!"));
}

TEST_F(OptimizationInput, MakesmplRecord)
{
    // The record holds two path roots, the first sample number, the number of samples and three
    // yes/no words. The roots are quoted because a bare slash would end the record. The surplus
    // eighth token is ignored without a message.
    const std::string out = read("MAKESMPL\n\"In/Sample\" \"Out/Res\" 3 10 no No yes extra /\nEND\n");
    EXPECT_EQ(out, kHistoryAnnouncement);
    EXPECT_TRUE(s.makeSamples);
    EXPECT_EQ(reg.sampleInputRoot, inDir("In/Sample"));
    EXPECT_EQ(reg.sampleOutputRoot, inDir("Out/Res"));
    EXPECT_EQ(reg.firstSampleNumber, 3);
    EXPECT_EQ(reg.sampleCount, 10);
    // The words are compared without regard to case: "no" and "No" both clear their flag.
    EXPECT_FALSE(reg.samplesInLogScale);
    EXPECT_FALSE(reg.saveSamplesInLogScale);
    EXPECT_TRUE(s.simulateSamples);

    s = OptimizationSettings();
    reg = Regularization();
    read("MAKESMPL\n\"/abs/in\" out * * maybe yes no /\nEND\n");
    EXPECT_EQ(reg.sampleInputRoot, "/abs/in");
    // Each "*" keeps the stored number, and after the reset of reg that is the default 1 for the
    // first sample as well as for the count.
    EXPECT_EQ(reg.firstSampleNumber, 1);
    EXPECT_EQ(reg.sampleCount, 1);
    // The word "maybe" is neither yes nor no and leaves this flag true, which is also its value
    // for "*"-free records that do not say "no".
    EXPECT_TRUE(reg.samplesInLogScale);
    EXPECT_TRUE(reg.saveSamplesInLogScale);
    EXPECT_FALSE(s.simulateSamples);

    // A number that is no number ends the run; a negative one is kept.
    s = OptimizationSettings();
    reg = Regularization();
    read("MAKESMPL\nin out 7 -4 /\nEND\n");
    EXPECT_EQ(reg.firstSampleNumber, 7);
    EXPECT_EQ(reg.sampleCount, -4);  // negative values are allowed here
    expectRefusal("MAKESMPL\nin out 7x -4 /\nEND\n", "Conversion to Numerical type error\nError: File " +
                                                          inDir("OPT.txt") + ", line 1, keyword MAKESMPL: '7x' is not a number.\n");
}

TEST_F(OptimizationInput, MakesmplErrors)
{
    EXPECT_EXIT(readForDeath(write("MAKESMPL\n/\nEND\n")), ExitedWithCode(255),
                literal("Error: parameters for MAKESMPL keyword are not defined!"));
    EXPECT_EXIT(readForDeath(write("MAKESMPL\nin /\nEND\n")), ExitedWithCode(255),
                literal("Keyword MAKESMPL: file path(s) not specified!"));
    // In this order the two keywords exclude each other and the run ends, whereas MAKESMPL
    // followed by MAKEHIST only gives a warning.
    EXPECT_EXIT(readForDeath(write("MAKEHIST\nhist /\n/\nMAKESMPL\nin out /\nEND\n")),
                ExitedWithCode(255),
                literal("Error: keywords MAKEHIST and MAKESMPL cannot be used simultaneously!"));
    // The input has no MAKEHIST, yet the message names it: MAKENOISE also sets the history-making
    // flag, and that flag is what clashes with MAKESMPL.
    EXPECT_EXIT(readForDeath(write("MAKENOISE\na * * 2 /\nMAKESMPL\nin out /\nEND\n")),
                ExitedWithCode(255),
                literal("Error: keywords MAKEHIST and MAKESMPL cannot be used simultaneously!"));
    // The objective FOPT has made this a production run, in which MAKESMPL is refused.
    EXPECT_EXIT(readForDeath(write("OPTFUNC\nFOPT /\n/\nMAKESMPL\nin out /\nEND\n")),
                ExitedWithCode(255), literal("Wrong keyword MAKESMPL for Production Optimization!"));
}

TEST_F(OptimizationInput, MakenoiseRecord)
{
    // The four places are the production noise file, the saturation noise file, the simulator
    // input and the number of realizations. A "*" leaves a file name empty and the simulator path
    // at its default.
    std::string out = read("MAKENOISE\nProd.txt * * 5 /\nEND\n");
    EXPECT_EQ(out, kHistoryAnnouncement + kMakenoiseLine);
    EXPECT_TRUE(s.makeHistory);
    EXPECT_TRUE(s.makeNoise);
    EXPECT_EQ(s.productionNoiseFileName, inDir("Prod.txt"));
    EXPECT_EQ(s.saturationNoiseFileName, "");
    EXPECT_EQ(s.simulatorInputPath, "./TRUX.txt");
    EXPECT_EQ(s.noiseRealizations, 5);

    s = OptimizationSettings();
    out = read("MAKEHIST\nhist /\n/\nMAKENOISE\n* Sat.txt \"/x/Deck.txt\" * /\nEND\n");
    // MAKENOISE overrules an earlier MAKEHIST. The warning comes between the lines of the two
    // keywords, and the announcement appears once because the type was already set.
    EXPECT_EQ(out, kHistoryAnnouncement + kMakehistLine +
                       "Warning: keyword MAKEHIST will be ignored as MAKENOISE is found!\n" + kMakenoiseLine);
    EXPECT_EQ(s.productionNoiseFileName, "");
    EXPECT_EQ(s.saturationNoiseFileName, inDir("Sat.txt"));
    EXPECT_EQ(s.simulatorInputPath, "/x/Deck.txt");
    // The "*" keeps the stored count, which is 0 after the reset, so a count of 0 must be expected
    // by code that uses the settings.
    EXPECT_EQ(s.noiseRealizations, 0);
    expectRefusal("MAKENOISE\n* Sat.txt * 2x /\nEND\n",
                  "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
                      ", line 1, keyword MAKENOISE: '2x' is not a number.\n");
}

TEST_F(OptimizationInput, MakenoiseErrors)
{
    // The four places must be filled, if only with "*". A shorter record is refused with the count
    // found, so a missing file name cannot shift the later tokens into the wrong place.
    EXPECT_EXIT(readForDeath(write("MAKENOISE\na b c /\nEND\n")), ExitedWithCode(255),
                literal("Error: keyword MAKENOISE has 3 instead of 4 parameters!"));
    EXPECT_EXIT(readForDeath(write("MAKENOISE\n/\nEND\n")), ExitedWithCode(255),
                literal("Error: keyword MAKENOISE has 0 instead of 4 parameters!"));
    EXPECT_EXIT(readForDeath(write("OPTPARS\nWBHP /\n/\nMAKENOISE\na b c 1 /\nEND\n")),
                ExitedWithCode(255), literal("Wrong keyword MAKENOISE for Production Optimization!"));
}

TEST_F(OptimizationInput, OptfuncHistoryMatchingGroup)
{
    const std::string out = read("OPTFUNC\nHMWP P1 2.0 /\nHMSG P2 /\nhmop /\nHMPI I1 0.5 4 9 /\n/\nEND\n");
    EXPECT_EQ(out, kHistoryAnnouncement);
    EXPECT_EQ(s.optimizationType, 2);
    // Rows that start with HM are gathered into one group of type FLSM. The row lists below run in
    // parallel: entry i of phases, wells, weights and injection flags describes the same row.
    ASSERT_EQ(s.objectiveTypes, (std::vector<std::string>{"FLSM"}));
    EXPECT_EQ(s.objectiveDomains, (std::vector<std::string>{"FIELD"}));
    EXPECT_EQ(s.objectivePhases[0], (std::vector<std::string>{"WATER", "SATGAS", "OIL", "PRESSURE"}));
    // A row without a well applies to FIELD, and a row without a weight gets 1.0 in the list
    // below, as HMSG (no weight) and HMOP (neither) show.
    EXPECT_EQ(s.objectiveWells[0], (std::vector<std::string>{"P1", "FIELD", "FIELD", "I1"}));
    EXPECT_EQ(s.objectiveWeights[0], (std::vector<double>{2.0, 1.0, 1.0, 0.5}));
    EXPECT_EQ(s.objectiveInjection[0], (std::vector<bool>{false, false, false, true}));
    // The step range belongs to the group, not to a row. Only the HMPI row gives steps, and its 4
    // to 9 then holds for the four rows together.
    EXPECT_EQ(s.objectiveFirstSteps, (std::vector<int>{4}));
    EXPECT_EQ(s.objectiveLastSteps, (std::vector<int>{9}));
    EXPECT_TRUE(s.objectiveDiscounts.empty());
}

TEST_F(OptimizationInput, OptfuncProductionGroups)
{
    std::string out = read("OPTFUNC\nFOPT /\n/\nEND\n");
    EXPECT_EQ(out, kProductionAnnouncement);
    EXPECT_EQ(s.optimizationType, 1);
    EXPECT_EQ(s.objectiveTypes, (std::vector<std::string>{"FNPV"}));
    EXPECT_EQ(s.objectiveWells[0], (std::vector<std::string>{"FIELD"}));
    EXPECT_EQ(s.objectiveWeights[0], (std::vector<double>{1.0}));
    EXPECT_EQ(s.objectiveDiscounts[0], (std::vector<double>{0.0}));
    EXPECT_EQ(s.objectiveFirstSteps[0], 0);
    // A row without steps leaves the range open: it runs from 0 to INT_MAX, so no report step is
    // excluded.
    EXPECT_EQ(s.objectiveLastSteps[0], INT_MAX);

    // Steps of a group: the largest first step and the smallest last step.
    out = read("OPTFUNC\nFOPT F 1 0 3 20 /\nFWPT F -0.1 0.1 5 12 /\nFWIT * 2 /\nHMWP P1 /\n/\nEND\n");
    // The settings were not reset, so the second OPTFUNC adds a group at index 1 and leaves the
    // first one in place.
    ASSERT_EQ(s.objectiveTypes.size(), 2u);
    // The rows give the first steps 3 and 5 and the last steps 20 and 12, so the group covers 5 to
    // 12, the part both rows share. The FWIT row gives no steps and does not widen it.
    EXPECT_EQ(s.objectiveFirstSteps[1], 5);
    EXPECT_EQ(s.objectiveLastSteps[1], 12);
    EXPECT_EQ(s.objectivePhases[1], (std::vector<std::string>{"OIL", "WATER", "WATER"}));
    EXPECT_EQ(s.objectiveInjection[1], (std::vector<bool>{false, false, true}));
    EXPECT_EQ(s.objectiveWells[1], (std::vector<std::string>{"F", "F", "FIELD"}));
    EXPECT_EQ(s.objectiveWeights[1], (std::vector<double>{1.0, -0.1, 2.0}));
    EXPECT_EQ(s.objectiveDiscounts[1], (std::vector<double>{0.0, 0.1, 0.0}));
    // The production announcement is absent because the first read already set the type. That same
    // stored type is why the HMWP row is refused.
    EXPECT_EQ(out, "Wrong parameter HMWP in OPTFUNC found and ignored. "
                   "Performing Production Optimization . . . \n");
}

TEST_F(OptimizationInput, OptfuncRefusesDefaultMarkerWithoutStoredValue)
{
    // Prices, discounts, weights and steps have no stored value: "*" is
    // refused and the value of an absent token is used (price and weight
    // 1.0, discount 0.0, steps unchanged).
    std::string out = read("OPTFUNC\nFOPT P1 * 0.5 * * /\nFGPT P2 3 * * /\n/\nEND\n");
    EXPECT_EQ(s.objectiveWeights[0], (std::vector<double>{1.0, 3.0}));
    EXPECT_EQ(s.objectiveDiscounts[0], (std::vector<double>{0.5, 0.0}));
    EXPECT_EQ(s.objectiveFirstSteps[0], 0);
    EXPECT_EQ(s.objectiveLastSteps[0], INT_MAX);
    // Five refusals are expected: price, first step and last step in the FOPT row, then the first
    // two "*" of the FGPT row, which stand for its discount and first step.
    EXPECT_EQ(out, kProductionAnnouncement +
                       "No default value is available\n"
                       "No default value is available\n"
                       "No default value is available\n"
                       "No default value is available\n"
                       "No default value is available\n");

    s = OptimizationSettings();
    out = read("OPTFUNC\nHMOP P1 * /\nHMWP P1 4 /\n/\nEND\n");
    EXPECT_EQ(s.objectiveWeights[0], (std::vector<double>{1.0, 4.0}));
    EXPECT_EQ(s.objectiveFirstSteps[0], 0);
    EXPECT_EQ(out, kHistoryAnnouncement + "No default value is available\n");
}

// Tokens that are no numbers, negative steps and discounts at or below -1
// end the run naming the keyword and the token.
TEST_F(OptimizationInput, OptfuncNumbersItCannotUseEndTheRun)
{
    const std::string place = "Error: File " + inDir("OPT.txt") + ", line 1, keyword OPTFUNC: ";
    // The usual C conversion functions accept "nan", so it needs its own refusal: a price that is
    // not a number would spoil the sum it enters. The token is shown in upper case because rows of
    // this keyword are converted before they are read, unlike those of MAKEHIST.
    expectRefusal("OPTFUNC\nFOPT FIELD nan 0.10 /\n/\nEND\n",
                  "Conversion to Numerical type error\n" + place + "'NAN' is not a number.\n");
    expectRefusal("OPTFUNC\nFGPT P2 3 0.1 2x /\n/\nEND\n",
                  "Conversion to Numerical type error\n" + place + "'2X' is not a number.\n");
    expectRefusal("OPTFUNC\nHMWP P1 4 -3 /\n/\nEND\n",
                  "Parameter is negative\n" + place + "'-3' is negative; the value must not be below zero.\n");
    // At -1 the divisor 1 + discount is zero, and at -2.5 it is -1.5, whose powers change sign
    // from step to step. The message repeats the discount as it was written, so -1.0 and -1 give
    // different texts.
    for (const char* discount : {"-1.0", "-1", "-2.5"})
        expectRefusal(std::string("OPTFUNC\nFOPT FIELD 60 ") + discount + " /\n/\nEND\n",
                      place + "the discount " + discount +
                          " of FOPT FIELD must be above -1: the net present value divides by powers of 1 + "
                          "discount.\n");
    read("OPTFUNC\nFOPT FIELD 60 -0.5 /\n/\nEND\n");
    // A negative discount above -1 is allowed: -0.5 gives the divisor 0.5, which stays positive in
    // each power.
    EXPECT_EQ(s.objectiveDiscounts.back(), (std::vector<double>{-0.5}));
}

TEST_F(OptimizationInput, OptfuncRowsWithoutTokensAreRefused)
{
    const std::string out = read("OPTFUNC\n, ,/\nHMGP P1 /\nFOPT /\n/\nEND\n");
    // The first row decides the type even when it holds only separators. It does not start with
    // HM, so production is announced before the warning, and the HMGP row that follows is then
    // refused.
    EXPECT_EQ(out, kProductionAnnouncement + "Warning: empty row in OPTFUNC ignored!\n" +
                       "Wrong parameter HMGP in OPTFUNC found and ignored. "
                       "Performing Production Optimization . . . \n");
    // The empty row only gives a warning, but no other row is left to supply a component, and an
    // objective function without components ends the run.
    EXPECT_EXIT(readForDeath(write("OPTFUNC\n,/\n/\nEND\n")), ExitedWithCode(255),
                literal("Error: components for NPV or LSM objective function are not defined!"));
}

TEST_F(OptimizationInput, OptfuncErrors)
{
    EXPECT_EXIT(readForDeath(write("OPTFUNC\n/\nEND\n")), ExitedWithCode(255),
                literal("Error: parameters for OPTFUNC keyword are not defined!"));
    // A price of 0 contributes nothing, so the component is dropped. It was the only one, which
    // leaves the objective function empty.
    EXPECT_EXIT(readForDeath(write("OPTFUNC\nFOPT * 0 /\n/\nEND\n")), ExitedWithCode(255),
                literal("Error: components for NPV or LSM objective function are not defined!"));
    // The letters HM are enough to select history matching, although HMXX itself is unknown. The
    // row is then ignored and the group has no component.
    EXPECT_EXIT(readForDeath(write("OPTFUNC\nHMXX P1 /\n/\nEND\n")), ExitedWithCode(255),
                literal("Wrong parameter HMXX in OPTFUNC found and ignored. Performing History "
                        "Matching . . . \nError: components for NPV or LSM objective function are "
                        "not defined!"));
}

TEST_F(OptimizationInput, OptconsConstraints)
{
    // The WOPR rows for P1 meet in one constraint: they share name and sense, so later rows update
    // bound and steps instead of adding an entry. The XYZ row and the WOPR row without a well are
    // dropped without a message.
    const std::string out = read(
        "OPTFUNC\nFOPT /\n/\n"
        "OPTCONS\nWBHP P1 > 150 /\nFOPR FIELD LE 1000 /\nFWPR FIELD < /\nFGPR FIELD 500 /\n"
        "WOPR P1 < 100 4 /\nWOPR P1 le 90 2 /\nWOPR P1 < 90 3 6 /\nWOPR P1 < * 6 8 /\n"
        "XYZ P1 < 1 /\nWOPR /\n/\nEND\n");
    // A number where the sense stands is read as the algorithm reads any
    // word there, but the user is told it is not a bound.
    EXPECT_EQ(out, kProductionAnnouncement +
                       "Warning: OPTCONS keyword: in the row for FGPR at FIELD the number 500 stands where the sense "
                       "(<, LE, > or GE) is expected; it is not taken as a bound, and the row gives an upper bound "
                       "of the default value.\n");
    EXPECT_TRUE(s.hasConstraints);
    ASSERT_EQ(s.constraintNames, (std::vector<std::string>{"MIN WBHP @ P1", "MAX FOPR @ FIELD",
                                                           "MAX FWPR @ FIELD", "MAX FGPR @ FIELD",
                                                           "MAX WOPR @ P1"}));
    // With three tokens the third is the sense: the bound keeps its default.
    EXPECT_EQ(s.constraintBounds, (std::vector<double>{-150, 1000, 1e20, 1e20, 90}));
    // A single step number sets the first step: the WOPR rows give 4 and then 2, and 2 remains.
    // The rows with two step numbers do not change it.
    EXPECT_EQ(s.constraintFirstSteps, (std::vector<int>{0, 0, 0, 0, 2}));
    // Two step numbers name a range that is added to the list: 3 to 6 and then 6 to 8. Step 6 is
    // in both ranges but is stored once.
    EXPECT_EQ(s.constraintSteps[4], (std::vector<int>{3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(s.constraintSteps[0].empty());
}

TEST_F(OptimizationInput, OptconsRepeatedLowerBoundIsNegatedOnce)
{
    // "*" keeps the stored (already negated) lower bound; only a bound read
    // from the row is negated; a refused bound changes nothing.
    const std::string out = read(
        "OPTPARS\nWBHP P1 /\n/\n"
        "OPTCONS\nWBHP P1 GE 150 /\nWBHP P1 GE * /\n/\nEND\n");
    EXPECT_EQ(s.constraintNames, (std::vector<std::string>{"MIN WBHP @ P1"}));
    // Negating the stored value a second time would turn -150 into 150 and so reverse the meaning
    // of the constraint.
    EXPECT_EQ(s.constraintBounds, (std::vector<double>{-150}));
    EXPECT_EQ(out, kProductionAnnouncement);
    const std::string place = "Error: File " + inDir("OPT.txt") + ", line 4, keyword OPTCONS: ";
    expectRefusal("OPTPARS\nWBHP P1 /\n/\nOPTCONS\nWBHP P1 > -5 /\n/\nEND\n",
                  "Parameter is negative\n" + place + "'-5' is negative; the value must not be below zero.\n");
    expectRefusal("OPTPARS\nWBHP P1 /\n/\nOPTCONS\nWBHP P1 > 1x /\n/\nEND\n",
                  "Conversion to Numerical type error\n" + place + "'1X' is not a number.\n");

    // This input has no keyword that sets the type. It is accepted because the production type of
    // the first read is still in s; with fresh settings OPTCONS would end the run. The bound of
    // the existing entry is replaced, and no second entry appears.
    read("OPTCONS\nWBHP P1 GE 120 /\n/\nEND\n");
    EXPECT_EQ(s.constraintBounds, (std::vector<double>{-120}));
}

TEST_F(OptimizationInput, OptconsRefusesDefaultMarkerInSteps)
{
    const std::string out = read(
        "OPTFUNC\nFOPT /\n/\n"
        "OPTCONS\nWOPR P1 < 100 * /\nWOPR P1 < 100 3 /\nWOPR P1 < 100 * 5 /\n/\nEND\n");
    // The first row has its step refused, the second sets 3, and the third loses its range because
    // its start is "*". The 5 is not used alone, so the first step stays 3 and the step list stays
    // empty.
    EXPECT_EQ(s.constraintFirstSteps, (std::vector<int>{3}));
    EXPECT_TRUE(s.constraintSteps[0].empty());
    EXPECT_EQ(out, kProductionAnnouncement +
                       "No default value is available\n"
                       "No default value is available\n");
    expectRefusal("OPTFUNC\nFOPT /\n/\nOPTCONS\nWOPR P1 < 100 -2 /\n/\nEND\n",
                  "Parameter is negative\nError: File " + inDir("OPT.txt") +
                      ", line 4, keyword OPTCONS: '-2' is negative; the value must not be below zero.\n");
    // A step range is expanded when it is read: one of more steps than a
    // record may hold is refused first (it took 3.35 GB).
    expectRefusal("OPTFUNC\nFOPT /\n/\nOPTCONS\nFWPR FIELD < 100 0 99999999 /\n/\nEND\n",
                  "Error: File " + inDir("OPT.txt") +
                      ", line 4, keyword OPTCONS: the step range 0 to 99999999 of MAX FWPR @ FIELD holds more than "
                      "1048576 steps, more than any schedule;");
}

TEST_F(OptimizationInput, OptconsByOptimizationType)
{
    // History matching takes no constraints, so the rows are skipped rather than refused. The
    // second, empty OPTCONS adds nothing to the output, while in a production run it would give
    // the warning checked below.
    std::string out = read("OPTFUNC\nHMOP /\n/\nOPTCONS\nWBHP P1 > 1 /\n/\nOPTCONS\n/\nEND\n");
    EXPECT_FALSE(s.hasConstraints);
    EXPECT_TRUE(s.constraintNames.empty());
    EXPECT_EQ(out, kHistoryAnnouncement +
                       "All constraints in OPTCONS ignored. Performing History Matching . . . \n");

    s = OptimizationSettings();
    out = read("OPTFUNC\nFOPT /\n/\nOPTCONS\n/\nEND\n");
    EXPECT_FALSE(s.hasConstraints);
    EXPECT_EQ(out, kProductionAnnouncement + "Warning: no constraints specified\n");

    // OPTCONS cannot choose the type itself, because it has to know whether constraints apply. It
    // must therefore come after a keyword that sets the type; the OPTFUNC behind it comes too
    // late.
    EXPECT_EXIT(readForDeath(write("OPTCONS\nWBHP P1 > 1 /\n/\nOPTFUNC\nFOPT /\n/\nEND\n")),
                ExitedWithCode(255), literal("Error: no existing type of optimization is defined."));
}

TEST_F(OptimizationInput, OptmcdmMethodAndParameters)
{
    std::string out = read("OPTMCDM\np-metric 2 /\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.decisionMaker, "P-METRIC");
    EXPECT_EQ(s.decisionMakerParameters, (std::vector<double>{2.0}));

    out = read("OPTMCDM\nP-METRIC /\nEND\n");
    // A method without numbers keeps the parameters stored before, here the 2.0 of the first read.
    EXPECT_EQ(s.decisionMakerParameters, (std::vector<double>{2.0}));

    out = read("OPTMCDM\nSOFTMINMAX * 3 /\nEND\n");
    EXPECT_EQ(s.decisionMaker, "SOFTMINMAX");
    // The "*" takes the stored value of its own place: 2.0 is still there from P-METRIC, and 3 is
    // added behind it. This result depends on the reads above, since s is not reset.
    EXPECT_EQ(s.decisionMakerParameters, (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(out, "");
    expectRefusal("OPTMCDM\nSOFTMINMAX * 3 -1 /\nEND\n",
                  "Parameter is negative\nError: File " + inDir("OPT.txt") +
                      ", line 1, keyword OPTMCDM: '-1' is negative; the value must not be below zero.\n");
    expectRefusal("OPTMCDM\nSOFTMINMAX * 3 4x /\nEND\n",
                  "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
                      ", line 1, keyword OPTMCDM: '4X' is not a number.\n");

    read("OPTMCDM\nWEIGHTSUM 1 /\nEND\n");
    // When numbers are given, the list has as many entries as the row: the old second value 3.0 is
    // gone. Only a row without numbers leaves the list alone.
    EXPECT_EQ(s.decisionMakerParameters, (std::vector<double>{1.0}));
    EXPECT_EQ(s.optimizationType, 0);
}

TEST_F(OptimizationInput, OptmcdmWithoutTokenIsRefused)
{
    EXPECT_EXIT(readForDeath(write("OPTMCDM\n/\nEND\n")), ExitedWithCode(255),
                literal("Error: parameters for OPTMCDM keyword are not defined!"));
}

TEST_F(OptimizationInput, OptparsWellControls)
{
    const std::string out = read(
        "OPTPARS\nWBHP P1 100 300 /\nWOPR /\nWLPR P2 * 50 2 9 /\nCWIN P1 2:4 0.5 2 3 8 /\nCWIN I1 5 /\n"
        "CWIN I2 * /\nPERM 1:10 /\n/\nEND\n");
    EXPECT_EQ(out, kProductionAnnouncement +
                       "PERM control in OPTPARS ignored. Performing Production Optimization . . . \n");
    EXPECT_EQ(s.optimizationType, 1);
    // The control lists run in parallel, one entry for each accepted row, so they must grow
    // together. The refused PERM row leaves no entry in them.
    EXPECT_EQ(s.controlKinds, (std::vector<int>{0, 2, 9, 1, 1, 1}));
    // A rate control without a well is kept under the name "*", whereas CWIN needs a well name,
    // see OptparsIncompleteRowsAreRefused.
    EXPECT_EQ(s.controlNames, (std::vector<std::string>{"P1", "*", "P2", "P1", "I1", "I2"}));
    // Only CWIN has a range between the well and the bounds. 2:4 is stored as 2 and 4, a single 5
    // as 5 and 5, and "*" as -1 and -1, the value that well controls without a range also get.
    EXPECT_EQ(s.controlRangeStart, (std::vector<int>{-1, -1, -1, 2, 5, -1}));
    EXPECT_EQ(s.controlRangeEnd, (std::vector<int>{-1, -1, -1, 4, 5, -1}));
    // A missing bound or "*" gives 0 below and 1e20 above. In the WLPR row the "*" leaves the
    // lower bound at 0, and 50 becomes the upper one.
    EXPECT_EQ(s.controlLowerBounds, (std::vector<double>{100, 0, 0, 0.5, 0, 0}));
    EXPECT_EQ(s.controlUpperBounds, (std::vector<double>{300, 1e20, 50, 2, 1e20, 1e20}));
    EXPECT_EQ(s.controlFirstSteps, (std::vector<int>{0, 0, 2, 3, 0, 0}));
    EXPECT_EQ(s.controlLastSteps, (std::vector<int>{INT_MAX, INT_MAX, 9, 8, INT_MAX, INT_MAX}));
    // No property control was accepted, and 10 is the value left in that case. The kinds PERM and
    // TRAN are stored as 7 and 8, as the following tests show.
    EXPECT_EQ(s.propertyControlKind, 10);
}

TEST_F(OptimizationInput, OptparsPropertyControls)
{
    const std::string out = read(
        "MAKEHIST\nhist /\n/\n"
        "OPTPARS\nPERM 5:20 0.1 10 /\nTRAN 1 /\nPERM 7 /\nPERM * 0.5 2 /\nWBHP P1 /\nCWIN P1 /\n"
        "NORMOBJ /\n/\nEND\n");
    // The first PERM row fixes the property for the run, so TRAN is refused although it also
    // belongs to history matching. The well controls are refused because of the type, which
    // MAKEHIST has set.
    EXPECT_EQ(out, kHistoryAnnouncement + kMakehistLine +
                       " TRAN control in OPTPARS ignored . . . \n"
                       "WBHP control in OPTPARS ignored. Performing History Matching . . . \n"
                       "CWIN control in OPTPARS ignored. Performing History Matching . . . \n"
                       "Warning: unknown control of type NORMOBJ in OPTPARS ignored!\n");
    EXPECT_EQ(s.propertyControlKind, 7);
    EXPECT_EQ(s.controlKinds, (std::vector<int>{7, 7, 7}));
    // Property controls have no well. They still store an empty name so that index i means the
    // same row in each list.
    EXPECT_EQ(s.controlNames, (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(s.controlRangeStart, (std::vector<int>{5, 7, -1}));
    EXPECT_EQ(s.controlRangeEnd, (std::vector<int>{20, 7, -1}));
    EXPECT_EQ(s.controlLowerBounds, (std::vector<double>{0.1, 0, 0.5}));
    EXPECT_EQ(s.controlUpperBounds, (std::vector<double>{10, 1e20, 2}));
    EXPECT_FALSE(s.normalizeObjective);
}

TEST_F(OptimizationInput, OptparsTypeFromFirstRowAndNormobj)
{
    const std::string out = read("OPTPARS\nTRAN 3:4 /\nPERM 1 /\nNORMOBJ /\n/\nEND\n");
    // The first row makes this a history matching run with TRAN as its property. PERM is then
    // refused in turn, the mirror image of the test above.
    EXPECT_EQ(out, kHistoryAnnouncement +
                       " PERM control in OPTPARS ignored . . . \n"
                       "Objective function is subject to normalization by phase relative density!\n");
    EXPECT_EQ(s.optimizationType, 2);
    EXPECT_EQ(s.propertyControlKind, 8);
    EXPECT_EQ(s.controlKinds, (std::vector<int>{8}));
    EXPECT_TRUE(s.normalizeObjective);

    // A later OPTPARS appends to the same lists.
    read("OPTPARS\nTRAN 9 /\n/\nEND\n");
    EXPECT_EQ(s.controlKinds, (std::vector<int>{8, 8}));
}

TEST_F(OptimizationInput, OptparsNegativeBoundKeptOtherRefusalsEndTheRun)
{
    // A negative bound is kept with the warning; a token that is no number
    // ends the run; bounds that cross leave no value and end it too.
    const std::string out = read("OPTPARS\nWBHP P1 -5 * * 3 /\nCWIN P1 2:5 /\n/\nEND\n");
    // Here "*" silently selects the default, unlike in OPTFUNC, where it is refused with a
    // message. The only text expected for this row is the warning about -5.
    EXPECT_EQ(s.controlLowerBounds, (std::vector<double>{-5, 0}));
    EXPECT_EQ(s.controlUpperBounds, (std::vector<double>{1e20, 1e20}));
    EXPECT_EQ(s.controlLastSteps, (std::vector<int>{3, INT_MAX}));
    EXPECT_EQ(s.controlRangeStart, (std::vector<int>{-1, 2}));
    EXPECT_EQ(s.controlRangeEnd, (std::vector<int>{-1, 5}));
    EXPECT_EQ(out, kProductionAnnouncement + "Parameter is negative\n");

    const std::string place = "Error: File " + inDir("OPT.txt") + ", line 1, keyword OPTPARS: ";
    const std::string notANumber = "Conversion to Numerical type error\n" + place;
    expectRefusal("OPTPARS\nWBHP P1 -5 1x /\n/\nEND\n", notANumber + "'1X' is not a number.\n");
    // The value 3.5 is a number, but it stands where a step is read, and a step must be whole. It
    // is refused with the same text instead of being cut to 3.
    expectRefusal("OPTPARS\nWBHP P1 0 100 * 3.5 /\n/\nEND\n", notANumber + "'3.5' is not a number.\n");
    expectRefusal("OPTPARS\nCWIN P1 2:x /\n/\nEND\n", notANumber + "'X' is not a number.\n");
    // The ends of a cell range must not be negative, so -5 ends the run here, while the same -5 as
    // a bound above is kept with a warning.
    expectRefusal("OPTPARS\nPERM -5:10 /\n/\nEND\n",
                  "Parameter is negative\n" + place + "'-5' is negative; the value must not be below zero.\n");
    expectRefusal("OPTPARS\nWBHP PROD 180 60 /\n/\nEND\n",
                  place + "the control WBHP PROD has the lower bound 180 above its upper bound 60.\n");
    expectRefusal("OPTPARS\nPERM * 1000 10 /\n/\nEND\n",
                  place + "the control PERM has the lower bound 1000 above its upper bound 10.\n");
    // The negative upper bound is kept as it is read and only fails in the comparison afterwards:
    // 5 lies above -5.
    expectRefusal("OPTPARS\nCWIN P1 * 5 -5 /\n/\nEND\n",
                  place + "the control CWIN P1 has the lower bound 5 above its upper bound -5.\n");
}

// Injection rates are stored negative, so the bounds of an injection-rate
// control are negative numbers: both are kept, each with the warning.
TEST_F(OptimizationInput, OptparsKeepsTheNegativeBoundsOfAnInjectionRateControl)
{
    const std::string out = read("OPTPARS\nWWIR I1 -1500 -300 /\nWGIR I2 -2e3 -1.5e2 /\n/\nEND\n");
    // The order of the bounds is by value, not by size: -1500 lies below -300, so the larger rate
    // is the lower bound. Exponents are read too, -2e3 as -2000 and -1.5e2 as -150.
    EXPECT_EQ(s.controlLowerBounds, (std::vector<double>{-1500, -2000}));
    EXPECT_EQ(s.controlUpperBounds, (std::vector<double>{-300, -150}));
    EXPECT_EQ(out, kProductionAnnouncement + "Parameter is negative\nParameter is negative\n"
                                             "Parameter is negative\nParameter is negative\n");
}

TEST_F(OptimizationInput, OptparsIncompleteRowsAreRefused)
{
    const std::string out = read("OPTPARS\n, , /\nCWIN /\nWWIR I1 /\n/\nEND\n");
    // As in OPTFUNC, a first row without tokens leads to a production run, and the announcement
    // comes before the warning about that row.
    EXPECT_EQ(out, kProductionAnnouncement +
                       "Warning: empty row in OPTPARS ignored!\n"
                       "Warning: CWIN control in OPTPARS without a well name ignored!\n");
    EXPECT_EQ(s.controlKinds, (std::vector<int>{6}));
    EXPECT_EQ(s.controlNames, (std::vector<std::string>{"I1"}));
}

TEST_F(OptimizationInput, OptparsErrors)
{
    EXPECT_EXIT(readForDeath(write("OPTPARS\n/\nEND\n")), ExitedWithCode(255),
                literal("Error: parameters for OPTPARS keyword are not defined!"));
    // PERMX leads to history matching but is no known control, since control names are compared
    // whole. With its only row ignored there is nothing to optimise, and the run ends with the
    // list of known names.
    EXPECT_EXIT(readForDeath(write("OPTPARS\nPERMX 1:10 /\n/\nEND\n")), ExitedWithCode(255),
                literal("Performing History Matching Optimization . . . \n" + kDashes + "\n" +
                        "Warning: unknown control of type PERMX in OPTPARS ignored!\n"
                        "Error: no one known control is implemented!\n"
                        "Known controls are:  WBHP WOPR WWPR WWIR WGPR WGIR WLPR CWIN PERM TRAN\n"));
}

TEST_F(OptimizationInput, FirstKeywordThatImpliesTheTypeSetsIt)
{
    // A history-making keyword first makes a later production objective a
    // misfit group, and production words are then refused.
    std::string out = read("MAKEHIST\nhist /\n/\nOPTFUNC\nFOPT /\nHMOP /\n/\nEND\n");
    // FOPT is the first row of OPTFUNC and would choose production by itself, but MAKEHIST has
    // already set the type. The HMOP row is then enough to form the misfit group.
    EXPECT_EQ(out, kHistoryAnnouncement + kMakehistLine +
                       "Wrong parameter FOPT in OPTFUNC found and ignored. "
                       "Performing History Matching . . . \n");
    EXPECT_EQ(s.objectiveTypes, (std::vector<std::string>{"FLSM"}));

    // A production control first: history rows of OPTFUNC are refused and
    // OPTCONS is accepted.
    s = OptimizationSettings();
    out = read("OPTPARS\nWBHP P1 /\n/\nOPTFUNC\nHMOP /\nFOPT /\n/\nOPTCONS\nFOPR FIELD 5 /\n/\nEND\n");
    EXPECT_EQ(out, kProductionAnnouncement +
                       "Wrong parameter HMOP in OPTFUNC found and ignored. "
                       "Performing Production Optimization . . . \n"
                       "Warning: OPTCONS keyword: in the row for FOPR at FIELD the number 5 stands where the sense "
                       "(<, LE, > or GE) is expected; it is not taken as a bound, and the row gives an upper bound "
                       "of the default value.\n");
    // Only the FOPT row was accepted, so the objective is an FNPV group although the history row
    // stood first in OPTFUNC.
    EXPECT_EQ(s.objectiveTypes, (std::vector<std::string>{"FNPV"}));
    EXPECT_TRUE(s.hasConstraints);

    // Only the first announcement is written.
    s = OptimizationSettings();
    out = read("OPTFUNC\nHMOP /\n/\nOPTPARS\nPERM 1 /\n/\nMAKENOISE\na b c 1 /\nEND\n");
    // PERM and MAKENOISE both fit the type that HMOP has set, so they pass without a second
    // announcement, and MAKENOISE adds only its own line.
    EXPECT_EQ(out, kHistoryAnnouncement + kMakenoiseLine);
}

TEST_F(OptimizationInput, KeywordsRegisteredInOrder)
{
    // Two groups (the settings record made before the first comparison,
    // and last the note of deck keywords), the keywords in their comparison
    // order between them.
    EXPECT_EQ(optimizationKeywordTable().keywords(),
              (std::vector<std::string>{"SIMULATOR", "MAKEHIST", "MAKESMPL", "MAKENOISE", "OPTCONS", "OPTFUNC",
                                        "OPTMCDM", "OPTPARS", "OPTMAP", "OPTTUNE", "OPTDIMS", "OPTOPTS", "OPTCHCK",
                                        "OPTFOUT", "OPTLOAD", "HISTORY", "OPTREG", "FAULTS", "MULTFAULTS"}));
    // The two groups are counted apart from the keywords: 19 names and 2 groups make the 21
    // entries checked below. A new keyword must be added to the list above and changes both places
    // where the total is checked.
    EXPECT_EQ(optimizationKeywordTable().groups().size(), 2u);
    EXPECT_EQ(optimizationKeywordTable().size(), 21u);
}

}  // namespace
