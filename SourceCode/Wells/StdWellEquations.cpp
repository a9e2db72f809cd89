// The standard well's property evaluation (hydrostatic walk, perforation
// streams, flows, mixture densities, phase rates) and its equations.
//
// Mixture density of perforation i:
//     rho_i = sum_p w_p MASS_DENSITY_p / sum_p w_p,
// the weights w_p being the perforation's phase flows when it flows and the
// phase mobilities of its row otherwise.  When the weights sum to zero (no
// flow and no mobile phase) the density of the perforation the walk came
// from is used; at the reference perforation its last value, or before it
// has one the mean of the present phases' mass densities.
//
// The wellbore stream (StdWell::WellboreStream): the mixture of what the
// producer's perforations take in, with its mixture density at the reference
// perforation's pressure (the fluid's wellboreMixtureDensity: its phases as
// they are in the wellbore there), or an injector's injected stream.  The
// stream of the state a time step starts from fills the column between the
// reference depth and the reference perforation in every iteration of the
// step.
//
// A producer's perforation whose flow turns round puts into its cell the
// mixture that the well takes in at its other perforations in the same
// evaluation, with its derivatives (reformTurnedFlows): a producer injects
// nothing it did not take in, so each component's net rate is its intake
// times (1 - moles turned back / moles taken in), of one sign for all
// components.  The walk needs a turned perforation's density before the
// perforations below it are evaluated, so the walk gives it the stream of
// the step start first; the turned flows alone are formed again once the
// walk is done.  A well that takes nothing in turns its cells' own fluids.
//
// A perforation changes its upstream side (cell or wellbore) with the sign
// of its drawdown; after two changes in a time step it keeps its side, so
// that a perforation near zero drawdown cannot make the Newton iterations
// jump between the two sides' flows and densities for ever.
//
// A shut well has no perforation flows; its equation holds the BHP at the
// pressure of the reference perforation's cell, scaled by that pressure.
// Without the hydrostatic head the equation does not depend on the wellbore
// densities, which switch with the sign of a drawdown that is zero here.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Fluids/Fluid.h"
#include "Formulations/NonlinearFormulation.h"
#include "Formulations/ThermalProperties.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Wells/StdWell.h"

namespace {

// A well whose perforations take in no more than this (molar flow) has no
// wellbore stream.
constexpr double kStreamFlowTolerance = 1e-8;

}  // namespace

void StdWell::computeProperties()
{
    using L = CellPropertyLayout;
    const int n = perforationCount;
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const std::size_t E = static_cast<std::size_t>(GlobalCounts::equationsPerCell);
    const double g = fluid->gravity;
    const int r = referencePerforation;
    auto row = [this](int i) { return perforationRows[static_cast<std::size_t>(i)]; };
    auto depth = [this](int i) { return perforationDepths[static_cast<std::size_t>(i)]; };
    auto density = [this](int i) -> ovrix::ADscalar& { return perforationDensities[static_cast<std::size_t>(i)]; };

    resetFlowAccumulators();
    wellRow = blockRow();

    // The reference perforation hangs from the BHP with the column's density
    // of the step (value only): its pressure has the BHP's derivatives.
    row(r)[L::PRES] = bhp() + headDensity() * (depth(r) - referenceDepth) * g;
    evaluatePerforation(cellRow(r), row(r), r);
    for (int i = r; i >= 1; --i) {
        row(i - 1)[L::PRES] = row(i)[L::PRES] + density(i) * (depth(i - 1) - depth(i)) * g;
        evaluatePerforation(cellRow(i - 1), row(i - 1), i - 1, i);
    }
    for (int i = r; i <= n - 2; ++i) {
        row(i + 1)[L::PRES] = row(i)[L::PRES] + density(i) * (depth(i + 1) - depth(i)) * g;
        evaluatePerforation(cellRow(i + 1), row(i + 1), i + 1, i);
    }
    reformTurnedFlows();

    if (!SimulatorData::instance().wellOptions.wellRateUseSTC) {
        for (int p = 0; p < np; ++p) {
            ovrix::ADscalar& rate = phaseRatesAtSC[static_cast<std::size_t>(p)];
            rate = 0.0;
            for (int i = 0; i < n; ++i) rate += perforationPhaseFlow(i, p);
        }
    } else {
        ovrix::ADvector_T& s = standardConditionRow;
        if (wellSign == kProducerSign) {
            if (totalFlow.value == 0.0) {
                for (int k = 0; k < nc; ++k) s[static_cast<std::size_t>(L::ZC + k)] = 1.0 / nc;
            } else {
                for (int k = 0; k < nc; ++k) {
                    ovrix::ADscalar& z = s[static_cast<std::size_t>(L::ZC + k)];
                    z = 0.0;
                    for (int i = 0; i < n; ++i)
                        z += perforationComponentFlows[static_cast<std::size_t>(i) * E + static_cast<std::size_t>(k)];
                    z = z / totalFlow;
                }
            }
        } else {
            for (int k = 0; k < nc; ++k)
                s[static_cast<std::size_t>(L::ZC + k)] =
                    activeControl->injectionComposition[static_cast<std::size_t>(k)];
        }
        for (int k = 0; k < np * nc; ++k) s[static_cast<std::size_t>(L::XCP + k)].clearDerivatives();
        fluid->wellFlash(&s[0], streamFlashIndex, streamPhaseStatus);
        for (int p = 0; p < np; ++p)
            phaseRatesAtSC[static_cast<std::size_t>(p)] =
                totalFlow * s[static_cast<std::size_t>(L::NU + p)] / s[static_cast<std::size_t>(L::DENSITY + p)];
    }
    computeRateLinearization(totalFlow.value);
    updateWellboreStream();
}

void StdWell::reformTurnedFlows()
{
    using L = CellPropertyLayout;
    if (wellSign != kProducerSign || !isOpen) return;
    if (std::none_of(upstreamSides.begin(), upstreamSides.end(),
                     [](UpstreamSide side) { return side == UpstreamSide::Wellbore; }))
        return;
    const int n = perforationCount;
    const int nc = GlobalCounts::nc;
    const std::size_t E = static_cast<std::size_t>(GlobalCounts::equationsPerCell);

    // What the perforations with the cell upstream take in (every component
    // flow of a perforation has the sign of its drawdown; one held on the
    // cell side against its drawdown takes nothing in).
    ovrix::ADscalar* z = &intakeComposition[0];
    ovrix::ADscalar& total = z[nc];
    for (int k = 0; k <= nc; ++k) z[k] = 0.0;
    for (int i = 0; i < n; ++i) {
        if (upstreamSides[static_cast<std::size_t>(i)] != UpstreamSide::Cell) continue;
        const ovrix::ADscalar* q = &perforationComponentFlows[static_cast<std::size_t>(i) * E];
        double in = 0.0;
        for (int k = 0; k < nc; ++k) in += q[k].value;
        if (!(in > 0.0)) continue;
        for (int k = 0; k < nc; ++k) z[k] += q[k];
    }
    for (int k = 0; k < nc; ++k) total += z[k];
    const bool takesIn = total.value > kStreamFlowTolerance;
    if (takesIn)
        for (int k = 0; k < nc; ++k) z[k] = z[k] / total;

    // The sweep's sums once more, the turned perforations with their new
    // stream; the pressures and densities of the walk stay as they are.
    turnedFlowStream = takesIn ? TurnedFlowStream::Intake : TurnedFlowStream::OwnCell;
    const bool normal = hasNormalFlow;
    resetFlowAccumulators();
    hasNormalFlow = normal;
    for (int i = 0; i < n; ++i) {
        ovrix::ADscalar* row = perforationRows[static_cast<std::size_t>(i)];
        const ovrix::ADscalar* cell = cellRow(i);
        drawdownWork = cell[L::PRES] - row[L::PRES];
        if (upstreamSides[static_cast<std::size_t>(i)] == UpstreamSide::Wellbore)
            computePerforationProperties(cell, row, i, false);
        addPerforationFlows(drawdownWork, row, i);
    }
    turnedFlowStream = TurnedFlowStream::StepStream;
}

double StdWell::headDensity() const
{
    return stepStream.columnDensity > 0.0
               ? stepStream.columnDensity
               : perforationDensities[static_cast<std::size_t>(referencePerforation)].value;
}

void StdWell::updateWellboreStream()
{
    using L = CellPropertyLayout;
    const int nc = GlobalCounts::nc;
    const std::size_t E = static_cast<std::size_t>(GlobalCounts::equationsPerCell);
    WellboreStream& stream = lastStream;
    stream.columnDensity = 0.0;
    stream.composition.assign(static_cast<std::size_t>(nc), 0.0);
    double total = 0.0;
    if (isOpen && wellSign == kProducerSign) {
        // The fluids the perforations take in (every component flow of a
        // perforation has the sign of its drawdown).
        for (int i = 0; i < perforationCount; ++i) {
            double in = 0.0;
            for (int k = 0; k < nc; ++k)
                in += perforationComponentFlows[static_cast<std::size_t>(i) * E + static_cast<std::size_t>(k)].value;
            if (!(in > 0.0)) continue;
            for (int k = 0; k < nc; ++k)
                stream.composition[static_cast<std::size_t>(k)] +=
                    std::max(0.0, perforationComponentFlows[static_cast<std::size_t>(i) * E + static_cast<std::size_t>(k)].value);
        }
        for (double z : stream.composition) total += z;
    } else if (isOpen && totalFlow.value < -kStreamFlowTolerance) {
        for (int k = 0; k < nc; ++k)
            stream.composition[static_cast<std::size_t>(k)] =
                activeControl->injectionComposition[static_cast<std::size_t>(k)];
        total = 1.0;
    }
    if (!(total > kStreamFlowTolerance)) {
        stream = WellboreStream();
        return;
    }
    ovrix::ADscalar* s = &columnRow[0];
    for (int k = 0; k < nc; ++k) {
        double& z = stream.composition[static_cast<std::size_t>(k)];
        z /= total;
        s[L::ZC + k] = z;
    }
    const ovrix::ADscalar* top = perforationRows[static_cast<std::size_t>(referencePerforation)];
    s[L::PRES] = top[L::PRES].value;
    s[L::TEMP] = top[L::TEMP].value;
    const double rho = fluid->wellboreMixtureDensity(s, columnFlashIndex);
    if (std::isfinite(rho) && rho > 0.0) stream.columnDensity = rho;
    else stream = WellboreStream();
}

void StdWell::evaluatePerforation(const ovrix::ADscalar* cell, ovrix::ADscalar* perforationRow, int perforation,
                                  int neighbour)
{
    using L = CellPropertyLayout;
    const int np = GlobalCounts::np;
    drawdownWork = cell[L::PRES] - perforationRow[L::PRES];
    computePerforationProperties(cell, perforationRow, perforation, upstreamIsCell(perforation, drawdownWork.value));
    const bool flowing = computePerforationFlows(drawdownWork, perforationRow, perforation);

    numeratorWork = 0.0;
    denominatorWork = 0.0;
    for (int p = 0; p < np; ++p) {
        const ovrix::ADscalar& w = flowing ? perforationPhaseFlow(perforation, p) : perforationRow[L::MOBILITY + p];
        numeratorWork += w * perforationRow[L::MASS_DENSITY + p];
        denominatorWork += w;
    }
    ovrix::ADscalar& rho = perforationDensities[static_cast<std::size_t>(perforation)];
    if (denominatorWork.value != 0.0 && std::isfinite(numeratorWork.value / denominatorWork.value))
        rho = numeratorWork / denominatorWork;
    else
        fallbackDensity(perforationRow, perforation, neighbour);
}

bool StdWell::upstreamIsCell(int perforation, double drawdown)
{
    const auto i = static_cast<std::size_t>(perforation);
    const UpstreamSide side = drawdown > 0.0 ? UpstreamSide::Cell : UpstreamSide::Wellbore;
    UpstreamSide& used = upstreamSides[i];
    if (used != side && used != UpstreamSide::Unset) {
        if (sideChanges[i] >= kSideChangesBeforeHold) return used == UpstreamSide::Cell;
        ++sideChanges[i];
    }
    used = side;
    return used == UpstreamSide::Cell;
}

void StdWell::fallbackDensity(const ovrix::ADscalar* perforationRow, int perforation, int neighbour)
{
    using L = CellPropertyLayout;
    ovrix::ADscalar& rho = perforationDensities[static_cast<std::size_t>(perforation)];
    if (neighbour >= 0) {
        rho = perforationDensities[static_cast<std::size_t>(neighbour)];
        return;
    }
    if (std::isfinite(rho.value) && rho.value > 0.0) {
        rho.clearDerivatives();
        return;
    }
    rho = 0.0;
    int present = 0;
    for (int p = 0; p < GlobalCounts::np; ++p) {
        if (perforationRow[L::MASS_DENSITY + p].value > 0.0) {
            rho += perforationRow[L::MASS_DENSITY + p];
            ++present;
        }
    }
    if (present > 1) rho *= 1.0 / present;
}

void StdWell::computePerforationProperties(const ovrix::ADscalar* cell, ovrix::ADscalar* row, int perforation,
                                           bool inflow)
{
    using L = CellPropertyLayout;
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;

    if (wellSign == kProducerSign) {
        row[L::TEMP] = cell[L::TEMP];
        // A turned flow carries what the wellbore carries.
        const TurnedFlowStream turned = inflow ? TurnedFlowStream::OwnCell : turnedFlowStream;
        if (turned == TurnedFlowStream::Intake)
            for (int k = 0; k < nc; ++k) row[L::ZC + k] = intakeComposition[static_cast<std::size_t>(k)];
        else if (turned == TurnedFlowStream::StepStream && !stepStream.composition.empty())
            for (int k = 0; k < nc; ++k) row[L::ZC + k] = stepStream.composition[static_cast<std::size_t>(k)];
        else
            for (int k = 0; k < nc; ++k) row[L::ZC + k] = cell[L::ZC + k];
    } else {
        row[L::TEMP] = activeControl->injectionTemperature;
        for (int k = 0; k < nc; ++k)
            row[L::ZC + k] = activeControl->injectionComposition[static_cast<std::size_t>(k)];
    }

    if (inflow) {
        for (int p = 0; p < np; ++p) {
            row[L::DENSITY + p] = cell[L::DENSITY + p];
            row[L::MASS_DENSITY + p] = cell[L::MASS_DENSITY + p];
            row[L::ENTHALPY + p] = cell[L::ENTHALPY + p];
            row[L::MOBILITY + p] = cell[L::MOBILITY + p];
            for (int k = 0; k < nc; ++k) row[L::XCP + p * nc + k] = cell[L::XCP + p * nc + k];
        }
        return;
    }

    int status = 0;
    fluid->wellFlash(row, perforation, status);
    if (ThermalProperties* thermal = thermalProperties();
        thermal != nullptr && status >= 0 && static_cast<std::size_t>(status) < formulation->statusPhases.size())
        computePhaseEnthalpies(thermal, row, formulation->statusPhases[static_cast<std::size_t>(status)]);

    cellMobilityWork = 0.0;
    streamVolumeWork = 0.0;
    for (int p = 0; p < np; ++p) {
        row[L::MOBILITY + p] = row[L::NU + p] / row[L::DENSITY + p];
        cellMobilityWork += cell[L::MOBILITY + p];
        streamVolumeWork += row[L::MOBILITY + p];
    }
    for (int p = 0; p < np; ++p) row[L::MOBILITY + p] = row[L::MOBILITY + p] * cellMobilityWork / streamVolumeWork;
}

void StdWell::computeEquations(ADvariableVector& residual, double* residualScale, double dt,
                               const double* implicitLevelData)
{
    const std::size_t terms = perforationCellTerms.size();
    for (std::size_t k = 0; k < terms; ++k) perforationCellTerms[k] = dt * perforationComponentFlows[k];
    const auto own = static_cast<std::size_t>(firstUnknown);
    if (isOpen)
        assembleControlEquation(residual[own], residualScale[own]);
    else
        assembleShutEquation(residual[own], residualScale[own]);
}

void StdWell::assembleShutEquation(ovrix::ADscalar& residual, double& scale)
{
    const ovrix::ADscalar& cellPressure = cellRow(referencePerforation)[CellPropertyLayout::PRES];
    residual = bhpVariable() - cellPressure;
    scale = cellPressure.value;
}
