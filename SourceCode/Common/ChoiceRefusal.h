#pragma once
// The refusal of a word that is not among the allowed ones (an option word
// of a keyword, a solver name, a model name):
//
//     <heading naming the word>
//     <the allowed words, one line each, as the caller gives them>
//
// written through the logger at kErrorLevel. The heading has one of three
// spellings, kept verbatim because users and scripts know them:
//   RefusalHeading::Colon        "you should not enter W but one of the following:\n"
//   RefusalHeading::QuotedColon  "you should not enter 'W' but one of the following:\n"
//   RefusalHeading::Capitalised  "You should not enter W but one of the following\n"
// refuseChoice then ends the run (FatalError.h); writeChoiceRefusal leaves
// that to the caller (a parser that reports and lets its caller decide).

#include <initializer_list>
#include <string_view>

#include "Common/FatalError.h"
#include "Common/Logger.h"

enum class RefusalHeading { Colon, QuotedColon, Capitalised };

// Writes the heading for `word` and returns the channel for the lines.
LogChannel& writeRefusalHeading(std::string_view word, RefusalHeading heading);

// The heading, then every line of `lines` (strings written as given,
// including their tabs and line ends).
template <class Lines>
void writeChoiceRefusal(std::string_view word, RefusalHeading heading, const Lines& lines)
{
    LogChannel& log = writeRefusalHeading(word, heading);
    for (const auto& line : lines) log << line;
}
inline void writeChoiceRefusal(std::string_view word, RefusalHeading heading,
                               std::initializer_list<std::string_view> lines)
{
    writeChoiceRefusal<std::initializer_list<std::string_view>>(word, heading, lines);
}

// writeChoiceRefusal, then endRun(exitCode).
template <class Lines>
[[noreturn]] void refuseChoice(std::string_view word, RefusalHeading heading, const Lines& lines,
                               int exitCode = kExitInputError)
{
    writeChoiceRefusal(word, heading, lines);
    endRun(exitCode);
}
[[noreturn]] inline void refuseChoice(std::string_view word, RefusalHeading heading,
                                      std::initializer_list<std::string_view> lines,
                                      int exitCode = kExitInputError)
{
    refuseChoice<std::initializer_list<std::string_view>>(word, heading, lines, exitCode);
}
