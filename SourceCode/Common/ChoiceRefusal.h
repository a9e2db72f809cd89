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
// refuseChoice ends the run with it (FatalError.h); writeChoiceRefusal leaves
// that to the caller (a parser that reports and lets its caller decide).

#include <initializer_list>
#include <string>
#include <string_view>

#include "Common/FatalError.h"
#include "Common/Logger.h"

enum class RefusalHeading { Colon, QuotedColon, Capitalised };

// The heading for `word`, as text.
std::string refusalHeading(std::string_view word, RefusalHeading heading);

// The heading, then every line of `lines` (strings written as given,
// including their tabs and line ends), as text.
template <class Lines>
std::string choiceRefusal(std::string_view word, RefusalHeading heading, const Lines& lines)
{
    std::string text = refusalHeading(word, heading);
    for (const auto& line : lines) text += line;
    return text;
}

// Writes choiceRefusal through the logger at kErrorLevel.
template <class Lines>
void writeChoiceRefusal(std::string_view word, RefusalHeading heading, const Lines& lines)
{
    Logger::instance().channel(kErrorLevel) << choiceRefusal(word, heading, lines);
}
inline void writeChoiceRefusal(std::string_view word, RefusalHeading heading,
                               std::initializer_list<std::string_view> lines)
{
    writeChoiceRefusal<std::initializer_list<std::string_view>>(word, heading, lines);
}

// Ends the run with choiceRefusal as its message (fatalError).
template <class Lines>
[[noreturn]] void refuseChoice(std::string_view word, RefusalHeading heading, const Lines& lines,
                               int exitCode = kExitInputError)
{
    fatalError(choiceRefusal(word, heading, lines), exitCode);
}
[[noreturn]] inline void refuseChoice(std::string_view word, RefusalHeading heading,
                                      std::initializer_list<std::string_view> lines,
                                      int exitCode = kExitInputError)
{
    refuseChoice<std::initializer_list<std::string_view>>(word, heading, lines, exitCode);
}
