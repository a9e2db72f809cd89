#include "Input/GridData.h"

#include <cstdlib>
#include <numeric>
#include <string>

#include "Common/AllocationFailure.h"
#include "Common/FatalError.h"
#include "Common/LargeArrays.h"
#include "Common/Logger.h"

GridData::GridData()
{
    // Without ROCK the rock is incompressible: every pore volume stays at
    // its reference value (PORO times bulk volume) whatever the pressure.
    rock.assign(1.0132, 0.0, 1.0, 0.0, 1.0);
}

void GridData::setDimensions()
{
    // A refusal ends the run at the error level, which every verbosity
    // shows: the message level pair of the printing routines may be set
    // above the screen level (VERBOSE SILENT, a gradient replay), and the
    // run would end with no word.
    if (nb < 0) {
        fatalError("Number of grid blocks is not specified. Exit...\n", kExitInputError);
    }
    // From here on a failed allocation under an AllocationFailureScope
    // names DIMENS and the cell count.
    setAllocationFailureMessage("ERROR! Not enough memory for the arrays of the grid of DIMENS " + std::to_string(nx) +
                                " x " + std::to_string(ny) + " x " + std::to_string(nz) + " = " + std::to_string(nb) +
                                " cells. Exit...\n");
    if (TEMP.empty()) {
        reserveLarge(TEMP, static_cast<std::size_t>(nb));
        TEMP.assign(static_cast<std::size_t>(nb), 373.15);
    }
    if (ACTNUM.empty()) {
        reserveLarge(ACTNUM, static_cast<std::size_t>(nb));
        ACTNUM.assign(static_cast<std::size_t>(nb), 1);
    }
}

void GridData::resetCellIndex()
{
    resizeLarge(cellIndex, static_cast<std::size_t>(nb > 0 ? nb : 0));
    std::iota(cellIndex.begin(), cellIndex.end(), 0);
}

void GridData::print() const
{
    Logger& log = Logger::instance();
    log.channel(kAllLevel) << "nx = " << nx << "\n";
    log.channel(kAllLevel) << "ny = " << ny << "\n";
    log.channel(kAllLevel) << "nz = " << nz << "\n";
    log.channel(kAllLevel) << "nb = " << nb << "\n";
    log.channel(kAllLevel) << "nconns = " << nconns << "\n";
    log.channel(kAllLevel) << "depth_in = " << depth_in << "\n";
}
