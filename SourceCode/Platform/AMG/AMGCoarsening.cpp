#include "AMGCoarsening.h"

#include <algorithm>

namespace amg {

namespace {

// Undecided points in doubly linked lists, one per measure value, on
// arrays borrowed from the workspace.  A point's links and measure sit
// together (one cache line for the scattered updates).
class MeasureBuckets {
public:
    MeasureBuckets(int nPoints, int maxMeasure, Workspace& ws) : head_(ws.scratch[0])
    {
        head_.assign(maxMeasure + 1, -1);
        ws.scratch[1].resize(static_cast<std::size_t>(3) * nPoints);
        node_ = ws.scratch[1].data();
    }

    void insert(int i, int m)
    {
        measure(i) = m;
        prev(i) = -1;
        next(i) = head_[m];
        if (head_[m] >= 0) prev(head_[m]) = i;
        head_[m] = i;
        if (m > top_) top_ = m;
    }

    void remove(int i)
    {
        const int m = measure(i);
        if (prev(i) >= 0)
            next(prev(i)) = next(i);
        else
            head_[m] = next(i);
        if (next(i) >= 0) prev(next(i)) = prev(i);
    }

    void change(int i, int delta)
    {
        remove(i);
        insert(i, std::max(0, measure(i) + delta));
    }

    // The point of largest measure, or -1 when no point is left.
    int popLargest()
    {
        while (top_ >= 0 && head_[top_] < 0) --top_;
        if (top_ < 0) return -1;
        const int i = head_[top_];
        remove(i);
        return i;
    }

private:
    int& next(int i) { return node_[3 * static_cast<std::size_t>(i)]; }
    int& prev(int i) { return node_[3 * static_cast<std::size_t>(i) + 1]; }
    int& measure(int i) { return node_[3 * static_cast<std::size_t>(i) + 2]; }

    Vector<int>& head_;
    int* node_ = nullptr;
    int top_ = -1;
};

}  // namespace

void splitRugeStueben(const CsrMatrix& s, const CsrMatrix& st, Vector<signed char>& kind, Workspace& ws)
{
    const int n = s.nRows;
    kind.assign(n, kUndecidedPoint);
    int maxInfluence = 0;
    for (int i = 0; i < n; ++i) maxInfluence = std::max(maxInfluence, st.rowStarts[i + 1] - st.rowStarts[i]);
    // A measure counts each dependent point once while it is undecided and
    // once more when it turns fine: at most twice the influence count.
    MeasureBuckets buckets(n, 2 * maxInfluence + 1, ws);
    for (int i = 0; i < n; ++i) {
        const int influence = st.rowStarts[i + 1] - st.rowStarts[i];
        const int dependencies = s.rowStarts[i + 1] - s.rowStarts[i];
        if (influence == 0 && dependencies == 0)
            kind[i] = kFinePoint;
        else
            buckets.insert(i, influence);
    }
    for (int i = buckets.popLargest(); i >= 0; i = buckets.popLargest()) {
        kind[i] = kCoarsePoint;
        for (int k = st.rowStarts[i]; k < st.rowStarts[i + 1]; ++k) {
            const int j = st.columns[k];
            if (kind[j] != kUndecidedPoint) continue;
            kind[j] = kFinePoint;
            buckets.remove(j);
            for (int l = s.rowStarts[j]; l < s.rowStarts[j + 1]; ++l) {
                const int m = s.columns[l];
                if (kind[m] == kUndecidedPoint) buckets.change(m, +1);
            }
        }
        for (int k = s.rowStarts[i]; k < s.rowStarts[i + 1]; ++k) {
            const int j = s.columns[k];
            if (kind[j] == kUndecidedPoint) buckets.change(j, -1);
        }
    }
}

}  // namespace amg
