/*
 * Evaluates two empirical tension fits, gas against oil and gas against water, as AD numbers. Each
 * converts the pressure to psia, picks a branch from the plain temperature value, and limits the
 * result from below as its last step. Between the reference temperatures both interpolate
 * linearly, so the branches meet at the ends. No result is carried from one call to the next.
 */
#include "Wells/InterfacialTension.h"

#include "ovrix/AD.h"

using ovrix::ADscalar;

namespace {

constexpr double kPsiPerBar = 14.50377;
constexpr double kDynPerCmToNewtonPerM = 0.001;

// Temperatures of the correlations' reference tensions, degrees F.
constexpr double kOilLow = 68.0;
constexpr double kOilHigh = 100.0;
constexpr double kWaterLow = 74.0;
constexpr double kWaterHigh = 280.0;

struct Scratch {
    ADscalar low;
    ADscalar high;
};
// One per thread, so concurrent evaluations do not overwrite each other's intermediate tensions.
thread_local Scratch scratch;

// Serves the choice of branch only. The interpolations convert the AD temperature themselves,
// which keeps its derivative. 300 K gives 80.33 degrees F.
double fahrenheit(double kelvin) { return 1.8 * kelvin - 459.67; }

}  // namespace

void gasOilTension(const ADscalar& pressure, const ADscalar& temperature, double oilSpecificGravity, ADscalar& tension)
{
    // A gravity of 0.85 gives an API of about 34.97, so low is about 0.0300 N/m and high about
    // 0.0285 N/m.
    const double api = 141.5 / oilSpecificGravity - 131.5;
    const double low = (39.0 - 0.2571 * api) * kDynPerCmToNewtonPerM;
    const double high = (37.5 - 0.2571 * api) * kDynPerCmToNewtonPerM;
    const double tf = fahrenheit(temperature.value);
    if (tf <= kOilLow)
        tension = (1.0 - ovrix::pow(pressure * kPsiPerBar, 0.45) * 0.024) * low;
    else if (tf >= kOilHigh)
        tension = (1.0 - ovrix::pow(pressure * kPsiPerBar, 0.45) * 0.024) * high;
    else
        tension = (1.0 - ovrix::pow(pressure * kPsiPerBar, 0.45) * 0.024) *
                  (low + (temperature * 1.8 - (459.67 + kOilLow)) * ((high - low) / (kOilHigh - kOilLow)));
    // The pressure factor reaches zero where 0.024 p^0.45 = 1, near 3980 psia or 274 bar, so the
    // floor takes over just below that.
    if (tension.value < kMinimumTension) tension = kMinimumTension;
}

void gasWaterTension(const ADscalar& pressure, const ADscalar& temperature, ADscalar& tension)
{
    const double tf = fahrenheit(temperature.value);
    Scratch& w = scratch;
    if (tf <= kWaterLow) {
        tension = (75.0 - ovrix::pow(pressure * kPsiPerBar, 0.349) * 1.108) * kDynPerCmToNewtonPerM;
    } else if (tf >= kWaterHigh) {
        tension = (53.0 - ovrix::pow(pressure * kPsiPerBar, 0.637) * 0.1048) * kDynPerCmToNewtonPerM;
    } else {
        w.low = (75.0 - ovrix::pow(pressure * kPsiPerBar, 0.349) * 1.108) * kDynPerCmToNewtonPerM;
        w.high = (53.0 - ovrix::pow(pressure * kPsiPerBar, 0.637) * 0.1048) * kDynPerCmToNewtonPerM;
        // At 74 degrees F the weight of the difference is 0, at 177 it is one half and at 280 it
        // is 1.
        tension = w.low + (temperature * 1.8 - (459.67 + kWaterLow)) * (w.high - w.low) *
                              (1.0 / (kWaterHigh - kWaterLow));
    }
    // At pressures far beyond the correlation's range the tension would
    // turn negative (and the oil-water tension of the drift-flux model with
    // it); it is held at the floor instead.
    if (tension.value < kMinimumTension) tension = kMinimumTension;
}
