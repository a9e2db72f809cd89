#pragma once
// Lohrenz-Bray-Clark viscosity of an equation-of-state phase, with the
// Stiel-Thodos low-pressure term.  One formula for both number types:
// `double` gives the value, ovrix::ADscalar the value with derivatives, and
// both take the same operations in the same order (quotients are written as
// products with a reciprocal, as the AD arithmetic forms them), so their
// values agree to the bit.
//
// With T the temperature (K), x_i the phase mole fractions, rho the phase
// molar density (kmol/m3) and, per component, Tc_i, Pc_i (bar), M_i, Vc_i
// (m3/kmol) and xi_i = Tc_i^(1/6) M_i^(-1/2) Pc_i^(-2/3) of the component
// data:
//   Tr_i  = T / Tc_i
//   mu_i  = 3.4e-4 Tr_i^0.94 / xi_i                 when Tr_i <= 1.5
//         = 1.778e-4 (4.58 Tr_i - 1.67)^0.625 / xi_i otherwise
//   mu0   = sum x_i sqrt(M_i) mu_i / sum x_i sqrt(M_i)
//   M = sum x_i M_i, Ppc = sum x_i Pc_i, Tpc = sum x_i Tc_i, Vpc = sum x_i Vc_i
//   rho_r = rho Vpc,  t = a0 + a1 rho_r + a2 rho_r^2 + a3 rho_r^3 + a4 rho_r^4
//   mu    = mu0 + (t^4 - 1e-4) sqrt(M) Ppc^(2/3) / Tpc^(1/6)        (cP)
// a0..a4 are the component data's LBC coefficients.  The scratch holds the
// intermediate quantities; the AD form keeps it per thread.

#include <cmath>

#include "FluidTables/ComponentData.h"
#include "ovrix/AD.h"

template <class T>
struct LbcScratch {
    T reduced, component, numerator, denominator, molarWeight, pressure, temperature, volume;
    T lowPressure, reducedDensity, polynomial, square, excess, scaled;
};

inline double lbcValueOf(double x) { return x; }
inline double lbcValueOf(const ovrix::ADscalar& x) { return x.value; }

template <class T>
void lbcViscosity(const ComponentData& data, const T& temperature, const T* x, const T& density, T& viscosity,
                  LbcScratch<T>& w)
{
    using ovrix::pow;
    using ovrix::sqrt;
    using std::pow;
    using std::sqrt;
    const int nc = data.nc;
    w.numerator = 0.0;
    w.denominator = 0.0;
    w.molarWeight = 0.0;
    w.pressure = 0.0;
    w.temperature = 0.0;
    w.volume = 0.0;
    for (int i = 0; i < nc; ++i) {
        const double inverseXi = 1.0 / data.lbcXi[i];
        w.reduced = temperature * (1.0 / data.tcrit[i]);
        if (lbcValueOf(w.reduced) <= 1.5)
            w.component = pow(w.reduced, 0.94) * (3.4e-4 * inverseXi);
        else
            w.component = pow(4.58 * w.reduced - 1.67, 0.625) * (1.778e-4 * inverseXi);
        const double rootM = std::sqrt(data.mw[i]);
        w.numerator += x[i] * (w.component * rootM);
        w.denominator += x[i] * rootM;
        w.molarWeight += x[i] * data.mw[i];
        w.pressure += x[i] * data.pcrit[i];
        w.temperature += x[i] * data.tcrit[i];
        w.volume += x[i] * data.vcrit[i];
    }
    w.lowPressure = w.numerator * (1.0 / w.denominator);
    w.reducedDensity = density * w.volume;
    const T& r = w.reducedDensity;
    const auto& a = data.lbcCoef;
    w.polynomial = a[0] + a[1] * r + a[2] * r * r + a[3] * r * r * r + a[4] * r * r * r * r;
    // (t^4 - 1e-4) sqrt(M) Ppc^(2/3) / Tpc^(1/6); every step into its own
    // scratch entry, so no result is also an operand.
    w.square = w.polynomial * w.polynomial;
    w.excess = (w.square * w.square - 1e-4) * sqrt(w.molarWeight);
    w.scaled = w.excess * pow(w.pressure, 2.0 / 3.0);
    viscosity = w.lowPressure + w.scaled * (1.0 / pow(w.temperature, 1.0 / 6.0));
}
