#include "Common/FatalError.h"

#include <cstdlib>
#include <ostream>

#include "Common/Logger.h"

void endRun(int exitCode)
{
    Logger& logger = Logger::instance();
    logger.channel(kErrorLevel) << std::flush;
    logger.closeAll(true);
    std::exit(exitCode);
}

void fatalError(const std::string& message, int exitCode, int level)
{
    Logger::instance().channel(level) << message << std::flush;
    endRun(exitCode);
}
