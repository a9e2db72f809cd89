#include "AMGMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <omp.h>

namespace amg {

// Every team is the whole thread count (or one thread): the OpenMP runtime
// ends the threads a smaller team leaves idle and starts them again for the
// next full one (ParallelLoop.h).  Surplus threads own no block.
int team(int blocks) { return blocks > 1 ? std::max(1, omp_get_max_threads()) : 1; }

void Workspace::prepare(int blocks, int markerSize, int nRows)
{
    if (static_cast<int>(blockColumns.size()) < blocks) {
        blockColumns.resize(blocks);
        blockValues.resize(blocks);
    }
    // The markers of every block in one array each, so that they come from
    // the large-array allocator and their pages can be given back between
    // set-ups (releasePages): at 8 blocks on 144,000 rows they are 9 MB.
    if (markerBlocks < blocks || markerStride < markerSize) {
        markerBlocks = std::max(markerBlocks, blocks);
        markerStride = std::max(markerStride, markerSize);
        const std::size_t total = static_cast<std::size_t>(markerBlocks) * static_cast<std::size_t>(markerStride);
        markers.assign(total, 0);
        stamps.assign(total, 0);
    }
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        blockColumns[t].clear();
        blockValues[t].clear();
    }
    rowLengths.resize(nRows);
}

void Workspace::join(int nRows, int nCols, bool withValues, int blocks, CsrMatrix& out)
{
    out.nRows = nRows;
    out.nCols = nCols;
    // Each block's entries start after those of the blocks before it; the
    // blocks then lay out their own rows' starts and entries side by side.
    blockStarts.resize(blocks + 1);
    blockStarts[0] = 0;
    for (int t = 0; t < blocks; ++t) blockStarts[t + 1] = blockStarts[t] + static_cast<int>(blockColumns[t].size());
    const int entries = blockStarts[blocks];
    out.rowStarts.resize(nRows + 1);
    out.rowStarts[nRows] = entries;
    out.columns.resize(entries);
    out.values.resize(withValues ? entries : 0);
    int* starts = out.rowStarts.data();
    const int* lengths = rowLengths.data();
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int end = blockBegin(nRows, t + 1, blocks);
        int at = blockStarts[t];
        for (int i = blockBegin(nRows, t, blocks); i < end; ++i) {
            starts[i] = at;
            at += lengths[i];
        }
        std::copy(blockColumns[t].begin(), blockColumns[t].end(), out.columns.begin() + blockStarts[t]);
        if (withValues) std::copy(blockValues[t].begin(), blockValues[t].end(), out.values.begin() + blockStarts[t]);
    }
}

void findDiagonals(const CsrMatrix& a, Vector<int>& diagonal, int blocks)
{
    diagonal.resize(a.nRows);
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int end = blockBegin(a.nRows, t + 1, blocks);
        for (int i = blockBegin(a.nRows, t, blocks); i < end; ++i) {
            diagonal[i] = -1;
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                if (a.columns[k] == i) {
                    diagonal[i] = k;
                    break;
                }
            }
        }
    }
}

void multiply(const CsrMatrix& a, const double* x, double* y, int blocks)
{
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) multiplyRows(a, x, y, blockBegin(a.nRows, t, blocks), blockBegin(a.nRows, t + 1, blocks));
}

void residual(const CsrMatrix& a, const double* b, const double* x, double* r, int blocks)
{
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) residualRows(a, b, x, r, blockBegin(a.nRows, t, blocks), blockBegin(a.nRows, t + 1, blocks));
}

void multiplyAdd(const CsrMatrix& a, const double* x, double* y, int blocks)
{
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) multiplyAddRows(a, x, y, blockBegin(a.nRows, t, blocks), blockBegin(a.nRows, t + 1, blocks));
}

double norm2(const double* v, int n, int blocks)
{
    // One partial sum per block in a fixed array: no allocation in the cycles.
    constexpr int kMaxPartials = 256;
    double partial[kMaxPartials];
    const int used = std::min(blocks, kMaxPartials);
#pragma omp parallel for schedule(static) num_threads(team(used)) if (used > 1)
    for (int t = 0; t < used; ++t) {
        double s = 0.0;
        const int end = blockBegin(n, t + 1, used);
        for (int i = blockBegin(n, t, used); i < end; ++i) s += v[i] * v[i];
        partial[t] = s;
    }
    double s = 0.0;
    for (int t = 0; t < used; ++t) s += partial[t];
    return std::sqrt(s);
}

void fill(double* v, int n, double value, int blocks)
{
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int end = blockBegin(n, t + 1, blocks);
        for (int i = blockBegin(n, t, blocks); i < end; ++i) v[i] = value;
    }
}

void transpose(const CsrMatrix& a, CsrMatrix& out, Workspace& ws, int blocks)
{
    const int nc = a.nCols;
    const bool withValues = !a.values.empty();
    out.nRows = nc;
    out.nCols = a.nRows;
    // counts[t * nc + c]: entries of column c in block t, then the block's
    // first position within row c of the transpose.
    Vector<int>& counts = ws.counts;
    counts.resize(static_cast<std::size_t>(blocks) * nc);
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        int* cnt = counts.data() + static_cast<std::size_t>(t) * nc;
        std::fill(cnt, cnt + nc, 0);
        const int end = a.rowStarts[blockBegin(a.nRows, t + 1, blocks)];
        for (int k = a.rowStarts[blockBegin(a.nRows, t, blocks)]; k < end; ++k) ++cnt[a.columns[k]];
    }
    out.rowStarts.resize(nc + 1);
    out.rowStarts[0] = 0;
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int c = 0; c < nc; ++c) {
        int total = 0;
        for (int t = 0; t < blocks; ++t) {
            int& cnt = counts[static_cast<std::size_t>(t) * nc + c];
            const int here = cnt;
            cnt = total;
            total += here;
        }
        out.rowStarts[c + 1] = total;
    }
    for (int c = 0; c < nc; ++c) out.rowStarts[c + 1] += out.rowStarts[c];
    out.columns.resize(out.rowStarts[nc]);
    out.values.resize(withValues ? out.rowStarts[nc] : 0);
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        int* next = counts.data() + static_cast<std::size_t>(t) * nc;
        const int end = blockBegin(a.nRows, t + 1, blocks);
        for (int i = blockBegin(a.nRows, t, blocks); i < end; ++i) {
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                const int c = a.columns[k];
                const int pos = out.rowStarts[c] + next[c]++;
                out.columns[pos] = i;
                if (withValues) out.values[pos] = a.values[k];
            }
        }
    }
}

void multiply(const CsrMatrix& a, const CsrMatrix& b, CsrMatrix& out, Workspace& ws, int blocks)
{
    ws.prepare(blocks, b.nCols, a.nRows);
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        // marker[c]: 1 + position of column c in this block's buffer; a
        // position before the current row's start means "not yet in this
        // row" (0 between set-ups).
        int* marker = ws.markersOf(t);
        Vector<int>& cols = ws.blockColumns[t];
        Vector<double>& vals = ws.blockValues[t];
        const int begin = blockBegin(a.nRows, t, blocks);
        const int end = blockBegin(a.nRows, t + 1, blocks);
        // Plain pointers to the operands, so that the stores into the row
        // buffer do not make the compiler reload them for every product.
        const int* aStarts = a.rowStarts.data();
        const int* aColumns = a.columns.data();
        const double* aValues = a.values.data();
        const int* bStarts = b.rowStarts.data();
        const int* bColumns = b.columns.data();
        const double* bValues = b.values.data();
        for (int i = begin; i < end; ++i) {
            const int rowStart = static_cast<int>(cols.size());
            for (int ka = aStarts[i]; ka < aStarts[i + 1]; ++ka) {
                const int j = aColumns[ka];
                const double av = aValues[ka];
                const int kbEnd = bStarts[j + 1];
                for (int kb = bStarts[j]; kb < kbEnd; ++kb) {
                    const int c = bColumns[kb];
                    const int at = marker[c] - 1;
                    if (at < rowStart) {
                        marker[c] = static_cast<int>(cols.size()) + 1;
                        cols.push_back(c);
                        vals.push_back(av * bValues[kb]);
                    } else {
                        vals[at] += av * bValues[kb];
                    }
                }
            }
            ws.rowLengths[i] = static_cast<int>(cols.size()) - rowStart;
        }
        for (int c : cols) marker[c] = 0;
    }
    ws.join(a.nRows, b.nCols, true, blocks, out);
}

}  // namespace amg
