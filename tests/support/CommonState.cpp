/*
 * Puts the logger and both standard streams back to fixed defaults, through a reset that registers
 * itself during static initialisation.
 */
#include "CommonState.h"

#include <iostream>

#include "Common/Logger.h"
#include "ProcessState.h"

namespace trux_test {

namespace {

void resetStream(std::ostream& s)
{
    s.flags(std::ios_base::dec | std::ios_base::skipws);
    s.precision(6);
    s.width(0);
    s.fill(' ');
    // Drops the fail and bad bits, which would otherwise make later output vanish.
    s.clear();
}

const bool registered = registerStateReset(&resetLogger, kCommonLayer);

}  // namespace

void resetLogger()
{
    // Captured once, on the first call, so later resets restore this value even after a test has
    // replaced it.
    static const LogDataAccess original = Logger::instance().dataAccess();
    Logger& logger = Logger::instance();
    logger.closeAll(true);
    logger.clearUnwrittenFiles();
    logger.setDataAccess(original);
    logger.referenceName().clear();
    logger.setFileLevel(kBriefLevel);
    logger.setScreenLevel(kBriefLevel);
    logger.pushLevelPair(kBriefLevel, kBriefLevel);
    logger.pushLevelPair(kBriefLevel, kBriefLevel);
    logger.channel(kErrorLevel).setFloatFormat(std::ios_base::fmtflags{}, 6);
    resetStream(std::cout);
    resetStream(std::cerr);
    logger.setLogName();
}

}  // namespace trux_test
