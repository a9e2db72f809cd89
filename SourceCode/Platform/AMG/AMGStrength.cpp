#include "AMGStrength.h"

namespace amg {

CsrMatrix strengthPattern(const CsrMatrix& a, const std::vector<int>& diagonal, double theta,
                          int blocks)
{
    RowBuffers rows(a.nRows, blocks);
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int begin = blockBegin(a.nRows, t, blocks);
        const int end = blockBegin(a.nRows, t + 1, blocks);
        std::vector<int>& cols = rows.columns[t];
        cols.reserve(a.rowStarts[end] - a.rowStarts[begin]);
        for (int i = begin; i < end; ++i) {
            const double sign = (diagonal[i] >= 0 && a.values[diagonal[i]] < 0.0) ? -1.0 : 1.0;
            double largest = 0.0;
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                if (a.columns[k] == i) continue;
                const double c = -sign * a.values[k];
                if (c > largest) largest = c;
            }
            if (largest <= 0.0) continue;
            const double threshold = theta * largest;
            const int before = static_cast<int>(cols.size());
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                if (a.columns[k] == i) continue;
                const double c = -sign * a.values[k];
                if (c > 0.0 && c >= threshold) cols.push_back(a.columns[k]);
            }
            rows.rowLengths[i] = static_cast<int>(cols.size()) - before;
        }
    }
    return rows.join(a.nCols, false, blocks);
}

}  // namespace amg
