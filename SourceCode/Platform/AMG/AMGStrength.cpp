/*
 * Picks out the matrix couplings that coarsening should follow. The flags from findDecoupledRows
 * must be ready before strengthPattern, which skips the columns they mark. Both deal the rows out
 * in contiguous blocks, and each block writes only its own rows' results and column list, so the
 * loops need no locks.
 */
#include "AMGStrength.h"

namespace amg {

void findDecoupledRows(const CsrMatrix& a, const Vector<int>& diagonal, Vector<signed char>& decoupled, int blocks)
{
    decoupled.resize(a.nRows);
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int end = blockBegin(a.nRows, t + 1, blocks);
        for (int i = blockBegin(a.nRows, t, blocks); i < end; ++i) {
            // A row with a missing or zero diagonal is never flagged; stored zeros off the
            // diagonal do not count as couplings.
            bool alone = diagonal[i] >= 0 && a.values[diagonal[i]] != 0.0;
            for (int k = a.rowStarts[i]; alone && k < a.rowStarts[i + 1]; ++k)
                alone = a.columns[k] == i || a.values[k] == 0.0;
            decoupled[i] = alone ? 1 : 0;
        }
    }
}

void strengthPattern(const CsrMatrix& a, const Vector<int>& diagonal, const Vector<signed char>& decoupled,
                     double theta, CsrMatrix& s, Workspace& ws, int blocks)
{
    ws.prepare(blocks, 0, a.nRows);
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int begin = blockBegin(a.nRows, t, blocks);
        const int end = blockBegin(a.nRows, t + 1, blocks);
        Vector<int>& cols = ws.blockColumns[t];
        for (int i = begin; i < end; ++i) {
            const double sign = (diagonal[i] >= 0 && a.values[diagonal[i]] < 0.0) ? -1.0 : 1.0;
            double largest = 0.0;
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                if (a.columns[k] == i || decoupled[a.columns[k]]) continue;
                // Positive when the entry opposes the diagonal's sign: a_ii = -4 with a_ij = 2
                // gives 2.
                const double c = -sign * a.values[k];
                if (c > largest) largest = c;
            }
            const int before = static_cast<int>(cols.size());
            if (largest > 0.0) {
                // With theta 0.25 and couplings 4, 1 and 0.5, the threshold is 1 and the first two
                // stay.
                const double threshold = theta * largest;
                for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                    if (a.columns[k] == i || decoupled[a.columns[k]]) continue;
                    const double c = -sign * a.values[k];
                    // The test c > 0 matters at theta = 0, where stored zeros would otherwise
                    // pass.
                    if (c > 0.0 && c >= threshold) cols.push_back(a.columns[k]);
                }
            }
            // cols runs on across the block's rows, so a row's length is its growth.
            ws.rowLengths[i] = static_cast<int>(cols.size()) - before;
        }
    }
    ws.join(a.nRows, a.nCols, false, blocks, s);
}

}  // namespace amg
