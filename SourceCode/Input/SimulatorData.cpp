#include "Input/SimulatorData.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "Common/FatalError.h"
#include "Common/Logger.h"

void setThreadCount(int argc, const char* const* argv)
{
    int count = 0;
    if (argc >= 3) {
        // Leading decimal integer of the second argument: optional sign and
        // digits, conversion stops at the first other character.
        const char* text = argv[2];
        errno = 0;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        const bool inRange = errno != ERANGE && value <= INT_MAX && value >= INT_MIN;
        if (end == text || !inRange || value < 1) {
            fatalError(std::string("ERROR! Number of threads must be a positive integer, not '") + text +
                           "'. Exit...\n",
                       kExitInputError);
        }
        count = static_cast<int>(value);
    } else {
        count = omp_get_max_threads();
    }
    // More threads than processors cannot make the run faster, and a huge
    // count makes the OpenMP runtime fail to start its threads.
    const int processors = std::max(omp_get_num_procs(), 1);
    if (count > processors) {
        Logger::instance().channel(kErrorLevel) << "Warning: " << count << " threads were asked for, but only "
                                                << processors << " processors are available: the run uses "
                                                << processors << " threads.\n";
        count = processors;
    }
    setThreadCount(count);
    omp_set_num_threads(count);
    std::cout << "OpenMP enabled, number of threads = " << count << std::endl;
}

namespace {

const std::string& currentOutputPrefix()
{
    return SimulatorData::instance().controls.output.outputPrefix;
}
const std::string& currentLogDirectory()
{
    return SimulatorData::instance().logDirectory;
}
int& currentDebugJacobianIndex()
{
    return SimulatorData::instance().controls.debugJacobianIndex;
}

// Used by the logger once the simulator data are gone (process exit).
const std::string& emptyString()
{
    static const std::string empty;
    return empty;
}
int& noDebugJacobianIndex()
{
    static int index = -1;
    return index;
}

}  // namespace

SimulatorData& SimulatorData::instance()
{
    static SimulatorData data;
    return data;
}

SimulatorData::SimulatorData()
{
    restartRegion = 0;
    Logger::instance().setDataAccess(
        LogDataAccess{&currentOutputPrefix, &currentLogDirectory, &currentDebugJacobianIndex});
}

SimulatorData::~SimulatorData()
{
    Logger::instance().setDataAccess(
        LogDataAccess{&emptyString, &emptyString, &noDebugJacobianIndex});
    destroyWells();
    for (InputRegion* r : regionList) delete r;
    regionList.clear();
}
