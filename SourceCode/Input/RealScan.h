#pragma once
// Finding and converting the real number at the start of a token, shared by
// the record readers and the single-token conversion.

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <string_view>

// Where the longest real at the start of a token lies.
struct RealExtent {
    std::size_t start = 0;  // first character of the number (its sign, if any)
    std::size_t end = 0;    // one past its last character
    std::size_t exponentAt = std::string_view::npos;  // its exponent letter, if any
};

// Finds the longest real at the start of `s` (after blanks as the C library's
// isspace knows them): an optional sign, digits with an optional decimal
// point (at least one digit in all), and an optional exponent: a letter 'e'
// or 'E' (also 'd' or 'D' with `dExponent`), an optional sign and at least
// one digit.  A letter not followed so is no part of the number.  False when
// `s` starts with no number.  Always inlined: it runs once per value of
// every numeric record, and the caller's choice of exponent letters then
// costs nothing.
[[gnu::always_inline]] inline bool findLeadingReal(std::string_view s, bool dExponent, RealExtent& r)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < s.size() &&
           (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\v' || s[i] == '\f' || s[i] == '\r'))
        ++i;
    r.start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        for (; i < s.size() && isDigit(s[i]); ++i) ++digits;
    }
    if (digits == 0) return false;
    r.end = i;
    r.exponentAt = std::string_view::npos;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || (dExponent && (s[i] == 'd' || s[i] == 'D')))) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && isDigit(s[j])) {
            r.exponentAt = i;
            while (j < s.size() && isDigit(s[j])) ++j;
            r.end = j;
        }
    }
    return true;
}

// The "C" locale, so that the decimal point is '.' whatever the process
// locale is.
inline locale_t classicLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Value of the number `r` found in `s`, converted by the C library (which
// reads 'e' exponents only: the number is copied with its exponent letter
// written as 'e').  errno is cleared first, so that ERANGE afterwards tells
// an overflow or underflow.
inline double convertReal(std::string_view s, const RealExtent& r)
{
    char small[64];
    std::string large;
    const std::size_t len = r.end - r.start;
    char* buf = small;
    if (len >= sizeof(small)) {
        large.resize(len + 1);
        buf = large.data();
    }
    for (std::size_t k = 0; k < len; ++k) buf[k] = s[r.start + k];
    if (r.exponentAt != std::string_view::npos) buf[r.exponentAt - r.start] = 'e';
    buf[len] = '\0';
    errno = 0;
    return strtod_l(buf, nullptr, classicLocale());
}
