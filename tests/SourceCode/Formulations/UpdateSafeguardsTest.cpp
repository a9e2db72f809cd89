// The non-finite scan of a cell row: every width (whole groups of four and
// the columns left over), every column and every kind of non-finite value is
// caught and named, the first one when there are several, and rows of
// extreme finite values (which overflow a plain sum) pass without a word.

#include <cfloat>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FormulationTestSupport.h"
#include "Formulations/UpdateSafeguards.h"
#include "ovrix/ADscalar.h"

using namespace formulation_test;
using ovrix::ADscalar;

namespace {

std::vector<ADscalar> rowOf(int width, double fill)
{
    std::vector<ADscalar> row(static_cast<std::size_t>(width));
    for (int j = 0; j < width; ++j) row[static_cast<std::size_t>(j)] = fill + 0.25 * j;
    return row;
}

struct Bad {
    double value;
    const char* printed;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

const Bad kBadValues[] = {{std::numeric_limits<double>::quiet_NaN(), "nan"},
                          {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
                          {kInf, "inf"},
                          {-kInf, "-inf"}};

// 1 to 9 cover every count of columns left over after the groups of four;
// 59 is a row of many groups.
const int kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 59};

TEST(RejectNonFinite, EveryColumnOfEveryWidthIsCaughtAndNamed)
{
    for (int width : kWidths)
        for (const Bad& bad : kBadValues)
            for (int column = 0; column < width; ++column) {
                std::vector<ADscalar> row = rowOf(width, 1.0);
                row[static_cast<std::size_t>(column)] = bad.value;
                CoutCapture capture;
                const RowCheck check = update_safeguards::rejectNonFinite(row.data(), width);
                const std::string text = capture.text();
                EXPECT_EQ(check, RowCheck::Rejected) << "width " << width << " column " << column << " " << bad.printed;
                EXPECT_EQ(text, "vars[" + std::to_string(column) + "] = " + bad.printed + "\n")
                    << "width " << width;
            }
}

TEST(RejectNonFinite, FirstOfSeveralIsNamedAndColumnsBeyondTheWidthAreNotRead)
{
    struct Placed {
        int column;
        double value;
    };
    struct Case {
        int width;
        std::vector<Placed> bad;
        const char* expected;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{8, {{6, kNaN}, {2, kInf}}, "vars[2] = inf\n"},
                          {9, {{8, kNaN}, {0, -kInf}}, "vars[0] = -inf\n"},
                          {5, {{4, kInf}, {1, kNaN}, {3, kInf}}, "vars[1] = nan\n"},
                          // Infinities of opposite sign in one group of four.
                          {4, {{1, kInf}, {2, -kInf}}, "vars[1] = inf\n"},
                          // Only the first `width` columns belong to the row.
                          {4, {{4, kNaN}, {7, kInf}}, ""},
                          {6, {{6, kInf}}, ""}};
    for (const Case& c : cases) {
        std::vector<ADscalar> row = rowOf(c.width + 4, 1.0);
        for (const Placed& p : c.bad) row[static_cast<std::size_t>(p.column)] = p.value;
        CoutCapture capture;
        const RowCheck check = update_safeguards::rejectNonFinite(row.data(), c.width);
        const std::string text = capture.text();
        EXPECT_EQ(check, *c.expected ? RowCheck::Rejected : RowCheck::Accepted) << "width " << c.width;
        EXPECT_EQ(text, c.expected) << "width " << c.width;
    }
}

TEST(RejectNonFinite, ExtremeFiniteRowsPassSilently)
{
    const double fills[] = {DBL_MAX, -DBL_MAX, DBL_MIN, -0.0, 4.9e-324, 1e300};
    for (int width : kWidths)
        for (double fill : fills) {
            std::vector<ADscalar> row(static_cast<std::size_t>(width));
            for (int j = 0; j < width; ++j) row[static_cast<std::size_t>(j)] = j % 2 ? fill : -fill;
            CoutCapture capture;
            EXPECT_EQ(update_safeguards::rejectNonFinite(row.data(), width), RowCheck::Accepted)
                << "width " << width << " fill " << fill;
            EXPECT_EQ(capture.text(), "");
        }
    CoutCapture capture;
    EXPECT_EQ(update_safeguards::rejectNonFinite(nullptr, 0), RowCheck::Accepted);
    EXPECT_EQ(capture.text(), "");
}

} // namespace
