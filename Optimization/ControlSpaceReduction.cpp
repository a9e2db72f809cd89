/*
 * Gives callers one shared object, built on the first call.
 */
#include "Optimization/ControlSpaceReduction.h"

ControlSpaceReduction& ControlSpaceReduction::instance()
{
    static ControlSpaceReduction reduction;
    return reduction;
}
