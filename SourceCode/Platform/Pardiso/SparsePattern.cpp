#include "Platform/Pardiso/SparsePattern.h"

#include <metis.h>
#include <slu_ddefs.h>

#include <algorithm>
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

namespace {

constexpr idx_t kMetisSeed = 1;

// METIS nested dissection of the graph of A + A^T (the diagonal left out):
// columnOrder[i] is the position of column i.
void nestedDissection(int n, const std::vector<int>& rowStart, const std::vector<int>& columnIndex,
                      std::vector<int>& columnOrder)
{
    // The graph: both directions of every off-diagonal entry, each
    // neighbour once.
    std::vector<idx_t> degree(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i)
        for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
            const int j = columnIndex[k];
            if (j == i) continue;
            ++degree[i + 1];
            ++degree[j + 1];
        }
    for (int i = 0; i < n; ++i) degree[i + 1] += degree[i];
    std::vector<idx_t> neighbours(static_cast<std::size_t>(degree[n]));
    std::vector<idx_t> fill(degree.begin(), degree.end() - 1);
    for (int i = 0; i < n; ++i)
        for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
            const int j = columnIndex[k];
            if (j == i) continue;
            neighbours[fill[i]++] = j;
            neighbours[fill[j]++] = i;
        }
    std::vector<idx_t> start(static_cast<std::size_t>(n) + 1, 0);
    idx_t used = 0;
    for (int i = 0; i < n; ++i) {
        idx_t* first = neighbours.data() + degree[i];
        idx_t* last = neighbours.data() + degree[i + 1];
        std::sort(first, last);
        last = std::unique(first, last);
        for (idx_t* p = first; p != last; ++p) neighbours[used++] = *p;
        start[i + 1] = used;
    }
    idx_t vertices = n;
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    // METIS draws from one random generator of the process: a fixed seed,
    // one call at a time, gives the same ordering on every thread and run.
    options[METIS_OPTION_SEED] = kMetisSeed;
    std::vector<idx_t> permutation(static_cast<std::size_t>(n));
    std::vector<idx_t> inverse(static_cast<std::size_t>(n));
    static std::mutex metisCalls;
    int status = METIS_OK;
    {
        std::lock_guard<std::mutex> lock(metisCalls);
        status = METIS_NodeND(&vertices, start.data(), neighbours.data(), nullptr, options, permutation.data(),
                              inverse.data());
    }
    if (status != METIS_OK) {
        // No ordering is no failure: the natural order is a valid one.
        for (int i = 0; i < n; ++i) columnOrder[i] = i;
        return;
    }
    for (int i = 0; i < n; ++i) columnOrder[i] = static_cast<int>(inverse[i]);
}

}  // namespace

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
