/*
 * Composes log messages in one reused string stream, then either hands each to the logger or keeps
 * it for flush. Each begin needs its end before the next begin, since both share one text buffer
 * and one level.
 */
#include "Wells/WellMessages.h"

#include <iostream>

#include <omp.h>

#include "Common/Logger.h"

std::ostringstream& WellMessages::begin(int level)
{
    currentLevel_ = level;
    current_.str(std::string());
    // Replacing the text does not reset a stream's error state, so that is cleared separately.
    current_.clear();
    current_.flags(std::cout.flags());
    current_.precision(std::cout.precision());
    return current_;
}

void WellMessages::end(bool leaveFixed6)
{
    if (omp_in_parallel()) {
        pending_.push_back({currentLevel_, leaveFixed6});
        texts_.push_back(current_.str());
        return;
    }
    write(currentLevel_, current_.str(), leaveFixed6);
}

bool WellMessages::wanted(int level)
{
    const Logger& log = Logger::instance();
    return log.getScreenLevel() >= level || (log.getFileLevel() >= level && log.getFileLevel() != 0);
}

void WellMessages::flush()
{
    // end adds to both lists together, so entry n of one belongs to entry n of the other.
    for (std::size_t n = 0; n < texts_.size(); ++n) write(pending_[n].level, texts_[n], pending_[n].leaveFixed6);
    pending_.clear();
    texts_.clear();
}

void WellMessages::write(int level, const std::string& text, bool leaveFixed6)
{
    LogChannel& out = Logger::instance().channel(level);
    out << text;
    if (leaveFixed6) out.setFloatFormat(std::ios_base::fixed, 6);
}
