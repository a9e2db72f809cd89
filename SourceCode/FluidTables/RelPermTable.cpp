// Filling of the two-phase saturation tables from SWOF/SGOF records and
// from Corey parameters, and the table look-up functions.

#include "FluidTables/RelPermTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>

#include "Common/FatalError.h"
#include "FluidTables/TableInterpolation.h"

namespace {

std::string rowCountMessage(long long n)
{
    return "COREY: the number of table rows must be at least 1, got " + std::to_string(n) + ". Exit...\n";
}

} // namespace

void RelPermTable::resize(int n)
{
    if (n < 0) fatalError(rowCountMessage(n), kExitInputError);
    rowCount = n;
    krOil.assign(static_cast<size_t>(n), 0.0);
    krPhase.assign(static_cast<size_t>(n), 0.0);
    saturation.assign(static_cast<size_t>(n), 0.0);
    capillaryPressure.assign(static_cast<size_t>(n), 0.0);
}

void RelPermTable::loadRows(const std::vector<double>& values)
{
    const int rows = static_cast<int>(values.size() / 4);
    resize(rows);
    for (int i = 0; i < rows; ++i) {
        saturation[i] = values[4 * i];
        krPhase[i] = values[4 * i + 1];
        krOil[i] = values[4 * i + 2];
        capillaryPressure[i] = values[4 * i + 3];
    }
    // Critical point: the last row where the table phase is still immobile.
    for (int i = 0; i < rows; ++i) {
        if (krPhase[i] <= 0.0) {
            krOilAtCritical = krOil[i];
            criticalSaturation = saturation[i];
        }
    }
    // Residual oil: the first row where oil is exactly immobile.
    for (int i = 0; i < rows; ++i) {
        if (krOil[i] == 0.0) {
            residualOilSaturation = 1.0 - saturation[i];
            break;
        }
    }
}

void RelPermTable::makeCoreyTable(double exponentPhase_, double exponentOil_, double criticalSaturation_,
                                  double residualOilSaturation_, double krOilAtCritical_)
{
    if (rowCount < 1) fatalError(rowCountMessage(rowCount), kExitInputError);
    if (static_cast<int>(saturation.size()) != rowCount) resize(rowCount);

    exponentPhase = exponentPhase_;
    exponentOil = exponentOil_;
    criticalSaturation = criticalSaturation_;
    residualOilSaturation = residualOilSaturation_;
    krOilAtCritical = krOilAtCritical_;

    saturation[0] = criticalSaturation;
    krPhase[0] = 0.0;
    krOil[0] = 1.0;

    // Saturations are accumulated row by row from row 0 by a constant step.
    // The sum can miss 1 - residualOilSaturation by an ulp either way; past
    // it, h would exceed 1 and pow(1 - h, exponentOil) be NaN for a
    // non-integer exponent.  h is therefore held at 1, and the last row is
    // the end point itself.
    const double span = 1.0 - criticalSaturation - residualOilSaturation;
    const double step = span / (rowCount - 1);
    for (int i = 1; i < rowCount - 1; ++i) {
        saturation[i] = saturation[i - 1] + step;
        const double h = std::min((saturation[i] - criticalSaturation) / span, 1.0);
        krPhase[i] = std::pow(h, exponentPhase);
        krOil[i] = std::pow(1.0 - h, exponentOil);
    }
    if (rowCount > 1) {
        saturation[rowCount - 1] = 1.0 - residualOilSaturation;
        krPhase[rowCount - 1] = std::pow(1.0, exponentPhase);
        krOil[rowCount - 1] = std::pow(0.0, exponentOil);
    }
}

int findTableInterval(const std::vector<double>& abscissa, double x)
{
    const int n = static_cast<int>(abscissa.size());
    if (x < abscissa[0]) return -1;
    if (x >= abscissa[n - 1]) return n - 1;
    const auto it = std::lower_bound(abscissa.begin(), abscissa.end(), x);
    return static_cast<int>(it - abscissa.begin()) - 1;
}

void interpolateTableAD(const ovrix::ADscalar& x, int interval, const std::vector<double>& abscissa,
                        const std::vector<double>& column, ovrix::ADscalar& result)
{
    const int n = static_cast<int>(abscissa.size());
    if (interval >= n - 1 || interval < 0) {
        result = (interval < 0) ? column[0] : column[n - 1];
        return;
    }
    const double x0 = abscissa[interval];
    const double dy = column[interval + 1] - column[interval];
    const double dx = abscissa[interval + 1] - x0;
    const double slope = dy / dx;
    const double value = column[interval] + (x.value - x0) * dy / dx;
    // Scaled copy of the saturation's derivatives (storage reused; x may
    // be the result itself).
    result.derivatives.copyFrom(x.derivatives.begin(), x.derivatives.size());
    result.derivatives.scale(slope);
    result.value = value;
}
