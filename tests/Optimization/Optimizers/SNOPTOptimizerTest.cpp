// The SNOPT back-end's handle on the SQP kit: specs files and their
// messages (a specs file that does not read counts as none), the checks
// before a solve, and the 1-based indices the kit sees during a solve,
// undone afterwards.

#include "Optimization/Optimizers/SNOPTOptimizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Optimization/Settings/OptimizationSettings.h"
#include "OutputCapture.h"
#include "ScratchDir.h"

namespace {

using trux_test::captureStdout;
using trux_test::literal;

class SnoptOptimizer : public ::testing::Test {
protected:
    trux_test::ScratchDir scratch_{"trux_snopt_"};
    // Built from scratch_, so it must stay declared after it: members are initialised in order of
    // declaration.
    std::string print = scratch_.path.string() + "/RUN.opt.prnt";
    // Reads an option back from the kit's integer and real workspaces, so the tests see what the
    // kit stored and not what was asked for. An unknown name fails the test and gives 0.
    double option(SNOPTOptimizer& s, const char* name)
    {
        double v = 0.0;
        EXPECT_TRUE(snopt::storedOption(name, s.iw.data(), s.rw.data(), v)) << name;
        return v;
    }
};

TEST_F(SnoptOptimizer, SpecsFilesAndTheirMessages)
{
    // No file (the default name "." is a directory): the two debug lines.
    std::string out = captureStdout(kDebugLevel, [&] {
        SNOPTOptimizer s(print, scratch_.path.string());
        EXPECT_FALSE(s.specsFileFound);
    });
    EXPECT_NE(out.find("-- SNOPT: Couldn't open file: " + scratch_.path.string() + "\n"
                       "-- SNOPT: Using default options for SNOPT\n"),
              std::string::npos)
        << out;
    // The print file is created even though no specs file could be opened.
    EXPECT_TRUE(std::filesystem::exists(print));

    // A set of options counts only when it stands between Begin and End and every line in it
    // reads. In the last case "Maximise" is no keyword and "x" is no number, which makes two
    // errors; the print level line is valid and adds none.
    const struct {
        const char* text;
        bool found;
        const char* message;
    } cases[] = {
        {"Begin\n Maximize\n Major iterations limit 7\nEnd\n", true, "-- SNOPT: Specs file read successfully ! \n"},
        {" Maximize\n", false, "-- SNOPT: End-of-file encountered while looking for Specs file\n"},
        {"Begin\n Maximize\n", false, "-- SNOPT: End-of-file encountered before finding End\n"},
        {"Endrun\n", false, "-- SNOPT: Endrun found before any valid sets of options\n"},
        {"Begin\n Maximise\n Major iterations limit x\n Minor print level 0\nEnd\n", false,
         "-- SNOPT: There were 2 errors while reading Specs\n"},
    };
    // A name longer than any fixed field, kept whole.
    const std::string specs = scratch_.path.string() + "/" + std::string(230, 's') + ".spc";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // write() takes a name relative to the scratch directory, so the directory and the slash
        // after it are cut off.
        scratch_.write(specs.substr(scratch_.path.string().size() + 1), c.text);
        bool found = false;
        int iterations = 0;
        // The optimiser lives only inside the lambda, so what the checks need is copied out before
        // it is destroyed.
        out = captureStdout(kBriefLevel, [&] {
            SNOPTOptimizer s(print, specs);
            found = s.specsFileFound;
            iterations = static_cast<int>(option(s, "Major iterations limit"));
        });
        EXPECT_EQ(found, c.found);
        std::string expected = c.message;
        // The warning follows the kit's own message for every refused file. The output is compared
        // whole, so a further line at this level would also fail the test.
        if (!c.found) expected += "-- SNOPT: Warning: unable to find specs file " + specs + "\n\n";
        EXPECT_EQ(out, expected);
        if (c.found) {
            EXPECT_EQ(iterations, 7);
        }
    }
}

// A problem of one variable and the objective row, set up as the back-end
// sets it (indices counted from 0).
struct OneVariable {
    // Two Jacobian entries, (row 0, variable 0) and (row 1, variable 0): the objective and the
    // second row both depend on the one variable.
    std::vector<int> iGfun{0, 1}, jGvar{0, 0};
    // The variable starts at 0.5 within [0, 2], so the minimum at 1 lies inside its bounds. Both
    // rows are left free by the limits of 1e20.
    std::vector<double> x{0.5}, xlow{0.0}, xupp{2.0}, xmul{0.0}, F{0.0, 0.0}, Flow{-1e20, -1e20},
        Fupp{1e20, 1e20}, Fmul{0.0, 0.0};
    std::vector<int> xstate{0}, Fstate{0, 0};
    char xnames[8] = {}, Fnames[8] = {};

    // Hands over raw pointers into this object's vectors, so the object must outlive the solve and
    // its vectors must not be resized meanwhile.
    void into(SNOPTOptimizer& s)
    {
        s.n = 1;
        s.neF = 2;
        s.ObjRow = 0;
        s.lenA = s.neA = 0;
        s.lenG = s.neG = 2;
        s.iGfun = iGfun.data();
        s.jGvar = jGvar.data();
        s.x = x.data();
        s.xlow = xlow.data();
        s.xupp = xupp.data();
        s.xmul = xmul.data();
        s.F = F.data();
        s.Flow = Flow.data();
        s.Fupp = Fupp.data();
        s.Fmul = Fmul.data();
        s.xstate = xstate.data();
        s.Fstate = Fstate.data();
        s.xnames = xnames;
        s.Fnames = Fnames;
        // SNOPT takes a count of 1 to mean that no names are supplied, so the 8-character arrays
        // are mere placeholders.
        s.nxnames = s.nFnames = 1;
    }
};

// Lets the callback look at the very arrays given to the optimiser. Both pointers must be set
// before a solve gets as far as calling oneVariable(), which reads them unchecked.
int* seenIGfun = nullptr;
int* seenJGvar = nullptr;
bool indicesFromOne = true;

// min (x - 1)^2, and a second row x; checks the structure the kit holds.
void oneVariable(int*, int*, double x[], int*, int*, double F[], int*, int*, double G[], char*, int*, int*, int*,
                 double*, int*)
{
    // Accumulated with &=, so one call with wrong indices stays visible after later correct ones.
    // The stored rows {0, 1} must appear as {1, 2} and the columns {0, 0} as {1, 1}.
    indicesFromOne &= seenIGfun[0] == 1 && seenIGfun[1] == 2 && seenJGvar[0] == 1 && seenJGvar[1] == 1;
    F[0] = (x[0] - 1.0) * (x[0] - 1.0);
    F[1] = x[0];
    // G follows the order of iGfun and jGvar: first the derivative of the objective, then that of
    // the second row.
    G[0] = 2.0 * (x[0] - 1.0);
    G[1] = 1.0;
}

TEST_F(SnoptOptimizer, SolveCountsIndicesFromOneOnlyDuringTheKitsCall)
{
    SNOPTOptimizer s(print, ".");
    OneVariable p;
    p.into(s);
    s.usrfun = oneVariable;
    s.setProblemName("P");
    // The name is padded on the left to the 8 characters SNOPT uses for names.
    EXPECT_EQ(s.probName, "       P");
    seenIGfun = p.iGfun.data();
    seenJGvar = p.jGvar.data();
    indicesFromOne = true;
    std::vector<double> x, F;
    // The second round starts from what the first left behind. If the shift were not undone, or
    // its flags stayed set, the indices would be wrong on entry to the second solve.
    for (int round = 0; round < 2; ++round) {
        s.solve(0, x, F);
        EXPECT_TRUE(indicesFromOne);
        // SNOPT's code 1 reports that the optimality conditions are satisfied.
        EXPECT_EQ(s.inform, 1);
        ASSERT_EQ(x.size(), 1u);
        ASSERT_EQ(F.size(), 2u);
        EXPECT_NEAR(x[0], 1.0, 1e-6);
        // Exact equality holds because the second row is a plain copy of x, so F must have been
        // evaluated at the very point returned.
        EXPECT_EQ(F[1], x[0]);
        EXPECT_EQ(s.ObjRow, 0);
        EXPECT_EQ(p.iGfun, (std::vector<int>{0, 1}));
        EXPECT_EQ(p.jGvar, (std::vector<int>{0, 0}));
        EXPECT_FALSE(s.objRowConverted);
        EXPECT_FALSE(s.indicesConverted);
    }
}

// Sets up the one-variable problem, spoils it with `unset` and solves.
void solveSpoiled(const std::string& print, void (*unset)(SNOPTOptimizer&))
{
    SNOPTOptimizer s(print, ".");
    OneVariable p;
    p.into(s);
    s.usrfun = oneVariable;
    // Must come after into(), which would otherwise set the spoiled field again.
    unset(s);
    std::vector<double> x, F;
    s.solve(0, x, F);
}

TEST_F(SnoptOptimizer, AMissingInputEndsTheRunNamingIt)
{
    const std::string stars(52, '*');
    // Death tests match the error output as a regular expression, so literal() is needed for the
    // stars, dots and parentheses to stand for themselves.
    const auto message = [&](const std::string& name) {
        return literal(stars + "\nError: " + name + " must be set prior to call to \n" +
                       "SNOPTOptimizer::solve() or SNOPTOptimizer::computeJac()!\n" + stars + "\n");
    };
    const struct {
        const char* name;
        void (*unset)(SNOPTOptimizer&);
    } cases[] = {
        {"n", [](SNOPTOptimizer& s) { s.n = 0; }},
        {"neF", [](SNOPTOptimizer& s) { s.neF = 0; }},
        {"xmul", [](SNOPTOptimizer& s) { s.xmul = nullptr; }},
        {"Fnames", [](SNOPTOptimizer& s) { s.Fnames = nullptr; }},
        {"nFnames", [](SNOPTOptimizer& s) { s.nFnames = 0; }},
        {"usrfun", [](SNOPTOptimizer& s) { s.usrfun = nullptr; }},
        {"lenG", [](SNOPTOptimizer& s) { s.lenG = -1; }},
        {"jGvar", [](SNOPTOptimizer& s) { s.jGvar = nullptr; }},
    };
    // In this style the child process runs the test afresh from its start, instead of going on
    // from a fork of the present state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases)
        EXPECT_EXIT(solveSpoiled(print, c.unset), ::testing::ExitedWithCode(1), message(c.name)) << c.name;
    // A negative neA is reported with a message of its own, unlike a negative lenG in the table
    // above.
    EXPECT_EXIT(solveSpoiled(print, [](SNOPTOptimizer& s) { s.neA = -1; }), ::testing::ExitedWithCode(1),
                literal("Warning: neA and neG must be set before calling SNOPTOptimizer::solve()\n"));
}

TEST_F(SnoptOptimizer, DefaultOptionsFollowTheOptimisationType)
{
    // The settings are one shared instance, so a copy is kept and put back at the end; otherwise
    // the values below would leak into later tests.
    OptimizationSettings& settings = OptimizationSettings::instance();
    const OptimizationSettings saved = settings;
    settings.perturbationMin = 1e-7;
    settings.maxIterations = 12;
    settings.constraintTolerance = 0.02;
    // Production optimisation maximises (direction 1) with a derivative line search; history
    // matching minimises (direction -1) without one.
    const struct {
        int type;
        double direction, linesearch;
    } cases[] = {{OptimizationSettings::kProductionOptimization, 1.0, 1.0},
                 {OptimizationSettings::kHistoryMatching, -1.0, 0.0}};
    for (const auto& c : cases) {
        settings.optimizationType = c.type;
        SNOPTOptimizer s(print, ".");
        setSnoptDefaultOptions(s);
        EXPECT_EQ(s.inform, 0);
        EXPECT_EQ(option(s, "Maximize"), c.direction);
        EXPECT_EQ(option(s, "Derivative linesearch"), c.linesearch);
        EXPECT_EQ(option(s, "Difference interval"), 1e-7);
        // Derived from the perturbation, not set separately: twice 1e-7.
        EXPECT_EQ(option(s, "Central difference interval"), 2e-7);
        // Spelt with other capitals than in the specs file test: option names are found regardless
        // of case.
        EXPECT_EQ(option(s, "Major Iterations Limit"), 12.0);
        EXPECT_EQ(option(s, "Major feasibility tolerance"), 0.02);
        EXPECT_EQ(option(s, "Verify level"), -1.0);
        EXPECT_EQ(option(s, "System information"), 0.0);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    settings.optimizationType = OptimizationSettings::kTypeUnknown;
    // The message goes to standard output while a death test reads only standard error, hence the
    // redirection inside the child.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            SNOPTOptimizer s(print, ".");
            setSnoptDefaultOptions(s);
        },
        ::testing::ExitedWithCode(255), literal("Error: no existing type of optimization is defined for SNOPT.\n"));
    settings = saved;
}

} // namespace
