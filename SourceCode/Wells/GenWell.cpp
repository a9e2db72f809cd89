#include "Wells/GenWell.h"

#include <algorithm>
#include <cstdlib>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Formulations/LevelRecord.h"
#include "Input/GlobalCounts.h"

WellNode::WellNode(GenWell* owner, const SegmentRecord* record, int nodeIndex)
    : segment(*record), index(nodeIndex), well(owner)
{
    mixtureDensity = 0.0;
    mixtureViscosity = 0.0;
    gravityWork = 0.0;
    heatExchange = 0.0;
    if (nodeIndex < 0) {
        row = owner->headRow.size() > 0 ? &owner->headRow[0] : nullptr;
        auxRow = nullptr;
    } else {
        const auto i = static_cast<std::size_t>(nodeIndex);
        row = i < owner->nodeRows.size() ? owner->nodeRows[i] : nullptr;
        auxRow = i < owner->nodeAuxRows.size() ? owner->nodeAuxRows[i] : nullptr;
    }
}

GenWell::GenWell(const std::string& wellName, int sign, const std::vector<int>& cells,
                 const std::vector<double>& depths, const std::vector<double>& wellIndexValues,
                 const std::vector<WellControl>& controlList, const SegmentData* segments,
                 const std::vector<int>& perforationNodes)
    : Well(wellName, sign, kMultisegmentWellModel, static_cast<int>(segments->nodes.size()),
           static_cast<int>(segments->nodePairs.size()), cells, depths, wellIndexValues, controlList), segmentData(segments)
{
    totalStreamRate = 0.0;
    perforationBlocks = perforationNodes;
}

GenWell::~GenWell()
{
    for (WellNode* n : nodes) delete n;
    for (WellConnection* c : connections) delete c;
}

namespace {

[[noreturn]] void noNodeRow(const std::string& name)
{
    Logger::instance().channel(0) << "ERROR! Well " << name
                                  << ": the BHP is used before the well is initialised\n"
                                  << std::flush;
    std::abort();
}

}  // namespace

const ovrix::ADscalar& GenWell::bhp() const
{
    if (nodeRows.empty() || nodeRows[0] == nullptr) noNodeRow(name);
    return nodeRows[0][CellPropertyLayout::PRES];
}

ovrix::ADscalar& GenWell::bhpVariable()
{
    if (nodeRows.empty() || nodeRows[0] == nullptr) noNodeRow(name);
    return nodeRows[0][CellPropertyLayout::PRES];
}

double GenWell::oilSpecificGravity() const
{
    return std::max(oilReferenceDensity, 700.0) / 1000.0;
}

// The Newton update of the segment equations is not built yet: report a
// failed update so that no step is ever accepted with an unchanged well.
int GenWell::updateVariables(const double*)
{
    return -1;
}

void GenWell::initialize(int, int, std::vector<LevelRecord>*, std::vector<LevelBackup>*, NonlinearFormulation*,
                         const Fluid&, bool)
{
    fatalError("Well " + name + ": multisegment wells (WELSEGS) are not available in this build\n",
               kExitInternalError);
}

void GenWell::computeEquations(ADvariableVector&, double*, double, const double*) {}

double GenWell::perforationDrawdown(int perforation) const
{
    const auto k = static_cast<std::size_t>(perforation);
    const auto node = static_cast<std::size_t>(perforationBlocks.at(k));
    const auto cell = static_cast<std::size_t>(perforationCells.at(k));
    const double cellPressure =
        (*levelRecords)[0].variables[cell * static_cast<std::size_t>(GlobalCounts::propertyCount)].value;
    const double nodePressure = nodeRows.at(node)[CellPropertyLayout::PRES].value;
    return cellPressure - nodePressure - perforationHeads.at(k) * nodes.at(node)->mixtureDensity.value;
}
