#pragma once
// Conversion of one keyword token into a number, with the default marker,
// a whole-token check and an optional refusal of negative values.
//
//   token "*"        allowDefault: true, target unchanged
//                    otherwise "No default value is available\n", false
//   no number / out of range
//                    "Conversion to Numerical type error\n", false,
//                    target unchanged
//   number followed by other characters (12abc, 1e3 as int, 0x10)
//                    "Conversion to Numerical type error\n", false,
//                    target holds the leading number
//   negative with nonNegative
//                    "Parameter is negative\n", false, target holds it
//
// Accepted forms: optional leading blanks, optional sign, decimal digits
// (integers are decimal only); reals also take a fraction and an exponent
// introduced by 'e' or 'E'.  Messages go to the level-0 log channel.  The
// functions never end the process: the caller decides what a refusal means.

#include <string>

// The message of a negative number refused by the sign check.
inline constexpr const char* kNegativeParameterMessage = "Parameter is negative\n";

bool parseIntToken(const std::string& token, int& target, bool allowDefault, bool nonNegative);
bool parseRealToken(const std::string& token, double& target, bool allowDefault, bool nonNegative);

// What the conversion above makes of a token, without its messages (the
// targets as above).
enum class TokenCheck { Accepted, DefaultRefused, NotANumber, Negative };
TokenCheck checkIntToken(const std::string& token, int& target, bool allowDefault, bool nonNegative);
TokenCheck checkRealToken(const std::string& token, double& target, bool allowDefault, bool nonNegative);
