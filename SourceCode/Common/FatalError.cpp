#include "Common/FatalError.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "Common/Logger.h"

namespace {

void flushAndCloseLogs()
{
    Logger& logger = Logger::instance();
    logger.channel(kErrorLevel) << std::flush;
    logger.closeAll(true);
}

}  // namespace

void endRun(int exitCode)
{
    flushAndCloseLogs();
    std::exit(exitCode);
}

void fatalError(const std::string& message, int exitCode, int level)
{
    Logger::instance().channel(level) << message << std::flush;
    endRun(exitCode);
}

void fatalErrorOnStandardOutput(const std::string& message, int exitCode)
{
    std::cout << message << std::flush;
    endRun(exitCode);
}

void fatalErrorOnStandardError(const char* message, int exitCode)
{
    std::cout.flush();
    std::fputs(message, stderr);
    std::fflush(stderr);
    endRun(exitCode);
}

void failedCheck(const std::string& message)
{
    Logger::instance().channel(kErrorLevel) << message << std::flush;
    flushAndCloseLogs();
    std::abort();
}
