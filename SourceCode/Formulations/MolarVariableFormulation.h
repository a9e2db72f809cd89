#pragma once
// Molar-variable formulation (MODEL formulation MOLAR).
//
// The primary unknowns are the same in every status: pressure, temperature
// when thermal, and the overall mole fractions z_0 .. z_{nc-2}; z_{nc-1} is
// 1 - the others.  Phase splits come from the fluid's flash and enter the
// Jacobian through the flash derivatives (Fluid::compute_dz), so there are
// no local equations: unknownsPerCell = equationsPerCell.
//
// A multiphase cell is flashed at every status update and its status
// follows the phase fractions NU (phases below 1e-12 leave); a single-phase
// cell asks the fluid's phase-change detection, whatever statusFrozen and
// the force flag say.  Saturations follow from NU and the phase densities.
// The flash splits a regularised feed: with two phases the cell's own
// overall composition is split again on the flash's K-values, so that
// nu_0 y + nu_1 x = z holds to round-off (TieLineSplit.h).  A multiphase
// cell whose flash finds no split (it failed, or fell onto the trivial
// solution near a critical point) goes back to the phase detection, which
// runs the stability test: one phase, or the flash again from the test's
// K-values; a cell the detection calls split but no flash splits fails its
// update (status -1).  A single-phase cell that the detection calls split
// but whose flash finds no split keeps its phase.
//
// A flash whose derivatives cannot be formed (singular flash Jacobian)
// leaves the cell's component moles NaN, so that the residual norm of the
// iteration is not finite and the Newton solver rejects the step.
//
// Threads: const operations on the caller's rows and fluid; temporaries in
// thread-local scratch.

#include "Formulations/NonlinearFormulation.h"

class MolarVariableFormulation : public NonlinearFormulation {
public:
    MolarVariableFormulation();

    void computeDependentVariables(ADscalar* row, int status) const override;
    double updatePhaseStatus(ADscalar* row, int cell, int* status, Fluid* fluid, bool force) const override;
    void applyStatus(ADscalar* row, int cell, int status, Fluid* fluid) const override;
    void computeCellProperties(ADscalar* row, int cell, int status, Fluid* fluid) const override;
    void chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int status) const override;
    RowCheck checkVariables(ADscalar* row) const override;
    void computeLocalTerms(ADscalar* residualRow, const ADscalar* row, int status, double* scaleRow) const override;
    void buildVariableTable(int* table) const override;
};
