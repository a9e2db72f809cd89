// Perforation flows: per perforation and phase
//     phase flow  q_p = WI * m * lambda_p * D          (reservoir volume)
//     molar flow  Q_p = q_p * rho_p
// with WI the perforation's well index, m the permeability multiplier of its
// cell, lambda_p and rho_p the mobility and molar density of the upstream
// row and D the drawdown (cell pressure minus wellbore pressure; positive
// flows go from the cell into the well).  The component flows are
// sum_p Q_p x_pc (plus sum_p Q_p H_p for the energy equation), and the
// total molar flow sum Q_p is linearised in the BHP B as
//     bhpCoefficientSum * B + flowOffsetSum.
// The rate of phase p at B is that total times the well stream's rate of p
// per mole, R_p / Q with Q the molar rate of the stream the well formed its
// rates R_p from (the perforations' total for a standard well, the head
// stream for a multisegment well):
//     rateSlopes_p = bhpCoefficientSum R_p / Q,  rateOffsets_p = flowOffsetSum R_p / Q.
// A shut well's perforations carry nothing, in either direction.

#include <cmath>

#include "Common/FatalError.h"
#include "Formulations/NonlinearFormulation.h"
#include "Layout/GlobalCounts.h"
#include "Wells/Well.h"

namespace {

// A molar flow above this magnitude counts as flowing.
constexpr double kFlowTolerance = 1e-8;

}  // namespace

void Well::resetFlowAccumulators()
{
    totalFlow = 0.0;
    flowOffsetSum = 0.0;
    bhpCoefficientSum = 0.0;
    hasNormalFlow = false;
}

ovrix::ADscalar& Well::perforationPhaseFlow(int perforation, int phase)
{
    return perforationPhaseFlows[static_cast<std::size_t>(perforation) * static_cast<std::size_t>(GlobalCounts::np) +
                                 static_cast<std::size_t>(phase)];
}

bool Well::computePerforationFlows(const ovrix::ADscalar& drawdown, const ovrix::ADscalar* upstreamRow,
                                   int perforation)
{
    if (isOpen) {
        const bool inverse = wellSign == kProducerSign ? drawdown.value < 0.0 : drawdown.value > 0.0;
        if (inverse) {
            if (WellMessages::wanted(kAllLevel)) {
                messages.begin(kAllLevel) << "-- Inverse flow in " << name << " well at " << perforation
                                          << " perforation with Dp =  " << drawdown.value << " --\n";
                messages.end();
            }
        } else {
            hasNormalFlow = true;
        }
    }
    return addPerforationFlows(drawdown, upstreamRow, perforation);
}

bool Well::addPerforationFlows(const ovrix::ADscalar& drawdown, const ovrix::ADscalar* upstreamRow, int perforation)
{
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const std::size_t E = static_cast<std::size_t>(GlobalCounts::equationsPerCell);
    const std::size_t i = static_cast<std::size_t>(perforation);
    const std::size_t first = i * E;

    for (std::size_t e = 0; e < E; ++e) perforationComponentFlows[first + e] = 0.0;

    if (!isOpen) {
        // A shut well is closed at every perforation: it neither produces
        // nor takes cross-flow, and adds nothing to the total flow or its
        // linearisation.
        for (int p = 0; p < np; ++p) perforationPhaseFlow(perforation, p) = 0.0;
        return false;
    }

    const ovrix::ADscalar& wi = wellIndices.at(i);
    const ovrix::ADscalar& m = permeabilityMultiplier(perforation);
    const double currentBhp = bhp().value;
    const bool thermal = thermalProperties() != nullptr;
    bool flowing = false;

    for (int p = 0; p < np; ++p) {
        const ovrix::ADscalar& mobility = upstreamRow[CellPropertyLayout::MOBILITY + p];
        const ovrix::ADscalar& density = upstreamRow[CellPropertyLayout::DENSITY + p];
        const double t = wi.value * m.value * mobility.value * density.value;
        bhpCoefficientSum -= t;
        flowOffsetSum += t * (drawdown.value + currentBhp);

        ovrix::ADscalar& phaseFlow = perforationPhaseFlow(perforation, p);
        phaseFlow = wi * m * mobility * drawdown;
        molarFlowWork = phaseFlow * density;
        totalFlow += molarFlowWork;
        if (std::fabs(molarFlowWork.value) > kFlowTolerance) flowing = true;

        for (int c = 0; c < nc; ++c)
            perforationComponentFlows[first + static_cast<std::size_t>(c)] +=
                molarFlowWork * upstreamRow[CellPropertyLayout::XCP + p * nc + c];
        if (thermal)
            perforationComponentFlows[first + static_cast<std::size_t>(nc)] +=
                molarFlowWork * upstreamRow[CellPropertyLayout::ENTHALPY + p];
    }
    return flowing;
}

void Well::computeRateLinearization(double q)
{
    for (std::size_t p = 0; p < rateSlopes.size(); ++p) {
        if (std::fabs(q) < kFlowTolerance) {
            rateSlopes[p] = 0.0;
            rateOffsets[p] = 0.0;
        } else {
            const double rate = phaseRatesAtSC[p].value;
            rateSlopes[p] = bhpCoefficientSum * rate / q;
            rateOffsets[p] = flowOffsetSum * rate / q;
        }
    }
}

void Well::addPerforationCellTerms(ADvariableVector& residual) const
{
    const std::size_t E = static_cast<std::size_t>(GlobalCounts::equationsPerCell);
    const std::size_t V = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    for (int i = 0; i < perforationCount; ++i) {
        const std::size_t row = static_cast<std::size_t>(perforationCells[static_cast<std::size_t>(i)]) * V;
        for (std::size_t e = 0; e < E; ++e)
            residual[row + static_cast<std::size_t>(equationMap[e])] -=
                perforationCellTerms[static_cast<std::size_t>(i) * E + e];
    }
}
