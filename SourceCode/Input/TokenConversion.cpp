/*
 * Converts a whole token to an int or a double and classifies the result. The parse functions call
 * the check functions, which hand the shared checkToken a scanner for their type; the scanner
 * returns the leading number and the index after it, and checkToken then judges the rest of the
 * token and the sign. Only the parse functions log, through reported, so a caller wanting its own
 * message uses the check functions.
 */
#include "Input/TokenConversion.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "Common/Logger.h"
#include "Input/RealScan.h"

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class Scan { NoNumber, OutOfRange, Number };

void report(const char* message) { Logger::instance().channel(kErrorLevel) << message << std::flush; }

// Longest decimal integer at the start of `s` (after blanks): sign, digits.
// `end` is the index after it.
Scan scanInt(std::string_view s, int& value, std::size_t& end)
{
    std::size_t i = 0;
    while (i < s.size() && isCSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size() || !isDigit(s[i])) return Scan::NoNumber;
    // The limit is on the magnitude, and the negative side reaches one further: -2147483648 is
    // accepted, 2147483648 is out of range.
    const std::int64_t limit = negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1;
    std::int64_t v = 0;
    bool overflow = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        v = v * 10 + (s[i] - '0');
        // Clamping keeps the 64-bit product from overflowing however many digits follow, while the
        // loop still runs to the end of the number.
        if (v > limit) {
            overflow = true;
            v = limit;
        }
    }
    end = i;
    if (overflow) return Scan::OutOfRange;
    value = static_cast<int>(negative ? -v : v);
    return Scan::Number;
}

// Longest real at the start of `s` (after blanks): sign, digits with an
// optional decimal point, an optional exponent 'e'/'E' with optional sign.
Scan scanReal(std::string_view s, double& value, std::size_t& end)
{
    RealExtent r;
    if (!findLeadingReal(s, false, r)) return Scan::NoNumber;
    end = r.end;
    const double v = convertReal(s, r);
    // ERANGE alone is not enough: a finite result, such as a value that underflowed towards zero,
    // is kept.
    if (errno == ERANGE && std::isinf(v)) return Scan::OutOfRange;
    value = v;
    return Scan::Number;
}

// Order matters: the default marker is tested before scanning, and trailing characters before the
// sign, so "-5x" is NotANumber, not Negative.
template <class T, class Scanner>
TokenCheck checkToken(const std::string& token, T& target, bool allowDefault, bool nonNegative, Scanner scan)
{
    if (token == "*") return allowDefault ? TokenCheck::Accepted : TokenCheck::DefaultRefused;
    T value{};
    std::size_t end = 0;
    if (scan(token, value, end) != Scan::Number) return TokenCheck::NotANumber;
    // Stored before the remaining checks, so a refused "12abc" still leaves 12 in the target.
    target = value;
    // Trailing blanks are no characters of the token's own.
    while (end < token.size() && isCSpace(token[end])) ++end;
    if (end != token.size()) return TokenCheck::NotANumber;
    // A real -0.0 passes, as it does not compare below zero.
    if (nonNegative && target < T(0)) return TokenCheck::Negative;
    return TokenCheck::Accepted;
}

// Logs the reason for a refusal and reduces the check to a bool; Accepted logs nothing.
bool reported(TokenCheck check)
{
    switch (check) {
    case TokenCheck::Accepted: return true;
    case TokenCheck::DefaultRefused: report("No default value is available\n"); break;
    case TokenCheck::NotANumber: report("Conversion to Numerical type error\n"); break;
    case TokenCheck::Negative: report(kNegativeParameterMessage); break;
    }
    return false;
}

}  // namespace

TokenCheck checkIntToken(const std::string& token, int& target, bool allowDefault, bool nonNegative)
{
    return checkToken(token, target, allowDefault, nonNegative, scanInt);
}

TokenCheck checkRealToken(const std::string& token, double& target, bool allowDefault, bool nonNegative)
{
    return checkToken(token, target, allowDefault, nonNegative, scanReal);
}

bool parseIntToken(const std::string& token, int& target, bool allowDefault, bool nonNegative)
{
    return reported(checkIntToken(token, target, allowDefault, nonNegative));
}

bool parseRealToken(const std::string& token, double& target, bool allowDefault, bool nonNegative)
{
    return reported(checkRealToken(token, target, allowDefault, nonNegative));
}
