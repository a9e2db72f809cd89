// Control-space mapping (OPTMAP) and regularisation (OPTREG) keywords.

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

// Feeds OPTMAP and OPTREG texts to the optimisation input reader and compares what ends up in the
// shared records csr, reg and s, and what is printed. readFrom resets those records before
// reading, while read adds to the records as they stand, so the accumulation check depends on
// which of the two is called. Refused input goes through expectRefusal, which reads in a
// death-test child process and so leaves the records of the test itself untouched. Stored numbers
// are compared exactly, without a tolerance.
TEST_F(OptimizationInput, OptmapPcaParamRows)
{
    // The row is the text in front of the closing slash; the other fields are what the records and
    // standard output must hold after it is read.
    struct Case {
        std::string row;
        int dimension;
        double fraction;
        std::string root;
        int samples;
        double lower, upper, weight;
        bool penalty, fullSpace, logScaled;
        std::string messages;
    };
    // Columns left out, or given as *, take the defaults: dimension -1, fraction 1.0, one sample,
    // bounds -5 and 5, weight 0. The file column is the exception: * there is taken as a name and
    // becomes inDir("*"). A non-zero weight raises the penalty flag. The last two words set
    // fullSpace and logScaled, so "yes no" gives true and false, and a surplus word is dropped
    // without a message.
    const std::vector<Case> cases = {
        {"PCAPARAM 20 0.95 Samples 50", 20, 0.95, inDir("Samples"), 50, -5, 5, 0, false, false, true, ""},
        {"pcaparam * * ROOT", -1, 1.0, inDir("ROOT"), 1, -5, 5, 0, false, false, true, ""},
        {"PCAPARAM 10 0.9 R 5 -3 3 0.5", 10, 0.9, inDir("R"), 5, -3, 3, 0.5, true, false, true, ""},
        {"PCAPARAM 10 0.9 R 5 -3 3 0", 10, 0.9, inDir("R"), 5, -3, 3, 0, false, false, true, ""},
        {"PCAPARAM 3 * Dir.S * * * * yes no", 3, 1.0, inDir("Dir.S"), 1, -5, 5, 0, false, true, false, ""},
        {"PCAPARAM 3 * * 2 * * * NO YES extra", 3, 1.0, inDir("*"), 2, -5, 5, 0, false, false, true, ""},
    };
    expectRefusal("OPTMAP\nPCAPARAM x 0.5q /\n/\nEND\n",
                  "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
                      ", line 1, keyword OPTMAP: 'x' is not a number.\n",
                  kHistoryMatch);
    for (const Case& c : cases) {
        // The reset in readFrom makes each row start from defaults, so a column left out cannot
        // pass on a value stored by the row before it.
        const std::string out = readFrom(kHistoryMatch, "OPTMAP\n" + c.row + " /\n/\nEND\n");
        EXPECT_EQ(out, c.messages) << c.row;
        EXPECT_TRUE(csr.pcaActive) << c.row;
        EXPECT_TRUE(csr.mappingActive) << c.row;
        EXPECT_EQ(csr.pcaDimension, c.dimension) << c.row;
        EXPECT_EQ(csr.pcaVarianceFraction, c.fraction) << c.row;
        EXPECT_EQ(csr.pcaSampleRoot, c.root) << c.row;
        EXPECT_EQ(csr.pcaSampleCount, c.samples) << c.row;
        EXPECT_EQ(csr.pcaLowerBound, c.lower) << c.row;
        EXPECT_EQ(csr.pcaUpperBound, c.upper) << c.row;
        EXPECT_EQ(csr.pcaPenaltyWeight, c.weight) << c.row;
        EXPECT_EQ(csr.pcaPenaltyActive, c.penalty) << c.row;
        EXPECT_EQ(csr.pcaFullSpace, c.fullSpace) << c.row;
        EXPECT_EQ(csr.pcaSamplesLogScaled, c.logScaled) << c.row;
        // A PCAPARAM row must not switch on another kind of mapping.
        EXPECT_FALSE(csr.logScale || csr.dataPcaActive || csr.ordupActive || csr.mpeActive || csr.faultsActive);
    }

    // The penalty flag is only ever set: a later weight 0 leaves it.
    readFrom(kHistoryMatch, "OPTMAP\nPCAPARAM 1 1 R 1 -1 1 2 /\nPCAPARAM 1 1 R 1 -1 1 0 /\n/\nEND\n");
    EXPECT_EQ(csr.pcaPenaltyWeight, 0.0);
    EXPECT_TRUE(csr.pcaPenaltyActive);
}

// Reads the remaining mapping types, alone and combined, and checks that they raise their own
// flags and leave the unrelated ones down.
TEST_F(OptimizationInput, OptmapOtherMappingTypes)
{
    std::string out = readFrom(kHistoryMatch,
                               "OPTMAP\nPCADATA 5 /\n/\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(csr.dataPcaActive);
    // PCADATA sets its own flag but not mappingActive, unlike PCAPARAM, LOGPARS or MPEPERM.
    EXPECT_FALSE(csr.mappingActive);
    EXPECT_EQ(csr.dataPcaDimension, 5);
    EXPECT_EQ(csr.dataPcaVarianceFraction, 1.0);
    // An absent root stays empty; the directory is put in front only when a name is given, as in
    // the next read.
    EXPECT_EQ(csr.dataPcaSampleRoot, "");
    EXPECT_FALSE(csr.dataPcaLogScale);

    out = readFrom(kHistoryMatch, "OPTMAP\nPCADATA * 0.8 DataRoot 30 yes /\n/\nEND\n");
    // The * gives the default -1 and not the 5 read before, because the records were reset in
    // between.
    EXPECT_EQ(csr.dataPcaDimension, -1);
    EXPECT_EQ(csr.dataPcaVarianceFraction, 0.8);
    EXPECT_EQ(csr.dataPcaSampleRoot, inDir("DataRoot"));
    EXPECT_EQ(csr.dataPcaSampleCount, 30);
    EXPECT_TRUE(csr.dataPcaLogScale);

    // Rows of different types in one OPTMAP add up: all three flags must be set after a single
    // read.
    out = readFrom(kHistoryMatch, "OPTMAP\nLOGPARS /\nORDUP 2 * 4 hvtran /\nFAULTS /\n/\nEND\n");
    EXPECT_EQ(out, "Controls are subject to log-scale parameterization!\n");
    EXPECT_TRUE(csr.logScale && csr.mappingActive && csr.ordupActive && csr.faultsActive);
    // The * in the middle of "2 * 4" leaves that block size at its default of 1.
    EXPECT_EQ(csr.ordupBlockSize, (std::array<int, 3>{2, 1, 4}));
    EXPECT_EQ(csr.ordupKey, "HVTRAN");
    EXPECT_FALSE(csr.pcaActive || csr.mpeActive || csr.dataPcaActive);

    // The * skips the scheme, which stays NONUNIF, so that 2 lands in the frequency; the size left
    // out stays -1.
    out = readFrom(kHistoryMatch, "OPTMAP\nMPEPERM GRAD_SPATIAL * 2 /\n/\nEND\n");
    EXPECT_TRUE(csr.mpeActive && csr.mappingActive);
    EXPECT_EQ(csr.mpeCriterion, "GRAD_SPATIAL");
    EXPECT_EQ(csr.mpeScheme, "NONUNIF");
    EXPECT_EQ(csr.mpeFrequency, 2);
    EXPECT_EQ(csr.mpeMaxSize, -1);

    // The opposite choice of columns: criterion and frequency fall back to GRAD and 1, and the
    // scheme word is stored in upper case.
    out = readFrom(kHistoryMatch, "OPTMAP\nMPEPERM * unif * 50 0.1 -0.2 /\n/\nEND\n");
    EXPECT_EQ(csr.mpeCriterion, "GRAD");
    EXPECT_EQ(csr.mpeScheme, "UNIF");
    EXPECT_EQ(csr.mpeFrequency, 1);
    EXPECT_EQ(csr.mpeMaxSize, 50);
    EXPECT_EQ(csr.mpeParameter1, 0.1);
    EXPECT_EQ(csr.mpeParameter2, -0.2);

    // The mapping does not need a known optimisation type.
    out = readFrom(Start(), "OPTMAP\nXYZ 1 /\nLOGPARS /\n/\nEND\n");
    // An unknown type costs a warning and its own row; the LOGPARS row after it still takes
    // effect.
    EXPECT_EQ(out, "Warning: unknown mapping type XYZ in OPTMAP ignored!\n"
                   "Controls are subject to log-scale parameterization!\n");
    EXPECT_TRUE(csr.logScale);
}

// MAKEHIST comes first in the text, and the OPTMAP rows read after it are treated as unknown
// types: they are warned about and do not end the run.
TEST_F(OptimizationInput, OptmapWhileMakingHistoryRecognisesNoType)
{
    const std::string out = readFrom(Start(), "MAKEHIST\nhist /\n/\nOPTMAP\nLOGPARS /\nPCAPARAM 3 /\n/\nEND\n");
    EXPECT_EQ(out, kHistoryAnnouncement + kMakehistLine +
                       "Warning: unknown mapping type LOGPARS in OPTMAP ignored!\n"
                       "Warning: unknown mapping type PCAPARAM in OPTMAP ignored!\n");
    EXPECT_FALSE(csr.logScale || csr.pcaActive || csr.mappingActive);
    // The 3 of the PCAPARAM row must not be stored, so the dimension keeps its default.
    EXPECT_EQ(csr.pcaDimension, -1);
}

// An empty OPTMAP gives a different message depending on the optimisation type, which pins the
// order of the checks: production is refused before the rows are looked at.
TEST_F(OptimizationInput, OptmapRefusals)
{
    const Start production{OptimizationSettings::kProductionOptimization, false};
    expectRefusal("OPTMAP\n/\nEND\n",
                  "Error: OPTMAP keyword facility has not yet checked with Production Optimization!\n",
                  production);
    expectRefusal("OPTMAP\nLOGPARS /\n/\nEND\n",
                  "Error: OPTMAP keyword facility has not yet checked with Production Optimization!\n",
                  production);
    expectRefusal("OPTMAP\n/\nEND\n", "Error: parameters for OPTMAP keyword are not defined!\n");
}

// Each REGPERM row appends one element to every entry list, so index i describes the same term in
// all of them. Rows that lack a column must still append its default.
TEST_F(OptimizationInput, OptregRegpermTerms)
{
    const std::string out = readFrom(
        kHistoryMatch,
        "OPTREG\nREGPERM ZERO_ORDER /\nregperm cm_ensemble 0.5 Ens_Samples 100 * 0.9 /\n"
        "REGPERM CM_READY * Cm.dat /\nREGPERM FIRST_ORDER 2 * * 7 /\nREGPERM SECOND_ORDER -1 F 3 4 0.5 x /\n"
        "/\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(s.useRegularization);
    // The type codes follow the order of the rows: ZERO_ORDER is 2, CM_ENSEMBLE 1, CM_READY 0,
    // FIRST_ORDER 3 and SECOND_ORDER 4.
    EXPECT_EQ(reg.entryTypes, (std::vector<int>{2, 1, 0, 3, 4}));
    EXPECT_EQ(reg.entryWeights, (std::vector<double>{1.0, 0.5, 1.0, 2.0, -1.0}));
    // A file left out gives an empty string, but a * in that column is kept as a name, as with the
    // root of PCAPARAM.
    EXPECT_EQ(reg.entryFiles, (std::vector<std::string>{"", inDir("Ens_Samples"), inDir("Cm.dat"), inDir("*"),
                                                        inDir("F")}));
    EXPECT_EQ(reg.entrySampleCounts, (std::vector<int>{1, 100, 1, 1, 3}));
    // In "FIRST_ORDER 2 * * 7" the two stars skip file and sample count, so 7 is the singular
    // value count; the other rows without one hold -1.
    EXPECT_EQ(reg.entrySingularValueCounts, (std::vector<int>{-1, -1, -1, 7, 4}));
    EXPECT_EQ(reg.entryVarianceFractions, (std::vector<double>{1.0, 0.9, 1.0, 1.0, 0.5}));
    EXPECT_EQ(reg.modeCount, 0);

    // Terms accumulate over OPTREG keywords.
    read("OPTREG\nREGPERM ZERO_ORDER 3 /\n/\nEND\n");
    // Five terms from the first read plus one from this one. A list that failed to grow would pair
    // later terms with the wrong values.
    EXPECT_EQ(reg.entryTypes.size(), 6u);
    EXPECT_EQ(reg.entryWeights.back(), 3.0);
    EXPECT_EQ(reg.entryFiles.size(), 6u);
    EXPECT_EQ(reg.entryVarianceFractions.size(), 6u);
}

// A MULTI_MODAL row holds the weight, the number of modes n, n means, n deviations and the word
// for the PCA update. With n = 2, "0.1 0.9 0.05 0.05" splits into means 0.1 and 0.9 and two
// deviations of 0.05.
TEST_F(OptimizationInput, OptregMultiModal)
{
    std::string out = readFrom(kHistoryMatch,
                               "OPTREG\nREGPERM MULTI_MODAL 1.5 2 0.1 0.9 0.05 0.05 NO Ignored /\n/\nEND\n");
    // After NO the tolerance and step columns are not read as numbers, so the word Ignored passes
    // without a message.
    EXPECT_EQ(out, "");
    EXPECT_TRUE(s.useRegularization);
    EXPECT_EQ(reg.entryTypes, (std::vector<int>{5}));
    EXPECT_EQ(reg.entryWeights, (std::vector<double>{1.5}));
    // The term has no file or samples of its own, yet placeholders are appended to keep the entry
    // lists aligned.
    EXPECT_EQ(reg.entryFiles, (std::vector<std::string>{""}));
    EXPECT_EQ(reg.entrySampleCounts, (std::vector<int>{1}));
    EXPECT_EQ(reg.multiModalWeight, 1.5);
    EXPECT_EQ(reg.modeCount, 2);
    EXPECT_EQ(reg.modeMeans, (std::vector<double>{0.1, 0.9}));
    EXPECT_EQ(reg.modeDeviations, (std::vector<double>{0.05, 0.05}));
    EXPECT_FALSE(csr.multiModalUpdate);

    // With the PCA update: the regularisation term gives way to it.
    out = readFrom(kHistoryMatch,
                   "OPTMAP\nPCAPARAM 5 /\n/\n"
                   "OPTREG\nREGPERM MULTI_MODAL * 1 2 0.3 yes 1e-4 0.5 /\n/\nEND\n");
    EXPECT_EQ(out, "");
    // Choosing the update leaves regularisation off, although weight, means and deviations are
    // still stored for it.
    EXPECT_FALSE(s.useRegularization);
    EXPECT_TRUE(csr.multiModalUpdate);
    EXPECT_EQ(csr.multiModalTolerance, 1e-4);
    EXPECT_EQ(csr.multiModalInitialStep, 0.5);
    EXPECT_EQ(reg.multiModalWeight, 1.0);
    // The braces build a list holding the single value 2; parentheses would build two zeros.
    EXPECT_EQ(reg.modeMeans, (std::vector<double>{2}));
    EXPECT_EQ(reg.modeDeviations, (std::vector<double>{0.3}));

    // No modes at all is a complete row.
    out = readFrom(kHistoryMatch, "OPTREG\nREGPERM MULTI_MODAL 1 0 NO /\n/\nEND\n");
    EXPECT_EQ(reg.modeCount, 0);
    EXPECT_TRUE(reg.modeMeans.empty());
}

// ZERO_ORDER stands before DAMP because damping is refused until a regularisation term is in
// force. DATAWEIGHT has no such condition, as the second read shows.
TEST_F(OptimizationInput, OptregDampAndDataWeight)
{
    std::string out = readFrom(kHistoryMatch,
                               "OPTREG\nREGPERM ZERO_ORDER /\nDAMP 1e3 5 50 2 /\nDATAWEIGHT * 0.05 /\n"
                               "SMOOTH 1 /\n/\nEND\n");
    // An unknown row is reported and skipped, and the rows before it keep their effect.
    EXPECT_EQ(out, "DATA weighing is activated!\n\n"
                   "Warning: Wrong parameter SMOOTH in OPTREG found and ignored."
                   " Performing History Matching . . . \n\n");
    EXPECT_TRUE(reg.dampingActive);
    EXPECT_EQ(reg.dampingBound, 1e3);
    EXPECT_EQ(reg.dampingNumerator, 5);
    EXPECT_EQ(reg.maxSimulations, 50);
    EXPECT_EQ(reg.dampingFrequency, 2);
    EXPECT_TRUE(reg.dataWeighingActive);
    EXPECT_EQ(reg.dataWeighingAlpha, 0.01);
    EXPECT_EQ(reg.dataWeighingStep, 0.05);
    EXPECT_EQ(reg.dataWeighingIterations, 25);

    out = readFrom(kHistoryMatch, "OPTREG\nDATAWEIGHT 0.2 * 10 /\n/\nEND\n");
    EXPECT_EQ(reg.dataWeighingAlpha, 0.2);
    EXPECT_EQ(reg.dataWeighingStep, 0.01);
    EXPECT_EQ(reg.dataWeighingIterations, 10);
    // DATAWEIGHT counts as an entry, so the keyword is not refused as empty, but it does not turn
    // regularisation on.
    EXPECT_FALSE(s.useRegularization);

    // While a history is made, REGPERM rows are only warned about; the type
    // of the run does not matter to OPTREG unless it is production.
    out = readFrom(Start{OptimizationSettings::kTypeUnknown, true},
                   "OPTREG\nREGPERM ZERO_ORDER /\n/\nEND\n");
    EXPECT_EQ(out, "Warning: Wrong parameter REGPERM in OPTREG found and ignored."
                   " Performing History Matching . . . \n\n");
    EXPECT_TRUE(reg.entryTypes.empty());
    EXPECT_FALSE(s.useRegularization);
}

// Each case is a complete input with the message that must end it and the state it starts from.
TEST_F(OptimizationInput, OptregRefusals)
{
    struct Case {
        std::string text;
        std::string message;
        Start start;
    };
    // Put in front of an OPTREG text to make the PCA mapping active, which the MULTI_MODAL update
    // requires.
    const std::string pca = "OPTMAP\nPCAPARAM 5 /\n/\n";
    // Two modes need four numbers, so "2 0.1 0.9" is incomplete. The update is refused both
    // without PCA and with PCA in full space. DAMP after a MULTI_MODAL row with the update gets
    // the same message as DAMP with no term at all, since such a row leaves regularisation off.
    const std::vector<Case> cases = {
        {"OPTREG\nREGPERM ZERO_ORDER /\n/\nEND\n", "Error: Wrong keyword OPTREG for Production Optimization!\n\n",
         Start{OptimizationSettings::kProductionOptimization, false}},
        {"OPTREG\n/\nEND\n", "Error: OPTREG does not contain any non-empty entry!\n\n", kHistoryMatch},
        {"OPTREG\nREGPERM /\n/\nEND\n", "Error: Regularization type is not specified!\n\n", kHistoryMatch},
        {"OPTREG\nREGPERM TIKHONOV /\n/\nEND\n", "Error: Unknown regularization type TIKHONOV chosen!\n\n",
         kHistoryMatch},
        {"OPTREG\nREGPERM MULTI_MODAL 1.0 2 0.1 0.9 /\n/\nEND\n",
         "Error: MULTI_MODAL regularization is not fully defined!\n\n", kHistoryMatch},
        {"OPTREG\nREGPERM MULTI_MODAL 1.0 /\n/\nEND\n",
         "Error: MULTI_MODAL regularization is not fully defined!\n\n", kHistoryMatch},
        {"OPTREG\nREGPERM MULTI_MODAL 1.0 two 1 2 NO /\n/\nEND\n",
         "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
             ", line 1, keyword OPTREG: 'two' is not a number.\n",
         kHistoryMatch},
        // A negative mode count would size the mode lists: refused.
        {"OPTREG\nREGPERM MULTI_MODAL 1.0 -1 NO /\n/\nEND\n",
         "Error: number of modes -1 of MULTI_MODAL regularization is negative!\n\n", kHistoryMatch},
        {"OPTREG\nREGPERM MULTI_MODAL 1.0 -3 1 2 3 4 5 6 7 8 /\n/\nEND\n",
         "Error: number of modes -3 of MULTI_MODAL regularization is negative!\n\n", kHistoryMatch},
        {"OPTREG\nREGPERM MULTI_MODAL 1.0 1 0.1 0.2 YES /\n/\nEND\n",
         "Error: MULTI_MODAL PCA update is defined for non-active PCA!\n\n", kHistoryMatch},
        {"OPTMAP\nPCAPARAM 5 * R * * * * YES /\n/\nOPTREG\nREGPERM MULTI_MODAL 1.0 1 0.1 0.2 YES /\n/\nEND\n",
         "Error: MULTI_MODAL PCA update is not defined in full space yet!\n\n", kHistoryMatch},
        {"OPTREG\nDAMP 1e3 5 50 2 /\n/\nEND\n",
         "Error: Damping parameters cannot be specified before introducing any type of regularization!\n\n",
         kHistoryMatch},
        {pca + "OPTREG\nREGPERM MULTI_MODAL 1.0 1 0.1 0.2 YES /\nDAMP 1e3 5 50 2 /\n/\nEND\n",
         "Error: Damping parameters cannot be specified before introducing any type of regularization!\n\n",
         kHistoryMatch},
        {"OPTREG\nREGPERM ZERO_ORDER /\nDAMP 1e3 5 50 /\n/\nEND\n",
         "Error: Damping parameters are not specified in full!\n\n", kHistoryMatch},
        // A negative frequency would give a recalculation period of 0 or less.
        {"OPTREG\nREGPERM ZERO_ORDER /\nDAMP 1e3 5 50 -1 /\n/\nEND\n",
         "Error: DAMP frequency of damping factor recalculations -1 is below 0!\n\n", kHistoryMatch},
    };
    for (const Case& c : cases) expectRefusal(c.text, c.message, c.start);
}

}  // namespace
