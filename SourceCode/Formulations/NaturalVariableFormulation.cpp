#include "Formulations/NaturalVariableFormulation.h"

#include <cmath>
#include <iostream>
#include <typeinfo>
#include <vector>

#include "FluidTables/DenseCellRow.h"
#include "FluidTables/PVTPhase.h"
#include "Fluids/BlackOilFluid.h"
#include "Fluids/Fluid.h"
#include "FluidTables/PresentSaturation.h"
#include "Formulations/ThermalProperties.h"
#include "Formulations/UpdateSafeguards.h"
#include "Formulations/ValueRow.h"
#include "Layout/GlobalCounts.h"
#include "ovrix/AD.h"

using ovrix::ADscalar;
namespace safeguards = update_safeguards;

namespace {

using L = CellPropertyLayout;

// Smallest saturation a required phase keeps after the closure.
constexpr double kSaturationFloor = 1e-10;
// A fugacity equation whose component is a trace in either phase gets this
// scale, so that it never counts in the residual norm.
constexpr double kTraceFraction = 1e-10;
constexpr double kTraceEquationScale = 1e20;
// Half width of the band around a trust-region point.
constexpr double kTrustBand = 0.001;

struct Scratch {
    ADscalar sum;
    ADscalar moles;
    ADscalar volume;
    // Values of a cell's XCP and NU entries before its phase detection.
    std::vector<double> split;
};
thread_local Scratch scratch;

// The values of the phase compositions and fractions of a row, which the
// phase detection and the flash may write: saved into and restored from the
// thread's scratch.
void saveSplit(const ADscalar* row)
{
    const int n = GlobalCounts::np * GlobalCounts::nc;
    std::vector<double>& w = scratch.split;
    if (w.size() < static_cast<std::size_t>(n + GlobalCounts::np))
        w.resize(static_cast<std::size_t>(n + GlobalCounts::np));
    for (int k = 0; k < n; ++k) w[static_cast<std::size_t>(k)] = row[L::XCP + k].value;
    for (int p = 0; p < GlobalCounts::np; ++p) w[static_cast<std::size_t>(n + p)] = row[L::NU + p].value;
}

void restoreSplit(ADscalar* row)
{
    const int n = GlobalCounts::np * GlobalCounts::nc;
    const std::vector<double>& w = scratch.split;
    for (int k = 0; k < n; ++k) row[L::XCP + k].value = w[static_cast<std::size_t>(k)];
    for (int p = 0; p < GlobalCounts::np; ++p) row[L::NU + p].value = w[static_cast<std::size_t>(n + p)];
}

} // namespace

NaturalVariableFormulation::NaturalVariableFormulation()
{
    name = "NaturalVariableFormulation";
    setSaturationFractionUnknownCount();
}

void NaturalVariableFormulation::computeDependentVariables(ADscalar* row, int status) const
{
    closeRow(row, status);
}

void NaturalVariableFormulation::computeDependentValues(ADscalar* row, int status) const
{
    ValueRow values(row);
    closeRow(values, status);
}

template <class Row>
void NaturalVariableFormulation::closeRow(Row& row, int status) const
{
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    const std::vector<int>& phases = phasesOf(status);
    if (!phases.empty()) {
        // The last present saturation closes the sum.
        auto&& last = row[L::SAT + phases.back()];
        last = 1.0;
        for (std::size_t k = 0; k + 1 < phases.size(); ++k) last -= row[L::SAT + phases[k]];

        // Required phases keep at least kSaturationFloor; the free phases
        // give up what the floors take (values only).
        double remaining = 1.0;  // saturation of the phases not yet fixed
        double target = 1.0;     // what they must sum to
        std::uint32_t fixed = 0;
        for (int p : phases) {
            double& s = row[L::SAT + p].value;
            if (isRequiredPhase(p) && s < kSaturationFloor) {
                remaining -= s;
                target -= kSaturationFloor;
                s = kSaturationFloor;
                fixed |= 1u << p;
            }
        }
        const double threshold = kSaturationFloor * remaining / target;
        for (int p : phases) {
            const double s = row[L::SAT + p].value;
            if (isRequiredPhase(p) && !((fixed >> p) & 1u) && s < threshold) {
                fixed |= 1u << p;
                remaining -= s;
                target -= s;
            }
        }
        if (remaining > kPresentSaturation && target / remaining < 1.0) {
            const double factor = target / remaining;
            for (int p : phases)
                if (!((fixed >> p) & 1u)) row[L::SAT + p].value *= factor;
        }
    }

    // Each phase's reference fraction closes its composition.
    for (int p = 0; p < np; ++p) {
        const int reference = phaseReferenceComponent[p];
        const int x = L::XCP + p * nc;
        row[x + reference] = 1.0;
        for (int c = reference + 1; c < nc; ++c)
            if (!isConstantZero(row, x + c)) row[x + reference] -= row[x + c];
    }
}

void NaturalVariableFormulation::computeTotals(ADscalar* row, int status) const { totalsOf(row, status, scratch.sum); }

template <class Row, class N>
void NaturalVariableFormulation::totalsOf(Row& row, int status, N& sum) const
{
    const int nc = GlobalCounts::nc;
    const std::vector<int>& phases = phasesOf(status);
    if (phases.empty()) return;
    if (phases.size() == 1) {
        const int p = phases[0];
        row[L::DENSITY_TOT] = row[L::DENSITY + p];
        for (int c = 0; c < nc; ++c) row[L::ZC + c] = row[L::XCP + p * nc + c];
        return;
    }
    mixtureTotalsOf(row, phases, sum);
}

double NaturalVariableFormulation::updatePhaseStatus(ADscalar* row, int cell, int* status, Fluid* fluid,
                                                     bool force) const
{
    const int initial = *status;
    double work = 0.0;
    int current = initial;
    // Phases whose saturation has vanished leave the cell.
    if (phasesOf(initial).size() >= 2) current = statusFromSaturations(row + L::SAT);
    if (current < 0) {
        *status = -1;
        return -1.0;
    }
    if (current != initial) fluid->settleAfterPhaseLoss(row, current);
    // Phases may appear only in a cell that misses one.
    if (phasesOf(initial).size() < static_cast<std::size_t>(GlobalCounts::np) && !statusFrozen) {
        computeDependentVariables(row, current);
        computeTotals(row, current);
        const int detectedFrom = current;
        saveSplit(row);
        fluid->detectPhaseChange(row, cell, current, work);
        if (current < 0) {
            *status = -1;
            return -1.0;
        }
        if (current != detectedFrom && phasesOf(current).size() == 1) {
            // A single phase that takes another label (a liquid whose
            // pseudo-critical temperature fell below the cell's, say) holds
            // the cell's whole mixture; its composition columns still hold
            // whatever an earlier state left there (the initial feed, in a
            // cell that never had that phase), and the cell's moles would
            // jump to them.
            const int p = phasesOf(current)[0];
            for (int c = 0; c < GlobalCounts::nc; ++c) row[L::XCP + p * GlobalCounts::nc + c] = row[L::ZC + c];
        }
        if (current != initial || force) {
            if (phasesOf(current).size() >= 2) {
                double flashWork = 0.0;
                const bool split = fluid->flash(row, cell, flashWork);
                work += flashWork;
                // A phase the detection added but whose split the flash
                // cannot find does not appear: the Newton iteration would
                // start the new phase from whatever compositions the row
                // held (the detection's estimate, or an earlier state's).
                // The cell keeps its phases and the values it had.
                if (!split && phasesOf(current).size() > phasesOf(detectedFrom).size()) {
                    restoreSplit(row);
                    current = detectedFrom;
                }
            }
            const std::vector<int>& phases = phasesOf(current);
            for (int p : phases) fluid->phaseProperties[p]->computeDensitySimple(row, row[L::DENSITY + p]);
            fluid->computeSaturations(row + L::NU, row + L::DENSITY, row + L::SAT, phases);
        }
    }
    *status = current;
    return work;
}

void NaturalVariableFormulation::applyStatus(ADscalar* row, int cell, int status, Fluid* fluid) const
{
    const std::vector<int>& phases = phasesOf(status);
    for (int p = 0; p < GlobalCounts::np; ++p) {
        bool present = false;
        for (int q : phases) present |= q == p;
        if (!present) row[L::SAT + p].value = 0.0;
    }
    computeDependentVariables(row, status);
    for (int p : phases) fluid->phaseProperties[p]->computeDensitySimple(row, row[L::DENSITY + p]);
    computeTotals(row, status);
    if (phases.size() >= 2) {
        fluid->computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
        double work = 0.0;
        if (!fluid->flash(row, cell, work)) std::cout << "Problem!!!\n";
    }
}

void NaturalVariableFormulation::computeCellProperties(ADscalar* row, int cell, int status, Fluid* fluid) const
{
    const int nc = GlobalCounts::nc;
    const std::vector<int>& phases = phasesOf(status);
    computeDependentVariables(row, status);
    fluid->computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
    const bool fugacities = phases.size() >= 2;
    for (int p : phases)
        fluid->phaseProperties[p]->computeCellDensity(row, fugacities ? row + L::FUG + p * nc : nullptr);
    Scratch& w = scratch;
    if (thermal) {
        // The rock heat is that of the cell's bulk volume less its pores.
        const double bulk = cellBulkVolume(cell, -1.0);
        if (bulk >= 0.0) w.volume = bulk;
        else w.volume = row[L::PV];
        computeEnergyTerms(thermal, row, w.volume, phases, cell);
    }
    computeTotals(row, status);
    w.moles = row[L::DENSITY_TOT] * row[L::PV];
    for (int c = 0; c < nc; ++c) row[L::COMP_MOLES + c] = row[L::ZC + c] * w.moles;
}

bool NaturalVariableFormulation::computeCellPropertiesDense(ADscalar* row, const DenseCellInput& in,
                                                            Fluid* fluid) const
{
    if (thermal || fluid->typeTag != FluidTypeTag::BlackOil || fluid->jFunctionEnabled) return false;
    if (GlobalCounts::np != 3 || GlobalCounts::nc != 3 || phasesOf(in.status).empty()) return false;
    // A model of another class may carry the same tag.  The fluid of the
    // run is of the class itself: its type is compared first, without the
    // cast's walk over the class tree at every cell.
    const auto* model = typeid(*fluid) == typeid(BlackOilFluid) ? static_cast<const BlackOilFluid*>(fluid)
                                                        : dynamic_cast<const BlackOilFluid*>(fluid);
    if (model == nullptr) return false;
    const BlackOilFluid& blackOil = *model;
    return withDenseCellWidth(in.count, [&](auto width) {
        return densePropertiesOf<decltype(width)::value>(row, in, blackOil);
    });
}

// The operations of Reservoir::computeCellProperties, computeCellProperties
// and Fluid::computeRockFluidProperties in their order, on the cell's dense
// row; values formed as there.
template <int V>
bool NaturalVariableFormulation::densePropertiesOf(ADscalar* row, const DenseCellInput& in,
                                                   const BlackOilFluid& fluid) const
{
    using Number = ovrix::ADdense<V>;
    constexpr int np = 3;
    constexpr int nc = 3;
    thread_local DenseCellRow<V> d;
    d.prepare();
    const std::vector<int>& phases = phasesOf(in.status);
    // The columns that closeRow sets anew (the last present saturation and
    // each phase's reference fraction) are taken without their derivatives.
    bool inside = d.gatherUnknown(row, L::PRES, in);
    for (int p = 0; p < np; ++p) {
        if (p == phases.back()) d.gatherOverwritten(row, L::SAT + p);
        else inside = d.gatherUnknown(row, L::SAT + p, in) && inside;
        for (int c = 0; c < nc; ++c) {
            const int column = L::XCP + p * nc + c;
            if (c == phaseReferenceComponent[p]) d.gatherOverwritten(row, column);
            else inside = d.gatherUnknown(row, column, in) && inside;
        }
    }
    if (!inside) return false;

    in.rock->poreVolumeInto(d[L::PRES], in.referenceVolume, d[L::PV]);
    closeRow(d, in.status);
    const bool fugacities = phases.size() >= 2;
    // Each phase's saturated properties are read at the cell's pressure on
    // its pressure grid: the interval is found once for all of them.
    // The phases' tables are looked up once for the cell.
    const PVTPhase* tables[np] = {nullptr, nullptr, nullptr};
    int pressureInterval[np] = {-1, -1, -1};
    for (int p : phases) {
        tables[p] = &fluid.table(p);
        pressureInterval[p] = tables[p]->pressureIntervalOf(d[L::PRES].value);
    }
    for (int p : phases) tables[p]->cellDensityAt(d, fugacities ? &d[L::FUG + p * nc] : nullptr, pressureInterval[p]);
    Number sum;
    totalsOf(d, in.status, sum);
    const Number moles = d[L::DENSITY_TOT] * d[L::PV];
    for (int c = 0; c < nc; ++c) d[L::COMP_MOLES + c] = d[L::ZC + c] * moles;
    if (in.rockFluid) {
        const SaturationFunctions& functions = *fluid.saturationFunctions;
        RelPermTemporaries<Number> work;
        functions.relPermsAndCapillaryPressuresOf(&d[L::SAT], &d[L::MOBILITY], &d[L::PC], work);
        Number viscosity;
        for (int p : phases) {
            tables[p]->viscosityAt(d, pressureInterval[p], viscosity);
            d[L::MOBILITY + p] = d[L::MOBILITY + p] / viscosity;
        }
    }

    d.storeTargetQuantity(row, L::PV, 1, in);
    for (int p = 0; p < np; ++p) {
        if (p == phases.back()) d.storeTargetQuantity(row, L::SAT + p, 1, in);
        else d.storeUnknowns(row, L::SAT + p, 1, in);
    }
    // The closure changes each phase's reference fraction only.
    for (int p = 0; p < np; ++p) d.storeTargetQuantity(row, L::XCP + p * nc + phaseReferenceComponent[p], 1, in);
    for (int p : phases) {
        d.storeTargetQuantity(row, L::DENSITY + p, 1, in);
        d.storeTargetQuantity(row, L::MASS_DENSITY + p, 1, in);
        if (fugacities) d.storeFugacities(row, L::FUG + p * nc, nc - 1, in);
    }
    d.storeTargetQuantity(row, L::DENSITY_TOT, 1, in);
    d.storeTargetQuantity(row, L::ZC, nc, in);
    d.storeTargetQuantity(row, L::COMP_MOLES, nc, in);
    if (in.rockFluid) {
        d.storeTargetQuantity(row, L::MOBILITY, np, in);
        d.storeTargetQuantity(row, L::PC, np, in);
    }
    if (in.target) d.writeTarget(in);
    return true;
}

void NaturalVariableFormulation::chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int status) const
{
    safeguards::dampSaturations(newRow, oldRow, relaxationLimit);
    safeguards::dampPhaseCompositions(newRow, oldRow);
    computeDependentValues(newRow, status);
}

void NaturalVariableFormulation::applyTrustRegion(ADscalar* newRow, const ADscalar* oldRow, int status,
                                                  double inflectionPoint,
                                                  const std::vector<TrustRegionPoints>& points, int phase) const
{
    const int column = L::SAT + phase;
    const double start = oldRow[column].value;
    const double step = newRow[column].value - start;
    if (std::fabs(step) > kTrustBand) {
        double s = newRow[column].value;
        // A step that jumps over the band around v stops at its near edge.
        auto limitAt = [&](double v) {
            if (start < v - kTrustBand && s > v + kTrustBand) s = v - kTrustBand;
            else if (start > v + kTrustBand && s < v - kTrustBand) s = v + kTrustBand;
        };
        limitAt(inflectionPoint);
        for (const TrustRegionPoints& record : points) {
            for (double v : {record.unitFluxPoint, record.lowerInflection, record.upperInflection})
                if (v > 0.0) limitAt(v);
        }
        // The other saturations are shortened by the same fraction.
        const double fraction = (s - start) / step;
        newRow[column].value = s;
        for (int p = 0; p < GlobalCounts::np; ++p) {
            if (p == phase) continue;
            const double old = oldRow[L::SAT + p].value;
            newRow[L::SAT + p].value = old + fraction * (newRow[L::SAT + p].value - old);
        }
    }
    safeguards::dampPhaseCompositions(newRow, oldRow);
    computeDependentVariables(newRow, status);
}

RowCheck NaturalVariableFormulation::checkVariables(ADscalar* row) const
{
    return safeguards::checkSaturationFractionRow(row);
}

template <class Difference>
void NaturalVariableFormulation::localTermsOf(ADscalar* residualRow, const ADscalar* row, int status, double* scaleRow,
                                              const Difference& difference) const
{
    const int nc = GlobalCounts::nc;
    const std::vector<int>& phases = phasesOf(status);
    int e = GlobalCounts::equationsPerCell;
    if (phases.size() >= 2) {
        for (int c = 0; c < nc; ++c) {
            int first = -1;
            for (int b : phases) {
                if (!componentMayExistIn(c, b)) continue;
                if (first < 0) {
                    first = b;
                    continue;
                }
                const ADscalar& fa = row[L::FUG + first * nc + c];
                const ADscalar& fb = row[L::FUG + b * nc + c];
                difference(residualRow[e], first * nc + c, b * nc + c);
                const bool trace = row[L::XCP + first * nc + c].value < kTraceFraction ||
                                   row[L::XCP + b * nc + c].value < kTraceFraction;
                scaleRow[e] = trace ? kTraceEquationScale : 0.5 * (fa.value + fb.value);
                ++e;
            }
        }
    }
    for (; e < GlobalCounts::unknownsPerCell; ++e) residualRow[e] = 0.0;
}

void NaturalVariableFormulation::computeLocalTerms(ADscalar* residualRow, const ADscalar* row, int status,
                                                   double* scaleRow) const
{
    localTermsOf(residualRow, row, status, scaleRow, [row](ADscalar& out, int a, int b) {
        out = row[L::FUG + a] - row[L::FUG + b];
    });
}

void NaturalVariableFormulation::computeLocalTermsDense(ADscalar* residualRow, const ADscalar* row, int status,
                                                        double* scaleRow, const DenseCellFugacities& f) const
{
    if (f.count > ovrix::kAdStoreMaxCount || f.count > f.width) {
        computeLocalTerms(residualRow, row, status, scaleRow);
        return;
    }
    localTermsOf(residualRow, row, status, scaleRow, [&](ADscalar& out, int a, int b) {
        // The difference of the two fugacities, as the AD subtraction forms
        // it from their blocks.
        const double* da = f.derivatives + static_cast<std::size_t>(a) * f.width;
        const double* db = f.derivatives + static_cast<std::size_t>(b) * f.width;
        double d[ovrix::kAdStoreMaxCount];
        bool constant = true;
        for (int u = 0; u < f.count; ++u) {
            d[u] = da[u] - db[u];
            constant = constant && d[u] == 0.0;
        }
        ovrix::adStoreScaled(out, row[L::FUG + a].value - row[L::FUG + b].value, d, 1.0, constant, f.first,
                             f.count);
    });
}

void NaturalVariableFormulation::initializeCell(ADscalar* row, int cell, int* status, Fluid* fluid) const
{
    initializeCellFromPhases(row, cell, status, fluid);
}

void NaturalVariableFormulation::buildVariableTable(int* table) const
{
    buildSaturationFractionTable(table);
}
