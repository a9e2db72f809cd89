// Black-oil phase tables: loading from the deck's PVT keywords, the derived
// pressure-grid columns and the property evaluations (values and AD).

#include "Fluids/PVTPhase.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "Common/FatalError.h"
#include "Fluids/PhaseIndices.h"
#include "Input/GlobalCounts.h"

using ovrix::ADscalar;

namespace {

// A phase counts as present in a cell when its saturation exceeds this.
constexpr double kPresentSaturation = 1e-12;

// Two columns of one table that should pair up differ in length.
constexpr const char* kDifferentSizesMessage =
    "\nInterpolation is failed\nArrays has different size\nFor programmers - see PVTPhase\n";

// Position of x among the n ascending abscissas: -1 below the first, n-1 at
// or beyond the last, else j with X[j] < x <= X[j+1].
int segmentOf(const std::vector<double>& X, double x)
{
    const int n = static_cast<int>(X.size());
    if (x < X[0]) return -1;
    if (x >= X[n - 1]) return n - 1;
    return static_cast<int>(std::lower_bound(X.begin(), X.end(), x) - X.begin()) - 1;
}

// Result of a look-up: value, slope along x, and whether the value depends
// on x at all (false for the clamped ends of a constant extrapolation).
struct Lookup {
    double value;
    double slope;
    bool varies;
};

Lookup onSegment(const std::vector<double>& X, const std::vector<double>& Y, int a, double x)
{
    const double dy = Y[a + 1] - Y[a];
    const double dx = X[a + 1] - X[a];
    return {Y[a] + (x - X[a]) * dy / dx, dy / dx, true};
}

// mode < 0: constant beyond both ends.  mode m >= 0: only rows 0 .. m-1
// count and the end segments of that range are extended linearly.
Lookup lookup(const std::vector<double>& X, const std::vector<double>& Y, double x, int mode)
{
    if (X.size() != Y.size()) fatalError(kDifferentSizesMessage, kExitInternalError);
    const int n = static_cast<int>(X.size());
    if (n == 0) return {0.0, 0.0, false};
    if (n == 1) return {Y[0], 0.0, false};  // a single row is a constant

    const int j = segmentOf(X, x);
    if (mode < 0) {
        if (j == n - 1) return {Y[n - 1], 0.0, false};
        if (j < 0) return {Y[0], 0.0, false};
        return onSegment(X, Y, j, x);
    }
    // Beyond row m-1 (or beyond the table) the last counted segment is
    // extended; below the table the first one.
    const int m = std::clamp(mode, 2, n);
    if (j >= m - 1) return onSegment(X, Y, m - 2, x);
    if (j >= 0) return onSegment(X, Y, j, x);
    return onSegment(X, Y, 0, x);
}

void assignLookup(const Lookup& r, const ADscalar& x, ADscalar& out)
{
    if (!r.varies) {
        out = r.value;
        return;
    }
    out.derivatives.copyFrom(x.derivatives.begin(), x.derivatives.size());
    out.derivatives.scale(r.slope);
    out.value = r.value;
}

// Per-thread scratch of the AD evaluations (each thread evaluates its own
// fluid's phases), so a cell evaluation allocates nothing once warm.
struct Scratch {
    ADscalar pb, yb, shifted, q, factor, fraction;
};
thread_local Scratch scratch;

} // namespace

// ---------------------------------------------------------------------------
// Loading

void PVTPhase::setTable(const std::vector<double>& values, std::string_view keyword)
{
    const std::size_t count = values.size();
    auto resizeKeywordColumns = [this](int rows) {
        rowCount = rows;
        for (int c = 0; c < kGridColumns; ++c) columns[c].resize(static_cast<std::size_t>(rows), 0.0);
    };

    if (keyword == "PVTW") {
        phase = waterPhaseIndex;
        // Numbers missing from a short record leave their constants as they
        // were instead of being read beyond the record.
        if (count > 0) pressureReference = values[0];
        if (count > 1) volumeFactorReference = values[1];
        if (count > 2) compressibility = values[2];
        if (count > 3) viscosityReference = values[3];
        if (count > 4) viscosibility = values[4];
        resizeKeywordColumns(1);
        columns[kPressureColumn][0] = pressureReference;
        columns[kRatioColumn][0] = 0.0;
        columns[kVolumeFactorColumn][0] = volumeFactorReference;
        dissolvedIndex = -1;
    } else if (keyword == "PVDO" || keyword == "PVDG") {
        phase = keyword == "PVDO" ? oilPhaseIndex : gasPhaseIndex;
        const int rows = static_cast<int>(count / 3);
        resizeKeywordColumns(rows);
        for (int i = 0; i < rows; ++i) {
            columns[kPressureColumn][i] = values[3 * i];
            columns[kVolumeFactorColumn][i] = values[3 * i + 1];
            columns[kViscosityColumn][i] = values[3 * i + 2];
            columns[kRatioColumn][i] = 0.0;
        }
        // A dead table has no dissolved component, whatever table this
        // phase held before.
        dissolvedIndex = -1;
    } else if (keyword == "PVTO") {
        phase = oilPhaseIndex;
        dissolvedIndex = 0;
        const int rows = static_cast<int>(count / 4);
        resizeKeywordColumns(rows);
        for (int i = 0; i < rows; ++i) {
            columns[kRatioColumn][i] = values[4 * i];
            columns[kPressureColumn][i] = values[4 * i + 1];
            columns[kVolumeFactorColumn][i] = values[4 * i + 2];
            columns[kViscosityColumn][i] = values[4 * i + 3];
        }
    } else if (keyword == "PVTG") {
        phase = gasPhaseIndex;
        dissolvedIndex = 1;
        const int rows = static_cast<int>(count / 4);
        resizeKeywordColumns(rows);
        for (int i = 0; i < rows; ++i) {
            columns[kPressureColumn][i] = values[4 * i];
            columns[kRatioColumn][i] = values[4 * i + 1];
            columns[kVolumeFactorColumn][i] = values[4 * i + 2];
            columns[kViscosityColumn][i] = values[4 * i + 3];
        }
    } else {
        return;
    }
    saturatedOnly = false;
}

void setSurfaceDensities(const std::vector<double>& values, PVTPhase& oil, PVTPhase& water, PVTPhase& gas)
{
    // Oil, water, gas in record order; a short record sets only the
    // densities it gives.
    PVTPhase* phases[3] = {&oil, &water, &gas};
    const std::size_t n = std::min<std::size_t>(values.size(), 3);
    for (std::size_t k = 0; k < n; ++k) phases[k]->setProperty("SurfaceDensity", values[k]);
}

// ---------------------------------------------------------------------------
// Look-ups

void PVTPhase::interpolate(const std::vector<double>& x, const std::vector<double>& y, const double* abscissa,
                           double& out, int mode) const
{
    out = lookup(x, y, *abscissa, mode).value;
}

void PVTPhase::interpolateAD(const std::vector<double>& x, const std::vector<double>& y,
                             const ADscalar* abscissa, ADscalar& out, int mode) const
{
    assignLookup(lookup(x, y, abscissa->value, mode), *abscissa, out);
}

void PVTPhase::interpolateLinearAD(const std::vector<double>& x, const std::vector<double>& y,
                                   const ADscalar* abscissa, ADscalar& out, int mode) const
{
    assignLookup(lookup(x, y, abscissa->value, mode), *abscissa, out);
}

// ---------------------------------------------------------------------------
// Derived columns

void PVTPhase::buildTables(int gridCount_, const double* gridPressures, const double* surfaceDensities)
{
    const int n = rowCount;
    const bool water = phase == waterPhaseIndex;
    const std::vector<double>& b = columns[kVolumeFactorColumn];

    // Reference row: walking back from the last row over falling volume
    // factors (the undersaturated branch), the first rise marks the last
    // saturated row.  A table that only falls, or has a flat step, uses its
    // last row.
    int r = n - 1;
    if (!water) {
        for (int i = n - 1; i >= 1; --i) {
            if (b[i - 1] > b[i]) continue;
            if (b[i - 1] < b[i]) r = i;
            break;
        }
        if (r >= 0) {
            pressureReference = columns[kPressureColumn][r];
            viscosityReference = columns[kViscosityColumn][r];
            volumeFactorReference = columns[kVolumeFactorColumn][r];
        }
    }
    saturatedOnly = (r == n - 1);

    fillGridColumns(r + 1, gridCount_, gridPressures);
    fillFractionColumns(surfaceDensities);
}

void PVTPhase::fillGridColumns(int saturatedRows, int gridCount_, const double* p)
{
    gridCount = gridCount_;
    for (int c = kGridColumns; c < kFirstFractionColumn; ++c) columns[c].assign(static_cast<std::size_t>(gridCount), 0.0);
    const bool water = phase == waterPhaseIndex;
    for (int i = 0; i < gridCount; ++i) {
        columns[kGridPressureColumn][i] = p[i];
        if (water) {
            const double d = p[i] - pressureReference;
            const double x = compressibility * d;
            const double y = -viscosibility * d;
            columns[kGridVolumeFactorColumn][i] = volumeFactorReference / (1.0 + x + x * x / 2.0);
            columns[kGridViscosityColumn][i] = viscosityReference / (1.0 + y + y * y / 2.0);
            columns[kGridRatioColumn][i] = 0.0;
        } else {
            columns[kGridVolumeFactorColumn][i] = lookup(columns[kPressureColumn], columns[kVolumeFactorColumn], p[i], saturatedRows).value;
            columns[kGridViscosityColumn][i] = lookup(columns[kPressureColumn], columns[kViscosityColumn], p[i], saturatedRows).value;
            columns[kGridRatioColumn][i] = lookup(columns[kPressureColumn], columns[kRatioColumn], p[i], saturatedRows).value;
        }
    }
}

void PVTPhase::fillFractionColumns(const double* rho)
{
    const int nc = GlobalCounts::nc;
    // Columns 8 .. 8+nc-1, rebuilt (not appended again) on a second build.
    columns.resize(static_cast<std::size_t>(8 + nc));
    for (int c = 0; c < nc; ++c) columns[kFirstFractionColumn + c].assign(static_cast<std::size_t>(gridCount), 0.0);
    if (phase == waterPhaseIndex || phase < 0) return;
    if (columns[kGridRatioColumn].size() != columns[kGridPressureColumn].size()) fatalError(kDifferentSizesMessage, kExitInternalError);
    const int other = phase == 0 ? 1 : 0;
    for (int i = 0; i < gridCount; ++i) {
        const double v = columns[kGridRatioColumn][i] * rho[other];
        const double fraction = v / (rho[phase] + v);
        columns[kFirstFractionColumn + other][i] = fraction;
        columns[kFirstFractionColumn + phase][i] = 1.0 - fraction;
    }
}

// ---------------------------------------------------------------------------
// Properties

bool PVTPhase::isUndersaturated(const ADscalar* row) const
{
    return dissolvedIndex >= 0 && !(row[CellPropertyLayout::SAT + dissolvedIndex].value > kPresentSaturation);
}

double PVTPhase::propertyValue(const ADscalar* row, double ref, int keywordColumn, int gridColumn) const
{
    const double p = row[CellPropertyLayout::PRES].value;
    if (!isUndersaturated(row)) return lookup(columns[kGridPressureColumn], columns[gridColumn], p, kConstantEnds).value;

    const int k = dissolvedIndex;
    const double x = row[CellPropertyLayout::XCP + phase * GlobalCounts::nc + k].value;
    const double pb = lookup(columns[kFirstFractionColumn + k], columns[kGridPressureColumn], x, kConstantEnds).value;
    const double yb = lookup(columns[kGridPressureColumn], columns[gridColumn], pb, kConstantEnds).value;
    const double s = p + pressureReference - pb;
    const double q = lookup(columns[kPressureColumn], columns[keywordColumn], s, kConstantEnds).value;
    if (pressureReference > pb) return q * yb / ref;
    return q - (ref - yb);
}

void PVTPhase::propertyAD(const ADscalar* row, ADscalar& out, double ref, int keywordColumn, int gridColumn) const
{
    const ADscalar& p = row[CellPropertyLayout::PRES];
    if (!isUndersaturated(row)) {
        interpolateAD(columns[kGridPressureColumn], columns[gridColumn], &p, out, kConstantEnds);
        return;
    }

    Scratch& w = scratch;
    const int k = dissolvedIndex;
    const ADscalar& x = row[CellPropertyLayout::XCP + phase * GlobalCounts::nc + k];
    // Saturation pressure of the cell's composition and the saturated
    // property there.
    interpolateAD(columns[kFirstFractionColumn + k], columns[kGridPressureColumn], &x, w.pb, kConstantEnds);
    interpolateAD(columns[kGridPressureColumn], columns[gridColumn], &w.pb, w.yb, kConstantEnds);
    // The keyword table along its undersaturated branch, shifted so that
    // the saturation pressure lands on the reference row.
    // (P + pressureReference) - Pb, in the order of the value form.
    w.shifted = p + pressureReference;
    w.shifted -= w.pb;
    interpolateAD(columns[kPressureColumn], columns[keywordColumn], &w.shifted, w.q, kConstantEnds);
    if (pressureReference > w.pb.value) {
        out = (w.q * w.yb) * (1.0 / ref);
        out.value = w.q.value * w.yb.value / ref;
    } else {
        out = (w.q + w.yb) - ref;
        out.value = w.q.value - (ref - w.yb.value);
    }
}

void PVTPhase::computeViscosityFromState(double, double, const double*, const double*, double&) {}

void PVTPhase::computeViscosity(const ADscalar* row, double& viscosity)
{
    viscosity = propertyValue(row, viscosityReference, kViscosityColumn, kGridViscosityColumn);
}

void PVTPhase::computeViscosityAD(const ADscalar* row, ADscalar& viscosity)
{
    propertyAD(row, viscosity, viscosityReference, kViscosityColumn, kGridViscosityColumn);
}

void PVTPhase::computeDensity(double, double, const double*, double&) {}

void PVTPhase::computeCellDensity(ADscalar* row, ADscalar* fractions)
{
    Scratch& w = scratch;
    const int nc = GlobalCounts::nc;
    propertyAD(row, w.factor, volumeFactorReference, kVolumeFactorColumn, kGridVolumeFactorColumn);
    const ADscalar& xpp = row[CellPropertyLayout::XCP + phase * nc + phase];
    ADscalar& density = row[CellPropertyLayout::DENSITY + phase];
    density = surfaceDensity / (w.factor * xpp);
    density.value = surfaceDensity / w.factor.value / xpp.value;
    row[CellPropertyLayout::MASS_DENSITY + phase] = density;

    if (fractions == nullptr) return;
    const int other = phase == 0 ? 1 : 0;
    const ADscalar& p = row[CellPropertyLayout::PRES];
    for (int c = 0; c + 1 < nc; ++c) {
        interpolateAD(columns[kGridPressureColumn], columns[kFirstFractionColumn + c], &p, w.fraction, kConstantEnds);
        fractions[c] = w.fraction * row[CellPropertyLayout::XCP + other * nc + c];
    }
}

void PVTPhase::computeDensitySimple(const ADscalar* row, ADscalar& density)
{
    const double b = propertyValue(row, volumeFactorReference, kVolumeFactorColumn, kGridVolumeFactorColumn);
    const double xpp = row[CellPropertyLayout::XCP + phase * GlobalCounts::nc + phase].value;
    density.value = surfaceDensity / b / xpp;
}

int PVTPhase::computeFugacities(ADscalar*) { return -1; }

void PVTPhase::saturatedFraction(double pressure, int component, double& fraction)
{
    interpolate(columns[kGridPressureColumn], columns[kFirstFractionColumn + component], &pressure, fraction, kConstantEnds);
}

void PVTPhase::saturatedFractionAD(const ADscalar& pressure, int component, ADscalar& fraction)
{
    interpolateAD(columns[kGridPressureColumn], columns[kFirstFractionColumn + component], &pressure, fraction, kConstantEnds);
}

void PVTPhase::resetEnthalpy(ADscalar* row) { row[CellPropertyLayout::ENTHALPY + phase] = 0.0; }

void PVTPhase::resetEnthalpyAlt(ADscalar* row) { row[CellPropertyLayout::ENTHALPY + phase] = 0.0; }

ADscalar PVTPhase::zeroValue() { return ADscalar(0.0); }
