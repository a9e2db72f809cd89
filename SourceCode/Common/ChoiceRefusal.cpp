#include "Common/ChoiceRefusal.h"

LogChannel& writeRefusalHeading(std::string_view word, RefusalHeading heading)
{
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    switch (heading) {
    case RefusalHeading::Colon:
        log << "you should not enter " << word << " but one of the following:\n";
        break;
    case RefusalHeading::QuotedColon:
        log << "you should not enter '" << word << "' but one of the following:\n";
        break;
    case RefusalHeading::Capitalised:
        log << "You should not enter " << word << " but one of the following\n";
        break;
    }
    return log;
}
