#pragma once
// The fluid of the DEAD_OIL model: two phases, water (phase 0) and oil
// (phase 1), each made of its own component (component i is the only
// component of phase i), with no mass transfer and no phase appearance or
// disappearance.  Compositions are mass fractions: the phase compositions
// are the identity and the phase fractions equal the overall fractions.
//
// The water (PVTW) and oil (PVDO) tables of the input are copied and
// resampled once onto a uniform pressure grid built from the oil table's
// pressures (PressureGrid.h); densities are surface density over volume
// factor, viscosities come from the tables.  An oil table without rows or
// with pressures that do not ascend is refused when the fluid is built.
//
// One per thread and one per well; nothing is shared after construction.

#include <vector>

#include "Fluids/Fluid.h"

class PVTPhase;

class DeadOilFluid : public Fluid {
public:
    // Copies the input's water and oil tables and builds the pressure grid.
    DeadOilFluid();
    // Deep copies of the built tables; the grid is not rebuilt.
    DeadOilFluid(const DeadOilFluid& other);
    ~DeadOilFluid() override;
    // A copy by the copy constructor.
    std::unique_ptr<Fluid> clone() const override;

    // Identity compositions, phase fractions = overall fractions, densities
    // (the surface densities within 1e-5 of the standard pressure), mass
    // densities and saturations of a well stream; state 2.
    void wellFlash(ovrix::ADscalar* row, int cell, int& state) override;
    // Nothing changes: both phases are always present.
    void detectPhaseChange(ovrix::ADscalar* row, int cell, int& state, double& iterations) override;
    // Nothing to split; returns true.
    bool flash(ovrix::ADscalar* row, int cell, double& iterations) override;
    void allocateCellData() override;
    // PRES, TEMP, SAT(water) = SWAT and SAT(oil) = 1 - SWAT of the cell.
    void initializeCell(ovrix::ADscalar* row, int cell) override;
    // Water saturation at least 1e-10, identity compositions, densities,
    // phase fractions proportional to density x saturation, saturations;
    // state 2; returns 0.
    int initializePhaseState(ovrix::ADscalar* row, int cell, int& state) override;

    // Number of grid points, the grid, and each phase's surface density by
    // phase index.
    int gridPointCount = 0;
    std::vector<double> pressureGrid;
    std::vector<double> surfaceDensities;

    // The phase tables by phase index (owned by phaseProperties).
    PVTPhase& table(int phase) const;

private:
    void buildPressureGrid();
    // XCP: zero, then 1 for component i in phase i.
    void setIdentityCompositions(ovrix::ADscalar* row) const;

    // Both phases, ascending.
    std::vector<int> allPhases;
};
