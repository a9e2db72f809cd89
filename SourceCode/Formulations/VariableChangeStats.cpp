/*
 * Measures how far an update moved the solution and tells whether the moves stayed within set
 * limits. Limits come first, since they switch the collection on and a reset does nothing while it
 * is off. Each accumulated row then raises the running maxima, remembering the block where each
 * occurred, and adds its old pressure to a sum. Another collector's results can be merged in
 * before the final check compares the maxima with the limits and logs every excess.
 */
#include "Formulations/VariableChangeStats.h"

#include <cmath>
#include <ios>
#include <type_traits>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Layout/GlobalCounts.h"
#include "ovrix/ADscalar.h"

namespace {

// A pressure change limit at or below this means no limit.
constexpr double kNoChangeLimit = 1e-12;

// The strict comparison keeps the first block on a tie and writes no block for a zero change. A
// NaN change compares false and is passed over.
inline void track(double change, double& maximum, std::int32_t& maxBlock, int block)
{
    if (change > maximum) {
        maximum = change;
        maxBlock = block;
    }
}

template <class OldValue>
void accumulateRow(VariableChangeStats& s, const ovrix::ADscalar* newRow, const OldValue* oldRow, int block)
{
    auto oldValue = [&](int column) -> double {
        // Decided at compile time because a plain double has no value member; both kinds of old
        // row thus share one loop.
        if constexpr (std::is_same_v<OldValue, double>)
            return oldRow[column];
        else
            return oldRow[column].value;
    };
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    ++s.sampleCount;
    // Old pressures are summed, so the mean used by the check describes the state before the
    // update.
    s.pressureSum += oldValue(CellPropertyLayout::PRES);
    track(std::fabs(newRow[CellPropertyLayout::PRES].value - oldValue(CellPropertyLayout::PRES)),
          s.maxPressureChange, s.pressureBlock, block);
    for (int p = 0; p < np; ++p) {
        const int sat = CellPropertyLayout::SAT + p;
        track(std::fabs(newRow[sat].value - oldValue(sat)), s.maxSaturationChange, s.saturationBlock, block);
        const int nu = CellPropertyLayout::NU + p;
        track(std::fabs(newRow[nu].value - oldValue(nu)), s.maxPhaseFractionChange, s.phaseFractionBlock, block);
    }
    // Runs over the fractions of all phases as one block of np * nc consecutive columns.
    for (int k = 0; k < np * nc; ++k) {
        const int x = CellPropertyLayout::XCP + k;
        track(std::fabs(newRow[x].value - oldValue(x)), s.maxMoleFractionChange, s.moleFractionBlock, block);
    }
    for (int c = 0; c < nc; ++c) {
        const int z = CellPropertyLayout::ZC + c;
        track(std::fabs(newRow[z].value - oldValue(z)), s.maxCompositionChange, s.compositionBlock, block);
    }
}

}  // namespace

// Switches collection off and zeroes the limits, but leaves the sums and maxima; reset clears
// those.
void VariableChangeStats::clear()
{
    enabled = false;
    pressureLimit = saturationLimit = compositionLimit = 0.0;
}

void VariableChangeStats::setChangeLimits(double dp, double ds, double dx)
{
    // The pressure limit alone decides whether anything is collected: with dp at 0, ds and dx are
    // ignored even when positive.
    if (dp > kNoChangeLimit) {
        enabled = true;
        pressureLimit = dp;
        saturationLimit = ds;
        compositionLimit = dx;
    } else {
        enabled = false;
    }
}

// Block numbers stay as they were, since track replaces one whenever its maximum rises above 0.
void VariableChangeStats::reset()
{
    if (!enabled) return;
    sampleCount = 0;
    pressureSum = 0.0;
    maxPressureChange = maxSaturationChange = maxMoleFractionChange = 0.0;
    maxCompositionChange = maxPhaseFractionChange = 0.0;
}

void VariableChangeStats::accumulate(const ovrix::ADscalar* newRow, const ovrix::ADscalar* oldRow, int block)
{
    if (enabled) accumulateRow(*this, newRow, oldRow, block);
}

void VariableChangeStats::accumulate(const ovrix::ADscalar* newRow, const double* oldRow, int block)
{
    if (enabled) accumulateRow(*this, newRow, oldRow, block);
}

// Counts as a full sample in the mean pressure but leaves the saturation, fraction and composition
// maxima alone.
void VariableChangeStats::accumulatePressure(double newPressure, double oldPressure, int block)
{
    if (!enabled) return;
    ++sampleCount;
    pressureSum += oldPressure;
    track(std::fabs(newPressure - oldPressure), maxPressureChange, pressureBlock, block);
}

// Adding sums and counts weights the mean by samples: 400 over 2 and 260 over 1 give 660 / 3 =
// 220, not the 230 of averaging the two means. On equal maxima this object's block is kept.
void VariableChangeStats::mergeFrom(const VariableChangeStats& other)
{
    if (!enabled || other.sampleCount == 0) return;
    sampleCount += other.sampleCount;
    pressureSum += other.pressureSum;
    track(other.maxPressureChange, maxPressureChange, pressureBlock, other.pressureBlock);
    track(other.maxSaturationChange, maxSaturationChange, saturationBlock, other.saturationBlock);
    track(other.maxPhaseFractionChange, maxPhaseFractionChange, phaseFractionBlock, other.phaseFractionBlock);
    track(other.maxMoleFractionChange, maxMoleFractionChange, moleFractionBlock, other.moleFractionBlock);
    track(other.maxCompositionChange, maxCompositionChange, compositionBlock, other.compositionBlock);
}

bool VariableChangeStats::checkChanges() const
{
    // Also keeps the mean pressure below from dividing by zero.
    if (!enabled || sampleCount <= 0) return true;
    Logger& logger = Logger::instance();
    LogChannel& out = logger.channel(kAllLevel);
    out.setFloatFormat(std::ios_base::scientific, 6);
    bool within = true;
    auto report = [&](const char* label, double value, int block) {
        logger.channel(kAllLevel) << label << value << " at " << block << "\n";
        within = false;
    };
    // The pressure limit is a fraction of the mean old pressure: 0.1 with a sum of 600 over 3
    // samples allows a change of 20. The other limits are absolute, with one shared by S and V and
    // another by x and z.
    if (maxPressureChange > pressureLimit * pressureSum / sampleCount)
        report("Change in p = ", maxPressureChange, pressureBlock);
    if (maxSaturationChange > saturationLimit) report("Change in S = ", maxSaturationChange, saturationBlock);
    if (maxPhaseFractionChange > saturationLimit)
        report("Change in V = ", maxPhaseFractionChange, phaseFractionBlock);
    if (maxMoleFractionChange > compositionLimit)
        report("Change in x = ", maxMoleFractionChange, moleFractionBlock);
    if (maxCompositionChange > compositionLimit) report("Change in z = ", maxCompositionChange, compositionBlock);
    // The format set above stays on the channel, so it is put to fixed here for later messages; a
    // return added between the two would leave them in scientific notation.
    logger.channel(kAllLevel).setFloatFormat(std::ios_base::fixed, 6);
    return within;
}
