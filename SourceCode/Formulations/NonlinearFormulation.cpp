/*
 * Holds the phase and component bookkeeping that variable formulations share, plus default
 * accumulation terms and cell initialisation. The constructor lists the phases of every status,
 * lets the fluid model narrow which component may exist in which phase, and derives the reference
 * components from that. The unknown count and the variable table are read off those same rules, so
 * a change to them moves both. Accumulation places each component balance through equationMap, in
 * an AD and a dense version that must agree.
 */
#include "Formulations/NonlinearFormulation.h"

#include "FluidTables/DenseCellRow.h"

#include <iostream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Fluids/Fluid.h"
#include "Layout/FluidModelCode.h"
#include "Layout/PhaseIndices.h"
#include "FluidTables/PresentSaturation.h"
#include "Formulations/ThermalProperties.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "ovrix/AD.h"


NonlinearFormulation::NonlinearFormulation()
{
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    GlobalCountsSetup::setEquationsPerCell(nc);
    GlobalCountsSetup::setPhaseStatusCount(1 << np);
    // Needs the class name in front: a virtual call from a constructor never reaches a derived
    // override. It also resets the component rules, so it has to run before the fluid-model setup
    // below narrows them.
    NonlinearFormulation::buildStatusPhaseLists();

    const ControlSettings& controls = SimulatorData::instance().controls;
    if (controls.thermal) {
        std::cout << "THERMAL!!!!!!!!!!!!!!!!!\n";
        thermal = new ThermalProperties();
        GlobalCountsSetup::setEquationsPerCell(GlobalCounts::equationsPerCell + 1);
    }

    // Allocated only after the thermal branch has raised equationsPerCell, so the energy equation
    // gets an entry too.
    equationMap = new int[GlobalCounts::equationsPerCell];
    for (int e = 0; e < GlobalCounts::equationsPerCell; ++e) equationMap[e] = e;

    if (controls.fluidModel == static_cast<int>(FluidModelCode::BLACK_OIL))
        setupBlackOilPhases();
    else if (controls.fluidModel == static_cast<int>(FluidModelCode::DEAD_OIL))
        setupDeadOilPhases();

    phaseReferenceComponent.assign(np, 0);
    for (int p = 0; p < np; ++p) {
        int reference = 0;
        // Runs downwards so that the last hit is the lowest allowed component; a phase that admits
        // none keeps 0.
        for (int c = nc - 1; c >= 0; --c)
            if (componentMayExistIn(c, p)) reference = c;
        phaseReferenceComponent[p] = reference;
    }
}

NonlinearFormulation::~NonlinearFormulation()
{
    delete thermal;
    delete[] equationMap;
}

void NonlinearFormulation::buildStatusPhaseLists()
{
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const int statusCount = 1 << np;
    statusPhases.assign(statusCount, {});
    for (int p = 0; p < np; ++p) {
        const int bit = 1 << p;
        statusPhases[bit - 1] = {p};
        // Adds phase p to each non-empty set of lower phases. For p = 2 bit is 4: status 3 becomes
        // {2}, and c = 2, which is {0,1}, gives status 6 = {0,1,2}. Phases are appended in rising
        // order, so each list stays sorted, and the last status is never filled.
        for (int c = 0; c <= bit - 2; ++c) {
            statusPhases[c + bit] = statusPhases[c];
            statusPhases[c + bit].push_back(p);
        }
    }
    Logger& logger = Logger::instance();
    for (int s = 0; s < statusCount; ++s) {
        LogChannel& out = logger.channel(kAllLevel);
        out << "Status = " << s << ", np = " << statusPhases[s].size() << ": ";
        for (int p : statusPhases[s]) out << p << " ";
        out << "\n";
    }
    logger.channel(kAllLevel) << "--------------------------------\n";
    requiredPhases = 0;
    componentInPhase.assign(nc, (np >= 32) ? ~0u : ((1u << np) - 1u));
}

void NonlinearFormulation::setupBlackOilPhases()
{
    const int gas = gasPhaseIndex;
    const int oil = oilPhaseIndex;
    const int water = waterPhaseIndex;
    const int nc = GlobalCounts::nc;
    requiredPhases = (1u << oil) | (1u << water);
    componentInPhase[0] &= ~(1u << water);
    componentInPhase[1] &= ~(1u << water);
    // Component 2 is left in water alone, while components 0 and 1 are kept out of it.
    componentInPhase[2] &= ~((1u << gas) | (1u << oil));
    // Reverses the component balances: with nc = 3, component 0 goes to position 2 and component 2
    // to position 0. A thermal energy entry at nc keeps its place.
    for (int i = 0; i < nc; ++i) equationMap[i] = nc - 1 - i;
}

void NonlinearFormulation::setupDeadOilPhases()
{
    // Both phases are required and each holds one component, so no fraction is ever a primary
    // unknown.
    requiredPhases = 0x3u;
    componentInPhase[0] = 0x1u;
    componentInPhase[1] = 0x2u;
}

bool NonlinearFormulation::isStatusAllowed(const std::vector<int>& phases) const
{
    std::uint32_t present = 0;
    for (int p : phases) present |= 1u << p;
    // Non-zero when a required phase is absent. An empty list passes only if no phase is required.
    return (requiredPhases & ~present) == 0;
}

int NonlinearFormulation::statusFromSaturations(ADscalar* saturations) const
{
    const int np = GlobalCounts::np;
    double removed = 0.0;
    int mask = 0;
    for (int p = 0; p < np; ++p) {
        if (saturations[p].value < kPresentSaturation) {
            // Negative saturations count as removed too, so the rescaling assumes the input sums
            // to 1. For 0.7, 0.4, -0.1, removed is -0.1 and the scale 1/1.1, giving about 0.636,
            // 0.364, 0 and status 2. Only values change, not derivatives.
            removed += saturations[p].value;
            saturations[p].value = 0.0;
        } else {
            mask |= 1 << p;
        }
    }
    const double scale = 1.0 / (1.0 - removed);
    for (int p = 0; p < np; ++p) saturations[p].value *= scale;
    return mask - 1;
}

void NonlinearFormulation::computeAccumulation(ADscalar* residualRow, double* scaleRow, const ADscalar* row,
                                               const double* oldRow) const
{
    const int nc = GlobalCounts::nc;
    for (int c = 0; c < nc; ++c) {
        const int column = CellPropertyLayout::COMP_MOLES + c;
        residualRow[equationMap[c]] = oldRow[column] - row[column];
        scaleRow[equationMap[c]] = row[column].value;
    }
    if (thermal) {
        const int column = CellPropertyLayout::ENERGY_TOT;
        // Energy sits directly at nc, past the component entries that equationMap permutes.
        residualRow[nc] = oldRow[column] - row[column];
        scaleRow[nc] = row[column].value;
    }
}

bool NonlinearFormulation::computeAccumulationDense(ADscalar* residualRow, double* scaleRow,
                                                    const DenseCellMoles& moles, const double* oldRow) const
{
    // Leaves before anything is written, so the caller can still take the AD route on an untouched
    // residual row.
    if (thermal) return false;
    const int nc = GlobalCounts::nc;
    for (int c = 0; c < nc; ++c) {
        // old - new: the value as the AD difference forms it, the
        // derivatives those of the moles negated.
        const double* m = moles.entries + static_cast<std::size_t>(c) * static_cast<std::size_t>(moles.stride);
        const int e = equationMap[c];
        ADscalar& term = residualRow[e];
        term.value = oldRow[CellPropertyLayout::COMP_MOLES + c] - m[0];
        if (moles.apart) {
            // The derivatives the stored form below holds (the moles' negated).
            const bool constant = moles.constant[c] != 0 || moles.count <= 0;
            double* d = moles.apart + static_cast<std::size_t>(c) * static_cast<std::size_t>(moles.apartStride);
            // Fills the whole stride, with zeros past count or for a constant, so no stale
            // derivatives from an earlier cell remain.
            for (int u = 0; u < moles.apartStride; ++u) d[u] = !constant && u < moles.count ? -1.0 * m[1 + u] : 0.0;
            term.derivatives.clear();
        } else if (moles.constant[c] != 0 || moles.count <= 0) {
            term.derivatives.clear();
        } else {
            // Compiled for the cell's unknown count where it is one of the
            // dense widths.
            const bool stored = withDenseCellWidth(moles.count, [&](auto width) {
                ovrix::adStoreScaledCount<decltype(width)::value>(term, m + 1, -1.0, moles.first);
                return true;
            });
            if (!stored) ovrix::adStoreScaled(term, term.value, m + 1, -1.0, false, moles.first, moles.count);
        }
        scaleRow[e] = m[0];
    }
    return true;
}

void NonlinearFormulation::initializeCell(ADscalar* row, int cell, int* status, Fluid* fluid) const
{
    fluid->initializePhaseState(row, cell, *status);
    applyStatus(row, cell, *status, fluid);
}

void NonlinearFormulation::initializeCellFromPhases(ADscalar* row, int cell, int* status, Fluid* fluid) const
{
    using L = CellPropertyLayout;
    fluid->initializePhaseState(row, cell, *status);
    const std::vector<int>& phases = phasesOf(*status);
    // Densities come first because computeSaturations reads them together with the NU columns;
    // applyStatus then works on the finished saturations.
    for (int p : phases) fluid->phaseProperties[p]->computeDensitySimple(row, row[L::DENSITY + p]);
    fluid->computeSaturations(row + L::NU, row + L::DENSITY, row + L::SAT, phases);
    applyStatus(row, cell, *status, fluid);
}

void NonlinearFormulation::computeMixtureTotals(ADscalar* row, const std::vector<int>& phases, ADscalar& sum)
{
    mixtureTotalsOf(row, phases, sum);
}

void NonlinearFormulation::setSaturationFractionUnknownCount()
{
    int unknowns = thermal ? 1 : 0;
    // Pressure, np - 1 saturations and the pairs less one reference per phase add up to the number
    // of pairs. In black oil with three components, 0 and 1 count twice and 2 once, giving 5.
    for (int c = 0; c < GlobalCounts::nc; ++c)
        for (int p = 0; p < GlobalCounts::np; ++p)
            if (componentMayExistIn(c, p)) ++unknowns;
    GlobalCountsSetup::setUnknownsPerCell(unknowns);
}

void NonlinearFormulation::buildSaturationFractionTable(int* table) const
{
    using L = CellPropertyLayout;
    const int nc = GlobalCounts::nc;
    const int width = GlobalCounts::propertyCount;
    // Stops before the last status, the one without phases, and leaves its row as the caller
    // filled it.
    for (int s = 0; s + 1 < GlobalCounts::phaseStatusCount; ++s) {
        const std::vector<int>& phases = statusPhases[s];
        if (!isStatusAllowed(phases)) continue;
        int* entry = table + s * width;
        int k = 0;
        entry[L::PRES] = k++;
        if (thermal) entry[L::TEMP] = k++;
        // The last present phase gets no entry, as its saturation follows from the others. Writing
        // j + 1 < size() also avoids unsigned wrap-around on an empty list.
        for (std::size_t j = 0; j + 1 < phases.size(); ++j) entry[L::SAT + phases[j]] = k++;
        for (int p : phases)
            for (int c = phaseReferenceComponent[p] + 1; c < nc; ++c)
                if (componentMayExistIn(c, p)) entry[L::XCP + p * nc + c] = k++;
    }
}
