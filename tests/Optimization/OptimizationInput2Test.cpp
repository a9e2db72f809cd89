// Optimisation input keywords read through the real optimisation input
// reader: control-space mapping (OPTMAP), optimiser choice and tuning
// (OPTDIMS, OPTOPTS, OPTTUNE), derivative checks, output switches and
// starting point (OPTCHCK, OPTFOUT, OPTLOAD), regularisation (OPTREG) and
// history-matching data (HISTORY, FAULTS, MULTFAULTS): settings and
// re-parameterisation records written, messages, and refusals with their
// exit codes.

#include "OptimizationTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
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

// The second member of Start is the making-history flag. Here it is false, so HISTORY, FAULTS and
// MULTFAULTS rows are stored; with the same type and the flag true, those keywords are read but
// ignored, as HistoryDataIgnoredOutsideHistoryMatching checks.
const Start kHistoryMatch{OptimizationSettings::kHistoryMatching, false};

// Adds two ways of feeding keyword text to the reader. readFrom starts from fresh records, so each
// case stands alone. Tests that check accumulation or replacement call read directly afterwards,
// which continues on the records left by the previous call. The results are then looked up in s
// (run settings), csr (control mapping) and reg (regularisation and measurement count).
class OptimizationInput2Test : public OptimizationInputFixture {
protected:
    // Fresh records in state `start`, then read.
    std::string readFrom(const Start& start, const std::string& text)
    {
        // The reset has to come before the read. Several records are sticky or accumulate, such as
        // the PCA penalty flag or the regularisation entries, so without it one loop case would
        // change the result of the next.
        resetRecords(start);
        return read(text);
    }
    // Expects reading `text` from state `start` to end with exit code -1
    // and the message `message`.
    void expectRefusal(const std::string& text, const std::string& message, Start start = Start())
    {
        // The reading runs in a child process, so a refusal leaves the records of the running test
        // untouched. An exit code of -1 reaches the parent as 255, because just the low eight bits
        // of the status are passed on. A bare string would be matched as a regular expression,
        // where the "*" and "." in these messages have a special meaning.
        EXPECT_EXIT(readForDeath(write(text), start), ExitedWithCode(255), literal(message)) << text;
    }
};

// ------------------------------------------------------------- registration

TEST_F(OptimizationInput2Test, KeywordsRegisteredInOrder)
{
    // Looked up one by one so that a failure prints the keyword that is absent from the table.
    for (const char* k : {"OPTMAP", "OPTTUNE", "OPTDIMS", "OPTOPTS", "OPTCHCK", "OPTFOUT", "OPTLOAD",
                          "HISTORY", "OPTREG", "FAULTS", "MULTFAULTS"})
        EXPECT_TRUE(optimizationKeywordTable().knows(k)) << k;
    // The eleven names above are part of a shared table of 20, so nine more entries come from
    // elsewhere. Registering or dropping any keyword means changing this number too.
    EXPECT_EQ(optimizationKeywordTable().size(), 20u);
}

// ------------------------------------------------------------- OPTMAP

TEST_F(OptimizationInput2Test, OptmapPcaParamRows)
{
    // Expected state after a single PCAPARAM row. The row's columns are dimension, variance
    // fraction, sample root, sample count, lower bound, upper bound, penalty weight, full space
    // and log scaling. The penalty member has no column of its own: it follows from the weight, so
    // 0.5 gives true and 0 gives false.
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
    // Absent and "*" columns fall back to -1, 1.0, 1, -5, 5, 0, no and yes. The sample root
    // differs: left out it stays empty, but a "*" is taken as a name and joined to the input
    // directory. Row words are accepted in either case, the root keeps its spelling, and words
    // after the ninth column are ignored. In the last row both x and 0.5q fail to convert, giving
    // one message each and leaving the defaults.
    const std::vector<Case> cases = {
        {"PCAPARAM 20 0.95 Samples 50", 20, 0.95, inDir("Samples"), 50, -5, 5, 0, false, false, true, ""},
        {"pcaparam * * ROOT", -1, 1.0, inDir("ROOT"), 1, -5, 5, 0, false, false, true, ""},
        {"PCAPARAM 10 0.9 R 5 -3 3 0.5", 10, 0.9, inDir("R"), 5, -3, 3, 0.5, true, false, true, ""},
        {"PCAPARAM 10 0.9 R 5 -3 3 0", 10, 0.9, inDir("R"), 5, -3, 3, 0, false, false, true, ""},
        {"PCAPARAM 3 * Dir.S * * * * yes no", 3, 1.0, inDir("Dir.S"), 1, -5, 5, 0, false, true, false, ""},
        {"PCAPARAM 3 * * 2 * * * NO YES extra", 3, 1.0, inDir("*"), 2, -5, 5, 0, false, false, true, ""},
        {"PCAPARAM x 0.5q", -1, 1.0, "", 1, -5, 5, 0, false, false, true,
         "Conversion to Numerical type error\nConversion to Numerical type error\n"},
    };
    for (const Case& c : cases) {
        // The slash after the row ends that row, and the slash alone on the next line ends the
        // OPTMAP table. Leaving out the second one would make the reader take END as a further
        // row.
        const std::string out = readFrom(kHistoryMatch, "OPTMAP\n" + c.row + " /\n/\nEND\n");
        EXPECT_EQ(out, c.messages) << c.row;
        // Both flags are expected even for the row whose numbers were refused: naming PCAPARAM is
        // enough to switch the mapping on.
        EXPECT_TRUE(csr.pcaActive) << c.row;
        EXPECT_TRUE(csr.mappingActive) << c.row;
        EXPECT_EQ(csr.pcaDimension, c.dimension) << c.row;
        // Exact comparison of doubles works here because the expected literal and the input text
        // are the same decimal number and no arithmetic happens in between.
        EXPECT_EQ(csr.pcaVarianceFraction, c.fraction) << c.row;
        EXPECT_EQ(csr.pcaSampleRoot, c.root) << c.row;
        EXPECT_EQ(csr.pcaSampleCount, c.samples) << c.row;
        EXPECT_EQ(csr.pcaLowerBound, c.lower) << c.row;
        EXPECT_EQ(csr.pcaUpperBound, c.upper) << c.row;
        EXPECT_EQ(csr.pcaPenaltyWeight, c.weight) << c.row;
        EXPECT_EQ(csr.pcaPenaltyActive, c.penalty) << c.row;
        EXPECT_EQ(csr.pcaFullSpace, c.fullSpace) << c.row;
        EXPECT_EQ(csr.pcaSamplesLogScaled, c.logScaled) << c.row;
        // A PCAPARAM row must not switch on any of the other mapping types.
        EXPECT_FALSE(csr.logScale || csr.dataPcaActive || csr.ordupActive || csr.mpeActive || csr.faultsActive);
    }

    // The penalty flag is only ever set: a later weight 0 leaves it.
    readFrom(kHistoryMatch, "OPTMAP\nPCAPARAM 1 1 R 1 -1 1 2 /\nPCAPARAM 1 1 R 1 -1 1 0 /\n/\nEND\n");
    EXPECT_EQ(csr.pcaPenaltyWeight, 0.0);
    EXPECT_TRUE(csr.pcaPenaltyActive);
}

TEST_F(OptimizationInput2Test, OptmapOtherMappingTypes)
{
    // With just the dimension given, the fraction, root and log-scale columns show their defaults.
    // PCADATA sets its own flag and leaves mappingActive clear, whereas a PCAPARAM or MPEPERM row
    // sets both its own flag and mappingActive.
    std::string out = readFrom(kHistoryMatch,
                               "OPTMAP\nPCADATA 5 /\n/\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(csr.dataPcaActive);
    EXPECT_FALSE(csr.mappingActive);
    EXPECT_EQ(csr.dataPcaDimension, 5);
    EXPECT_EQ(csr.dataPcaVarianceFraction, 1.0);
    EXPECT_EQ(csr.dataPcaSampleRoot, "");
    EXPECT_FALSE(csr.dataPcaLogScale);

    // Here the columns run dimension, fraction, root, sample count and log scale. The "*" leaves
    // the dimension at -1, and the root is joined to the input directory as for PCAPARAM.
    out = readFrom(kHistoryMatch, "OPTMAP\nPCADATA * 0.8 DataRoot 30 yes /\n/\nEND\n");
    EXPECT_EQ(csr.dataPcaDimension, -1);
    EXPECT_EQ(csr.dataPcaVarianceFraction, 0.8);
    EXPECT_EQ(csr.dataPcaSampleRoot, inDir("DataRoot"));
    EXPECT_EQ(csr.dataPcaSampleCount, 30);
    EXPECT_TRUE(csr.dataPcaLogScale);

    // Several mapping types can be combined in one table. In the ORDUP row the "*" stands for a
    // block size of 1, so "2 * 4" becomes {2, 1, 4}, and the key is stored in upper case. The
    // FAULTS row here just sets a mapping flag; it is not the FAULTS keyword that lists fault
    // boxes.
    out = readFrom(kHistoryMatch, "OPTMAP\nLOGPARS /\nORDUP 2 * 4 hvtran /\nFAULTS /\n/\nEND\n");
    EXPECT_EQ(out, "Controls are subject to log-scale parameterization!\n");
    EXPECT_TRUE(csr.logScale && csr.mappingActive && csr.ordupActive && csr.faultsActive);
    EXPECT_EQ(csr.ordupBlockSize, (std::array<int, 3>{2, 1, 4}));
    EXPECT_EQ(csr.ordupKey, "HVTRAN");
    EXPECT_FALSE(csr.pcaActive || csr.mpeActive || csr.dataPcaActive);

    // MPEPERM columns are criterion, scheme, frequency, maximum size and two parameters. The "*"
    // selects the NONUNIF scheme, and the missing fourth column leaves the maximum size at -1.
    out = readFrom(kHistoryMatch, "OPTMAP\nMPEPERM GRAD_SPATIAL * 2 /\n/\nEND\n");
    EXPECT_TRUE(csr.mpeActive && csr.mappingActive);
    EXPECT_EQ(csr.mpeCriterion, "GRAD_SPATIAL");
    EXPECT_EQ(csr.mpeScheme, "NONUNIF");
    EXPECT_EQ(csr.mpeFrequency, 2);
    EXPECT_EQ(csr.mpeMaxSize, -1);

    // The reverse of the row above: the criterion and frequency are defaulted to GRAD and 1, and
    // the scheme is given in lower case but stored as UNIF. The second parameter keeps its
    // negative sign.
    out = readFrom(kHistoryMatch, "OPTMAP\nMPEPERM * unif * 50 0.1 -0.2 /\n/\nEND\n");
    EXPECT_EQ(csr.mpeCriterion, "GRAD");
    EXPECT_EQ(csr.mpeScheme, "UNIF");
    EXPECT_EQ(csr.mpeFrequency, 1);
    EXPECT_EQ(csr.mpeMaxSize, 50);
    EXPECT_EQ(csr.mpeParameter1, 0.1);
    EXPECT_EQ(csr.mpeParameter2, -0.2);

    // The mapping does not need a known optimisation type.
    out = readFrom(Start(), "OPTMAP\nXYZ 1 /\nLOGPARS /\n/\nEND\n");
    EXPECT_EQ(out, "Warning: unknown mapping type XYZ in OPTMAP ignored!\n"
                   "Controls are subject to log-scale parameterization!\n");
    EXPECT_TRUE(csr.logScale);
}

TEST_F(OptimizationInput2Test, OptmapWhileMakingHistoryRecognisesNoType)
{
    // The MAKEHIST table has to precede OPTMAP, since it puts the run into the state under which
    // LOGPARS and PCAPARAM are treated as unknown words. Both rows are reported and dropped, so no
    // flag is set and the dimension stays at its default of -1.
    const std::string out = readFrom(Start(), "MAKEHIST\nhist /\n/\nOPTMAP\nLOGPARS /\nPCAPARAM 3 /\n/\nEND\n");
    EXPECT_EQ(out, kHistoryAnnouncement +
                       "Warning: unknown mapping type LOGPARS in OPTMAP ignored!\n"
                       "Warning: unknown mapping type PCAPARAM in OPTMAP ignored!\n");
    EXPECT_FALSE(csr.logScale || csr.pcaActive || csr.mappingActive);
    EXPECT_EQ(csr.pcaDimension, -1);
}

TEST_F(OptimizationInput2Test, OptmapRefusals)
{
    // Production is refused with the same message for an empty table and for one with a valid row,
    // so the run type is tested ahead of the content. The empty-table message shows up only for a
    // start that is not production.
    const Start production{OptimizationSettings::kProductionOptimization, false};
    expectRefusal("OPTMAP\n/\nEND\n",
                  "Error: OPTMAP keyword facility has not yet checked with Production Optimization!\n",
                  production);
    expectRefusal("OPTMAP\nLOGPARS /\n/\nEND\n",
                  "Error: OPTMAP keyword facility has not yet checked with Production Optimization!\n",
                  production);
    expectRefusal("OPTMAP\n/\nEND\n", "Error: parameters for OPTMAP keyword are not defined!\n");
}

// ------------------------------------------------------------- OPTDIMS

TEST_F(OptimizationInput2Test, OptdimsBudgets)
{
    struct Case {
        std::string record;
        int iterations, simulations;
        std::string messages;
    };
    // A third number is ignored, and "*" or a missing column leaves 0. Values that are not whole
    // numbers are refused as well: 2.5 and x each give a conversion message and leave both budgets
    // at 0.
    const std::vector<Case> cases = {
        {"20", 20, 0, ""},
        {"20 100 7", 20, 100, ""},
        {"* 5", 0, 5, ""},
        // A refused budget is never used: a negative iteration count keeps 0
        // and so cannot select the optimisation run mode.
        {"-1", 0, 0, "Parameter is negative\n"},
        {"3 -2", 3, 0, "Parameter is negative\n"},
        {"2.5 x", 0, 0, "Conversion to Numerical type error\nConversion to Numerical type error\n"},
        {"", 0, 0, ""},
    };
    for (const Case& c : cases) {
        // OPTDIMS takes a single record, not a table, so there is one slash and no closing line
        // before END.
        const std::string out = readFrom(Start(), "OPTDIMS\n" + c.record + " /\nEND\n");
        EXPECT_EQ(s.maxIterations, c.iterations) << c.record;
        EXPECT_EQ(s.maxSimulations, c.simulations) << c.record;
        EXPECT_EQ(out, c.messages) << c.record;
    }
    // A refused value keeps the budget of an earlier OPTDIMS.
    readFrom(Start(), "OPTDIMS\n10 40 /\nOPTDIMS\n-1 -40 /\nEND\n");
    EXPECT_EQ(s.maxIterations, 10);
    EXPECT_EQ(s.maxSimulations, 40);
}

// ------------------------------------------------------------- OPTOPTS

TEST_F(OptimizationInput2Test, OptoptsOptimizerAndGradientWords)
{
    // Expected result of the first two OPTOPTS columns, the optimizer name and the gradient word.
    // Both are packed names: an _ML suffix on the optimizer becomes the multilevel flag, while the
    // gradient word carries the method plus markers for differentiation, bang-bang and wavelet.
    struct Case {
        std::string record;
        std::string optimizer;
        bool multilevel;
        std::string method;
        bool byAD;
        int scheme;
        bool bangBang, hWavelet;
    };
    // The markers are cut out of the gradient word and the rest is the method.
    // DISCRETE_TRAPZ_HWAVELET_BANGBANG_AD leaves DISCRETE_TRAPZ with byAD, bangBang and hWavelet
    // set. Without AD the scheme is 2 for CD, -1 for BD and 1 for FD or no marker. A missing word
    // or "*" keeps the default DISCRETE by AD, but a plain DISCRETE turns AD off. The word _AD has
    // nothing left over, so the method becomes empty.
    const std::vector<Case> cases = {
        {"SNOPT_ML", "SNOPT", true, "DISCRETE", true, 1, false, false},
        {"ipopt_ml", "IPOPT", true, "DISCRETE", true, 1, false, false},
        {"steep", "STEEP", false, "DISCRETE", true, 1, false, false},
        {"* DISCRETE_AD", "IPOPT", false, "DISCRETE", true, 1, false, false},
        {"* DISCRETE", "IPOPT", false, "DISCRETE", false, 1, false, false},
        {"* DISCRETE_CD", "IPOPT", false, "DISCRETE", false, 2, false, false},
        {"* DISCRETE_BD", "IPOPT", false, "DISCRETE", false, -1, false, false},
        {"* discrete_fd", "IPOPT", false, "DISCRETE", false, 1, false, false},
        {"* CONTINUOUS_BANGBANG_AD", "IPOPT", false, "CONTINUOUS", true, 1, true, false},
        {"* DISCRETE_GAUSS_BANGBANG_CD", "IPOPT", false, "DISCRETE_GAUSS", false, 2, true, false},
        {"* DISCRETE_TRAPZ_HWAVELET_BANGBANG_AD", "IPOPT", false, "DISCRETE_TRAPZ", true, 1, true, true},
        {"* FINITE_DIFFERENCES", "IPOPT", false, "FINITE_DIFFERENCES", false, 1, false, false},
        {"* _AD", "IPOPT", false, "", true, 1, false, false},
    };
    for (const Case& c : cases) {
        const std::string out = readFrom(Start(), "OPTOPTS\n" + c.record + " /\nEND\n");
        EXPECT_EQ(out, "") << c.record;
        EXPECT_EQ(s.optimizer, c.optimizer) << c.record;
        EXPECT_EQ(s.multilevel, c.multilevel) << c.record;
        EXPECT_EQ(s.gradientMethod, c.method) << c.record;
        EXPECT_EQ(s.gradientByAD, c.byAD) << c.record;
        EXPECT_EQ(s.finiteDifferenceScheme, c.scheme) << c.record;
        EXPECT_EQ(s.bangBang, c.bangBang) << c.record;
        EXPECT_EQ(s.hWavelet, c.hWavelet) << c.record;
        // None of these records reaches the third column, so the adjoint solver must still hold
        // its default.
        EXPECT_EQ(s.adjointSolver, "SUPERLU_TRANSPOSE") << c.record;
    }
}

TEST_F(OptimizationInput2Test, OptoptsSchemeFollowsTheLastWordOnly)
{
    struct Case {
        std::string words;  // gradient words of successive OPTOPTS records
        int scheme;
    };
    // The scheme is set anew by each gradient word and does not build on the previous value: CD
    // twice is still 2, BD twice is still -1, and a plain DISCRETE after CD returns to 1. A "*"
    // gives no word, so the earlier 2 stays. When one word holds both BD and CD, the result is
    // that of CD.
    const std::vector<Case> cases = {
        {"DISCRETE_CD DISCRETE_CD", 2},
        {"DISCRETE_BD DISCRETE_BD", -1},
        {"DISCRETE_BD DISCRETE_CD", 2},
        {"DISCRETE_CD DISCRETE_BD", -1},
        {"DISCRETE_CD DISCRETE_FD", 1},
        {"DISCRETE_CD DISCRETE", 1},
        {"DISCRETE_CD *", 2},
        {"DISCRETE_BD_CD", 2},
    };
    for (const Case& c : cases) {
        std::string text;
        std::string word;
        // Splits the words at blanks and writes one OPTOPTS record for each. The loop runs one
        // step past the last character so that the end of the string acts as a separator and the
        // last word is written too. "DISCRETE_CD DISCRETE_BD" thus becomes two records, "*
        // DISCRETE_CD /" and "* DISCRETE_BD /".
        for (std::size_t i = 0; i <= c.words.size(); ++i) {
            if (i == c.words.size() || c.words[i] == ' ') {
                text += "OPTOPTS\n* " + word + " /\n";
                word.clear();
            } else {
                word += c.words[i];
            }
        }
        readFrom(Start(), text + "END\n");
        EXPECT_EQ(s.finiteDifferenceScheme, c.scheme) << c.words;
    }
}

TEST_F(OptimizationInput2Test, OptoptsMultilevelDisabledForHistoryMatching)
{
    // Under history matching the suffix is still removed from the name, so the optimizer is SNOPT,
    // but the multilevel flag is left off and a warning says so.
    const std::string out = readFrom(kHistoryMatch, "OPTOPTS\nSNOPT_ML /\nEND\n");
    EXPECT_EQ(out, "Warning: control averaging has been disabled for History Matching optimization!\n");
    EXPECT_EQ(s.optimizer, "SNOPT");
    EXPECT_FALSE(s.multilevel);

    // A later name without the suffix clears the flag.
    readFrom(Start(), "OPTOPTS\nIPOPT_ML /\nOPTOPTS\nSNOPT /\nEND\n");
    EXPECT_FALSE(s.multilevel);
    EXPECT_EQ(s.optimizer, "SNOPT");
}

TEST_F(OptimizationInput2Test, OptoptsAdjointSolverAndLimits)
{
    // After the optimizer and gradient word come the adjoint solver, its iteration limit,
    // tolerance and verbosity, and the number of Gauss points. The two leading "*" keep IPOPT and
    // DISCRETE by AD, and the solver name is stored in upper case.
    std::string out = readFrom(Start(), "OPTOPTS\n* * pardiso_transpose 100 1e-10 /\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.optimizer, "IPOPT");
    EXPECT_EQ(s.gradientMethod, "DISCRETE");
    EXPECT_TRUE(s.gradientByAD);
    EXPECT_EQ(s.adjointSolver, "PARDISO_TRANSPOSE");
    EXPECT_EQ(s.adjointSolverMaxIterations, 100);
    EXPECT_EQ(s.adjointSolverTolerance, 1e-10);
    EXPECT_EQ(s.adjointSolverVerbosity, 0);
    EXPECT_EQ(s.gaussPoints, 10);

    // Five defaulted columns show the solver limits at 50 and 1e-13, while the verbosity and Gauss
    // points after them are still read from their own places. The word after the seventh column is
    // ignored.
    out = readFrom(Start(), "OPTOPTS\n* * * * * 2 5 extra /\nEND\n");
    EXPECT_EQ(s.adjointSolver, "SUPERLU_TRANSPOSE");
    EXPECT_EQ(s.adjointSolverMaxIterations, 50);
    EXPECT_EQ(s.adjointSolverTolerance, 1e-13);
    EXPECT_EQ(s.adjointSolverVerbosity, 2);
    EXPECT_EQ(s.gaussPoints, 5);

    // Refusal works per column: -5, -1e-3 and -4 give one message each and keep their defaults,
    // while the verbosity of 1 between them is accepted.
    out = readFrom(Start(), "OPTOPTS\n* * * -5 -1e-3 1 -4 /\nEND\n");
    EXPECT_EQ(out, "Parameter is negative\nParameter is negative\nParameter is negative\n");
    EXPECT_EQ(s.adjointSolverMaxIterations, 50);
    EXPECT_EQ(s.adjointSolverTolerance, 1e-13);
    EXPECT_EQ(s.adjointSolverVerbosity, 1);
    EXPECT_EQ(s.gaussPoints, 10);
}

// ------------------------------------------------------------- OPTTUNE

TEST_F(OptimizationInput2Test, OpttuneOptionsFileKeepsCase)
{
    // The first word after OPTTUNE may be a scaling number or the name of an options file. The
    // reader tries the number first, which explains the conversion message, and then keeps the
    // word as a file name in its original case. No tuning record follows a file name, so the
    // reader must not swallow OPTDIMS as one.
    const std::string out = readFrom(Start(), "OPTTUNE\nipopt.opt\nOPTDIMS\n7 /\nEND\n");
    EXPECT_EQ(out, "Conversion to Numerical type error\n");
    EXPECT_EQ(s.optimizerOptionsFile, "ipopt.opt");
    EXPECT_EQ(s.objectiveScaling, 1.0);
    EXPECT_EQ(s.optimalityTolerance, 1e-6);
    EXPECT_EQ(s.maxIterations, 7);  // the next keyword is read as such
}

TEST_F(OptimizationInput2Test, OpttuneScalingAndRecord)
{
    // The scaling stands on its own line without a slash, and the tuning record follows on the
    // next. That record gives just the optimality tolerance, so the checks below it show what the
    // other fields hold when their columns are absent.
    std::string out = readFrom(Start(), "OPTTUNE\n2.0\n1e-8 /\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.objectiveScaling, 2.0);
    EXPECT_EQ(s.optimalityTolerance, 1e-8);
    EXPECT_EQ(s.constraintTolerance, 0.01);
    EXPECT_EQ(s.dualTolerance, 1e-4);
    EXPECT_EQ(s.objectiveChangeTolerance, 1e20);
    EXPECT_EQ(s.memoryHistory, 999999);
    EXPECT_EQ(s.bracketMin, 0.0);
    EXPECT_EQ(s.bracketMax, 1e-8);
    EXPECT_EQ(s.bracketIterations, 10);
    EXPECT_EQ(s.brentIterations, 10);
    EXPECT_EQ(s.brentTolerance, 0.01);
    EXPECT_EQ(s.optimizerOptionsFile, ".");

    // The record may also begin on the same line as the scaling. The "*" leaves the scaling at
    // 1.0, the numbers 1 to 10 fill the ten tuning fields in order, and the surplus 11 is ignored
    // without a message.
    out = readFrom(Start(), "OPTTUNE\n* 1 2 3 4 5 6 7 8 9 10 11 /\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.objectiveScaling, 1.0);
    EXPECT_EQ(s.optimalityTolerance, 1);
    EXPECT_EQ(s.constraintTolerance, 2);
    EXPECT_EQ(s.dualTolerance, 3);
    EXPECT_EQ(s.objectiveChangeTolerance, 4);
    EXPECT_EQ(s.memoryHistory, 5);
    EXPECT_EQ(s.bracketMin, 6);
    EXPECT_EQ(s.bracketMax, 7);
    EXPECT_EQ(s.bracketIterations, 8);
    EXPECT_EQ(s.brentIterations, 9);
    EXPECT_EQ(s.brentTolerance, 10);

    // Here the first "*" defaults the optimality tolerance, -1 is refused so the constraint
    // tolerance stays at 0.01, and "4*" defaults the next four columns. The closing slash may
    // stand on a line of its own.
    out = readFrom(Start(), "OPTTUNE\n0.5 * -1 4*\n/\nEND\n");
    EXPECT_EQ(out, "Parameter is negative\n");
    EXPECT_EQ(s.objectiveScaling, 0.5);
    EXPECT_EQ(s.constraintTolerance, 0.01);
}

TEST_F(OptimizationInput2Test, OpttuneNegativeScalingRefusesTheRecord)
{
    // A refused scaling discards the whole record, so neither 1e-8 nor 0.5 is stored, and -2.0 is
    // not mistaken for a file name either. The record must still be consumed up to its slash:
    // otherwise its numbers would be met where the next keyword is due and OPTDIMS would not give
    // 3.
    const std::string out = readFrom(Start(), "OPTTUNE\n-2.0\n1e-8 0.5 /\nOPTDIMS\n3 /\nEND\n");
    EXPECT_EQ(out, "Parameter is negative\n"
                   "Warning: negative objective scaling -2.0 in OPTTUNE refused;"
                   " the tuning parameters of OPTTUNE are ignored!\n\n");
    EXPECT_EQ(s.objectiveScaling, 1.0);
    EXPECT_EQ(s.optimizerOptionsFile, ".");
    EXPECT_EQ(s.optimalityTolerance, 1e-6);
    EXPECT_EQ(s.constraintTolerance, 0.01);
    EXPECT_EQ(s.maxIterations, 3);
}

// ------------------------------------------------------------- OPTCHCK

TEST_F(OptimizationInput2Test, OptchckRecords)
{
    // Expected result of one OPTCHCK record: kind, interval, perturbation range written as
    // min:max, tolerance and scheme letter. The tolerance column feeds two settings, testTolerance
    // and testAbsoluteThreshold, which are equal in each case below.
    struct Case {
        std::string record;
        int kind, interval;
        double pMin, pMax, tol, threshold;
        int scheme;
        std::string messages;
    };
    // An empty record is valid and still turns the check on. Scheme letters map as F to 1, C to 2
    // and B to -1, in either case. In ":1e-3" the empty minimum fails to convert and keeps 1e-8,
    // while the maximum is taken. A tolerance of -1 is reported twice, and both settings it feeds
    // keep 1e-4.
    const std::vector<Case> cases = {
        {"", 0, 0, 1e-8, 1e-8, 1e-4, 1e-4, 1, ""},
        {"1 5 1e-6:1e-2 1e-3 C", 1, 5, 1e-6, 1e-2, 1e-3, 1e-3, 2, ""},
        {"0 0 1e-7", 0, 0, 1e-7, 1e-7, 1e-4, 1e-4, 1, ""},
        {"0 0 :1e-3", 0, 0, 1e-8, 1e-3, 1e-4, 1e-4, 1, "Conversion to Numerical type error\n"},
        {"* * * * F", 0, 0, 1e-8, 1e-8, 1e-4, 1e-4, 1, ""},
        {"2 * * * b", 2, 0, 1e-8, 1e-8, 1e-4, 1e-4, -1, ""},
        {"0 0 1e-5:2e-3 -1", 0, 0, 1e-5, 2e-3, 1e-4, 1e-4, 1, "Parameter is negative\nParameter is negative\n"},
        {"-3 0 x", 0, 0, 1e-8, 1e-8, 1e-4, 1e-4, 1,
         "Parameter is negative\nConversion to Numerical type error\n"},
    };
    for (const Case& c : cases) {
        const std::string out = readFrom(Start(), "OPTCHCK\n" + c.record + " /\nEND\n");
        EXPECT_TRUE(s.checkDerivatives) << c.record;
        EXPECT_EQ(s.checkKind, c.kind) << c.record;
        EXPECT_EQ(s.checkInterval, c.interval) << c.record;
        EXPECT_EQ(s.perturbationMin, c.pMin) << c.record;
        EXPECT_EQ(s.perturbationMax, c.pMax) << c.record;
        EXPECT_EQ(s.testTolerance, c.tol) << c.record;
        EXPECT_EQ(s.testAbsoluteThreshold, c.threshold) << c.record;
        EXPECT_EQ(s.checkScheme, c.scheme) << c.record;
        EXPECT_EQ(out, c.messages) << c.record;
    }
    // Without ':' the maximum follows the minimum, also a kept one.
    readFrom(Start(), "OPTCHCK\n0 0 1e-6:1e-2 /\nOPTCHCK\n0 0 * /\nEND\n");
    EXPECT_EQ(s.perturbationMin, 1e-6);
    // The first record set the maximum to 1e-2. The "*" in the second keeps the minimum at 1e-6
    // and pulls the maximum down to the same value.
    EXPECT_EQ(s.perturbationMax, 1e-6);
}

// ------------------------------------------------------------- OPTFOUT

TEST_F(OptimizationInput2Test, OptfoutSwitches)
{
    // Words are matched in either case, and an unknown one is reported without stopping the words
    // around it. NOLOG works the other way round from most switches, since it clears
    // simulationLog.
    std::string out = readFrom(Start(), "OPTFOUT\nsched NOLOG FOO /\nEND\n");
    EXPECT_EQ(out, "Warning: keyword FOO in OPTFOUT not found and though ignored!\n\n");
    EXPECT_TRUE(s.outputSchedule);
    EXPECT_FALSE(s.simulationLog);
    EXPECT_FALSE(s.outputObjectiveHistory);

    // RAW_CTRLS and NOLOG clear their flags, the other thirteen distinct words set theirs, and
    // repeating OBJ_REG does no harm and gives no message.
    out = readFrom(Start(),
                   "OPTFOUT\nJAC ACCUM SCHED RAW_CTRLS GRAD NOLOG OBJ_HIST OBJ_HIST_PH OBJ_DETAILS FIELD PCA "
                   "GRAD_MPE MPE_HIST GRAD_REG OBJ_REG OBJ_REG /\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(s.outputMappedControls);
    EXPECT_FALSE(s.simulationLog);
    for (bool b : {s.outputJacobian, s.outputAccumulated, s.outputSchedule, s.outputGradient,
                   s.outputObjectiveHistory, s.outputPhaseObjectiveHistory, s.outputObjectiveDetails,
                   s.outputField, s.outputPca, s.outputMpeGradient, s.outputMpeHistory,
                   s.outputRegularizationGradient, s.outputRegularizationObjective})
        EXPECT_TRUE(b);

    // Each word sets its own flag only; whole words only.
    struct Case {
        std::string word;
        // A pointer to a data member lets a table row name the flag it expects, to be read from s
        // or from a default object with the same expression.
        bool OptimizationSettings::*flag;
    };
    // The words come in pairs where one is the beginning of the other. If the reader compared
    // prefixes, OBJ_HIST_PH would also set the OBJ_HIST flag and the count below would be 2.
    const std::vector<Case> cases = {
        {"OBJ_HIST", &OptimizationSettings::outputObjectiveHistory},
        {"OBJ_HIST_PH", &OptimizationSettings::outputPhaseObjectiveHistory},
        {"GRAD", &OptimizationSettings::outputGradient},
        {"GRAD_MPE", &OptimizationSettings::outputMpeGradient},
    };
    for (const Case& c : cases) {
        out = readFrom(Start(), "OPTFOUT\n" + c.word + " /\nEND\n");
        EXPECT_EQ(out, "");
        // A default-constructed object serves as the baseline, so the loop counts flags that
        // differ from their defaults and does not depend on what those defaults are. Each
        // comparison adds 0 or 1, over the six flags whose words start with OBJ or GRAD and could
        // be confused.
        const OptimizationSettings d;
        int changed = 0;
        for (bool OptimizationSettings::*f :
             {&OptimizationSettings::outputObjectiveHistory, &OptimizationSettings::outputPhaseObjectiveHistory,
              &OptimizationSettings::outputGradient, &OptimizationSettings::outputMpeGradient,
              &OptimizationSettings::outputRegularizationGradient, &OptimizationSettings::outputObjectiveDetails})
            changed += s.*f != d.*f;
        EXPECT_TRUE(s.*(c.flag)) << c.word;
        EXPECT_EQ(changed, 1) << c.word;
    }
    // OBJ is the beginning of several valid words but is not one itself, so it must be reported as
    // unknown.
    out = readFrom(Start(), "OPTFOUT\nOBJ /\nEND\n");
    EXPECT_EQ(out, "Warning: keyword OBJ in OPTFOUT not found and though ignored!\n\n");
}

// ------------------------------------------------------------- OPTLOAD

TEST_F(OptimizationInput2Test, OptloadKeepsValuesBeyondAShorterRecord)
{
    // The form 3*0.5 is a repeat count and expands to three equal values.
    readFrom(Start(), "OPTLOAD\n3*0.5 /\nEND\n");
    EXPECT_EQ(s.loadedControls, (std::vector<double>{0.5, 0.5, 0.5}));
    // Uses read, not readFrom, because the earlier vector has to survive. One value overwrites the
    // first element and leaves the other two; the four values read after that overwrite all three
    // and lengthen the vector by one.
    read("OPTLOAD\n1.0 /\nEND\n");
    EXPECT_EQ(s.loadedControls, (std::vector<double>{1.0, 0.5, 0.5}));
    read("OPTLOAD\n1 2 3 -4e1 /\nEND\n");
    EXPECT_EQ(s.loadedControls, (std::vector<double>{1, 2, 3, -40}));
}

// ------------------------------------------------------------- OPTREG

TEST_F(OptimizationInput2Test, OptregRegpermTerms)
{
    // REGPERM columns are type, weight, file, sample count, singular value count and variance
    // fraction. The entry lists run in parallel, so index 4 describes the SECOND_ORDER row: type
    // 4, weight -1, file F, 3 samples, 4 singular values and fraction 0.5, with the x ignored. As
    // in OPTMAP, a missing file stays empty while a "*" is joined to the directory as a name.
    const std::string out = readFrom(
        kHistoryMatch,
        "OPTREG\nREGPERM ZERO_ORDER /\nregperm cm_ensemble 0.5 Ens_Samples 100 * 0.9 /\n"
        "REGPERM CM_READY * Cm.dat /\nREGPERM FIRST_ORDER 2 * * 7 /\nREGPERM SECOND_ORDER -1 F 3 4 0.5 x /\n"
        "/\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(s.useRegularization);
    EXPECT_EQ(reg.entryTypes, (std::vector<int>{2, 1, 0, 3, 4}));
    EXPECT_EQ(reg.entryWeights, (std::vector<double>{1.0, 0.5, 1.0, 2.0, -1.0}));
    EXPECT_EQ(reg.entryFiles, (std::vector<std::string>{"", inDir("Ens_Samples"), inDir("Cm.dat"), inDir("*"),
                                                        inDir("F")}));
    EXPECT_EQ(reg.entrySampleCounts, (std::vector<int>{1, 100, 1, 1, 3}));
    EXPECT_EQ(reg.entrySingularValueCounts, (std::vector<int>{-1, -1, -1, 7, 4}));
    EXPECT_EQ(reg.entryVarianceFractions, (std::vector<double>{1.0, 0.9, 1.0, 1.0, 0.5}));
    EXPECT_EQ(reg.modeCount, 0);

    // Terms accumulate over OPTREG keywords.
    read("OPTREG\nREGPERM ZERO_ORDER 3 /\n/\nEND\n");
    EXPECT_EQ(reg.entryTypes.size(), 6u);
    EXPECT_EQ(reg.entryWeights.back(), 3.0);
    EXPECT_EQ(reg.entryFiles.size(), 6u);
    EXPECT_EQ(reg.entryVarianceFractions.size(), 6u);
}

TEST_F(OptimizationInput2Test, OptregMultiModal)
{
    // After the weight comes the number of modes n, then n means, n deviations and a YES or NO for
    // the PCA update. With n = 2 the means are 0.1 and 0.9 and the deviations 0.05 twice; words
    // after NO are ignored. The shared entry lists also get an element, with an empty file and one
    // sample.
    std::string out = readFrom(kHistoryMatch,
                               "OPTREG\nREGPERM MULTI_MODAL 1.5 2 0.1 0.9 0.05 0.05 NO Ignored /\n/\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(s.useRegularization);
    EXPECT_EQ(reg.entryTypes, (std::vector<int>{5}));
    EXPECT_EQ(reg.entryWeights, (std::vector<double>{1.5}));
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
    EXPECT_FALSE(s.useRegularization);
    EXPECT_TRUE(csr.multiModalUpdate);
    EXPECT_EQ(csr.multiModalTolerance, 1e-4);
    EXPECT_EQ(csr.multiModalInitialStep, 0.5);
    EXPECT_EQ(reg.multiModalWeight, 1.0);
    EXPECT_EQ(reg.modeMeans, (std::vector<double>{2}));
    EXPECT_EQ(reg.modeDeviations, (std::vector<double>{0.3}));

    // No modes at all is a complete row.
    out = readFrom(kHistoryMatch, "OPTREG\nREGPERM MULTI_MODAL 1 0 NO /\n/\nEND\n");
    EXPECT_EQ(reg.modeCount, 0);
    EXPECT_TRUE(reg.modeMeans.empty());
}

TEST_F(OptimizationInput2Test, OptregDampAndDataWeight)
{
    // DAMP takes a bound, a numerator, a simulation limit and a frequency, and has to follow a
    // REGPERM row that switched regularisation on. DATAWEIGHT takes alpha, step and iterations,
    // with defaults 0.01, 0.01 and 25. The unknown SMOOTH row is warned about and skipped.
    std::string out = readFrom(kHistoryMatch,
                               "OPTREG\nREGPERM ZERO_ORDER /\nDAMP 1e3 5 50 2 /\nDATAWEIGHT * 0.05 /\n"
                               "SMOOTH 1 /\n/\nEND\n");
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
    // Data weighing does not count as a regularisation term, so a table with nothing but
    // DATAWEIGHT leaves this flag off.
    EXPECT_FALSE(s.useRegularization);

    // While a history is made, REGPERM rows are only warned about; the type
    // of the run does not matter to OPTREG unless it is production.
    out = readFrom(Start{OptimizationSettings::kTypeUnknown, true},
                   "OPTREG\nREGPERM ZERO_ORDER /\n/\nEND\n");
    // REGPERM gets the same warning as an unknown word such as SMOOTH. The table still has a row,
    // so it is not refused as empty.
    EXPECT_EQ(out, "Warning: Wrong parameter REGPERM in OPTREG found and ignored."
                   " Performing History Matching . . . \n\n");
    EXPECT_TRUE(reg.entryTypes.empty());
    EXPECT_FALSE(s.useRegularization);
}

TEST_F(OptimizationInput2Test, OptregRefusals)
{
    struct Case {
        std::string text;
        std::string message;
        Start start;
    };
    // Activates PCA so that a MULTI_MODAL row with YES passes the active-PCA check. That row then
    // leaves regularisation off, which lets the case below reach the refusal of DAMP.
    const std::string pca = "OPTMAP\nPCAPARAM 5 /\n/\n";
    // With two modes a MULTI_MODAL row needs two means, two deviations and the YES or NO, so "2
    // 0.1 0.9" is too short. The count of -3 is followed by eight numbers to show that a long row
    // does not hide the sign. YES is refused both without PCA and with PCA in full space, and DAMP
    // with three of its four numbers is incomplete.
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
         "Error: MULTI_MODAL regularization is not fully defined!\n\n", kHistoryMatch},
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
    };
    for (const Case& c : cases) expectRefusal(c.text, c.message, c.start);
}

// ------------------------------------------------------------- HISTORY

TEST_F(OptimizationInput2Test, HistoryRateEntries)
{
    // The first row holds the measurement count, and its second number is ignored. A rate row is a
    // name, a number, a status and four value and deviation pairs, so "0 0 100 5 0 0 200 10" gives
    // the values 0, 100, 0, 200 and the deviations 0, 5, 0, 10. The number of pairs does not
    // depend on the 120.
    std::string out = readFrom(kHistoryMatch,
                               "HISTORY\n120 9 /\nPROD1 2 NON_ACTIVE /\nPROD1 2 OIL_RATE 0 0 100 5 0 0 200 10 /\n"
                               "inj1 3 non_active extra tokens /\n/\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(reg.measurementCount, 120);
    EXPECT_EQ(s.historyRateNames, (std::vector<std::string>{"PROD1@2", "PROD1@2", "INJ1@3"}));
    EXPECT_EQ(s.historyRateStatus, (std::vector<std::string>{"NON_ACTIVE", "OIL_RATE", "NON_ACTIVE"}));
    // NON_ACTIVE rows carry no data but still get four zeros, which keeps the value and deviation
    // lists at the same index as the names.
    const std::vector<std::vector<double>> values = {{0, 0, 0, 0}, {0, 100, 0, 200}, {0, 0, 0, 0}};
    const std::vector<std::vector<double>> deviations = {{0, 0, 0, 0}, {0, 5, 0, 10}, {0, 0, 0, 0}};
    EXPECT_EQ(s.historyRateValues, values);
    EXPECT_EQ(s.historyRateDeviations, deviations);
    EXPECT_TRUE(s.historySaturationNames.empty());
    EXPECT_FALSE(s.saturationDeviationsGiven);

    // Entries of several keywords accumulate; the count is replaced; "*"
    // and refused numbers leave zeros.
    out = read("HISTORY\n80 /\nP2 1 ALL 1 * 2 0.1 3 x -4 0.5 /\n/\nEND\n");
    EXPECT_EQ(out, "Conversion to Numerical type error\n");
    EXPECT_EQ(reg.measurementCount, 80);
    ASSERT_EQ(s.historyRateNames.size(), 4u);
    EXPECT_EQ(s.historyRateNames[3], "P2@1");
    EXPECT_EQ(s.historyRateValues[3], (std::vector<double>{1, 2, 3, -4}));
    EXPECT_EQ(s.historyRateDeviations[3], (std::vector<double>{0, 0.1, 0, 0.5}));
}

TEST_F(OptimizationInput2Test, HistorySaturationEntries)
{
    // A SAT row gives a number, a phase, a cell count and then one triple of cell, value and
    // deviation per cell. The count of 2 in the first row therefore covers "15 0.4 0.02" and "16
    // 0.5 0.02". The flag for given deviations is set because 0.02 is above zero.
    std::string out = readFrom(kHistoryMatch,
                               "HISTORY\n10 /\nSAT 3 WATER 2 15 0.4 0.02 16 0.5 0.02 /\nSAT 1 OIL 4 /\n"
                               "SAT 2 GAS 1 7 0.1 0 /\n/\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.historySaturationNames, (std::vector<std::string>{"WATER@3", "OIL@1", "GAS@2"}));
    // The data-less entry gets a place of zeros sized like the next entry.
    EXPECT_EQ(s.historySaturationCells, (std::vector<std::vector<int>>{{15, 16}, {0}, {7}}));
    EXPECT_EQ(s.historySaturationValues, (std::vector<std::vector<double>>{{0.4, 0.5}, {0}, {0.1}}));
    EXPECT_EQ(s.historySaturationDeviations, (std::vector<std::vector<double>>{{0.02, 0.02}, {0}, {0}}));
    EXPECT_TRUE(s.saturationDeviationsGiven);
    EXPECT_TRUE(s.historyRateNames.empty());

    // Only the name for a count without triples; no deviation above zero
    // leaves the flag clear.
    out = readFrom(kHistoryMatch, "HISTORY\n1 /\nSAT 1 OIL 4 /\nSAT 2 GAS 1 7 0.1 0 /\n/\nEND\n");
    EXPECT_EQ(s.historySaturationNames, (std::vector<std::string>{"OIL@1", "GAS@2"}));
    EXPECT_EQ(s.historySaturationCells.size(), 2u);
    EXPECT_FALSE(s.saturationDeviationsGiven);

    // No entry with data follows OIL here, so it gets no place at all: there is one name but no
    // cell list. The name and cell lists can thus differ in length, and code that indexes them
    // together has to allow for that.
    out = readFrom(kHistoryMatch, "HISTORY\n1 /\nSAT 1 OIL 4 /\n/\nEND\n");
    EXPECT_EQ(s.historySaturationNames, (std::vector<std::string>{"OIL@1"}));
    EXPECT_TRUE(s.historySaturationCells.empty());
}

TEST_F(OptimizationInput2Test, HistoryDataIgnoredOutsideHistoryMatching)
{
    const std::string warning =
        "Warning: Keyword HISTORY is defined but ignored as we are making history!\n"
        "         History file will be re-written if the same name is chosen!\n\n";
    // Three states in which the data must be ignored: production, no known type, and history
    // matching with the making-history flag set. The last shows that the flag outweighs the type.
    const std::vector<Start> starts = {
        Start{OptimizationSettings::kProductionOptimization, false},
        Start{OptimizationSettings::kTypeUnknown, false},
        Start{OptimizationSettings::kHistoryMatching, true},
    };
    for (const Start& st : starts) {
        // The rows must be consumed although they are ignored, or the next keyword would not be
        // recognised. The empty HISTORY and FAULTS tables at the end would be refused under
        // history matching; here they just give the usual warning.
        const std::string out = readFrom(
            st, "HISTORY\n120 /\nPROD1 2 NON_ACTIVE /\n/\nFAULTS\nF1 1 10 5 5 1 3 X /\n/\n"
                "MULTFAULTS\nF1 0.5 1 /\n/\nHISTORY\n/\nFAULTS\n/\nEND\n");
        EXPECT_EQ(out, warning +
                           "Warning: Keyword FAULTS is defined but ignored as we are making history!\n"
                           "Warning: Keyword MULTFAULTS is defined but ignored as we are making history!\n" +
                           warning + "Warning: Keyword FAULTS is defined but ignored as we are making history!\n");
        EXPECT_EQ(reg.measurementCount, 0);
        EXPECT_TRUE(s.historyRateNames.empty());
        EXPECT_TRUE(s.faultNames.empty());
        EXPECT_TRUE(s.multiplierFaultNames.empty());
    }
}

TEST_F(OptimizationInput2Test, HistoryRefusals)
{
    struct Case {
        std::string rows;
        std::string message;
    };
    // Entries are numbered from 1 without the leading count row, and NON_ACTIVE rows are counted
    // too, hence #2 in the third case. Rate rows with nine or seven numbers are refused because
    // exactly eight are needed. A cell count of 2 needs six numbers, so "15 0.4" is too short.
    const std::vector<Case> cases = {
        {"", "Error: HISTORY does not contain any non-empty entry!\n\n"},
        {"120 /\nP1 2 OIL_RATE 0 0 100 5 0 0 200 10 11 /\n",
         "Error: history entry #1 does not contain enough data!\n\n"},
        {"120 /\nP1 2 NON_ACTIVE /\nP1 2 OIL_RATE 0 0 100 5 0 0 200 /\n",
         "Error: history entry #2 does not contain enough data!\n\n"},
        {"120 /\nP1 2 /\n", "Error: rate/BHP history entry #1 is broken!\n\n"},
        {"120 /\nSAT 3 WATER 2 15 0.4 /\n", "\nError: saturation history entry #1 does not contain enough data!\n\n"},
        {"120 /\nP1 1 NON_ACTIVE /\nSAT 3 WATER -1 1 1 1 /\n",
         "\nError: saturation history entry #2 does not contain enough data!\n\n"},
        {"120 /\nSAT 3 WATER /\n", "Error: saturation history entry #1 is broken!\n\n"},
        // The cell count sizes the entry's data: "*" or a non-number is refused.
        {"120 /\nSAT 3 WATER * 15 0.4 0.02 /\n",
         "No default value is available\nError: saturation history entry #1 has no valid cell count!\n\n"},
        {"120 /\nSAT 3 WATER * /\n",
         "No default value is available\nError: saturation history entry #1 has no valid cell count!\n\n"},
        {"120 /\nSAT 3 WATER two 15 0.4 0.02 /\n",
         "Conversion to Numerical type error\nError: saturation history entry #1 has no valid cell count!\n\n"},
    };
    for (const Case& c : cases) expectRefusal("HISTORY\n" + c.rows + "/\nEND\n", c.message, kHistoryMatch);
}

// ------------------------------------------------------------- FAULTS

TEST_F(OptimizationInput2Test, FaultsBoxesAndFaces)
{
    // Each row is a name, six box numbers and a face letter, stored as 0 for X, 1 for Y and 2 for
    // Z. Within the box a "*" becomes 0 silently, an x becomes 0 with a message, and -1 is kept as
    // it is. Names and faces are accepted in lower case, and words after the face are ignored.
    std::string out = readFrom(kHistoryMatch,
                               "FAULTS\nF1 1 10 5 5 1 3 X /\nf2 2 2 1 4 * 6 y extra /\nF3 1 1 1 1 -1 x Z /\n/\nEND\n");
    EXPECT_EQ(out, "Conversion to Numerical type error\n");
    EXPECT_EQ(s.faultNames, (std::vector<std::string>{"F1", "F2", "F3"}));
    EXPECT_EQ(s.faultBoxes, (std::vector<std::vector<int>>{{1, 10, 5, 5, 1, 3}, {2, 2, 1, 4, 0, 6},
                                                           {1, 1, 1, 1, -1, 0}}));
    EXPECT_EQ(s.faultFaces, (std::vector<int>{0, 1, 2}));

    // A later FAULTS replaces the list.
    out = read("FAULTS\nG1 3 4 3 4 3 4 Z /\n/\nEND\n");
    EXPECT_EQ(s.faultNames, (std::vector<std::string>{"G1"}));
    EXPECT_EQ(s.faultBoxes, (std::vector<std::vector<int>>{{3, 4, 3, 4, 3, 4}}));
    EXPECT_EQ(s.faultFaces, (std::vector<int>{2}));

    expectRefusal("FAULTS\n/\nEND\n", "Error: FAULTS does not contain any non-empty entry!\n\n", kHistoryMatch);
    // The face W is wrong in the second row, so the message must carry #2. A row that ends before
    // the face is reported as broken instead.
    expectRefusal("FAULTS\nF1 1 10 5 5 1 3 X /\nF2 1 10 5 5 1 3 W /\n/\nEND\n",
                  "Error: fault entry #2 has incorrect face!\n\n", kHistoryMatch);
    expectRefusal("FAULTS\nF1 1 10 5 5 1 3 /\n/\nEND\n", "Error: fault entry #1 is broken!\n\n", kHistoryMatch);
}

// ------------------------------------------------------------- MULTFAULTS

TEST_F(OptimizationInput2Test, MultfaultsRows)
{
    // The columns are name, multiplier and status. F1 lacks both numbers and gets 1.0 and
    // inactive; F3 lacks the status and becomes inactive. Both are warned about. F4 gives the
    // status 0 itself, so it is inactive without a warning, and its "*" means a multiplier of 1.0.
    std::string out = readFrom(kHistoryMatch, "MULTFAULTS\nF1 /\nF2 0.5 1 /\nF3 2 /\nF4 * 0 extra /\n/\nEND\n");
    EXPECT_EQ(out, "Warning: fault F1 is assigned to multiplier 1.0 and opt_status = nonactive!\n\n"
                   "Warning: fault F3 is assigned to opt_status = nonactive!\n\n");
    EXPECT_EQ(s.multiplierFaultNames, (std::vector<std::string>{"F1", "F2", "F3", "F4"}));
    EXPECT_EQ(s.faultMultipliers, (std::vector<double>{1.0, 0.5, 2.0, 1.0}));
    EXPECT_EQ(s.faultMultiplierActive, (std::vector<bool>{false, true, false, false}));

    // An empty table only warns and empties the lists.
    out = read("MULTFAULTS\n/\nEND\n");
    EXPECT_EQ(out, "Warning: MULTFAULTS does not contain any non-empty entry,\n"
                   "all multipliers for FAULTS will be set to value 1.0!\n\n");
    EXPECT_TRUE(s.multiplierFaultNames.empty());
    EXPECT_TRUE(s.faultMultipliers.empty());
    EXPECT_TRUE(s.faultMultiplierActive.empty());

    // The status must be 0 or 1; one number on either side of that range is tried.
    expectRefusal("MULTFAULTS\nF1 0.5 2 /\n/\nEND\n", "Error: fault F1 has unknown opt_status = 2!\n\n",
                  kHistoryMatch);
    expectRefusal("MULTFAULTS\nF1 0.5 -1 /\n/\nEND\n", "Error: fault F1 has unknown opt_status = -1!\n\n",
                  kHistoryMatch);
    // The status selects a state and has no value to keep: "*" is refused.
    expectRefusal("MULTFAULTS\nF1 0.5 * /\n/\nEND\n",
                  "No default value is available\nError: fault F1 has unknown opt_status = *!\n\n",
                  kHistoryMatch);
    expectRefusal("MULTFAULTS\nF1 0.5 on /\n/\nEND\n",
                  "Conversion to Numerical type error\nError: fault F1 has unknown opt_status = ON!\n\n",
                  kHistoryMatch);
}

// ------------------------------------------------------------- a whole file

TEST_F(OptimizationInput2Test, HistoryMatchingInputInKeywordOrder)
{
    // OPTPARS has to stand before HISTORY, FAULTS and MULTFAULTS. The run starts without a known
    // type, the PERM row makes it history matching, and without that the three tables would be
    // skipped with warnings.
    const std::string out = readFrom(
        Start(),
        "OPTPARS\nPERM /\n/\n"
        "OPTMAP\nLOGPARS /\n/\n"
        "OPTDIMS\n15 300 /\n"
        "OPTOPTS\nSTEEP DISCRETE_BD /\n"
        "HISTORY\n4 /\nP1 1 ALL 1 0.1 2 0.2 3 0.3 4 0.4 /\n/\n"
        "OPTREG\nREGPERM SECOND_ORDER 0.1 /\n/\n"
        "FAULTS\nF1 1 2 1 1 1 1 Y /\n/\n"
        "MULTFAULTS\nF1 0.1 1 /\n/\nEND\n");
    // The whole output is compared, so any further warning or conversion message from one of the
    // eight keywords would fail the test.
    EXPECT_EQ(out, kHistoryAnnouncement + "Controls are subject to log-scale parameterization!\n");
    EXPECT_EQ(s.optimizationType, 2);
    EXPECT_EQ(s.maxIterations, 15);
    EXPECT_EQ(s.maxSimulations, 300);
    EXPECT_EQ(s.optimizer, "STEEP");
    EXPECT_EQ(s.finiteDifferenceScheme, -1);
    EXPECT_EQ(reg.measurementCount, 4);
    // The eight numbers of the ALL row alternate value and deviation, so the values are 1, 2, 3, 4
    // and the tenths between them are the deviations.
    EXPECT_EQ(s.historyRateValues, (std::vector<std::vector<double>>{{1, 2, 3, 4}}));
    EXPECT_TRUE(s.useRegularization);
    EXPECT_EQ(reg.entryTypes, (std::vector<int>{4}));
    EXPECT_EQ(s.faultFaces, (std::vector<int>{1}));
    EXPECT_EQ(s.faultMultiplierActive, (std::vector<bool>{true}));
}

}  // namespace
