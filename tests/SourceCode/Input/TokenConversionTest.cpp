// Token conversion: token -> value, with the refusals, their messages and
// what the target holds afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Input/TokenConversion.h"

namespace {

// The tables compare these texts with the whole captured output, so wording, final newline and the
// absence of any other print are all checked.
const char* const kNoDefault = "No default value is available\n";
const char* const kConversion = "Conversion to Numerical type error\n";
const char* const kNegative = "Parameter is negative\n";

// One row is one call: the token and two flags go in, and the return value, the target and the
// complete standard output are expected back.
template <class T>
struct Case {
    const char* token;
    bool allowDefault;
    bool nonNegative;
    bool result;
    T target;  // afterwards; the target starts at kStart
    const char* message;
};

// The start values are non-zero and differ from the numbers the tables expect to be stored, so an
// untouched target can be told from one set to 0 or to a parsed prefix.
constexpr int kStartInt = 5;
constexpr double kStartReal = 5.5;

TEST(ParseIntToken, GoldenTable)
{
    // A refusal does not imply an untouched target. Digits read before a bad character are stored:
    // "12abc" returns false and leaves 12, "0x10" stops at the x and leaves 0. With no digits, or
    // a value beyond int such as 2147483648, the target stays 5. "-5x" breaks two rules and
    // reports the conversion error, not the sign.
    const std::vector<Case<int>> cases = {
        {"*", true, false, true, kStartInt, ""},
        {"*", true, true, true, kStartInt, ""},
        {"*", false, true, false, kStartInt, kNoDefault},
        {"**", true, false, false, kStartInt, kConversion},
        {"*5", true, false, false, kStartInt, kConversion},
        {"", true, false, false, kStartInt, kConversion},
        {"abc", true, false, false, kStartInt, kConversion},
        {"-", true, false, false, kStartInt, kConversion},
        {"42", true, false, true, 42, ""},
        {"+7", true, false, true, 7, ""},
        {"-0", true, true, true, 0, ""},
        {" 42", true, false, true, 42, ""},
        {"010", true, false, true, 10, ""},
        {"08", true, false, true, 8, ""},
        {"12abc", true, false, false, 12, kConversion},
        {"1e3", true, false, false, 1, kConversion},
        {"2.5", true, false, false, 2, kConversion},
        {"0x10", true, false, false, 0, kConversion},
        {"2147483647", true, false, true, 2147483647, ""},
        {"-2147483648", true, false, true, -2147483647 - 1, ""},
        {"2147483648", true, false, false, kStartInt, kConversion},
        {"99999999999", true, false, false, kStartInt, kConversion},
        {"-5", true, false, true, -5, ""},
        {"-5", true, true, false, -5, kNegative},
        {"-5x", true, true, false, -5, kConversion},
    };
    for (const Case<int>& c : cases) {
        int target = kStartInt;
        // The capture ends before the checks run, because a failing EXPECT prints to standard
        // output too and would otherwise be swallowed.
        testing::internal::CaptureStdout();
        const bool result = parseIntToken(c.token, target, c.allowDefault, c.nonNegative);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << "token [" << c.token << "]";
        EXPECT_EQ(target, c.target) << "token [" << c.token << "]";
        EXPECT_EQ(out, c.message) << "token [" << c.token << "]";
    }
}

TEST(ParseRealToken, GoldenTable)
{
    // Overflow and underflow differ: "1e400" is refused and leaves 5.5, while "1e-400" is accepted
    // as 0. "1.5D3" stops at the D and leaves 1.5, since D is no exponent mark here.
    const std::vector<Case<double>> cases = {
        {"*", true, false, true, kStartReal, ""},
        {"*", false, false, false, kStartReal, kNoDefault},
        {"", true, false, false, kStartReal, kConversion},
        {".", true, false, false, kStartReal, kConversion},
        {"e3", true, false, false, kStartReal, kConversion},
        {"inf", true, false, false, kStartReal, kConversion},
        {"nan", true, false, false, kStartReal, kConversion},
        {"1e400", true, false, false, kStartReal, kConversion},
        {"-1e400", true, false, false, kStartReal, kConversion},
        {"1e3", true, false, true, 1000.0, ""},
        {"2.5e-1", true, true, true, 0.25, ""},
        {"+.5", true, false, true, 0.5, ""},
        {"5.", true, false, true, 5.0, ""},
        {"010", true, false, true, 10.0, ""},
        {"1E+2", true, false, true, 100.0, ""},
        {"1e-400", true, false, true, 0.0, ""},
        {"12abc", true, false, false, 12.0, kConversion},
        {"1e", true, false, false, 1.0, kConversion},
        {"1.5D3", true, false, false, 1.5, kConversion},
        {"0x10", true, false, false, 0.0, kConversion},
        {"-2.5", true, false, true, -2.5, ""},
        {"-2.5", true, true, false, -2.5, kNegative},
    };
    for (const Case<double>& c : cases) {
        double target = kStartReal;
        testing::internal::CaptureStdout();
        const bool result = parseRealToken(c.token, target, c.allowDefault, c.nonNegative);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << "token [" << c.token << "]";
        EXPECT_DOUBLE_EQ(target, c.target) << "token [" << c.token << "]";
        EXPECT_EQ(out, c.message) << "token [" << c.token << "]";
    }
}

TEST(ParseRealToken, NegativeZeroPassesTheSignCheck)
{
    // Starting from 1.0 shows that the zero is really written. Because -0.0 == 0.0, the equality
    // check cannot see the sign, so signbit checks that it survives.
    double target = 1.0;
    EXPECT_TRUE(parseRealToken("-0", target, false, true));
    EXPECT_EQ(target, 0.0);
    EXPECT_TRUE(std::signbit(target));
}

}  // namespace
