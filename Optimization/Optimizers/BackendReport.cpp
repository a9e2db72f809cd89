// The frame lines of the optimiser back-ends' reports.

#include "Optimization/Optimizers/BackendReport.h"

#include <iomanip>

#include "Common/Logger.h"

namespace backend_report {

void equalsLine()
{
    LogChannel& out = Logger::instance().channel(kErrorLevel);
    out << std::setfill('=') << std::setw(72) << "=" << std::setfill(' ') << std::endl;
}

} // namespace backend_report
