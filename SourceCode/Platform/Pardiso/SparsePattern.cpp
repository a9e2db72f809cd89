#include "Platform/Pardiso/SparsePattern.h"

#include <slu_ddefs.h>

#include "Platform/SparseStructure.h"

namespace pardiso_layer {

bool SparsePattern::assign(int newN, const int* ia, const int* ja, int base, std::vector<int>& scratch)
{
    n = 0;
    nnz = 0;
    rowStart.assign(1, 0);
    columnIndex.clear();
    columnOrder.clear();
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

void SparsePattern::order(bool minimumDegree)
{
    columnOrder.assign(n, 0);
    if (n == 0) return;
    // get_perm_c reads the structure only; the value array is never touched.
    SuperMatrix m;
    dCreate_CompCol_Matrix(&m, n, n, nnz, nullptr, columnIndex.data(), rowStart.data(),
                           SLU_NC, SLU_D, SLU_GE);
    get_perm_c(minimumDegree ? MMD_AT_PLUS_A : COLAMD, &m, columnOrder.data());
    Destroy_SuperMatrix_Store(&m);
}

std::int64_t SparsePattern::bytes() const
{
    return static_cast<std::int64_t>(sizeof(int)) *
           static_cast<std::int64_t>(rowStart.size() + columnIndex.size() + columnOrder.size());
}

} // namespace pardiso_layer
