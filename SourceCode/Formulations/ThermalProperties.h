#pragma once
// Thermal extension of a formulation: the component heat data, the phase
// enthalpy correlation with its heat-of-vaporization model, and the energy
// content of a cell (fluid internal energy plus rock heat).
//
// A formulation owns one ThermalProperties when the run is thermal (the
// THERMAL option); the object is built from the current input and is read
// only afterwards, so every thread shares it.  The free functions below
// write only the property columns of the row they are given and take their
// AD temporaries from the calling thread's workspace and thread-local
// scratch.
//
// Correlations (component i, phase p, T and P the row's TEMP and PRES,
// T0 the reference temperature TEMR, x_pi the row's XCP entries, y_i those
// of the gas phase):
//   ideal-gas enthalpy   h_g,i = integral from T0 to T of
//                        CPG1 + CPG2 T + CPG3 T^2 + CPG4 T^3
//   liquid enthalpy      h_l,i = the same integral of CPL1 .. CPL4
//   heat of vaporization (Watson)  dH_i = A (Tc_i - T)^EV_i for T < Tc_i,
//                        0 otherwise; A = HVR_i, or when HVR_i is 0 the
//                        Riedel estimate from TB_i, Tc_i, Pc_i and M_i
//   phase enthalpy, when CPL1 of the first component is 0:
//     gas   H_p = 1000 sum_i y_i h_g,i
//     other H_p = 1000 sum_i x_pi (h_g,i - dH_i)
//   phase enthalpy, when CPL1 of the first component is given:
//     other H_p = 1000 sum_i x_pi h_l,i
//     gas   H_p = 1000 sum_i y_i (h_l,i + L_i), L_i = HVAPR_i when HVAPR of
//           the first component is given, else the Watson value dH_i
//   energy content  E = (V - PV) c_r (T - T_r)
//                       + sum_p S_p rho_p PV (H_p - P / rho_p)
//     with V the cell's bulk volume (V - PV is the rock volume), c_r and T_r
//     the rock heat coefficient and reference temperature of ROCK.

#include <memory>
#include <vector>

#include "FluidTables/RockCompressibility.h"

namespace ovrix { class ADscalar; }
class ComponentData;

class ThermalProperties {
public:
    // Component data of the run's nc components: library values of the
    // fluid input's component names, overridden by every vector the deck
    // gives, with the Peng-Robinson constants; the reference temperature,
    // the rock record and the block count of the input.
    ThermalProperties();
    virtual ~ThermalProperties();
    ThermalProperties(const ThermalProperties&) = delete;
    ThermalProperties& operator=(const ThermalProperties&) = delete;

    std::unique_ptr<ComponentData> componentData;
    // Grid block count when the object was built.
    int blockCount = 0;
    // TEMR: lower bound of the enthalpy integrals, K.
    double referenceTemperature = 273.15;
    // Rock heat coefficient c_r and reference temperature T_r.
    RockCompressibility rock;
};

// Enthalpies of the listed phases into their ENTHALPY columns, with
// derivatives; columns of other phases are not touched.
void computePhaseEnthalpies(const ThermalProperties* thermal, ovrix::ADscalar* row, const std::vector<int>& phases);

// Heat of vaporization of `component` at the row's temperature, with
// derivatives, into `result`.
void computeVaporizationEnthalpy(const ThermalProperties* thermal, const ovrix::ADscalar* row, int component,
                                 ovrix::ADscalar& result);

// Phase enthalpies, then ENERGY_TOT of the row: the rock heat of the
// volume `volume` less the pore volume, plus the internal energy of the
// listed phases.  `cell` is not used.
void computeEnergyTerms(const ThermalProperties* thermal, ovrix::ADscalar* row, const ovrix::ADscalar& volume,
                        const std::vector<int>& phases, int cell);

// out = c_r (T - T_r), value and derivatives.
void adLinearInVariable(const RockCompressibility& rock, const ovrix::ADscalar& temperature, ovrix::ADscalar& out);

// Bulk volume of an active cell from the grid input, the volume whose rock
// heat the formulations count; `fallback` when the input has no volume for
// that cell.
double cellBulkVolume(int cell, double fallback);
