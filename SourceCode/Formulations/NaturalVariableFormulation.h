#pragma once
// Natural-variable formulation (MODEL formulation NATURAL).
//
// Primary unknowns of a status with present phases L (in this order):
// pressure; temperature when thermal; the saturations of every phase of L
// but the last; then for every phase p of L the fractions x_pc of every
// component c after the phase's reference component that may exist in p.
// The dependent variables are the last saturation (1 - the others) and each
// phase's reference fraction (1 - the others).
//
// Besides the balances, a cell with two or more phases carries one
// equality of fugacities f_ac - f_bc = 0 for every component c and every
// later phase b of L in which c may exist (a: the first such phase), so that
// unknowns and equations are equally many in every admitted status.
//
// Phases disappear when their saturation falls below 1e-12 and appear
// through the fluid's phase-change detection, which runs only for cells
// missing a phase and not while statusFrozen is set.  A phase appears only
// when the flash that follows the detection splits the cell; otherwise the
// cell keeps its phases and the compositions and fractions it had before
// the detection.
//
// unknownsPerCell = (1 when thermal) + the number of (component, phase)
// pairs that componentInPhase allows: black oil 5 (6 thermal), dead oil 2,
// compositional with every component in both of two phases 2 nc.
//
// Threads: const operations on the caller's rows and fluid; temporaries in
// thread-local scratch.

#include "Formulations/NonlinearFormulation.h"

class BlackOilFluid;

class NaturalVariableFormulation : public NonlinearFormulation {
public:
    NaturalVariableFormulation();

    void computeDependentVariables(ADscalar* row, int status) const override;
    double updatePhaseStatus(ADscalar* row, int cell, int* status, Fluid* fluid, bool force) const override;
    void applyStatus(ADscalar* row, int cell, int status, Fluid* fluid) const override;
    void computeCellProperties(ADscalar* row, int cell, int status, Fluid* fluid) const override;
    // With the black-oil fluid, three phases and components, no energy
    // equation, no J-function scaling and at most six unknowns in the cell.
    bool computeCellPropertiesDense(ADscalar* row, const DenseCellInput& in, Fluid* fluid) const override;
    void computeDependentValues(ADscalar* row, int status) const override;
    void chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int status) const override;
    void applyTrustRegion(ADscalar* newRow, const ADscalar* oldRow, int status, double inflectionPoint,
                          const std::vector<TrustRegionPoints>& points, int phase) const override;
    RowCheck checkVariables(ADscalar* row) const override;
    void computeLocalTerms(ADscalar* residualRow, const ADscalar* row, int status, double* scaleRow) const override;
    void computeLocalTermsDense(ADscalar* residualRow, const ADscalar* row, int status, double* scaleRow,
                                const DenseCellFugacities& fugacities) const override;
    void initializeCell(ADscalar* row, int cell, int* status, Fluid* fluid) const override;
    void buildVariableTable(int* table) const override;

private:
    // Total density and overall composition from the present phases: a
    // single phase's density and composition are copied; otherwise
    // DENSITY_TOT = sum S_p rho_p and z_c = sum x_pc rho_p S_p / DENSITY_TOT.
    void computeTotals(ADscalar* row, int status) const;
    // computeDependentVariables and computeTotals on a row of ADscalar
    // (Row = ADscalar*) or of dense numbers (Row = DenseCellRow<V>); the
    // closure also on the values of an updated row (Row = ValueRow).
    template <class Row>
    void closeRow(Row& row, int status) const;
    // The local equations with `difference(out, a, b)` writing fugacity a
    // minus fugacity b (numbers in the FUG group) into out.
    template <class Difference>
    void localTermsOf(ADscalar* residualRow, const ADscalar* row, int status, double* scaleRow,
                      const Difference& difference) const;
    template <class Row, class N>
    void totalsOf(Row& row, int status, N& sum) const;
    template <int V>
    bool densePropertiesOf(ADscalar* row, const DenseCellInput& in, const BlackOilFluid& fluid) const;
};
