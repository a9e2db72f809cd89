/*
 * Logs the rate-condition flag as 1 or 0.
 */
#include "Input/WellOptions.h"

#include "Common/Logger.h"

void WellOptions::print() const
{
    Logger::instance().channel(kAllLevel) << "wellRateUseSTC = " << static_cast<int>(wellRateUseSTC) << "\n";
}
