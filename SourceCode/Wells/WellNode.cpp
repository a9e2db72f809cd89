// A multisegment well's node: geometry, properties, heat exchange, local
// terms, Newton update and report line.

#include "Wells/WellNode.h"

#include <cmath>
#include <iomanip>
#include <ostream>

#include "Common/FatalError.h"
#include "Fluids/Fluid.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NonlinearFormulation.h"
#include "Formulations/VariableChangeStats.h"
#include "Layout/GlobalCounts.h"
#include "Wells/GenWell.h"
#include "Wells/PipeFlowLaws.h"

namespace {

using L = CellPropertyLayout;
using ovrix::ADscalar;

constexpr double kPi = 3.14159265358979323846;
// A node of no more volume than this accumulates nothing.
constexpr double kNoVolume = 1e-8;

}  // namespace

WellNode::WellNode(GenWell* owner, const SegmentRecord* record, int nodeIndex)
    : segment(*record), index(nodeIndex), well(owner)
{
    mixtureDensity = 0.0;
    mixtureViscosity = 0.0;
    gravityWork = 0.0;
    heatExchange = 0.0;
    // The well head, index -1, gets the number just before the first node's block: with firstBlock
    // 100 the head is 99 and node 0 is 100.
    blockNumber = owner->firstBlock + nodeIndex;
    if (nodeIndex < 0) {
        row = owner->headRow.size() > 0 ? &owner->headRow[0] : nullptr;
        auxRow = nullptr;
    } else {
        const auto i = static_cast<std::size_t>(nodeIndex);
        // An index beyond the well's list gives a null row, so a node can be built before the
        // lists are filled. computeGeometry accepts a null row; the property and update methods
        // need a real one.
        row = i < owner->nodeRows.size() ? owner->nodeRows[i] : nullptr;
        auxRow = i < owner->nodeAuxRows.size() ? owner->nodeAuxRows[i] : nullptr;
    }
}

double WellNode::wallDiameter() const
{
    return segment.flowPath == SegmentRecord::kAnnulus ? segment.outerDiameter : segment.diameter;
}

// The minus sign makes the exchange negative for a node hotter than its surroundings. With wall
// diameter 0.1, coefficient 10 and length 20 the result is about -62.8, so a node 5 K hotter gets
// about -314.
double WellNode::heatCoefficient() const
{
    return -kPi * wallDiameter() * segment.auxiliaryValue * segment.length;
}

void WellNode::computeGeometry()
{
    const double d = segment.diameter;
    if (segment.flowPath == SegmentRecord::kAnnulus) {
        // Example: an inner diameter of 0.1 and an outer one of 0.2 give a hydraulic diameter of
        // 0.1 and an area of about 0.0236.
        const double outer = segment.outerDiameter;
        hydraulicDiameter = outer - d;
        area = kPi * (outer * outer - d * d) / 4.0;
    } else {
        hydraulicDiameter = d;
        area = kPi * d * d / 4.0;
    }
    // The relative roughness is taken on the hydraulic diameter, so this must follow the branch
    // above.
    frictionTransitionSlope = pipe_flow::transitionSlope(segment.roughness / hydraulicDiameter);
    volume = segment.length * area;
    if (row != nullptr) row[L::PV] = volume;
}

void WellNode::computeProperties(ADscalar* nodeRow, int& status)
{
    const int np = GlobalCounts::np;
    const NonlinearFormulation& formulation = *well->formulation;
    // Set on every call because nodeRow may be a scratch copy that does not yet hold this node's
    // volume.
    nodeRow[L::PV] = volume;
    formulation.computeCellProperties(nodeRow, index, status, well->fluid);
    gravityWork = 0.0;
    mixtureDensity = 0.0;
    // Saturations and mass densities are read only after the formulation has computed the row;
    // summing earlier would mix in values of the previous state.
    for (int p = 0; p < np; ++p) mixtureDensity += nodeRow[L::SAT + p] * nodeRow[L::MASS_DENSITY + p];
    well->fluid->computeWellRockFluidProperties(nodeRow, formulation.phasesOf(status), mixtureViscosity);
    computeHeatExchange(nodeRow);
}

void WellNode::computeHeatExchange() { computeHeatExchange(row); }

void WellNode::computeHeatExchange(const ADscalar* nodeRow)
{
    // Without thermal properties heatExchange keeps the zero given by the constructor.
    if (well->thermalProperties() == nullptr) return;
    // Needs an index of 0 or more: in a thermal run the head's -1 has no entry in this table.
    const std::vector<int>& perforations = well->nodePerforations[static_cast<std::size_t>(index)];
    const double coefficient = heatCoefficient();
    if (perforations.empty()) {
        heatExchange = (nodeRow[L::TEMP] - segment.temperature) * coefficient;
        return;
    }
    if (perforations.size() == 1) {
        const ADscalar* cell = well->cellRow(well->perforationCells[static_cast<std::size_t>(perforations[0])]);
        heatExchange = (nodeRow[L::TEMP] - cell[L::TEMP]) * coefficient;
        return;
    }
    // The sums are members reused as work space, so they restart from zero on each call. Example:
    // cells at 350 K and 360 K with pore volumes 1 and 3 give (350 + 1080) / 4 = 357.5 K.
    temperatureSum_ = 0.0;
    poreVolumeSum_ = 0.0;
    for (int k : perforations) {
        const ADscalar* cell = well->cellRow(well->perforationCells[static_cast<std::size_t>(k)]);
        temperatureSum_ += cell[L::TEMP] * cell[L::PV];
        poreVolumeSum_ += cell[L::PV];
    }
    surroundings_ = temperatureSum_ / poreVolumeSum_;
    heatExchange = (nodeRow[L::TEMP] - surroundings_) * coefficient;
}

void WellNode::computeLocalTerms(ADscalar* residual, double* scale, double dt)
{
    const int E = GlobalCounts::equationsPerCell;
    const int nc = GlobalCounts::nc;
    const NonlinearFormulation& formulation = *well->formulation;
    // A shut well keeps what its nodes hold whatever the accumulation
    // option: with nothing flowing, the stored mass is what fixes a node's
    // pressure.
    const bool stores = well->segmentData->accumulation != SegmentData::kNoAccumulation || !well->isOpen;
    if (!stores || volume <= kNoVolume) {
        // The heat and gravity terms below add to the residual, so its entries must be set even
        // when nothing accumulates.
        for (int e = 0; e < E; ++e) {
            residual[e] = 0.0;
            scale[e] = 0.0;
        }
    } else {
        // Start-of-step values are needed only in this branch; a node that stores nothing may have
        // a null auxRow. The message counts segments from 1.
        if (auxRow == nullptr)
            fatalError("Well " + well->name + ": segment " + std::to_string(index + 1) +
                           " has no start-of-step values\n",
                       kExitInternalError);
        formulation.computeAccumulation(residual, scale, row, auxRow);
    }
    if (formulation.thermal != nullptr) {
        // Entry nc, the one after the entries 0 to nc - 1, takes the thermal terms, and dt turns
        // rates into amounts per step. The connections must have added their gravity work by now,
        // after computeProperties reset it.
        residual[nc] -= gravityWork * dt;
        residual[nc] += heatExchange * dt;
    }
    formulation.computeLocalTerms(residual, row, well->blockStatus[static_cast<std::size_t>(index)], scale);
}

void WellNode::updateVariables(const double* update, const LevelRecord& level, VariableChangeStats& stats,
                               bool applyChop, int& status, VariableUpdate& result)
{
    const int W = GlobalCounts::propertyCount;
    const NonlinearFormulation& formulation = *well->formulation;
    // The trial values are built in the well head's row, so a failure leaves the node's own row
    // untouched. The head's previous values are lost, and nodes of one well cannot be updated at
    // the same time because they share this space.
    ADscalar* scratch = &well->headRow[0];
    for (int k = 0; k < W; ++k) scratch[k] = row[k].value;

    // The status the level record holds for the block decides which
    // columns are unknowns.
    const auto block = static_cast<std::size_t>(blockNumber);
    // A block beyond the end of the level's status list falls back on the caller's status.
    const int recorded = block < level.status.size() ? level.status[block] : status;
    const std::int32_t* indicator = level.layout.m_indicator_tbl[static_cast<std::size_t>(recorded)];
    // A negative indicator marks a property that is not an unknown in this status; any other is
    // its position in the node's slice of the update. The update is subtracted: a value of 200
    // with an entry of 1.5 becomes 198.5.
    for (int k = 0; k < W; ++k)
        if (indicator[k] >= 0) scratch[k].value -= update[indicator[k]];

    // The dependent values follow the changed unknowns, and damping then gets both the trial
    // values and the old row, which is why row must not be written yet.
    formulation.computeDependentValues(scratch, status);
    if (applyChop) formulation.chopUpdate(scratch, row, status);
    if (formulation.checkVariables(scratch) == RowCheck::Rejected) {
        well->messages.begin(kBriefLevel) << "Well: " << well->name << ", segment: " << index
                                          << ", pres = " << scratch[L::PRES].value << "\n";
        well->messages.end();
        result = VariableUpdate::Failed;
        return;
    }

    // updatePhaseStatus writes straight into the caller's status, so the old value is kept for the
    // failure branch.
    const int previous = status;
    formulation.updatePhaseStatus(scratch, index, &status, well->fluid, false);
    // The comparison is with the recorded status, not with previous: a caller's status that
    // already differed from the record also counts as a change.
    if (status != recorded) {
        if (WellMessages::wanted(kDebugLevel)) {
            well->messages.begin(kDebugLevel) << "Well: " << well->name << ", segment: " << index
                                              << ", status: " << recorded << " --> " << status << "\n";
            well->messages.end();
        }
        if (status < 0) {
            well->messages.begin(kBriefLevel) << "Well: " << well->name << ", segment: " << index
                                              << ", FAIL to define status";
            well->messages.end();
            // The node keeps its row and its status: a restore of the well
            // applies that status again.
            status = previous;
            result = VariableUpdate::Failed;
            return;
        }
        result = VariableUpdate::Changed;
    }
    // The statistics take both the new and the old values, so they must be gathered before the row
    // is overwritten.
    stats.accumulate(scratch, row, blockNumber);
    // Only values are copied; the derivatives in the row stay as they were until its properties
    // are computed again.
    for (int k = 0; k < W; ++k) row[k].value = scratch[k].value;
}

void WellNode::writeReportLine(std::ostream& out, int status) const
{
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    out << std::setw(6) << index + 1;
    // The precision stays set on the stream after the call, whereas each width applies to one item
    // only.
    out.precision(4);
    out << std::setw(12) << row[L::PRES].value;
    for (int p = 0; p < np; ++p) out << std::setw(12) << row[L::SAT + p].value;
    for (int c = 0; c < nc; ++c) out << std::setw(12) << row[L::ZC + c].value;
    out << std::setw(6) << status << "\n";
}
