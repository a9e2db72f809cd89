// The SQP kit behind the SNOPT interface: options and specs files, the
// dense structure of SNJAC, and SNOPTA on HS071 (known optimum), a
// maximisation against a bound, and a stop asked for by the user function.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "Platform/snopt/Snopt.h"

namespace {

// The three workspaces of one SNOPT problem. Options live in these arrays, so every call must get
// the same ones, and a fresh Kit starts again from the values sninit stores.
struct Kit {
    int lencw = snopt::kMinimumWorkspace, leniw = snopt::kMinimumWorkspace, lenrw = snopt::kMinimumWorkspace;
    // The character workspace is counted in words of eight characters, hence 8 bytes for each of
    // the lencw words.
    std::vector<char> cw = std::vector<char>(8 * snopt::kMinimumWorkspace, ' ');
    std::vector<int> iw = std::vector<int>(snopt::kMinimumWorkspace, 0);
    std::vector<double> rw = std::vector<double>(snopt::kMinimumWorkspace, 0.0);
    int iPrint = 0, iSumm = 0;

    Kit() { snopt::sninit(iPrint, iSumm, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw); }

    // Reads an option back from the integer and real workspaces. An unknown name fails the test
    // but does not end it, and the value returned is whatever v then holds.
    double option(const char* name)
    {
        double v = 0.0;
        EXPECT_TRUE(snopt::storedOption(name, iw.data(), rw.data(), v)) << name;
        return v;
    }
    // Passes one whole option entry, value included, as text. The tests expect 0 for an accepted
    // entry and 1 for a refused one; -1 beforehand shows up a result that was never written.
    int line(const char* text)
    {
        int inform = -1;
        snopt::snset(text, iPrint, iSumm, inform, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
        return inform;
    }
    // The name comes as text and the value apart; only options with an integer value accept it.
    int integer(const char* text, int value)
    {
        int inform = -1;
        snopt::snseti(text, value, iPrint, iSumm, inform, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
        return inform;
    }
    int real(const char* text, double value)
    {
        int inform = -1;
        snopt::snsetr(text, value, iPrint, iSumm, inform, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
        return inform;
    }
    // Writes the text to a temporary file, reads it as a specs file through unit 15 and returns
    // the inform of snspec. The process id in the name keeps test processes running side by side
    // from sharing a file.
    int specs(const std::string& text)
    {
        // A file of this process alone, removed again.
        const std::string name =
            (std::filesystem::temp_directory_path() / ("trux_snopt_" + std::to_string(getpid()) + ".spc")).string();
        FILE* f = std::fopen(name.c_str(), "w");
        std::fputs(text.c_str(), f);
        // Closed before the unit opens it, so that the buffered text has reached the file.
        std::fclose(f);
        int unit = 15, mode = 1, length = static_cast<int>(name.size()), inform = -1;
        snopt::snOpenUnit(unit, name.c_str(), mode, length);
        snopt::snspec(unit, inform, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
        snopt::snCloseUnit(unit);
        std::remove(name.c_str());
        return inform;
    }
};

TEST(SnoptKit, OptionEntriesStoreWhatTheyName)
{
    Kit kit;
    // The direction is stored as a sign: -1 after sninit, 1 once Maximize is given.
    EXPECT_EQ(kit.option("Minimize"), -1.0);
    EXPECT_EQ(kit.line("Maximize"), 0);
    EXPECT_EQ(kit.option("Maximize"), 1.0);
    EXPECT_EQ(kit.integer("Major Iterations Limit", 17), 0);
    // Names match whatever their case and the blanks or tabs between the words.
    EXPECT_EQ(kit.option("major  iterations\tlimit"), 17.0);
    EXPECT_EQ(kit.real("Major optimality tolerance", 2.5e-7), 0);
    EXPECT_EQ(kit.option("Major optimality tolerance"), 2.5e-7);
    EXPECT_EQ(kit.integer("Total real workspace   ", 900), 0);  // trailing blanks
    EXPECT_EQ(kit.option("Total real workspace"), 900.0);
    EXPECT_EQ(kit.line("Solution  yes"), 0);
    EXPECT_EQ(kit.line("System information  No"), 0);
    EXPECT_EQ(kit.option("System information"), 0.0);
    // The text from the asterisk on is dropped, leaving 1.0e+15 as the value.
    EXPECT_EQ(kit.line("Infinite bound 1.0e+15  * a comment"), 0);
    EXPECT_EQ(kit.option("Infinite bound"), 1e15);
    // Unknown names, a value of the wrong kind, a missing value.
    EXPECT_EQ(kit.line("Frobnicate 3"), 1);
    EXPECT_EQ(kit.integer("Infinite bound", 3), 1);
    EXPECT_EQ(kit.real("Major Iterations Limit", 3.0), 1);
    EXPECT_EQ(kit.line("Major Iterations Limit"), 1);
    EXPECT_EQ(kit.line("Solution maybe"), 1);
}

TEST(SnoptKit, SpecsFilesGiveTheirInform)
{
    struct Case {
        const char* text;
        int inform;
    };
    // 101 needs a Begin and an End. Without a Begin the result is 132, without an End 133, with
    // Endrun ahead of Begin 134, and with bad entries between them 136.
    const Case cases[] = {
        {"* options\nBegin  production\n  Maximize\n  Major iterations limit  40\nEnd\n", 101},
        {"\r\nBEGIN\r\nMajor feasibility tolerance 1e-3\r\nEND\r\n", 101},
        {"Maximize\n", 132},
        {"", 132},
        {"Begin\nMaximize\n", 133},
        {"Endrun\nBegin\nMaximize\nEnd\n", 134},
        {"Begin\nMaximize\nNo such option\nMajor iterations limit x\nEnd\n", 136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Kit kit;
        EXPECT_EQ(kit.specs(c.text), c.inform);
    }
    // A new Kit, as those of the loop are gone; this one checks that the entries in the file were
    // stored, not just counted as read.
    Kit kit;
    ASSERT_EQ(kit.specs(cases[0].text), 101);
    EXPECT_EQ(kit.option("Maximize"), 1.0);
    EXPECT_EQ(kit.option("Major iterations limit"), 40.0);
    int unit = 15, inform = 0;
    // specs() has closed unit 15, so reading from it again must give 131.
    snopt::snspec(unit, inform, kit.cw.data(), kit.lencw, kit.iw.data(), kit.leniw, kit.rw.data(), kit.lenrw);
    EXPECT_EQ(inform, 131) << "no unit open";
}

// HS071: min x0 x3 (x0 + x1 + x2) + x2, x0 x1 x2 x3 >= 25,
// sum x^2 = 40, 1 <= x <= 5; optimum 17.0140173 at (1, 4.743, 3.82115, 1.37941).
struct Calls {
    // The user function has a fixed signature, so the tests share this global with it and must
    // reset it before each solve.
    int count = 0;
    // Points are compared by exact coordinates; only a bit-equal repeat, or one differing in the
    // sign of a zero, counts as the same point.
    std::set<std::vector<double>> points;
    bool repeated = false;
    // 0 means that no stop is asked for.
    int stopAfter = 0;
} calls;

// Fills the three functions and their twelve derivatives at x, and keeps the record in calls. At
// the start point (1, 5, 5, 1) F is 16, 25, 52 and the first row of G is 12, 1, 2, 11.
void hs071(int* status, int* n, double x[], int* needF, int*, double F[], int* needG, int* neG, double G[], char*,
           int*, int*, int*, double*, int*)
{
    ++calls.count;
    std::vector<double> point(x, x + *n);
    // insert reports false for a point already in the set, and the flag then stays set for the
    // rest of the solve.
    calls.repeated |= !calls.points.insert(point).second;
    EXPECT_EQ(*needF, 1);
    EXPECT_EQ(*needG, 1);
    EXPECT_EQ(*neG, 12);
    F[0] = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
    F[1] = x[0] * x[1] * x[2] * x[3];
    F[2] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
    // Row by row, four derivatives for each function. This order must match the iGfun and jGvar
    // that snjac fills in.
    const double g[12] = {x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1, x[0] * (x[0] + x[1] + x[2]),
                          x[1] * x[2] * x[3], x[0] * x[2] * x[3], x[0] * x[1] * x[3], x[0] * x[1] * x[2],
                          2 * x[0], 2 * x[1], 2 * x[2], 2 * x[3]};
    std::memcpy(G, g, sizeof g);
    // Asked for only after F and G are complete, so the stopped solve can hand back the functions
    // of this point.
    if (calls.stopAfter > 0 && calls.count >= calls.stopAfter) *status = -2;
}

// HS071 with every argument of snjac and snopta. The constructor finds the derivative structure,
// and solve() uses it; options go into kit between the two.
struct Hs071 {
    Kit kit;
    // lenA and neA are 0, so there is no separate linear part and the user function gives all of
    // F. objRow counts from one and names F[0] as the objective.
    int n = 4, neF = 3, lenA = 0, neA = 0, lenG = 12, neG = 12, nxnames = 1, nFnames = 1, objRow = 1, start = 0;
    double objAdd = 0.0;
    std::vector<int> iGfun = std::vector<int>(12), jGvar = std::vector<int>(12);
    std::vector<double> x{1, 5, 5, 1}, xlow{1, 1, 1, 1}, xupp{5, 5, 5, 5}, xmul = std::vector<double>(4);
    // The objective row is free, the product has only its lower bound 25, and equal bounds of 40
    // make the sum of squares an equation.
    std::vector<double> F = std::vector<double>(3), Flow{-1e20, 25, 40}, Fupp{1e20, 1e20, 40};
    std::vector<double> Fmul = std::vector<double>(3);
    std::vector<int> xstate = std::vector<int>(4), Fstate = std::vector<int>(3);
    int inform = 0, mincw = 0, miniw = 0, minrw = 0, nS = 0, nInf = 0;
    double sInf = 0.0;

    // Fills iGfun, jGvar and neG, without which solve() would have no structure for G. inform
    // holds the result of snjac until solve() overwrites it.
    Hs071()
    {
        int dummy = 0;
        snopt::snjac(inform, neF, n, hs071, nullptr, nullptr, lenA, neA, nullptr, iGfun.data(), jGvar.data(), lenG,
                     neG, x.data(), xlow.data(), xupp.data(), mincw, miniw, minrw, nullptr, dummy, nullptr, dummy,
                     nullptr, dummy, kit.cw.data(), kit.lencw, kit.iw.data(), kit.leniw, kit.rw.data(), kit.lenrw);
    }
    void solve()
    {
        int dummy = 0;
        snopt::snopta(start, neF, n, nxnames, nFnames, objAdd, objRow, "HS071", hs071, nullptr, nullptr, lenA, neA,
                      nullptr, iGfun.data(), jGvar.data(), lenG, neG, xlow.data(), xupp.data(), "", Flow.data(),
                      Fupp.data(), "", x.data(), xstate.data(), xmul.data(), F.data(), Fstate.data(), Fmul.data(),
                      inform, mincw, miniw, minrw, nS, nInf, sInf, nullptr, dummy, nullptr, dummy, nullptr, dummy,
                      kit.cw.data(), kit.lencw, kit.iw.data(), kit.leniw, kit.rw.data(), kit.lenrw);
    }
};

TEST(SnoptKit, SnjacGivesTheDenseStructureCountedFromOne)
{
    Hs071 p;
    EXPECT_EQ(p.inform, 102);
    EXPECT_EQ(p.neA, 0);
    EXPECT_EQ(p.neG, 12);
    // Entry k pairs iGfun[k] with jGvar[k]: the sixth is (2, 2), the derivative of the product by
    // x[1].
    EXPECT_EQ(p.iGfun, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    EXPECT_EQ(p.jGvar, (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(p.mincw, snopt::kMinimumWorkspace);
}

TEST(SnoptKit, SnoptaReachesTheOptimumOfHs071CallingOncePerPoint)
{
    // Reset before the problem is built, because the constructor already hands hs071 to snjac.
    calls = Calls();
    Hs071 p;
    // Tighter tolerances, so that the result can be held to 1e-6 in the objective and 1e-5 in x.
    p.kit.real("Major optimality tolerance", 1e-10);
    p.kit.real("Major feasibility tolerance", 1e-8);
    p.solve();
    EXPECT_EQ(p.inform, 1);
    EXPECT_NEAR(p.F[0], 17.0140173, 1e-6);
    const double expected[] = {1.0, 4.7429994, 3.8211503, 1.3794082};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(p.x[j], expected[j], 1e-5) << j;
    EXPECT_FALSE(calls.repeated) << "the user function was called twice at one point";
    EXPECT_EQ(p.nInf, 0);
    // F is that of the x handed back.
    EXPECT_DOUBLE_EQ(p.F[1], p.x[0] * p.x[1] * p.x[2] * p.x[3]);
}

TEST(SnoptKit, AUserStopEndsTheSolveWithTheFunctionsOfTheLastPoint)
{
    calls = Calls();
    calls.stopAfter = 3;
    Hs071 p;
    p.solve();
    EXPECT_EQ(p.inform, 71);
    // The third call asks for the stop and no further call may follow it.
    EXPECT_EQ(calls.count, 3);
    const double* x = p.x.data();
    EXPECT_DOUBLE_EQ(p.F[0], x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]);
}

// max -(x - 2)^2 on [0, 1], the upper bound given as 1; an "infinite"
// lower bound of the constraint row leaves no constraint.
void parabola(int*, int*, double x[], int*, int*, double F[], int*, int*, double G[], char*, int*, int*, int*,
              double*, int*)
{
    // The objective peaks at 2, outside the bounds. Its slope at x = 1 is still 2, so a
    // maximisation ends against the upper bound.
    F[0] = -(x[0] - 2.0) * (x[0] - 2.0);
    F[1] = x[0];
    G[0] = -2.0 * (x[0] - 2.0);
    G[1] = 1.0;
}

TEST(SnoptKit, MaximizeMovesToTheUpperBound)
{
    Kit kit;
    ASSERT_EQ(kit.line("Maximize"), 0);
    int n = 1, neF = 2, lenA = 0, neA = 0, lenG = 2, neG = 2, names = 1, objRow = 1, start = 0, inform = 0;
    int mincw = 0, miniw = 0, minrw = 0, nS = 0, nInf = 0, dummy = 0;
    // The added constant is 1, yet F[0] is expected as -1, the bare value of the function at x =
    // 1: the constant stays out of F.
    double objAdd = 1.0, sInf = 0.0;
    // The structure is written by hand instead of by snjac: both functions depend on the single
    // variable, counted from one.
    int iGfun[2] = {1, 2}, jGvar[2] = {1, 1}, xstate[1], Fstate[2];
    double x[1] = {0.1}, xlow[1] = {0.0}, xupp[1] = {1.0}, xmul[1], F[2], Flow[2] = {-1e20, -1e20},
           Fupp[2] = {1e20, 1e20}, Fmul[2];
    snopt::snopta(start, neF, n, names, names, objAdd, objRow, "P", parabola, nullptr, nullptr, lenA, neA, nullptr,
                  iGfun, jGvar, lenG, neG, xlow, xupp, "", Flow, Fupp, "", x, xstate, xmul, F, Fstate, Fmul, inform,
                  mincw, miniw, minrw, nS, nInf, sInf, nullptr, dummy, nullptr, dummy, nullptr, dummy, kit.cw.data(),
                  kit.lencw, kit.iw.data(), kit.leniw, kit.rw.data(), kit.lenrw);
    EXPECT_EQ(inform, 1);
    EXPECT_DOUBLE_EQ(x[0], 1.0);
    EXPECT_DOUBLE_EQ(F[0], -1.0);
}

} // namespace
