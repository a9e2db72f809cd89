#pragma once
// Fluid part of an input region and of the current simulator data: component
// and phase counts, standard conditions, the black-oil PVT tables of the three
// phases, the relative-permeability tables and their J-function scaling, the
// component and equation-of-state data, and the settings of the compositional
// space tabulation, of the K-value method and of diffusion.
//
// A plain value record: copying copies every member (the PVT phases through
// their assignment, the component data through its assignment).

#include <span>
#include <string>
#include <vector>

#include "FluidTables/ComponentData.h"
#include "FluidTables/PVTPhase.h"
#include "FluidTables/RelPermTable.h"

// Settings of the compositional space tabulation, filled by CSAT from
// FluidData::csatParameters (item n = entry n - 1).  Members named twoPhase*
// are filled only for fluids of at most two phases, multiPhase* only for
// more phases; the members of the other case keep their values.
struct CsatSettings {
    int phaseCount = 0;          // np
    int pressureNodes = 0;       // item 1
    int temperatureNodes = 0;    // item 4
    int componentCount = 0;      // nc
    double csatItem7 = 0.0;      // item 7
    double twoPhaseItem8 = 0.0;  // item 8
    double pressureMin = 0.0;    // item 2
    double pressureMax = 0.0;    // item 3
    double temperatureMin = 0.0; // item 5
    double temperatureMax = 0.0; // item 6
    double twoPhaseItem9 = 0.0;  // item 9
    double twoPhaseItem10 = 0.0; // min(item 10, item 2 - 1)
    int twoPhaseItem11 = 0;      // item 11
    double multiPhaseItem9 = 0.0;  // item 9
    double multiPhaseItem8 = 0.0;  // item 8
    int multiPhaseItem11 = 0;      // item 11
    int multiPhaseItem10 = 0;      // item 10
    int twoPhaseItem12 = 0;        // item 12
    double twoPhaseItem13 = 0.0;   // item 13
};

struct FluidData {
    // Component and phase counts (MODEL; WOSYS sets both to 2).
    int nc = 3;
    int np = 3;
    // Gravity factor: bar per (kg/m3 * m).
    double grav = 9.80665e-5;
    // Standard pressure (bar) and temperature (K).
    double pres_sc = 1.0;
    double temp_sc = 288.0;
    // Compositional space tabulation on (CSAT).
    bool isCSAT = false;
    CsatSettings csatSettings;
    // KVALMETH: the ten leading values truncated to integers (method index,
    // node count, pressure range and node count, temperature range and node
    // count, key component, tie-line-end fallback switch); zero until
    // KVALMETH.  Checked by the K-value fluid (Fluids/KValueSettings.h).
    int kvalueMethod = 0;
    int kvaluePressureMin = 0;
    int kvaluePressureMax = 0;
    int kvaluePressureNodes = 0;
    int kvalueTemperatureMin = 0;
    int kvalueTemperatureMax = 0;
    int kvalueTemperatureNodes = 0;
    int kvalueKeyComponent = 0;
    int kvalueEndFallback = 0;
    int kvalueNodeCount = 0;
    // KVALMETH table values after the ten leading ones.
    std::vector<double> kvalueData;
    // Relative-permeability and capillary-pressure tables (SGOF, SWOF, COREY).
    RelPermTable gasOilTable;
    RelPermTable waterOilTable;
    // J-function scaling of the capillary pressure (JFUNC).
    bool jfuncGiven = false;
    std::string jfuncPhase = "BOTH";
    std::vector<double> jfuncWaterOil;
    std::vector<double> jfuncGasOil;
    double jfuncPorosityPower = 0.5;
    double jfuncPermeabilityPower = 0.5;
    std::string jfuncDirection = "XY";
    // Black-oil PVT tables and constants of the three phases.
    PVTPhase waterPvt{0};
    PVTPhase oilPvt{0};
    PVTPhase gasPvt{0};
    // Lower bound of the ideal-gas enthalpy integration, K.
    double referenceTemperature = 273.15;
    // Copied into every fluid object.
    bool water_flag = false;
    std::vector<std::string> componentNames;
    // Input component and equation-of-state data.
    ComponentData components;
    // Tie-simplex table of the gamma formulation (ACSP_SIMPLEXES).
    std::vector<std::vector<int>> simplexTable;
    // COREY: six parameters for each of the two tables.
    std::vector<double> coreyParameters;
    // CSAT: the values of its thirteen items.
    std::vector<double> csatParameters;
    // DIFFUSE.
    std::vector<double> diffusionCoefficients;
    // EOS: successive-substitution tolerance, flash tolerance, iteration limit.
    double eosSsiTolerance = 1e-4;
    double eosTolerance = 1e-6;
    int eosMaxIterations = 100;

    FluidData();

    // Applies the defaults: counts, standard conditions, gravity, reference
    // temperature, diffusion coefficients, COREY and CSAT parameters, surface
    // densities (oil 600.0, gas 999.014, water 1.0), component names "GAS",
    // "OIL", "WATER", J-function settings and EOS settings.
    void setDefaults();

    // KVALMETH: stores the ten leading values, each truncated to an integer.
    void setKvalueSettings(std::span<const double, 10> values);

    // CSAT: fills csatSettings from csatParameters (integers truncated) and
    // the counts; the two-phase members for np <= 2, the multiphase members
    // otherwise.  csatParameters must hold at least thirteen entries.
    void fillCsatSettings();

    // The fluid lines of the input echo.
    void print() const;
};
