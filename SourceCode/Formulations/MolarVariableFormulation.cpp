#include "Formulations/MolarVariableFormulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Fluids/Fluid.h"
#include "Fluids/TieLineSplit.h"
#include "Formulations/ThermalProperties.h"
#include "Formulations/UpdateSafeguards.h"
#include "Layout/GlobalCounts.h"
#include "ovrix/AD.h"

using ovrix::ADscalar;
namespace safeguards = update_safeguards;

namespace {

using L = CellPropertyLayout;

struct Scratch {
    ADscalar moles;
    ADscalar volume;
    // The split of the cell's own composition: K-values, z, y, x.
    std::vector<double> split;
};
thread_local Scratch scratch;

// The fluid's flash splits a regularised feed (every mole fraction raised
// by 1e-6 and the whole renormalised), so its phase compositions add up,
// weighted by the phase fractions, to that feed and not to the cell's
// overall composition.  This formulation takes the split as the cell's
// state: the phases would then carry the components in proportions that
// are not the cell's, and the moles held in the phases would differ from
// those the balances count (1e-5 of a minor component's moles over a run).
// The cell's own composition is split again on the flash's K-values; a
// two-phase row only, whose split is left as it is when its K-values give
// no root.
void splitOwnComposition(ADscalar* row)
{
    const int nc = GlobalCounts::nc;
    std::vector<double>& w = scratch.split;
    if (w.size() < 4 * static_cast<std::size_t>(nc)) w.resize(4 * static_cast<std::size_t>(nc));
    double* K = w.data();
    double* z = K + nc;
    double* y = z + nc;
    double* x = y + nc;
    for (int i = 0; i < nc; ++i) {
        K[i] = row[L::XCP + i].value / row[L::XCP + nc + i].value;
        z[i] = row[L::ZC + i].value;
    }
    double V = row[L::NU + 0].value;
    if (!splitOnKValues(z, K, nc, V, y, x)) return;
    for (int i = 0; i < nc; ++i) {
        row[L::XCP + i].value = y[i];
        row[L::XCP + nc + i].value = x[i];
    }
    row[L::NU + 0].value = V;
    row[L::NU + 1].value = 1.0 - V;
}

// The flash of a multiphase cell; true when it found a split, which then
// splits the cell's own composition.
bool flashCell(ADscalar* row, int cell, Fluid* fluid, double& work)
{
    double flashWork = 0.0;
    const bool split = fluid->flash(row, cell, flashWork);
    work += flashWork;
    if (split && GlobalCounts::np == 2) splitOwnComposition(row);
    return split;
}

bool isUsable(double v) { return std::isfinite(v) && v >= 0.0; }

} // namespace

MolarVariableFormulation::MolarVariableFormulation()
{
    name = "MolarVariableFormulation";
    GlobalCountsSetup::setUnknownsPerCell(GlobalCounts::equationsPerCell);
}

void MolarVariableFormulation::computeDependentVariables(ADscalar* row, int /*status*/) const
{
    const int nc = GlobalCounts::nc;
    ADscalar& last = row[L::ZC + nc - 1];
    last = 1.0;
    for (int i = 0; i + 1 < nc; ++i) last -= row[L::ZC + i];
}

double MolarVariableFormulation::updatePhaseStatus(ADscalar* row, int cell, int* status, Fluid* fluid,
                                                   bool /*force*/) const
{
    const int incoming = *status;
    int current = incoming;
    double work = 0.0;
    computeDependentVariables(row, current);
    const bool singlePhase = phasesOf(current).size() == 1;
    if (singlePhase) {
        fluid->detectPhaseChange(row, cell, current, work);
        if (current < 0) {
            *status = -1;
            return -1.0;
        }
    }
    if (phasesOf(current).size() > 1) {
        bool split = flashCell(row, cell, fluid, work);
        if (!split && !singlePhase) {
            // The cell's K-values gave no split of its composition (the
            // flash failed or fell onto the trivial solution, as it does
            // near a critical point): the split in the row belongs to an
            // earlier composition, and keeping it would leave the cell's
            // phase compositions, fluxes and derivatives inconsistent with
            // its overall composition.  The stability test decides again.
            double detectWork = 0.0;
            fluid->detectPhaseChange(row, cell, current, detectWork);
            work += detectWork;
            if (current < 0) {
                *status = -1;
                return -1.0;
            }
            if (phasesOf(current).size() > 1) {
                split = flashCell(row, cell, fluid, work);
                if (!split) {  // unstable, yet no split: the update cannot be evaluated
                    *status = -1;
                    return -1.0;
                }
            }
        } else if (!split) {
            // A single-phase cell that the detection found split, but whose
            // split the flash cannot find, stays as it was.
            current = incoming;
        }
        if (split) current = statusFromSaturations(row + L::NU);
        if (current < 0) {  // no phase kept a fraction above kPresentSaturation
            *status = -1;
            return -1.0;
        }
    }
    *status = current;
    return work;
}

void MolarVariableFormulation::applyStatus(ADscalar* row, int cell, int status, Fluid* fluid) const
{
    computeDependentVariables(row, status);
    if (phasesOf(status).size() >= 2) {
        fluid->computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
        double work = 0.0;
        flashCell(row, cell, fluid, work);
    }
}

void MolarVariableFormulation::computeCellProperties(ADscalar* row, int cell, int status, Fluid* fluid) const
{
    const int nc = GlobalCounts::nc;
    const std::vector<int>& phases = phasesOf(status);
    computeDependentVariables(row, status);
    bool splitDerivatives = true;
    if (phases.size() >= 2) {
        splitDerivatives = fluid->compute_dz(row, phases) == kFlashDerivativesDone;
    } else if (phases.size() == 1) {
        const int p = phases[0];
        for (int i = 0; i < nc; ++i) row[L::XCP + p * nc + i] = row[L::ZC + i];
    }
    fluid->computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
    const bool fugacities = phases.size() > 1;
    for (int p : phases)
        fluid->phaseProperties[p]->computeCellDensity(row, fugacities ? row + L::FUG + p * nc : nullptr);
    fluid->computeSaturations(row + L::NU, row + L::DENSITY, row + L::SAT, phases);

    ADscalar& total = row[L::DENSITY_TOT];
    if (phases.size() >= 2) {
        total = 0.0;
        for (int p : phases) total += row[L::SAT + p] * row[L::DENSITY + p];
    } else if (phases.size() == 1) {
        total = row[L::DENSITY + phases[0]];
    }
    Scratch& w = scratch;
    if (thermal) {
        // The rock heat is that of the cell's bulk volume less its pores.
        const double bulk = cellBulkVolume(cell, -1.0);
        if (bulk >= 0.0) w.volume = bulk;
        else w.volume = row[L::PV];
        computeEnergyTerms(thermal, row, w.volume, phases, cell);
    }
    w.moles = total * row[L::PV];
    for (int i = 0; i < nc; ++i) row[L::COMP_MOLES + i] = row[L::ZC + i] * w.moles;
    if (!splitDerivatives) {
        // Without the phase-split derivatives the Jacobian would be wrong:
        // make the balances unusable so that the step is rejected.
        for (int i = 0; i < nc; ++i) row[L::COMP_MOLES + i].value = std::numeric_limits<double>::quiet_NaN();
    }
}

void MolarVariableFormulation::chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int /*status*/) const
{
    const int nc = GlobalCounts::nc;
    double factor = relaxationLimit;
    for (int i = 0; i < nc; ++i) {
        const double change = std::fabs(newRow[L::ZC + i].value - oldRow[L::ZC + i].value);
        if (change > safeguards::kSmallStep) factor = std::min(factor, safeguards::kCompositionStep / change);
    }
    if (factor < 1.0) {
        for (int i = 0; i < nc; ++i) {
            const double old = oldRow[L::ZC + i].value;
            newRow[L::ZC + i].value = old + factor * (newRow[L::ZC + i].value - old);
        }
    }
}

RowCheck MolarVariableFormulation::checkVariables(ADscalar* row) const
{
    if (!isUsable(row[L::PRES].value) || !isUsable(row[L::TEMP].value)) return RowCheck::Rejected;
    safeguards::clipAndRescale(row + L::ZC, GlobalCounts::nc, safeguards::kClipLow, safeguards::kClipHigh);
    return RowCheck::Accepted;
}

void MolarVariableFormulation::computeLocalTerms(ADscalar*, const ADscalar*, int, double*) const {}

void MolarVariableFormulation::buildVariableTable(int* table) const
{
    const int nc = GlobalCounts::nc;
    const int width = GlobalCounts::propertyCount;
    for (int s = 0; s + 1 < GlobalCounts::phaseStatusCount; ++s) {
        int* entry = table + s * width;
        int k = 0;
        entry[L::PRES] = k++;
        if (thermal) entry[L::TEMP] = k++;
        for (int j = 0; j + 1 < nc; ++j) entry[L::ZC + j] = k++;
    }
}
