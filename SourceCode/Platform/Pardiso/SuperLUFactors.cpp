#include "Platform/Pardiso/SuperLUFactors.h"

#include <dlfcn.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <type_traits>

#include <slu_sdefs.h>

#include "Platform/Pardiso/Pardiso.h"

namespace pardiso_layer {

namespace {

// Diagonal preference of the factorization after a nested-dissection
// ordering: 0.01 keeps nearly all pivots on the diagonal of the Jacobians of
// the water floods (4,840 cells: 24 % fewer factor entries and twice as
// fast as partial pivoting on the same ordering, residuals below 3e-12).
constexpr double kDiagonalPivotThreshold = 0.01;

// SuperLU's BLAS calls are dense updates of a few supernode columns, too
// small for threads; but OpenBLAS, when it is the BLAS, keeps a pool of
// its own threads, which after every call spin (sched_yield) on the
// processors of the run's OpenMP team.  So the first factorization puts
// OpenBLAS on one thread, for the whole process (4,840-cell flood, 2
// threads: the sweep 11.0 s -> 9.8 s, the forward run unchanged).  Another
// BLAS is left as it is.
void keepBlasOnOneThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using SetThreads = void (*)(int);
        if (void* set = dlsym(RTLD_DEFAULT, "openblas_set_num_threads")) reinterpret_cast<SetThreads>(set)(1);
    });
}

// SuperLU's routines of one precision.
template <class Value>
struct SuperLURoutines;

template <>
struct SuperLURoutines<double> {
    static void columns(SuperMatrix* m, int n, int nnz, double* values, int* rows, int* starts)
    {
        dCreate_CompCol_Matrix(m, n, n, nnz, values, rows, starts, SLU_NC, SLU_D, SLU_GE);
    }
    static void factorize(superlu_options_t* options, SuperMatrix* a, int* etree, int* columnPermutation,
                          int* rowPermutation, SuperMatrix* l, SuperMatrix* u, GlobalLU_t* global,
                          SuperLUStat_t* stat, int* info)
    {
        dgstrf(options, a, sp_ienv(2), sp_ienv(1), etree, nullptr, 0, columnPermutation, rowPermutation, l, u,
               global, stat, info);
    }
    static void querySpace(SuperMatrix* l, SuperMatrix* u, mem_usage_t* usage) { dQuerySpace(l, u, usage); }
};

template <>
struct SuperLURoutines<float> {
    static void columns(SuperMatrix* m, int n, int nnz, float* values, int* rows, int* starts)
    {
        sCreate_CompCol_Matrix(m, n, n, nnz, values, rows, starts, SLU_NC, SLU_S, SLU_GE);
    }
    static void factorize(superlu_options_t* options, SuperMatrix* a, int* etree, int* columnPermutation,
                          int* rowPermutation, SuperMatrix* l, SuperMatrix* u, GlobalLU_t* global,
                          SuperLUStat_t* stat, int* info)
    {
        sgstrf(options, a, sp_ienv(2), sp_ienv(1), etree, nullptr, 0, columnPermutation, rowPermutation, l, u,
               global, stat, info);
    }
    static void querySpace(SuperMatrix* l, SuperMatrix* u, mem_usage_t* usage) { sQuerySpace(l, u, usage); }
};

// Scales v[i] by s[i]; an empty s means no scaling.
void scale(const std::vector<double>& s, int n, double* v)
{
    if (s.empty()) return;
    for (int i = 0; i < n; ++i) v[i] *= s[i];
}

// w := A x for the rows x cols column-major block A (leading dimension ld),
// two columns at a time.  The block kernels are inlined into their callers,
// so that each build of a caller (solveWithRoundedCopy) has its own.
template <class Value>
[[gnu::always_inline]] inline void denseColumnsTimesVector(const Value* a, int ld, int rows, int cols, const double* x, double* __restrict w)
{
    std::fill(w, w + rows, 0.0);
    int j = 0;
    for (; j + 1 < cols; j += 2) {
        const Value* __restrict c0 = a + static_cast<std::size_t>(j) * ld;
        const Value* __restrict c1 = c0 + ld;
        const double x0 = x[j], x1 = x[j + 1];
#pragma omp simd
        for (int i = 0; i < rows; ++i) w[i] += c0[i] * x0 + c1[i] * x1;
    }
    if (j < cols) {
        const Value* __restrict c0 = a + static_cast<std::size_t>(j) * ld;
        const double x0 = x[j];
#pragma omp simd
        for (int i = 0; i < rows; ++i) w[i] += c0[i] * x0;
    }
}

double twoNorm(int n, const double* v)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

// ys := T^-1 ys with T the unit lower triangle of a supernode's
// columns x columns block (column-major, leading dimension ld).
template <class Value>
[[gnu::always_inline]] inline void forwardInBlock(const Value* block, int ld, int columns, double* __restrict ys)
{
    for (int j = 0; j < columns; ++j) {
        const double yj = ys[j];
        const Value* __restrict column = block + static_cast<std::size_t>(j) * ld;
#pragma omp simd
        for (int i = j + 1; i < columns; ++i) ys[i] -= column[i] * yj;
    }
}

// ys := T^-1 ys with T the upper triangle (U's diagonal block) of the same
// block.
template <class Value>
[[gnu::always_inline]] inline void backwardInBlock(const Value* block, int ld, int columns, double* __restrict ys)
{
    for (int j = columns - 1; j >= 0; --j) {
        const Value* __restrict column = block + static_cast<std::size_t>(j) * ld;
        const double yj = ys[j] / column[j];
        ys[j] = yj;
#pragma omp simd
        for (int i = 0; i < j; ++i) ys[i] -= column[i] * yj;
    }
}

// y := U^-1 L^-1 y on SuperLU's own storage.  Forward: supernode by
// supernode; a supernode's block holds its nsupc columns over nsupr rows
// (column-major, leading dimension nsupr): the first nsupc rows are its
// own columns (unit lower triangle), the others the rows listed in rowind,
// whose updates are gathered in w and then scattered.  Backward: after a
// supernode's diagonal block, the rest of its columns of U (in U's
// compressed columns) update the rows above.
void solveWithSupernodes(const SCformat* l, const NCformat* u, double* y, double* w)
{
    const double* lValues = static_cast<const double*>(l->nzval);
    const double* uValues = static_cast<const double*>(u->nzval);
    const int supernodes = l->nsuper + 1;
    for (int s = 0; s < supernodes; ++s) {
        const int first = l->sup_to_col[s];
        const int columns = l->sup_to_col[s + 1] - first;
        const int rowStart = l->rowind_colptr[first];
        const int rows = l->rowind_colptr[first + 1] - rowStart;
        const double* block = lValues + l->nzval_colptr[first];
        forwardInBlock(block, rows, columns, y + first);
        const int below = rows - columns;
        if (below <= 0) continue;
        denseColumnsTimesVector(block + columns, rows, below, columns, y + first, w);
        const int* rowIndex = l->rowind + rowStart + columns;
        for (int i = 0; i < below; ++i) y[rowIndex[i]] -= w[i];
    }
    for (int s = supernodes - 1; s >= 0; --s) {
        const int first = l->sup_to_col[s];
        const int columns = l->sup_to_col[s + 1] - first;
        const int rows = l->rowind_colptr[first + 1] - l->rowind_colptr[first];
        backwardInBlock(lValues + l->nzval_colptr[first], rows, columns, y + first);
        for (int c = first; c < first + columns; ++c) {
            const double yc = y[c];
            const int* rowIndex = u->rowind;
            for (int k = u->colptr[c]; k < u->colptr[c + 1]; ++k) y[rowIndex[k]] -= uValues[k] * yc;
        }
    }
}

// The same on the rounded copy, one supernode s at a time.  Forward: its
// diagonal block (forwardTriangle), then the updates of the kept rows
// [from, to) of its block below (forwardRows), those of the rows that
// `spilled` marks subtracted in `spill` instead of y (null: none).
// Backward: the contributions of the solved values of the columns its rows
// reach (a dense product) to its rows [from, to) (backwardRows), then its
// diagonal block (backwardTriangle).  The pieces are inlined into the
// solves of the supernode lists below, which are built for processors with
// AVX2 and FMA too (x86-64-v3, chosen when the program starts): four
// values an instruction where the baseline build has two (4,840-cell
// flood: the solves of a sweep 3.9 s -> 2.9 s).  Their rounding then
// differs from the baseline's from one processor to another, not from one
// run to the next.
[[gnu::always_inline]] inline void forwardTriangle(const SCformat* l, const RoundedLower& lower, int s, double* y)
{
    const int first = l->sup_to_col[s];
    const int columns = l->sup_to_col[s + 1] - first;
    forwardInBlock(lower.values.data() + lower.blockStart[s], columns, columns, y + first);
}

[[gnu::always_inline]] inline void forwardRows(const SCformat* l, const RoundedLower& lower, int s, int from, int to,
                                               const unsigned char* spilled, double* y, double* spill, double* w)
{
    const int first = l->sup_to_col[s];
    const int columns = l->sup_to_col[s + 1] - first;
    const int kept = lower.rowStart[s + 1] - lower.rowStart[s];
    if (to <= from) return;
    const float* below = lower.values.data() + lower.blockStart[s] + static_cast<std::size_t>(columns) * columns;
    denseColumnsTimesVector(below + from, kept, to - from, columns, y + first, w + from);
    const int* rowIndex = lower.rows.data() + lower.rowStart[s];
    if (!spilled) {
        for (int i = from; i < to; ++i) y[rowIndex[i]] -= w[i];
        return;
    }
    for (int i = from; i < to; ++i) {
        const int r = rowIndex[i];
        (spilled[r] ? spill : y)[r] -= w[i];
    }
}

[[gnu::always_inline]] inline void backwardRows(const SCformat* l, const RowBlockedUpper& upper, int s, int from,
                                                int to, double* y, double* w)
{
    const int first = l->sup_to_col[s];
    const int begin = upper.columnStart[s];
    const int reach = upper.columnStart[s + 1] - begin;
    if (reach == 0 || to <= from) return;
    const int* column = upper.columns.data() + begin;
    for (int i = 0; i < reach; ++i) w[i] = y[column[i]];
    const float* block = upper.values.data() + upper.blockStart[s];
    for (int j = from; j < to; ++j) {
        const float* __restrict row = block + static_cast<std::size_t>(j) * reach;
        double sum = 0.0;
#pragma omp simd reduction(+ : sum)
        for (int i = 0; i < reach; ++i) sum += row[i] * w[i];
        y[first + j] -= sum;
    }
}

[[gnu::always_inline]] inline void backwardTriangle(const SCformat* l, const RoundedLower& lower, int s, double* y)
{
    const int first = l->sup_to_col[s];
    const int columns = l->sup_to_col[s + 1] - first;
    backwardInBlock(lower.values.data() + lower.blockStart[s], columns, columns, y + first);
}

int keptRows(const RoundedLower& lower, int s)
{
    return lower.rowStart[s + 1] - lower.rowStart[s];
}

int supernodeColumns(const SCformat* l, int s)
{
    return l->sup_to_col[s + 1] - l->sup_to_col[s];
}

// The forward and backward solves over a list of supernodes (increasing).
__attribute__((target_clones("arch=x86-64-v3", "default"))) void forwardWithRoundedCopy(
    const SCformat* l, const RoundedLower& lower, const std::vector<int>& nodes, const unsigned char* spilled,
    double* y, double* spill, double* w)
{
    for (const int s : nodes) {
        forwardTriangle(l, lower, s, y);
        forwardRows(l, lower, s, 0, keptRows(lower, s), spilled, y, spill, w);
    }
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void backwardWithRoundedCopy(
    const SCformat* l, const RoundedLower& lower, const RowBlockedUpper& upper, const std::vector<int>& nodes,
    double* y, double* w)
{
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
        backwardRows(l, upper, *node, 0, supernodeColumns(l, *node), y, w);
        backwardTriangle(l, lower, *node, y);
    }
}

// The same pieces one at a time, for the serial part's large supernodes,
// whose dense products the threads share.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void forwardPiece(
    const SCformat* l, const RoundedLower& lower, int s, int from, int to, bool triangle, double* y, double* w)
{
    if (triangle) forwardTriangle(l, lower, s, y);
    forwardRows(l, lower, s, from, to, nullptr, y, nullptr, w);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void backwardPiece(
    const SCformat* l, const RoundedLower& lower, const RowBlockedUpper& upper, int s, int from, int to,
    bool triangle, double* y, double* w)
{
    backwardRows(l, upper, s, from, to, y, w);
    if (triangle) backwardTriangle(l, lower, s, y);
}

// The serial part, forward then backward, by `threads` threads (1 or 2;
// every thread calls it, in a parallel region when 2): its small supernodes
// on the first thread, the products of the large ones in two halves.  The
// halves are the same on one thread, so the bits are too.
void solveSerialPart(const SCformat* l, const RoundedLower& lower, const RowBlockedUpper& upper,
                     const std::vector<int>& serial, int thread, int threads, double* y, double* w)
{
    const bool first = thread == 0;
    const auto share = [&](int rows, auto&& piece) {
        const int half = rows / 2;
        if (threads == 1) {
            piece(0, half, true);
            piece(half, rows, false);
            return;
        }
#pragma omp barrier
        if (first) piece(0, 0, true);
#pragma omp barrier
        if (first) piece(0, half, false);
        else piece(half, rows, false);
#pragma omp barrier
    };
    for (const int s : serial) {
        const int kept = keptRows(lower, s);
        if (kept * supernodeColumns(l, s) < SupernodeSplit::kSharedProductValues) {
            if (first) forwardPiece(l, lower, s, 0, kept, true, y, w);
            continue;
        }
        share(kept, [&](int from, int to, bool triangle) { forwardPiece(l, lower, s, from, to, triangle, y, w); });
    }
    for (auto node = serial.rbegin(); node != serial.rend(); ++node) {
        const int s = *node;
        const int columns = supernodeColumns(l, s);
        const int reach = upper.columnStart[s + 1] - upper.columnStart[s];
        if (reach * columns < SupernodeSplit::kSharedProductValues) {
            if (first) backwardPiece(l, lower, upper, s, 0, columns, true, y, w);
            continue;
        }
        // The product first, the triangle after it.
        const int half = columns / 2;
        if (threads == 1) {
            backwardPiece(l, lower, upper, s, 0, half, false, y, w);
            backwardPiece(l, lower, upper, s, half, columns, true, y, w);
            continue;
        }
#pragma omp barrier
        if (first) backwardPiece(l, lower, upper, s, 0, half, false, y, w);
        else backwardPiece(l, lower, upper, s, half, columns, false, y, w);
#pragma omp barrier
        if (first) backwardPiece(l, lower, upper, s, 0, 0, true, y, w);
    }
}

// y := U^-1 L^-1 y on the rounded copy: the two parts of the split on two
// threads when `team` and one after the other otherwise, then the serial
// part, in the same arithmetic either way: the second part's updates of
// the serial part's rows are summed apart (in spill) and added before that
// part is solved, so a solve gives the same bits on one thread as on two.
// w and w2 are scratch of n values, spill a vector of n values.
void solveWithRoundedCopy(const SCformat* l, const RoundedLower& lower, const RowBlockedUpper& upper,
                          const SupernodeSplit& split, bool team, double* y, double* spill, double* w, double* w2)
{
    if (!split.valid()) {
        forwardWithRoundedCopy(l, lower, split.serial, nullptr, y, nullptr, w);
        backwardWithRoundedCopy(l, lower, upper, split.serial, y, w);
        return;
    }
    for (const int r : split.serialRows) spill[r] = 0.0;
#pragma omp parallel num_threads(2) if (team)
    {
        const int threads = omp_get_num_threads();
        const int thread = omp_get_thread_num();
        const bool alone = threads == 1;
        if (alone || thread == 0) forwardWithRoundedCopy(l, lower, split.parts[0], nullptr, y, nullptr, w);
        if (alone || thread == 1)
            forwardWithRoundedCopy(l, lower, split.parts[1], split.serialRow.data(), y, spill, w2);
#pragma omp barrier
        if (thread == 0)
            for (const int r : split.serialRows) y[r] += spill[r];
        solveSerialPart(l, lower, upper, split.serial, thread, threads, y, thread == 0 ? w : w2);
#pragma omp barrier
        if (alone || thread == 0) backwardWithRoundedCopy(l, lower, upper, split.parts[0], y, w);
        if (alone || thread == 1) backwardWithRoundedCopy(l, lower, upper, split.parts[1], y, w2);
    }
}

} // namespace

void SupernodeSplit::find(const SCformat* l, const RoundedLower& lower, const RowBlockedUpper& upper,
                          std::vector<int>& scratch, std::vector<double>& work)
{
    const int supernodes = l->nsuper + 1;
    const int n = l->sup_to_col[supernodes];
    clear();
    serial.resize(static_cast<std::size_t>(supernodes));
    for (int s = 0; s < supernodes; ++s) serial[s] = s;
    if (supernodes < 3 || lower.empty()) return;
    // The tree of the copy's dependencies: a supernode's parent is the
    // supernode of the first row it updates (forward) or column it reads
    // (backward), -1 for none; every dependency is on a later supernode.
    // Its work is the values its solves read, with those of its subtree.
    scratch.assign(static_cast<std::size_t>(3 * supernodes), 0);
    int* parent = scratch.data();
    int* label = parent + supernodes;
    int* frontier = label + supernodes;
    work.assign(static_cast<std::size_t>(supernodes), 0.0);
    const auto dependencies = [&](int s, auto&& visit) {
        for (int k = lower.rowStart[s]; k < lower.rowStart[s + 1]; ++k) visit(lower.rows[k]);
        for (int k = upper.columnStart[s]; k < upper.columnStart[s + 1]; ++k) visit(upper.columns[k]);
    };
    for (int s = 0; s < supernodes; ++s) {
        int target = n;
        dependencies(s, [&](int r) { target = std::min(target, r); });
        parent[s] = target == n ? -1 : l->col_to_sup[target];
        const double columns = l->sup_to_col[s + 1] - l->sup_to_col[s];
        work[s] += columns * (columns + (lower.rowStart[s + 1] - lower.rowStart[s]) +
                              (upper.columnStart[s + 1] - upper.columnStart[s]));
        if (parent[s] >= 0) work[parent[s]] += work[s];
    }
    // From the roots down: while one subtree holds more than half the work
    // of the subtrees left, its root goes to the serial part and its
    // children's subtrees take its place.
    constexpr int kFree = -1;
    constexpr int kSerial = 2;
    int count = 0;
    for (int s = 0; s < supernodes; ++s) {
        label[s] = kFree;
        if (parent[s] < 0) frontier[count++] = s;
    }
    while (count > 0) {
        double total = 0.0;
        int heaviest = 0;
        for (int k = 0; k < count; ++k) {
            total += work[frontier[k]];
            if (work[frontier[k]] > work[frontier[heaviest]]) heaviest = k;
        }
        const int root = frontier[heaviest];
        if (!(work[root] > 0.5 * total)) break;
        label[root] = kSerial;
        frontier[heaviest] = frontier[--count];
        for (int s = 0; s < root; ++s)
            if (parent[s] == root) frontier[count++] = s;
    }
    if (count < 2) return;
    // The subtrees in two groups of about equal work, the heaviest first
    // into the lighter group; a subtree takes its root's group.
    std::sort(frontier, frontier + count,
              [&](int a, int b) { return work[a] > work[b] || (work[a] == work[b] && a < b); });
    double groupWork[2] = {0.0, 0.0};
    for (int k = 0; k < count; ++k) {
        const int group = groupWork[1] < groupWork[0] ? 1 : 0;
        groupWork[group] += work[frontier[k]];
        label[frontier[k]] = group;
    }
    for (int s = supernodes - 1; s >= 0; --s)
        if (label[s] == kFree) label[s] = parent[s] >= 0 ? label[parent[s]] : kSerial;
    // The tree's parents are only the first dependencies: a supernode that
    // a serial one depends on, or that one part depends on while the other
    // holds it, becomes serial too.  In increasing order a supernode's
    // label is final when it is reached (its dependents come before it).
    for (int s = 0; s < supernodes; ++s)
        dependencies(s, [&](int r) {
            int& t = label[l->col_to_sup[r]];
            if (label[s] == kSerial || t != label[s]) t = kSerial;
        });
    serial.clear();
    serialRow.assign(static_cast<std::size_t>(n), 0);
    for (int s = 0; s < supernodes; ++s) {
        if (label[s] != kSerial) {
            parts[label[s]].push_back(s);
            continue;
        }
        serial.push_back(s);
        const int columns = l->sup_to_col[s + 1] - l->sup_to_col[s];
        const int product = std::max(lower.rowStart[s + 1] - lower.rowStart[s],
                                     upper.columnStart[s + 1] - upper.columnStart[s]);
        if (product * columns >= kSharedProductValues) ++sharedProducts;
        for (int c = l->sup_to_col[s]; c < l->sup_to_col[s + 1]; ++c) {
            serialRow[c] = 1;
            serialRows.push_back(c);
        }
    }
}

SuperLUFactors::~SuperLUFactors()
{
    release();
}

void SuperLUFactors::release()
{
    if (haveFactors_) {
        Destroy_SuperNode_Matrix(&lower_);
        Destroy_CompCol_Matrix(&upper_);
    }
    haveFactors_ = false;
    valid_ = false;
    singlePrecision_ = false;
    lower_ = SuperMatrix{};
    upper_ = SuperMatrix{};
    factorNonzeros_ = 0;
    factorBytes_ = 0;
    factorFlops_ = 0;
    // The value copies are kept as capacity for the next factorization but
    // count as released memory.
    values_.clear();
    scaledValues_.clear();
    singleValues_.clear();
    rowScale_.clear();
    columnScale_.clear();
    roundedLower_.clear();
    roundedUpper_.clear();
    split_.clear();
}

int SuperLUFactors::factorize(const SparsePattern& pattern, const double* values, bool equilibrate)
{
    return factorizeIn<double>(pattern, values, equilibrate);
}

int SuperLUFactors::factorizeInSingle(const SparsePattern& pattern, const double* values)
{
    return factorizeIn<float>(pattern, values, false);
}

template <class Value>
int SuperLUFactors::factorizeIn(const SparsePattern& pattern, const double* values, bool equilibrate)
{
    using Routines = SuperLURoutines<Value>;
    constexpr bool single = std::is_same_v<Value, float>;
    keepBlasOnOneThread();
    release();
    superluInfo_ = -1;
    const int n = pattern.n;
    const int nnz = pattern.nnz;
    if (n == 0) {
        valid_ = true;
        superluInfo_ = 0;
        return kPardisoSuccess;
    }
    // SuperLU would read beyond its arrays on a structurally singular matrix.
    if (!pattern.fullStructuralRank) return kPardisoZeroPivot;
    for (int k = 0; k < nnz; ++k)
        if (!std::isfinite(values[k])) return kPardisoZeroPivot;

    values_.assign(values, values + nnz);
    Value* factorized = nullptr;
    if constexpr (single) {
        singleValues_.assign(values, values + nnz);
        for (const float v : singleValues_)
            if (!std::isfinite(v)) {
                release();
                return kPardisoZeroPivot;
            }
        factorized = singleValues_.data();
    } else {
        scaledValues_.assign(values, values + nnz);
        factorized = scaledValues_.data();
    }

    // SuperLU only reads the pattern arrays, but its interface is not const.
    SuperMatrix m;
    Routines::columns(&m, n, nnz, factorized, const_cast<int*>(pattern.columnIndex.data()),
                      const_cast<int*>(pattern.rowStart.data()));

    // (The scaling routines are of double precision; factors in single
    // precision are not scaled.)
    if (equilibrate && !single) {
        rowScale_.resize(n);
        columnScale_.resize(n);
        double rowRatio = 0.0;
        double columnRatio = 0.0;
        double largest = 0.0;
        int info = 0;
        dgsequ(&m, rowScale_.data(), columnScale_.data(), &rowRatio, &columnRatio, &largest, &info);
        if (info > 0) {
            // A row or a column without a non-zero value: singular.
            Destroy_SuperMatrix_Store(&m);
            release();
            return kPardisoZeroPivot;
        }
        char equed = 'N';
        dlaqgs(&m, rowScale_.data(), columnScale_.data(), rowRatio, columnRatio, largest, &equed);
        if (equed != 'R' && equed != 'B') rowScale_.clear();
        if (equed != 'C' && equed != 'B') columnScale_.clear();
    }

    columnPermutation_ = pattern.columnOrder;
    rowPermutation_.assign(n, 0);
    etree_.assign(n, 0);

    superlu_options_t options;
    set_default_options(&options);
    options.Fact = DOFACT;
    options.Equil = NO;
    options.ColPerm = MY_PERMC;
    if (pattern.ordering == ColumnOrdering::kNestedDissection) {
        // The ordering of A + A^T keeps its fill only while the pivots stay
        // on the diagonal: a diagonal pivot at least kDiagonalPivotThreshold
        // times the largest entry of its column is taken.
        options.SymmetricMode = YES;
        options.DiagPivotThresh = kDiagonalPivotThreshold;
    } else {
        options.DiagPivotThresh = 1.0;  // partial pivoting
        options.SymmetricMode = NO;
    }

    SuperMatrix permuted;
    sp_preorder(&options, &m, columnPermutation_.data(), etree_.data(), &permuted);

    SuperLUStat_t stat;
    StatInit(&stat);
    GlobalLU_t globalLU;
    int info = 0;
    Routines::factorize(&options, &permuted, etree_.data(), columnPermutation_.data(), rowPermutation_.data(),
                        &lower_, &upper_, &globalLU, &stat, &info);
    const double flops = stat.ops[FACT];
    superluInfo_ = info;
    StatFree(&stat);
    Destroy_CompCol_Permuted(&permuted);
    Destroy_SuperMatrix_Store(&m);

    if (info != 0) {
        // 1 <= info <= n: an exactly zero pivot in column info; L and U exist
        // and are freed.  info > n: SuperLU ran out of memory.
        if (info <= n) {
            Destroy_SuperNode_Matrix(&lower_);
            Destroy_CompCol_Matrix(&upper_);
        }
        lower_ = SuperMatrix{};
        upper_ = SuperMatrix{};
        release();
        return info <= n ? kPardisoZeroPivot : kPardisoNotEnoughMemory;
    }

    valid_ = true;
    haveFactors_ = true;
    singlePrecision_ = single;
    factorFlops_ = flops;
    const auto* l = static_cast<const SCformat*>(lower_.Store);
    const auto* u = static_cast<const NCformat*>(upper_.Store);
    // L's supernodes also hold the diagonal of U.
    factorNonzeros_ = static_cast<std::int64_t>(l->nnz) + u->nnz - n;
    mem_usage_t usage;
    Routines::querySpace(&lower_, &upper_, &usage);
    factorBytes_ = usage.for_lu;
    return kPardisoSuccess;
}

void SuperLUFactors::solvePlainWithFactors(int n, double* v, bool rounded)
{
    const auto* l = static_cast<const SCformat*>(lower_.Store);
    const auto* u = static_cast<const NCformat*>(upper_.Store);
    permuted_.resize(static_cast<std::size_t>(n));
    updates_.resize(static_cast<std::size_t>(n));
    double* y = permuted_.data();
    for (int k = 0; k < n; ++k) y[rowPermutation_[k]] = v[k];
    if (rounded && !roundedLower_.empty()) {
        spill_.resize(static_cast<std::size_t>(n));
        secondUpdates_.resize(static_cast<std::size_t>(n));
        const bool team = split_.valid() && omp_get_max_threads() > 1 && !omp_in_parallel();
        solveWithRoundedCopy(l, roundedLower_, roundedUpper_, split_, team, y, spill_.data(), updates_.data(),
                             secondUpdates_.data());
    } else {
        solveWithSupernodes(l, u, y, updates_.data());
    }
    for (int k = 0; k < n; ++k) v[k] = y[columnPermutation_[k]];
}

void SuperLUFactors::keepRoundedCopy()
{
    if (!haveFactors_) return;
    const auto* l = static_cast<const SCformat*>(lower_.Store);
    const auto* u = static_cast<const NCformat*>(upper_.Store);
    const auto copy = [&](auto value) {
        using Value = decltype(value);
        const Value* lValues = static_cast<const Value*>(l->nzval);
        // U's diagonal, in L's supernodes.
        pivots_.assign(static_cast<std::size_t>(lower_.ncol), 0.0);
        for (int s = 0; s <= l->nsuper; ++s) {
            const int first = l->sup_to_col[s];
            const int rows = l->rowind_colptr[first + 1] - l->rowind_colptr[first];
            const Value* block = lValues + l->nzval_colptr[first];
            for (int j = 0; j < l->sup_to_col[s + 1] - first; ++j)
                pivots_[first + j] = block[static_cast<std::size_t>(j) * rows + j];
        }
        // The two copies read only the factors: one thread each where the
        // run has two.
#pragma omp parallel sections num_threads(2) if (omp_get_max_threads() > 1 && !omp_in_parallel())
        {
#pragma omp section
            roundedLower_.assign<Value>(l, pivots_, kDroppedFactorPart);
#pragma omp section
            roundedUpper_.assign<Value>(l, u, pivots_, kDroppedFactorPart, scratch_);
        }
    };
    if (singlePrecision_) copy(0.0f);
    else copy(0.0);
    split_.find(l, roundedLower_, roundedUpper_, scratch_, splitWork_);
}

void SuperLUFactors::solveFull(int n, bool transposed, int count, const double* b, double* x, bool rounded)
{
    const std::size_t size = static_cast<std::size_t>(n) * count;
    work_.assign(b, b + size);
    // A^T x = b is M x = b: x = Dc M~^-1 (Dr b).  A x = b is M^T x = b:
    // x = Dr M~^-T (Dc b).
    const std::vector<double>& in = transposed ? rowScale_ : columnScale_;
    const std::vector<double>& out = transposed ? columnScale_ : rowScale_;
    for (int k = 0; k < count; ++k) scale(in, n, work_.data() + k * std::size_t(n));

    if (transposed) {
        for (int k = 0; k < count; ++k) solvePlainWithFactors(n, work_.data() + k * std::size_t(n), rounded);
        for (int k = 0; k < count; ++k) scale(out, n, work_.data() + k * std::size_t(n));
        std::copy(work_.begin(), work_.begin() + size, x);
        return;
    }

    SuperMatrix rhs;
    dCreate_Dense_Matrix(&rhs, n, count, work_.data(), n, SLU_DN, SLU_D, SLU_GE);
    SuperLUStat_t stat;
    StatInit(&stat);
    int info = 0;
    dgstrs(transposed ? NOTRANS : TRANS, &lower_, &upper_, columnPermutation_.data(),
           rowPermutation_.data(), &rhs, &stat, &info);
    StatFree(&stat);
    Destroy_SuperMatrix_Store(&rhs);

    for (int k = 0; k < count; ++k) scale(out, n, work_.data() + k * std::size_t(n));
    std::copy(work_.begin(), work_.begin() + size, x);
}

void SuperLUFactors::solveOne(const SparsePattern& pattern, bool transposed, int stage,
                              const double* b, double* x)
{
    const int n = pattern.n;
    char lowerWord[] = "L";
    char upperWord[] = "U";
    char plainWord[] = "N";
    char transposeWord[] = "T";
    char unitWord[] = "U";
    char nonUnitWord[] = "N";
    SuperLUStat_t stat;
    StatInit(&stat);
    int info = 0;
    work_.resize(n);
    if (stage == kPardisoForwardStage) {
        // Plain solve with M: y = L^-1 Pr Dr b.  Transposed solve with M:
        // y = U^-T Pc^T Dc b.
        const std::vector<double>& s = transposed ? rowScale_ : columnScale_;
        const std::vector<int>& p = transposed ? rowPermutation_ : columnPermutation_;
        for (int i = 0; i < n; ++i) work_[p[i]] = s.empty() ? b[i] : b[i] * s[i];
        if (transposed)
            sp_dtrsv(lowerWord, plainWord, unitWord, &lower_, &upper_, work_.data(), &stat, &info);
        else
            sp_dtrsv(upperWord, transposeWord, nonUnitWord, &lower_, &upper_, work_.data(), &stat,
                     &info);
        std::copy(work_.begin(), work_.end(), x);
    } else {
        // Plain solve with M: x = Dc Pc U^-1 y.  Transposed solve with M:
        // x = Dr Pr^T L^-T y.
        std::copy(b, b + n, work_.begin());
        if (transposed)
            sp_dtrsv(upperWord, plainWord, nonUnitWord, &lower_, &upper_, work_.data(), &stat,
                     &info);
        else
            sp_dtrsv(lowerWord, transposeWord, unitWord, &lower_, &upper_, work_.data(), &stat,
                     &info);
        const std::vector<double>& s = transposed ? columnScale_ : rowScale_;
        const std::vector<int>& p = transposed ? columnPermutation_ : rowPermutation_;
        for (int i = 0; i < n; ++i) x[i] = s.empty() ? work_[p[i]] : work_[p[i]] * s[i];
    }
    StatFree(&stat);
}

void SuperLUFactors::residual(const SparsePattern& pattern, bool transposed, const double* b,
                              const double* x, double* r) const
{
    const int n = pattern.n;
    const int* start = pattern.rowStart.data();
    const int* column = pattern.columnIndex.data();
    const double* a = values_.data();
    if (!transposed) {
        for (int i = 0; i < n; ++i) {
            double sum = b[i];
            for (int k = start[i]; k < start[i + 1]; ++k) sum -= a[k] * x[column[k]];
            r[i] = sum;
        }
    } else {
        std::copy(b, b + n, r);
        for (int i = 0; i < n; ++i)
            for (int k = start[i]; k < start[i + 1]; ++k) r[column[k]] -= a[k] * x[i];
    }
}

void SuperLUFactors::solve(const SparsePattern& pattern, const SolveRequest& request,
                           const double* b, double* x, SolveReport& report)
{
    report = SolveReport{};
    const int n = pattern.n;
    if (n == 0 || request.nrhs <= 0) return;
    if (singlePrecision_ && (request.stage != kPardisoFullSolve || !request.transposed || !request.roundedFactors ||
                             request.maxRefinementSteps > 0 || request.wantResidual || roundedLower_.empty())) {
        // Single-precision factors serve the rounded copy's solves only.
        std::fill(x, x + static_cast<std::size_t>(n) * static_cast<std::size_t>(request.nrhs),
                  std::numeric_limits<double>::quiet_NaN());
        return;
    }

    if (request.stage != kPardisoFullSolve) {
        for (int k = 0; k < request.nrhs; ++k)
            solveOne(pattern, request.transposed, request.stage, b + k * std::size_t(n),
                     x + k * std::size_t(n));
        return;
    }

    solveFull(n, request.transposed, request.nrhs, b, x, request.roundedFactors);
    if (request.maxRefinementSteps <= 0 && !request.wantResidual) return;

    residual_.resize(n);
    correction_.resize(n);
    for (int k = 0; k < request.nrhs; ++k) {
        const double* bk = b + k * std::size_t(n);
        double* xk = x + k * std::size_t(n);
        double previous = std::numeric_limits<double>::infinity();
        int steps = 0;
        for (; steps < request.maxRefinementSteps; ++steps) {
            residual(pattern, request.transposed, bk, xk, residual_.data());
            double largest = 0.0;
            for (double v : residual_) largest = std::max(largest, std::abs(v));
            // Stop at an exact solution or once a step no longer halves the
            // residual.
            if (largest == 0.0 || !(largest < 0.5 * previous)) break;
            previous = largest;
            solveFull(n, request.transposed, 1, residual_.data(), correction_.data(), false);
            for (int i = 0; i < n; ++i) xk[i] += correction_[i];
        }
        report.refinementSteps = std::max(report.refinementSteps, steps);
        if (request.wantResidual) {
            residual(pattern, request.transposed, bk, xk, residual_.data());
            const double normB = twoNorm(n, bk);
            const double normR = twoNorm(n, residual_.data());
            const double relative = normB > 0.0 ? normR / normB : normR;
            report.relativeResidual = std::max(report.relativeResidual, relative);
        }
    }
}

template <class Value>
void RowBlockedUpper::assign(const SCformat* l, const NCformat* u, const std::vector<double>& pivots, double dropped,
                             std::vector<int>& scratch)
{
    const Value* uValues = static_cast<const Value*>(u->nzval);
    const int n = l->sup_to_col[l->nsuper + 1];
    const int supernodes = l->nsuper + 1;
    // scratch: the last column counted for each supernode, then the next
    // free place of each supernode's column list.
    scratch.assign(static_cast<std::size_t>(supernodes), -1);
    columnStart.assign(static_cast<std::size_t>(supernodes) + 1, 0);
    // Columns come in increasing order, so each supernode's list is sorted
    // and a column repeats only within its own column's entries.
    for (int c = 0; c < n; ++c) {
        for (int k = u->colptr[c]; k < u->colptr[c + 1]; ++k) {
            const int s = l->col_to_sup[u->rowind[k]];
            if (scratch[s] == c) continue;
            scratch[s] = c;
            ++columnStart[s + 1];
        }
    }
    blockStart.assign(static_cast<std::size_t>(supernodes) + 1, 0);
    for (int s = 0; s < supernodes; ++s) {
        const std::size_t reach = static_cast<std::size_t>(columnStart[s + 1]);
        const std::size_t rows = static_cast<std::size_t>(l->sup_to_col[s + 1] - l->sup_to_col[s]);
        blockStart[s + 1] = blockStart[s] + reach * rows;
        columnStart[s + 1] += columnStart[s];
    }
    columns.assign(static_cast<std::size_t>(columnStart[supernodes]), 0);
    values.assign(blockStart[supernodes], 0.0f);
    std::copy(columnStart.begin(), columnStart.end() - 1, scratch.begin());
    for (int c = 0; c < n; ++c) {
        for (int k = u->colptr[c]; k < u->colptr[c + 1]; ++k) {
            const int r = u->rowind[k];
            const int s = l->col_to_sup[r];
            if (scratch[s] == columnStart[s] || columns[scratch[s] - 1] != c) columns[scratch[s]++] = c;
            const std::size_t reach = static_cast<std::size_t>(columnStart[s + 1] - columnStart[s]);
            const std::size_t at = static_cast<std::size_t>(scratch[s] - 1 - columnStart[s]);
            const std::size_t row = static_cast<std::size_t>(r - l->sup_to_col[s]);
            // The measure of the entry against its row's pivot (see RoundedLower).
            const double part = std::abs(static_cast<double>(uValues[k]) / pivots[r]);
            values[blockStart[s] + row * reach + at] =
                part < dropped ? 0.0f : static_cast<float>(uValues[k]);
        }
    }
    // Each supernode's columns without an entry above the measure leave,
    // the blocks moving forward in place (a value moves only to an earlier
    // place, after it has been read).
    // scratch: the kept places of a supernode's columns (at most n).
    scratch.resize(std::max(scratch.size(), static_cast<std::size_t>(n)));
    int nextColumn = 0;
    std::size_t nextValue = 0;
    for (int s = 0; s < supernodes; ++s) {
        const int begin = columnStart[s];
        const int reach = columnStart[s + 1] - begin;
        const int rows = l->sup_to_col[s + 1] - l->sup_to_col[s];
        const std::size_t old = blockStart[s];
        int kept = 0;
        for (int i = 0; i < reach; ++i) {
            bool acts = false;
            for (int j = 0; j < rows && !acts; ++j) acts = values[old + static_cast<std::size_t>(j) * reach + i] != 0.0f;
            if (acts) scratch[kept++] = i;
        }
        for (int j = 0; j < rows; ++j)
            for (int q = 0; q < kept; ++q)
                values[nextValue + static_cast<std::size_t>(j) * kept + q] = values[old + static_cast<std::size_t>(j) * reach + scratch[q]];
        for (int q = 0; q < kept; ++q) columns[nextColumn + q] = columns[begin + scratch[q]];
        columnStart[s] = nextColumn;
        blockStart[s] = nextValue;
        nextColumn += kept;
        nextValue += static_cast<std::size_t>(kept) * rows;
    }
    columnStart[supernodes] = nextColumn;
    blockStart[supernodes] = nextValue;
    columns.resize(static_cast<std::size_t>(nextColumn));
    values.resize(nextValue);
}

template <class Value>
void RoundedLower::assign(const SCformat* l, const std::vector<double>& pivots, double dropped)
{
    const Value* lValues = static_cast<const Value*>(l->nzval);
    const int supernodes = l->nsuper + 1;
    blockStart.assign(static_cast<std::size_t>(supernodes) + 1, 0);
    rowStart.assign(static_cast<std::size_t>(supernodes) + 1, 0);
    rows.clear();
    values.clear();
    for (int s = 0; s < supernodes; ++s) {
        const int first = l->sup_to_col[s];
        const int columns = l->sup_to_col[s + 1] - first;
        const int start = l->rowind_colptr[first];
        const int height = l->rowind_colptr[first + 1] - start;
        const Value* block = lValues + l->nzval_colptr[first];
        for (int j = 0; j < columns; ++j)
            for (int i = 0; i < columns; ++i) values.push_back(static_cast<float>(block[static_cast<std::size_t>(j) * height + i]));
        const std::size_t keptFrom = rows.size();
        for (int i = columns; i < height; ++i) {
            const int r = l->rowind[start + i];
            bool acts = false;
            for (int j = 0; j < columns && !acts; ++j)
                acts = std::abs(static_cast<double>(block[static_cast<std::size_t>(j) * height + i]) * pivots[first + j]) >=
                       dropped * std::abs(pivots[r]);
            if (acts) rows.push_back(i);
        }
        const int kept = static_cast<int>(rows.size() - keptFrom);
        for (int j = 0; j < columns; ++j)
            for (int q = 0; q < kept; ++q)
                values.push_back(static_cast<float>(block[static_cast<std::size_t>(j) * height + rows[keptFrom + q]]));
        for (int q = 0; q < kept; ++q) rows[keptFrom + q] = l->rowind[start + rows[keptFrom + q]];
        rowStart[s + 1] = static_cast<int>(rows.size());
        blockStart[s + 1] = values.size();
    }
}

template void RoundedLower::assign<double>(const SCformat*, const std::vector<double>&, double);
template void RoundedLower::assign<float>(const SCformat*, const std::vector<double>&, double);
template void RowBlockedUpper::assign<double>(const SCformat*, const NCformat*, const std::vector<double>&, double,
                                              std::vector<int>&);
template void RowBlockedUpper::assign<float>(const SCformat*, const NCformat*, const std::vector<double>&, double,
                                             std::vector<int>&);

void RoundedLower::clear()
{
    blockStart.clear();
    rowStart.clear();
    rows.clear();
    values.clear();
}

void RowBlockedUpper::clear()
{
    columnStart.clear();
    columns.clear();
    blockStart.clear();
    values.clear();
}

} // namespace pardiso_layer
