#include "Simulation/StepProposal.h"

#include <cmath>

namespace {

// A proposed factor this close to the cut factor is the cut factor.
constexpr double kSameFactor = 1e-12;

}  // namespace

double applyRelativeChangeRule(double factor, const RelativeChangeRule& rule, const double changes[3])
{
    if (!(std::fabs(factor - rule.stepFactor) < kSameFactor)) return factor;
    const double w = rule.weight;
    for (int q = 0; q < 3; ++q) {
        const double T = rule.targets[q];
        // An infinite or undefined bound (no change at all) bounds nothing.
        const double bound = (1.0 + w) * T / (w * T + changes[q]);
        if (bound < factor) factor = bound;
    }
    return factor;
}
