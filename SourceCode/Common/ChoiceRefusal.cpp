/*
 * Builds the opening line of a refusal from the rejected word and the chosen spelling; the
 * header's templates append the allowed words.
 */
#include "Common/ChoiceRefusal.h"

std::string refusalHeading(std::string_view word, RefusalHeading heading)
{
    const std::string w(word);
    switch (heading) {
    case RefusalHeading::Colon:
        return "you should not enter " + w + " but one of the following:\n";
    case RefusalHeading::QuotedColon:
        return "you should not enter '" + w + "' but one of the following:\n";
    case RefusalHeading::Capitalised:
        return "You should not enter " + w + " but one of the following\n";
    }
    // Reached only by a value outside the three enumerators.
    return {};
}
