/*
 * All three functions share the variables below, so integers and normal deviates consume one
 * sequence and a call to either shifts what the other returns next.
 */
#include "Optimization/Problem/RandomGenerator.h"

#include <cmath>

namespace {

std::uint32_t state = 1;
bool deviateKept = false;
double keptDeviate = 0.0;

} // namespace

void seedRandomGenerator(std::uint32_t seed)
{
    state = seed;
    deviateKept = false;
    keptDeviate = 0.0;
}

int randomInteger()
{
    // Unsigned arithmetic wraps modulo 2^32 by definition.
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7fffu);
}

double gaussianDeviate()
{
    if (deviateKept) {
        deviateKept = false;
        return keptDeviate;
    }
    double a1 = 0.0;
    double a2 = 0.0;
    double s = 0.0;
    do {
        const int u1 = randomInteger();
        const int u2 = randomInteger();
        a1 = 2.0 * u1 / kRandomMax - 1.0;
        a2 = 2.0 * u2 / kRandomMax - 1.0;
        // With u1 = u2 = 32767 both are 1 and s = 2, which is rejected: above 1 the logarithm is
        // positive and the root below would take a negative number.
        s = a1 * a1 + a2 * a2;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt(-2.0 * std::log(s) / s);
    keptDeviate = a2 * factor;
    deviateKept = true;
    return a1 * factor;
}
