#include "Formulations/DeadOilFormulation.h"

#include <iostream>
#include <typeinfo>

#include "FluidTables/PVTPhase.h"
#include "Fluids/DeadOilFluid.h"
#include "Fluids/Fluid.h"
#include "FluidTables/DenseCellRow.h"
#include "Layout/PhaseIndices.h"
#include "Formulations/UpdateSafeguards.h"
#include "Formulations/ValueRow.h"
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

// The oil saturation closes the sum; a saturation below the floor is
// raised to it (values only) and the other takes the ceiling.  N: ADscalar,
// a dense number or a ValueRow entry.
template <class N>
void closeSaturations(N&& first, N&& second)
{
    second = 1.0 - first;
    if (first.value < kSaturationFloor) {
        first.value = kSaturationFloor;
        second.value = kSaturationCeiling;
    } else if (second.value < kSaturationFloor) {
        second.value = kSaturationFloor;
        first.value = kSaturationCeiling;
    }
}

} // namespace

DeadOilFormulation::DeadOilFormulation()
{
    name = "DeadOilFormulation";
    setSaturationFractionUnknownCount();
}

void DeadOilFormulation::computeDependentVariables(ADscalar* row, int /*status*/) const
{
    closeSaturations(row[L::SAT], row[L::SAT + 1]);
}

void DeadOilFormulation::computeDependentValues(ADscalar* row, int /*status*/) const
{
    const ValueRow values(row);
    closeSaturations(values[L::SAT], values[L::SAT + 1]);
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
    // No fugacities: without local equations nothing reads them.
    for (int p : phases) fluid->phaseProperties[p]->computeCellDensity(row, nullptr);
    computeTotals(row, status);
    ADscalar& moles = scratch.moles;
    moles = row[L::DENSITY_TOT] * row[L::PV];
    for (int c = 0; c < nc; ++c) row[L::COMP_MOLES + c] = row[L::ZC + c] * moles;
}

bool DeadOilFormulation::computeCellPropertiesDense(ADscalar* row, const DenseCellInput& in, Fluid* fluid) const
{
    if (thermal || fluid->typeTag != FluidTypeTag::DeadOil || fluid->jFunctionEnabled) return false;
    if (GlobalCounts::np != 2 || GlobalCounts::nc != 2 || phasesOf(in.status).size() != 2) return false;
    // A model of another class may carry the same tag.  The fluid of the
    // run is of the class itself: its type is compared first, without the
    // cast's walk over the class tree at every cell.
    const auto* model = typeid(*fluid) == typeid(DeadOilFluid) ? static_cast<const DeadOilFluid*>(fluid)
                                                        : dynamic_cast<const DeadOilFluid*>(fluid);
    if (model == nullptr) return false;
    const DeadOilFluid& deadOil = *model;
    for (int p = 0; p < 2; ++p)
        if (deadOil.table(p).dissolvedIndex >= 0) return false;
    return withDenseCellWidth(in.count, [&](auto width) {
        return densePropertiesOf<decltype(width)::value>(row, in, deadOil);
    });
}

// The operations of Reservoir::computeCellProperties, computeCellProperties
// and Fluid::computeRockFluidProperties in their order, on the cell's dense
// row; values formed as there.
template <int V>
bool DeadOilFormulation::densePropertiesOf(ADscalar* row, const DenseCellInput& in, const DeadOilFluid& fluid) const
{
    using Number = ovrix::ADdense<V>;
    constexpr int nc = 2;
    thread_local DenseCellRow<V> d;
    d.prepare();
    // An unknown's column is taken as its unit derivative, without a walk
    // over its derivative storage (apart from the row: a wait for the
    // memory each on a large grid).
    // The oil saturation, which the closure sets anew, is taken without
    // its derivatives.
    bool inside = d.gatherUnknown(row, L::PRES, in);
    inside = d.gatherUnknown(row, L::SAT, in) && inside;
    d.gatherOverwritten(row, L::SAT + 1);
    for (int k = 0; k < 2 * nc; ++k) inside = d.gatherUnknown(row, L::XCP + k, in) && inside;
    if (!inside) return false;

    in.rock->poreVolumeInto(d[L::PRES], in.referenceVolume, d[L::PV]);
    closeSaturations(d[L::SAT], d[L::SAT + 1]);
    const Number& pressure = d[L::PRES];
    Number factor;
    Number density;
    // Every property of a phase is read at the cell's pressure on the
    // phase's pressure grid: the interval is found once a phase.
    int pressureInterval[2];
    for (int p = 0; p < 2; ++p) pressureInterval[p] = fluid.table(p).pressureIntervalOf(pressure.value);
    for (int p = 0; p < 2; ++p) {
        const PVTPhase& table = fluid.table(p);
        table.gridLookupAt(pressure, pressureInterval[p], PVTPhase::kGridVolumeFactorColumn, factor);
        // Formed in a local and stored to both columns from there: a copy
        // of the column just written would read it back wider than it was
        // stored (a failed store forwarding, a stall each).
        table.densityInto(factor, d[L::XCP + p * nc + p], density);
        d[L::DENSITY + p] = density;
        d[L::MASS_DENSITY + p] = density;
    }
    Number sum;
    mixtureTotalsOf(d, phasesOf(in.status), sum);
    const Number moles = d[L::DENSITY_TOT] * d[L::PV];
    for (int c = 0; c < nc; ++c) d[L::COMP_MOLES + c] = d[L::ZC + c] * moles;
    if (in.rockFluid) {
        const int water = waterPhaseIndex;
        const int oil = oilPhaseIndex;
        const SaturationFunctions& functions = *fluid.saturationFunctions;
        functions.waterOilRelPermsAndCapillaryPressure(d[L::SAT + water], d[L::MOBILITY + water],
                                                       d[L::MOBILITY + oil], d[L::PC + water]);
        Number viscosity;
        for (int p = 0; p < 2; ++p) {
            fluid.table(p).gridLookupAt(pressure, pressureInterval[p], PVTPhase::kGridViscosityColumn, viscosity);
            d[L::MOBILITY + p] = d[L::MOBILITY + p] / viscosity;
        }
        d[L::PC + oil] = 0.0;
    }

    d.storeTargetQuantity(row, L::PV, 1, in);
    d.storeUnknowns(row, L::SAT, 1, in);
    d.storeTargetQuantity(row, L::SAT + 1, 1, in);
    for (int p = 0; p < 2; ++p) {
        d.storeTargetQuantity(row, L::DENSITY + p, 1, in);
        d.storeTargetQuantity(row, L::MASS_DENSITY + p, 1, in);
    }
    d.storeTargetQuantity(row, L::DENSITY_TOT, 1, in);
    d.storeTargetQuantity(row, L::ZC, nc, in);
    d.storeTargetQuantity(row, L::COMP_MOLES, nc, in);
    if (in.rockFluid) {
        d.storeTargetQuantity(row, L::MOBILITY, 2, in);
        d.storeTargetQuantity(row, L::PC, 2, in);
    }
    if (in.target) d.writeTarget(in);
    return true;
}

void DeadOilFormulation::chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int status) const
{
    safeguards::dampSaturations(newRow, oldRow, relaxationLimit);
    safeguards::dampPhaseCompositions(newRow, oldRow);
    computeDependentValues(newRow, status);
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
