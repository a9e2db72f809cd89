// A multisegment well's connection: construction, the homogeneous flow
// model, the head row of head-upstream flows, the rate update and the
// report line.

#include "Wells/WellConnection.h"

#include <iomanip>
#include <ostream>

#include "Fluids/Fluid.h"
#include "Formulations/NonlinearFormulation.h"
#include "Formulations/ThermalProperties.h"
#include "Layout/GlobalCounts.h"
#include "Wells/GenWell.h"
#include "Wells/PipeFlowLaws.h"

namespace {

using L = CellPropertyLayout;
using ovrix::ADscalar;

}  // namespace

// Sizes the flux and velocity arrays from GlobalCounts, so the phase and equation counts must be
// set before a connection is built. The closing bindRows takes whatever rows and nodes the owner
// holds at that moment; an entry outside the owner's lists becomes null, and bindRows has to run
// again once the lists are filled or moved.
WellConnection::WellConnection(GenWell& owner, std::pair<int, int> ends, int index)
    : from(ends.first), to(ends.second), position(index), well(&owner)
{
    const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
    const std::size_t E = static_cast<std::size_t>(GlobalCounts::equationsPerCell);
    upstreamSide.assign(np, 0);
    fluxes.resize(np * E);
    phaseVelocities.resize(np);
    hydrostaticDrop = 0.0;
    frictionDrop = 0.0;
    accelerationDrop = 0.0;
    bindRows();
}

void WellConnection::bindRows()
{
    GenWell& w = *well;
    row = static_cast<std::size_t>(position) < w.connectionRows.size()
              ? w.connectionRows[static_cast<std::size_t>(position)]
              : nullptr;
    ADscalar* head = w.headRow.size() > 0 ? &w.headRow[0] : nullptr;
    auto nodeOf = [&w](int end) -> WellNode* {
        return end >= 0 && static_cast<std::size_t>(end) < w.nodes.size() ? w.nodes[static_cast<std::size_t>(end)]
                                                                           : nullptr;
    };
    // A negative end maps to the well's head row, while nodeOf gives null for the same end. An end
    // at the head therefore has a row but no node.
    auto rowOf = [&w, head](int end) -> ADscalar* {
        if (end < 0) return head;
        return static_cast<std::size_t>(end) < w.nodeRows.size() ? w.nodeRows[static_cast<std::size_t>(end)] : nullptr;
    };
    fromNode = nodeOf(from);
    toNode = nodeOf(to);
    fromRow = rowOf(from);
    toRow = rowOf(to);
}

ADscalar& WellConnection::flux(int p, int e)
{
    // Phase-major storage: with 3 equations per cell, phase 1 and equation 2 land at 1 * 3 + 2 =
    // 5.
    return fluxes[static_cast<std::size_t>(p) * static_cast<std::size_t>(GlobalCounts::equationsPerCell) +
                  static_cast<std::size_t>(e)];
}

const ADscalar& WellConnection::flux(int p, int e) const
{
    return fluxes[static_cast<std::size_t>(p) * static_cast<std::size_t>(GlobalCounts::equationsPerCell) +
                  static_cast<std::size_t>(e)];
}

void WellConnection::fillHeadRow(int nodeEnd)
{
    const int W = GlobalCounts::propertyCount;
    const int nc = GlobalCounts::nc;
    GenWell& w = *well;
    ADscalar* head = &w.headRow[0];
    const ADscalar* node = endRow(nodeEnd);
    // The head's fluid is the node's, at the node's pressure: its properties
    // keep the node's derivatives.
    for (int k = 0; k < W; ++k) head[k] = node[k];
    // The injection values must be written after the copy and before the flash, so that the phase
    // split belongs to the injected fluid and not to the node's.
    if (w.wellSign != kProducerSign) {
        head[L::TEMP] = w.activeControl->injectionTemperature;
        for (int c = 0; c < nc; ++c)
            head[L::ZC + c] = w.activeControl->injectionComposition[static_cast<std::size_t>(c)];
    }
    // The flash gets a local copy, which leaves the node's stored status alone; the enthalpies
    // then use the phases of that same local value.
    int status = w.blockStatus[static_cast<std::size_t>(endIndex(nodeEnd))];
    w.fluid->wellFlash(head, w.blockCount, status);
    if (const ThermalProperties* thermal = w.thermalProperties(); thermal != nullptr)
        computePhaseEnthalpies(thermal, head, w.formulation->phasesOf(status));
}

void WellConnection::computeFlow(int u)
{
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    // s is the end whose node stands for the upstream side. With from = -1, to = 0 and u = 0 the
    // head is upstream, so s becomes 1 and the head row is built from node 0.
    int s = u;
    const ADscalar* r = endRow(u);
    if (endIndex(u) < 0) {
        // Flow enters the network at the head.
        s = 1 - u;
        fillHeadRow(s);
        r = &well->headRow[0];
    }
    for (int p = 0; p < np; ++p) upstreamSide[static_cast<std::size_t>(p)] = s;
    // The phase rates come first because the fluxes below are built from them.
    for (int p = 0; p < np; ++p) row[L::QP + p] = r[L::SAT + p] * row[L::QM];

    const bool thermal = well->thermalProperties() != nullptr;
    // Taken at s rather than u, since the head has no node to give an area.
    const double area = endNode(s)->area;
    // Kinetic energy per unit of v^2 / 2 with v = QP / (86400 A) in m/s.
    const double kinetic = 0.5 / (area * area * pipe_flow::kSecondsPerDay * pipe_flow::kSecondsPerDay);
    for (int p = 0; p < np; ++p) {
        const ADscalar& rate = row[L::QP + p];
        for (int c = 0; c < nc; ++c)
            flux(p, c) = r[L::DENSITY + p] * r[L::XCP + p * nc + c] * rate;
        // Column nc is the energy equation. Without it, index nc would fall outside the phase's
        // own entries.
        if (thermal)
            flux(p, nc) = r[L::DENSITY + p] * rate * (r[L::ENTHALPY + p] + rate * rate * kinetic);
    }
}

double WellConnection::updateRate(const double* update)
{
    // Only the value moves and the derivatives stay; the phase rates and fluxes keep the old rate
    // until computeFlow runs again.
    row[L::QM].value -= update[0];
    return row[L::QM].value;
}

void WellConnection::writeReportLine(std::ostream& out) const
{
    // Ends print counted from 1, so the head, stored as -1, shows as 0.
    out << std::setw(6) << from + 1 << std::setw(6) << to + 1;
    out.precision(4);
    out << std::setw(12) << row[L::QM].value;
    for (int p = 0; p < GlobalCounts::np; ++p) out << std::setw(12) << row[L::QP + p].value;
    out << "\n";
}
