/*
 * Condenses the per-cell changes between two rows into the largest pressure, saturation and
 * composition change, each with its cell, and prints them with three counters. Single cells enter
 * through observeChanges and whole tallies through mergeFrom; both use keepLarger, so splitting
 * the cells among several tallies gives the same maxima.
 */
#include "Simulation/UpdateTally.h"

#include <cmath>
#include <ios>

#include "Layout/GlobalCounts.h"
#include "ovrix/ADscalar.h"

namespace {

// The larger change wins; of equal changes the smaller cell, so that the
// result is the same whatever order the cells and threads came in.
void keepLarger(double change, int cell, double& maximum, int& maxCell)
{
    // With 0.2 held for cell 7, an equal 0.2 from cell 3 takes over and one from cell 9 does not.
    // A negative cell never wins a tie, and a negative maxCell yields to any real cell.
    if (change > maximum || (change == maximum && cell >= 0 && (maxCell < 0 || cell < maxCell))) {
        maximum = change;
        maxCell = cell;
    }
}

}  // namespace

void UpdateTally::reset()
{
    *this = UpdateTally{};
}

void UpdateTally::observeChanges(const ovrix::ADscalar* newRow, const ovrix::ADscalar* oldRow, int cell)
{
    using L = CellPropertyLayout;
    const int np = GlobalCounts::np;
    const int compositions = np * GlobalCounts::nc;
    keepLarger(std::fabs(newRow[L::PRES].value - oldRow[L::PRES].value), cell, maxPressureChange, pressureCell);
    double ds = 0.0;
    // The cell competes with its largest change over the phases, whatever the sign.
    for (int p = 0; p < np; ++p) ds = std::fmax(ds, std::fabs(newRow[L::SAT + p].value - oldRow[L::SAT + p].value));
    keepLarger(ds, cell, maxSaturationChange, saturationCell);
    double dx = 0.0;
    for (int k = 0; k < compositions; ++k)
        dx = std::fmax(dx, std::fabs(newRow[L::XCP + k].value - oldRow[L::XCP + k].value));
    keepLarger(dx, cell, maxCompositionChange, compositionCell);
}

void UpdateTally::mergeFrom(const UpdateTally& other)
{
    // Counts add up, so each tally must be merged only once; repeating the maxima would change
    // nothing.
    dampedCells += other.dampedCells;
    clippedCells += other.clippedCells;
    statusChanges += other.statusChanges;
    keepLarger(other.maxPressureChange, other.pressureCell, maxPressureChange, pressureCell);
    keepLarger(other.maxSaturationChange, other.saturationCell, maxSaturationChange, saturationCell);
    keepLarger(other.maxCompositionChange, other.compositionCell, maxCompositionChange, compositionCell);
}

std::ostream& operator<<(std::ostream& out, const UpdateTally& t)
{
    // The scientific format and precision would otherwise stick to the caller's stream.
    const std::ios_base::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    out.setf(std::ios_base::scientific, std::ios_base::floatfield);
    out.precision(3);
    out << "[U: damped " << t.dampedCells << ", clipped " << t.clippedCells << ", status " << t.statusChanges
        << ", dP " << t.maxPressureChange << " at " << t.pressureCell << ", dS " << t.maxSaturationChange << " at "
        << t.saturationCell << ", dX " << t.maxCompositionChange << " at " << t.compositionCell << "] ";
    out.flags(flags);
    out.precision(precision);
    return out;
}
