#pragma once
// Interface of a variable formulation: which cell properties are the primary
// unknowns of each phase status, how a cell's unknowns become all its
// properties (with AD derivatives), phase appearance and disappearance, the
// damping and validation of Newton updates, and the accumulation and local
// terms of the residual.
//
// Phase statuses: with np phases there are 2^np statuses; status s
// (0 <= s <= 2^np - 2) has the phases whose bit is set in s + 1; the last
// status has no phases and is used for well blocks (only PRES is an unknown
// there); -1 means undetermined.  For np = 3: 0 {0}, 1 {1}, 2 {0,1}, 3 {2},
// 4 {0,2}, 5 {1,2}, 6 {0,1,2}, 7 {}.
//
// Rows: a cell's row is one ADscalar per CellPropertyLayout column; its old
// row one double per column (values at the start of the step).  Its residual
// row holds GlobalCounts::unknownsPerCell entries: the balance equations at
// equationMap[e] (e < equationsPerCell), then the local equations; its scale
// row as many doubles.
//
// One formulation serves every thread of the reservoir's parallel loops; the
// virtual operations are const and each caller passes its own Fluid and rows.
// Only the Newton solver writes statusFrozen and relaxationLimit, between
// parallel loops.  Derived constructors set `name` and
// GlobalCounts::unknownsPerCell.

#include <cstdint>
#include <string>
#include <vector>

#include "Formulations/RowCheck.h"
#include "Formulations/TrustRegionPoints.h"
#include "Layout/ControlCodes.h"

namespace ovrix { class ADscalar; }
class Fluid;
class ThermalProperties;
struct DenseCellInput;

// A cell's component moles in dense form: component c's value at
// entries[c * stride], followed by its derivatives by the cell's unknowns
// first .. first + count - 1 (place u: unknown first + u); constant[c] set
// when it has no derivatives at all.  With `apart` set, the terms'
// derivatives go there instead of into the residual rows: component c's
// term's derivative by unknown first + u at apart[c * apartStride + u], u
// below apartStride (0 past count), its residual entry a value alone.
struct DenseCellMoles {
    const double* entries = nullptr;
    const std::uint8_t* constant = nullptr;
    int stride = 0;
    std::uint64_t first = 0;
    int count = 0;
    double* apart = nullptr;
    int apartStride = 0;
};

// A cell's fugacities' derivatives kept apart from its row
// (DenseCellInput::fugacities): fugacity k of the FUG group's derivative by
// unknown first + u at derivatives[k * width + u], u below count.
struct DenseCellFugacities {
    const double* derivatives = nullptr;
    int width = 0;
    std::uint64_t first = 0;
    int count = 0;
};

class NonlinearFormulation {
public:
    using ADscalar = ovrix::ADscalar;

    virtual ~NonlinearFormulation();

    NonlinearFormulation(const NonlinearFormulation&) = delete;
    NonlinearFormulation& operator=(const NonlinearFormulation&) = delete;

    // computeCellProperties, after the pore volume of `in`, and with
    // in.rockFluid Fluid::computeRockFluidProperties, evaluated with dense
    // derivatives by the cell's own unknowns and stored into the row: the
    // same values as the AD operations, the derivatives to round-off.
    // False, and the row untouched, where the formulation has no dense
    // evaluation for the cell (the caller then takes the AD route); the
    // base has none.
    virtual bool computeCellPropertiesDense(ADscalar* row, const DenseCellInput& in, Fluid* fluid) const
    {
        return false;
    }
    // Closure: the dependent variables of the status from the primary ones.
    virtual void computeDependentVariables(ADscalar* row, int status) const {}
    // The same closure on a row whose entries carry no derivatives (a Newton
    // update's row, formed from values): the same values, the derivatives
    // left empty.  A formulation whose closure is written over ValueRow
    // skips the AD arithmetic; the base runs computeDependentVariables.
    virtual void computeDependentValues(ADscalar* row, int status) const { computeDependentVariables(row, status); }
    // Status after a Newton update, written through `status`; phase-dependent
    // properties refreshed when it changed or `force`.  Returns a count of
    // equilibrium work; on failure status -1 and -1.0.
    virtual double updatePhaseStatus(ADscalar* row, int cell, int* status, Fluid* fluid, bool force) const = 0;
    // Makes the row consistent with `status`.
    virtual void applyStatus(ADscalar* row, int cell, int status, Fluid* fluid) const = 0;
    // Every property the balance equations need, ending with COMP_MOLES
    // (and ENERGY_TOT when thermal).
    virtual void computeCellProperties(ADscalar* row, int cell, int status, Fluid* fluid) const = 0;
    // Status from the np saturations starting at `saturations` (values
    // below 1e-12 are zeroed and the rest renormalised); -1 when none.
    virtual int statusFromSaturations(ADscalar* saturations) const;
    // Damps the update of `newRow` against `oldRow` (APPL); leaves it closed.
    // `newRow` is an update's row, without derivatives (values only).
    virtual void chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int status) const = 0;
    // Keeps the trust-region phase's saturation within its inflection points.
    virtual void applyTrustRegion(ADscalar* newRow, const ADscalar* oldRow, int status, double inflectionPoint,
                                  const std::vector<TrustRegionPoints>& points, int phase) const
    {
    }
    // Rejected refuses the row; Accepted after clipping it to valid ranges.
    virtual RowCheck checkVariables(ADscalar* row) const = 0;
    // Local equations after the balance equations, their scales, zeros up to
    // unknownsPerCell.
    virtual void computeLocalTerms(ADscalar* residualRow, const ADscalar* row, int status,
                                   double* scaleRow) const = 0;
    // computeLocalTerms for a row whose fugacities hold their values alone,
    // their derivatives in dense form apart (DenseCellInput::fugacities):
    // the same values and derivatives.  The base reads the row's.
    virtual void computeLocalTermsDense(ADscalar* residualRow, const ADscalar* row, int status, double* scaleRow,
                                        const DenseCellFugacities& fugacities) const
    {
        computeLocalTerms(residualRow, row, status, scaleRow);
    }
    // Initial status and consistent variables from the fluid's initial state.
    virtual void initializeCell(ADscalar* row, int cell, int* status, Fluid* fluid) const;
    // Writes, for every admitted status, k >= 0 into the column of the k-th
    // primary unknown (table: phaseStatusCount rows of propertyCount ints,
    // pre-filled with -1).
    virtual void buildVariableTable(int* table) const = 0;
    // Accumulation part of the balance equations: old minus new moles (and
    // energy), scale = the new amount.
    virtual void computeAccumulation(ADscalar* residualRow, double* scaleRow, const ADscalar* row,
                                     const double* oldRow) const;
    // The same terms from the cell's component moles in dense form: the
    // residual entries take the same values and derivatives as
    // computeAccumulation gives from a row holding those moles, written
    // straight into their derivative blocks.  False, with nothing written,
    // where the balance holds more than the component moles (the energy of
    // a thermal run); a formulation whose computeAccumulation adds other
    // terms overrides this too.
    virtual bool computeAccumulationDense(ADscalar* residualRow, double* scaleRow, const DenseCellMoles& moles,
                                          const double* oldRow) const;
    virtual void buildStatusPhaseLists();

    // Every phase of `requiredPhases` occurs in `phases`.
    bool isStatusAllowed(const std::vector<int>& phases) const;
    bool componentMayExistIn(int component, int phase) const
    {
        return (componentInPhase[component] >> phase) & 1u;
    }
    bool isRequiredPhase(int phase) const { return (requiredPhases >> phase) & 1u; }
    // The present phases of `status`; no phase for -1 or another status
    // outside the table.
    const std::vector<int>& phasesOf(int status) const
    {
        static const std::vector<int> none;
        if (status < 0 || static_cast<std::size_t>(status) >= statusPhases.size()) return none;
        return statusPhases[static_cast<std::size_t>(status)];
    }

    // Set by the Newton solver on stagnation, cleared at every step start.
    bool statusFrozen = false;
    // Start factor of chopUpdate's saturation damping.
    double relaxationLimit = 1.0;
    // Bit p of entry c: component c may exist in phase p.
    std::vector<std::uint32_t> componentInPhase;
    // Per phase the first component that may exist in it.
    std::vector<std::int32_t> phaseReferenceComponent;
    // Bit p: every admitted status contains phase p.
    std::uint32_t requiredPhases = 0;
    std::string name;
    ThermalProperties* thermal = nullptr;  // owned; null unless THERMAL
    // equationsPerCell entries: residual position of balance equation e.
    int* equationMap = nullptr;            // owned
    // Per status its phases in ascending order.
    std::vector<std::vector<int>> statusPhases;

protected:
    // Sets equationsPerCell (nc, +1 thermal) and phaseStatusCount (2^np),
    // builds the status lists, the thermal extension, the equation map and
    // the component-in-phase rules of the fluid model.
    NonlinearFormulation();
    void setupBlackOilPhases();
    // The initialisation of the saturation-and-fraction formulations
    // (natural variables, dead oil): the fluid's initial phase state, the
    // density of every present phase, the saturations, then applyStatus.
    void initializeCellFromPhases(ADscalar* row, int cell, int* status, Fluid* fluid) const;
    // Their variable table: pressure, temperature when thermal, the
    // saturations of the present phases but the last, then for every present
    // phase the fractions after its reference component that may exist in it.
    void buildSaturationFractionTable(int* table) const;
    // Their unknown count, published as GlobalCounts::unknownsPerCell:
    // temperature when thermal, plus one per (component, phase) pair that
    // componentMayExistIn allows.
    void setSaturationFractionUnknownCount();
    void setupDeadOilPhases();
    // Their totals of two or more present phases: DENSITY_TOT = sum S_p rho_p
    // and z_c = sum x_pc rho_p S_p / DENSITY_TOT, with `sum` the caller's
    // scratch.  A component that is a constant 0 in a phase (water in oil,
    // say) is left out of z_c: its term is +0 in value and derivatives.
    static void computeMixtureTotals(ADscalar* row, const std::vector<int>& phases, ADscalar& sum);
};
