// The pressure drops of a multisegment well's connection (hydrostatic,
// friction, acceleration), its mechanical-energy contributions and its
// momentum residual; the formulas are in WellConnection.h and
// PipeFlowLaws.h.

#include <algorithm>
#include <cmath>

#include "Fluids/Fluid.h"
#include "Layout/GlobalCounts.h"
#include "Wells/GenWell.h"
#include "Wells/PipeFlowLaws.h"
#include "Wells/WellConnection.h"

namespace {

using L = CellPropertyLayout;
using ovrix::ADscalar;
namespace pf = pipe_flow;

}  // namespace

// computeFlow has to run first: the acceleration and energy terms read the upstream sides and
// phase velocities that the flow model sets. A zero rate takes the `from` end as upstream.
void WellConnection::computePressureDrop()
{
    const int u = row[L::QM].value > 0.0 ? 1 : 0;
    computeFlow(u);
    // Flow from the head: the drops keep their last values.
    if (endIndex(u) < 0) return;
    // Adds onto the upstream node's running totals, so a second call without resetting them counts
    // the work twice.
    computeMechanicalEnergyTerms(u);
    computeHydrostaticDrop();
    computeFrictionDrop(u);
    computeAccelerationDrop(u);
}

void WellConnection::computeHydrostaticDrop()
{
    if (from < 0 || to < 0) {
        hydrostaticDrop = 0.0;
        return;
    }
    const double g = well->gravity();
    hydrostaticDrop = (fromNode->mixtureDensity + toNode->mixtureDensity) * (0.5 * g * (toNode->depth() - fromNode->depth()));
}

void WellConnection::computeFrictionDrop(int u)
{
    if (well->segmentData->pressureDropFlag2 == 0) {
        frictionDrop = 0.0;
        return;
    }
    const WellNode& n = *endNode(u);
    const ADscalar& q = row[L::QM];
    // The sign makes the Reynolds number positive for either flow direction while its derivatives
    // still follow q.
    const double sign = q.value > 0.0 ? 1.0 : -1.0;
    const double A = n.area;
    const double D = n.hydraulicDiameter;
    reynolds_ = n.mixtureDensity * q * (sign * pf::kReynoldsFactor * D / A) / n.mixtureViscosity;
    if (std::fabs(reynolds_.value) < pf::kNoFlowReynolds) {
        frictionDrop = 0.0;
        return;
    }
    pf::fanningFrictionFactor(reynolds_, n.roughness() / D, n.frictionTransitionSlope, friction_);
    // Half the length of each end counts; a missing end adds 0, so nodes of 100 and 60 m give 80 m
    // and a lone node of 100 m gives 50 m.
    const double meanLength = 0.5 * ((fromNode != nullptr ? fromNode->length() : 0.0) +
                                     (toNode != nullptr ? toNode->length() : 0.0));
    // q * q has lost the direction: flow from `to` (u = 1) needs the higher pressure there, hence
    // a positive drop.
    const double upstreamSign = u == 1 ? 1.0 : -1.0;
    frictionDrop = friction_ * n.mixtureDensity * q * q * (upstreamSign * 2.0 * meanLength / (A * A * D * pf::kDropToBar));
}

void WellConnection::computeAccelerationDrop(int u)
{
    accelerationDrop = 0.0;
    if (well->segmentData->pressureDropFlag1 != SegmentData::kAccelerationPressureDrop) return;
    const int np = GlobalCounts::np;
    inflow_ = 0.0;
    for (int p = 0; p < np; ++p) {
        // Phases may flow in opposite directions, so each takes the perforation inflow and density
        // of its own upstream node; a phase coming from the head adds nothing.
        const int side = upstreamSide[static_cast<std::size_t>(p)];
        const int n = endIndex(side);
        if (n < 0) continue;
        const ADscalar& density = endRow(side)[L::MASS_DENSITY + p];
        for (int k : well->nodePerforations[static_cast<std::size_t>(n)])
            inflow_ += well->perforationPhaseFlow(k, p) * density;
    }
    const double A = endNode(u)->area;
    accelerationDrop = inflow_ * row[L::QM] * (2.0 / (A * A * pf::kDropToBar));
}

void WellConnection::computeMechanicalEnergyTerms(int u)
{
    if (well->thermalProperties() == nullptr) return;
    const int np = GlobalCounts::np;
    WellNode& n = *endNode(u);
    ADscalar* r = endRow(u);
    const double g = well->gravity();
    const double tilt = std::cos(n.angle()) * g;
    for (int p = 0; p < np; ++p) {
        mass_ = r[L::DENSITY + p] * r[L::SAT + p] * n.volume;
        const ADscalar& v = phaseVelocities[static_cast<std::size_t>(p)];
        n.gravityWork += mass_ * v * tilt;
        r[L::ENERGY_TOT] += mass_ * v * v * 0.5;
    }
}

void WellConnection::computeMomentumResidual(ADscalar& residual, double& scale) const
{
    residual = toRow[L::PRES] - fromRow[L::PRES] - hydrostaticDrop - frictionDrop - accelerationDrop;
    scale = std::max(toRow[L::PRES].value, fromRow[L::PRES].value);
}
