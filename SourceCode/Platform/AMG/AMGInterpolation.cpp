#include "AMGInterpolation.h"

#include "AMGCoarsening.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace amg {

namespace {

// Scratch of one block: the candidate list of the current row and two
// markers over the fine points (the workspace's, -1 outside a row).
// A strong fine neighbour's coupling handed to a candidate or to the diagonal.
struct Share {
    int target;
    double value;
};
constexpr int kToDiagonal = -2;

struct RowScratch {
    // Both hold 0 between rows (pages given back to the system read 0).
    int* position;     // 1 + place of a fine point in `candidates`, 0 if absent
    int* strongStamp;  // 1 + the row that marked the point as its strong neighbour
    std::vector<int> candidates;
    std::vector<double> weights;
    std::vector<int> order;
    std::vector<Share> shares;
};

// Keeps at most maxEntries weights of magnitude >= factor * largest and
// rescales each sign group to its former sum.  Returns the kept positions in
// ascending order in s.order.
// Mixes a row and a point into a tie-break key, so that equal weights are
// dropped in no preferred direction across the rows.
std::uint32_t tieKey(int row, int point)
{
    std::uint32_t x = static_cast<std::uint32_t>(row) * 0x9e3779b1u ^ static_cast<std::uint32_t>(point) * 0x85ebca77u;
    x ^= x >> 15;
    x *= 0x2c1b3c6du;
    x ^= x >> 12;
    return x;
}

void truncate(int row, RowScratch& s, int maxEntries, double factor)
{
    const int m = static_cast<int>(s.weights.size());
    s.order.clear();
    double largest = 0.0;
    for (int p = 0; p < m; ++p) largest = std::max(largest, std::fabs(s.weights[p]));
    if (largest == 0.0) return;
    const double threshold = factor * largest;
    for (int p = 0; p < m; ++p)
        if (s.weights[p] != 0.0 && std::fabs(s.weights[p]) >= threshold) s.order.push_back(p);
    if (maxEntries > 0 && static_cast<int>(s.order.size()) > maxEntries) {
        std::partial_sort(s.order.begin(), s.order.begin() + maxEntries, s.order.end(),
                          [&](int x, int y) {
                              const double ax = std::fabs(s.weights[x]);
                              const double ay = std::fabs(s.weights[y]);
                              if (ax != ay) return ax > ay;
                              const std::uint32_t kx = tieKey(row, s.candidates[x]);
                              const std::uint32_t ky = tieKey(row, s.candidates[y]);
                              return kx < ky || (kx == ky && x < y);
                          });
        s.order.resize(maxEntries);
        std::sort(s.order.begin(), s.order.end());
    }
    if (static_cast<int>(s.order.size()) == m) return;
    double allPositive = 0.0, allNegative = 0.0, keptPositive = 0.0, keptNegative = 0.0;
    for (int p = 0; p < m; ++p) (s.weights[p] > 0.0 ? allPositive : allNegative) += s.weights[p];
    for (int p : s.order) (s.weights[p] > 0.0 ? keptPositive : keptNegative) += s.weights[p];
    const double scalePositive = keptPositive != 0.0 ? allPositive / keptPositive : 1.0;
    const double scaleNegative = keptNegative != 0.0 ? allNegative / keptNegative : 1.0;
    for (int p : s.order) s.weights[p] *= s.weights[p] > 0.0 ? scalePositive : scaleNegative;
}

// Weights of fine point i into s.candidates / s.weights (before truncation).
void fineRow(int i, const CsrMatrix& a, const Vector<int>& diagonal, const CsrMatrix& strength,
             const Vector<signed char>& kind, const Vector<signed char>& decoupled, RowScratch& s)
{
    s.candidates.clear();
    auto addCandidate = [&](int j) {
        if (s.position[j] == 0) {
            s.position[j] = static_cast<int>(s.candidates.size()) + 1;
            s.candidates.push_back(j);
        }
    };
    for (int k = strength.rowStarts[i]; k < strength.rowStarts[i + 1]; ++k) {
        const int j = strength.columns[k];
        s.strongStamp[j] = i + 1;
        if (kind[j] == kCoarsePoint) addCandidate(j);
    }
    for (int k = strength.rowStarts[i]; k < strength.rowStarts[i + 1]; ++k) {
        const int j = strength.columns[k];
        if (kind[j] != kFinePoint) continue;
        for (int l = strength.rowStarts[j]; l < strength.rowStarts[j + 1]; ++l)
            if (kind[strength.columns[l]] == kCoarsePoint) addCandidate(strength.columns[l]);
    }
    s.weights.assign(s.candidates.size(), 0.0);
    if (s.candidates.empty()) return;

    double diag = diagonal[i] >= 0 ? a.values[diagonal[i]] : 0.0;
    for (int e = a.rowStarts[i]; e < a.rowStarts[i + 1]; ++e) {
        const int j = a.columns[e];
        if (j == i) continue;
        const double aij = a.values[e];
        if (s.position[j] > 0) {
            s.weights[s.position[j] - 1] += aij;
        } else if (s.strongStamp[j] == i + 1 && kind[j] == kFinePoint) {
            // Row k's couplings of the sign opposite to its diagonal that
            // reach i or an interpolatory point, gathered in one pass.
            const int k = j;
            const double signK = (diagonal[k] >= 0 && a.values[diagonal[k]] < 0.0) ? -1.0 : 1.0;
            double d = 0.0;
            s.shares.clear();
            for (int f = a.rowStarts[k]; f < a.rowStarts[k + 1]; ++f) {
                const int l = a.columns[f];
                const double v = a.values[f];
                if (l == k || v * signK >= 0.0) continue;
                const int target = l == i ? kToDiagonal : s.position[l] - 1;
                if (target == -1) continue;
                d += v;
                s.shares.push_back({target, v});
            }
            if (d == 0.0) {
                diag += aij;
                continue;
            }
            const double factor = aij / d;
            for (const Share& share : s.shares) {
                if (share.target == kToDiagonal)
                    diag += factor * share.value;
                else
                    s.weights[share.target] += factor * share.value;
            }
        } else if (!decoupled[j]) {
            diag += aij;
        }
    }
    if (diag == 0.0 || !std::isfinite(diag)) {
        std::fill(s.weights.begin(), s.weights.end(), 0.0);
        return;
    }
    for (double& w : s.weights) w = -w / diag;
}

}  // namespace

void interpolateExtendedI(const CsrMatrix& a, const Vector<int>& diagonal, const CsrMatrix& strength,
                         const Vector<signed char>& kind, const Vector<signed char>& decoupled,
                         const Vector<int>& coarseIndex, int nCoarse,
                         int maxEntries, double truncationFactor, CsrMatrix& p, Workspace& ws,
                         int blocks)
{
    ws.prepare(blocks, a.nRows, a.nRows);
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        RowScratch s{ws.markersOf(t), ws.stampsOf(t), {}, {}, {}, {}};
        const int begin = blockBegin(a.nRows, t, blocks);
        const int end = blockBegin(a.nRows, t + 1, blocks);
        Vector<int>& cols = ws.blockColumns[t];
        Vector<double>& vals = ws.blockValues[t];
        for (int i = begin; i < end; ++i) {
            const int before = static_cast<int>(cols.size());
            if (kind[i] == kCoarsePoint) {
                cols.push_back(coarseIndex[i]);
                vals.push_back(1.0);
            } else {
                fineRow(i, a, diagonal, strength, kind, decoupled, s);
                truncate(i, s, maxEntries, truncationFactor);
                for (int p : s.order) {
                    cols.push_back(coarseIndex[s.candidates[p]]);
                    vals.push_back(s.weights[p]);
                }
                for (int j : s.candidates) s.position[j] = 0;
                for (int k = strength.rowStarts[i]; k < strength.rowStarts[i + 1]; ++k)
                    s.strongStamp[strength.columns[k]] = 0;
            }
            ws.rowLengths[i] = static_cast<int>(cols.size()) - before;
        }
    }
    ws.join(a.nRows, nCoarse, true, blocks, p);
}

}  // namespace amg
