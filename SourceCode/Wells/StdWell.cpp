#include "Wells/StdWell.h"

#include <cstdlib>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/GlobalCounts.h"

StdWell::StdWell(const std::string& wellName, int sign, const std::vector<int>& cells,
                 const std::vector<double>& depths, const std::vector<double>& wellIndexValues,
                 const std::vector<WellControl>& controlList)
    : Well(wellName, sign, kStandardWell, cells, depths, wellIndexValues, controlList)
{
    perforationBlocks.assign(static_cast<std::size_t>(perforationCount), 0);
}

namespace {

[[noreturn]] void noWellRow(const std::string& name)
{
    failedCheck("ERROR! Well " + name + ": the BHP is used before the well is initialised\n");
}

}  // namespace

const ovrix::ADscalar& StdWell::bhp() const
{
    if (wellRow == nullptr) noWellRow(name);
    return wellRow[CellPropertyLayout::PRES];
}

ovrix::ADscalar& StdWell::bhpVariable()
{
    if (wellRow == nullptr) noWellRow(name);
    return wellRow[CellPropertyLayout::PRES];
}
