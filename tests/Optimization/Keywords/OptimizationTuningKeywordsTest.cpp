// Optimiser choice and tuning keywords: OPTDIMS, OPTOPTS, OPTTUNE, OPTCHCK,
// OPTFOUT, OPTLOAD.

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

// Checks the keywords that choose and tune the optimiser by reading short texts and inspecting the
// settings record s and the printed output. The tests cover three outcomes: a value is stored, a
// value is warned about and the run goes on, or the run ends with exit code 255. Most reads start
// from fresh records through readFrom, so an expected value that the text does not mention is a
// default. Where a later record must build on an earlier one, both stand in one text or the second
// goes through read.
TEST_F(OptimizationInput, OptdimsBudgets)
{
    struct Case {
        std::string record;
        int iterations, simulations;
        std::string messages;
    };
    // A missing number or a * leaves the budget at 0 on fresh records, and the third number of "20
    // 100 7" is ignored.
    const std::vector<Case> cases = {
        {"20", 20, 0, ""},
        {"20 100 7", 20, 100, ""},
        {"* 5", 0, 5, ""},
        // A negative budget is kept as read, with the warning; the
        // optimisation refuses to run on it.
        {"-1", -1, 0, "Parameter is negative\n"},
        {"3 -2", 3, -2, "Parameter is negative\n"},
        {"", 0, 0, ""},
    };
    for (const Case& c : cases) {
        const std::string out = readFrom(Start(), "OPTDIMS\n" + c.record + " /\nEND\n");
        EXPECT_EQ(s.maxIterations, c.iterations) << c.record;
        EXPECT_EQ(s.maxSimulations, c.simulations) << c.record;
        EXPECT_EQ(out, c.messages) << c.record;
    }
    // "*" keeps the budget of an earlier OPTDIMS; a token that is no whole
    // number ends the run (OPTDIMS nan nan ran one simulation and stopped).
    readFrom(Start(), "OPTDIMS\n10 40 /\nOPTDIMS\n* 4 /\nEND\n");
    // The second OPTDIMS replaces 40 by 4, while its * leaves the 10 alone.
    EXPECT_EQ(s.maxIterations, 10);
    EXPECT_EQ(s.maxSimulations, 4);
    const std::string place = "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
                              ", line 1, keyword OPTDIMS: ";
    // Tokens reach the message in upper case, so nan is quoted as NAN.
    expectRefusal("OPTDIMS\nnan nan /\nEND\n", place + "'NAN' is not a number.\n");
    // 2.5 is a valid real number but not a whole one, and it is reported before the x behind it.
    expectRefusal("OPTDIMS\n2.5 x /\nEND\n", place + "'2.5' is not a number.\n");
}

// An optimiser name may end in _ML, which is cut off and sets the multilevel flag. A gradient word
// is a method name followed by markers, and these are cut off and turned into flags too.
TEST_F(OptimizationInput, OptoptsOptimizerAndGradientWords)
{
    struct Case {
        std::string record;
        std::string optimizer;
        bool multilevel;
        std::string method;
        bool byAD;
        // 1 is the forward scheme, 2 the central and -1 the backward one.
        int scheme;
        bool bangBang, hWavelet;
    };
    // DISCRETE_TRAPZ_HWAVELET_BANGBANG_AD leaves the method DISCRETE_TRAPZ, as TRAPZ is not a
    // marker, and sets three flags. Automatic differentiation is the default while no gradient
    // word is given, but a word without _AD switches it off: "* DISCRETE" gives false where
    // "steep" alone gives true.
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
        {"* DISCRETE_TSTEPS", "IPOPT", false, "DISCRETE_TSTEPS", false, 1, false, false},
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
        // No record here has a third column, so the default solver must survive the parsing of the
        // first two.
        EXPECT_EQ(s.adjointSolver, "SUPERLU_TRANSPOSE") << c.record;
    }
}

// A gradient word whose method the gradient code does not know, and an
// adjoint solver it cannot build, are refused as they are read: they ran
// with the default method, or ended the run at the first gradient.
TEST_F(OptimizationInput, OptoptsUnknownGradientAndAdjointWordsAreRefused)
{
    const std::string place = "Error: File " + inDir("OPT.txt") + ", line 1, keyword OPTOPTS: ";
    // The common end of the messages about gradient words, which lists the methods and markers
    // that are accepted.
    const std::string methods = "which is not one of FINITE_DIFFERENCES DISCRETE CONTINUOUS DISCRETE_TRAPZ "
                                "DISCRETE_TSTEPS DISCRETE_GAUSS (followed by any of the markers _AD, _FD, _CD, _BD, "
                                "_BANGBANG, _HWAVELET).\n";
    expectRefusal("OPTOPTS\nIPOPT FOOGRAD /\nEND\n",
                  place + "the gradient word FOOGRAD names the method 'FOOGRAD', " + methods);
    // With the marker cut off nothing is left, so the method is reported as an empty name.
    expectRefusal("OPTOPTS\n* _AD /\nEND\n", place + "the gradient word _AD names the method '', " + methods);
    // _XD is not a marker and therefore stays part of the method name.
    expectRefusal("OPTOPTS\n* DISCRETE_XD /\nEND\n",
                  place + "the gradient word DISCRETE_XD names the method 'DISCRETE_XD', " + methods);
    expectRefusal("OPTOPTS\nIPOPT * FOO_SOLVER /\nEND\n",
                  place + "the adjoint solver FOO_SOLVER is not known: give a linear solver such as "
                          "SUPERLU_TRANSPOSE or PARDISO_TRANSPOSE, or options of the transposed-system library "
                          "(SCHUR_...).\n");
    // Accepted spellings: a linear solver, an option string starting with SCHUR_, and a lower-case
    // name, which is stored in upper case.
    for (const char* solver : {"GMRES_CPR0", "SCHUR_KRYLOV_GMRESR+CPR", "superlu_transpose"}) {
        readFrom(Start(), std::string("OPTOPTS\n* * ") + solver + " /\nEND\n");
        EXPECT_EQ(s.adjointSolver, upperCased(solver));
    }
}

// The scheme is set afresh by each gradient word and does not build up over records; a * is no
// word and keeps the scheme in force.
TEST_F(OptimizationInput, OptoptsSchemeFollowsTheLastWordOnly)
{
    struct Case {
        std::string words;  // gradient words of successive OPTOPTS records
        int scheme;
    };
    const std::vector<Case> cases = {
        {"DISCRETE_CD DISCRETE_CD", 2},
        {"DISCRETE_BD DISCRETE_BD", -1},
        {"DISCRETE_BD DISCRETE_CD", 2},
        {"DISCRETE_CD DISCRETE_BD", -1},
        {"DISCRETE_CD DISCRETE_FD", 1},
        {"DISCRETE_CD DISCRETE", 1},
        {"DISCRETE_CD *", 2},
    };
    for (const Case& c : cases) {
        std::string text;
        std::string word;
        // Splits the words at blanks and writes one OPTOPTS record for each. The loop runs one
        // step past the last character so that the end of the string closes the last word too.
        // "DISCRETE_CD *" becomes a record "* DISCRETE_CD /" followed by a record "* * /".
        for (std::size_t i = 0; i <= c.words.size(); ++i) {
            if (i == c.words.size() || c.words[i] == ' ') {
                text += "OPTOPTS\n* " + word + " /\n";
                word.clear();
            } else {
                word += c.words[i];
            }
        }
        // The records of a case are read in one go, so the scheme carries over from one to the
        // next, while the reset keeps cases apart.
        readFrom(Start(), text + "END\n");
        EXPECT_EQ(s.finiteDifferenceScheme, c.scheme) << c.words;
    }
}

// Under history matching the suffix is still removed from the name, but the flag stays off and a
// warning says so.
TEST_F(OptimizationInput, OptoptsMultilevelDisabledForHistoryMatching)
{
    const std::string out = readFrom(kHistoryMatch, "OPTOPTS\nSNOPT_ML /\nEND\n");
    EXPECT_EQ(out, "Warning: control averaging has been disabled for History Matching optimization!\n");
    EXPECT_EQ(s.optimizer, "SNOPT");
    EXPECT_FALSE(s.multilevel);

    // A later name without the suffix clears the flag.
    readFrom(Start(), "OPTOPTS\nIPOPT_ML /\nOPTOPTS\nSNOPT /\nEND\n");
    // This read starts from an unknown type on purpose: under history matching the flag would be
    // false whatever the second record did.
    EXPECT_FALSE(s.multilevel);
    EXPECT_EQ(s.optimizer, "SNOPT");
}

// The columns after the gradient word are the adjoint solver, its iteration limit, its tolerance,
// its verbosity and the number of Gauss points.
TEST_F(OptimizationInput, OptoptsAdjointSolverAndLimits)
{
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

    // Five stars skip to the verbosity, so 2 and 5 are the last two columns; the word after them
    // is ignored. The solver, limit and tolerance are back at their defaults and not at the values
    // of the previous read.
    out = readFrom(Start(), "OPTOPTS\n* * * * * 2 5 extra /\nEND\n");
    EXPECT_EQ(s.adjointSolver, "SUPERLU_TRANSPOSE");
    EXPECT_EQ(s.adjointSolverMaxIterations, 50);
    EXPECT_EQ(s.adjointSolverTolerance, 1e-13);
    EXPECT_EQ(s.adjointSolverVerbosity, 2);
    EXPECT_EQ(s.gaussPoints, 5);

    // A negative limit ends the run: it would be run on the value in force.
    expectRefusal("OPTOPTS\n* * * -5 /\nEND\n",
                  "Parameter is negative\nError: File " + inDir("OPT.txt") +
                      ", line 1, keyword OPTOPTS: '-5' is negative; the value must not be below zero.\n");
    // The limit 5 passes and the tolerance is refused; its quoted form has a capital E because
    // tokens are put in upper case.
    expectRefusal("OPTOPTS\n* * * 5 -1e-3 /\nEND\n",
                  "Parameter is negative\nError: File " + inDir("OPT.txt") +
                      ", line 1, keyword OPTOPTS: '-1E-3' is negative; the value must not be below zero.\n");
}

// The first item of OPTTUNE is either the objective scaling or the name of an options file. A name
// takes no closing slash and no record after it.
TEST_F(OptimizationInput, OpttuneOptionsFileKeepsCase)
{
    const std::string out = readFrom(Start(), "OPTTUNE\nipopt.opt\nOPTDIMS\n7 /\nEND\n");
    // The word is first tried as a number, and the failed attempt prints this line even though the
    // name is then accepted.
    EXPECT_EQ(out, "Conversion to Numerical type error\n");
    // File names must keep their case, unlike the other words, which are put in upper case.
    EXPECT_EQ(s.optimizerOptionsFile, "ipopt.opt");
    EXPECT_EQ(s.objectiveScaling, 1.0);
    EXPECT_EQ(s.optimalityTolerance, 1e-6);
    EXPECT_EQ(s.maxIterations, 7);  // the next keyword is read as such
}

// The scaling may stand on its own line or share one with the record; both layouts must fill the
// same fields.
TEST_F(OptimizationInput, OpttuneScalingAndRecord)
{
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
    // The value left in place when no options file is named.
    EXPECT_EQ(s.optimizerOptionsFile, ".");

    // The * keeps the scaling at 1.0. The numbers 1 to 10 then show the order of the ten tuning
    // columns, as each field must hold its own position, and the 11 is surplus.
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

    // The form 4* stands for four defaulted columns, and the closing slash may come on the next
    // line.
    out = readFrom(Start(), "OPTTUNE\n0.5 * 4*\n/\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.objectiveScaling, 0.5);
    EXPECT_EQ(s.constraintTolerance, 0.01);
    // Here -1 falls on the constraint tolerance and ends the run. A negative scaling is treated
    // differently: it is warned about and the run goes on.
    expectRefusal("OPTTUNE\n0.5 * -1 4*\n/\nEND\n",
                  "Parameter is negative\nError: File " + inDir("OPT.txt") +
                      ", line 1, keyword OPTTUNE: '-1' is negative; the value must not be below zero.\n");
    // A scaling spelled as NaN or an infinity is refused as such; taken for
    // an options file, the record after it was read as a keyword.
    for (const char* scaling : {"nan", "INF", "-Infinity", "1e999"})
        expectRefusal("OPTTUNE\n" + std::string(scaling) + "\n1e-6 0.01 1e-4 /\nEND\n",
                      "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
                          ", line 1, keyword OPTTUNE: the objective scaling '" + scaling +
                          "' is not a finite number.\n");
    // A word that is no number names an options file: a record after it is
    // then a line of numbers where a keyword is expected.
    expectRefusal("OPTTUNE\nipopt.opt\n1e-6 0.01 1e-4 /\nEND\n",
                  "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
                      ", line 3: the line '1e-6 0.01 1e-4' holds numbers where a keyword is expected: is it a table "
                      "row or record after the '/' that closed OPTTUNE (line 1)?");
}

// Settings under which the finite differences would divide by zero are
// refused as they are read, naming the word or value (exit code -1).
TEST_F(OptimizationInput, SchemesAndPerturbationsThatDivideByZeroAreRefused)
{
    // Both orders of the two markers are tried, so that neither is quietly overruled by the one
    // that comes last.
    expectRefusal("OPTOPTS\n* DISCRETE_BD_CD /\nEND\n",
                  "Error: OPTOPTS word DISCRETE_BD_CD asks for both the backward (_BD) and the central (_CD)"
                  " finite-difference scheme.\n");
    expectRefusal("OPTOPTS\n* DISCRETE_CD_BD /\nEND\n",
                  "Error: OPTOPTS word DISCRETE_CD_BD asks for both the backward (_BD) and the central (_CD)"
                  " finite-difference scheme.\n");
    // A single perturbation serves as minimum and maximum, so here both are zero.
    expectRefusal("OPTCHCK\n0 0 0 /\nEND\n",
                  "Error: OPTCHCK perturbation 0 must be positive: the finite differences divide by it.\n");
    // The minimum is positive and the maximum alone is zero; the pair is still refused, and it is
    // quoted whole.
    expectRefusal("OPTCHCK\n0 0 1e-6:0.0 /\nEND\n",
                  "Error: OPTCHCK perturbation 1E-6:0.0 must be positive: the finite differences divide by it.\n");
}

// A negative scaling discards the whole record but must still consume it. Otherwise its numbers
// would be taken for the next keyword.
TEST_F(OptimizationInput, OpttuneNegativeScalingRefusesTheRecord)
{
    const std::string out = readFrom(Start(), "OPTTUNE\n-2.0\n1e-8 0.5 /\nOPTDIMS\n3 /\nEND\n");
    EXPECT_EQ(out, "Parameter is negative\n"
                   "Warning: negative objective scaling -2.0 in OPTTUNE refused;"
                   " the tuning parameters of OPTTUNE are ignored!\n\n");
    EXPECT_EQ(s.objectiveScaling, 1.0);
    EXPECT_EQ(s.optimizerOptionsFile, ".");
    // The 1e-8 and 0.5 of the refused record must not be stored, so both tolerances keep their
    // defaults.
    EXPECT_EQ(s.optimalityTolerance, 1e-6);
    EXPECT_EQ(s.constraintTolerance, 0.01);
    // Shows that reading went on at the right place after the refused record.
    EXPECT_EQ(s.maxIterations, 3);
}

// The columns are the kind of check, the interval, the perturbation as one value or min:max, the
// tolerance and a letter for the scheme.
TEST_F(OptimizationInput, OptchckRecords)
{
    struct Case {
        std::string record;
        int kind, interval;
        double pMin, pMax, tol, threshold;
        int scheme;
        std::string messages;
    };
    // The single tolerance column fills two fields: 1e-3 becomes both the test tolerance and the
    // absolute threshold. The letters C, F and B, in either case, give the schemes 2, 1 and -1.
    const std::vector<Case> cases = {
        {"", 0, 0, 1e-8, 1e-8, 1e-4, 1e-4, 1, ""},
        {"1 5 1e-6:1e-2 1e-3 C", 1, 5, 1e-6, 1e-2, 1e-3, 1e-3, 2, ""},
        {"0 0 1e-7", 0, 0, 1e-7, 1e-7, 1e-4, 1e-4, 1, ""},
        {"* * * * F", 0, 0, 1e-8, 1e-8, 1e-4, 1e-4, 1, ""},
        {"2 * * * b", 2, 0, 1e-8, 1e-8, 1e-4, 1e-4, -1, ""},
    };
    const std::string place = "Error: File " + inDir("OPT.txt") + ", line 1, keyword OPTCHCK: ";
    // With nothing in front of the colon the minimum is an empty token, which is refused and does
    // not fall back to the default.
    expectRefusal("OPTCHCK\n0 0 :1e-3 /\nEND\n", "Conversion to Numerical type error\n" + place + "'' is not a number.\n");
    expectRefusal("OPTCHCK\n0 0 1e-5:2e-3 -1 /\nEND\n",
                  "Parameter is negative\n" + place + "'-1' is negative; the value must not be below zero.\n");
    // The negative kind ends the run before the malformed perturbation is reported.
    expectRefusal("OPTCHCK\n-3 0 x /\nEND\n",
                  "Parameter is negative\n" + place + "'-3' is negative; the value must not be below zero.\n");
    for (const Case& c : cases) {
        const std::string out = readFrom(Start(), "OPTCHCK\n" + c.record + " /\nEND\n");
        // The keyword itself turns the check on, even with an empty record.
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
    // The second record keeps 1e-6 as the minimum through its *, and the maximum drops from 1e-2
    // to that value.
    EXPECT_EQ(s.perturbationMin, 1e-6);
    EXPECT_EQ(s.perturbationMax, 1e-6);
}

// The switches are words in any order and either case. An unknown word is warned about and does
// not affect its neighbours.
TEST_F(OptimizationInput, OptfoutSwitches)
{
    std::string out = readFrom(Start(), "OPTFOUT\nsched NOLOG FOO /\nEND\n");
    EXPECT_EQ(out, "Warning: keyword FOO in OPTFOUT not found and though ignored!\n\n");
    EXPECT_TRUE(s.outputSchedule);
    // NOLOG works the other way round from most words: it clears a flag that is on by default.
    EXPECT_FALSE(s.simulationLog);
    EXPECT_FALSE(s.outputObjectiveHistory);

    out = readFrom(Start(),
                   "OPTFOUT\nJAC ACCUM SCHED RAW_CTRLS GRAD NOLOG OBJ_HIST OBJ_HIST_PH OBJ_DETAILS FIELD PCA "
                   "GRAD_MPE MPE_HIST GRAD_REG OBJ_REG OBJ_REG /\nEND\n");
    EXPECT_EQ(out, "");
    // RAW_CTRLS clears a flag as well, so it is checked here with the log and not in the loop
    // below. The doubled OBJ_REG in the text does no harm.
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
        // A pointer to member lets the table name the flag that belongs to each word.
        bool OptimizationSettings::*flag;
    };
    const std::vector<Case> cases = {
        {"OBJ_HIST", &OptimizationSettings::outputObjectiveHistory},
        {"OBJ_HIST_PH", &OptimizationSettings::outputPhaseObjectiveHistory},
        {"GRAD", &OptimizationSettings::outputGradient},
        {"GRAD_MPE", &OptimizationSettings::outputMpeGradient},
    };
    for (const Case& c : cases) {
        out = readFrom(Start(), "OPTFOUT\n" + c.word + " /\nEND\n");
        EXPECT_EQ(out, "");
        // An untouched settings object supplies the defaults against which changes are counted.
        const OptimizationSettings d;
        int changed = 0;
        // Counts how many of six flags with similar names differ from their defaults. If GRAD_MPE
        // were also matched as GRAD, the count would be 2.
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

// The values of a record overwrite the list from its start, and the list grows when the record is
// longer but never shrinks.
TEST_F(OptimizationInput, OptloadKeepsValuesBeyondAShorterRecord)
{
    // The form 3*0.5 stands for three values of 0.5.
    readFrom(Start(), "OPTLOAD\n3*0.5 /\nEND\n");
    EXPECT_EQ(s.loadedControls, (std::vector<double>{0.5, 0.5, 0.5}));
    // read is used here instead of readFrom, since a reset would empty the list this record is
    // meant to overlay.
    read("OPTLOAD\n1.0 /\nEND\n");
    EXPECT_EQ(s.loadedControls, (std::vector<double>{1.0, 0.5, 0.5}));
    // Four values replace the three present and extend the list by one; -4e1 is read as -40.
    read("OPTLOAD\n1 2 3 -4e1 /\nEND\n");
    EXPECT_EQ(s.loadedControls, (std::vector<double>{1, 2, 3, -40}));
}

}  // namespace
