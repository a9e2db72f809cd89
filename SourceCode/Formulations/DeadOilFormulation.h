#pragma once
// Dead-oil formulation (MODEL formulation DEAD_OIL).
//
// Two phases, water (0) and oil (1), each holding one component of its own;
// the unknowns are pressure, temperature when thermal, the saturations of
// the present phases but the last and the phase fractions componentInPhase
// allows after each phase's reference component: with the dead-oil fluid
// pressure and water saturation.  A cell's status is fixed when the cell is
// initialised; there are no local equations (the entries after the balances
// are zero), no trust region and no energy terms.
//
// Accumulation: the base's component balances M_old - M of every component,
// M = z_c DENSITY_TOT PV with DENSITY_TOT = sum S_p rho_p (masses of the
// dead-oil fluid's phases).
//
// Threads: const operations on the caller's rows and fluid; temporaries in
// thread-local scratch.

#include "Formulations/NonlinearFormulation.h"

class DeadOilFluid;

class DeadOilFormulation : public NonlinearFormulation {
public:
    DeadOilFormulation();

    void computeDependentVariables(ADscalar* row, int status) const override;
    void computeDependentValues(ADscalar* row, int status) const override;
    double updatePhaseStatus(ADscalar* row, int cell, int* status, Fluid* fluid, bool force) const override;
    void applyStatus(ADscalar* row, int cell, int status, Fluid* fluid) const override;
    void computeCellProperties(ADscalar* row, int cell, int status, Fluid* fluid) const override;
    // With the dead-oil fluid, both phases present, two components, no
    // energy equation, no J-function scaling, tables without dissolved
    // components and at most six unknowns in the cell.
    bool computeCellPropertiesDense(ADscalar* row, const DenseCellInput& in, Fluid* fluid) const override;
    void chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int status) const override;
    void applyTrustRegion(ADscalar* newRow, const ADscalar* oldRow, int status, double inflectionPoint,
                          const std::vector<TrustRegionPoints>& points, int phase) const override;
    RowCheck checkVariables(ADscalar* row) const override;
    void computeLocalTerms(ADscalar* residualRow, const ADscalar* row, int status, double* scaleRow) const override;
    void initializeCell(ADscalar* row, int cell, int* status, Fluid* fluid) const override;
    void buildVariableTable(int* table) const override;
    void computeAccumulation(ADscalar* residualRow, double* scaleRow, const ADscalar* row,
                             const double* oldRow) const override;

private:
    template <int V>
    bool densePropertiesOf(ADscalar* row, const DenseCellInput& in, const DeadOilFluid& fluid) const;
    // DENSITY_TOT = sum S_p rho_p, z_c = sum x_pc rho_p S_p / DENSITY_TOT.
    void computeTotals(ADscalar* row, int status) const;
};
