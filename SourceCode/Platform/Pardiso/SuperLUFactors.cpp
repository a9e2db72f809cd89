#include "Platform/Pardiso/SuperLUFactors.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Pardiso/Pardiso.h"

namespace pardiso_layer {

namespace {

// Diagonal preference of the factorization after a nested-dissection
// ordering: 0.01 keeps nearly all pivots on the diagonal of the Jacobians of
// the water floods (4,840 cells: 24 % fewer factor entries and twice as
// fast as partial pivoting on the same ordering, residuals below 3e-12).
constexpr double kDiagonalPivotThreshold = 0.01;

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

// The same on the rounded copy: the forward solve as above on the kept
// rows; the backward one takes, for each supernode, the contributions of
// the solved values of the columns its rows reach (a dense product) before
// its diagonal block.  It is the preconditioner of every reused-factor
// GMRES iteration, so it is also built for processors with AVX2 and FMA
// (x86-64-v3, chosen when the program starts): four values an instruction
// where the baseline build has two (4,840-cell flood: the solves of a
// sweep 3.9 s -> 2.9 s).  Its rounding then differs from the baseline's
// from one processor to another, not from one run to the next.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void solveWithRoundedCopy(
    const SCformat* l, const RoundedLower& lower, const RowBlockedUpper& upper, double* y, double* w)
{
    const int supernodes = l->nsuper + 1;
    for (int s = 0; s < supernodes; ++s) {
        const int first = l->sup_to_col[s];
        const int columns = l->sup_to_col[s + 1] - first;
        const float* block = lower.values.data() + lower.blockStart[s];
        forwardInBlock(block, columns, columns, y + first);
        const int kept = lower.rowStart[s + 1] - lower.rowStart[s];
        if (kept == 0) continue;
        denseColumnsTimesVector(block + static_cast<std::size_t>(columns) * columns, kept, kept, columns, y + first, w);
        const int* rowIndex = lower.rows.data() + lower.rowStart[s];
        for (int i = 0; i < kept; ++i) y[rowIndex[i]] -= w[i];
    }
    for (int s = supernodes - 1; s >= 0; --s) {
        const int first = l->sup_to_col[s];
        const int columns = l->sup_to_col[s + 1] - first;
        const int begin = upper.columnStart[s];
        const int reach = upper.columnStart[s + 1] - begin;
        if (reach > 0) {
            const int* column = upper.columns.data() + begin;
            for (int i = 0; i < reach; ++i) w[i] = y[column[i]];
            const float* block = upper.values.data() + upper.blockStart[s];
            for (int j = 0; j < columns; ++j) {
                const float* __restrict row = block + static_cast<std::size_t>(j) * reach;
                double sum = 0.0;
#pragma omp simd reduction(+ : sum)
                for (int i = 0; i < reach; ++i) sum += row[i] * w[i];
                y[first + j] -= sum;
            }
        }
        backwardInBlock(lower.values.data() + lower.blockStart[s], columns, columns, y + first);
    }
}

} // namespace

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
    lower_ = SuperMatrix{};
    upper_ = SuperMatrix{};
    factorNonzeros_ = 0;
    factorBytes_ = 0;
    factorFlops_ = 0;
    // The value copies are kept as capacity for the next factorization but
    // count as released memory.
    values_.clear();
    scaledValues_.clear();
    rowScale_.clear();
    columnScale_.clear();
    roundedLower_.clear();
    roundedUpper_.clear();
}

int SuperLUFactors::factorize(const SparsePattern& pattern, const double* values, bool equilibrate)
{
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
    scaledValues_.assign(values, values + nnz);

    // SuperLU only reads the pattern arrays, but its interface is not const.
    SuperMatrix m;
    dCreate_CompCol_Matrix(&m, n, n, nnz, scaledValues_.data(),
                           const_cast<int*>(pattern.columnIndex.data()),
                           const_cast<int*>(pattern.rowStart.data()), SLU_NC, SLU_D, SLU_GE);

    if (equilibrate) {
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
    dgstrf(&options, &permuted, sp_ienv(2), sp_ienv(1), etree_.data(), nullptr, 0,
           columnPermutation_.data(), rowPermutation_.data(), &lower_, &upper_, &globalLU, &stat,
           &info);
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
    factorFlops_ = flops;
    const auto* l = static_cast<const SCformat*>(lower_.Store);
    const auto* u = static_cast<const NCformat*>(upper_.Store);
    // L's supernodes also hold the diagonal of U.
    factorNonzeros_ = static_cast<std::int64_t>(l->nnz) + u->nnz - n;
    mem_usage_t usage;
    dQuerySpace(&lower_, &upper_, &usage);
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
    if (rounded && !roundedLower_.empty())
        solveWithRoundedCopy(l, roundedLower_, roundedUpper_, y, updates_.data());
    else
        solveWithSupernodes(l, u, y, updates_.data());
    for (int k = 0; k < n; ++k) v[k] = y[columnPermutation_[k]];
}

void SuperLUFactors::keepRoundedCopy()
{
    if (!haveFactors_) return;
    const auto* l = static_cast<const SCformat*>(lower_.Store);
    const auto* u = static_cast<const NCformat*>(upper_.Store);
    const double* lValues = static_cast<const double*>(l->nzval);
    // U's diagonal, in L's supernodes.
    pivots_.assign(static_cast<std::size_t>(lower_.ncol), 0.0);
    for (int s = 0; s <= l->nsuper; ++s) {
        const int first = l->sup_to_col[s];
        const int rows = l->rowind_colptr[first + 1] - l->rowind_colptr[first];
        const double* block = lValues + l->nzval_colptr[first];
        for (int j = 0; j < l->sup_to_col[s + 1] - first; ++j) pivots_[first + j] = block[static_cast<std::size_t>(j) * rows + j];
    }
    roundedLower_.assign(l, pivots_, kDroppedFactorPart);
    roundedUpper_.assign(l, u, pivots_, kDroppedFactorPart, scratch_);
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

void RowBlockedUpper::assign(const SCformat* l, const NCformat* u, const std::vector<double>& pivots, double dropped,
                             std::vector<int>& scratch)
{
    const double* uValues = static_cast<const double*>(u->nzval);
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
            const double part = std::abs(uValues[k] / pivots[r]);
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

void RoundedLower::assign(const SCformat* l, const std::vector<double>& pivots, double dropped)
{
    const double* lValues = static_cast<const double*>(l->nzval);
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
        const double* block = lValues + l->nzval_colptr[first];
        for (int j = 0; j < columns; ++j)
            for (int i = 0; i < columns; ++i) values.push_back(static_cast<float>(block[static_cast<std::size_t>(j) * height + i]));
        const std::size_t keptFrom = rows.size();
        for (int i = columns; i < height; ++i) {
            const int r = l->rowind[start + i];
            bool acts = false;
            for (int j = 0; j < columns && !acts; ++j)
                acts = std::abs(block[static_cast<std::size_t>(j) * height + i] * pivots[first + j]) >= dropped * std::abs(pivots[r]);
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
