#pragma once
// Value-only safeguards of a cell's Newton update, shared by the
// formulations: damping of saturation and phase-composition steps (the
// chopping of the APPL treatment), clipping of fractions to their valid
// range, and the scan for non-finite values.
//
// All of them change values only: the derivatives of a row are rebuilt by
// the next property evaluation, so none is touched here.  Rows are cell rows
// laid out by CellPropertyLayout.  Pure functions of their arguments; safe
// to call from any thread.

#include "Formulations/RowCheck.h"

namespace ovrix { class ADscalar; }

namespace update_safeguards {

// Changes up to this size are never damped.
constexpr double kSmallStep = 1e-4;
// Largest step of a phase composition (mole or mass fraction) in one update.
constexpr double kCompositionStep = 0.1;
// Fractions below kClipLow are clipped to the lower replacement, above
// kClipHigh to the upper one.
constexpr double kClipLow = 1e-12;
constexpr double kClipHigh = 0.999999999999;

// Saturation damping: one factor b for all np phases, from `startFactor`
// down to max(0.2, 0.35 S_new) / |S_new - S_old| for every phase whose
// change exceeds kSmallStep; when b < 1 every saturation moves only the
// fraction b of its step.
void dampSaturations(ovrix::ADscalar* newRow, const ovrix::ADscalar* oldRow, double startFactor);

// Composition damping, each phase on its own: factor 0.1 / (largest change
// of one of its nc XCP entries above kSmallStep), applied when below 1.
void dampPhaseCompositions(ovrix::ADscalar* newRow, const ovrix::ADscalar* oldRow);

// The `count` values at `values` (consecutive entries): below kClipLow
// become `low`, above kClipHigh become `high`, then all are scaled by
// (sum before) / (sum after) so that their sum is kept.  When every value
// was clipped to 0 the sum after is 0 and the values are left clipped
// instead of being divided by zero.
void clipAndRescale(ovrix::ADscalar* values, int count, double low, double high);

// The first of the row's `width` columns whose value is NaN or infinite:
// writes "vars[" column "] = " value "\n" to standard output and returns
// Rejected; Accepted when every value is finite.
RowCheck rejectNonFinite(const ovrix::ADscalar* row, int width);

// The row check of the saturation-and-fraction formulations (natural
// variables, dead oil): Rejected for a non-finite value (rejectNonFinite
// over the whole property row) or a negative pressure or temperature;
// otherwise the saturations and every phase's fractions are clipped to
// [0, 1] and rescaled (clipAndRescale), Accepted.
RowCheck checkSaturationFractionRow(ovrix::ADscalar* row);

} // namespace update_safeguards
