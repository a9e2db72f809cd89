/*
 * Blends two AD scalars so derivatives pass gradually from one operand to the other near equality.
 */
#include "ovrix/ADvector.h"

namespace ovrix {

void adSmoothMinMax(bool isMinimum, ADscalar& x, const ADscalar& y, double eps)
{
    if (x.value == 0.0) {
        if (y.value != 0.0 && &x != &y) x = y;
        return;
    }
    if (y.value == 0.0) return;

    double d;
    if (isMinimum) d = x.value < y.value ? x.value : y.value;
    else d = x.value > y.value ? x.value : y.value;

    // At least 1, so with positive eps R stays nonzero when x equals y.
    const double m = d > 1.0 ? d : 1.0;
    const ADscalar R(sqrt((x - y) * (x - y) + m * eps));
    if (isMinimum) x = 0.5 * x * (1.0 + (y - x) / R) + 0.5 * y * (1.0 + (x - y) / R);
    else x = 0.5 * x * (1.0 + (x - y) / R) + 0.5 * y * (1.0 + (y - x) / R);
    // Replaces only the blended value; the blend's derivatives stay.
    x.value = d;
}

}  // namespace ovrix
