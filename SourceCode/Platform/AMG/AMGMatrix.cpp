#include "AMGMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace amg {

std::vector<int> findDiagonals(const CsrMatrix& a, int blocks)
{
    std::vector<int> diagonal(a.nRows, -1);
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int end = blockBegin(a.nRows, t + 1, blocks);
        for (int i = blockBegin(a.nRows, t, blocks); i < end; ++i) {
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                if (a.columns[k] == i) {
                    diagonal[i] = k;
                    break;
                }
            }
        }
    }
    return diagonal;
}

void multiply(const CsrMatrix& a, const double* x, double* y, int blocks)
{
    const int* rs = a.rowStarts.data();
    const int* col = a.columns.data();
    const double* val = a.values.data();
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int end = blockBegin(a.nRows, t + 1, blocks);
        for (int i = blockBegin(a.nRows, t, blocks); i < end; ++i) {
            double s = 0.0;
            for (int k = rs[i]; k < rs[i + 1]; ++k) s += val[k] * x[col[k]];
            y[i] = s;
        }
    }
}

void residual(const CsrMatrix& a, const double* b, const double* x, double* r, int blocks)
{
    const int* rs = a.rowStarts.data();
    const int* col = a.columns.data();
    const double* val = a.values.data();
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int end = blockBegin(a.nRows, t + 1, blocks);
        for (int i = blockBegin(a.nRows, t, blocks); i < end; ++i) {
            double s = b[i];
            for (int k = rs[i]; k < rs[i + 1]; ++k) s -= val[k] * x[col[k]];
            r[i] = s;
        }
    }
}

void multiplyAdd(const CsrMatrix& a, const double* x, double* y, int blocks)
{
    const int* rs = a.rowStarts.data();
    const int* col = a.columns.data();
    const double* val = a.values.data();
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int end = blockBegin(a.nRows, t + 1, blocks);
        for (int i = blockBegin(a.nRows, t, blocks); i < end; ++i) {
            double s = y[i];
            for (int k = rs[i]; k < rs[i + 1]; ++k) s += val[k] * x[col[k]];
            y[i] = s;
        }
    }
}

double norm2(const double* v, int n, int blocks)
{
    // At most one partial sum per block; a small fixed array keeps the
    // norm free of allocation inside the cycles.
    constexpr int kMaxPartials = 256;
    double partial[kMaxPartials];
    const int used = blocks < kMaxPartials ? blocks : kMaxPartials;
#pragma omp parallel for schedule(static) if (used > 1)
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

CsrMatrix transpose(const CsrMatrix& a, int blocks)
{
    CsrMatrix at;
    at.nRows = a.nCols;
    at.nCols = a.nRows;
    const bool withValues = !a.values.empty();
    const int nc = a.nCols;
    // counts[t * nc + c]: entries of column c in block t; turned into the
    // block's first position within row c of the transpose.
    std::vector<int> counts(static_cast<std::size_t>(blocks) * nc, 0);
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        int* cnt = counts.data() + static_cast<std::size_t>(t) * nc;
        const int end = a.rowStarts[blockBegin(a.nRows, t + 1, blocks)];
        for (int k = a.rowStarts[blockBegin(a.nRows, t, blocks)]; k < end; ++k) ++cnt[a.columns[k]];
    }
    at.rowStarts.assign(nc + 1, 0);
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int c = 0; c < nc; ++c) {
        int total = 0;
        for (int t = 0; t < blocks; ++t) {
            int& cnt = counts[static_cast<std::size_t>(t) * nc + c];
            const int here = cnt;
            cnt = total;
            total += here;
        }
        at.rowStarts[c + 1] = total;
    }
    for (int c = 0; c < nc; ++c) at.rowStarts[c + 1] += at.rowStarts[c];
    at.columns.resize(at.rowStarts[nc]);
    if (withValues) at.values.resize(at.rowStarts[nc]);
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        int* next = counts.data() + static_cast<std::size_t>(t) * nc;
        const int end = blockBegin(a.nRows, t + 1, blocks);
        for (int i = blockBegin(a.nRows, t, blocks); i < end; ++i) {
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                const int c = a.columns[k];
                const int pos = at.rowStarts[c] + next[c]++;
                at.columns[pos] = i;
                if (withValues) at.values[pos] = a.values[k];
            }
        }
    }
    return at;
}

CsrMatrix multiply(const CsrMatrix& a, const CsrMatrix& b, int blocks)
{
    RowBuffers rows(a.nRows, blocks);
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        // marker[c]: position of column c in this block's buffer; a position
        // before the current row's start means "not yet in this row".
        std::vector<int> marker(b.nCols, -1);
        std::vector<int>& cols = rows.columns[t];
        std::vector<double>& vals = rows.values[t];
        const int begin = blockBegin(a.nRows, t, blocks);
        const int end = blockBegin(a.nRows, t + 1, blocks);
        const std::size_t guess = static_cast<std::size_t>(a.rowStarts[end] - a.rowStarts[begin]) * 2;
        cols.reserve(guess);
        vals.reserve(guess);
        for (int i = begin; i < end; ++i) {
            const int rowStart = static_cast<int>(cols.size());
            for (int ka = a.rowStarts[i]; ka < a.rowStarts[i + 1]; ++ka) {
                const int j = a.columns[ka];
                const double av = a.values[ka];
                for (int kb = b.rowStarts[j]; kb < b.rowStarts[j + 1]; ++kb) {
                    const int c = b.columns[kb];
                    if (marker[c] < rowStart) {
                        marker[c] = static_cast<int>(cols.size());
                        cols.push_back(c);
                        vals.push_back(av * b.values[kb]);
                    } else {
                        vals[marker[c]] += av * b.values[kb];
                    }
                }
            }
            rows.rowLengths[i] = static_cast<int>(cols.size()) - rowStart;
        }
    }
    return rows.join(b.nCols, true, blocks);
}

CsrMatrix RowBuffers::join(int nCols, bool withValues, int blocks)
{
    CsrMatrix m;
    m.nRows = static_cast<int>(rowLengths.size());
    m.nCols = nCols;
    m.rowStarts.assign(m.nRows + 1, 0);
    for (int i = 0; i < m.nRows; ++i) m.rowStarts[i + 1] = m.rowStarts[i] + rowLengths[i];
    m.columns.resize(m.rowStarts[m.nRows]);
    if (withValues) m.values.resize(m.rowStarts[m.nRows]);
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int start = m.rowStarts[blockBegin(m.nRows, t, blocks)];
        std::copy(columns[t].begin(), columns[t].end(), m.columns.begin() + start);
        if (withValues) std::copy(values[t].begin(), values[t].end(), m.values.begin() + start);
        std::vector<int>().swap(columns[t]);
        std::vector<double>().swap(values[t]);
    }
    return m;
}

}  // namespace amg
