#include "Formulations/UpdateSafeguards.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "Layout/GlobalCounts.h"
#include "ovrix/ADscalar.h"

namespace update_safeguards {

using ovrix::ADscalar;

void dampSaturations(ADscalar* newRow, const ADscalar* oldRow, double startFactor)
{
    const int np = GlobalCounts::np;
    const int sat = CellPropertyLayout::SAT;
    double factor = startFactor;
    for (int p = 0; p < np; ++p) {
        const double change = std::fabs(newRow[sat + p].value - oldRow[sat + p].value);
        // A step may take at least 0.2 of saturation, more when the new
        // saturation is large.
        if (change > kSmallStep) factor = std::min(factor, std::max(0.2, 0.35 * newRow[sat + p].value) / change);
    }
    if (factor < 1.0) {
        for (int p = 0; p < np; ++p) {
            const double old = oldRow[sat + p].value;
            newRow[sat + p].value = old + factor * (newRow[sat + p].value - old);
        }
    }
}

void dampPhaseCompositions(ADscalar* newRow, const ADscalar* oldRow)
{
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    for (int p = 0; p < np; ++p) {
        const int first = CellPropertyLayout::XCP + p * nc;
        double factor = 1.0;
        for (int c = 0; c < nc; ++c) {
            const double change = std::fabs(newRow[first + c].value - oldRow[first + c].value);
            if (change > kSmallStep) factor = std::min(factor, kCompositionStep / change);
        }
        if (factor < 1.0) {
            for (int c = 0; c < nc; ++c) {
                const double old = oldRow[first + c].value;
                newRow[first + c].value = old + factor * (newRow[first + c].value - old);
            }
        }
    }
}

void clipAndRescale(ADscalar* values, int count, double low, double high)
{
    double before = 0.0;
    for (int k = 0; k < count; ++k) before += values[k].value;
    double after = 0.0;
    for (int k = 0; k < count; ++k) {
        double& v = values[k].value;
        if (v < kClipLow) v = low;
        else if (v > kClipHigh) v = high;
        after += v;
    }
    // Nothing is left to carry the old sum when every value became 0.
    if (after == 0.0) return;
    const double factor = before / after;
    for (int k = 0; k < count; ++k) values[k].value *= factor;
}

RowCheck rejectNonFinite(const ADscalar* row, int width)
{
    // v - v is +0 for every finite v and NaN for a NaN or an infinity, so a
    // sum of those differences is NaN exactly when some value is not finite
    // (it never overflows).  Four partial sums keep the additions apart; the
    // column-by-column scan below runs only for a row that holds such a
    // value, to name the first one.
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    int column = 0;
    for (; column + 4 <= width; column += 4) {
        a += row[column].value - row[column].value;
        b += row[column + 1].value - row[column + 1].value;
        c += row[column + 2].value - row[column + 2].value;
        d += row[column + 3].value - row[column + 3].value;
    }
    for (; column < width; ++column) a += row[column].value - row[column].value;
    if ((a + b) + (c + d) == 0.0) return RowCheck::Accepted;
    for (int column = 0; column < width; ++column) {
        if (!std::isfinite(row[column].value)) {
            std::cout << "vars[" << column << "] = " << row[column].value << "\n";
            return RowCheck::Rejected;
        }
    }
    return RowCheck::Accepted;
}

RowCheck checkSaturationFractionRow(ADscalar* row)
{
    using L = CellPropertyLayout;
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    if (rejectNonFinite(row, GlobalCounts::propertyCount) == RowCheck::Rejected) return RowCheck::Rejected;
    if (row[L::PRES].value < 0.0 || row[L::TEMP].value < 0.0) return RowCheck::Rejected;
    clipAndRescale(row + L::SAT, np, 0.0, 1.0);
    for (int p = 0; p < np; ++p) clipAndRescale(row + L::XCP + p * nc, nc, 0.0, 1.0);
    return RowCheck::Accepted;
}

} // namespace update_safeguards
