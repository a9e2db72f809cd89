#pragma once
// The fluid of the BLACK_OIL model: three components and three phases, one
// component per surface phase (gas, oil, water, at the run's gas, oil and
// water phase indices; component c forms phase c).  Compositions are mass
// fractions: XCP(p, c) is the mass fraction of component c in phase p.  Gas
// dissolves in oil; the saturated gas and oil compositions come from the
// tables' saturated fractions; water is pure water.
//
// Dissolved-gas ratio and bubble point of a cell's oil (values only):
//   Rs = XCP(oil, gas) / XCP(oil, oil) x rho_s(oil) / rho_s(gas)
//   Pb = grid pressure at Rs along the oil table's grid solution ratio,
//        clamped to the grid.
// Phase states: 5 (oil and water, no free gas) and 6 (gas, oil and water).
// Free gas forms (5 -> 6) when the pressure falls below the bubble point;
// the caller decides from the saturations when it vanishes (6 -> 5), and the
// oil left behind is then at most saturated at the cell pressure.
//
// The gas, oil and water tables of the input are copied and resampled once
// onto one uniform pressure grid spanning both hydrocarbon tables
// (PressureGrid.h); gas and oil tables without rows or with pressures that
// do not ascend are refused when the fluid is built.
//
// One per thread and one per well; the fluid keeps no per-cell state.

#include <vector>

#include "Fluids/Fluid.h"

class PVTPhase;

class BlackOilFluid : public Fluid {
public:
    // Phase states of a black-oil cell (bit masks of the present phases
    // minus 1 with gas 0, oil 1, water 2).
    static constexpr int kOilWater = 5;
    static constexpr int kGasOilWater = 6;

    // Copies the input's three tables and builds the pressure grid.
    BlackOilFluid();
    // Deep copies of the built tables; the grid is not rebuilt.
    BlackOilFluid(const BlackOilFluid& other);
    ~BlackOilFluid() override;
    // A copy by the copy constructor.
    std::unique_ptr<Fluid> clone() const override;

    // The stream as it flows at the row's pressure: its gas dissolved in
    // its oil as far as oil saturated there holds it (state 5 when all of it
    // dissolves), the rest free gas (state 6, both phases saturated); a
    // stream without oil, and every stream within 1e-5 of the standard
    // pressure, keep every component in its own phase (state 6 unless the
    // stream's oil holds all its gas at that pressure).  Every component of
    // the stream is in its phases: sum_p NU_p XCP(p, c) = ZC(c), with
    // derivatives.  Densities of the split (the surface densities at the
    // standard pressure), mass densities and saturations.
    void wellFlash(ovrix::ADscalar* row, int cell, int& state) override;
    // For a cell without free gas: when its oil holds more gas than oil
    // saturated at the cell pressure (XCP(oil, oil) below 1 - the oil
    // table's saturated gas fraction there: the bubble point of the oil is
    // above the pressure), free gas forms (state 6, saturated compositions
    // at the pressure, NU(oil) = ZC(oil) / XCP(oil, oil)); otherwise the
    // state stays and NU(gas) = 0.  NU(water) = ZC(water) in both cases.
    // Any oil table: one without undersaturated rows, or a dead-oil table
    // (whose oil releases any gas it holds).
    void detectPhaseChange(ovrix::ADscalar* row, int cell, int& state, double& iterations) override;
    // After the free gas vanished (state 5): oil holding more gas than oil
    // saturated at the cell pressure gets the saturated compositions.
    void settleAfterPhaseLoss(ovrix::ADscalar* row, int state) override;
    // Nothing to split; returns true.
    bool flash(ovrix::ADscalar* row, int cell, double& iterations) override;
    void allocateCellData() override;
    // PRES, TEMP, saturations from SGAS and SWAT, and the bubble point from
    // PBUB or RS (RS wins; neither: the cell pressure) as the value of
    // PC(oil) = Pb - P, read by initializePhaseState.
    void initializeCell(ovrix::ADscalar* row, int cell) override;
    // Initial state 5 (no gas saturation, compositions saturated at the
    // bubble point when the cell is above it) or 6, densities, phase
    // fractions and saturations; returns 0.
    int initializePhaseState(ovrix::ADscalar* row, int cell, int& state) override;

    // Every component alone in its own phase: XCP 1 on the diagonal, 0
    // elsewhere (values only).
    void setIdentityCompositions(ovrix::ADscalar* row) const;
    // XCP of the saturated phases at the row's pressure (values only).
    void setSaturatedCompositions(ovrix::ADscalar* row) const;
    // Rs of the row's oil composition and its bubble-point pressure.
    double dissolvedGasRatio(const ovrix::ADscalar* row) const;
    double bubblePointPressure(double dissolvedGasRatio) const;
    // Mass fraction of the oil component in the row's oil, and in oil
    // saturated at a pressure (1 - the oil table's saturated gas fraction,
    // as setSaturatedCompositions forms it).
    double oilComponentFraction(const ovrix::ADscalar* row) const;
    double saturatedOilComponentFraction(double pressure) const;

    PVTPhase& table(int phase) const;

    int gridPointCount = 0;
    std::vector<double> pressureGrid;
    std::vector<double> surfaceDensities;

private:
    void buildPressureGrid();
    // Steps of wellFlash at a pressure other than the standard one.
    void dissolveAllGas(ovrix::ADscalar* row);
    void splitWithFreeGas(ovrix::ADscalar* row);

    // Scratch of wellFlash (a fluid belongs to one thread or one well).
    struct SplitWork {
        ovrix::ADscalar hydrocarbon;  // z_g + z_o
        ovrix::ADscalar oilGas;       // gas fraction of oil saturated at the pressure
        ovrix::ADscalar gasGas;       // gas fraction of gas saturated there
        ovrix::ADscalar divisor;
    };
    SplitWork splitWork;

    std::vector<int> allPhases;
    std::vector<int> oilWaterPhases;
};
