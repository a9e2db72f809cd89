#pragma once
// What one Newton update did to the reservoir cells, for the debug log:
// how many cells the damping of the update (APPL chop or trust region) and
// the row check's clipping changed, how many changed their phase status,
// and the largest pressure, saturation and phase-composition changes with
// the cell of each.
//
// Read it to see why a step needs its Newton updates: a damping that cuts
// steps the Newton iteration would take whole, phases that appear and
// vanish again within a step, or one cell whose change dominates.
//
// The reservoir's parallel update fills one tally per thread and merges
// them after its loop.  The merge keeps the larger change and, on equal
// changes, the smaller cell, so the merged tally does not depend on the
// number of threads or on the order of the merges.  Values only: rows are
// laid out by CellPropertyLayout.

#include <ostream>

namespace ovrix { class ADscalar; }

struct UpdateTally {
    int dampedCells = 0;
    int clippedCells = 0;
    int statusChanges = 0;
    double maxPressureChange = 0.0;
    double maxSaturationChange = 0.0;
    double maxCompositionChange = 0.0;
    int pressureCell = -1;
    int saturationCell = -1;
    int compositionCell = -1;

    // Everything back to zero (cells -1).
    void reset();
    // The changes of cell `cell` between its new and old rows: PRES, SAT_%d
    // and XCP_p%d_c%d.
    void observeChanges(const ovrix::ADscalar* newRow, const ovrix::ADscalar* oldRow, int cell);
    // Adds another tally's counts and takes its larger changes.
    void mergeFrom(const UpdateTally& other);
};

// "[U: damped d, clipped c, status s, dP p at i, dS s at j, dX x at k] ",
// the changes in scientific notation with 3 digits; written into the
// iteration line that follows, like the solver's other bracketed notes.
std::ostream& operator<<(std::ostream& out, const UpdateTally& tally);
