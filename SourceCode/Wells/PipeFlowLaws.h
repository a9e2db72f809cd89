#pragma once
// Pipe-flow laws of the multisegment wells: the Reynolds number of a
// segment, the Fanning friction factor and the unit factors of the segment
// pressure drops.
//
// Units: volumetric rate q in m3/day (at the conditions of the upstream
// node), density rho in kg/m3, viscosity mu in cP, diameter D, roughness
// eps and lengths L in m, flow area A in m2, pressure drops in bar.
//
//   Re = 1000 rho |q| D / (A mu 86400)                   (cP -> Pa s, day -> s)
//   f  = 16 / Re                                          Re < 2000 (laminar)
//   f  = 0.008 + (Re - 2000) s_t                          2000 <= Re <= 4000
//   f  = [-3.6 log10((eps / (3.7 D))^(10/9) + 6.9 / Re)]^-2   Re > 4000 (Haaland)
//   dp = 2 f L rho q^2 / (A^2 D 86400^2 1e5)               (Fanning's drop)
//
// With the laminar factor the friction drop is Hagen-Poiseuille's,
// dp = 128 mu L Q / (pi D^4) for a circular pipe.  The transition line runs
// from the laminar value 16 / 2000 = 0.008 at Re = 2000 to Haaland's value
// at Re = 4000; its slope s_t = (f_H(4000) - 0.008) / 2000 is a property of
// the segment's roughness and diameter (transitionSlope).
//
// One template over the number type (double, ovrix::ADscalar) so that the
// geometry's value and the Newton iteration's AD factor are the same
// formula.  Pure functions; safe on any thread.

#include <cmath>

#include "ovrix/AD.h"

namespace pipe_flow {

constexpr double kSecondsPerDay = 86400.0;
// cP to Pa s is 1e-3: the Reynolds number's factor 1000.
constexpr double kReynoldsFactor = 1000.0 / kSecondsPerDay;
// 86400^2 * 1e5: (m3/day)^2 to (m3/s)^2 and Pa to bar.
constexpr double kDropToBar = 7.46496e14;
constexpr double kLaminarLimit = 2000.0;
constexpr double kTurbulentLimit = 4000.0;
constexpr double kLaminarFactorAtLimit = 16.0 / kLaminarLimit;
// Haaland's exponent 10/9 and constants; 1/ln 10 turns ln into log10.
constexpr double kHaalandExponent = 1.1111111111111112;
constexpr double kInverseLn10 = 1.0 / 2.302585092994046;
// Below this Reynolds number there is no friction at all.
constexpr double kNoFlowReynolds = 1e-6;

inline double valueOf(double x) { return x; }
inline double valueOf(const ovrix::ADscalar& x) { return x.value; }

// Haaland's Fanning factor at Reynolds number re for the relative roughness
// eps / D: 1 / (-3.6 log10((eps / (3.7 D))^(10/9) + 6.9 / re))^2.
template <class T>
void haalandFanning(const T& re, double relativeRoughness, T& f)
{
    using std::log;
    using std::pow;
    using ovrix::log;
    using ovrix::pow;
    const double roughnessTerm = std::pow(relativeRoughness / 3.7, kHaalandExponent);
    f = 1.0 / pow(log(6.9 / re + roughnessTerm) * (-3.6 * kInverseLn10), 2);
}

// Slope of the transition line of a pipe of relative roughness eps / D.
inline double transitionSlope(double relativeRoughness)
{
    double atTurbulentLimit = 0.0;
    haalandFanning(kTurbulentLimit, relativeRoughness, atTurbulentLimit);
    return (atTurbulentLimit - kLaminarFactorAtLimit) / (kTurbulentLimit - kLaminarLimit);
}

// Fanning factor by flow regime (re > 0).
template <class T>
void fanningFrictionFactor(const T& re, double relativeRoughness, double slope, T& f)
{
    const double r = valueOf(re);
    if (r < kLaminarLimit)
        f = 16.0 / re;
    else if (r <= kTurbulentLimit)
        f = (re - kLaminarLimit) * slope + kLaminarFactorAtLimit;
    else
        haalandFanning(re, relativeRoughness, f);
}

}  // namespace pipe_flow
