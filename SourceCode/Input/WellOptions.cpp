#include "Input/WellOptions.h"

#include "Common/Logger.h"

void WellOptions::print() const
{
    Logger::instance().channel(2) << "wellRateUseSTC = " << static_cast<int>(wellRateUseSTC) << "\n";
}
