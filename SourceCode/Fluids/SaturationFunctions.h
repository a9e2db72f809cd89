#pragma once
// Rock-fluid functions of a fluid: relative permeabilities (two-phase
// tables, Stone's first model for oil with three phases), capillary
// pressures and the Leverett J-function factors of a cell.
//
// Every fluid owns one SaturationFunctions with private copies of the
// water-oil and gas-oil tables, so the threads share no mutable state; the
// J-function input arrays (scaling parameters, bulk volumes, permeabilities)
// belong to the input data and are shared, read only. They are reached
// through the input records that hold them (which live as long as the
// process), never through pointers into the arrays themselves, which a
// region switch replaces.
//
// Cell indices are active-cell indices: bulk volumes are stored per active
// cell, the permeabilities and scaling values per full-grid cell (reached
// through the input data's originalCellIndex).
//
// Arrays of ADscalar taken by the operations are indexed by phase index.
// Which tables are used follows from the run's water, oil and gas phase
// indices (-1 for an absent phase).

#include <string>
#include <vector>

#include "Layout/PhaseIndices.h"
#include "FluidTables/RelPermTable.h"
#include "FluidTables/TableInterpolation.h"
#include "ovrix/AD.h"
#include "ovrix/ADdense.h"

// Phase pressures from the oil pressure Po and the capillary pressures of
// the tables: the gas-oil table gives Pcgo = Pg - Po (positive for the
// usual gas-oil data) and the water-oil table Pcow = Po - Pw, so
//     Pg = Po + Pcgo,   Pw = Po - Pcow,   and the oil's own Pc is 0.
// The phase pressure is P + capillaryPressureSign(p) * Pc_p: the sign is +1
// for gas and -1 for the other phases.
inline double capillaryPressureSign(int phase) { return phase == gasPhaseIndex ? 1.0 : -1.0; }

struct FluidData;
class SimulatorData;
struct RegionArrays;

// The temporaries of a relative-permeability evaluation in number type N:
// the two-phase oil values and the intermediate quantities of Stone's model.
template <class N>
struct RelPermTemporaries {
    N krow, krog, alpha, som, bound, h, soStar, swShift, swStar, sgStar;
};

// A cell's table intervals (findTableInterval) of its water saturation in
// the water-oil table and of its gas saturation in the gas-oil table; -1
// for a phase the run lacks.
struct SaturationIntervals {
    int water = -1;
    int gas = -1;
};

class SaturationFunctions {
public:
    // Copies both tables of the fluid input and, when J-function scaling is
    // on, takes over its settings (setupJFunction).  Warns once when the two
    // tables' oil curves start from different values at connate water and
    // no gas.
    SaturationFunctions(const FluidData& fluid, const SimulatorData& data, const RegionArrays& arrays);
    // New copies of both tables; the J-function arrays are shared.
    SaturationFunctions(const SaturationFunctions& other);
    SaturationFunctions& operator=(const SaturationFunctions&) = delete;
    ~SaturationFunctions();

    // Ends the run (exit code 1) when a phase of the run lacks its
    // saturation table, naming the keyword (SWOF or COREY, SGOF or COREY);
    // called by the fluid models when they are built.
    void checkTables() const;

    // Takes over the J-function settings and the input records holding the
    // per-cell arrays; ends the
    // process (exit code 1) on an unknown phase word or a missing
    // permeability array.
    void setupJFunction(const FluidData& fluid, const SimulatorData& data, const RegionArrays& arrays);

    // Relative permeability of every phase of the run, with derivatives.
    // Oil with all three phases: krow of the water-oil table without gas
    // (Sg below 1e-12); with water below the water-oil table's critical
    // saturation krow krog / krocw, which meets krow as the gas vanishes and
    // Stone's value (below) at the critical saturation, where the tables'
    // oil curves need not agree; Stone's first model above it.
    void computeRelPerms(const ovrix::ADscalar* saturations, ovrix::ADscalar* relPerms);
    // The same values without derivatives.
    void relPermValues(const std::vector<double>& saturations, std::vector<double>& relPerms) const;
    // Capillary pressures: gas Pcgo from the gas-oil table, water Pcow from
    // the water-oil table, oil the constant 0 (signs: capillaryPressureSign).
    void computeCapillaryPressures(const ovrix::ADscalar* saturations, ovrix::ADscalar* capillaryPressures);
    // computeRelPerms and computeCapillaryPressures in number type N
    // (ovrix::ADscalar, or ovrix::ADdense<V> with V = 1 .. 6), np
    // consecutive entries each; the same values in both.
    template <class N>
    void relPermsOf(const N* saturations, N* relPerms, RelPermTemporaries<N>& w) const;
    template <class N>
    void capillaryPressuresOf(const N* saturations, N* capillaryPressures) const;
    // relPermsOf and capillaryPressuresOf of the same saturations, which
    // find the water and gas saturations' table intervals once for both.
    template <class N>
    void relPermsAndCapillaryPressuresOf(const N* saturations, N* relPerms, N* capillaryPressures,
                                         RelPermTemporaries<N>& w) const;

    // The water-oil run's relative permeabilities and water capillary
    // pressure at water saturation sw, from the water-oil table; N is
    // ovrix::ADscalar or ovrix::ADdense<V> (what computeRelPerms and
    // computeCapillaryPressures give a run without gas).
    template <class N>
    void waterOilRelPerms(const N& sw, N& krw, N& kro) const
    {
        const RelPermTable& t = *waterOilTable;
        const int b = findTableInterval(t.saturation, sw.value);
        interpolateTableAD(sw, b, t.saturation, t.krPhase, krw);
        interpolateTableAD(sw, b, t.saturation, t.krOil, kro);
    }
    template <class N>
    void waterCapillaryPressure(const N& sw, N& pcw) const
    {
        const RelPermTable& t = *waterOilTable;
        interpolateTableAD(sw, findTableInterval(t.saturation, sw.value), t.saturation, t.capillaryPressure, pcw);
    }
    // waterOilRelPerms and waterCapillaryPressure at sw, with the table
    // interval found once for both.
    template <class N>
    void waterOilRelPermsAndCapillaryPressure(const N& sw, N& krw, N& kro, N& pcw) const
    {
        const RelPermTable& t = *waterOilTable;
        const int b = findTableInterval(t.saturation, sw.value);
        interpolateTableAD(sw, b, t.saturation, t.krPhase, krw);
        interpolateTableAD(sw, b, t.saturation, t.krOil, kro);
        interpolateTableAD(sw, b, t.saturation, t.capillaryPressure, pcw);
    }

    // Writes the cell's J-function factors into the PC_COEF entries of the
    // named phases of the property row (as constants).
    void applyJFunction(ovrix::ADscalar* row, int cell) const;

    // Leverett factor phi^porosityPower / k^permeabilityPower of a cell with
    // porosity phi and averaged permeability k; 0 unless 0 < phi < 1.
    double jFunctionFactor(double porosity, double permeability) const;
    // Averaged permeability of a cell by permeabilityDirection; ends the
    // process (exit code 1) on an unknown direction word.
    double directionalPermeability(int cell) const;

    RelPermTable* gasOilTable = nullptr;
    RelPermTable* waterOilTable = nullptr;
    bool jFunctionEnabled = false;
    std::string jFunctionPhases;
    double porosityPower = 0.5;
    double permeabilityPower = 0.5;
    std::string permeabilityDirection;
    // Input records of the J-function (null while it is off): the scaling
    // arrays (FluidData), the bulk volumes and active-to-full cell map
    // (SimulatorData) and the permeabilities (RegionArrays).
    const FluidData* scalingInput = nullptr;
    const SimulatorData* gridInput = nullptr;
    const RegionArrays* permeabilityInput = nullptr;
    // Oil relative permeability at connate water without gas, as the
    // gas-oil table's oil curve gives it at Sg = 0: the normaliser of
    // Stone's model, so that the three-phase value meets the two-phase one
    // when gas appears.
    double oilAtConnateWater = 1.0;

private:
    // Residual oil saturation of the gas-oil system: the gas-oil table is
    // measured at connate water, so where its oil stops flowing (at gas
    // saturation 1 - the table's residualOilSaturation) the oil saturation
    // is that residual less Swc (never below 0).
    double gasOilResidualOil() const;
    // Stone's first model for oil from the two-phase oil values at the
    // cell's saturations (Sw at least the water-oil critical saturation,
    // Sg at least 1e-12), with Swc, Sorw of the water-oil table, Sorg =
    // gasOilResidualOil(), krocw = oilAtConnateWater, c = 0.999999999998
    // (alpha reaches 0, Som = Sorg, where the gas-oil table's oil does):
    //   alpha = 1 - Sg / (1 - min(Swc + Sorg, c))
    //   Som   = alpha Sorw + (1 - alpha) Sorg
    //   H     = 1 / (1 - min(Swc + Som, c))
    //   So* = max(So - Som, 0) H,  Sw* = min(Sw - Swc, c) H,  Sg* = min(Sg, c) H
    //   kro   = So* krow krog / (krocw (1 - Sw*) (1 - Sg*))
    // The value form and the AD form take the same operations in the same
    // order, so their values agree to the bit; a quantity held at its bound
    // carries no derivatives, and kro = 0 is a constant.
    double stoneOilValue(double sw, double so, double sg, double krow, double krog) const;
    template <class N>
    void stoneOil(const N& sw, const N& so, const N& sg, const N& krow, const N& krog, N& kro,
                  RelPermTemporaries<N>& w) const;

    // Full-grid index of active cell `cell`.
    int fullGridCell(int cell) const;

    // The table intervals of saturations s (np entries), and the relative
    // permeabilities and capillary pressures at them.
    template <class N>
    SaturationIntervals intervalsOf(const N* s) const;
    template <class N>
    void relPermsAt(const N* s, const SaturationIntervals& intervals, N* relPerms, RelPermTemporaries<N>& w) const;
    template <class N>
    void capillaryPressuresAt(const N* s, const SaturationIntervals& intervals, N* capillaryPressures) const;

    // Scratch of the AD evaluation: the two-phase oil values and the
    // intermediate quantities of Stone's model.
    RelPermTemporaries<ovrix::ADscalar> work;
};
