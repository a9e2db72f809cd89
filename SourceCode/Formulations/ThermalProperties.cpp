#include "Formulations/ThermalProperties.h"

#include <cmath>

#include "FluidTables/ComponentData.h"
#include "Layout/PhaseIndices.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "ovrix/AD.h"

using ovrix::ADscalar;

namespace {

// Coefficients below this magnitude count as not given.
constexpr double kNotGiven = 1e-15;
// Enthalpies of the correlations are per mole; the phase enthalpy per
// kilomole.
constexpr double kPerKilomole = 1000.0;

// AD temporaries of one thread's enthalpy and energy evaluations; sized to
// nc on first use, then reused.
struct Scratch {
    ADscalar t2, t3, t4;
    std::vector<ADscalar> componentEnthalpy;
    std::vector<ADscalar> vaporization;
    ADscalar rockHeat, internalEnergy;
};
thread_local Scratch scratch;

// Integral from t0 to T of c1 + c2 T + c3 T^2 + c4 T^3, with derivatives;
// the powers of T are in the scratch.
void heatCapacityIntegral(const ADscalar& temperature, const Scratch& w, double t0, double c1, double c2, double c3,
                          double c4, ADscalar& out)
{
    const double t02 = t0 * t0;
    const double t03 = t02 * t0;
    const double t04 = t03 * t0;
    out = (temperature - t0) * c1 + (w.t2 - t02) * (c2 / 2.0) + (w.t3 - t03) * (c3 / 3.0) + (w.t4 - t04) * (c4 / 4.0);
}

} // namespace

ThermalProperties::ThermalProperties()
{
    const SimulatorData& input = SimulatorData::instance();
    componentData = std::make_unique<ComponentData>(GlobalCounts::nc);
    componentData->loadComponentLibrary(input.fluid.componentNames);
    componentData->overrideFrom(input.fluid.components);
    componentData->eosType = kPengRobinsonEos;  // the thermal component data use Peng-Robinson
    componentData->setEosConstants();
    blockCount = input.grid.nb;
    referenceTemperature = input.fluid.referenceTemperature;
    rock = input.grid.rock;
}

ThermalProperties::~ThermalProperties() = default;

void computeVaporizationEnthalpy(const ThermalProperties* thermal, const ADscalar* row, int i, ADscalar& result)
{
    const ComponentData& data = *thermal->componentData;
    const ADscalar& temperature = row[CellPropertyLayout::TEMP];
    const double tc = data.tcrit[i];
    if (tc <= temperature.value) {
        result = 0.0;
        return;
    }
    const double exponent = data.ev[i];
    double a = data.hvr[i];
    if (std::fabs(a) < kNotGiven) {
        // Riedel's estimate at the normal boiling point, carried to the
        // Watson form; 0.090875299 = 1.093 x 0.083143.
        const double tb = data.tb[i];
        const double tbr = tb / tc;
        a = 100.0 * (0.090875299 * tc * tbr * (std::log(data.pcrit[i]) - 1.0) / (0.93 - tbr)) /
            std::pow(tc - tb, exponent) / data.mw[i];
    }
    // A (Tc - T)^EV: value and chain rule in T.
    const double distance = tc - temperature.value;
    const double value = a * std::pow(distance, exponent);
    result = temperature * (-exponent * value / distance);
    result.value = value;
}

void computePhaseEnthalpies(const ThermalProperties* thermal, ADscalar* row, const std::vector<int>& phases)
{
    using L = CellPropertyLayout;
    const ComponentData& data = *thermal->componentData;
    const int nc = GlobalCounts::nc;
    const double t0 = thermal->referenceTemperature;
    const ADscalar& temperature = row[L::TEMP];
    Scratch& w = scratch;
    w.componentEnthalpy.resize(static_cast<std::size_t>(nc));
    w.vaporization.resize(static_cast<std::size_t>(nc));
    w.t2 = temperature * temperature;
    w.t3 = w.t2 * temperature;
    w.t4 = w.t3 * temperature;

    // The first component's liquid coefficient chooses the correlation.
    const bool liquidHeatCapacity = std::fabs(data.cpl1[0]) >= kNotGiven;
    const bool constantVaporization = std::fabs(data.hvapr[0]) >= kNotGiven;
    for (int i = 0; i < nc; ++i) {
        if (liquidHeatCapacity)
            heatCapacityIntegral(temperature, w, t0, data.cpl1[i], data.cpl2[i], data.cpl3[i], data.cpl4[i],
                                 w.componentEnthalpy[i]);
        else
            heatCapacityIntegral(temperature, w, t0, data.cpg1[i], data.cpg2[i], data.cpg3[i], data.cpg4[i],
                                 w.componentEnthalpy[i]);
    }
    // Heats of vaporization only where a phase needs them.
    bool needVaporization = false;
    for (int p : phases) needVaporization |= liquidHeatCapacity ? p == gasPhaseIndex : p != gasPhaseIndex;
    if (needVaporization) {
        for (int i = 0; i < nc; ++i) {
            if (liquidHeatCapacity && constantVaporization) w.vaporization[i] = data.hvapr[i];
            else computeVaporizationEnthalpy(thermal, row, i, w.vaporization[i]);
        }
    }

    for (int p : phases) {
        ADscalar& enthalpy = row[L::ENTHALPY + p];
        const ADscalar* x = row + L::XCP + p * nc;
        enthalpy = 0.0;  // every call starts from zero, on both paths
        for (int i = 0; i < nc; ++i) enthalpy += (x[i] * w.componentEnthalpy[i]) * kPerKilomole;
        // Without liquid heat capacities the liquid phases are the ideal gas
        // less the heat of vaporization; with them the gas phase is the
        // liquid plus the heat of vaporization.
        const bool addVaporization = liquidHeatCapacity && p == gasPhaseIndex;
        const bool subtractVaporization = !liquidHeatCapacity && p != gasPhaseIndex;
        if (addVaporization)
            for (int i = 0; i < nc; ++i) enthalpy += (x[i] * w.vaporization[i]) * kPerKilomole;
        if (subtractVaporization)
            for (int i = 0; i < nc; ++i) enthalpy -= (x[i] * w.vaporization[i]) * kPerKilomole;
    }
}

void adLinearInVariable(const RockCompressibility& rock, const ADscalar& temperature, ADscalar& out)
{
    out = (temperature - rock.referenceTemperature) * rock.rockHeatCoefficient;
}

void computeEnergyTerms(const ThermalProperties* thermal, ADscalar* row, const ADscalar& volume,
                        const std::vector<int>& phases, int /*cell*/)
{
    using L = CellPropertyLayout;
    Scratch& w = scratch;
    computePhaseEnthalpies(thermal, row, phases);

    const ADscalar& pressure = row[L::PRES];
    const ADscalar& poreVolume = row[L::PV];
    ADscalar& energy = row[L::ENERGY_TOT];
    // Rock: the heat of the solid volume around the pores.
    adLinearInVariable(thermal->rock, row[L::TEMP], w.rockHeat);
    energy = (volume - poreVolume) * w.rockHeat;
    // Fluid: internal energy u = H - P / rho of every present phase.
    for (int p : phases) {
        const ADscalar& density = row[L::DENSITY + p];
        w.internalEnergy = row[L::ENTHALPY + p] - pressure / density;
        energy += ((row[L::SAT + p] * density) * poreVolume) * w.internalEnergy;
    }
}

double cellBulkVolume(int cell, double fallback)
{
    const std::vector<double>& volumes = SimulatorData::instance().grid.VOLUME;
    if (cell < 0 || static_cast<std::size_t>(cell) >= volumes.size()) return fallback;
    return volumes[static_cast<std::size_t>(cell)];
}
