#pragma once
// Li's mixing rule for the pseudo-critical temperature of a mixture,
//     Tpc = sum z_i Vc_i Tc_i / sum z_i Vc_i   (K),
// with Vc = vcrit and Tc = tcrit of the component data; `valueOf(i)` gives
// z_i.  A single phase below Tpc is liquid-like, at or above it
// vapour-like.

#include <cstddef>

#include "FluidTables/ComponentData.h"

template <class Composition>
double liPseudoCriticalTemperature(const ComponentData& data, int nc, const Composition& valueOf)
{
    double numerator = 0.0;
    double denominator = 0.0;
    for (int i = 0; i < nc; ++i) {
        const double w = valueOf(i) * data.vcrit[static_cast<std::size_t>(i)];
        numerator += w * data.tcrit[static_cast<std::size_t>(i)];
        denominator += w;
    }
    return numerator / denominator;
}
