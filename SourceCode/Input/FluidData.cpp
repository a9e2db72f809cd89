/*
 * Gives the fluid record its defaults and turns raw keyword values into typed settings.
 * Construction applies the defaults; keyword values stored later replace them. The tabulation
 * settings are a snapshot derived from the raw CSAT items and the current phase and component
 * counts, so both must be final before they are filled.
 */
#include "Input/FluidData.h"

#include <algorithm>

#include "Common/Logger.h"
#include "Input/TruncateToInt.h"

FluidData::FluidData()
{
    // The raw COREY and CSAT items, diffusion coefficients and component names have no in-class
    // defaults and get their first contents here.
    setDefaults();
}

void FluidData::setDefaults()
{
    // A repeated call is not a full reset: the K-value members, csatSettings, the
    // relative-permeability tables and the J-function vectors keep their contents.
    isCSAT = false;
    water_flag = false;
    pres_sc = 1.0;
    temp_sc = 288.0;
    grav = 9.80665e-5;
    referenceTemperature = 273.15;
    nc = 3;
    np = 3;
    diffusionCoefficients.assign(9, 0.0);
    coreyParameters = {0, 0, 0, 0, 1, 11, 0, 0, 0, 0, 1, 11};
    oilPvt.setProperty("SurfaceDensity", 600.0);
    gasPvt.setProperty("SurfaceDensity", 999.014);
    waterPvt.setProperty("SurfaceDensity", 1.0);
    csatParameters = {0, 0, 0, 1, 0, 0, 0.02, 0.02, 1, 20, 10, 0, 0.1};
    // Names are set afresh, so that applying the defaults again does not
    // repeat them.
    componentNames.clear();
    componentNames.push_back("GAS");
    componentNames.push_back("OIL");
    componentNames.push_back("WATER");
    nc = 3;
    np = 3;
    jfuncGiven = false;
    jfuncPhase = "BOTH";
    jfuncPorosityPower = 0.5;
    jfuncPermeabilityPower = 0.5;
    jfuncDirection = "XY";
    eosSsiTolerance = 1e-4;
    eosTolerance = 1e-6;
    eosMaxIterations = 100;
}

void FluidData::setKvalueSettings(std::span<const double, 10> values)
{
    // The order follows the keyword's items, not the member declarations: kvalueNodeCount is
    // declared last but takes item 2.
    int* const targets[10] = {&kvalueMethod,         &kvalueNodeCount,        &kvaluePressureMin,
                              &kvaluePressureMax,    &kvaluePressureNodes,    &kvalueTemperatureMin,
                              &kvalueTemperatureMax, &kvalueTemperatureNodes, &kvalueKeyComponent,
                              &kvalueEndFallback};
    // targets[i] receives item i + 1.
    for (int i = 0; i < 10; ++i) *targets[i] = truncateToInt(values[i]);
}

void FluidData::fillCsatSettings()
{
    // Missing trailing items are stored as 0.0 in csatParameters itself, which keeps the reads up
    // to e[12] in bounds. Entries past the thirteenth are ignored.
    if (csatParameters.size() < 13) csatParameters.resize(13, 0.0);
    const std::vector<double>& e = csatParameters;  // e[n - 1] is item n
    CsatSettings& s = csatSettings;
    s.phaseCount = np;
    s.componentCount = nc;
    s.pressureNodes = truncateToInt(e[0]);
    s.pressureMin = e[1];
    s.pressureMax = e[2];
    s.temperatureNodes = truncateToInt(e[3]);
    s.temperatureMin = e[4];
    s.temperatureMax = e[5];
    s.csatItem7 = e[6];
    if (np <= 2) {
        s.twoPhaseItem8 = e[7];
        s.twoPhaseItem9 = e[8];
        // Keeps this value at least 1 below item 2, the minimum pressure: with item 2 = 50, an
        // item 10 of 80 becomes 49, while 20 stays 20.
        s.twoPhaseItem10 = std::min(e[9], e[1] - 1.0);
        s.twoPhaseItem11 = truncateToInt(e[10]);
        s.twoPhaseItem12 = truncateToInt(e[11]);
        s.twoPhaseItem13 = e[12];
    } else {
        // The same items change type with the phase count: item 10 is truncated to an integer here
        // but stays real above. Items 12 and 13 are not used in this case.
        s.multiPhaseItem8 = e[7];
        s.multiPhaseItem9 = e[8];
        s.multiPhaseItem10 = truncateToInt(e[9]);
        s.multiPhaseItem11 = truncateToInt(e[10]);
    }
}

void FluidData::print() const
{
    Logger& log = Logger::instance();
    log.channel(kAllLevel) << "isCSAT = " << static_cast<int>(isCSAT) << "\n";
    // The two lines a run shows by default: say what the counts are.
    log.channel(kBriefLevel) << "nc = " << nc << " (number of components)\n";
    log.channel(kBriefLevel) << "np = " << np << " (number of phases)\n";
    log.channel(kAllLevel) << "water_flag = " << static_cast<int>(water_flag) << "\n";
    log.channel(kAllLevel) << "grav = " << grav << "\n";
    log.channel(kAllLevel) << "pres_sc = " << pres_sc << "\n";
    log.channel(kAllLevel) << "temp_sc = " << temp_sc << "\n";
}
