// Black-oil phase tables: loading from the deck's PVT keywords, the derived
// pressure-grid columns and the property evaluations (values and AD).

#include "FluidTables/PVTPhase.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <type_traits>

#include "Common/FatalError.h"
#include "FluidTables/DenseCellRow.h"
#include "FluidTables/NumberType.h"
#include "Layout/PhaseIndices.h"
#include "FluidTables/TableInterpolation.h"
#include "Layout/GlobalCounts.h"
#include "FluidTables/PresentSaturation.h"

using ovrix::ADscalar;

namespace {

// Two columns of one table that should pair up differ in length.
constexpr const char* kDifferentSizesMessage =
    "\nInterpolation is failed\nArrays has different size\nFor programmers - see PVTPhase\n";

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
// `interval` finds x's interval in X as findTableInterval does.
template <class Interval>
Lookup lookupIn(const std::vector<double>& X, const std::vector<double>& Y, double x, int mode,
                const Interval& interval)
{
    if (X.size() != Y.size()) fatalError(kDifferentSizesMessage, kExitInternalError);
    const int n = static_cast<int>(X.size());
    if (n == 0) return {0.0, 0.0, false};
    if (n == 1) return {Y[0], 0.0, false};  // a single row is a constant

    const int j = interval(X, x);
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

Lookup lookup(const std::vector<double>& X, const std::vector<double>& Y, double x, int mode)
{
    return lookupIn(X, Y, x, mode, [](const std::vector<double>& a, double v) { return findTableInterval(a, v); });
}

// The undersaturated branch of a keyword table: rows `first` .. n-1 of Y
// against X.  Beyond its last row the branch is constant.  Where saturated
// rows lie below it, the first segment of the branch is extended at and
// below its first row instead of reading them (oil that a Newton iterate
// holds below its bubble point without free gas), so that a property of
// fixed composition has no kink at the bubble point; a branch of one row is
// a constant.  A branch that spans the whole table is the table, constant
// beyond both ends.
Lookup branchLookup(const std::vector<double>& X, const std::vector<double>& Y, int first, double x)
{
    if (X.size() != Y.size()) fatalError(kDifferentSizesMessage, kExitInternalError);
    const int n = static_cast<int>(X.size());
    if (first <= 0 || first >= n) return lookup(X, Y, x, PVTPhase::kConstantEnds);
    if (x > X[first]) return lookup(X, Y, x, PVTPhase::kConstantEnds);
    if (first == n - 1) return {Y[first], 0.0, false};
    return onSegment(X, Y, first, x);
}

// The look-up's result in either number type: a value, or a value whose
// derivatives are those of the abscissa times the slope.
void assignLookup(const Lookup& r, double, double& out) { out = r.value; }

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

template <int V>
void assignLookup(const Lookup& r, const ovrix::ADdense<V>& x, ovrix::ADdense<V>& out)
{
    if (!r.varies) {
        out = ovrix::ADdense<V>(r.value);
        return;
    }
    out = x * r.slope;
    out.value = r.value;
}


// Column y against the ascending column x at the abscissa, in the abscissa's
// number type; the value is the same in both.
template <class N>
void lookupInto(const std::vector<double>& X, const std::vector<double>& Y, const N& x, int mode, N& out)
{
    assignLookup(lookup(X, Y, valueOf(x), mode), x, out);
}

template <class N>
void branchLookupInto(const std::vector<double>& X, const std::vector<double>& Y, int first, const N& x, N& out)
{
    assignLookup(branchLookup(X, Y, first, valueOf(x)), x, out);
}

// out = a * b / r.  The derivative form scales the product by 1/r and takes
// its value from the value form, so both give the same value bits.
void productOver(double a, double b, double r, double& out) { out = a * b / r; }
void productOver(const ADscalar& a, const ADscalar& b, double r, ADscalar& out)
{
    out = (a * b) * (1.0 / r);
    productOver(a.value, b.value, r, out.value);
}

// out = a - (r - b), the value form's order; the derivative form as
// (a + b) - r with the value from the value form.
void minusShifted(double a, double b, double r, double& out) { out = a - (r - b); }
void minusShifted(const ADscalar& a, const ADscalar& b, double r, ADscalar& out)
{
    out = (a + b) - r;
    minusShifted(a.value, b.value, r, out.value);
}

template <int V>
void productOver(const ovrix::ADdense<V>& a, const ovrix::ADdense<V>& b, double r, ovrix::ADdense<V>& out)
{
    out = (a * b) * (1.0 / r);
    productOver(a.value, b.value, r, out.value);
}
template <int V>
void minusShifted(const ovrix::ADdense<V>& a, const ovrix::ADdense<V>& b, double r, ovrix::ADdense<V>& out)
{
    out = (a + b) - r;
    minusShifted(a.value, b.value, r, out.value);
}

// Entry `e` of a row in the number type N of an evaluation: the entry
// itself when it is of that type, else entryOf's view of it.
template <class N, class E>
const N& entryIn(const E& e)
{
    if constexpr (std::is_same_v<N, E>)
        return e;
    else
        return entryOf<N>(e);
}

// Per-thread scratch of the AD evaluations (each thread evaluates its own
// fluid's phases), so a cell evaluation allocates nothing once warm.
struct Scratch {
    ADscalar pb, yb, shifted, q, factor, fraction, density;
};
thread_local Scratch scratch;

// Temporaries of a property evaluation: plain locals for values and dense
// derivatives, the thread's scratch scalars for AD derivatives.
template <class N>
struct LocalTemporaries {
    // Left unset: every evaluation writes a temporary before it reads it
    // (zeroing the dense ones would cost a store a derivative).
    LocalTemporaries() {}
    N pb, yb, shifted, q, factor, fraction, density;
};
template <class N>
decltype(auto) propertyTemporaries()
{
    if constexpr (std::is_same_v<N, ADscalar>)
        return static_cast<Scratch&>(scratch);
    else
        return LocalTemporaries<N>{};
}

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
    lookupInto(x, y, *abscissa, mode, out);
}

void PVTPhase::interpolateAD(const std::vector<double>& x, const std::vector<double>& y,
                             const ADscalar* abscissa, ADscalar& out, int mode) const
{
    lookupInto(x, y, *abscissa, mode, out);
}

void PVTPhase::interpolateLinearAD(const std::vector<double>& x, const std::vector<double>& y,
                                   const ADscalar* abscissa, ADscalar& out, int mode) const
{
    lookupInto(x, y, *abscissa, mode, out);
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
    int first = n - 1;
    if (!water)
        while (first >= 1 && b[first - 1] > b[first]) --first;
    branchFirstRow = first;

    fillGridColumns(r + 1, gridCount_, gridPressures);
    fillFractionColumns(surfaceDensities);
}

void PVTPhase::fillGridColumns(int saturatedRows, int gridCount_, const double* p)
{
    gridCount = gridCount_;
    gridInverseStep = gridCount > 1 ? (gridCount - 1) / (p[gridCount - 1] - p[0]) : 0.0;
    if (!(gridInverseStep > 0.0 && gridInverseStep < 1e300)) gridInverseStep = 0.0;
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
    if (phase != waterPhaseIndex && phase >= 0) {
        if (columns[kGridRatioColumn].size() != columns[kGridPressureColumn].size())
            fatalError(kDifferentSizesMessage, kExitInternalError);
        const int other = phase == 0 ? 1 : 0;
        for (int i = 0; i < gridCount; ++i) {
            const double v = columns[kGridRatioColumn][i] * rho[other];
            const double fraction = v / (rho[phase] + v);
            columns[kFirstFractionColumn + other][i] = fraction;
            columns[kFirstFractionColumn + phase][i] = 1.0 - fraction;
        }
    }
    fractionConstant.assign(static_cast<std::size_t>(nc), 0);
    for (int c = 0; c < nc; ++c) {
        const std::vector<double>& y = columns[kFirstFractionColumn + c];
        fractionConstant[static_cast<std::size_t>(c)] =
            !y.empty() && std::all_of(y.begin(), y.end(), [&](double v) { return v == y[0]; }) ? 1 : 0;
    }
}

// ---------------------------------------------------------------------------
// Properties

bool PVTPhase::isUndersaturated(const ADscalar* row) const { return undersaturatedIn(row); }

template <class Row>
bool PVTPhase::undersaturatedIn(const Row& row) const
{
    return dissolvedIndex >= 0 && !(row[CellPropertyLayout::SAT + dissolvedIndex].value > kPresentSaturation);
}

template <class N, class Row>
void PVTPhase::property(const Row& row, double ref, int keywordColumn, int gridColumn, N& out,
                        const int* pressureInterval) const
{
    const N& p = entryIn<N>(row[CellPropertyLayout::PRES]);
    if (!undersaturatedIn(row)) {
        if (pressureInterval != nullptr)
            gridLookupAt(p, *pressureInterval, gridColumn, out);
        else
            gridLookup(p, gridColumn, out);
        return;
    }

    decltype(auto) w = propertyTemporaries<N>();
    const int k = dissolvedIndex;
    const N& x = entryIn<N>(row[CellPropertyLayout::XCP + phase * GlobalCounts::nc + k]);
    // Saturation pressure of the cell's composition and the saturated
    // property there.
    lookupInto(columns[kFirstFractionColumn + k], columns[kGridPressureColumn], x, kConstantEnds, w.pb);
    lookupInto(columns[kGridPressureColumn], columns[gridColumn], w.pb, kConstantEnds, w.yb);
    // The keyword table along its undersaturated branch, shifted so that
    // the saturation pressure lands on the reference row:
    // (P + pressureReference) - Pb.
    w.shifted = p + pressureReference;
    w.shifted -= w.pb;
    branchLookupInto(columns[kPressureColumn], columns[keywordColumn], branchFirstRow, w.shifted, w.q);
    if (pressureReference > valueOf(w.pb))
        productOver(w.q, w.yb, ref, out);
    else
        minusShifted(w.q, w.yb, ref, out);
}

int PVTPhase::gridInterval(double x) const
{
    const std::vector<double>& X = columns[kGridPressureColumn];
    const int n = static_cast<int>(X.size());
    if (!(x > X[0])) return -1;
    if (x >= X[n - 1]) return n - 1;
    // The grid is uniform up to rounding: start at the interval its step
    // gives and move to the one findTableInterval names
    // (X[j] < x <= X[j + 1]).
    int j = gridInverseStep > 0.0 ? static_cast<int>((x - X[0]) * gridInverseStep) : 0;
    j = std::clamp(j, 0, n - 2);
    while (j > 0 && !(X[j] < x)) --j;
    while (j < n - 2 && !(x <= X[j + 1])) ++j;
    return j;
}

template <class N>
void PVTPhase::gridLookup(const N& pressure, int gridColumn, N& out) const
{
    const Lookup r = lookupIn(columns[kGridPressureColumn], columns[gridColumn], valueOf(pressure), kConstantEnds,
                              [this](const std::vector<double>&, double v) { return gridInterval(v); });
    assignLookup(r, pressure, out);
}

int PVTPhase::pressureIntervalOf(double x) const
{
    return columns[kGridPressureColumn].size() >= 2 ? gridInterval(x) : -1;
}

template <class N>
void PVTPhase::gridLookupAt(const N& pressure, int interval, int gridColumn, N& out) const
{
    const Lookup r = lookupIn(columns[kGridPressureColumn], columns[gridColumn], valueOf(pressure), kConstantEnds,
                              [interval](const std::vector<double>&, double) { return interval; });
    assignLookup(r, pressure, out);
}

template void PVTPhase::gridLookup(const double&, int, double&) const;
template void PVTPhase::gridLookup(const ADscalar&, int, ADscalar&) const;
template void PVTPhase::gridLookup(const ovrix::ADdense<1>&, int, ovrix::ADdense<1>&) const;
template void PVTPhase::gridLookup(const ovrix::ADdense<2>&, int, ovrix::ADdense<2>&) const;
template void PVTPhase::gridLookup(const ovrix::ADdense<3>&, int, ovrix::ADdense<3>&) const;
template void PVTPhase::gridLookup(const ovrix::ADdense<4>&, int, ovrix::ADdense<4>&) const;
template void PVTPhase::gridLookup(const ovrix::ADdense<5>&, int, ovrix::ADdense<5>&) const;
template void PVTPhase::gridLookup(const ovrix::ADdense<6>&, int, ovrix::ADdense<6>&) const;
template void PVTPhase::gridLookupAt(const ovrix::ADdense<1>&, int, int, ovrix::ADdense<1>&) const;
template void PVTPhase::gridLookupAt(const ovrix::ADdense<2>&, int, int, ovrix::ADdense<2>&) const;
template void PVTPhase::gridLookupAt(const ovrix::ADdense<3>&, int, int, ovrix::ADdense<3>&) const;
template void PVTPhase::gridLookupAt(const ovrix::ADdense<4>&, int, int, ovrix::ADdense<4>&) const;
template void PVTPhase::gridLookupAt(const ovrix::ADdense<5>&, int, int, ovrix::ADdense<5>&) const;
template void PVTPhase::gridLookupAt(const ovrix::ADdense<6>&, int, int, ovrix::ADdense<6>&) const;

double PVTPhase::propertyValue(const ADscalar* row, double ref, int keywordColumn, int gridColumn) const
{
    double out = 0.0;
    property(row, ref, keywordColumn, gridColumn, out);
    return out;
}

void PVTPhase::propertyAD(const ADscalar* row, ADscalar& out, double ref, int keywordColumn, int gridColumn) const
{
    property(row, ref, keywordColumn, gridColumn, out);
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

int PVTPhase::computeDensity(double, double, const double*, double&) { return 0; }

int PVTPhase::computeCellDensity(ADscalar* row, ADscalar* fractions)
{
    cellDensityOf(row, fractions);
    return 0;
}

template <class Row, class N>
void PVTPhase::cellDensityOf(Row& row, N* fractions) const
{
    cellDensityAt(row, fractions, pressureIntervalOf(valueOf(row[CellPropertyLayout::PRES])));
}

template <class Row, class N>
void PVTPhase::cellDensityAt(Row& row, N* fractions, int interval) const
{
    decltype(auto) w = propertyTemporaries<N>();
    const int nc = GlobalCounts::nc;
    property(row, volumeFactorReference, kVolumeFactorColumn, kGridVolumeFactorColumn, w.factor, &interval);
    const N& xpp = row[CellPropertyLayout::XCP + phase * nc + phase];
    // Formed in a temporary and stored to both columns from there: a copy
    // of the column just written would read a dense density back wider
    // than it was stored (a failed store forwarding, a stall each).
    densityInto(w.factor, xpp, w.density);
    row[CellPropertyLayout::DENSITY + phase] = w.density;
    row[CellPropertyLayout::MASS_DENSITY + phase] = w.density;

    if (fractions == nullptr) return;
    const int other = phase == 0 ? 1 : 0;
    const N& p = row[CellPropertyLayout::PRES];
    for (int c = 0; c + 1 < nc; ++c) {
        const N& x = row[CellPropertyLayout::XCP + other * nc + c];
        // A fraction constant over the grid has no derivative: in the dense
        // forms its value times the composition (the product's value as
        // with the look-up; the AD form keeps the look-up's derivative
        // blocks).
        if constexpr (!std::is_same_v<N, ADscalar>) {
            if (c < static_cast<int>(fractionConstant.size()) && fractionConstant[static_cast<std::size_t>(c)] != 0) {
                fractions[c] = columns[kFirstFractionColumn + c][0] * x;
                continue;
            }
        }
        gridLookupAt(p, interval, kFirstFractionColumn + c, w.fraction);
        fractions[c] = w.fraction * x;
    }
}

template <class Row, class N>
void PVTPhase::viscosityOf(const Row& row, N& viscosity) const
{
    property(row, viscosityReference, kViscosityColumn, kGridViscosityColumn, viscosity);
}

template <class Row, class N>
void PVTPhase::viscosityAt(const Row& row, int interval, N& viscosity) const
{
    property(row, viscosityReference, kViscosityColumn, kGridViscosityColumn, viscosity, &interval);
}

#define TRUX_PVT_PHASE_DENSE(V)                                                                           \
    template void PVTPhase::cellDensityOf(DenseCellRow<V>&, ovrix::ADdense<V>*) const;                   \
    template void PVTPhase::viscosityOf(const DenseCellRow<V>&, ovrix::ADdense<V>&) const;              \
    template void PVTPhase::cellDensityAt(DenseCellRow<V>&, ovrix::ADdense<V>*, int) const;              \
    template void PVTPhase::viscosityAt(const DenseCellRow<V>&, int, ovrix::ADdense<V>&) const;
TRUX_PVT_PHASE_DENSE(1)
TRUX_PVT_PHASE_DENSE(2)
TRUX_PVT_PHASE_DENSE(3)
TRUX_PVT_PHASE_DENSE(4)
TRUX_PVT_PHASE_DENSE(5)
TRUX_PVT_PHASE_DENSE(6)
#undef TRUX_PVT_PHASE_DENSE

int PVTPhase::computeDensitySimple(const ADscalar* row, ADscalar& density)
{
    const double b = propertyValue(row, volumeFactorReference, kVolumeFactorColumn, kGridVolumeFactorColumn);
    const double xpp = row[CellPropertyLayout::XCP + phase * GlobalCounts::nc + phase].value;
    density.value = surfaceDensity / b / xpp;
    return 0;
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
