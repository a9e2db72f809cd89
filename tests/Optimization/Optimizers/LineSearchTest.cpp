// Bracketing and Brent line minimisation on functions with known minimisers
// (a parabola, a quartic), and the marks of a line that only descends.

#include "Optimization/Optimizers/LineSearch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using line_search::Bracket;
using line_search::Marks;

struct Line {
    const char* name;
    double (*f)(double);
    double minimiser;
};

const Line kLines[] = {
    {"parabola", [](double t) { return (t - 3.0) * (t - 3.0) + 2.0; }, 3.0},
    // 4 (t - 1.7)^3 + 1 = 0 at t = 1.7 - 0.25^(1/3).
    {"quartic", [](double t) { return std::pow(t - 1.7, 4) + t; }, 1.7 - std::cbrt(0.25)},
};

TEST(LineSearch, BracketThenBrentFindTheMinimiser)
{
    for (const Line& line : kLines) {
        SCOPED_TRACE(line.name);
        int evaluations = 0;
        const line_search::LineFunction f = [&](double t) {
            ++evaluations;
            return line.f(t);
        };
        Bracket b;
        b.AX = 0.0;
        b.BX = 1e-2;
        b.FA = f(b.AX);
        b.FB = f(b.BX);
        int counter = 2;
        Marks marks;
        line_search::mnbrak(f, b, 30, counter, marks);
        EXPECT_FALSE(marks.br);
        EXPECT_FALSE(marks.up);
        EXPECT_EQ(counter, evaluations);
        // A bracket: BX between AX and CX, its value below both, the
        // minimiser inside.
        EXPECT_GT((b.BX - b.AX) * (b.CX - b.BX), 0.0);
        EXPECT_LE(b.FB, b.FA);
        EXPECT_LE(b.FB, b.FC);
        EXPECT_LE(std::min(b.AX, b.CX), line.minimiser);
        EXPECT_GE(std::max(b.AX, b.CX), line.minimiser);

        const double tolerance = 1e-5;
        int iterations = 0;
        line_search::Brent(f, b, tolerance, 100, iterations, marks);
        EXPECT_FALSE(marks.cv);
        EXPECT_GT(iterations, 0);
        EXPECT_NEAR(b.BX, line.minimiser, 4.0 * tolerance * std::fabs(line.minimiser) + 1e-12);
        EXPECT_EQ(b.FB, line.f(b.BX));
    }
}

TEST(LineSearch, BrentWithoutEnoughIterationsMarksNoConvergenceAndKeepsItsBest)
{
    const line_search::LineFunction f = [](double t) { return std::pow(t - 1.7, 4) + t; };
    Bracket b{0.0, 1.0, 3.0, f(0.0), f(1.0), f(3.0)};
    int iterations = 0;
    Marks marks;
    line_search::Brent(f, b, 1e-10, 2, iterations, marks);
    EXPECT_TRUE(marks.cv);
    EXPECT_EQ(iterations, 2);
    EXPECT_LE(b.FB, f(1.0));
    EXPECT_EQ(b.FB, f(b.BX));
}

// f(t) = t falls only towards negative steps: the first steps shrink, then
// the search turns round (up) and runs out of evaluations (br).
TEST(LineSearch, ALineThatOnlyFallsBackwardsTurnsRoundAndGivesUp)
{
    int evaluations = 0;
    const line_search::LineFunction f = [&](double t) {
        ++evaluations;
        return t;
    };
    Bracket b;
    b.AX = 0.0;
    b.BX = 1.0;
    b.FA = f(b.AX);
    b.FB = f(b.BX);
    int counter = 2;
    Marks marks;
    line_search::mnbrak(f, b, 10, counter, marks);
    EXPECT_TRUE(marks.up);
    EXPECT_TRUE(marks.br);
    EXPECT_EQ(counter, 10);
    EXPECT_EQ(evaluations, 10);
    // Turned round: the bracket now runs towards negative steps.
    EXPECT_LT(b.CX, b.BX);
}

} // namespace
