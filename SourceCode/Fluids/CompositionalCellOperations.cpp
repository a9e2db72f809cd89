// The cell operations of the two-phase compositional fluid: phase
// detection, the two-phase flash, the flash of a well stream with its phase
// properties, and the initial state of a cell.
//
// Slot calls go through the virtual table (a derived fluid's overrides are
// used); the stability decision is called directly.

#include <cstddef>

#include "CSAT/CSAT_Interpolation.h"
#include "FluidTables/ComponentData.h"
#include "Fluids/CompositionalFluid.h"
#include "Fluids/MultiPhaseFlash.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// The flash feed is regularised by this, so that no component is absent
// from either phase.
constexpr double kFlashFeedRegularisation = 1e-6;
// A phase fraction or first K-value below this counts as absent.
constexpr double kAbsent = 1e-12;
constexpr int kFlashIterations = 100;
constexpr double kSsiIterationWeight = 0.7;
// The phase state initializePhaseState hands to the detection: none known.
constexpr int kUnknownState = -999;

// A single phase s: the other phase's fraction and saturation 0.
void setSinglePhaseFractions(ADscalar* row, int s)
{
    row[L::NU + 1 - s] = 0.0;
    row[L::NU + s] = 1.0;
    row[L::SAT + 1 - s] = 0.0;
    row[L::SAT + s] = 1.0;
}

} // namespace

void CompositionalFluid::detectPhaseChange(ADscalar* row, int cell, int& state, double& iterations)
{
    iterations = 0.0;
    const double P = row[L::PRES].value;
    const double T = row[L::TEMP].value;
    int s = -1;
    if (csatEnabled) {
        csatInterpolation->interpolate(row[L::PRES], row[L::TEMP], row + L::ZC, s);
        if (s == kTwoPhase) {
            csatInterpolation->copyResult(row[L::PRES], row[L::TEMP], row + L::XCP, row + L::NU);
            const int n = nc();
            double* K = kRow(cell);
            for (int i = 0; i < n; ++i) K[i] = row[L::XCP + i].value / row[L::XCP + n + i].value;
        }
    }
    if (s < 0) {
        resetKValues(P, T, cell);
        s = state;
        detectPhaseStateByStability(P, T, row + L::ZC, s, cell, iterations);
    }
    if (s == kVapourOnly || s == kLiquidOnly) {
        row[L::NU + s] = 1.0;
        row[L::NU + 1 - s] = 0.0;
    }
    state = s;
}

bool CompositionalFluid::flash(ADscalar* row, int cell, double& iterations)
{
    const int n = nc();
    const int np = GlobalCounts::np;
    const double g = 1.0 / (n * kFlashFeedRegularisation + 1.0);
    for (int i = 0; i < n; ++i) flashFeed[sz(i)] = (row[L::ZC + i].value + kFlashFeedRegularisation) * g;
    // A row never set (zero) cannot start a flash: the cell was last
    // evaluated by another thread's fluid, whose store holds its K-values.
    // Wilson's K-values start it instead.
    if (!(kRow(cell)[0] >= kAbsent)) wilsonKValues(row[L::PRES].value, row[L::TEMP].value, kRow(cell));
    const double* K = kRow(cell);
    for (int i = 0; i < n; ++i) flashKValues[sz(i)] = K[i];
    pressureWork = row[L::PRES].value;
    temperatureWork = row[L::TEMP].value;
    int ssiIterations = 0;
    int newtonIterations = 0;
    const int result = multiPhaseFlash->flash(
        np, pressureWork.value, temperatureWork.value, flashFeed.data(), flashPhaseOrder.data(), flashKValues.data(),
        flashCompositions.data(), flashPhaseFractions.data(), ssiIterations, newtonIterations, true, ssiTolerance,
        newtonTolerance, false, kFlashIterations);
    iterations = kSsiIterationWeight * ssiIterations + newtonIterations;
    // A failed flash, or one whose phases fell onto one composition, is no
    // split: the row and the cell's K-values stay as they were.
    if (result != kFlashConverged || MultiPhaseFlash::phasesCollapsed(flashCompositions.data(), n, np)) return false;
    setKValues(flashKValues.data(), cell);
    for (int k = 0; k < np * n; ++k) row[L::XCP + k].value = flashCompositions[sz(k)];
    for (int p = 0; p < np; ++p) row[L::NU + p].value = flashPhaseFractions[sz(p)];
    return true;
}

void CompositionalFluid::wellFlash(ADscalar* row, int cell, int& state)
{
    const int width = GlobalCounts::propertyCount;
    ADscalar* w = wellWorkRow.data();
    for (int k = 0; k < width; ++k) w[k] = row[k].value;
    const double P = w[L::PRES].value;
    const double T = w[L::TEMP].value;
    const int incoming = state;
    int s = state;
    if (s <= kLiquidOnly) {
        resetKValues(P, T, cell);
        double work = 0.0;
        detectPhaseStateByStability(P, T, w + L::ZC, s, cell, work);
    }
    if (s == kTwoPhase) {
        if (kRow(cell)[0] < kAbsent) resetKValues(P, T, cell);
        double work = 0.0;
        if (flash(w, cell, work)) {
            if (w[L::NU + 0].value < kAbsent) s = kLiquidOnly;
            else if (w[L::NU + 1].value < kAbsent) s = kVapourOnly;
        } else if (incoming == kVapourOnly) {
            s = kVapourOnly;
        } else {
            s = isLiquidLike(P, T, w + L::ZC) ? kLiquidOnly : kVapourOnly;
        }
    }
    for (int k = 0; k < width; ++k) row[k].value = w[k].value;
    completeWellStream(row, s < kTwoPhase ? singlePhaseList(s) : phaseOrder);
    state = s;
}

int CompositionalFluid::initializePhaseState(ADscalar* row, int cell, int& state)
{
    const int n = nc();
    const int np = GlobalCounts::np;
    for (int p = 0; p < np; ++p)
        for (int c = 0; c < n; ++c) row[L::XCP + p * n + c] = row[L::ZC + c];
    const double P = row[L::PRES].value;
    const double T = row[L::TEMP].value;
    resetKValues(P, T, cell);
    state = kUnknownState;
    double work = 0.0;
    detectPhaseChange(row, cell, state, work);
    if (state == kTwoPhase) {
        if (!flash(row, cell, work)) {
            state = isLiquidLike(P, T, row + L::ZC) ? kLiquidOnly : kVapourOnly;
        } else if (row[L::NU + 0].value < kAbsent) {
            state = kLiquidOnly;
        } else if (row[L::NU + 1].value < kAbsent) {
            state = kVapourOnly;
        } else {
            for (int p = 0; p < np; ++p) phaseProperties[sz(p)]->computeDensitySimple(row, row[L::DENSITY + p]);
            computeSaturations(row + L::NU, row + L::DENSITY, row + L::SAT, phaseOrder);
            return 0;
        }
    }
    setSinglePhaseFractions(row, state);
    return 0;
}
