#include "Formulations/MolarVariableFormulation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Fluids/Fluid.h"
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
};
thread_local Scratch scratch;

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
    int current = *status;
    double work = 0.0;
    computeDependentVariables(row, current);
    if (phasesOf(current).size() == 1) {
        fluid->detectPhaseChange(row, cell, current, work);
        if (current < 0) {
            *status = -1;
            return -1.0;
        }
    }
    if (phasesOf(current).size() > 1) {
        double flashWork = 0.0;
        // A failed flash keeps the status.
        if (fluid->flash(row, cell, flashWork)) current = statusFromSaturations(row + L::NU);
        work += flashWork;
        if (current < 0) {  // no phase kept a saturation above kPresentSaturation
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
        fluid->flash(row, cell, work);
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
