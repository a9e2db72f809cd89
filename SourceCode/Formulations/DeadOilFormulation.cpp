#include "Formulations/DeadOilFormulation.h"

#include <iostream>

#include "Fluids/Fluid.h"
#include "Formulations/UpdateSafeguards.h"
#include "Layout/GlobalCounts.h"
#include "ovrix/AD.h"

using ovrix::ADscalar;
namespace safeguards = update_safeguards;

namespace {

using L = CellPropertyLayout;

// Smallest saturation either phase keeps after the closure, and the
// saturation the other phase then takes.
constexpr double kSaturationFloor = 1e-10;
constexpr double kSaturationCeiling = 0.9999999999;

struct Scratch {
    ADscalar sum;
    ADscalar moles;
};
thread_local Scratch scratch;

} // namespace

DeadOilFormulation::DeadOilFormulation()
{
    name = "DeadOilFormulation";
    setSaturationFractionUnknownCount();
}

void DeadOilFormulation::computeDependentVariables(ADscalar* row, int /*status*/) const
{
    ADscalar& first = row[L::SAT];
    ADscalar& second = row[L::SAT + 1];
    second = 1.0 - first;
    if (first.value < kSaturationFloor) {
        first.value = kSaturationFloor;
        second.value = kSaturationCeiling;
    } else if (second.value < kSaturationFloor) {
        second.value = kSaturationFloor;
        first.value = kSaturationCeiling;
    }
}

double DeadOilFormulation::updatePhaseStatus(ADscalar*, int, int*, Fluid*, bool) const { return 0.0; }

void DeadOilFormulation::computeTotals(ADscalar* row, int status) const
{
    const std::vector<int>& phases = phasesOf(status);
    if (phases.empty()) return;
    computeMixtureTotals(row, phases, scratch.sum);
}

void DeadOilFormulation::applyStatus(ADscalar* row, int cell, int status, Fluid* fluid) const
{
    const std::vector<int>& phases = phasesOf(status);
    computeDependentVariables(row, status);
    for (int p : phases) fluid->phaseProperties[p]->computeDensitySimple(row, row[L::DENSITY + p]);
    computeTotals(row, status);
    if (phases.size() >= 2) {
        fluid->computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
        double work = 0.0;
        if (!fluid->flash(row, cell, work)) std::cout << "Problem!!!\n";
    }
}

void DeadOilFormulation::computeCellProperties(ADscalar* row, int /*cell*/, int status, Fluid* fluid) const
{
    const int nc = GlobalCounts::nc;
    const std::vector<int>& phases = phasesOf(status);
    computeDependentVariables(row, status);
    fluid->computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
    const bool fugacities = phases.size() > 1;
    for (int p : phases)
        fluid->phaseProperties[p]->computeCellDensity(row, fugacities ? row + L::FUG + p * nc : nullptr);
    computeTotals(row, status);
    ADscalar& moles = scratch.moles;
    moles = row[L::DENSITY_TOT] * row[L::PV];
    for (int c = 0; c < nc; ++c) row[L::COMP_MOLES + c] = row[L::ZC + c] * moles;
}

void DeadOilFormulation::chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int status) const
{
    safeguards::dampSaturations(newRow, oldRow, relaxationLimit);
    safeguards::dampPhaseCompositions(newRow, oldRow);
    computeDependentVariables(newRow, status);
}

void DeadOilFormulation::applyTrustRegion(ADscalar*, const ADscalar*, int, double,
                                          const std::vector<TrustRegionPoints>&, int) const
{
}

RowCheck DeadOilFormulation::checkVariables(ADscalar* row) const { return safeguards::checkSaturationFractionRow(row); }

void DeadOilFormulation::computeLocalTerms(ADscalar* residualRow, const ADscalar*, int, double*) const
{
    for (int e = GlobalCounts::equationsPerCell; e < GlobalCounts::unknownsPerCell; ++e) residualRow[e] = 0.0;
}

void DeadOilFormulation::initializeCell(ADscalar* row, int cell, int* status, Fluid* fluid) const
{
    initializeCellFromPhases(row, cell, status, fluid);
}

void DeadOilFormulation::buildVariableTable(int* table) const
{
    buildSaturationFractionTable(table);
}

void DeadOilFormulation::computeAccumulation(ADscalar* residualRow, double* scaleRow, const ADscalar* row,
                                             const double* oldRow) const
{
    // The component balances of every other formulation: the change of the
    // mass of each component over the step.
    NonlinearFormulation::computeAccumulation(residualRow, scaleRow, row, oldRow);
}
