#include "Platform/Pardiso/SparsePattern.h"

#include <metis.h>
#include <slu_ddefs.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include "Platform/SparseStructure.h"

namespace pardiso_layer {

bool SparsePattern::assign(int newN, const int* ia, const int* ja, int base, std::vector<int>& scratch)
{
    n = 0;
    nnz = 0;
    rowStart.assign(1, 0);
    columnIndex.clear();
    fullStructuralRank = true;
    if (newN < 0 || (newN > 0 && (ia == nullptr || ja == nullptr))) return false;
    if (newN == 0) return true;
    if (ia[0] != base || ia[newN] < base) return false;

    const int newNnz = ia[newN] - base;
    rowStart.resize(newN + 1);
    for (int i = 0; i <= newN; ++i) rowStart[i] = ia[i] - base;
    columnIndex.resize(newNnz);
    for (int k = 0; k < newNnz; ++k) columnIndex[k] = ja[k] - base;
    if (!isValidCsrPattern(newN, rowStart.data(), columnIndex.data(), scratch)) {
        rowStart.assign(1, 0);
        columnIndex.clear();
        return false;
    }
    n = newN;
    nnz = newNnz;
    fullStructuralRank = structuralRank(n, rowStart.data(), columnIndex.data(), scratch) == n;
    return true;
}

bool SparsePattern::sameAs(int otherN, const int* ia, const int* ja, int base) const
{
    if (otherN != n) return false;
    if (n == 0) return true;
    if (ia == nullptr || ja == nullptr) return false;
    for (int i = 0; i <= n; ++i)
        if (ia[i] - base != rowStart[i]) return false;
    for (int k = 0; k < nnz; ++k)
        if (ja[k] - base != columnIndex[k]) return false;
    return true;
}

bool SparsePattern::positionsWithin(int otherN, const int* ia, const int* ja, std::vector<int>& positions,
                                    std::vector<int>& scratch) const
{
    positions.clear();
    if (otherN != n || n == 0 || ia == nullptr || ja == nullptr || ia[0] != 0) return false;
    positions.resize(static_cast<std::size_t>(ia[n]));
    scratch.assign(static_cast<std::size_t>(n), -1);
    bool within = true;
    for (int i = 0; i < n && within; ++i) {
        for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) scratch[columnIndex[k]] = k;
        for (int k = ia[i]; k < ia[i + 1] && within; ++k) {
            const int j = ja[k];
            within = j >= 0 && j < n && scratch[j] >= 0;
            if (within) positions[k] = scratch[j];
        }
        for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) scratch[columnIndex[k]] = -1;
    }
    if (!within) positions.clear();
    return within;
}

bool SparsePattern::uniteWith(const int* ia, const int* ja, std::vector<int>& scratch)
{
    if (ia == nullptr || ja == nullptr || ia[0] != 0) return false;
    std::vector<int> start(1, 0);
    std::vector<int> united;
    std::vector<int> row;
    united.reserve(static_cast<std::size_t>(nnz) + static_cast<std::size_t>(ia[n]));
    for (int i = 0; i < n; ++i) {
        const auto own = columnIndex.begin() + rowStart[i];
        const auto ownEnd = columnIndex.begin() + rowStart[i + 1];
        // Both rows ascending (this pattern's always): one merge.  A row
        // given out of order is sorted first.
        if (std::is_sorted(ja + ia[i], ja + ia[i + 1])) {
            std::set_union(own, ownEnd, ja + ia[i], ja + ia[i + 1], std::back_inserter(united));
        } else {
            row.assign(ja + ia[i], ja + ia[i + 1]);
            std::sort(row.begin(), row.end());
            std::set_union(own, ownEnd, row.begin(), row.end(), std::back_inserter(united));
        }
        start.push_back(static_cast<int>(united.size()));
    }
    // A row given with a column twice keeps it twice: assign refuses it, as
    // it refuses the row itself.
    return assign(n, start.data(), united.data(), 0, scratch);
}

namespace {

constexpr idx_t kMetisSeed = 1;

// METIS's separator trials per bisection, tried in turn; the ordering of
// least factorization work is kept.  The work of METIS's ordering moves by
// some tens of per cent with this setting, and no one value is best on
// every matrix (the adjoint systems of a 4,840-cell water flood: 708 to 845
// Mflop for one of them).  An ordering's time grows with the trials, and
// 10 and 20 cost more than 1, 3 and 5 together: without them the adjoint
// sweep of that flood (three orderings for 17 or 18 factorizations) ran
// 1 to 2 s faster in each of three rounds.
constexpr idx_t kSeparatorTrials[] = {1, 3, 5};

// The graph of A + A^T without the diagonal, each neighbour once and in
// ascending order (start: n + 1 entries).
void symmetricGraph(int n, const std::vector<int>& rowStart, const std::vector<int>& columnIndex,
                    std::vector<int>& start, std::vector<int>& neighbours)
{
    std::vector<int> degree(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i)
        for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
            const int j = columnIndex[k];
            if (j == i) continue;
            ++degree[i + 1];
            ++degree[j + 1];
        }
    for (int i = 0; i < n; ++i) degree[i + 1] += degree[i];
    std::vector<int> all(static_cast<std::size_t>(degree[n]));
    std::vector<int> fill(degree.begin(), degree.end() - 1);
    for (int i = 0; i < n; ++i)
        for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
            const int j = columnIndex[k];
            if (j == i) continue;
            all[fill[i]++] = j;
            all[fill[j]++] = i;
        }
    start.assign(static_cast<std::size_t>(n) + 1, 0);
    neighbours.clear();
    for (int i = 0; i < n; ++i) {
        const auto first = all.begin() + degree[i];
        const auto last = all.begin() + degree[i + 1];
        std::sort(first, last);
        neighbours.insert(neighbours.end(), first, std::unique(first, last));
        start[i + 1] = static_cast<int>(neighbours.size());
    }
}

// METIS nested dissection of the graph of A + A^T with every setting of
// kSeparatorTrials: columnOrder[i] is the position of column i in the
// ordering of least work (nestedDissectionWork).
void nestedDissection(int n, const std::vector<int>& rowStart, const std::vector<int>& columnIndex,
                      std::vector<int>& columnOrder)
{
    std::vector<int> start, neighbours;
    symmetricGraph(n, rowStart, columnIndex, start, neighbours);
    std::vector<idx_t> xadj(start.begin(), start.end());
    std::vector<idx_t> adjncy(neighbours.begin(), neighbours.end());
    std::vector<idx_t> permutation(static_cast<std::size_t>(n));
    std::vector<idx_t> inverse(static_cast<std::size_t>(n));
    std::vector<int> trial(static_cast<std::size_t>(n));
    // No ordering is no failure: the natural order is a valid one.
    for (int i = 0; i < n; ++i) columnOrder[i] = i;
    double least = -1.0;
    static std::mutex metisCalls;
    for (idx_t separators : kSeparatorTrials) {
        idx_t vertices = n;
        idx_t options[METIS_NOPTIONS];
        METIS_SetDefaultOptions(options);
        // METIS draws from one random generator of the process: a fixed
        // seed, one call at a time, gives the same ordering on every thread
        // and run.
        options[METIS_OPTION_SEED] = kMetisSeed;
        options[METIS_OPTION_NSEPS] = separators;
        int status = METIS_OK;
        {
            std::lock_guard<std::mutex> lock(metisCalls);
            status = METIS_NodeND(&vertices, xadj.data(), adjncy.data(), nullptr, options, permutation.data(),
                                  inverse.data());
        }
        if (status != METIS_OK) continue;
        for (int i = 0; i < n; ++i) trial[i] = static_cast<int>(inverse[i]);
        const double work = nestedDissectionWork(start, neighbours, trial);
        if (least < 0.0 || work < least) {
            least = work;
            columnOrder.swap(trial);
        }
    }
}

}  // namespace

double nestedDissectionWork(const std::vector<int>& start, const std::vector<int>& neighbours,
                            const std::vector<int>& position)
{
    // The structure of the Cholesky factor of the graph, row by row (the
    // row subtrees of the elimination tree, built as it goes): below[p] is
    // the number of entries below the diagonal of the column at position p.
    const int n = static_cast<int>(position.size());
    std::vector<int> vertexAt(static_cast<std::size_t>(n));
    for (int v = 0; v < n; ++v) vertexAt[position[v]] = v;
    std::vector<int> parent(static_cast<std::size_t>(n), -1);
    std::vector<int> mark(static_cast<std::size_t>(n), -1);
    std::vector<double> below(static_cast<std::size_t>(n), 0.0);
    for (int k = 0; k < n; ++k) {
        const int v = vertexAt[k];
        mark[k] = k;
        for (int q = start[v]; q < start[v + 1]; ++q) {
            int r = position[neighbours[q]];
            if (r >= k) continue;
            for (; mark[r] != k; r = parent[r]) {
                mark[r] = k;
                below[r] += 1.0;
                if (parent[r] < 0) parent[r] = k;
            }
        }
    }
    // Eliminating a column with e entries below the diagonal costs e
    // divisions and e^2 multiplications and additions.
    double work = 0.0;
    for (double e : below) work += 2.0 * e * e + e;
    return work;
}

bool SparsePattern::orderUnlessSimilar(ColumnOrdering kind, std::vector<int>& scratch)
{
    const bool comparable = kind == ordering && static_cast<int>(columnOrder.size()) == n &&
                            orderedRowStart.size() == rowStart.size() && n > 0;
    if (comparable) {
        // Entries of this pattern not in the ordered one, and of the ordered
        // one not in this one, row by row (columns are distinct in a row).
        scratch.assign(static_cast<std::size_t>(n), -1);
        long change = 0;
        for (int i = 0; i < n; ++i) {
            for (int k = orderedRowStart[i]; k < orderedRowStart[i + 1]; ++k) scratch[orderedColumnIndex[k]] = i;
            int matched = 0;
            for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) matched += scratch[columnIndex[k]] == i;
            change += (rowStart[i + 1] - rowStart[i] - matched) + (orderedRowStart[i + 1] - orderedRowStart[i] - matched);
        }
        if (static_cast<double>(change) <= kKeptOrderingChange * static_cast<double>(nnz)) return false;
    }
    order(kind);
    return true;
}

void SparsePattern::order(ColumnOrdering kind)
{
    ordering = kind;
    orderedRowStart = rowStart;
    orderedColumnIndex = columnIndex;
    columnOrder.assign(n, 0);
    if (n == 0) return;
    if (kind == ColumnOrdering::kNestedDissection) {
        nestedDissection(n, rowStart, columnIndex, columnOrder);
        return;
    }
    // get_perm_c reads the structure only; the value array is never touched.
    SuperMatrix m;
    dCreate_CompCol_Matrix(&m, n, n, nnz, nullptr, columnIndex.data(), rowStart.data(),
                           SLU_NC, SLU_D, SLU_GE);
    get_perm_c(kind == ColumnOrdering::kMinimumDegreeAtPlusA ? MMD_AT_PLUS_A : COLAMD, &m, columnOrder.data());
    Destroy_SuperMatrix_Store(&m);
}

std::int64_t SparsePattern::bytes() const
{
    return static_cast<std::int64_t>(sizeof(int)) *
           static_cast<std::int64_t>(rowStart.size() + columnIndex.size() + columnOrder.size() +
                                     orderedRowStart.size() + orderedColumnIndex.size());
}

} // namespace pardiso_layer
