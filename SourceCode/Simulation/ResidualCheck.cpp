/*
 * Measures how far a Newton iterate is from solving its equations, by dividing each residual by
 * its row's scale and taking maxima. setup fixes the tolerances and sizes the records;
 * checkRhsFull then fills the record of the current iteration, publishes the worst rows in
 * Statistics and compares with earlier records to detect a stalled solution. The facility test and
 * the per-cell maxima use the same scale limits but leave the records untouched. Shared helpers
 * decide which rows count and let a value that is not a number win every comparison.
 */
#include "Simulation/ResidualCheck.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Common/ParallelLoop.h"
#include "Common/Statistics.h"
#include "Layout/GlobalCounts.h"

namespace {

// Rows of other equations and of wells count above this scale.
constexpr double kScaleFloor = 1e-6;
// Factor of PV * DENSITY_TOT that gives the scale limit of conservation rows.
constexpr double kConservationLimitFactor = 1e-4;
// Relative change of the TR norm below which the same worst row counts as
// stationary.
constexpr double kStationaryChange = 0.01;

// True when the value v replaces the maximum m: it is larger, or it is not a
// number while m is one.
inline bool exceeds(double v, double m)
{
    // Once m is not a number, both sides are false for every v, so the first such value stays to
    // the end. A v equal to m does not replace it either, which keeps the earlier row.
    return v > m || (std::isnan(v) && !std::isnan(m));
}

// True when a row is measured: its scale is above the limit, or the scale,
// the limit or the residual is not a number.
inline bool measured(double residual, double scale, double limit)
{
    // Written as a negated comparison because any comparison with a value that is not a number is
    // false; scale > limit would silently skip such rows. A scale exactly at the limit is not
    // measured.
    return !(scale <= limit) || std::isnan(residual);
}

// Scale limit of the conservation rows of cell c.
inline double conservationLimit(const ovrix::ADscalar* cellRows, std::size_t width, std::size_t c)
{
    // Rows lie one after another, width entries each: cell 2 at width 30 starts at entry 60. A PV
    // of 500 and a DENSITY_TOT of 800 give a limit of 40.
    const ovrix::ADscalar* row = cellRows + c * width;
    return kConservationLimitFactor * row[CellPropertyLayout::PV].value * row[CellPropertyLayout::DENSITY_TOT].value;
}

} // namespace

void ResidualCheck::setup(int n, double tr, double fg, double w)
{
    // A negative n counts as 0, so at least one record exists. Records that survive the resize
    // keep their old contents.
    records.resize(static_cast<std::size_t>(std::max(n, 0)) + 1);
    tolTR = tr;
    tolFG = fg;
    tolW = w;
}

ResidualTestResult ResidualCheck::checkRhsFull(const LevelRecordSet& levels, std::span<const ovrix::ADscalar> residual,
                                std::span<const double> residualScale, std::span<const WellRowRange> wells)
{
    Statistics& statistics = Statistics::instance();
    const std::size_t iteration = static_cast<std::size_t>(std::max(statistics.stepNewtonIterations, 0));
    // More iterations than setup planned for extend the list. This must happen before the
    // reference below is taken, since growing can move the storage.
    if (iteration >= records.size()) records.resize(iteration + 1);
    IterationRecord& record = records[iteration];
    // The record may still hold norms from an earlier step's iteration of the same number; without
    // the reset, the merge below would keep an old norm that is larger.
    record.normTR = 0.0;
    record.normFG = 0.0;
    record.normW = 0.0;

    const int cells = GlobalCounts::nb;
    const int u = GlobalCounts::unknownsPerCell;
    const int e = GlobalCounts::equationsPerCell;
    // The null pointer is acceptable only when there are no active cells, because the cell loop
    // reads a property row for each one.
    const ovrix::ADscalar* cellRows = levels.levels.empty() ? nullptr : levels.levels[0].variables.data();
    const std::size_t width = levels.levels.empty() ? 0 : levels.levels[0].width();
    const ovrix::ADscalar* values = residual.data();
    const double* scale = residualScale.data();
    const WellRowRange* wellRows = wells.data();
    const int wellCount = static_cast<int>(wells.size());

#pragma omp parallel num_threads(loopThreads(static_cast<long long>(cells) * u, omp_get_max_threads()))
    {
        // Private to each thread, so the loops need no locking; the shared record is touched only
        // in the critical section.
        double maxTR = 0.0, maxFG = 0.0, maxW = 0.0;
        int rowTR = 0, rowFG = 0, wellW = 0, equationW = 0;

#pragma omp for schedule(static) nowait
        // A thread moves on to the wells without waiting for the others, which is possible because
        // both loops only read shared data.
        for (int c = 0; c < cells; ++c) {
            const double limit = conservationLimit(cellRows, width, static_cast<std::size_t>(c));
            // Widened before multiplying, so that the product cannot overflow an int. With 5
            // unknowns per cell, cell 2 owns rows 10 to 14.
            const std::int64_t first = static_cast<std::int64_t>(c) * u;
            for (int k = 0; k < u; ++k) {
                const std::int64_t r = first + k;
                const bool conservation = k < e;
                // Besides leaving out insignificant rows, this avoids dividing by a scale of zero:
                // such a row gets through only when its residual or limit is not a number.
                if (!measured(values[r].value, scale[r], conservation ? limit : kScaleFloor)) continue;
                const double v = std::fabs(values[r].value / scale[r]);
                if (conservation) {
                    if (exceeds(v, maxTR)) {
                        maxTR = v;
                        rowTR = static_cast<int>(r);
                    }
                } else if (exceeds(v, maxFG)) {
                    maxFG = v;
                    rowFG = static_cast<int>(r);
                }
            }
        }

#pragma omp for schedule(static) nowait
        for (int w = 0; w < wellCount; ++w) {
            const WellRowRange& rows = wellRows[w];
            for (int j = 0; j < rows.count; ++j) {
                const std::int64_t r = rows.offset + j;
                if (!measured(values[r].value, scale[r], kScaleFloor)) continue;
                const double v = std::fabs(values[r].value / scale[r]);
                if (exceeds(v, maxW)) {
                    maxW = v;
                    wellW = w;
                    equationW = j;
                }
            }
        }

#pragma omp critical
        {
            // Uses the same comparison as the loops, so one thread's value that is not a number
            // reaches the record whatever the merge order. When threads tie, the first to enter
            // keeps its row.
            if (exceeds(maxTR, record.normTR)) {
                record.normTR = maxTR;
                record.rowTR = rowTR;
            }
            if (exceeds(maxFG, record.normFG)) {
                record.normFG = maxFG;
                record.rowFG = rowFG;
            }
            if (exceeds(maxW, record.normW)) {
                record.normW = maxW;
                record.wellW = wellW;
                record.equationW = equationW;
            }
        }
    }

    // Guards the divisions below against zero unknowns. The global row splits into cell and
    // equation: with 5 unknowns, row 13 is equation 3 of cell 2.
    const int unknowns = std::max(u, 1);
    statistics.normTR = record.normTR;
    statistics.cellTR = record.rowTR / unknowns;
    statistics.equationTR = record.rowTR % unknowns;
    statistics.normFG = record.normFG;
    statistics.cellFG = record.rowFG / unknowns;
    statistics.equationFG = record.rowFG % unknowns;
    statistics.normW = record.normW;
    statistics.wellW = record.wellW;
    statistics.equationW = record.equationW;

    // A norm that is not a number fails its comparison, so it can never count as converged.
    if (record.normTR < tolTR && record.normFG < tolFG && record.normW < tolW) return kResidualConverged;
    // Only records of lower iteration numbers are searched, so iteration 0 is never stationary.
    // With the same worst row, an earlier norm of 0.0502 against 0.05 now differs by 0.4 % and
    // counts as stationary, while 0.052 differs by 4 % and does not. If the current norm is zero
    // or not a number, the comparison is false.
    for (std::size_t i = 0; i < iteration; ++i) {
        const IterationRecord& earlier = records[i];
        if (earlier.rowTR == record.rowTR &&
            std::fabs(earlier.normTR - record.normTR) / record.normTR < kStationaryChange)
            return kResidualStationary;
    }
    return kResidualNotConverged;
}

bool ResidualCheck::checkFacilityResidual(std::span<const ovrix::ADscalar> residual,
                                          std::span<const double> residualScale, int numEquations) const
{
    // Well rows start right after the cell rows: 1000 cells with 5 unknowns put the first at row
    // 5000. Without wells the loop has nothing to visit and the test passes.
    const std::int64_t first = static_cast<std::int64_t>(GlobalCounts::nb) * GlobalCounts::unknownsPerCell;
    for (std::int64_t r = first; r < numEquations; ++r) {
        const std::size_t i = static_cast<std::size_t>(r);
        if (!measured(residual[i].value, residualScale[i], kScaleFloor)) continue;
        // The negated form also rejects a result that is not a number. A value equal to tolW
        // passes here, whereas the full test demands a smaller one.
        if (!(std::fabs(residual[i].value / residualScale[i]) <= tolW)) return false;
    }
    return true;
}

void ResidualCheck::computeCellResidualMaxima(const LevelRecordSet& levels, std::span<const ovrix::ADscalar> residual,
                                              std::span<const double> residualScale,
                                              std::vector<double>& maxima) const
{
    const int cells = GlobalCounts::nb;
    const int u = GlobalCounts::unknownsPerCell;
    const int e = GlobalCounts::equationsPerCell;
    // Discards whatever the caller's vector held; cells without a measured row report 0.
    maxima.assign(static_cast<std::size_t>(std::max(cells, 0)), 0.0);
    // Has to precede the access to level 0, which may not exist when there are no cells.
    if (cells <= 0) return;
    const ovrix::ADscalar* cellRows = levels.levels[0].variables.data();
    const std::size_t width = levels.levels[0].width();
    for (int c = 0; c < cells; ++c) {
        const double limit = conservationLimit(cellRows, width, static_cast<std::size_t>(c));
        double& cellMaximum = maxima[static_cast<std::size_t>(c)];
        for (int k = 0; k < u; ++k) {
            const std::size_t r = static_cast<std::size_t>(c) * static_cast<std::size_t>(u) + static_cast<std::size_t>(k);
            if (!measured(residual[r].value, residualScale[r], k < e ? limit : kScaleFloor)) continue;
            const double v = std::fabs(residual[r].value / residualScale[r]);
            // Scaled residuals of 0.2, -0.7 and 0.1 give 0.7, while a single one that is not a
            // number marks the whole cell.
            if (exceeds(v, cellMaximum)) cellMaximum = v;
        }
    }
}
