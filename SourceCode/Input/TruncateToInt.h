#pragma once
// Conversion of a real record value into an int count or switch.

#include <cmath>
#include <limits>

// Truncates `v` towards zero into an int.  Values outside the int range
// saturate instead of overflowing; NaN gives 0.
inline int truncateToInt(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}
