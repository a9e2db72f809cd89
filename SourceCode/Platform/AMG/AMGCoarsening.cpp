#include "AMGCoarsening.h"

#include <algorithm>

namespace amg {

namespace {

// Undecided points in doubly linked lists, one per measure value, on
// arrays borrowed from the workspace.
class MeasureBuckets {
public:
    MeasureBuckets(int nPoints, int maxMeasure, Workspace& ws)
        : head_(ws.scratch[0]), next_(ws.scratch[1]), prev_(ws.scratch[2]), measure_(ws.scratch[3])
    {
        head_.assign(maxMeasure + 1, -1);
        next_.resize(nPoints);
        prev_.resize(nPoints);
        measure_.resize(nPoints);
    }

    void insert(int i, int m)
    {
        measure_[i] = m;
        prev_[i] = -1;
        next_[i] = head_[m];
        if (head_[m] >= 0) prev_[head_[m]] = i;
        head_[m] = i;
        if (m > top_) top_ = m;
    }

    void remove(int i)
    {
        const int m = measure_[i];
        if (prev_[i] >= 0)
            next_[prev_[i]] = next_[i];
        else
            head_[m] = next_[i];
        if (next_[i] >= 0) prev_[next_[i]] = prev_[i];
    }

    void change(int i, int delta)
    {
        remove(i);
        insert(i, std::max(0, measure_[i] + delta));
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
    Vector<int>& head_;
    Vector<int>& next_;
    Vector<int>& prev_;
    Vector<int>& measure_;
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
