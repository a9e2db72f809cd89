#pragma once
// Look-up and linear interpolation in the saturation tables.
//
// A table is an ascending abscissa column (equal neighbours allowed) and
// value columns of the same length.  Inside the table the value is the
// linear interpolant; at and beyond both ends it is the end row's value
// and carries no derivatives.

#include <vector>

#include "ovrix/AD.h"
#include "ovrix/ADdense.h"

// Interval of x in an ascending abscissa of n entries:
//   x <  abscissa[0]    -> -1
//   x >= abscissa[n-1]  -> n-1
//   otherwise the b with abscissa[b] < x <= abscissa[b+1]
// (an x equal to an inner entry k falls in the interval to its left, k-1;
// an x equal to abscissa[0] gives -1).
int findTableInterval(const std::vector<double>& abscissa, double x);

// Value of `column` at x, x lying in `interval` (from findTableInterval).
inline double interpolateTable(double x, int interval, const std::vector<double>& abscissa,
                               const std::vector<double>& column)
{
    const int n = static_cast<int>(abscissa.size());
    if (interval >= n - 1) return column[n - 1];
    if (interval < 0) return column[0];
    const double x0 = abscissa[interval];
    return column[interval] + (x - x0) * (column[interval + 1] - column[interval]) / (abscissa[interval + 1] - x0);
}

// The same with derivatives: inside the table `result` gets the derivatives
// of x times the interval's slope; at and beyond the ends it is a constant.
// `result` keeps its derivative storage; it may be x itself.
void interpolateTableAD(const ovrix::ADscalar& x, int interval, const std::vector<double>& abscissa,
                        const std::vector<double>& column, ovrix::ADscalar& result);

// The same with dense derivatives (the value from interpolateTable).
template <int V>
void interpolateTableAD(const ovrix::ADdense<V>& x, int interval, const std::vector<double>& abscissa,
                        const std::vector<double>& column, ovrix::ADdense<V>& result)
{
    const int n = static_cast<int>(abscissa.size());
    if (interval >= n - 1 || interval < 0) {
        result = ovrix::ADdense<V>(interval < 0 ? column[0] : column[n - 1]);
        return;
    }
    const double slope = (column[interval + 1] - column[interval]) / (abscissa[interval + 1] - abscissa[interval]);
    const double value = interpolateTable(x.value, interval, abscissa, column);
    result = x * slope;
    result.value = value;
}
