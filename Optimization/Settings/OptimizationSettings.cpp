/*
 * Creates the settings record on the first instance() call and zeroes its gradient tick counters
 * on request.
 */
#include "Optimization/Settings/OptimizationSettings.h"

OptimizationSettings& OptimizationSettings::instance()
{
    static OptimizationSettings settings;
    return settings;
}

void OptimizationSettings::resetGradientTimers()
{
    setupAdjointTicks = 0;
    solveAdjointTicks = 0;
    assembleJacobianTicks = 0;
    assembleGradientTicks = 0;
    initializeTicks = 0;
}
